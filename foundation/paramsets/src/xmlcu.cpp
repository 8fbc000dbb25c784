#include "paramsets/xmlcu.h"

#include <string>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"

RWEString XMLCU::constructString(const CvXMLElement& element, CVConfiguration*, int option) {
    if (option != 0)
        throw CvException("XMLCU::constructString(): option " + std::to_string(option) +
                          " is not supported");
    RWEString text;
    int i = 0;
    while (const CvXMLCharacterData* data = element.getCharacterData(i)) text += data->getData();
    return text;
}
