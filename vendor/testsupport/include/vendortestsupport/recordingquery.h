// A pass-through query interface that keeps every request as sent (its XML text) before
// handing it to the server behind it; without a server it answers null. Answers queued
// with answerNext are given, in order, in place of the server's (the landed in-process
// server raises where a data server would answer null or an "Error" element).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "qiface/xmlqueryinterface.h"

namespace tvtest {

class RecordingQueryInterface : public XMLQueryInterface {
  public:
    explicit RecordingQueryInterface(XMLQueryInterface* server) : _server(server) {}

    CvXMLElement* executeQuery(CvXMLElement& query) override;
    const std::vector<std::string>& requests() const { return _requests; }
    // The next unanswered request gets this reply (XML text) instead; nullopt: no reply.
    void answerNext(std::optional<std::string> replyXml) { _canned.push_back(std::move(replyXml)); }

  private:
    XMLQueryInterface* _server;
    std::vector<std::string> _requests;
    std::deque<std::optional<std::string>> _canned;
};

}  // namespace tvtest
