// Stored stop-command texts and the answers they come back in. The first byte picks:
// even, the text goes to isPLMStopCommand, and whatever it accepts must be the fixed
// command with only digits, a plain file name and an optional final " &" in between, so
// that a host shell would run just that one program; odd, the text is an answer read by
// StopCommandReader, which either fails with a CvException or fills the collection with
// stop commands that are each freed once with it (AddressSanitizer's leak check).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "qsxstudy/stopcommand.h"

namespace {

void checkText(const std::string& text) {
    if (!isPLMStopCommand(text)) return;
    const std::string head = "/omp/bin/FTplmstop -w scoping4 -m ";
    const std::string dir = " -P -D /omp-data/logs/plm -o ";
    fuzz::check(text.compare(0, head.size(), head) == 0, "accepted without the program");
    std::string rest = text.substr(head.size());
    if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, " &") == 0) rest.resize(rest.size() - 2);
    const size_t at = rest.find(dir);
    fuzz::check(at != std::string::npos, "accepted without the data directory");
    const std::string options = rest.substr(0, at), file = rest.substr(at + dir.size());
    for (char c : options)
        fuzz::check((c >= '0' && c <= '9') || c == ' ' || c == '-' || c == 'c' || c == 'a' || c == 'g' ||
                        c == 'b' || c == 's',
                    "option character");
    fuzz::check(!file.empty() && file[0] != '-' && file != "." && file != "..", "data file name");
    for (char c : file)
        fuzz::check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-',
                    "data file character");
}

void checkAnswer(const std::string& raw) {
    RWOrdered commands;
    {
        StopCommandReader reader(commands);
        try {
            XMLResponse(&reader).parse(RWEString(raw.data(), raw.size()), FlatXMLResponse::START);
        } catch (const CvException&) {
        }
    }
    // No row can be read without a CDATA or text content, so an answer without "<" gives none.
    if (raw.find('<') == std::string::npos) fuzz::check(commands.entries() == 0, "a stop command from no element");
    for (size_t i = 0; i < commands.entries(); ++i) fuzz::check(commands(i) != nullptr, "empty entry");
    commands.clearAndDestroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const std::string text = fuzz::text(data + 1, size - 1);
    if (data[0] % 2 == 0)
        checkText(text);
    else
        checkAnswer(text);
    return 0;
}
