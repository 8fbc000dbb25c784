#include "keylex/lexer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "keylex/keytables.h"
#include "sysutil/uniquename.h"
#include "tracelog/output.h"

// Lex -------------------------------------------------------------------------------

namespace {

// The calling thread's scanner state: the current factory and those suspended under it,
// the most recent last.
thread_local Token_factory* currentFactory = nullptr;
thread_local std::vector<Token_factory*> suspended;

void trace(const char* text) {
    if (Lex::TRACEFLAG == 1) cvWriteLine(std::cout, text);
}

}  // namespace

std::atomic<int> Lex::TRACEFLAG{-1};
thread_local Token token(1, nullptr);

Lex::Lex(Token_factory* tf) : _tf(tf) {
    if (currentFactory) suspended.push_back(currentFactory);
    currentFactory = tf;
}

Lex::~Lex() {
    if (currentFactory == _tf) {
        currentFactory = nullptr;
        if (!suspended.empty()) {
            currentFactory = suspended.back();
            suspended.pop_back();
        }
    } else {
        // Closed out of order: the factory is only taken out of the suspended ones.
        suspended.erase(std::remove(suspended.begin(), suspended.end(), _tf), suspended.end());
    }
    delete _tf;
}

Token_factory* Lex::current() {
    return currentFactory;
}

int Lex::gettoken() {
    if (TRACEFLAG == -1) {
        const char* env = std::getenv("TRACEFLAG");
        TRACEFLAG = env && *env ? 1 : 0;
    }
    if (!currentFactory) {
        trace("TRACE: null token factory");
        return 0;
    }
    if (currentFactory->stream().eof()) {
        trace("TRACE: _ts.eof()");
        return 0;
    }
    token.inner(nullptr);
    token.inner(currentFactory->build());
    if (const Token* t = token.inner()) return t->id;
    if (currentFactory->stream().eof()) {
        trace("TRACE: Lex::_tf->eof()");
        return 0;
    }
    return token.id;
}

extern "C" int pblex_yylex() {
    const int id = Lex::gettoken();
    if (Lex::TRACEFLAG == 1)
        cvWriteLine(std::cout, "TRACE: pblex_yylex token value=" + std::to_string(id));
    return id;
}

// Parser ----------------------------------------------------------------------------

Parser::Parser(Keychars* kc, Keywords* kw, int load) {
    makeTables(kc, kw, load);
}

Parser::Parser(std::istream& in, Keychars* kc, Keywords* kw, int load) : _in(&in) {
    makeTables(kc, kw, load);
}

Parser::Parser(const char* text, Keychars* kc, Keywords* kw, int load) : _text(text) {
    makeTables(kc, kw, load);
}

Parser::~Parser() {
    Parser::tidy();
}

void Parser::makeTables(Keychars* kc, Keywords* kw, int load) {
    if (!kc) {
        _ownedKc = std::make_unique<Keychars>(load);
        kc = _ownedKc.get();
    }
    if (!kw) {
        _ownedKw = std::make_unique<Keywords>(load);
        kw = _ownedKw.get();
    }
    _kc = kc;
    _kw = kw;
}

void Parser::setStream(std::istream& in) {
    if (!_in && !_ownedIn) _in = &in;
}

int Parser::parse(const char* firstchars, const char* contchars, int newlineTokens) {
    if (!_in) {
        cvWriteLine(std::cout, "Error: (Parse) Input Stream is not initialised");
        return 0;
    }
    if (!_kc || !_kw) {
        // The tables went with tidy(): a parser serves one run.
        cvWriteLine(std::cout, "Error: (Parse) Keyword tables are not initialised");
        return 0;
    }
    auto* tf = new Token_factory(*_in, *_kc, *_kw, newlineTokens, 1);
    if (firstchars && *firstchars) tf->addFirstchars(firstchars);
    if (contchars && *contchars) tf->addContchars(contchars);
    const Lex lex(tf);
    return yyparse();
}

int Parser::postParse() {
    return 1;
}

int Parser::fullParse(const char* firstchars, const char* contchars, int newlineTokens) {
    int result = preParse();
    if (result > 0) result = parse(firstchars, contchars, newlineTokens);
    if (result > 0) result = postParse();
    tidy();
    return result;
}

int Parser::preParse() {
    if (!_text) return 0;
    const int result = writeTempFile();
    if (!_in && !_tempFile.isNull()) {
        _ownedIn = std::make_unique<std::ifstream>(_tempFile.data());
        _in = _ownedIn.get();
    }
    return result;
}

// The file is made under a new name in one exclusive step, then written without
// following a link that might have been put in its place.
int Parser::writeTempFile() {
    const UniqueFilename name(RWEString("./"), RWEString("parser_"));
    _tempFile = name.filename();
    int fd = -1;
    if (!_tempFile.isNull()) {
        do {
            fd = ::open(_tempFile.data(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
    }
    bool written = fd >= 0;
    for (size_t done = 0, n = std::strlen(_text); written && done < n;) {
        const ssize_t w = ::write(fd, _text + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            written = false;
        else
            done += static_cast<size_t>(w);
    }
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) {
        cvWriteLine(std::cout, "Error: Unable to open temporary parse file " + _tempFile.str());
        return 0;
    }
    return 1;
}

void Parser::tidy() {
    if (!_tempFile.isNull()) {
        if (std::remove(_tempFile.data()) != 0) {
            const int error = errno;
            if (error != ENOENT)
                cvWriteLine(std::cout, "Internal Warning: could not delete temporary file " +
                                           _tempFile.str() + ", Unix errno " +
                                           std::to_string(error));
        }
        // Forgotten, so that a later tidy never removes a file of someone else's.
        _tempFile = RWCString();
    }
    if (_ownedKc) {
        _ownedKc.reset();
        _kc = nullptr;
    }
    if (_ownedKw) {
        _ownedKw.reset();
        _kw = nullptr;
    }
    if (_ownedIn) {
        _ownedIn.reset();
        _in = nullptr;
    }
}
