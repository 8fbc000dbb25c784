// The traffic matrix of a report: one expression laid out over the report's days and the
// periods of the day.
//
// CvTrafficMatrixEngine walks the gateway's package of the entity (one object per element
// and time stamp, its time at "TimeAndElement.tstamp") and then the "TimeAndElement"
// package (one object per time stamp, attribute `tstamp`; both "%Y-%m-%d %H:%M:%S" local
// time), and computes a CvTrafficMatrix. A time stamp is valid when the valid expression,
// evaluated on the entity's objects, is non-zero on at least one object of that time.
//   - rows: the truncator's periods (the matrix aggregation: a day, a week, ...), in time
//     order; a null truncator makes one row per local day;
//   - columns: the periods of the day, 0 .. periodsPerDay - 1, column c starting at
//     c * (86400 / periodsPerDay) seconds after local midnight;
//   - a cell: the sum of the total expression over the row's "TimeAndElement" objects of
//     valid time stamps that fall in that column; empty when there is none (an object of
//     a time stamp that is not valid, or whose total is null, adds nothing);
//   - the average of a row: the mean of the average expression over the row's valid
//     objects (empty when none gave a value);
//   - the summary of a column: the mean of the column's non-empty cells (empty when the
//     column has none); the summary of the average column is the mean of the rows'
//     averages.
// The total and average expressions are compiled over the "TimeAndElement" package, the
// valid expression over the entity's; one that does not compile, a gateway without either
// package and an object without a readable time stamp are CvExceptions. The manager is kept for the caller (matrixManager()); the walk reads the
// time stamps from the objects themselves.
//
// Numbers are written in the shortest form that reads back exactly; an empty cell is an
// empty text. Period texts: a row "%Y-%m-%d %H:%M:%S" (its period's start), a column
// "%H:%M" (its start after midnight).
//
// XML form (writeXMLToFile), one document:
//   <TRAFFICMATRIX Entity="cell" PeriodsPerDay="24" Rows="2">
//     <COLUMN Number="0" Start="00:00"/> ... one per column
//     <ROW Period="2026-03-01 00:00:00" Average="4.5">
//       <CELL Column="0">3</CELL> ...     one per column, empty when the cell is
//     </ROW> ...
//     <SUMMARY Average="4.5"> <CELL Column="0">3</CELL> ... </SUMMARY>
//   </TRAFFICMATRIX>
//
// Tab-separated form (writeToFile): the report control's description (when given) as one
// line of compact XML, then the heading line "Period", the column starts and "Average";
// with doIndividual one line per row (period, cells, average); with doSummary the line
// "Summary", the column summaries and the mean of the averages. Fields are joined by a
// tab; every line ends with a newline.
//
// Both file forms truncate an existing file (new files 0644 under the process mask); a
// file that cannot be opened or written is a CvException naming it.
#pragma once

#include <iosfwd>
#include <optional>
#include <set>
#include <vector>

#include "kit/time.h"
#include "kitext/rwestring.h"

class CvGateway;
class CvXMLElement;
class FilterableCollection;
class MatrixGatewayManager;
class TimeTruncator;

class CvTrafficMatrix {
  public:
    struct Row {
        RWTime period{0UL};
        std::vector<std::optional<double>> cells;
        std::optional<double> average;
    };

    CvTrafficMatrix() = default;
    CvTrafficMatrix(RWEString entityName, int periodsPerDay);

    const RWEString& entityName() const { return _entityName; }
    int periodsPerDay() const { return _periodsPerDay; }
    int rowCount() const { return static_cast<int>(_rows.size()); }
    const Row& row(int i) const { return _rows.at(static_cast<size_t>(i)); }
    std::optional<double> summary(int column) const;
    std::optional<double> averageSummary() const;
    // The start of column c as "%H:%M".
    RWEString columnStart(int column) const;

    // The matrix as the XML element described above; the caller owns it.
    CvXMLElement* asXML() const;
    void writeXML(std::ostream& out) const;
    void writeTSV(std::ostream& out, CvXMLElement* control, int doIndividual, int doSummary) const;
    void writeXMLToFile(RWEString path) const;
    void writeToFile(RWEString path, CvXMLElement* control, int doIndividual, int doSummary) const;

  private:
    friend class CvTrafficMatrixEngine;
    RWEString _entityName;
    int _periodsPerDay = 0;
    std::vector<Row> _rows;
};

class CvTrafficMatrixEngine {
  public:
    // Nothing is owned; the gateway, the truncator and the manager must outlive compute.
    // CvException for periodsPerDay below 1 or above 86400.
    CvTrafficMatrixEngine(CvGateway& gateway, int periodsPerDay, TimeTruncator* truncator, RWEString entityName,
                          MatrixGatewayManager* manager);

    CvTrafficMatrix compute(RWEString totalExpression, RWEString averageExpression, RWEString validExpression);

    int periodsPerDay() const { return _periodsPerDay; }
    MatrixGatewayManager* matrixManager() const { return _manager; }

  private:
    // The seconds of the time stamps valid on at least one object of the entity.
    std::set<unsigned long> validTimes(FilterableCollection& elements, const RWEString& validExpression);

    CvGateway& _gateway;
    int _periodsPerDay;
    TimeTruncator* _truncator;
    RWEString _entityName;
    MatrixGatewayManager* _manager;
};
