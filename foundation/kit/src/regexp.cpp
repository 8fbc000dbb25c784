#include "kit/regexp.h"

#include <regex.h>

#include <string>
#include <vector>

struct RWCRegexp::Compiled {
    regex_t re{};
    bool ok = false;
    // "^.*(pattern)" without sub-matches, for an unanchored pattern: whether a match
    // exists, in one pass. A failing unanchored search restarts at every position and
    // takes time in the square of the text.
    regex_t exists{};
    bool existsOk = false;
    RWCRegexp::statVal status = RWCRegexp::ILLEGAL;
    ~Compiled() {
        if (ok) regfree(&re);
        if (existsOk) regfree(&exists);
    }
};

namespace {

// Appends the POSIX ERE form of one literal byte.
void literal(std::string& out, char c) {
    switch (c) {
        case '.':
        case '[':
        case ']':
        case '\\':
        case '(':
        case ')':
        case '*':
        case '+':
        case '?':
        case '{':
        case '}':
        case '|':
        case '^':
        case '$':
            out += '\\';
            out += c;
            break;
        default:
            out += c;
    }
}

// Translates the kit dialect into POSIX extended syntax. Returns false when the pattern
// is ill-formed (an unterminated bracket set, a trailing backslash, a repeat with
// nothing before it).
bool translate(const std::string& p, std::string& out) {
    bool haveAtom = false;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '^' && i == 0) {
            out += '^';
        } else if (c == '$' && i + 1 == p.size()) {
            out += '$';
        } else if (c == '.') {
            out += '.';
            haveAtom = true;
        } else if (c == '*' || c == '+' || c == '?') {
            if (!haveAtom) return false;
            out += c;
            haveAtom = false;  // a repeat applies once
        } else if (c == '\\') {
            if (i + 1 >= p.size()) return false;
            literal(out, p[++i]);
            haveAtom = true;
        } else if (c == '[') {
            // Collect the set's members, resolving escapes, then write them in the order
            // POSIX needs: "]" first, "^" not first, "-" last.
            size_t j = i + 1;
            bool negate = false;
            if (j < p.size() && p[j] == '^') {
                negate = true;
                ++j;
            }
            std::vector<std::pair<unsigned char, unsigned char>> ranges;
            bool first = true;
            bool closed = false;
            while (j < p.size()) {
                char m = p[j];
                if (m == ']' && !first) {
                    closed = true;
                    break;
                }
                first = false;
                if (m == '\\') {
                    if (j + 1 >= p.size()) return false;
                    m = p[++j];
                }
                unsigned char lo = static_cast<unsigned char>(m), hi = lo;
                if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
                    j += 2;
                    char h = p[j];
                    if (h == '\\') {
                        if (j + 1 >= p.size()) return false;
                        h = p[++j];
                    }
                    hi = static_cast<unsigned char>(h);
                    if (hi < lo) return false;
                }
                ranges.emplace_back(lo, hi);
                ++j;
            }
            if (!closed || ranges.empty()) return false;
            bool hasClose = false, hasCaret = false, hasDash = false;
            std::string body;
            for (auto [lo, hi] : ranges) {
                if (lo == hi) {
                    if (lo == ']') {
                        hasClose = true;
                        continue;
                    }
                    if (lo == '^') {
                        hasCaret = true;
                        continue;
                    }
                    if (lo == '-') {
                        hasDash = true;
                        continue;
                    }
                    body += static_cast<char>(lo);
                } else {
                    body += static_cast<char>(lo);
                    body += '-';
                    body += static_cast<char>(hi);
                }
            }
            out += '[';
            if (negate) out += '^';
            if (hasClose) out += ']';
            out += body;
            if (hasCaret) {
                if (body.empty() && !hasClose && !negate) {
                    // A set of "^" alone (perhaps with "-"): "[^]" would mean negation.
                    out.pop_back();
                    out += hasDash ? "[-^]" : "\\^";
                    i = j;
                    haveAtom = true;
                    continue;
                }
                out += '^';
            }
            if (hasDash) out += '-';
            out += ']';
            i = j;
            haveAtom = true;
        } else {
            literal(out, c);
            haveAtom = true;
        }
    }
    return true;
}

}  // namespace

RWCRegexp::RWCRegexp(const char* pattern) : pattern_(pattern) {
    compile();
}
RWCRegexp::RWCRegexp(const RWCString& pattern) : pattern_(pattern) {
    compile();
}
RWCRegexp::RWCRegexp(const RWCRegexp&) = default;
RWCRegexp& RWCRegexp::operator=(const RWCRegexp&) = default;
RWCRegexp::~RWCRegexp() = default;
RWCRegexp& RWCRegexp::operator=(const char* pattern) {
    pattern_ = pattern;
    compile();
    return *this;
}
RWCRegexp& RWCRegexp::operator=(const RWCString& pattern) {
    pattern_ = pattern;
    compile();
    return *this;
}

void RWCRegexp::compile() {
    auto c = std::make_shared<Compiled>();
    std::string ere;
    if (pattern_.length() > maxPatternLength) {
        c->status = TOOLONG;
    } else if (pattern_.length() != std::char_traits<char>::length(pattern_.data())) {
        c->status = ILLEGAL;  // regcomp cannot take NUL bytes
    } else if (translate(pattern_.str(), ere)) {
        int rc = regcomp(&c->re, ere.c_str(), REG_EXTENDED);
        c->ok = rc == 0;
        c->status = rc == 0 ? OK : (rc == REG_ESPACE ? NOMEMORY : ILLEGAL);
        if (c->ok && (ere.empty() || ere[0] != '^'))
            c->existsOk =
                regcomp(&c->exists, ("^.*(" + ere + ")").c_str(), REG_EXTENDED | REG_NOSUB) == 0;
    }
    re_ = std::move(c);
}

RWCRegexp::statVal RWCRegexp::status() const {
    return re_->status;
}

size_t RWCRegexp::index(const char* text, size_t textLen, size_t* len, size_t start) const {
    if (!re_->ok || start > textLen) return RW_NPOS;
    if (!text) text = "";
    regmatch_t m[1];
    // glibc's "^" matches only where the string begins, so the existence test is handed
    // the text from the start position on.
    m[0].rm_so = 0;
    m[0].rm_eo = static_cast<regoff_t>(textLen - start);
    if (re_->existsOk && regexec(&re_->exists, text + start, 1, m, REG_STARTEND) != 0)
        return RW_NPOS;
    m[0].rm_so = static_cast<regoff_t>(start);
    m[0].rm_eo = static_cast<regoff_t>(textLen);
    int flags = REG_STARTEND | (start > 0 ? REG_NOTBOL : 0);
    if (regexec(&re_->re, text, 1, m, flags) != 0) return RW_NPOS;
    if (len) *len = static_cast<size_t>(m[0].rm_eo - m[0].rm_so);
    return static_cast<size_t>(m[0].rm_so);
}

size_t RWCRegexp::index(const RWCString& text, size_t* len, size_t start) const {
    return index(text.data(), text.length(), len, start);
}

bool RWCRegexp::matchesWhole(const RWCString& text) const {
    size_t len = 0;
    return index(text, &len, 0) == 0 && len == text.length();
}
