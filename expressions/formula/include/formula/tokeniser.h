// CvExpTokeniser: cuts the text of an expression into the tokens of the expression parser.
//
// Literals (strings, integers, doubles, dates, times), casts, operators, keywords,
// function names and attribute references with their paths. In the default syntax names
// take in every character but blanks, comparison characters and commas, so `a-b` is one
// name; with CV_NEW_EXPRESSION_SYNTAX names continue only with letters, digits and the
// parser's extra characters, and bare dates and times are not recognised.
#pragma once

#include <iosfwd>
#include <string>

#include "keylex/token.h"
#include "kitext/rwestring.h"

// Token codes of the expression language.
namespace CvExpTokenCode {
inline constexpr int Unknown = 6;
inline constexpr int String = 50;
inline constexpr int Int = 51;
inline constexpr int Double = 52;
inline constexpr int Date = 53;
inline constexpr int Time = 54;
inline constexpr int Attr = 55;
inline constexpr int Function = 56;
inline constexpr int OpenParen = 100;
inline constexpr int CloseParen = 101;
inline constexpr int Plus = 102;
inline constexpr int Minus = 103;
inline constexpr int Times = 104;
inline constexpr int Divide = 105;
inline constexpr int Modulus = 106;
inline constexpr int Power = 107;
inline constexpr int Colon = 108;
inline constexpr int Question = 109;
inline constexpr int Comma = 110;
inline constexpr int Equal = 200;
inline constexpr int NotEqual = 201;
inline constexpr int Less = 202;
inline constexpr int LessEqual = 203;
inline constexpr int Greater = 204;
inline constexpr int GreaterEqual = 205;
inline constexpr int And = 206;
inline constexpr int Or = 207;
inline constexpr int Not = 208;
inline constexpr int StringCast = 213;
inline constexpr int DoubleCast = 214;
inline constexpr int IntCast = 215;
inline constexpr int Negate = 300;
}  // namespace CvExpTokenCode

class CvExpTokeniser : public Token_factory {
  public:
    // Reads the whole of `in`; the tables are borrowed.
    CvExpTokeniser(std::istream& in, Keychars& keychars, Keywords& keywords);
    ~CvExpTokeniser() override;

    // The next token (the caller owns it), or null at the end of the input.
    Token* build() override;
    virtual Token* tryAndGetKeyWordFunctionOrAttribute();
    virtual Token* tryAndGetKeyWordFunctionOrAttributeAllowBrackets();
    virtual Token* tryAndGetKeyWordFunctionOrAttributeNoBrackets();

    Token* tryAndGetCast();
    Token* tryAndGetDateTime();
    // Time (54) when the text holds ':' or '.' or, in any case, "am" or "pm"; else date (53).
    static int dateOrTime(RWEString text);

  protected:
    // The character at the read position (0 at the end) and moving on.
    char peek(size_t ahead = 0) const;
    char take();
    bool atEnd() const { return pos_ >= text_.size(); }
    // The common name recogniser; `allowBrackets` lets later '(' join the name.
    Token* readName(bool allowBrackets);
    int keywordBracketLevel(char c);
    int keywordCont(char c);
    int nextCharIsBracket() const;
    std::string getDateTimeString();
    // A keyword, function or attribute token for a finished name; `bracket` tells whether
    // a '(' follows (directly or after blanks).
    Token* classify(const std::string& name, bool bracket);

    std::string text_;
    size_t pos_ = 0;
    int parenLevel = 0;
    int squareLevel = 0;
    int bracketSeen = 0;
};
