// The spool and log names and the service addresses a report request carries: a name and
// an address, both from the input (cut at the first newline). A name accepted in the
// fuzzer's folder lies in it; an allowed address names one of the installation's ports.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzzinput.h"
#include "reportgen/runfiles.h"

namespace {

// An empty folder of our own with one file and one folder below it.
const std::string& folder() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_runfiles.XXXXXX";
        const char* made = ::mkdtemp(name);
        fuzz::check(made != nullptr, "no folder");
        const std::string base = made;
        fuzz::check(::mkdir((base + "/sub").c_str(), 0755) == 0, "no sub-folder");
        ::close(::creat((base + "/old.rpt").c_str(), 0644));
        ::setenv("FX_DS_PORT", "7001", 1);
        ::setenv("RS_DS_PORT", "7002@rshost", 1);
        ::unsetenv("PM_PORT");
        ::unsetenv("CV_PM_PORT");
        ::setenv("CV_SERVER", "server.example", 1);
        return base;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string& base = folder();
    const auto parts = fuzz::split(fuzz::text(data, size), '\n', 2);
    const std::string name = fuzz::cstr(parts[0]);
    const RWEString path = reportgen::confinedPath(name.c_str(), base.c_str());
    const std::string accepted(path.data(), path.length());
    if (!accepted.empty())
        fuzz::check(accepted.compare(0, base.size() + 1, base + "/") == 0, "an accepted name outside the folder");
    const std::string address = fuzz::cstr(parts[1]);
    if (reportgen::allowedAddress(address.c_str()) && !address.empty()) {
        const std::string port = address.substr(0, address.find('@'));
        fuzz::check(port == "7001" || port == "7002", "an allowed address of another port");
    }
    return 0;
}
