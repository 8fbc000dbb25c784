// The report engine's row validators. ReportRowFilter keeps a row when the object passes an
// optional filter expression and the row's field cells pass the report fields' criteria at
// some criteria level; SummaryRowFilter keeps a row when the object passes its filter. The
// bodies of rejected objects go into a knock-out collection (the caller's). Insertions into
// one collection are serialised by one lock, whichever filter makes them.
#pragma once

#include "perftable/tabledef.h"

class CvExpression;
class CvFilterableBody;
class ReportContent;
class RWCollection;

// The lock of one knock-out collection: the same for every filter that shares it.
void insertKnockOut(RWCollection* knockOuts, CvFilterableBody* body);

class ReportRowFilter : public PerformRowValidator {
  public:
    // `firstFieldColumn`: the table column of the first report field before the split-key
    // columns. Knock-outs and filter may be null and are not owned.
    ReportRowFilter(ReportContent& content, int firstFieldColumn, RWCollection* knockOuts,
                    CvExpression* filter);
    ~ReportRowFilter() override;

    // Non-zero keeps the row. A column whose field position lies outside the content's
    // field list passes; a null cell of a field with criteria fails its level.
    int isValid(PerformTableDef& def, PerformTableRow& row, Filterable* object) override;
    // Inserts the body into the knock-out collection (when there is one) under its lock.
    void knockOut(CvFilterableBody* body);
    // Set once the columns before the report's own are known.
    void setFirstFieldColumn(int column) { _firstFieldColumn = column; }

  private:
    ReportContent& _content;
    int _firstFieldColumn;
    RWCollection* _knockOuts;
    CvExpression* _filter;
};

class SummaryRowFilter : public PerformRowValidator {
  public:
    // The filter is required; neither is owned.
    SummaryRowFilter(RWCollection* knockOuts, CvExpression* filter);
    ~SummaryRowFilter() override;

    int isValid(PerformTableDef& def, PerformTableRow& row, Filterable* object) override;

  private:
    RWCollection* _knockOuts;
    CvExpression* _filter;
};
