// The old gateway's definition files: template text (includes, groups, conditions) through
// the syntax check and the reader, then repository, filter, label and replay files read
// against the packages it defined, the templates written back, and a gateway definition
// file. The input is the template text, the four side files and the definition file,
// separated by 0x01 bytes.
#include <cstdlib>
#include <sstream>

#include "fuzzinput.h"
#include "oldgateway/appgateway.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/attributefactorylist.h"
#include "sysutil/status.h"

namespace {
const bool quiet = [] {
    setenv("LC_ALL", "C", 1);
    Status::_errorHandler = [](const Status&) {};
    return true;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\x01', 6);
    std::ostringstream errors;
    AttributeFactoryList list(errors);
    fuzz::MemFile templ(parts[0]);
    list.readTemplateFile(templ.path().c_str(), nullptr);
    fuzz::MemFile repository(parts[1]), filters(parts[2]), labels(parts[3]), replay(parts[4]);
    list.readRepositoryFile(repository.path().c_str(), nullptr);
    list.readFilterFile(filters.path().c_str(), nullptr);
    list.readLabelFile(labels.path().c_str(), nullptr);
    list.readReplayFile(replay.path().c_str(), nullptr);
    std::ostringstream out;
    list.writeTemplateDefinitions(out, 0);
    for (size_t i = 0; i < list.entries(); ++i) fuzz::check(list[i] != nullptr, "the list holds packages");

    fuzz::MemFile definition(parts[5]);
    AppGateWay gateway(definition.path().c_str(), errors, 0);
    gateway.checkTemplateSyntax(templ.path().c_str());
    fuzz::check(gateway.readStatus() == 0 || gateway.templateFiles().size() <= parts[5].size(),
                "no more template names than the definition file has characters");
    return 0;
}
