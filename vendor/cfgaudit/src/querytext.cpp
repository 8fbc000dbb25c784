#include "querytext.h"

#include <string>

#include "domtree/xmlelement.h"

RWEString replaceFirst(RWEString text, const char* what, const RWEString& by) {
    const size_t at = text.index(what);
    if (at != RW_NPOS) text.replace(at, std::char_traits<char>::length(what), by);
    return text;
}

void replaceInSelect(CvXMLElement& definition, const char* what, const RWEString& by) {
    definition.setAttribute("Select", replaceFirst(definition.getAttribute("Select"), what, by), 1);
}

std::unique_ptr<CvXMLElement> withSelect(const CvXMLElement& definition, const char* what,
                                         const RWEString& by) {
    auto copy = std::make_unique<CvXMLElement>(definition);
    replaceInSelect(*copy, what, by);
    return copy;
}
