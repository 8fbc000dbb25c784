// A pass-through query interface that keeps every request as sent (its XML text) before
// handing it to the server behind it; without a server it answers null. Answers queued
// with answerNext (or failures queued with failNext) are given, in order, in place of the
// server's (the landed in-process server raises where a data server would answer null or
// an "Error" element).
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
    void answerNext(std::optional<std::string> replyXml) { _canned.push_back({std::move(replyXml), {}}); }
    // The next unanswered request raises CvException with this message instead.
    void failNext(const std::string& message) { _canned.push_back({std::nullopt, message}); }

  private:
    XMLQueryInterface* _server;
    std::vector<std::string> _requests;
    struct Canned {
        std::optional<std::string> reply;
        std::optional<std::string> failure;
    };
    std::deque<Canned> _canned;
};

}  // namespace tvtest
