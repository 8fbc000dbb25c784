// Requests of the task manager to the study program ("task id|code|text"), as the processor
// splits them. Any text gives a request; its text never holds a bar or an end of line and
// is the part of the message after the second separator.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "qsxstudy/qsxprocessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string message = fuzz::text(data, size);
    const QSXRequest request = QSXRequest::parse(RWEString(message.data(), message.size()));
    const std::string text(request.text.data(), request.text.length());
    fuzz::check(text.find_first_of("|\n") == std::string::npos, "a separator in the text");
    const size_t first = message.find_first_of("|\n");
    const size_t second = first == std::string::npos ? first : message.find_first_of("|\n", first + 1);
    if (second == std::string::npos) {
        fuzz::check(text.empty(), "a text without two separators");
        if (first == std::string::npos) fuzz::check(request.code == 0, "a code without a separator");
    } else {
        fuzz::check(message.compare(second + 1, text.size(), text) == 0, "the text is not the third field");
    }
    return 0;
}
