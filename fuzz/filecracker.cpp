// The file cracker under the token readers: delimited, fixed-width and pattern fields,
// lines and characters over a stream, driven by the first input bytes.
#include <sstream>
#include <string>

#include "fuzzinput.h"
#include "kitext/rwestring.h"
#include "sysutil/tokenreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    const uint8_t mode = data[0], width = data[1];
    const auto parts = fuzz::split(fuzz::text(data + 2, size - 2), '\n', 2);
    std::istringstream in(parts[1]);
    TokenStream t(in, ",;\t ", mode & 1);
    if (mode & 2) t.setMaxCapacity(64 + width);
    if (mode & 4) t.setNextFieldCharacterCount(width % 17);
    if (mode & 8) (void)t.setNextFieldRegexp(fuzz::cstr(parts[0]).c_str());
    RWEString field;
    char buffer[8];
    for (size_t steps = 0; steps < 4 * size + 16; ++steps) {
        FileCracker::FieldStatus s = FileCracker::EndOfData;
        switch ((mode >> 4) + steps % 7) {
            case 0:
            case 7:
                s = t.nextField(field);
                break;
            case 1:
                s = t.nextField(buffer, sizeof buffer);
                break;
            case 2: {
                int v = 0;
                s = t.nextField(v);
                break;
            }
            case 3: {
                double v = 0;
                s = t.nextField(v);
                break;
            }
            case 4:
                s = t.getNextLine(field);
                break;
            case 5:
                s = t.eatWhite();
                (void)t.getCharacter();
                break;
            default:
                s = t.nextLine();
                break;
        }
        if (s == FileCracker::EndOfData && t.peekCharacter() == -1) return 0;
    }
    return 0;
}
