// Answers of the PLM definition's three statements and of its technology check, read by
// PLMDef: the input is cut at NUL bytes into the definition, mode, channel and technology
// answers. Any answers either configure the definition or fail with a CvException; every
// loaded mode has the class of its number (1 to 15), and plmMode finds the first of a
// number. The technology check gives a number or a CvException, always one for an ERROR
// answer. The frame's value checks let through no byte a shell would read.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "answers.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/plmdef.h"
#include "qsxstudy/plmmode.h"
#include "qsxstudy/plmmodes.h"
#include "quietlog.h"

namespace {

bool safe(const RWEString& text) {
    for (size_t i = 0; i < text.length(); ++i) {
        const char c = text[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || c == ' ';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::vector<std::string> parts = fuzz::split(fuzz::text(data, size), '\0', 4);
    fuzz::QuietLog log;
    // The reader and the checks write their failure lines on standard output.
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    {
        PLMDef def("17", log);
        fuzz::Answers answers(parts.data(), 3);
        try {
            def.configure(&answers, 17, log);
        } catch (const CvException&) {
        }
        for (size_t i = 0; i < def.modes().entries(); ++i) {
            const auto* mode = static_cast<const PLMMode*>(def.modes()(i));
            const int n = mode->mode();
            bool right = false;
            if (n == 1) right = dynamic_cast<const PLMMode1*>(mode) != nullptr;
            if (n == 2 || n == 5) right = dynamic_cast<const PLMMode2*>(mode) != nullptr;
            if (n == 3) right = dynamic_cast<const PLMMode3*>(mode) != nullptr;
            if (n == 4) right = dynamic_cast<const PLMMode4*>(mode) != nullptr;
            if (n == 6) right = dynamic_cast<const PLMMode6*>(mode) != nullptr;
            if (n >= 7 && n <= 15) right = dynamic_cast<const PLMMode7*>(mode) != nullptr;
            fuzz::check(right, "a loaded mode of another class than its number's");
            for (size_t j = 0; j < i; ++j)
                if (static_cast<const PLMMode*>(def.modes()(j))->mode() == n) right = false;
            if (right) fuzz::check(def.plmMode(n) == mode, "plmMode misses the first mode");
        }

        fuzz::Answers tech(parts.data() + 3, 1);
        const std::unique_ptr<CvXMLElement> parsed(
            CvXMLio::elementFromString(RWEString(parts[3].data(), parts[3].size())));
        bool failed = false;
        try {
            def.checkTechType(&tech, "1712");
        } catch (const CvException&) {
            failed = true;
        }
        if (!parsed)
            fuzz::check(failed, "an unreadable answer gave a result");
        else if (parsed->getNodeName() == "ERROR")
            fuzz::check(failed, "an ERROR answer gave a result");
    }
    std::cout.rdbuf(saved);

    // Any value the checks accept travels into the command without shell syntax.
    const RWEString value(parts[0].data(), parts[0].size());
    for (const char* option : {"-c", "-b", "-s"}) {
        try {
            const RWEString text = plm::optionText({{option, value}});
            fuzz::check(safe(text), "an option value with shell syntax passed");
        } catch (const CvException&) {
        }
    }
    try {
        plm::startCommand(1, {}, value);
        fuzz::check(safe(value), "a tag with shell syntax passed");
    } catch (const CvException&) {
    }
    return 0;
}
