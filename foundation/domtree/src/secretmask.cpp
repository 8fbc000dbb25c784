#include "domtree/secretmask.h"

#include <cctype>
#include <string_view>

#include "kit/ignorecase.h"

namespace {

constexpr std::string_view tagStart = "<SET_VALUE";
constexpr std::string_view mask = "********";

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// One SET_VALUE tag from `pos` (just after its name): where its Name and Value texts
// lie. False when the tag cannot be read as attributes up to "/>" or ">".
struct Tag {
    std::string_view name;
    size_t valueBegin = std::string_view::npos;
    size_t valueEnd = 0;
    size_t end = 0;  // just after the tag
};

bool readTag(std::string_view text, size_t pos, Tag& tag) {
    for (;;) {
        while (pos < text.size() && isSpace(text[pos])) ++pos;
        if (pos >= text.size()) return false;
        if (text[pos] == '>') {
            tag.end = pos + 1;
            return true;
        }
        if (text.compare(pos, 2, "/>") == 0) {
            tag.end = pos + 2;
            return true;
        }
        const size_t nameBegin = pos;
        while (pos < text.size() && !isSpace(text[pos]) && text[pos] != '=' && text[pos] != '>' &&
               text[pos] != '/')
            ++pos;
        const std::string_view name = text.substr(nameBegin, pos - nameBegin);
        while (pos < text.size() && isSpace(text[pos])) ++pos;
        if (name.empty() || pos >= text.size() || text[pos] != '=') return false;
        ++pos;
        while (pos < text.size() && isSpace(text[pos])) ++pos;
        if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return false;
        const size_t close = text.find(text[pos], pos + 1);
        if (close == std::string_view::npos) return false;
        if (name == "Name") tag.name = text.substr(pos + 1, close - pos - 1);
        if (name == "Value") {
            tag.valueBegin = pos + 1;
            tag.valueEnd = close;
        }
        pos = close + 1;
    }
}

// Masks the quoted value of every attribute named `attribute` (preceded by a blank).
std::string maskAttribute(std::string text, std::string_view attribute) {
    for (size_t at = text.find(attribute); at != std::string::npos; at = text.find(attribute, at + 1)) {
        if (at == 0 || !isSpace(text[at - 1])) continue;
        size_t pos = at + attribute.size();
        while (pos < text.size() && isSpace(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] != '=') continue;
        ++pos;
        while (pos < text.size() && isSpace(text[pos])) ++pos;
        if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) continue;
        size_t close = text.find(text[pos], pos + 1);
        if (close == std::string::npos) close = text.size();
        text.replace(pos + 1, close - pos - 1, mask);
        at = pos;
    }
    return text;
}

// The Value texts of credential-named SET_VALUE elements masked.
RWEString maskSetValues(const RWEString& text) {
    const std::string_view in = text.view();
    std::string out;
    size_t copied = 0;
    for (size_t at = in.find(tagStart); at != std::string_view::npos;
         at = in.find(tagStart, at + 1)) {
        const size_t after = at + tagStart.size();
        if (after < in.size() && !isSpace(in[after]) && in[after] != '/' && in[after] != '>')
            continue;  // another element whose name begins the same way
        Tag tag;
        if (!readTag(in, after, tag)) {
            const size_t close = in.find('>', after);
            const size_t stop = close == std::string_view::npos ? in.size() : close;
            out.append(in.substr(copied, after - copied)).append(" ").append(mask);
            copied = stop;
            if (close == std::string_view::npos) break;
            at = stop;
            continue;
        }
        if (tag.valueBegin != std::string_view::npos &&
            (rwEndsWithIgnoreCase(tag.name, "PASSWORD") || rwEndsWithIgnoreCase(tag.name, "PASSWD"))) {
            out.append(in.substr(copied, tag.valueBegin - copied)).append(mask);
            copied = tag.valueEnd;
        }
        at = tag.end - 1;
    }
    if (copied == 0) return text;
    out.append(in.substr(copied));
    return RWEString(std::move(out));
}

}  // namespace

RWEString maskSecrets(const RWEString& text) {
    std::string out = maskSetValues(text).str();
    if (out.find("Password") == std::string::npos) return RWEString(std::move(out));
    out = maskAttribute(std::move(out), "RemotePassword");
    out = maskAttribute(std::move(out), "Password");
    return RWEString(std::move(out));
}
