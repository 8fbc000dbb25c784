// CvExpParser: turns the tokens of one expression text into one node tree.
//
// A hand-written precedence parser. Binding, loosest first: OR; AND; the conditional
// ?: (right-associative); the comparisons; + and -; *, / and %; ^ (left-associative);
// then prefix -, ! and casts, which take the single operand that follows. Every parse in
// the process is serialised by one recursive lock that a parser holds for its lifetime;
// all other parse state belongs to the parser. Trees are at most kMaxTreeHeight deep.
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <vector>

#include "formula/expnode.h"
#include "keylex/lexer.h"

class CvExpFunctionNode;
class CvExpPDCTable;
class CvExpTokeniser;
class Token;

// The input and output of one parse.
struct CvParserState {
    bool success = false;
    RWEString text;
    RWEString error;
    CvExpNode* root = nullptr;  // owned by whoever takes it from the state
};

class CvExpParser : public Parser {
  public:
    static constexpr int kMaxTreeHeight = 1000;

    explicit CvExpParser(CvExpPDCTable* pdcTable = nullptr);
    ~CvExpParser() override;

    // Parses the state's text; fills root, success and error; answers success.
    int parseExpression(CvParserState& state);
    // Prints each token of the state's text (diagnostic); answers success.
    int getTokensOnly(CvParserState& state);
    void setError(const RWEString& text);

    // The parse itself: 0 on acceptance, 1 on a syntax error.
    int yyparse() override;
    virtual void addAttr(Token& token);
    virtual CvExpNode* internalParseExpression();
    virtual void internalGetTokensOnly();
    virtual CvExpTokeniser* createTokenizer();
    virtual CvExpNode* createBinaryOperator(int code);
    virtual CvExpNode* createUnaryOperator(int code);
    virtual RWEString currentPackageContext();

    static const char* startChars() { return "_"; }
    static const char* contChars() { return "_."; }
    static Keychars& keycharTable();
    static Keywords& keywordTable();

  protected:
    // For the tokenisers of subclasses: a new stream over the text under parse, kept by the
    // parser while the tokeniser reads it.
    std::istream& tokenizerInput();
    // The table of predefined calculations the parser was made over (may be null).
    CvExpPDCTable* pdcTable() const { return _pdcTable; }

    void push(CvExpNode* node, int height);
    // The top node (the caller owns it) and its height; null and an error when empty.
    CvExpNode* pop(int* height = nullptr);
    void endBinaryExpression(int code);
    void endUnaryExpression(int code);
    void endTernaryExpression();
    void addExplicitCast(Token& token);
    void endCastExpression();
    void addFunction(Token& token);
    void endFunction(size_t mark);

    // The current token and its code (0 at the end of input).
    Token* token() const { return _token.get(); }
    int tokenCode() const;
    void advance();
    [[noreturn]] void syntaxError();
    // Ends the parse of a text nested deeper than kMaxTreeHeight.
    [[noreturn]] void nestedTooDeeply();

  private:
    void expression(int minLevel);
    void operand();
    // Counts one level of nesting; a syntax error beyond the tree-height limit.
    struct Nesting;

    std::unique_lock<std::recursive_mutex> _lock;
    std::vector<std::unique_ptr<CvExpNode>> _nodes;
    std::vector<int> _heights;
    std::vector<CvExpFunctionNode*> _functions;
    CvParserState* _current = nullptr;
    CvExpPDCTable* _pdcTable;
    std::unique_ptr<std::istringstream> _input;  // the text under parse
    std::unique_ptr<CvExpTokeniser> _tokeniser;
    std::unique_ptr<Token> _token;
    int _depth = 0;
};
