// ddcheck: the dictionary validator; checks, summarises and lists the dictionary's
// calculations with what they depend on and what depends on them.
#include "ddcheck/validateenv.h"

int main(int argc, char** argv) {
    return ddcheckMain(argc, argv);
}
