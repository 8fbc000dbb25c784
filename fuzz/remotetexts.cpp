// The texts a connection reads before it runs anything: host names, copy arguments,
// compression options and command texts. The first byte picks the reader, the rest is the
// text. Whatever is accepted must be safe to hand to ssh or scp as one argument.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "qsxstudy/remotecommand.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void checkHost(const std::string& host) {
    if (!qsxremote::isValidHost(host)) return;
    fuzz::check(!host.empty() && host.size() <= 253, "host length");
    fuzz::check(host[0] != '-', "host starts with an option dash");
    for (char c : host)
        fuzz::check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.',
                    "host character");
}

void checkCopy(const std::string& argument) {
    std::string remote, local;
    if (!qsxremote::parseCopyArgument(argument, remote, local)) {
        fuzz::check(remote.empty() && local.empty(), "refused argument set a path");
        return;
    }
    fuzz::check(!remote.empty() && remote[0] == '/', "remote path not absolute");
    fuzz::check(remote.find(' ') == std::string::npos, "blank in the remote path");
    fuzz::check(("/" + remote + "/").find("/../") == std::string::npos, "'..' segment");
    fuzz::check(!local.empty(), "empty local path");
    for (char c : local) fuzz::check(static_cast<unsigned char>(c) >= 0x20, "control character");
}

void checkOptions(const std::string& option) {
    const auto words = qsxremote::optionWords(option);
    for (size_t i = 0; i < words.size(); ++i) {
        fuzz::check(!words[i].empty(), "empty option word");
        for (char c : words[i]) fuzz::check(!isBlank(c), "blank in an option word");
        fuzz::check(words[i][0] == '-' || (i > 0 && words[i - 1] == "-o"), "word is no option");
    }
    if (!words.empty()) fuzz::check(words.back() != "-o", "-o without its value");
}

void checkCommand(const std::string& command, bool allowDiscard) {
    const qsxremote::RemoteCommand r = qsxremote::parseRemoteCommand(command, allowDiscard);
    // The remote text is a piece of the command, never anything made up.
    fuzz::check(command.find(r.text) != std::string::npos, "text not taken from the command");
    // Blanks at its ends come only from inside the quotes of one quoted word.
    if (!r.text.empty() && (isBlank(r.text.front()) || isBlank(r.text.back())))
        fuzz::check(command.find('\'') != std::string::npos, "blank at an end kept");
    if (!allowDiscard) fuzz::check(!r.discardOutput, "discard without the test's form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const std::string text = fuzz::text(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0: checkHost(text); break;
        case 1: checkCopy(text); break;
        case 2: checkOptions(text); break;
        case 3: checkCommand(text, false); break;
        default: checkCommand(text, true); break;
    }
    return 0;
}
