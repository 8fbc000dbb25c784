// A pass-through query interface that shows each request's XML text to a hook before the
// interface behind it answers, so a test can note what a report had written when a given
// request went out; a hook that returns a reply (XML text) answers the request itself
// (rows no server would give: fields of varying number). cannedRows: such a reply.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qiface/xmlqueryinterface.h"

namespace tvtest {

class RequestProbe : public XMLQueryInterface {
  public:
    using Hook = std::function<std::optional<std::string>(const std::string& request)>;
    RequestProbe(XMLQueryInterface& inner, Hook hook) : _inner(inner), _hook(std::move(hook)) {}
    CvXMLElement* executeQuery(CvXMLElement& query) override;

  private:
    XMLQueryInterface& _inner;
    Hook _hook;
};

// A reply whose first table holds these row texts ('|'-separated fields) in order.
std::string cannedRows(const std::vector<std::string>& rows);

}  // namespace tvtest
