// The call-failure counts of a call-processing-failure report. A count knows its failure
// table, the condition (FROM and WHERE) that selects a report's rows from it, and the
// fields it declares on a gateway class; the report's package definitions put its pieces
// together with the report's task, scenario entity and time range.
//
// The handoff counts read one table, cvn_cpf_handoff (db/schema/260_traffic_gateway.sql):
// one row per failed handoff, with its time (from_tstamp), both ends (system, switch
// processor, cell, antenna face, server group, message, and the instance id of the cell),
// the direction and serial numbers. The table is read under the correlation name "left".
//   - CPFailHandoffAnalysis: the class "CPFHOANA", one object per failed handoff whose old
//     cell (summary type 1), new cell (2) or either cell (3) is a scenario cell of the
//     task (of the scenario entity; of any entity when that number is 0), with from_tstamp
//     in the report's time range. Fields: rowid, from_tstamp (text "YYYY-MM-DD HH24:MI:SS"),
//     dir_no, serial_no, from_systemid, from_ecp, from_cell, from_phy_antenna_face,
//     from_server_grp_no, to_systemid, to_ecp, to_cell, to_phy_antenna_face,
//     to_server_grp_no, to_mesgname, from_mesgname.
//   - CPFailHandoffSummary: the class "CPFHOSUM", the same rows counted per combination of
//     the two ends and the new cell's message: failure_count, from_systemid, from_ecp,
//     from_cell, from_phy_antenna_face, from_server_grp_no, to_systemid, to_ecp, to_cell,
//     to_phy_antenna_face, to_server_grp_no, to_failure_mesg.
// The element counts read two tables of the same file (db/schema/260_traffic_gateway.sql):
//   - cvn_cpf_count (count types 1 to 6, read from the 'Cph' data files): one row per count
//     type, element (instance_id), period (mtstamp) and directory number (dir_no, null when
//     the row counts every number), with its failures (totalfailures);
//   - cvn_cpf_pcmd (count types 20 and 21, read from the 'PCMD' data files): one row per
//     failure record (record_id), with its count type, element, time (tstamp) and number.
//   CPFailElementCount answers both: the entity package's class holds one object per element
//   and period (instance_id, tstamp, TotalFailures: the sum of the period's failures, or its
//   record count) of the task's scenario instances in the report's time range; the element
//   summary groups per element (the package sums TotalFailures) or, for PCMD counts, per
//   record (each record counts 1). A directory number restricts the rows to that number; it
//   must be digits only (CvException otherwise, when the count is made). The failures are
//   reported on cells (type 1), voice location areas (types 2 to 6) or switch processors
//   (PCMD: "ECP"); the summary table's key is "instance_id", its value "TotalFailures".
//
// Both handoff counts answer the type 7, have no element summary (an empty summary FROM clause and
// grouping list, no summary fields) and add nothing when a class is completed. The time
// aggregation does not change their rows. A task id that is not a decimal integer, or an
// empty time range, raises CvException before any SQL is made.
#pragma once

#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"

class ReportGatewayBuilder;

// The kinds of count; counts from 20 up read the data files of type 'PCMD', the lower
// ones those of type 'Cph'.
enum CPFailCountType : int { CPFAIL_HANDOFF = 7, CPFAIL_FIRST_PCMD = 20 };

class CPFailCount {
  public:
    virtual ~CPFailCount();
    virtual int type() const = 0;
    // The FROM part of the element-and-time summary; empty when the count has none.
    virtual RWEString summaryFromClause() const = 0;
    virtual RWEString summaryGroupBy() const = 0;
    // Declares the count's fields on the builder's current class.
    virtual void buildFields(ReportGatewayBuilder& builder) const = 0;
    virtual void buildSummaryFields(ReportGatewayBuilder& builder) const = 0;
    // What a class needs besides its fields, in two steps.
    virtual void addClassIndexes(ReportGatewayBuilder& builder, const RWEString& className) const = 0;
    virtual void addClassRelations(ReportGatewayBuilder& builder, const RWEString& className) const = 0;
    // The FROM and WHERE part selecting the rows of the task's scenario entity (0: any)
    // in the time range (the text that follows the time column).
    virtual RWEString condition(const RWEString& taskId, int entityId, const RWEString& betweenTimes,
                                CvTimeAggregation aggregation) const = 0;

    // What a report engine reads of a count: the name of the entity its failures are
    // reported on and that entity's report-name expression (empty: the local id), the key
    // and value expressions of its summary table and the value column's name. Empty where
    // the count has none.
    virtual RWEString entityName() const { return RWEString(); }
    virtual RWEString reportNameExpression() const { return RWEString(); }
    virtual RWEString idExpression() const { return RWEString(); }
    virtual RWEString valueExpression() const { return RWEString(); }
    virtual RWEString valueLabel() const { return RWEString(); }
};

// The counts of a report definition's count type and directory number.
class CPFailFactory {
  public:
    // A new count the caller owns; null for a type without a count. Types 1 to 6, 20 and
    // 21: a CPFailElementCount of the directory number (CvException for a number that is not
    // digits only). Type 7: the handoff analysis over handoffs with a scenario cell at
    // either end (the number is not used).
    static CPFailCount* create(CPFailCountType type, RWEString dn);
};

class CPFailHandoff : public CPFailCount {
  public:
    // Which end of a handoff must be a scenario cell.
    enum SummaryType { OldCell = 1, NewCell = 2, BothCells = 3 };

    explicit CPFailHandoff(SummaryType summaryType) : _summaryType(summaryType) {}
    int type() const override { return CPFAIL_HANDOFF; }
    RWEString summaryFromClause() const override { return RWEString(); }
    RWEString summaryGroupBy() const override { return RWEString(); }
    void buildSummaryFields(ReportGatewayBuilder&) const override {}
    void addClassIndexes(ReportGatewayBuilder&, const RWEString&) const override {}
    void addClassRelations(ReportGatewayBuilder&, const RWEString&) const override {}
    SummaryType summaryType() const { return _summaryType; }
    // Handoff failures are reported on cells.
    RWEString entityName() const override { return RWEString("Cell"); }

  protected:
    // The handoffs of the time range that have a scenario cell at the summary type's end.
    RWEString handoffRows(const RWEString& taskId, int entityId, const RWEString& betweenTimes) const;

  private:
    SummaryType _summaryType;
};

class CPFailHandoffAnalysis : public CPFailHandoff {
  public:
    explicit CPFailHandoffAnalysis(SummaryType summaryType) : CPFailHandoff(summaryType) {}
    void buildFields(ReportGatewayBuilder& builder) const override;
    RWEString condition(const RWEString& taskId, int entityId, const RWEString& betweenTimes,
                        CvTimeAggregation aggregation) const override;
};

class CPFailHandoffSummary : public CPFailHandoff {
  public:
    explicit CPFailHandoffSummary(SummaryType summaryType) : CPFailHandoff(summaryType) {}
    void buildFields(ReportGatewayBuilder& builder) const override;
    RWEString condition(const RWEString& taskId, int entityId, const RWEString& betweenTimes,
                        CvTimeAggregation aggregation) const override;
};

class CPFailElementCount : public CPFailCount {
  public:
    // type: 1 to 6 or 20, 21; dn: empty, or the digits of one directory number.
    CPFailElementCount(int type, const RWEString& dn);
    int type() const override { return _type; }
    RWEString summaryFromClause() const override;
    RWEString summaryGroupBy() const override;
    void buildFields(ReportGatewayBuilder& builder) const override;
    void buildSummaryFields(ReportGatewayBuilder& builder) const override;
    void addClassIndexes(ReportGatewayBuilder&, const RWEString&) const override {}
    void addClassRelations(ReportGatewayBuilder&, const RWEString&) const override {}
    RWEString condition(const RWEString& taskId, int entityId, const RWEString& betweenTimes,
                        CvTimeAggregation aggregation) const override;
    RWEString entityName() const override;
    RWEString idExpression() const override { return "instance_id"; }
    RWEString valueExpression() const override { return "TotalFailures"; }
    RWEString valueLabel() const override { return "Total Failures"; }
    const RWEString& dn() const { return _dn; }

  private:
    bool pcmd() const { return _type >= CPFAIL_FIRST_PCMD; }
    // The count type's rows (and the number's), after "WHERE".
    RWEString rowsOfCount() const;

    int _type;
    RWEString _dn;
};
