#include "formula/tokeniser.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

#include "formula/functionnode.h"
#include "keylex/keytables.h"
#include "tracelog/trace.h"

namespace {
const CvEnvironment newSyntax("CV_NEW_EXPRESSION_SYNTAX");
const CvEnvironment allowBrackets("CV_EXP_ALLOW_BRACKETS");
const CvEnvironment tokenTrace("CV_EXP_TOKEN_TRACE");
const CvEnvironment parseTrace("CV_EXPRESSION_PARSE_TRACE");

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isWhite(char c) {
    return c != 0 && std::isspace(static_cast<unsigned char>(c));
}

// digits sep digits sep digits, each sep one of the given characters.
bool matchesGroups(const std::string& s, const char* seps) {
    size_t i = 0;
    for (int group = 0; group < 3; ++group) {
        const size_t start = i;
        while (i < s.size() && isDigit(s[i])) ++i;
        if (i == start) return false;
        if (group < 2) {
            if (i >= s.size() || !std::strchr(seps, s[i])) return false;
            ++i;
        }
    }
    return i == s.size();
}
bool isDateText(const std::string& s) {
    return matchesGroups(s, "/-");
}
bool isTimeText(const std::string& s) {
    return matchesGroups(s, ":");
}

const char* kindName(int id) {
    switch (id) {
        case 1:
            return "TOKEN_TOKEN";
        case 2:
            return "END_TOKEN";
        case 3:
            return "NEWLINE_TOKEN";
        case 4:
            return "PARAMNAME_TOKEN";
        case 5:
            return "WORD_TOKEN";
        case 6:
            return "UNKNOWN_TOKEN";
        case 7:
            return "OBJECT_TOKEN";
        case 50:
            return "TOKEN_STRING";
        case 51:
            return "TOKEN_INT";
        case 52:
            return "TOKEN_DOUBLE";
        case 53:
            return "TOKEN_DATE";
        case 54:
            return "TOKEN_TIME";
        case 55:
            return "TOKEN_ATTR";
        case 56:
            return "TOKEN_FUNCTION";
        case 213:
            return "TOKEN_STRING_CAST";
        case 214:
            return "TOKEN_DOUBLE_CAST";
        case 215:
            return "TOKEN_INT_CAST";
        default:
            return "";
    }
}

// Backslashes removed, the character after each kept; n, r and t become control
// characters. A lone backslash at the end is dropped.
std::string unescaped(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i >= s.size()) break;
        const char c = s[i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct Scope {
    explicit Scope(const char* name) : name_(name) {
        if (parseTrace) CvTraceStatic::output(name_, "");
    }
    ~Scope() {
        if (parseTrace) CvTraceStatic::output((std::string("~") + name_).c_str(), "");
    }
    const char* name_;
};
}  // namespace

CvExpTokeniser::CvExpTokeniser(std::istream& in, Keychars& keychars, Keywords& keywords)
    : Token_factory(in, keychars, keywords, 1, 0),
      text_(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) {}

CvExpTokeniser::~CvExpTokeniser() = default;

char CvExpTokeniser::peek(size_t ahead) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : 0;
}

char CvExpTokeniser::take() {
    return pos_ < text_.size() ? text_[pos_++] : 0;
}

int CvExpTokeniser::dateOrTime(RWEString text) {
    std::string s(text.data());
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool time = s.find(':') != std::string::npos || s.find('.') != std::string::npos ||
                      s.find("am") != std::string::npos || s.find("pm") != std::string::npos;
    return time ? CvExpTokenCode::Time : CvExpTokenCode::Date;
}

Token* CvExpTokeniser::build() {
    std::unique_ptr<Token> token;
    while (!token) {
        if (parseTrace) CvTraceStatic::output("CvExpTokenizer::build()", "loop iteration");
        if (atEnd()) break;
        const char c = peek();
        if (c == '#') {
            while (!atEnd() && take() != '\n') {
            }
            continue;
        }
        if (std::strchr("=<>!&|", c)) {
            std::string op(1, take());
            while (peek() && std::strchr("=>&|", peek())) op += take();
            if (const Keyword* k = keywords().find(op.c_str()))
                token = std::make_unique<KeywordToken>(Token(k->id, op.c_str()), k->id);
            else
                token = std::make_unique<Token>(CvExpTokenCode::Attr, op.c_str());
            break;
        }
        if (isDigit(c) && !newSyntax) {
            token.reset(tryAndGetDateTime());
            if (token) break;
        }
        if (c == '.' || isDigit(c)) {
            bool dot = c == '.', exponent = false;
            std::string number(1, take());
            for (;;) {
                const char n = peek();
                if (n == '.' && !dot) {
                    dot = true;
                } else if ((n == 'e' || n == 'E') && !exponent) {
                    exponent = true;
                } else if (isDigit(n)) {
                } else if ((n == '+' || n == '-') && exponent &&
                           (number.back() == 'e' || number.back() == 'E')) {
                } else {
                    break;
                }
                number += take();
            }
            token = std::make_unique<Token>(
                dot || exponent ? CvExpTokenCode::Double : CvExpTokenCode::Int, number.c_str());
            break;
        }
        if (c == '"') {
            take();
            std::string body;
            bool escaped = false;
            while (!atEnd()) {
                const char n = take();
                if (n == '"' && !escaped) break;
                escaped = n == '\\' && !escaped;
                body += n;
            }
            token = std::make_unique<Token>(CvExpTokenCode::String, unescaped(body).c_str());
            break;
        }
        if (c == '\'') {
            take();
            std::string body;
            while (!atEnd()) {
                const char n = take();
                if (n == '\'') break;
                body += n;
            }
            token = std::make_unique<Token>(dateOrTime(body.c_str()), body.c_str());
            break;
        }
        if (isLetter(c) || infirstchars(c)) {
            token.reset(tryAndGetKeyWordFunctionOrAttribute());
            if (token) break;
        }
        if (c == '(') {
            token.reset(tryAndGetCast());
            if (token) break;
        }
        if (const Keychar* k = keychars().find(c)) {
            take();
            token = std::make_unique<KeycharToken>(*k);
            break;
        }
        take();
        if (!isWhite(c)) {
            auto unknown = std::make_unique<Unknown>(static_cast<int>(pos_));
            unknown->add(c);
            token = std::move(unknown);
        }
    }
    if (token && tokenTrace) {
        std::ostringstream line;
        line << token->id << " " << kindName(token->id) << " \""
             << (token->text() ? token->text() : "") << "\"";
        CvTraceStatic::output("CvExpTokeniser::build()", line.str().c_str());
    }
    return token.release();
}

Token* CvExpTokeniser::tryAndGetDateTime() {
    const size_t start = pos_;
    const std::string first = getDateTimeString();
    if (isDateText(first)) {
        while (isWhite(peek())) ++pos_;
        if (isDigit(peek())) {
            const size_t second = pos_;
            const std::string time = getDateTimeString();
            if (isTimeText(time))
                return new Token(CvExpTokenCode::Time, (first + " " + time).c_str());
            pos_ = second;
        }
        return new Token(CvExpTokenCode::Date, first.c_str());
    }
    if (isTimeText(first)) return new Token(CvExpTokenCode::Time, first.c_str());
    pos_ = start;
    return nullptr;
}

std::string CvExpTokeniser::getDateTimeString() {
    std::string s;
    while (peek() && (isDigit(peek()) || peek() == ':' || peek() == '/' || peek() == '-'))
        s += take();
    return s;
}

Token* CvExpTokeniser::tryAndGetCast() {
    size_t i = 1;
    std::string word;
    while (isLetter(peek(i))) word += static_cast<char>(std::toupper(peek(i++)));
    if (peek(i) != ')') return nullptr;
    int code = 0;
    if (word == "STRING") code = CvExpTokenCode::StringCast;
    if (word == "INT") code = CvExpTokenCode::IntCast;
    if (word == "FLOAT") code = CvExpTokenCode::DoubleCast;
    if (!code) return nullptr;
    pos_ += i + 1;
    return new Token(code, word.c_str());
}

Token* CvExpTokeniser::tryAndGetKeyWordFunctionOrAttribute() {
    return allowBrackets ? tryAndGetKeyWordFunctionOrAttributeAllowBrackets()
                         : tryAndGetKeyWordFunctionOrAttributeNoBrackets();
}

Token* CvExpTokeniser::tryAndGetKeyWordFunctionOrAttributeNoBrackets() {
    const Scope scope("tryAndGetKeyWordFunctionOrAttributeNoBrackets");
    return readName(false);
}

Token* CvExpTokeniser::tryAndGetKeyWordFunctionOrAttributeAllowBrackets() {
    const Scope scope("tryAndGetKeyWordFunctionOrAttributeAllowBrackets");
    return readName(true);
}

int CvExpTokeniser::keywordBracketLevel(char n) {
    switch (n) {
        case '(':
            if (parenLevel == 0 && squareLevel == 0) return 0;
            ++parenLevel;
            return 1;
        case ')':
            if (parenLevel <= 0) return 0;
            --parenLevel;
            return 1;
        case '[':
            if (squareLevel == 0 && bracketSeen) return 0;
            ++squareLevel;
            bracketSeen = 1;
            return 1;
        case ']':
            if (squareLevel <= 0) return 0;
            --squareLevel;
            return 1;
        default:
            return n != 0;
    }
}

int CvExpTokeniser::keywordCont(char n) {
    if (n == 0) return 0;
    if (parenLevel > 0 || squareLevel > 0) return 1;
    if (newSyntax) return Token_factory::isLetterOrDigit(n) || incontchars(n);
    return !isWhite(n) && !std::strchr("<=>,", n);
}

int CvExpTokeniser::nextCharIsBracket() const {
    size_t i = 0;
    while (isWhite(peek(i))) ++i;
    return peek(i) == '(';
}

Token* CvExpTokeniser::classify(const std::string& name, bool bracket) {
    if (const Keyword* k = keywords().find(name.c_str()))
        return new KeywordToken(Token(k->id, name.c_str()), k->id);
    if (bracket && CvExpFunctionTable::findFunction(name.c_str()))
        return new Token(CvExpTokenCode::Function, name.c_str());
    return new Token(CvExpTokenCode::Attr, name.c_str());
}

Token* CvExpTokeniser::readName(bool allowParens) {
    parenLevel = squareLevel = bracketSeen = 0;
    std::string name(1, take());
    bool askedTables = false;
    for (;;) {
        const char n = peek();
        if (keywordBracketLevel(n)) {
            if (!keywordCont(n)) break;
            name += take();
            continue;
        }
        if (n != '(') break;
        if (upper(name) == "PACKAGE") {
            ++parenLevel;
            name += take();
            continue;
        }
        if (!allowParens) return classify(name, true);
        if (!askedTables && squareLevel == 0) {
            askedTables = true;
            if (keywords().find(name.c_str()) || CvExpFunctionTable::findFunction(name.c_str()))
                return classify(name, true);
        }
        ++parenLevel;
        bracketSeen = 1;
        name += take();
    }
    if (parenLevel != 0 || squareLevel != 0) {
        const char prev = name.back(), cur = peek();
        std::ostringstream report;
        report << "\nError: Unbalanced parentheses \n"
               << "       Expression parsing - the last character parsed was " << int(prev) << " '"
               << prev << "' , " << int(cur) << " '" << cur << "'."
               << "   bl= " << parenLevel << "  sl=" << squareLevel << "\n";
        CvOutputStreamLock::lock().acquire();
        std::cerr << report.str() << std::flush;
        CvOutputStreamLock::lock().release();
    }
    return classify(name, nextCharIsBracket());
}
