// exprcalc TEXT
// Compiles one expression text, pre-evaluates, optimises and evaluates it, and prints the
// value's type and text, or "null", or the error text (exit 1). A wrong command line prints
// the usage to standard error (exit 2).
#include <cstdio>

#include "formula/expression.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: exprcalc TEXT\n", stderr);
        return 2;
    }
    CvExpression expression(argv[1]);
    if (!expression.isValid()) {
        std::printf("%s\n", expression.errorString().data());
        return 1;
    }
    const CvValue value = expression.evaluate(nullptr);
    if (value.isNull()) {
        std::printf("null\n");
        return 0;
    }
    RWEString text;
    value.valueAsString(text);
    std::printf("%s %s\n", value.typeAsString().data(), text.data());
    return 0;
}
