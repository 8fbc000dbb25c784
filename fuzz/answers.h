// The query interface of the fuzz targets that feed a reader its answers: each request
// gets the next part of the input as its reply.
#pragma once

#include <cstddef>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "qiface/xmlqueryinterface.h"

namespace fuzz {

// Gives the parts in turn, the last one again when asked for more.
class Answers final : public XMLQueryInterface {
  public:
    Answers(const std::string* parts, size_t count) : _parts(parts), _count(count) {}
    CvXMLElement* executeQuery(CvXMLElement&) override {
        const std::string& p = _parts[_next < _count ? _next : _count - 1];
        ++_next;
        return CvXMLio::elementFromString(RWEString(p.data(), p.size()));
    }

  private:
    const std::string* _parts;
    size_t _count;
    size_t _next = 0;
};

}  // namespace fuzz
