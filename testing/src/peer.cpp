#include "testing/peer.h"

namespace tvtest {

namespace {

std::vector<std::string> command(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> words{python3(), script};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

}  // namespace

const char* python3() {
    return TELVORA_PYTHON3;
}

PythonPeer::PythonPeer(const std::string& script, const std::vector<std::string>& args,
                       const std::string& errFile)
    : Child(command(script, args), errFile) {}

std::string PythonPeer::awaitPort(int seconds) {
    const std::string line = readLine(seconds);
    return line.rfind("PORT ", 0) == 0 ? line.substr(5) : std::string();
}

}  // namespace tvtest
