// Rebuilds a report definition from the text of its definition dataset: the definition's
// own objects first, then its date-time scope from the same text.
#pragma once

#include "kitext/rwestring.h"

class ReportDef;

class ReportDefXMLReader {
  public:
    // The definition must outlive the reader.
    explicit ReportDefXMLReader(ReportDef& definition) : _definition(definition) {}
    ReportDefXMLReader(const ReportDefXMLReader&) = delete;
    ReportDefXMLReader& operator=(const ReportDefXMLReader&) = delete;
    virtual ~ReportDefXMLReader();

    // Failures are thrown as CvException; what was loaded before stays.
    void read(const RWEString& text);

  private:
    ReportDef& _definition;
};
