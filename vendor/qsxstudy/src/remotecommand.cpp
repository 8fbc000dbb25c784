#include "qsxstudy/remotecommand.h"

#include <cctype>
#include <string_view>

namespace qsxremote {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Takes the word `word` (followed by a blank or the end) off the front of `s`.
bool takeWord(std::string_view& s, std::string_view word) {
    if (s.substr(0, word.size()) != word) return false;
    if (s.size() > word.size() && !isBlank(s[word.size()])) return false;
    s = trimLeft(s.substr(word.size()));
    return true;
}

bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isIPv4(const std::string& host) {
    int parts = 0;
    size_t i = 0;
    while (i <= host.size()) {
        size_t j = i;
        int value = 0;
        while (j < host.size() && host[j] >= '0' && host[j] <= '9' && j - i < 3)
            value = value * 10 + (host[j++] - '0');
        if (j == i || value > 255) return false;
        ++parts;
        if (j == host.size()) return parts == 4;
        if (host[j] != '.' || parts == 4) return false;
        i = j + 1;
    }
    return false;
}

}  // namespace

RemoteCommand parseRemoteCommand(const std::string& command, bool allowDiscard) {
    RemoteCommand out;
    std::string_view s = trimRight(command);
    if (allowDiscard && endsWith(s, "> /dev/null")) {
        out.discardOutput = true;
        s = trimRight(s.substr(0, s.size() - 11));
    }
    if (!s.empty() && s.back() == '&' && !endsWith(s, "&&")) {
        out.background = true;
        s = trimRight(s.substr(0, s.size() - 1));
    }
    s = trimLeft(s);
    for (;;) {
        if (takeWord(s, "-n")) out.noStdin = true;
        else if (takeWord(s, "2>&1")) out.joinError = true;
        else break;
    }
    if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'' &&
        s.substr(1, s.size() - 2).find('\'') == std::string_view::npos)
        s = s.substr(1, s.size() - 2);
    out.text.assign(s);
    return out;
}

bool parseCopyArgument(const std::string& argument, std::string& remotePath,
                       std::string& localPath) {
    std::string_view s = argument;
    if (endsWith(s, "\r\n")) s.remove_suffix(2);
    else if (endsWith(s, "\n")) s.remove_suffix(1);
    if (s.size() < 2 || s[0] != ':' || s[1] != '/') return false;
    const size_t blank = s.find(' ');
    if (blank == std::string_view::npos) return false;
    const std::string_view remote = s.substr(1, blank - 1);
    const std::string_view local = s.substr(blank + 1);
    for (char c : remote)
        if (!isLetterOrDigit(c) && std::string_view("/._-+,=@%:").find(c) == std::string_view::npos)
            return false;
    // A ".." segment anywhere: "/../", a trailing "/..".
    size_t at = 0;
    while (at < remote.size()) {
        size_t end = remote.find('/', at);
        if (end == std::string_view::npos) end = remote.size();
        if (remote.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    if (local.empty()) return false;
    for (char c : local)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    remotePath.assign(remote);
    localPath.assign(local);
    return true;
}

bool isValidHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    if (isIPv4(host)) return true;
    size_t at = 0;
    for (;;) {
        size_t end = host.find('.', at);
        if (end == std::string::npos) end = host.size();
        const size_t n = end - at;
        if (n == 0 || n > 63) return false;
        if (host[at] == '-' || host[end - 1] == '-') return false;
        for (size_t i = at; i < end; ++i)
            if (!isLetterOrDigit(host[i]) && host[i] != '-') return false;
        if (end == host.size()) return true;
        at = end + 1;
    }
}

std::vector<std::string> optionWords(const std::string& option) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < option.size()) {
        while (at < option.size() && isBlank(option[at])) ++at;
        size_t end = at;
        while (end < option.size() && !isBlank(option[end])) ++end;
        if (end > at) {
            const bool value = !words.empty() && words.back() == "-o";
            if (option[at] != '-' && !value) return {};
            words.emplace_back(option.substr(at, end - at));
        }
        at = end;
    }
    if (!words.empty() && words.back() == "-o") return {};  // "-o" without its value
    return words;
}

}  // namespace qsxremote
