// Where a report's result goes and how it is laid out: page set-up, destinations (display,
// printer, file), the file form and the split key; one row of seventeen values.
#pragma once

#include <cstdint>

#include "kitext/rwestring.h"

class CvTokenizer;
class CvXMLElement;

class ReportOutputOptions {
  public:
    // The next seventeen values in row order. A true spreadsheet flag (column 13) makes
    // the delimiter a tab whatever column 11 says.
    void fromTokenizer(CvTokenizer& values);
    // The seventeen values joined by separator: the destination and spreadsheet flags as
    // "1"/"0", the hide-key flag as "Y"/"N"; a separator character inside a text is written
    // as DEL.
    RWEString asCDATA(const RWEString& separator) const;
    // The "ReportOutputOptions" class description (in its own member order; readers take
    // values by position).
    void xmlSchema(CvXMLElement* parent) const;
    void xmlCData(CvXMLElement* parent, const RWEString& id) const;
    // "OutputOptions" with one attribute per member; the caller owns it.
    CvXMLElement* asXML() const;

    int32_t reductionRatio = 0;
    int32_t pagesWide = 0;
    int32_t pagesTall = 0;
    int32_t excelFormat = 0;
    int32_t fileFormat = 0;
    bool toDisplay = false;
    bool toPrinter = false;
    bool toFile = false;
    bool hideKey = false;
    RWEString orientation;
    RWEString scalingType;
    RWEString styleSheet;
    RWEString userMacro;
    RWEString formatName;
    RWEString delimiter;
    RWEString directory;
    RWEString splitKey;
};
