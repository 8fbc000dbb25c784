// The input of the `loader` build: a named measurement file, or standard input when the
// client names none or "-", read as blank- and tab-separated tokens. This object library
// also supplies makeParserStream and isCtlLogLoader (false) for that build only.
#pragma once

#include <fstream>
#include <memory>

#include "loader/loaderparser.h"
#include "loader/parsemark.h"

class FileCracker;

class TokenParserStream : public ParserStream {
  public:
    explicit TokenParserStream(ParserStreamClient& client);
    ~TokenParserStream() override;

    // The token reader, or null before attaching and when the file did not open.
    FileCracker* cracker() override;
    // Closes the previous input, opens the client's file (or standard input); answers
    // attached().
    int attach() override;
    // Whether input remains: the source is not exhausted, or the reader still holds
    // unread characters.
    int attached() override;
    std::string plainFilePath() override;
    ParseMark startOfParse() override;
    ParseMark endOfParse(int) override;
    void endOfLoad(ParseMark& start, ParseMark& end) override;

    const ParseMark& mark() const { return _mark; }

  private:
    void close();

    std::unique_ptr<std::ifstream> _file;
    std::unique_ptr<FileCracker> _cracker;
    ParseMark _mark;
};

int isCtlLogLoader();
