// The keyword lexer: key-character and keyword tables read from their files, then a text
// scanned with them. Input: the key-character file, NUL, the keyword file, NUL, the text.
#include <sstream>
#include <string>

#include "fuzzinput.h"
#include "keylex/keytables.h"
#include "keylex/lexer.h"
#include "keylex/token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\0', 3);
    fuzz::MemFile charFile(parts[0]), wordFile(parts[1]);
    Keychars kc(charFile.path().c_str());
    Keywords kw(wordFile.path().c_str());
    for (int newlineTokens : {0, 1}) {
        std::istringstream in(parts[2]);
        const Lex lex(new Token_factory(in, kc, kw, newlineTokens, 0));
        size_t n = 0;
        while (pblex_yylex() != 0) fuzz::check(++n <= 2 * parts[2].size() + 2, "lexer loops");
    }
    return 0;
}
