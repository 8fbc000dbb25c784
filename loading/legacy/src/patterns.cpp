// Basic regular expressions with groups over regcomp, the pattern table, replacement
// templates and ".re" pattern files.
#include "legacy/patterns.h"

#include "internal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex.h>
#include <string>
#include <vector>

struct re_prog {
    regex_t regex;
};

namespace {

int lastError = 0;

const char* errorText(int code) {
    switch (code) {
    case 11: return "Range endpoint too large";
    case 16: return "Bad number";
    case 25: return "'\\digit' out of range";
    case 36: return "Illegal or missing delimiter";
    case 41: return "No search string";
    case 42: return "\\(\\) imbalance";
    case 43: return "Too many \\(";
    case 44: return "More than 2 numbers given in \\{\\}";
    case 45: return "} expected after \\";
    case 46: return "First number exceeds second in \\{\\}";
    case 49: return "[] imbalance";
    case 50: return "Regular expression overflow";
    default: return "";
    }
}

int mapError(int reg) {
    switch (reg) {
    case REG_EBRACK: return 49;
    case REG_EPAREN: return 42;
    case REG_EBRACE: return 45;
    case REG_BADBR: return 46;
    case REG_ERANGE: return 11;
    case REG_ESUBREG: return 25;
    case REG_ESPACE: return 50;
    default: return 36;
    }
}

struct Pattern {
    int id;
    std::unique_ptr<re_prog, void (*)(re_prog*)> prog{nullptr, re_free};
    int groups = 0;
    int anchored = 0;
    bool hasReplacement = false;
    std::string replacement;
};

std::vector<Pattern> table;
int nextId = 1;
std::string searchResult;

// One printf/scanf conversion of a template: "%" flags width .precision letter.
struct Conversion {
    std::string flags;
    int width = -1;
    int precision = -1;
    char letter = 0;
};

// Parses a conversion at *p (which points at '%'); false when it is none we allow.
bool parseConversion(const char*& p, Conversion* c) {
    const char* q = p + 1;
    while (*q && std::strchr("-+ #0", *q)) c->flags += *q++;
    auto number = [&q](int* out) {
        if (!std::isdigit(static_cast<unsigned char>(*q))) return true;
        int v = 0;
        while (std::isdigit(static_cast<unsigned char>(*q))) {
            v = v * 10 + (*q++ - '0');
            if (v > 64) return false;
        }
        *out = v;
        return true;
    };
    if (!number(&c->width)) return false;
    if (*q == '.') {
        ++q;
        c->precision = 0;
        if (!number(&c->precision)) return false;
    }
    if (!*q || !std::strchr("cdouxefgEGs", *q)) return false;
    c->letter = *q++;
    p = q;
    return true;
}

bool isFloat(char l) { return std::strchr("efgEG", l) != nullptr; }

// A value read from a group's text.
struct Value {
    long long i = 0;
    double d = 0;
    std::string s;
};

Value readValue(const std::string& text, const Conversion* c) {
    Value v;
    std::string t = text;
    if (c && c->width > 0) {
        size_t b = t.find_first_not_of(" \t\n");
        t = b == std::string::npos ? "" : t.substr(b, static_cast<size_t>(c->width));
    }
    char letter = c ? c->letter : 's';
    if (isFloat(letter)) {
        v.d = std::strtod(t.c_str(), nullptr);
        v.i = static_cast<long long>(v.d);
    } else if (letter == 's') {
        size_t b = t.find_first_not_of(" \t\n");
        size_t e = b == std::string::npos ? b : t.find_first_of(" \t\n", b);
        v.s = b == std::string::npos ? "" : t.substr(b, e == std::string::npos ? e : e - b);
        v.i = std::strtoll(v.s.c_str(), nullptr, 10);
        v.d = std::strtod(v.s.c_str(), nullptr);
        return v;
    } else if (letter == 'c') {
        v.i = t.empty() ? 0 : static_cast<unsigned char>(t[0]);
    } else {
        int base = letter == 'o' ? 8 : letter == 'x' ? 16 : 10;
        v.i = std::strtoll(t.c_str(), nullptr, base);
    }
    v.d = isFloat(letter) ? v.d : static_cast<double>(v.i);
    v.s = std::to_string(v.i);
    return v;
}

std::string printValue(const Value& v, const Conversion& c) {
    std::string f = "%";
    f += c.flags;
    if (c.width >= 0) f += std::to_string(c.width);
    if (c.precision >= 0) {
        f += '.';
        f += std::to_string(c.precision);
    }
    char buf[256];
    if (isFloat(c.letter)) {
        f += c.letter;
        std::snprintf(buf, sizeof buf, f.c_str(), v.d);
    } else if (c.letter == 's') {
        f += 's';
        std::snprintf(buf, sizeof buf, f.c_str(), v.s.c_str());
    } else if (c.letter == 'c') {
        f += 'c';
        std::snprintf(buf, sizeof buf, f.c_str(), static_cast<int>(v.i));
    } else {
        f += "ll";
        f += c.letter;
        std::snprintf(buf, sizeof buf, f.c_str(), v.i);
    }
    return buf;
}

const Pattern* findPattern(int id) {
    for (const auto& p : table)
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace

void re_free(re_prog* compiled) {
    if (!compiled) return;
    regfree(&compiled->regex);
    delete compiled;
}

re_prog* re_comp(const char* expression, int* groups, int* anchored) {
    if (!expression || !*expression) {
        lastError = 41;
        return nullptr;
    }
    std::string expr;
    for (const char* p = expression; *p; ++p) {
        if (*p == '\\' && (p[1] == 'r' || p[1] == 'n')) {
            expr += p[1] == 'r' ? '\r' : '\n';
            ++p;
        } else if (*p == '\\' && p[1]) {
            expr += *p++;
            expr += *p;
        } else {
            expr += *p;
        }
    }
    auto* prog = new (std::nothrow) re_prog;
    if (!prog) {
        lastError = 50;
        return nullptr;
    }
    int rc = regcomp(&prog->regex, expr.c_str(), 0);
    if (rc != 0) {
        delete prog;
        lastError = mapError(rc);
        return nullptr;
    }
    lastError = 0;
    if (groups) *groups = static_cast<int>(prog->regex.re_nsub);
    if (anchored) *anchored = expr[0] == '^';
    return prog;
}

int re_errcd() { return lastError; }
const char* re_errmsg() { return errorText(lastError); }

int re_exp(const char* text, const re_prog* compiled, int groups, int anchored,
           const char** starts, int* lengths) {
    if (!text || !compiled) return 0;
    regmatch_t m[RE_MAXGROUPS + 1];
    if (regexec(&compiled->regex, text, RE_MAXGROUPS + 1, m, 0) != 0) return 0;
    // POSIX answers the leftmost match: an anchored expression matches only at 0.
    if (anchored && m[0].rm_so != 0) return 0;
    if (starts && lengths) {
        (void)groups;
        size_t n = compiled->regex.re_nsub;
        for (size_t g = 0; g < RE_MAXGROUPS; ++g) {
            const regmatch_t& r = m[g + 1];
            if (g < n && r.rm_so >= 0) {
                starts[g] = text + r.rm_so;
                lengths[g] = static_cast<int>(r.rm_eo - r.rm_so);
            } else {
                starts[g] = nullptr;
                lengths[g] = 0;
            }
        }
    }
    return 1;
}

char* str_prepl(const char* replacement, const char* const* starts, const int* lengths,
                int groups) {
    if (!replacement) return nullptr;
    std::string out;
    for (const char* p = replacement; *p;) {
        if (*p != '\\' || !std::isdigit(static_cast<unsigned char>(p[1])) || p[1] == '0') {
            out += *p++;
            continue;
        }
        int g = p[1] - '0';
        if (g > groups || !starts || !lengths) return nullptr;
        p += 2;
        std::string text;
        if (starts[g - 1] && lengths[g - 1] > 0)
            text.assign(starts[g - 1], static_cast<size_t>(lengths[g - 1]));
        if (*p != '%') {
            out += text;
            continue;
        }
        Conversion first, second;
        if (!parseConversion(p, &first)) return nullptr;
        if (*p == '%') {
            if (!parseConversion(p, &second)) return nullptr;
            out += printValue(readValue(text, &first), second);
        } else {
            Conversion reader;
            reader.letter = isFloat(first.letter) ? 'f' : first.letter == 's' ? 's' : 'd';
            if (first.letter == 's') {
                Value v;
                v.s = text;
                out += printValue(v, first);
            } else {
                out += printValue(readValue(text, &reader), first);
            }
        }
    }
    char* result = static_cast<char*>(std::malloc(out.size() + 1));
    if (result) std::memcpy(result, out.c_str(), out.size() + 1);
    return result;
}

int re_addpat(const char* expression, const char* replacement) {
    Pattern p;
    p.prog.reset(re_comp(expression, &p.groups, &p.anchored));
    if (!p.prog) return -1;
    if (replacement) {
        p.hasReplacement = true;
        p.replacement = replacement;
    }
    p.id = nextId++;
    table.push_back(std::move(p));
    return table.back().id;
}

int re_rempat(int id) {
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it->id == id) {
            table.erase(it);
            return 0;
        }
    return -1;
}

int re_exptbl(const char* text, const char** starts, int* lengths) {
    if (table.empty()) return 1;
    for (const auto& p : table)
        if (re_exp(text, p.prog.get(), p.groups, p.anchored, starts, lengths)) return 1;
    return 0;
}

const char* re_search(const char* text, int id) {
    if (!text) return nullptr;
    if (table.empty()) return text;
    const char* starts[RE_MAXGROUPS];
    int lengths[RE_MAXGROUPS];
    const Pattern* hit = nullptr;
    if (id == 0) {
        for (const auto& p : table)
            if (re_exp(text, p.prog.get(), p.groups, p.anchored, starts, lengths)) {
                hit = &p;
                break;
            }
    } else if (const Pattern* p = findPattern(id)) {
        if (re_exp(text, p->prog.get(), p->groups, p->anchored, starts, lengths)) hit = p;
    }
    if (!hit) return nullptr;
    if (!hit->hasReplacement) return text;
    char* r = str_prepl(hit->replacement.c_str(), starts, lengths, hit->groups);
    if (!r) return nullptr;
    searchResult = r;
    std::free(r);
    return searchResult.c_str();
}

namespace {
char* duplicate(const std::string& s) {
    char* r = static_cast<char*>(std::malloc(s.size() + 1));
    if (r) std::memcpy(r, s.c_str(), s.size() + 1);
    return r;
}

// Reads one whole line (without its newline); false at end of file.
bool readLine(FILE* f, std::string* line, bool* newline) {
    line->clear();
    *newline = false;
    int c;
    while ((c = std::getc(f)) != EOF) {
        if (c == '\n') {
            *newline = true;
            return true;
        }
        *line += static_cast<char>(c);
    }
    return !line->empty();
}
}  // namespace

char* pf_procp(const char* file, char** replacement) {
    if (replacement) *replacement = nullptr;
    if (!file || !*file) return nullptr;
    std::string name = file;
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".re") != 0) name += ".re";
    FILE* f = std::fopen(name.c_str(), "re");
    if (!f) {
        std::string root = legacy::root();
        if (root.empty()) return nullptr;
        f = std::fopen((root + "/patterns/" + name).c_str(), "re");
        if (!f) return nullptr;
    }
    constexpr size_t kLimit = 1023;
    std::string pattern, repl, line;
    int section = 0;  // 0 before the first '*', then 1 comment, 2 pattern, 3 replacement
    bool newline;
    while (readLine(f, &line, &newline)) {
        if (!line.empty() && line[0] == '*') {
            section = section % 3 + 1;
            continue;
        }
        if (section == 2) {
            pattern += line;
        } else if (section == 3) {
            if (newline) line += '\n';
            // A backslash before anything but a digit goes with that character (so a
            // backslash at the end of a line joins it with the next).
            for (size_t i = 0; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size() &&
                    !std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
                    ++i;
                    continue;
                }
                repl += line[i];
            }
        }
    }
    std::fclose(f);
    if (pattern.size() > kLimit) pattern.resize(kLimit);
    if (repl.size() > kLimit) repl.resize(kLimit);
    if (pattern.empty()) return nullptr;
    char* result = duplicate(pattern);
    if (result && replacement && !repl.empty()) *replacement = duplicate(repl);
    return result;
}

int re_faddpat(const char* file) {
    char* repl = nullptr;
    char* pattern = pf_procp(file, &repl);
    if (!pattern) return -1;
    int id = re_addpat(pattern, repl);
    std::free(pattern);
    std::free(repl);
    return id;
}
