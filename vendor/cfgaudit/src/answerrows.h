// The rows of a query definition's answer, split at '|' and held while they are read.
#pragma once

#include "cfgauditbase/harnexconfigreport.h"
#include "kit/leadingnumber.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"

class AnswerRows {
  public:
    AnswerRows(HarnexConfigReport& report, CvXMLElement* definition)
        : _result(SmartPtr<CvXMLElement>(report.runXmlQuery(definition)), nullptr,
                  XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip) {}
    // The rows of an answer already run.
    explicit AnswerRows(const SmartPtr<CvXMLElement>& answer)
        : _result(answer, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip) {}
    int entries() const { return _result.entries(); }
    RWEStringCollection& row(int i) { return _result.row(i); }

  private:
    DSQueryResult _result;
};

// A field's text; a field the row does not have reads as empty.
inline RWEString fieldText(const RWEStringCollection& row, int index) {
    return index >= 0 && index < row.entries() ? row.getString(index) : RWEString();
}

// A field's integer value as atoi reads it (blanks, sign, digits; 0 without digits).
inline int fieldInt(const RWEStringCollection& row, int index) {
    return rwLeadingInt(row.getString(index).data());
}
