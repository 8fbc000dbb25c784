// The old gateway's template text and data lines: a package and a member definition read
// from template text, the member's one-line text form read back to itself, and the values
// each definition makes from the tokens of a data line. The input is the template text,
// a 0x01 byte, then the data line.
#include <cstdlib>
#include <ctime>
#include <cctype>
#include <memory>

#include "fuzzinput.h"
#include "oldgateway/attribute.h"
#include "oldgateway/attributedef.h"

namespace {

const bool pinned = [] {
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

RWCString token(const std::string& s) {
    return RWCString(fuzz::cstr(s).c_str());
}

// Every value a definition makes: from the data line and empty, rendered as text.
void values(AttributeDef& def, const std::string& line) {
    RWETokenizer tokens{token(line)};
    std::unique_ptr<Attribute> fromLine(def.newValue(tokens)), empty(def.newValue());
    if (fromLine) (void)fromLine->valueAsString();
    if (empty) (void)empty->valueAsString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\x01', 2);
    const std::string& templ = parts[0];
    const std::string& line = parts[1];

    {
        RWETokenizer tokens{token(templ)};
        AttributeDef package(tokens);
        for (size_t i = 0; i < package.entries() && i < 64; ++i)
            if (AttributeDef* m = package[static_cast<int>(i)]) values(*m, line);
    }

    RWETokenizer tokens{token(templ)};
    AttributeDef member(short{1}, tokens);
    values(member, line);
    // Times and dates print in a form their own reader does not take back, and a member
    // without a name writes an empty field that shifts every later one. The text form has
    // no escape for quote characters: an empty quoted value, a lone quote and a value
    // holding quotes are written so that they read differently; and a virtual expression
    // read after a quoted name may hold a definition keyword, where the written line's
    // expression ends; a virtual expression spread over several lines is written on one.
    // Other texts without quotes read back exactly.
    std::string upper(templ);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (member.type() == ATT_TYPE_TIME || member.type() == ATT_TYPE_DATE ||
        member.name().isNull() || templ.find_first_of("\"'") != std::string::npos ||
        upper.find("VIRTUAL") != std::string::npos)
        return 0;
    const RWEString written = member.attributeDefAsString();
    // An empty default value ("name=") is written as nothing too.
    const std::string out(written.data(), written.length());
    if (out.find("=\t") != std::string::npos || out.back() == '=') return 0;
    RWETokenizer again{RWCString(written.data())};
    fuzz::check(AttributeDef(short{1}, again).attributeDefAsString() == written,
                "a member's text form reads back to itself");
    return 0;
}
