// The XML reader and writer: read a document, write it (compact and indented), read the
// compact form back; writing that again must give the same text.
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    RWEString error;
    std::unique_ptr<CvXMLElement> doc(
        CvXMLio::elementFromString(RWEString(fuzz::text(data, size)), &error));
    if (!doc) return 0;
    (void)CvXMLio::writeToString(doc.get());
    const RWEString compact = CvXMLio::writeToString(doc.get(), CvXMLio::XMLCompact);
    std::unique_ptr<CvXMLElement> back(CvXMLio::elementFromString(compact, &error));
    fuzz::check(back != nullptr, "written XML does not read back");
    fuzz::check(CvXMLio::writeToString(back.get(), CvXMLio::XMLCompact) == compact,
                "XML changed by writing and reading");
    return 0;
}
