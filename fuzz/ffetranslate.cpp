// Parenthesised requests through the form-file translator under the translation rules of
// the query types (none for the base controller, SYSTEM, ADMIN, the USER login and the
// bookmarks): every result must write as XML that reads back.
#include <memory>
#include <string>

#include "domtree/ffetranslator.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "hubcore/translationtemplates.h"
#include "sysutil/formfile.h"

namespace {

const FormFileEntry& rules(int i) {
    static FormFileEntry* sets = [] {
        auto* s = new FormFileEntry[5];
        const char* texts[] = {hubtemplates::SYSTEM, hubtemplates::ADMIN, hubtemplates::LOGIN,
                               hubtemplates::BOOKMARKS};
        for (int k = 0; k < 4; ++k) fuzz::check(s[k + 1].readFromString(texts[k]) == 1, "rules do not read");
        return s;
    }();
    return sets[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text = fuzz::cstr(fuzz::text(data, size));
    FormFileEntry entry;
    if (!entry.readFromString(text.c_str())) return 0;
    for (int i = 0; i < 5; ++i) {
        FormFileEntry set(rules(i));
        std::unique_ptr<CvXMLElement> e(CvXMLFFETranslator::translate(entry, &set));
        if (i == 0) fuzz::check(!e, "empty rules translated something");
        if (!e) continue;
        const RWEString xml = CvXMLio::writeToString(e.get());
        RWEString error;
        std::unique_ptr<CvXMLElement> back(CvXMLio::elementFromString(xml, &error));
        fuzz::check(back != nullptr, "translation does not read back");
        // Reading trims texts once; after that the element is stable.
        const RWEString again = CvXMLio::writeToString(back.get());
        std::unique_ptr<CvXMLElement> second(CvXMLio::elementFromString(again, &error));
        fuzz::check(second != nullptr && CvXMLio::writeToString(second.get()) == again,
                    "translation changed by reading");
    }
    return 0;
}
