// The scanner under the system's generated grammars and the parser driver.
//
// Lex makes a token factory the current one of its thread for the Lex's lifetime (an
// earlier current factory is suspended and comes back when the Lex goes), and
// pblex_yylex, the grammars' scanner entry, builds each next token from it into `token`,
// whose inner token the grammar's actions read. All of this state belongs to the
// calling thread, so parses on different threads never meet; a Lex must be destroyed
// on the thread that made it.
//
// Parser is the base of a concrete parser, which supplies yyparse(). It borrows or owns
// its key-character and keyword tables and its input stream, and runs the phases
// preParse, parse, postParse and tidy. A parser made from a text writes the text to a
// new file in the working directory (created exclusively) and reads it from there.
// A parser serves one run: tidy() gives up its owned tables and stream.
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>

#include "keylex/token.h"
#include "kit/cstring.h"

class Keychars;
class Keywords;

class Lex {
  public:
    // Takes ownership of tf.
    explicit Lex(Token_factory* tf);
    Lex(const Lex&) = delete;
    Lex& operator=(const Lex&) = delete;
    ~Lex();

    // The id of the next token of the current factory, 0 at the end of input.
    static int gettoken();
    // The calling thread's current factory, or null.
    static Token_factory* current();

    // Scanner trace lines on standard output: -1 until read from the environment
    // variable TRACEFLAG (1 when it is not empty), then 0 or 1.
    static std::atomic<int> TRACEFLAG;

  private:
    Token_factory* _tf;
};

// The calling thread's current token: id 1, no text; its inner token is the token most
// recently built, and its text() is that token's text.
extern thread_local Token token;

extern "C" int pblex_yylex();

class Parser {
  public:
    // Null tables are replaced by tables of the parser's own, read from their files when
    // load is non-zero, else empty for the concrete parser to fill.
    Parser(Keychars* kc, Keywords* kw, int load);
    Parser(std::istream& in, Keychars* kc, Keywords* kw, int load);
    // The text is borrowed and must outlive preParse().
    Parser(const char* text, Keychars* kc, Keywords* kw, int load);
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    virtual ~Parser();

    // Takes `in` only when the parser has no stream yet.
    void setStream(std::istream& in);

    // Writes the text to the temporary file and opens it as the stream when the parser
    // has none: 1 when the text was written, 0 otherwise (also without a text).
    virtual int preParse();
    // Runs yyparse() once over the stream with a new token factory; its result, or 0
    // without a stream.
    virtual int parse(const char* firstchars, const char* contchars, int newlineTokens);
    virtual int postParse();
    // preParse, then parse and postParse while the result stays above 0; tidy always.
    virtual int fullParse(const char* firstchars, const char* contchars, int newlineTokens);
    // Runs the generated grammar, whose scanner calls pblex_yylex.
    virtual int yyparse() = 0;
    // Removes the temporary file and gives up the owned tables and stream.
    virtual void tidy();

    std::istream* stream() const { return _in; }
    Keychars* keychars() const { return _kc; }
    Keywords* keywords() const { return _kw; }
    const RWCString& tempFileName() const { return _tempFile; }

  private:
    void makeTables(Keychars* kc, Keywords* kw, int load);
    int writeTempFile();

    std::istream* _in = nullptr;
    std::unique_ptr<std::istream> _ownedIn;
    const char* _text = nullptr;
    RWCString _tempFile;
    Keychars* _kc = nullptr;
    std::unique_ptr<Keychars> _ownedKc;
    Keywords* _kw = nullptr;
    std::unique_ptr<Keywords> _ownedKw;
};
