// Reading form files. The reader walks the stream buffer once, keeps the open entries
// on an explicit stack (so deep nesting cannot exhaust the call stack) and fails a read
// that nests deeper than the limit.
#include <atomic>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "formfile_io.h"
#include "sysutil/formfile.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

std::atomic<int> nestingLimitLevels{1000};

constexpr char kReadEof[] = "FormFileEntry::read unexpected EOF\n";
constexpr char kTokenEof[] = "FormFileEntry::getstring - unexpected end of file\n";

inline bool isCSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// The lexer and the entry reader over one stream.
class FormFileParser {
  public:
    FormFileParser(std::istream& is, formfile::ReadContext& ctx)
        : is_(is), sb_(is.good() ? is.rdbuf() : nullptr), ctx_(ctx) {}

    // The start of an entry: "(" and the name. `depth` is the entry's depth.
    int readName(FormFileEntry& target, RWCString& name, int depth) {
        int c = skipSpace(target, depth);
        if (ctx_.aborted) return 0;
        if (c == EOF) endBeforeEntry_ = true;
        if (c != '(') {
            if (c != EOF) take();
            return 0;
        }
        take();
        if (depth > FormFileEntry::nestingLimit()) return tooDeep();
        return readNameToken(target, name, depth);
    }

    // Values and children up to and including the closing parenthesis of `top`.
    int readBody(FormFileEntry& top, int depth) {
        std::vector<FormFileEntry*> open{&top};
        for (;;) {
            FormFileEntry& cur = *open.back();
            const int curDepth = depth + static_cast<int>(open.size()) - 1;
            const int c = skipSpace(cur, curDepth);
            if (ctx_.aborted) return 0;
            if (c == EOF) return endOfInput(open.size());
            if (c == ')') {
                take();
                open.pop_back();
                if (open.empty()) return 1;
            } else if (c == '(') {
                if (curDepth + 1 > FormFileEntry::nestingLimit()) {
                    take();
                    return tooDeep();
                }
                if (typeid(cur) != typeid(FormFileEntry)) {
                    // A derived entry makes its own children (newentry reads the child,
                    // "(" included); the nesting limit bounds the recursion.
                    const int outer = ctx_.baseDepth;
                    ctx_.baseDepth = curDepth;
                    cur.newentry(is_);
                    ctx_.baseDepth = outer;
                    if (ctx_.aborted) return 0;
                    continue;
                }
                take();
                auto* child = new FormFileEntry();
                cur.newentry(child, -1);
                RWCString name;
                if (!readNameToken(*child, name, curDepth + 1)) {
                    return ctx_.aborted ? 0 : endOfInput(open.size());
                }
                child->_name = std::move(name);
                open.push_back(child);
            } else {
                RWCString value;
                token(value, c, false);
                cur.readValue(std::move(value));
            }
        }
    }

    // The next character outside white space and comments, taken from the stream.
    int nextNonSpace(FormFileEntry& target, int depth) {
        const int c = skipSpace(target, depth);
        if (c != EOF) take();
        return c;
    }

    // Reads a token into `text`. The first character is `c`, already taken when
    // `taken`. Returns the character that ended the token, EOF when input ended first.
    int token(RWCString& text, int c, bool taken) {
        std::string& out = text.str();
        bool quoted = false;
        for (;; taken = false) {
            if (!taken) c = peek();
            if (c == EOF) {
                formfile::report(kTokenEof);
                return EOF;
            }
            switch (c) {
                case ' ':
                case '\t':
                case '\n':
                    if (!taken) take();
                    if (!quoted) return c;
                    out.push_back(static_cast<char>(c));
                    break;
                case '"':
                    if (!taken) take();
                    if (quoted) return c;
                    quoted = true;
                    break;
                case '#':
                    if (!taken) take();
                    if (!quoted) {
                        skipLine();
                        return c;
                    }
                    out.push_back('#');
                    break;
                case '(':
                case ')':
                    if (!quoted) {
                        if (taken && sb_) sb_->sputbackc(static_cast<char>(c));
                        return c;
                    }
                    if (!taken) take();
                    out.push_back(static_cast<char>(c));
                    break;
                case '\\': {
                    if (!taken) take();
                    const int d = take();
                    if (d == EOF) {
                        formfile::report(kTokenEof);
                        return EOF;
                    }
                    out.push_back(static_cast<char>(d));
                    break;
                }
                default:
                    if (!taken) take();
                    out.push_back(static_cast<char>(c));
            }
        }
    }

    // True when input ended where an entry should have started.
    bool endBeforeEntry() const { return endBeforeEntry_; }

  private:
    int peek() {
        if (!sb_) return EOF;
        const int c = sb_->sgetc();
        if (c == EOF) atEnd();
        return c;
    }
    int take() {
        if (!sb_) return EOF;
        const int c = sb_->sbumpc();
        if (c == EOF) atEnd();
        return c;
    }
    void atEnd() {
        sb_ = nullptr;
        try {
            is_.setstate(std::ios::eofbit);
        } catch (...) {
            // A stream that throws on end of input still just ends the read.
        }
    }

    void skipLine() {
        int c;
        do c = take();
        while (c != EOF && c != '\n');
    }

    // Skips white space and comments, acting on include directives for `target`
    // (at `depth`). Returns the next character without taking it, or EOF.
    int skipSpace(FormFileEntry& target, int depth) {
        for (;;) {
            const int c = peek();
            if (c == EOF || ctx_.aborted) return c;
            if (isCSpace(c)) {
                take();
            } else if (c == '#') {
                take();
                comment(target, depth);
            } else {
                return c;
            }
        }
    }

    // The rest of a comment line. When it reads "include" and one more character, the
    // first token after that names a file whose entries join `target`.
    void comment(FormFileEntry& target, int depth) {
        static constexpr char kWord[] = "include";
        int c;
        while ((c = peek()) != EOF && c != '\n' && isCSpace(c)) take();
        bool directive = ctx_.filesAllowed;
        std::string text;
        while ((c = take()) != EOF && c != '\n') {
            if (!directive) continue;
            if (text.size() < 7 && c != kWord[text.size()]) {
                directive = false;
                continue;
            }
            text.push_back(static_cast<char>(c));
        }
        if (!directive || text.size() < 8) return;
        static constexpr char kSeparators[] = "\" \t<>";
        const size_t begin = text.find_first_not_of(kSeparators, 8);
        std::string name;
        if (begin != std::string::npos)
            name = text.substr(begin, text.find_first_of(kSeparators, begin) - begin);
        include(target, depth, name);
    }

    void include(FormFileEntry& target, int depth, const std::string& name) {
        formfile::InputFile file(name.c_str());
        if (!file.isOpen()) {
            cvWriteLine(std::cerr, "ERROR: Form File, cannot include file \"" + name + "\"");
            return;
        }
        for (const auto& open : ctx_.files) {
            if (open == file.identity()) {
                formfile::report("Error. Form file \"" + RWCString(name) +
                                 "\" includes itself; the include is ignored.\n");
                return;
            }
        }
        if (ctx_.files.size() >= formfile::kFileDepthLimit) {
            formfile::report("Error. Form files nested too deeply at include file \"" +
                             RWCString(name) + "\"; the include is ignored.\n");
            return;
        }
        ctx_.files.push_back(file.identity());
        const int outerBase = ctx_.baseDepth;
        ctx_.baseDepth = depth;
        target.readInclude(file.stream());
        ctx_.baseDepth = outerBase;
        ctx_.files.pop_back();
    }

    int readNameToken(FormFileEntry& target, RWCString& name, int depth) {
        const int c = skipSpace(target, depth);
        if (ctx_.aborted) return 0;
        if (c == EOF) {
            formfile::report(kReadEof);
            return 0;
        }
        name = RWCString();
        token(name, c, false);
        return 1;
    }

    // End of input with `open` entries unclosed: each of them reports it.
    int endOfInput(size_t open) {
        for (size_t i = 0; i < open; ++i) formfile::report(kReadEof);
        return 0;
    }

    int tooDeep() {
        ctx_.aborted = true;
        formfile::report(RWEString::format("FormFileEntry::read nesting deeper than %d levels\n",
                                           FormFileEntry::nestingLimit()));
        return 0;
    }

    std::istream& is_;
    std::streambuf* sb_;
    formfile::ReadContext& ctx_;
    bool endBeforeEntry_ = false;
};

int FormFileEntry::nestingLimit() {
    return nestingLimitLevels.load(std::memory_order_relaxed);
}

void FormFileEntry::nestingLimit(int levels) {
    nestingLimitLevels.store(levels < 1 ? 1 : levels, std::memory_order_relaxed);
}

int FormFileEntry::shallowRead(std::istream& is) {
    return readEntry(is, nullptr);
}

int FormFileEntry::readEntry(std::istream& is, bool* nothing) {
    formfile::ReadScope scope(false, true);
    auto& ctx = scope.context();
    FormFileParser parser(is, ctx);
    const int depth = ctx.baseDepth + 1;
    RWCString name;
    const int named = parser.readName(*this, name, depth);
    if (nothing) *nothing = parser.endBeforeEntry();
    ctx.lastEmpty = parser.endBeforeEntry();
    ctx.lastResult = 0;
    if (!named) return 0;
    _name = std::move(name);
    ctx.lastResult = parser.readBody(*this, depth);
    return ctx.lastResult;
}

int FormFileEntry::readStream(std::istream& is) {
    formfile::ReadScope scope(false, true);
    const int depth = scope.context().baseDepth + 1;
    if (!shallowRead(is)) return 0;
    return scope.context().filesAllowed ? readSubFilesAt(depth) : 1;
}

int FormFileEntry::readWhole(std::istream& is, bool& empty) {
    formfile::ReadScope scope(false, true);
    const int depth = scope.context().baseDepth + 1;
    empty = false;
    if (!readEntry(is, &empty)) return 0;
    return scope.context().filesAllowed ? readSubFilesAt(depth) : 1;
}

int FormFileEntry::readName(RWCString& name, std::istream& is) {
    formfile::ReadScope scope(false, true);
    auto& ctx = scope.context();
    name = RWCString();
    return FormFileParser(is, ctx).readName(*this, name, ctx.baseDepth + 1);
}

int FormFileEntry::readBody(std::istream& is) {
    formfile::ReadScope scope(false, true);
    auto& ctx = scope.context();
    return FormFileParser(is, ctx).readBody(*this, ctx.baseDepth + 1);
}

void FormFileEntry::getstring(std::istream& is, RWCString& text, int& current) {
    formfile::ReadScope scope(false, true);
    current = FormFileParser(is, scope.context()).token(text, current, true);
}

int FormFileEntry::nextNonSpace(std::istream& is) {
    formfile::ReadScope scope(false, true);
    auto& ctx = scope.context();
    return FormFileParser(is, ctx).nextNonSpace(*this, ctx.baseDepth + 1);
}

int FormFileEntry::readInclude(std::istream& is) {
    formfile::ReadScope scope(false, true);
    auto& ctx = scope.context();
    while (is.good() && !ctx.aborted) {
        auto entry = std::make_unique<FormFileEntry>();
        if (entry->readStream(is) == 1) newentry(entry.release(), -1);
    }
    return 0;
}

int FormFileEntry::readFromString(const char* text) {
    formfile::ReadScope scope(true, false);
    std::istringstream is(text ? text : "");
    return readStream(is);
}

FormFileEntry* FormFileEntry::newentry(std::istream& is) {
    auto* child = new FormFileEntry();
    newentry(child, -1);
    child->shallowRead(is);
    return child;
}

int FormFileEntry::readSubFiles() {
    formfile::ReadScope scope(false, true);
    return readSubFilesAt(scope.context().baseDepth + 1);
}

int FormFileEntry::readSubFilesAt(int depth) {
    formfile::ReadScope scope(false, true);
    auto& ctx = scope.context();
    if (ctx.aborted) return 0;
    int result = 1;
    bool pushed = false;
    if (ctx.filesAllowed && isASubFile() && _readMark != ctx.id) {
        _readMark = ctx.id;
        const RWCString& path = string(1);
        const RWCString from = ". Referenced from: " + _name + ".\n";
        formfile::InputFile file(path.data());
        bool cycle = false;
        for (const auto& open : ctx.files)
            cycle = cycle || (file.isOpen() && open == file.identity());
        if (!file.isOpen()) {
            formfile::report("Error. Unable to open referenced form file: " + path + from);
            result = 0;
        } else if (cycle || ctx.files.size() >= formfile::kFileDepthLimit) {
            formfile::report((cycle ? "Error. Referenced form file refers back to itself: "
                                    : "Error. Referenced form files nested too deeply at: ") +
                             path + from);
            result = 0;
        } else {
            // The file stays on the chain while the references below this one are read.
            ctx.files.push_back(file.identity());
            pushed = true;
            const int outerBase = ctx.baseDepth;
            ctx.baseDepth = depth;
            // The child comes from the virtual newentry, so a derived entry gets children
            // of its own type. An empty file gives an empty child; a read that stopped
            // early fails.
            ctx.lastResult = 1;
            ctx.lastEmpty = false;
            newentry(file.stream());
            if (!ctx.lastResult && !ctx.lastEmpty) result = 0;
            ctx.baseDepth = outerBase;
        }
    }
    for (size_t i = 0; i < _entries.entries() && !ctx.aborted; ++i)
        if (!entry(static_cast<int>(i))->readSubFilesAt(depth + 1)) result = 0;
    if (pushed) ctx.files.pop_back();
    return ctx.aborted ? 0 : result;
}

std::istream& operator>>(std::istream& is, FormFileEntry& entry) {
    entry.readStream(is);
    return is;
}
