// A pass-through query interface that keeps every request as sent (its XML text) before
// handing it to the server behind it; without a server it answers null.
#pragma once

#include <string>
#include <vector>

#include "qiface/xmlqueryinterface.h"

namespace tvtest {

class RecordingQueryInterface : public XMLQueryInterface {
  public:
    explicit RecordingQueryInterface(XMLQueryInterface* server) : _server(server) {}

    CvXMLElement* executeQuery(CvXMLElement& query) override;
    const std::vector<std::string>& requests() const { return _requests; }

  private:
    XMLQueryInterface* _server;
    std::vector<std::string> _requests;
};

}  // namespace tvtest
