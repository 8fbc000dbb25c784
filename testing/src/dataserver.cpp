#include "testing/dataserver.h"

#include "testing/cvpm.h"

namespace tvtest {

namespace {

std::vector<std::string> argsOf(const std::string& scenario, const std::vector<std::string>& steps) {
    std::vector<std::string> args{scenario};
    args.insert(args.end(), steps.begin(), steps.end());
    return args;
}

}  // namespace

FakeDataServer::FakeDataServer(const std::string& scenario, const std::vector<std::string>& steps)
    : child_(TELVORA_FAKE_DATASERVER, argsOf(scenario, steps)), port_(child_.awaitPort()) {}

bool FakeDataServer::finish(std::vector<std::string>* queries) {
    std::string out;
    const int status = child_.finish(60, &out);
    report_ = out;
    const size_t list = out.find("QUERIES\n");
    if (queries && list != std::string::npos) {
        queries->clear();
        size_t at = list + 8;
        for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string line = out.substr(at, nl - at);
            if (line.empty() || line[0] != '"') break;
            // The script writes each text as a JSON string.
            queries->push_back(FakeCvpm::unjson(line));
        }
    }
    return status == 0 && out.find("\nok\n") != std::string::npos;
}

}  // namespace tvtest
