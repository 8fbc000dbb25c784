// The XML reader and writer: read a document, write it (compact and indented), read the
// compact form back; writing that again must give the same text. Read under a node limit,
// the document is refused or read the same.
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    RWEString error;
    const RWEString text(fuzz::text(data, size));
    std::unique_ptr<CvXMLElement> doc(CvXMLio::elementFromString(text, &error));
    // A node limit refuses the document or reads the same tree.
    std::unique_ptr<CvXMLElement> limited(
        CvXMLio::elementFromString(text, &error, static_cast<long>(size % 64) + 1));
    fuzz::check(!limited || doc, "a node limit accepted what the reader refuses");
    if (!doc) return 0;
    if (limited)
        fuzz::check(CvXMLio::writeToString(limited.get(), CvXMLio::XMLCompact) ==
                        CvXMLio::writeToString(doc.get(), CvXMLio::XMLCompact),
                    "a node limit changed the tree");
    (void)CvXMLio::writeToString(doc.get());
    const RWEString compact = CvXMLio::writeToString(doc.get(), CvXMLio::XMLCompact);
    std::unique_ptr<CvXMLElement> back(CvXMLio::elementFromString(compact, &error));
    fuzz::check(back != nullptr, "written XML does not read back");
    fuzz::check(CvXMLio::writeToString(back.get(), CvXMLio::XMLCompact) == compact,
                "XML changed by writing and reading");
    return 0;
}
