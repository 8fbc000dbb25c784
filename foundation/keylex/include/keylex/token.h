// Tokens of the keyword lexer, the character stream under it and the token factory that
// cuts input into newline, key-character, keyword and word tokens.
//
// Token ids: Newline 3, Word 5, Unknown 6 (a word being gathered), a plain Token 1
// unless given; key characters and keywords carry the ids of their tables. Columns are
// 1-based: `from` is the column of the first character, `to` the column after the last.
// A word begins only after a blank character, a newline or a key character (or at the
// start of the input); a character that cannot begin a word is dropped together with
// everything up to the next blank, key character or newline.
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>

#include "kit/collectable.h"
#include "kit/cstring.h"

class Keychar;
class Keychars;
class Keywords;

class Token {
  public:
    // from 0, to the text's length, row 0; the text is copied (null stays null).
    Token(int id, const char* text);
    // to = from + length, row 0, id 1.
    Token(const char* text, int from);
    // Copies the numbers and the text and clones the inner token.
    Token(const Token& other);
    Token& operator=(const Token&) = delete;
    virtual ~Token();

    virtual Token* clone() const;
    // Writes the token (class name, text, columns, inner token) to standard output.
    void trace() const;

    // The inner token's text when there is an inner token, else the token's own; may be
    // null.
    const char* text() const;
    Token* inner() const { return _token.get(); }
    // Takes `t` as the inner token, destroying the previous one.
    void inner(Token* t);

    int from;
    int to;
    int row;
    int id;

  protected:
    // Subclasses write their class name first, then call this.
    virtual void traceTo(std::ostream& os) const;

    std::unique_ptr<char[]> _data;

  private:
    std::unique_ptr<Token> _token;
};

class Newline : public Token {
  public:
    Newline() : Token(3, nullptr) {}
    Token* clone() const override { return new Newline(*this); }

  protected:
    void traceTo(std::ostream& os) const override;
};

// The key character as text; from = to = 0.
class KeycharToken : public Token {
  public:
    explicit KeycharToken(const Keychar& kc);
    Token* clone() const override { return new KeycharToken(*this); }

  protected:
    void traceTo(std::ostream& os) const override;
};

// A gathered word (text and columns copied) with a keyword's id.
class KeywordToken : public Token {
  public:
    KeywordToken(const Token& gathered, int keywordId);
    Token* clone() const override { return new KeywordToken(*this); }

  protected:
    void traceTo(std::ostream& os) const override;
};

// A gathered word that is no keyword; id 5.
class Word : public Token {
  public:
    explicit Word(const Token& gathered);
    Token* clone() const override { return new Word(*this); }

  protected:
    void traceTo(std::ostream& os) const override;
};

// The word being gathered, id 6. It is never copied: copying it ends the program.
class Unknown : public Token {
  public:
    explicit Unknown(int column);
    Unknown(const Unknown& other);
    Token* clone() const override;
    void add(char c);

  protected:
    void traceTo(std::ostream& os) const override;

  private:
    int _capacity = 128;
    int _position = 0;
};

// Hands out the characters of a stream one at a time and keeps the 1-based column of the
// character last read. The stream is not owned.
class Token_stream {
  public:
    Token_stream(std::istream& in, int reportError);

    // The next character. When nothing can be read (end of file, or a failed stream) the
    // end-of-input flag is set and the previous character comes back.
    char getachar();
    // Moves the stream n characters back (n > 0), leaving the end of file.
    void rewind(long n);
    long getPosition() const;
    // Moves the stream to p, leaving the end of file.
    void setPosition(long p);
    int eof() const { return _eof; }
    // The next character of the input, or 0 at its end; neither the column nor the last
    // character change.
    char advance();
    int column() const { return _column; }
    char lastChar() const { return _last; }

    // Character trace lines on standard output; set when the environment variable
    // TRACEFLAG is not empty as a stream is made.
    static std::atomic<int> TRACEFLAG;

  private:
    int _eof = 0;
    std::istream* _in;
    char _last = 0;
    int _column = 0;
    int _reportError;
};

class Token_factory : public RWCollectable {
  public:
    // The tables are used, not owned; both must outlive the factory.
    Token_factory(std::istream& in, Keychars& kc, Keywords& kw, int newlineTokens, int reportError);
    ~Token_factory() override;

    // The next token (the caller owns it), or null at the end of the input.
    virtual Token* build();
    // The current character becomes the previous one; the next one is read.
    virtual void next();
    // Reads a character: 1 when it may begin a word (letter, digit or in the first-
    // character set, after a blank character), else 0 (also at the end of input).
    virtual int firstchar();
    // Reads a character: 1 when it continues a word (letter, digit or in the
    // continuation set), else 0 (also at the end of input).
    virtual int contchar();
    virtual int infirstchars(char c);
    virtual int incontchars(char c);

    // Extra characters that may begin, respectively continue, a word.
    void addFirstchars(const char* chars);
    void addContchars(const char* chars);

    char current() const { return _current; }
    char previous() const { return _previous; }
    Token_stream& stream() { return _ts; }
    const Token_stream& stream() const { return _ts; }
    Keychars& keychars() const { return *_keychars; }
    Keywords& keywords() const { return *_keywords; }

    // Character classes of the C locale; bytes outside 7-bit ASCII are neither.
    static bool isBlank(char c);
    static bool isLetterOrDigit(char c);

  protected:
    char _current = ' ';
    char _previous = ' ';
    int _newlineTokens;
    int _contLength = 0;
    int _firstLength = 0;
    Token_stream _ts;
    RWCString firstchars;
    RWCString contchars;
    Keychars* _keychars;
    Keywords* _keywords;
};
