// GatewayParser: the syntax check of template files. A keyword-driven parser over the
// keyword lexer whose generated grammar only accepts or rejects; the token factory logs
// every token it builds ("token >>>text<<<"), and with TRACY set writes each one to
// standard output as well.
#pragma once

#include <iosfwd>
#include <string>

#include "keylex/lexer.h"
#include "keylex/token.h"

class GatewayTokenFactory : public Token_factory {
  public:
    GatewayTokenFactory(std::istream& in, Keychars& kc, Keywords& kw);
    Token* build() override;
    const std::string& tokenLog() const { return _log; }
    // The text of the last token built ("\n (newline)" for a line end).
    const std::string& lastToken() const { return _last; }

  private:
    std::string _log;
    std::string _last;
    bool _tracy;  // TRACY set: every token to standard output
};

// The grammar's error hook: records the message as the failure of the calling thread's
// parse under way (the first one counts); writes nothing.
void GWerror(const char* message);

class GatewayParser : public Parser {
  public:
    // Registers the template language's keywords and key characters.
    explicit GatewayParser(std::istream& in);
    // 0 accepted, 1 rejected (also without an input stream).
    int parse(const char* firstChars, const char* contChars, int newlineTokens) override;
    int parse() { return parse(nullptr, nullptr, 1); }
    int yyparse() override;
    const std::string& tokenLog() const { return _tokenLog; }
    const std::string& lastToken() const { return _lastToken; }
    // The grammar's message of the last parse ("syntax error"), empty when it passed.
    const std::string& errorMessage() const { return _errorMessage; }

  private:
    std::string _tokenLog;
    std::string _lastToken;
    std::string _errorMessage;
};
