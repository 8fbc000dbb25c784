// The parser of user-defined counter (UDC) formulas: the expression language with counter
// references "[Entity]![Attribute]".
//
// UdcExpTokenizer reads a reference as one attribute token where a word begins with "[";
// UdcExpParser turns every operand holding a reference into a UdcExpNode and every division
// into a UdcDivideNode. Each UdcExpParser holds the class-wide recursive lock
// UdcExpParser::_lock from before its base parser takes the expression parser's lock until
// after the base has released it, so the two locks are always taken in that order and the
// parsers of nested expansions on one thread simply nest.
#pragma once

#include <iosfwd>
#include <mutex>

#include "formula/parser.h"
#include "formula/tokeniser.h"

class CvExpPDCTable;
class UdcTranslator;

class UdcExpTokenizer : public CvExpTokeniser {
  public:
    UdcExpTokenizer(std::istream& in, Keychars& keychars, Keywords& keywords);
    ~UdcExpTokenizer() override;

    // At "[" the reference rule, else the expression language's own rules.
    Token* tryAndGetKeyWordFunctionOrAttribute() override;
    // A reference starting at the current "[" as one attribute token (the caller owns it),
    // the read position just after it; null with the position unchanged when the word
    // (up to the next layout character) does not start with a reference.
    Token* tryAndGetUDCToken();

    // Sets `match` to the leftmost reference in `text` (empty when there is none) and
    // answers whether there is one.
    static int looksLikeUdcAttr(const RWEString& text, RWEString& match);
    // The leftmost reference in text[0, length): its position (RW_NPOS when none) and, in
    // `matchLength`, its length.
    static size_t findReference(const char* text, size_t length, size_t& matchLength);
};

class UdcExpParserLockHolder {
  protected:
    UdcExpParserLockHolder();
    ~UdcExpParserLockHolder();

  private:
    std::unique_lock<std::recursive_mutex> _held;
};

// The lock holder is the first base, so the lock is taken before the expression parser is
// built and released after it is gone.
class UdcExpParser : private UdcExpParserLockHolder, public CvExpParser {
  public:
    // The table (may be null) is the base parser's; the translator is borrowed.
    UdcExpParser(CvExpPDCTable* table, UdcTranslator* translator);
    ~UdcExpParser() override;

    // Serialises UDC compilations across threads; taken before the expression parser's lock.
    static std::recursive_mutex& _lock;

    void addAttr(Token& token) override;
    CvExpTokeniser* createTokenizer() override;
    CvExpNode* createBinaryOperator(int code) override;

    UdcTranslator* translator() const { return _translator; }

  private:
    UdcTranslator* _translator;
};
