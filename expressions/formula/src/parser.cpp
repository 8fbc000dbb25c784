#include "formula/parser.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "formula/attrnode.h"
#include "formula/castnodes.h"
#include "formula/functionnode.h"
#include "formula/literalnodes.h"
#include "formula/operatornodes.h"
#include "formula/tokeniser.h"
#include "keylex/keytables.h"
#include "kit/collections.h"
#include "tracelog/trace.h"

namespace C = CvExpTokenCode;

namespace {
const CvEnvironment parserTrace("CV_EXP_PARSER_TRACE");

std::recursive_mutex& parseLock() {
    static auto* lock = new std::recursive_mutex;  // used by parsers on any thread
    return *lock;
}

// Binding level of an infix token, loosest 1; 0 for any other token.
int level(int code) {
    switch (code) {
        case C::Or:
            return 1;
        case C::And:
            return 2;
        case C::Question:
            return 3;
        case C::Equal:
        case C::NotEqual:
        case C::Less:
        case C::LessEqual:
        case C::Greater:
        case C::GreaterEqual:
            return 4;
        case C::Plus:
        case C::Minus:
            return 5;
        case C::Times:
        case C::Divide:
        case C::Modulus:
            return 6;
        case C::Power:
            return 7;
        default:
            return 0;
    }
}

// Ends a parse at the first syntax error.
struct SyntaxStop {};

RWEString quoted(const RWEString& text) {
    return RWEString("\"") + text + "\"";
}

void writeLine(const RWEString& text) {
    CvOutputStreamLock::lock().acquire();
    std::cout << text.data() << std::endl;
    CvOutputStreamLock::lock().release();
}
}  // namespace

// Recursion through nested operands is bounded along with the tree height: at most two
// frames per tree level.
struct CvExpParser::Nesting {
    explicit Nesting(CvExpParser& p) : parser(p) {
        if (++parser._depth > 2 * kMaxTreeHeight) parser.nestedTooDeeply();
    }
    ~Nesting() { --parser._depth; }
    CvExpParser& parser;
};

Keychars& CvExpParser::keycharTable() {
    static Keychars* table = [] {
        auto* t = new Keychars(0);
        const std::pair<char, int> keys[] = {{'(', 100}, {')', 101}, {'+', 102}, {'-', 103},
                                             {'*', 104}, {'/', 105}, {'%', 106}, {'^', 107},
                                             {':', 108}, {'?', 109}, {',', 110}};
        for (auto [c, code] : keys) t->addKeychar(c, code);
        return t;
    }();
    return *table;
}

Keywords& CvExpParser::keywordTable() {
    static Keywords* table = [] {
        auto* t = new Keywords(0);
        const std::pair<const char*, int> words[] = {
            {"=", 200},  {"==", 200}, {"<>", 201}, {"!=", 201},  {"<", 202},
            {"<=", 203}, {">", 204},  {">=", 205}, {"AND", 206}, {"and", 206},
            {"&&", 206}, {"OR", 207}, {"or", 207}, {"||", 207},  {"!", 208}};
        for (auto [w, code] : words) t->addKeyword(w, code);
        return t;
    }();
    return *table;
}

CvExpParser::CvExpParser(CvExpPDCTable* pdcTable)
    : Parser(&keycharTable(), &keywordTable(), 1), _lock(parseLock()), _pdcTable(pdcTable) {
    static const bool functionsReady = (CvExpFunctionTable(), true);
    (void)functionsReady;
}

CvExpParser::~CvExpParser() = default;

int CvExpParser::parseExpression(CvParserState& state) {
    _current = &state;
    if (parserTrace) writeLine(RWEString("Parsing: ") + state.text);
    state.root = internalParseExpression();
    _current = nullptr;
    return state.success;
}

int CvExpParser::getTokensOnly(CvParserState& state) {
    _current = &state;
    state.success = true;
    if (parserTrace) writeLine(RWEString("Tokenizing: ") + state.text);
    internalGetTokensOnly();
    _current = nullptr;
    return state.success;
}

void CvExpParser::setError(const RWEString& text) {
    if (!_current) return;
    _current->error = text;
    _current->success = false;
}

std::istream& CvExpParser::tokenizerInput() {
    _input = std::make_unique<std::istringstream>(_current ? _current->text.data() : "");
    return *_input;
}

CvExpTokeniser* CvExpParser::createTokenizer() {
    auto* tokeniser = new CvExpTokeniser(tokenizerInput(), keycharTable(), keywordTable());
    tokeniser->addFirstchars(startChars());
    tokeniser->addContchars(contChars());
    return tokeniser;
}

void CvExpParser::internalGetTokensOnly() {
    std::unique_ptr<CvExpTokeniser> tokeniser(createTokenizer());
    while (std::unique_ptr<Token> t{tokeniser->build()}) {
        std::ostringstream line;
        line << t->id << "  -> " << (t->text() ? t->text() : "");
        writeLine(line.str().c_str());
    }
}

CvExpNode* CvExpParser::internalParseExpression() {
    _current->success = true;
    _nodes.clear();
    _heights.clear();
    _functions.clear();
    _tokeniser.reset(createTokenizer());
    yyparse();
    _tokeniser.reset();
    _token.reset();
    _functions.clear();
    if (!_current->success) {
        _nodes.clear();
        _heights.clear();
        return nullptr;
    }
    if (_nodes.empty()) {
        setError("Internal Error: No tokens parsed");
        return nullptr;
    }
    if (_nodes.size() > 1) {
        setError("Internal Error: More than one expression left on stack");
        _nodes.clear();
        _heights.clear();
        return nullptr;
    }
    _heights.clear();
    CvExpNode* root = _nodes.back().release();
    _nodes.clear();
    return root;
}

int CvExpParser::tokenCode() const {
    return _token ? _token->id : 0;
}

void CvExpParser::advance() {
    _token.reset(_tokeniser ? _tokeniser->build() : nullptr);
}

void CvExpParser::syntaxError() {
    if (_token && _token->text())
        setError(RWEString("Syntax Error: Last token parsed was ") + quoted(_token->text()) + " ");
    else
        setError("Syntax Error: Unexpected end of expression.");
    throw SyntaxStop();
}

void CvExpParser::nestedTooDeeply() {
    setError(RWEString::format("Syntax Error: Expression nested too deeply (more than %d levels).",
                               kMaxTreeHeight));
    throw SyntaxStop();
}

int CvExpParser::yyparse() {
    try {
        advance();
        expression(1);
        if (tokenCode() != 0) syntaxError();
        return 0;
    } catch (const SyntaxStop&) {
        return 1;
    }
}

void CvExpParser::expression(int minLevel) {
    const Nesting nesting(*this);
    operand();
    for (;;) {
        const int code = tokenCode();
        const int lvl = level(code);
        if (!lvl || lvl < minLevel) return;
        advance();
        if (code == C::Question) {
            expression(1);  // any operator inside the first branch
            if (tokenCode() != C::Colon) syntaxError();
            advance();
            expression(lvl);  // right-associative
            endTernaryExpression();
        } else {
            expression(lvl + 1);  // left-associative
            endBinaryExpression(code);
        }
    }
}

void CvExpParser::operand() {
    const int code = tokenCode();
    switch (code) {
        case C::Minus:
        case C::Not: {
            const Nesting nesting(*this);
            advance();
            operand();
            endUnaryExpression(code == C::Minus ? C::Negate : C::Not);
            return;
        }
        case C::StringCast:
        case C::DoubleCast:
        case C::IntCast: {
            const Nesting nesting(*this);
            addExplicitCast(*_token);
            advance();
            operand();
            endCastExpression();
            return;
        }
        case C::OpenParen:
            advance();
            expression(1);
            if (tokenCode() != C::CloseParen) syntaxError();
            advance();
            return;
        case C::Function: {
            addFunction(*_token);
            const size_t mark = _nodes.size();
            advance();
            if (tokenCode() != C::OpenParen) syntaxError();
            advance();
            if (tokenCode() != C::CloseParen && tokenCode() != C::Comma) expression(1);
            while (tokenCode() == C::Comma) {
                advance();
                expression(1);
            }
            if (tokenCode() != C::CloseParen) syntaxError();
            advance();
            endFunction(mark);
            return;
        }
        case C::String:
        case C::Int:
        case C::Double:
        case C::Date:
        case C::Time:
        case C::Attr:
        case 210:
        case 211:
        case 212:
            addAttr(*_token);
            advance();
            return;
        default:
            syntaxError();
    }
}

void CvExpParser::push(CvExpNode* node, int height) {
    if (height > kMaxTreeHeight) {
        delete node;
        nestedTooDeeply();
    }
    _nodes.emplace_back(node);
    _heights.push_back(height);
}

CvExpNode* CvExpParser::pop(int* height) {
    if (_nodes.empty()) {
        setError("Internal Error: Stack underflow");
        return nullptr;
    }
    if (height) *height = _heights.back();
    _heights.pop_back();
    CvExpNode* node = _nodes.back().release();
    _nodes.pop_back();
    return node;
}

void CvExpParser::addAttr(Token& token) {
    const char* text = token.text() ? token.text() : "";
    CvExpNode* node = nullptr;
    switch (token.id) {
        case C::String:
            node = new CvExpStringAttrNode(text);
            break;
        case C::Int:
            node = new CvExpIntAttrNode(text);
            break;
        case C::Double:
            node = new CvExpDoubleAttrNode(text);
            break;
        case C::Date:
            node = new CvExpDateAttrNode(text);
            break;
        case C::Time:
            node = new CvExpTimeAttrNode(text);
            break;
        case C::Attr:
            node = new CvExpFilterableAttrNode(text, _pdcTable);
            break;
        default:
            setError(RWEString("Unknown Operand ") + quoted(text));
            return;
    }
    push(node, 1);
}

CvExpNode* CvExpParser::createBinaryOperator(int code) {
    switch (code) {
        case C::Plus:
            return new CvExpAdditionNode;
        case C::Minus:
            return new CvExpSubtractionNode;
        case C::Times:
            return new CvExpMultiplicationNode;
        case C::Divide:
            return new CvExpDivisionNode;
        case C::Modulus:
            return new CvExpModulusNode;
        case C::Power:
            return new CvExpPowerNode;
        case C::Equal:
            return new CvExpEqualityNode;
        case C::NotEqual:
            return new CvExpInequalityNode;
        case C::Less:
            return new CvExpLessThanNode;
        case C::LessEqual:
            return new CvExpLessThanEqualNode;
        case C::Greater:
            return new CvExpGreaterThanNode;
        case C::GreaterEqual:
            return new CvExpGreaterThanEqualNode;
        case C::And:
            return new CvExpAndNode;
        case C::Or:
            return new CvExpOrNode;
        default:
            return nullptr;
    }
}

CvExpNode* CvExpParser::createUnaryOperator(int code) {
    switch (code) {
        case C::Negate:
            return new CvExpNegateNode;
        case C::Not:
            return new CvExpNotNode;
        default:
            return nullptr;
    }
}

RWEString CvExpParser::currentPackageContext() {
    return RWEString();
}

void CvExpParser::endBinaryExpression(int code) {
    int hr = 0, hl = 0;
    std::unique_ptr<CvExpNode> right(pop(&hr));
    std::unique_ptr<CvExpNode> left(pop(&hl));
    if (!left || !right) return;
    std::unique_ptr<CvExpNode> node(createBinaryOperator(code));
    auto* binary = dynamic_cast<CvExpBinaryNode*>(node.get());
    if (!binary) {
        setError(RWEString("Unknown Operator ") + quoted(RWEString(code)));
        return;
    }
    binary->init(left.release(), right.release());
    push(node.release(), 1 + std::max(hl, hr));
}

void CvExpParser::endUnaryExpression(int code) {
    int h = 0;
    std::unique_ptr<CvExpNode> operand(pop(&h));
    if (!operand) return;
    std::unique_ptr<CvExpNode> node(createUnaryOperator(code));
    auto* unary = dynamic_cast<CvExpUnaryNode*>(node.get());
    if (!unary) {
        setError(RWEString("Unknown Unary Type ") + quoted(RWEString(code)));
        return;
    }
    unary->init(operand.release());
    push(node.release(), 1 + h);
}

void CvExpParser::endTernaryExpression() {
    int h2 = 0, h1 = 0, ht = 0;
    std::unique_ptr<CvExpNode> second(pop(&h2));
    std::unique_ptr<CvExpNode> first(pop(&h1));
    std::unique_ptr<CvExpNode> test(pop(&ht));
    if (!second || !first || !test) return;
    auto* node = new CvExpTernaryNode;
    node->init(test.release(), first.release(), second.release());
    push(node, 1 + std::max({ht, h1, h2}));
}

void CvExpParser::addExplicitCast(Token& token) {
    CvExpNode* cast = nullptr;
    switch (token.id) {
        case C::StringCast:
            cast = new CvExpStringCastNode;
            break;
        case C::DoubleCast:
            cast = new CvExpDoubleCastNode;
            break;
        case C::IntCast:
            cast = new CvExpIntCastNode;
            break;
        default:
            setError(RWEString("Unknown Explicit Cast Type ") +
                     quoted(token.text() ? token.text() : ""));
            return;
    }
    push(cast, 1);
}

void CvExpParser::endCastExpression() {
    int h = 0, hc = 0;
    std::unique_ptr<CvExpNode> operand(pop(&h));
    std::unique_ptr<CvExpNode> node(pop(&hc));
    if (!operand || !node) return;
    auto* cast = dynamic_cast<CvExpTypeCastNode*>(node.get());
    if (!cast) return;
    cast->init(operand.release());
    push(node.release(), 1 + h);
}

void CvExpParser::addFunction(Token& token) {
    const char* name = token.text() ? token.text() : "";
    CvExpFunctionNode* function = CvExpFunctionTable::cloneFunction(name);
    if (!function) {
        setError(RWEString("Unknown Function ") + quoted(name));
        return;
    }
    _functions.push_back(function);
    push(function, 1);
}

void CvExpParser::endFunction(size_t mark) {
    if (_functions.empty()) {
        setError("Internal Error: Function stack underflow");
        _nodes.resize(std::min(_nodes.size(), mark));
        _heights.resize(_nodes.size());
        return;
    }
    CvExpFunctionNode* function = _functions.back();
    _functions.pop_back();
    RWOrdered args;
    int height = 0;
    while (!_nodes.empty() && _nodes.back().get() != function) {
        height = std::max(height, _heights.back());
        args.prepend(pop());
    }
    std::unique_ptr<CvExpNode> node(pop());
    function->init(args);
    push(node.release(), 1 + height);
}
