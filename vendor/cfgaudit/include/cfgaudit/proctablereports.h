// Table reports whose data a procedure of hrx_cfg_reports prepares once the headings are
// written: the channel list (by channel or by cell), DCC/MAC and dynamic power, the last
// two spelling out coded values.
#pragma once

#include "cfgaudit/tablereports.h"

class HarnexProcTableReport : public HarnexTableReport {
  public:
    HarnexProcTableReport(const HarnexTableLayout& layout, const char* procedure,
                          const RWEString& name, XMLQueryInterface& connection,
                          ReportDataManager& dataManager, LogUser& log);
    // The table report's preparation, then the procedure without arguments.
    void preBuild() override;

  private:
    const char* _procedure;
};

class HarnexChannelListReport : public HarnexProcTableReport {
  public:
    static const HarnexTableLayout ByChannelLayout;
    static const HarnexTableLayout ByCellLayout;
    // Any non-zero byChannel selects "ChannelListByChannel", 0 "ChannelListByCell".
    HarnexChannelListReport(const RWEString& name, XMLQueryInterface& connection,
                            ReportDataManager& dataManager, LogUser& log, int byChannel);
    // As the single-sheet step, but a query without "Entity" throws "Entity not defined
    // in config file for query: <name>" before the scenario manager is asked anything.
    void buildScenarioTable() override;

    const int byChannel;
};

class HarnexDccMacReport : public HarnexProcTableReport {
  public:
    static const HarnexTableLayout Layout;
    HarnexDccMacReport(const RWEString& name, XMLQueryInterface& connection,
                       ReportDataManager& dataManager, LogUser& log);
    // Type "Null12": empty, -1 and -2 give ""; else the integer. Type "Amp": 0-3 give
    // "M45", "P45", "P12", "P60"; anything else "".
    RWEString finalFormat(CvXMLElement* field, RWEString value) override;
    void buildScenarioTable() override;  // the scenario's cells, then its antennas
};

class HarnexDynamicPowerReport : public HarnexProcTableReport {
  public:
    static const HarnexTableLayout Layout;
    HarnexDynamicPowerReport(const RWEString& name, XMLQueryInterface& connection,
                             ReportDataManager& dataManager, LogUser& log);
    // Type "Cpcf": empty stays empty; 0 "0-Off", 1 "1-Attn", 2 "2-Full", n "<n>-Unkw".
    RWEString finalFormat(CvXMLElement* field, RWEString value) override;
};
