// The fixed vocabulary of a grammar for the keyword lexer: key characters (single
// characters that always form a token of their own) and keywords (words with a token id
// of their own). A table is read from its file (keychar.txt, keyword.txt in the folder
// that TQS_PARSER_DIR names) or filled in code. Tables own their entries.
//
// File lines: a key-character line is the character itself, then optional blanks and
// its decimal id ("( 40"); a keyword line is the word and its id ("SELECT 260"), a
// line starting with '!' being a comment. A missing id is 0. Bad lines are reported on
// standard error and skipped. The blank and the newline cannot be key characters (the
// token factory uses the blank as its mark that no character is pending).
#pragma once

#include "kit/collections.h"

class Keychar : public RWCollectableInt {
  public:
    Keychar(char c, int tokenId) : RWCollectableInt(static_cast<unsigned char>(c)), id(tokenId) {}
    char character() const { return static_cast<char>(value()); }

    int id;
};

class Keyword : public RWCollectableString {
  public:
    Keyword(const char* word, int tokenId) : RWCollectableString(word), id(tokenId) {}

    int id;
};

class Keychars : public RWHashTable {
  public:
    // With load non-zero the table is read from filename(), which is first set to
    // "keychar.txt" in TQS_PARSER_DIR when no path has been set yet.
    explicit Keychars(int load);
    explicit Keychars(const char* file);
    Keychars(const Keychars&) = delete;
    Keychars& operator=(const Keychars&) = delete;
    ~Keychars() override;

    // Reads the file into the table; the number of entries inserted (0 when the file
    // cannot be opened).
    int create(const char* file);
    Keychar* find(char c) const;
    using RWHashTable::find;
    // The new entry, or null (with a message) for a blank or newline.
    Keychar* addKeychar(char c, int id);

    // Sets the path of the key-character file to dir/name, dir defaulting to
    // TQS_PARSER_DIR (a bare name when neither is given), and returns it.
    static RWCString filename(const char* name, const char* dir);
    static RWCString filename();
};

class Keywords : public RWHashTable {
  public:
    // As Keychars, with "keyword.txt".
    explicit Keywords(int load);
    explicit Keywords(const char* file);
    Keywords(const Keywords&) = delete;
    Keywords& operator=(const Keywords&) = delete;
    ~Keywords() override;

    int create(const char* file);
    // Exact, case-sensitive look-up; null when absent.
    Keyword* find(const char* word) const;
    using RWHashTable::find;
    Keyword* addKeyword(const char* word, int id);

    static RWCString filename(const char* name, const char* dir);
    static RWCString filename();
};
