#include "vendortestsupport/requestprobe.h"

#include "domtree/xmlio.h"

namespace tvtest {

CvXMLElement* RequestProbe::executeQuery(CvXMLElement& query) {
    if (const std::optional<std::string> reply = _hook(CvXMLio::writeToString(&query).str()))
        return CvXMLio::elementFromString(RWEString(reply->c_str()));
    return _inner.executeQuery(query);
}

std::string cannedRows(const std::vector<std::string>& rows) {
    std::string xml = "<RESPONSE><DATASET><DATA>";
    for (const std::string& row : rows) xml += "<OBJECT Class=\"Table1\">" + row + "</OBJECT>";
    return xml + "</DATA></DATASET></RESPONSE>";
}

}  // namespace tvtest
