#include "loader/tokenparserstream.h"

#include <cstdio>

#include "sysutil/tokenreader.h"

namespace {
const char* const separators = " \t";
}

TokenParserStream::TokenParserStream(ParserStreamClient& client) : ParserStream(client) {}

TokenParserStream::~TokenParserStream() { close(); }

// The reader goes first: it refers to the file stream.
void TokenParserStream::close() {
    _cracker.reset();
    _file.reset();
}

FileCracker* TokenParserStream::cracker() { return _cracker.get(); }

int TokenParserStream::attach() {
    close();
    const RWEString name = getFilename();
    if (name.isNull() || name == "-") {
        _cracker = std::make_unique<TokenFile>(stdin, separators, 1);
    } else {
        auto file = std::make_unique<std::ifstream>(name.data(), std::ios::in | std::ios::binary);
        if (file->is_open()) {
            _file = std::move(file);
            _cracker = std::make_unique<TokenStream>(*_file, separators, 1);
        }
    }
    return attached();
}

std::string TokenParserStream::plainFilePath() {
    if (!_file || !_cracker) return std::string();
    const RWEString name = getFilename();
    return std::string(name.data(), name.length());
}

int TokenParserStream::attached() {
    if (!_cracker) return 0;
    const bool buffered = !_cracker->bufferUsedUp();
    if (_file) {
        if (_file->eof()) return buffered;
        return _file->good() ? 1 : 0;
    }
    return _cracker->isValid() || buffered;
}

ParseMark TokenParserStream::startOfParse() {
    _mark = ParseMark();
    return _mark;
}

ParseMark TokenParserStream::endOfParse(int) {
    _mark = ParseMark();
    return _mark;
}

void TokenParserStream::endOfLoad(ParseMark&, ParseMark&) {}

ParserStream* makeParserStream(ParserStreamClient& client) {
    return new TokenParserStream(client);
}

int isCtlLogLoader() { return 0; }
