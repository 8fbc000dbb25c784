#include "vendortestsupport/recordingquery.h"

#include "domtree/xmlio.h"

namespace tvtest {

CvXMLElement* RecordingQueryInterface::executeQuery(CvXMLElement& query) {
    _requests.push_back(CvXMLio::writeToString(&query).str());
    if (!_canned.empty()) {
        const std::optional<std::string> reply = std::move(_canned.front());
        _canned.pop_front();
        return reply ? CvXMLio::elementFromString(RWEString(reply->c_str())) : nullptr;
    }
    return _server ? _server->executeQuery(query) : nullptr;
}

}  // namespace tvtest
