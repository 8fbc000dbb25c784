// fileunpack <path>: turns a Vell measurement file in transport form (compressed, then
// hex-encoded) back into plain text in place. Exit status 0, or 255 after any error.
#include <cstdio>

#include "fileunpack/fileunpack.h"
#include "kitext/getdate.h"

int main(int argc, char** argv) {
    const RWEZone zone;
    if (argc != 2) {
        std::fprintf(stderr, "\nUSAGE: %s <filename>\n\n", argv[0]);
        return 255;
    }
    unhex_and_decompress(argv[1]);
    return 0;
}
