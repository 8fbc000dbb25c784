// The ERROR element of a data-server answer and its message.
#pragma once

#include "domtree/xmlelement.h"
#include "kitext/rwestring.h"

namespace eranswer {

// The first ERROR element of the tree (the element itself included), or null.
inline const CvXMLElement* findError(const CvXMLElement& element) {
    if (element.getNodeName() == "ERROR") return &element;
    int position = 0;
    while (const CvXMLElement* child = element.getElement(position))
        if (const CvXMLElement* found = findError(*child)) return found;
    return nullptr;
}

// Its Message attribute, else its text, else "Query failed".
inline RWEString errorText(const CvXMLElement& error) {
    RWEString text = error.getAttribute("Message");
    if (text.isNull()) text = error.getCharacterDataString();
    return text.isNull() ? RWEString("Query failed") : text;
}

}  // namespace eranswer
