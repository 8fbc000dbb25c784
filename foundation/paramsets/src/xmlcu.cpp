#include "paramsets/xmlcu.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "filecontent.h"

namespace {

// The text with "\$" written as "$": the escape has done its work once values go in.
std::string unescaped(const RWEString& text) {
    std::string out;
    const std::string& s = text.str();
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '$') continue;
        out += s[i];
    }
    return out;
}


RWEString trimmedText(const CvXMLElement& e) {
    return e.getCharacterDataString().stripWhiteSpace(RWCString::both);
}

}  // namespace

bool XMLCU::isCredentialName(const RWCString& name) {
    std::string upper(name.view());
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* word : {"PASSWD", "PASSWORD", "SECRET"})
        if (upper.find(word) != std::string::npos) return true;
    return false;
}

RWEString XMLCU::constructString(const CvXMLElement& element, CVConfiguration* configuration,
                                 int substitute) {
    return constructString(element, configuration, substitute, clientElement, CU::plainValues);
}

RWEString XMLCU::constructString(const CvXMLElement& element, CVConfiguration* configuration,
                                 int substitute, Origin origin, CU::ValueQuoting quoting) {
    CVConfiguration* set = configuration ? configuration : GlobalCurrentConfig;
    const bool quote = quoting == CU::shellWords;
    std::string text;
    for (int i = 0; i < element.getChildCount(); ++i) {
        const CvXMLNode* node = element.getChildNode(i);
        if (node->getNodeType() != CvXMLNode::ELEMENT_NODE) {
            const RWEString& data = static_cast<const CvXMLCharacterData*>(node)->getData();
            text += substitute ? unescaped(data) : data.str();
            continue;
        }
        const auto& child = static_cast<const CvXMLElement&>(*node);
        const RWEString& name = child.getNodeName();
        if (name == "STRING") {
            const RWEString data = child.getCharacterDataString();
            text += substitute ? unescaped(data) : data.str();
        } else if (name == "PARAMETER") {
            const RWEString parameter = trimmedText(child);
            if (!substitute) {
                text += "$" + parameter.str();
                continue;
            }
            RWEString value;
            const CvXMLElement* format = child.getNamedElement("FORMAT");
            const RWEString f = format ? trimmedText(*format) : RWEString();
            if (parameter.isNull() || isCredentialName(parameter) || !set ||
                !set->parameterValueAsString(parameter, value, f.isNull() ? nullptr : f.data()))
                value = "XXX parameter " + parameter + " unset XXX";
            text += quote ? CU::shellWord(value).str() : value.str();
        } else if (name == "FILE") {
            if (!substitute) continue;
            if (origin != configuredElement)
                throw CvException("FILE parts are not accepted in a client's request");
            const RWEString path = trimmedText(child);
            std::string content;
            if (!paramsets::fileContent(path.data(), content)) content = "XXX File \"" + path.str() + "\" not found XXX";
            text += quote ? CU::shellWord(RWCString(content)).str() : content;
        }
    }
    return RWEString(std::move(text));
}

void XMLCU::expandParameters(CvXMLElement& element) {
    for (int i = 0; i < element.getChildCount(); ++i) {
        CvXMLNode* node = element.getChildNode(i);
        if (node->getNodeType() == CvXMLNode::ELEMENT_NODE) continue;
        const RWEString data = static_cast<CvXMLCharacterData*>(node)->getData();
        size_t length = 0;
        size_t at = CU::findReference(data, 0, length);
        if (at == RW_NPOS) continue;
        // The text becomes STRING, PARAMETER, STRING ... children in its place.
        element.removeChild(node);
        delete node;
        int insert = i;
        size_t from = 0;
        while (at != RW_NPOS) {
            if (at > from) {
                auto* s = new CvXMLElement(nullptr, "STRING");
                s->appendText(RWEString(data.data() + from, at - from));
                element.insertAt(insert++, s);
            }
            auto* p = new CvXMLElement(nullptr, "PARAMETER");
            p->appendText(RWEString(data.data() + at + 1, length - 1));
            element.insertAt(insert++, p);
            from = at + length;
            at = CU::findReference(data, from, length);
        }
        if (from < data.length()) {
            auto* s = new CvXMLElement(nullptr, "STRING");
            s->appendText(RWEString(data.data() + from, data.length() - from));
            element.insertAt(insert++, s);
        }
        i = insert - 1;
    }
}

int XMLCU::parametersInEntry(RWCollection& names, const CvXMLElement& element,
                             CVConfiguration* configuration) {
    int added = 0;
    int index = 0;
    while (const CvXMLElement* child = element.getElement(index)) {
        if (child->getNodeName() == "PARAMETER") {
            RWCString name = trimmedText(*child);
            // A trailing qualifier (":[^.]+$") is not part of the name.
            const size_t dot = name.last('.');
            const size_t colon = name.view().find(':', dot == RW_NPOS ? 0 : dot + 1);
            if (colon != std::string_view::npos && colon + 1 < name.length())
                name = RWCString(name.data(), colon);
            RWCollectableString key(name);
            if (!name.isNull() && !names.find(&key)) {
                names.insert(new RWCollectableString(name));
                ++added;
            }
        } else if (child->getNodeName() != "STRING") {
            added += parametersInEntry(names, *child, configuration);
        }
    }
    return added;
}

bool XMLCU::hasFileParts(const CvXMLElement& element) {
    int index = 0;
    while (const CvXMLElement* child = element.getElement(index)) {
        if (child->getNodeName() == "FILE" || hasFileParts(*child)) return true;
    }
    return false;
}
