// The loader's data gateway definition file: the input is written to a file and read as
// the -dg file; every declared type then gets an object, which is stacked and thrown.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzzinput.h"
#include "loader/datagateway.h"
#include "oldgateway/modelgateway.h"
#include "sysutil/erroraction.h"
#include "sysutil/nulllog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    char path[] = "/tmp/fuzz_datagateway_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    const std::string in = fuzz::text(data, size);
    const bool written = ::write(fd, in.data(), in.size()) == static_cast<ssize_t>(in.size());
    ::close(fd);
    if (written) {
        NullLogUser log;
        ActionOnError rules(&log);
        std::ostringstream out;
        DataGateway dg(log, rules, out);
        dg.buildGatewayStructure(path);
        for (const auto& package : dg.gateway().attributeFactorys()) {
            auto* type = dynamic_cast<ModelFactory*>(package.get());
            if (!type) continue;
            dg.push(dg.createDictionary(type));
            dg.push(dg.createDictionary(type));
        }
        while (dg.topOfStack()) dg.throwTopOfStack();
        dg.emptyGateway();
    }
    ::unlink(path);
    return 0;
}
