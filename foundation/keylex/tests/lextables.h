// The tables of the lexer tests: '(' 40 and ')' 41 as key characters, SELECT 260 as a
// keyword.
#pragma once

#include "keylex/keytables.h"

struct Tables {
    Tables() {
        kc.addKeychar('(', 40);
        kc.addKeychar(')', 41);
        kw.addKeyword("SELECT", 260);
    }
    Keychars kc{0};
    Keywords kw{0};
};
