// CPFailHierarchyManager: the hierarchy manager of a call-processing-failure message report.
//
// It keeps the base's tables, aliases, columns, criteria and sorts, but the statement's FROM
// part is the query definition's "Select" template with its placeholders replaced
// (DATETIMESCOPE the window, TASKID the task id's integer, NL a newline, MESSAGETABLE the
// message table), followed directly by the alias of the message table's node. Three forms:
// the plain one (the report's columns), the summary one (a count of the messages) and the
// failure-rate one, which sets the messages meeting the report's criteria against those
// meeting the pruned criteria (failure class and qualifiers replaced by "not SMS").
#pragma once

#include "udrmaker/udrhierarchymanager.h"

class CPFailHierarchyManager : public UDRHierarchyManager {
  public:
    explicit CPFailHierarchyManager(LogUser& log);
    ~CPFailHierarchyManager() override;

    // The XML text of the "SQL" element, its "Query" attribute the statement; logged as
    // "Main SQL Command: " + that text. The summary and failure-rate forms have no order
    // by (one aggregate row) and no row limit; the plain form ends with "\nlimit N" when
    // ROW_NUMS sets one.
    RWEString constructMainCommand(const RWEString& taskId, const RWEString& window, const RWEString& table,
                                   bool summary, bool failureRate) override;
    // The expanded template followed by the alias of the table's node; "Named Table
    // doesn't exist: " + table when the hierarchy has no such table.
    RWEString condition(const RWEString& taskId, const RWEString& window, const RWEString& table) override;
    void setQueryDefinition(CvXMLElement* definition) override;

    // Appends the failure-rate statement (after "select\n") to `command`.
    void constructFailureRateCommand(const RWEString& taskId, const RWEString& window, const RWEString& table,
                                     RWEString& command);
    // The criteria entries pruned, each kept piece in "( ... )"; two or more joined by
    // " or\n   " inside "(" and ")"; entries that prune to nothing are left out.
    RWEString prunedcriteriaSQL(const RWEString& table);
    // One criteria text split into its top-level conditions (at " and " outside parentheses
    // and quoted literals): a condition naming alias.SEC_CFC_QUAL or alias.CFC_QUAL goes, one
    // naming alias.CFC becomes "alias.CFC != 'SMS'", the rest stay; joined by " and ".
    // References are found whatever their letter case.
    RWEString prune(const RWEString& text, const RWEString& table);

  protected:
    using UDRHierarchyManager::prune;  // the node form of the base
};
