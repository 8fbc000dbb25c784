#include "vendortestsupport/recordingquery.h"

#include "domtree/xmlio.h"
#include "kitext/exception.h"

namespace tvtest {

CvXMLElement* RecordingQueryInterface::executeQuery(CvXMLElement& query) {
    _requests.push_back(CvXMLio::writeToString(&query).str());
    if (!_canned.empty()) {
        const Canned next = std::move(_canned.front());
        _canned.pop_front();
        if (next.failure) throw CvException(RWEString(next.failure->c_str()));
        return next.reply ? CvXMLio::elementFromString(RWEString(next.reply->c_str())) : nullptr;
    }
    return _server ? _server->executeQuery(query) : nullptr;
}

}  // namespace tvtest
