#include "dicttrans/udcexpparser.h"

#include <memory>
#include <string>

#include "dicttrans/udcexpnode.h"
#include "kit/regexp.h"

namespace {
bool isLayout(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "[" name "]" "!" "[" name "]", names of one or more characters other than brackets,
// blank and tab. Compiled once, on first use, by whichever thread comes first.
const RWCRegexp& referencePattern() {
    static const RWCRegexp pattern("\\[[^]\\[ \t]+\\]!\\[[^]\\[ \t]+\\]");
    return pattern;
}

std::recursive_mutex& udcParseLock() {
    static auto* lock = new std::recursive_mutex;  // used by parsers on any thread
    return *lock;
}
}  // namespace

// --- UdcExpTokenizer ---------------------------------------------------------------------

UdcExpTokenizer::UdcExpTokenizer(std::istream& in, Keychars& keychars, Keywords& keywords)
    : CvExpTokeniser(in, keychars, keywords) {}

UdcExpTokenizer::~UdcExpTokenizer() = default;

Token* UdcExpTokenizer::tryAndGetKeyWordFunctionOrAttribute() {
    if (peek() == '[') {
        if (Token* token = tryAndGetUDCToken()) return token;
    }
    return CvExpTokeniser::tryAndGetKeyWordFunctionOrAttribute();
}

Token* UdcExpTokenizer::tryAndGetUDCToken() {
    // Only a reference at the word's own bracket counts: one further inside the word would
    // leave the word's beginning unread. Such a reference ends at the second "]" after the
    // bracket, before the word's next layout character, so only that much is searched.
    const size_t start = pos_;
    size_t end = start + 1;
    int closing = 0;
    while (end < text_.size() && !isLayout(text_[end]) && closing < 2)
        if (text_[end++] == ']') ++closing;
    size_t length = 0;
    if (closing < 2 || findReference(text_.data() + start, end - start, length) != 0)
        return nullptr;
    pos_ = start + length;
    return new Token(CvExpTokenCode::Attr, text_.substr(start, length).c_str());
}

size_t UdcExpTokenizer::findReference(const char* text, size_t length, size_t& matchLength) {
    matchLength = 0;
    return referencePattern().index(text, length, &matchLength, 0);
}

int UdcExpTokenizer::looksLikeUdcAttr(const RWEString& text, RWEString& match) {
    size_t length = 0;
    const size_t at = findReference(text.data(), text.length(), length);
    match = at == RW_NPOS ? RWEString() : RWEString(text.data() + at, length);
    return !match.isNull();
}

// --- UdcExpParser ------------------------------------------------------------------------

std::recursive_mutex& UdcExpParser::_lock = udcParseLock();

UdcExpParserLockHolder::UdcExpParserLockHolder() : _held(udcParseLock()) {}

UdcExpParserLockHolder::~UdcExpParserLockHolder() = default;

UdcExpParser::UdcExpParser(CvExpPDCTable* table, UdcTranslator* translator)
    : CvExpParser(table), _translator(translator) {}

UdcExpParser::~UdcExpParser() = default;

void UdcExpParser::addAttr(Token& token) {
    const char* text = token.text() ? token.text() : "";
    RWEString match;
    if (!UdcExpTokenizer::looksLikeUdcAttr(text, match)) {
        CvExpParser::addAttr(token);
        return;
    }
    push(new UdcExpNode(text, _translator, pdcTable()), 1);
}

CvExpTokeniser* UdcExpParser::createTokenizer() {
    auto* tokenizer = new UdcExpTokenizer(tokenizerInput(), keycharTable(), keywordTable());
    tokenizer->addFirstchars((std::string(startChars()) + "[").c_str());
    tokenizer->addContchars(contChars());
    return tokenizer;
}

CvExpNode* UdcExpParser::createBinaryOperator(int code) {
    if (code == CvExpTokenCode::Divide) return new UdcDivideNode;
    return CvExpParser::createBinaryOperator(code);
}
