// HarnexReportFactory: the report program's way from a task's configuration template (its
// PM_CfgTpl name) to a report object: one table of template name to report class, report
// name (the Name of the report's own QUERY), variant and kind (1 scenario, 0 per instance).
// Tests and later report families enter classes of their own through registerReport.
#pragma once

#include <functional>
#include <vector>

#include "kitext/rwestring.h"

class HarnexConfigReport;
class HarnexReportInfo;
class LogUser;
class ReportDataManager;
class XMLQueryInterface;

class HarnexReportFactory {
  public:
    using Maker = std::function<HarnexConfigReport*(const RWEString& reportName, int variant,
                                                    XMLQueryInterface&, ReportDataManager&,
                                                    LogUser&)>;
    struct Entry {
        RWEString templateName;
        RWEString reportName;
        int variant = 0;
        int kind = 1;
        Maker make;
    };

    HarnexReportFactory(LogUser& log, XMLQueryInterface& connection, ReportDataManager& dm);

    // The kind of the task's template; an unknown template throws
    // "No configuration report for template: <name>".
    int getReportType(HarnexReportInfo& info);
    // A new report object the caller owns; an unknown template throws as above.
    HarnexConfigReport* getReporter(HarnexReportInfo& info);

    // Adds or replaces the entry of its template name.
    static void registerReport(const Entry& entry);
    // The entry of a template name, or null.
    static const Entry* find(const RWEString& templateName);
    // Every entry, in the order entered.
    static std::vector<Entry> entries();

  private:
    static const Entry& lookup(const RWEString& templateName);

    LogUser& _log;
    XMLQueryInterface& _connection;
    ReportDataManager& _dataManager;
};
