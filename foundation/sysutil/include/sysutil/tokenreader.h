// Token readers: a FileCracker fed from a C stdio file (with an optional wait for input,
// for pipes and terminals) or from an input stream.
#pragma once

#include <cstdio>
#include <iosfwd>

#include "sysutil/filecracker.h"

class TokenFile : public FileCracker {
  public:
    // The file is neither owned nor closed. Its stdio buffering is turned off, so that a
    // wait on its descriptor sees every unread byte; it must not have been read through
    // stdio before.
    TokenFile(FILE* file, const char* delimiters, int eatWhiteAfterNewline);

    int isValid() override;

  protected:
    // Waits up to timeoutSeconds (when above 0) for the descriptor to become readable,
    // then reads what is there.
    FieldStatus fillBuffer(int timeoutSeconds) override;

  private:
    FILE* file_;
    bool atEnd_ = false;
};

class TokenStream : public FileCracker {
  public:
    // The stream is not owned.
    TokenStream(std::istream& in, const char* delimiters, int eatWhiteAfterNewline);

    int isValid() override;

  protected:
    // The time-out is not used: a stream read blocks.
    FieldStatus fillBuffer(int timeoutSeconds) override;

  private:
    std::istream& in_;
};
