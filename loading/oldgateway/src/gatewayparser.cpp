#include "oldgateway/gatewayparser.h"

#include <cstdlib>
#include <iostream>
#include <optional>

#include "keylex/keytables.h"
#include "templategrammar.hpp"

namespace {


const struct {
    const char* word;
    int id;
} keywordTable[] = {
    {"PACKAGE", 100},       {"GROUP", 101},         {"TRANSIENT", 104},      {"PERSISTENT", 105},
    {"include", 106},       {"CONDITION", 108},     {"INT", 109},            {"FLOAT", 110},
    {"DATE", 111},          {"ALIAS", 112},         {"STRING", 113},         {"ENUM", 114},
    {"RELATION", 115},      {"RELATIONMANY", 116},  {"PROPAGATECOPY", 117},  {"PROPAGATEDELETE", 118},
    {"REGEXP", 123},        {"TIME", 125},          {"VIRTUAL", 126},        {"RANGE", 127},
    {"NOREAD", 129},        {"NOWRITE", 130},       {"LABEL", 131},          {"REVERSE", 132},
    {"REPLAY_CONDITION", 133}, {"PARENT", 134},
};

// The failure of the calling thread's parse under way: set by GWerror.
thread_local std::optional<std::string> parseFailure;
const struct {
    char c;
    int id;
} keycharTable[] = {{'{', 102}, {'}', 103}, {'=', 119}, {'.', 120}, {'\'', 121}, {'"', 122}, {'#', 124}};
}  // namespace

// The grammar's hooks: tokens from the keyword lexer; a syntax error only rejects.
int gateway_yylex(void) {
    return pblex_yylex();
}
void gateway_yyerror(const char* message) {
    GWerror(message);
}

void GWerror(const char* message) {
    if (!parseFailure) parseFailure = message ? message : "";
}

GatewayTokenFactory::GatewayTokenFactory(std::istream& in, Keychars& kc, Keywords& kw)
    : Token_factory(in, kc, kw, 1, 1), _tracy(std::getenv("TRACY") != nullptr) {}

Token* GatewayTokenFactory::build() {
    Token* t = Token_factory::build();
    const char* text = t && t->text() ? t->text() : "null";
    _log += std::string("token >>>") + text + "<<<\n";
    if (_tracy) std::cout << "TRACE:token >>>" << text << "<<<" << std::endl;
    if (t) _last = t->id == NEWLINE ? std::string("\\n (newline)") : std::string(t->text() ? t->text() : "");
    return t;
}

GatewayParser::GatewayParser(std::istream& in) : Parser(in, nullptr, nullptr, 0) {
    for (const auto& k : keywordTable) this->keywords()->addKeyword(k.word, k.id);
    for (const auto& k : keycharTable) this->keychars()->addKeychar(k.c, k.id);
}

int GatewayParser::parse(const char* firstChars, const char* contChars, int) {
    if (!stream() || !keychars() || !keywords()) {
        std::cerr << "Internal Error: GatewayParser::parse\n"
                  << "                Input Stream is not initialised." << std::endl;
        return 1;
    }
    auto* factory = new GatewayTokenFactory(*stream(), *keychars(), *keywords());
    if (firstChars && *firstChars) factory->addFirstchars(firstChars);
    if (contChars && *contChars) factory->addContchars(contChars);
    const Lex lex(factory);
    // A parse started inside another keeps the outer one's failure apart.
    std::optional<std::string> outer = std::move(parseFailure);
    parseFailure.reset();
    const int result = yyparse() == 0 && !parseFailure ? 0 : 1;
    _errorMessage = parseFailure.value_or(std::string());
    parseFailure = std::move(outer);
    _tokenLog = factory->tokenLog();
    _lastToken = factory->lastToken();
    return result;
}

int GatewayParser::yyparse() {
    return gateway_yyparse();
}
