#include "domtree/exceptionerror.h"

#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"

namespace {

const CvXMLElement* errorElement(const CvXMLElement& root) {
    if (root.getNodeName() == "ERROR") return &root;
    int index = 0;
    while (const CvXMLElement* child = root.getElement(index))
        if (child->getNodeName() == "ERROR") return child;
    return nullptr;
}

}  // namespace

CvXMLElement* ExceptionError::generateExceptionXML(CvException& e) {
    auto* error = new CvXMLElement(nullptr, "ERROR");
    error->setAttribute("Message", RWEString(e.why()), 1);
    if (!e.originator().isNull()) error->setAttribute("Originator", e.originator(), 1);
    if (!e.code().isNull()) error->setAttribute("Code", e.code(), 1);
    if (!e.context().isNull()) error->setAttribute("Context", e.context(), 1);
    return error;
}

void ExceptionError::throwExceptionFromXML(const RWCString& text) {
    const RWEString trimmed = RWEString(text).stripWhiteSpace(RWCString::both);
    if (trimmed.isNull()) throw CvException("Empty error text received");
    if (trimmed.data()[0] == '<') {
        RWEString parseError;
        std::unique_ptr<CvXMLElement> root(CvXMLio::elementFromString(trimmed, &parseError));
        if (const CvXMLElement* error = root ? errorElement(*root) : nullptr) {
            RWEString message = error->getAttribute("Message");
            if (message.isNull()) message = error->getCharacterDataString().stripWhiteSpace(RWCString::both);
            if (message.isNull()) message = "Error without a message received";
            CvException e(message);
            if (error->getAttributeNode("Originator")) e.originator(error->getAttribute("Originator"));
            if (error->getAttributeNode("Code")) e.code(error->getAttribute("Code"));
            const std::string context = error->getAttribute("Context").str();
            size_t from = 0;
            while (from < context.size()) {
                size_t end = context.find('\n', from);
                if (end == std::string::npos) end = context.size();
                if (end > from) e.context(RWEString(context.substr(from, end - from)));
                from = end + 1;
            }
            throw e;
        }
    }
    throw CvException(trimmed);
}
