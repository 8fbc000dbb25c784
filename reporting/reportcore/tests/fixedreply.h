// A query interface of the tests that answers every query with a fixed reply text (rows the
// database would never give).
#pragma once

#include <string>
#include <utility>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "qiface/xmlqueryinterface.h"

class FixedReply : public XMLQueryInterface {
  public:
    explicit FixedReply(std::string text) : _text(std::move(text)) {}
    CvXMLElement* executeQuery(CvXMLElement&) override { return CvXMLio::elementFromString(_text.c_str()); }

  private:
    std::string _text;
};
