#include "keylex/token.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "keylex/keytables.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

std::unique_ptr<char[]> copyText(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    auto copy = std::make_unique<char[]>(n + 1);
    std::memcpy(copy.get(), text, n + 1);
    return copy;
}

int textLength(const char* text) {
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

}  // namespace

// Token ------------------------------------------------------------------------------

Token::Token(int tokenId, const char* text)
    : from(0), to(textLength(text)), row(0), id(tokenId), _data(copyText(text)) {}

Token::Token(const char* text, int fromColumn)
    : from(fromColumn), to(fromColumn + textLength(text)), row(0), id(1), _data(copyText(text)) {}

Token::Token(const Token& other)
    : from(other.from),
      to(other.to),
      row(other.row),
      id(other.id),
      _data(copyText(other._data.get())),
      _token(other._token ? other._token->clone() : nullptr) {}

Token::~Token() = default;

Token* Token::clone() const {
    return new Token(*this);
}

const char* Token::text() const {
    return _token ? _token->text() : _data.get();
}

void Token::inner(Token* t) {
    _token.reset(t);
}

void Token::trace() const {
    std::ostringstream os;
    traceTo(os);
    cvWriteText(std::cout, os.str());
}

void Token::traceTo(std::ostream& os) const {
    os << "TRACE: token : " << (_data ? _data.get() : "_data = NULL") << " from " << from << " to "
       << to << " row " << row << "\n_token* : ";
    if (_token)
        _token->traceTo(os);
    else
        os << "NULL\n";
}

void Newline::traceTo(std::ostream& os) const {
    os << "Newline\n";
    Token::traceTo(os);
}

KeycharToken::KeycharToken(const Keychar& kc) : Token(kc.id, nullptr) {
    const char text[2] = {kc.character(), '\0'};
    _data = copyText(text);
}

void KeycharToken::traceTo(std::ostream& os) const {
    os << "KeycharToken\n";
    Token::traceTo(os);
}

KeywordToken::KeywordToken(const Token& gathered, int keywordId) : Token(gathered) {
    id = keywordId;
}

void KeywordToken::traceTo(std::ostream& os) const {
    os << "KeywordToken\n";
    Token::traceTo(os);
}

Word::Word(const Token& gathered) : Token(gathered) {
    id = 5;
}

void Word::traceTo(std::ostream& os) const {
    os << "Word\n";
    Token::traceTo(os);
}

Unknown::Unknown(int column) : Token(6, nullptr) {
    from = to = column;
    _data = std::make_unique<char[]>(static_cast<size_t>(_capacity));
}

Unknown::Unknown(const Unknown& other) : Token(other.id, nullptr) {
    cvWriteLine(std::cerr, "Fatal Internal Error: Unknown::Unknown(const Unknown&) called");
    std::exit(1);
}

Token* Unknown::clone() const {
    return new Unknown(*this);
}

void Unknown::add(char c) {
    if (_position + 1 >= _capacity) {
        auto grown = std::make_unique<char[]>(static_cast<size_t>(_capacity + 128));
        std::memcpy(grown.get(), _data.get(), static_cast<size_t>(_position));
        _data = std::move(grown);
        _capacity += 128;
    }
    _data[static_cast<size_t>(_position++)] = c;
    _data[static_cast<size_t>(_position)] = '\0';
    ++to;
}

void Unknown::traceTo(std::ostream& os) const {
    os << "Unknown\n";
    Token::traceTo(os);
}

// Token_stream -----------------------------------------------------------------------

std::atomic<int> Token_stream::TRACEFLAG{0};

Token_stream::Token_stream(std::istream& in, int reportError)
    : _in(&in), _reportError(reportError) {
    const char* env = std::getenv("TRACEFLAG");
    if (env && *env) TRACEFLAG = 1;
}

char Token_stream::getachar() {
    if (_last == '\n') _column = 0;
    ++_column;
    bool read = false;
    if (_in->good()) {
        char c = 0;
        if (_in->get(c)) {
            _last = c;
            read = true;
        }
    }
    const bool atEnd = _in->eof();
    if (TRACEFLAG) {
        std::string line = "char = >>>";
        line += _last;
        line += "<<< eof = ";
        line += atEnd ? '1' : '0';
        cvWriteLine(std::cout, line);
    }
    if (atEnd) {
        _eof = 1;
    } else if (!read) {
        // A stream that fails before its end delivers nothing more: treat it as the end.
        _eof = 1;
        if (_reportError)
            cvWriteLine(std::cerr,
                        "Internal Error: Token_stream::getachar(). Not eof and not read any data.");
    }
    return _last;
}

void Token_stream::rewind(long n) {
    if (n <= 0) return;
    if (_in->eof()) {
        _in->clear();
        _eof = 0;
    }
    _in->seekg(-n, std::ios::cur);
}

long Token_stream::getPosition() const {
    // At the end of file the stream's fail state would hide the position.
    const std::ios::iostate state = _in->rdstate();
    if (state & std::ios::eofbit) _in->clear(state & ~(std::ios::eofbit | std::ios::failbit));
    const long p = static_cast<long>(_in->tellg());
    _in->clear(state);
    return p;
}

void Token_stream::setPosition(long p) {
    if (_in->rdstate() != std::ios::goodbit) {
        _in->clear();
        _eof = 0;
    }
    _in->seekg(p);
}

char Token_stream::advance() {
    char c = 0;
    return _in->get(c) ? c : '\0';
}

// Token_factory ----------------------------------------------------------------------

Token_factory::Token_factory(std::istream& in, Keychars& kc, Keywords& kw, int newlineTokens,
                             int reportError)
    : _newlineTokens(newlineTokens), _ts(in, reportError), _keychars(&kc), _keywords(&kw) {}

Token_factory::~Token_factory() = default;

bool Token_factory::isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool Token_factory::isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void Token_factory::next() {
    _previous = _current;
    _current = _ts.getachar();
}

int Token_factory::firstchar() {
    next();
    if (_ts.eof()) return 0;
    return isBlank(_previous) && (isLetterOrDigit(_current) || infirstchars(_current)) ? 1 : 0;
}

int Token_factory::contchar() {
    next();
    if (_ts.eof()) return 0;
    return isLetterOrDigit(_current) || incontchars(_current) ? 1 : 0;
}

int Token_factory::infirstchars(char c) {
    return _firstLength > 0 && firstchars.first(c) != RW_NPOS ? 1 : 0;
}

int Token_factory::incontchars(char c) {
    return _contLength > 0 && contchars.first(c) != RW_NPOS ? 1 : 0;
}

void Token_factory::addFirstchars(const char* chars) {
    if (!chars) return;
    firstchars += chars;
    _firstLength = static_cast<int>(firstchars.length());
}

void Token_factory::addContchars(const char* chars) {
    if (!chars) return;
    contchars += chars;
    _contLength = static_cast<int>(contchars.length());
}

Token* Token_factory::build() {
    for (;;) {
        if (_ts.eof()) return nullptr;
        if (_current == '\n') {
            _current = ' ';
            if (_newlineTokens) return new Newline;
        }
        if (Keychar* kc = _keychars->find(_current)) {
            _current = ' ';
            return new KeycharToken(*kc);
        }
        if (!firstchar()) continue;
        Unknown gathered(_ts.column());
        gathered.add(_current);
        while (contchar()) gathered.add(_current);
        if (Keyword* kw = _keywords->find(gathered.text()))
            return new KeywordToken(gathered, kw->id);
        return new Word(gathered);
    }
}
