// The simple table reports: one sheet of one data query under two heading rows.
#pragma once

#include "cfgaudit/singlesheetreport.h"

// One table report's constants: its data query (null: the inherited queryName), whether a
// note line precedes the headings, its two heading rows, column count and orientation.
struct HarnexTableLayout {
    const char* query;
    bool note;
    const char* heading1;
    const char* heading2;
    int columns;
    int pageOrient;
};

class HarnexTableReport : public HarnexSingleSheetScenarioReport {
  public:
    HarnexTableReport(const HarnexTableLayout& layout, const RWEString& name,
                      XMLQueryInterface& connection, ReportDataManager& dataManager, LogUser& log);
    void preBuild() override;
    RWEString queryName() override;
    const HarnexTableLayout& layout() const { return _layout; }

  private:
    const HarnexTableLayout& _layout;
};

#define TELVORA_TABLE_REPORT(Class)                                                        \
    class Class : public HarnexTableReport {                                               \
      public:                                                                              \
        static const HarnexTableLayout Layout;                                             \
        Class(const RWEString& name, XMLQueryInterface& connection, ReportDataManager& dm, \
              LogUser& log)                                                                \
            : HarnexTableReport(Layout, name, connection, dm, log) {}                      \
    };

TELVORA_TABLE_REPORT(HarnexGenericDcsReport)
TELVORA_TABLE_REPORT(HarnexFgDiffReport)
TELVORA_TABLE_REPORT(HarnexSetupChannelReport)
TELVORA_TABLE_REPORT(HarnexMahoListReport)
TELVORA_TABLE_REPORT(HarnexNeighborTimerReport)
TELVORA_TABLE_REPORT(HarnexThresholdReport)
TELVORA_TABLE_REPORT(HarnexLmtMicrocellReport)
#undef TELVORA_TABLE_REPORT

class HarnexNeighborListReport : public HarnexTableReport {
  public:
    static const HarnexTableLayout Layout;
    HarnexNeighborListReport(const RWEString& name, XMLQueryInterface& connection,
                             ReportDataManager& dm, LogUser& log)
        : HarnexTableReport(Layout, name, connection, dm, log) {}
    // "nbr.nant": the hexadecimal mask as seven characters, bit i as its digit or "x".
    RWEString finalFormat(CvXMLElement* field, RWEString value) override;
};
