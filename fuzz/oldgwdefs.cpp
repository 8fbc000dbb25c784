// The old gateway's definition files: template text (includes, groups, conditions), then
// repository, filter, label and replay files read against the packages it defined, and
// the templates written back. The input is the template text and the four side files,
// separated by 0x01 bytes.
#include <cstdlib>
#include <sstream>

#include "fuzzinput.h"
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
    const auto parts = fuzz::split(fuzz::text(data, size), '\x01', 5);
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
    return 0;
}
