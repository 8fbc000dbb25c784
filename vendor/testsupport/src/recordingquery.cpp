#include "vendortestsupport/recordingquery.h"

#include "domtree/xmlio.h"

namespace tvtest {

CvXMLElement* RecordingQueryInterface::executeQuery(CvXMLElement& query) {
    _requests.push_back(CvXMLio::writeToString(&query).str());
    return _server ? _server->executeQuery(query) : nullptr;
}

}  // namespace tvtest
