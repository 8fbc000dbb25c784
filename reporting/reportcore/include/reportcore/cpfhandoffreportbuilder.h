// CPFHandoffReportBuilder: the handoff report of the call-processing-failure family, from
// the gateway packages "CPFHOANA" (the "Analysis" page: one row per failed handoff) and
// "CPFHOSUM" (the "Summary" page: one row per distinct combination of both ends). Its
// tables and two-line column headings are fixed; the headings live as long as the builder
// (the tables, built tables and details refer to them).
#pragma once

#include <memory>
#include <vector>

#include "kitext/rwestring.h"
#include "perftable/columns.h"
#include "reportcore/reportbuilder.h"

class CvGateway;
class NameValueManager;
class PerformTableDef;
class PerformTableHandle;

class CPFHandoffReportBuilder : public ReportBuilder {
  public:
    class CPFHOColHeading : public PerformColumnHeading {
      public:
        CPFHOColHeading(const RWEString& first, const RWEString& second) : _first(first), _second(second) {}
        ~CPFHOColHeading() override;
        // Line 1 the first line; any other number the second.
        RWEString columnHeading(int line) override;

      private:
        RWEString _first;
        RWEString _second;
    };

    CPFHandoffReportBuilder(LogUser& log, ReportOptions& options);
    // Deletes the headings, last made first.
    ~CPFHandoffReportBuilder() override;

    // The report control of the definition, then the analysis page when the gateway has
    // "CPFHOANA" and the summary page when it has "CPFHOSUM".
    void build(CvGateway* gateway, ReportDef* def, NameValueManager* names);
    void buildAnalysis(CvGateway* gateway, ReportDef* def, NameValueManager* names);
    void buildSummary(CvGateway* gateway, ReportDef* def, NameValueManager* names);
    // One column with a two-line heading; a column the table refuses is left out (its
    // error line logged there) while its heading stays with the builder.
    void addColumn(PerformTableDef* table, RWEString package, RWEString name, RWEString expression,
                   RWEString line1, RWEString line2, int key, int attribute);
    // The headings made so far, in order.
    size_t headingCount() const { return _headings.size(); }
    CPFHOColHeading* heading(size_t i) const { return _headings[i].get(); }

  private:
    // The page of a built table (none: nothing added).
    void addTablePage(const PerformTableHandle& table, const char* package, const char* matrix, double confidence,
                      ReportDef* def);

    std::vector<std::unique_ptr<CPFHOColHeading>> _headings;
};
