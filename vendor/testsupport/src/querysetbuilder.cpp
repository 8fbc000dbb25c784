#include "vendortestsupport/querysetbuilder.h"

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"

namespace tvtest {

std::unique_ptr<CvXMLElement> querySetFromText(const std::string& xml) {
    RWEString error;
    std::unique_ptr<CvXMLElement> root(
        CvXMLio::elementFromString(RWEString(xml.data(), xml.size()), &error));
    if (!root) throw CvException("Query set does not parse: " + error);
    return root;
}

}  // namespace tvtest
