// UDRHierarchyManager: the table planner of one user-defined report.
//
// Every row of the dictionary's join graph becomes a node of a tree of SQL tables, keyed
// and aliased by table name + entity id ("rg_dtscope" of entity "9999" is
// "rg_dtscope9999"). The report's columns mark the tables they use; addTables completes
// that set with the tables that connect them, the climb to a scenario entity and one
// "rg_scenario" restriction per scenario key; trimHierarchy destroys every node that is
// neither used nor above a used one. The manager then builds the main statement, prepares
// the task's work tables, writes the answer's rows and names the instances in them.
//
// Ownership: the manager's list owns every node. A node's parent also deletes its
// children when it is destroyed, so every node is detached before it is destroyed.
//
// Table names, join columns and report columns from the dictionary are refused unless
// they are plain SQL identifiers (letters, digits, "_", "$", one schema dot), so the
// statement's tables and columns are exactly the names given; entity ids must be
// digits. Criteria literals are quoted by their tests, the task id enters as the integer
// of its leading digits.
#pragma once

#include <iosfwd>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "domtree/xmlelement.h"
#include "formula/value.h"
#include "kit/db.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CriteriaSet;
class CriteriaTest;
class CvInstanceGateway;
class CvQueryFielder;
class DSConnection;
class HierarchySQLTable;
class LogUser;
class PREntity;
class ReportNameFinder;
class SQLField;

class UDRHierarchyManager {
  public:
    explicit UDRHierarchyManager(LogUser& log);
    UDRHierarchyManager(const UDRHierarchyManager&) = delete;
    UDRHierarchyManager& operator=(const UDRHierarchyManager&) = delete;
    virtual ~UDRHierarchyManager();

    // --- statement building (overridden by the call-processing-failure manager)
    // The XML text of the "SQL" element whose "Query" attribute holds the statement.
    virtual RWEString constructMainCommand(const RWEString& taskId, const RWEString& window,
                                           const RWEString& table, bool summary, bool failureRate);
    // Hands every output column (expression, "STRING", qualified SQL) to the fielder.
    virtual void collectInto(CvQueryFielder& fielder);
    // Empty here.
    virtual RWEString condition(const RWEString& taskId, const RWEString& window, const RWEString& table);
    virtual void setQueryDefinition(CvXMLElement* definition) { _queryDefinition = definition; }

    CvXMLElement& command() { return _command; }
    CvXMLElement* queryDefinition() const { return _queryDefinition; }

    // --- the join graph
    void noteRelation(const RWEString& childEntity, const RWEString& childTable,
                      const RWEString& parentEntity, const RWEString& parentTable,
                      const RWEString& childField, const RWEString& parentField, unsigned sequence);
    void dumpTable();
    HierarchySQLTable* findTable(const RWEString& key, const RWEString& table, int create,
                                 const RWEString& entity);
    HierarchySQLTable* findTable(const RWEString& table, const RWEString& entity);
    HierarchySQLTable* findTable(const RWEString& name);
    void setTableInUse(const RWEString& table, const RWEString& entity);
    void addField(const RWEString& entity, const RWEString& table, const RWEString& column, int sort,
                  int hidden, CriteriaSet* criteria, AttributeType type);
    RWEString uniqueAlias(const RWEString& name);
    RWEString entityForTable(const RWEString& key) const;
    HierarchySQLTable* findRoot(const std::vector<HierarchySQLTable*>& set) const;
    HierarchySQLTable* rootTable();
    void validateHierarchy();
    void connectUsedTables();
    void joinTables(HierarchySQLTable* a, HierarchySQLTable* b);
    void addTables(const RWEString& reportId);
    void trimHierarchy();
    void trimUnusedChildren(HierarchySQLTable* node);
    // The user-defined-report dictionary; "Data Dictionary is not configured." (logged
    // first) when the process's dictionary manager has not been configured.
    PRContextManagerHandle getHandle();

    // --- statement parts
    void addCriteriaSQL(int row, CriteriaTest* test, const RWCString& expression, AttributeType type);
    RWEString criteriaSQL();
    RWCString fields() const;
    RWCString sorts() const;
    // A new element (the caller's) parsed from the text; "XML Parse error: " + reason.
    static CvXMLElement* elementFromString(const RWCString& text);

    // --- the task's work tables and the rows
    // Fills cvda_entitylist_tmp and runs rg_util.prepareUDRReportTables, inside the
    // caller's transaction.
    void prepareBasic(const RWEString& reportId, RWDBConnection connection);
    // The answer's DATA.OBJECT rows, values between delimiters, one line each; ids of
    // "instance_name" columns written as names. A value holding the delimiter or a line end
    // is written in double quotes (inner ones doubled); with the spreadsheet flag a value
    // "0..." (not "0." and more) is written as ="value".
    void writeResults(std::ostream& out, SmartPtr<CvXMLElement> answer, const RWEString& delimiter,
                      int spreadsheet);

    // --- instance names
    void populateEntityTempTable(RWDBConnection connection);
    void updateInstanceNames(DSConnection& ds);
    void updateECPInstanceNames(DSConnection& ds);
    void buildIdNameMap(const RWEString& reportId, const RWEString& sid, const RWEString& user,
                        const RWEString& password, DSConnection& ds, int ecp);
    RWEString findName(const RWEString& id);

    // --- state read by the report-definition processing and the tests
    bool smsCriteria() const { return _smsCriteria; }
    const std::vector<HierarchySQLTable*>& tables() const { return _tables; }
    const std::vector<HierarchySQLTable*>& usedTables() const { return _usedTables; }
    bool isUsed(const HierarchySQLTable* node) const;
    const std::vector<RWEString>& criteriaEntries() const { return _criteria; }
    CvInstanceGateway* instanceGateway() const { return _instanceGateway.get(); }
    // The GATEWAY request text for the report's scenario entities (ecp: the ECP entity).
    RWEString instanceNameRequest(int ecp);

    // The row limit of the process (ROW_NUMS, 0 for none).
    static int rowLimit();
    // "rg_scenario" unless changed.
    const RWEString& scenarioTableName() const { return _scenarioTableName; }

  protected:
    // The scenario entity of a table key, null when the key has none or its entity is not
    // a scenario entity; `key` receives its scenario key.
    const PREntity* scenarioEntityOf(PRContextManager& dictionary, const RWEString& tableKey,
                                     RWEString& key) const;
    void appendUsed(HierarchySQLTable* node);
    // Criteria pieces as the statement takes them: one "( piece )", or with `alternatives`
    // each piece so and joined by " or\n   " inside "(" and ")"; empty without pieces.
    static RWEString joinCriteria(const std::vector<RWEString>& pieces, bool alternatives);
    // Detaches and destroys one node that has no children.
    void prune(HierarchySQLTable* node);
    // Sends the request and reads the names into the instance gateway's "Instance".
    void fetchNames(DSConnection& ds, const RWEString& request);
    // The statement's WHERE conditions from the tree, the task, the row limit and criteria.
    RWCString whereConditions(const RWEString& taskId);
    void log(const RWEString& text);

    CvXMLElement _command;
    LogUser& _log;
    CvXMLElement* _queryDefinition = nullptr;
    std::vector<RWEString> _criteria;
    HierarchySQLTable* _rootTable = nullptr;
    std::vector<HierarchySQLTable*> _tables;  // owned
    std::unordered_map<std::string, HierarchySQLTable*> _byAlias;  // lower-cased alias
    std::vector<HierarchySQLTable*> _usedTables;
    std::vector<SQLField*> _outputFields;
    std::vector<SQLField*> _sortFields;
    std::vector<int> _sortDirections;
    std::unordered_map<std::string, RWEString> _tableEntities;
    RWEString _scenarioTableName = "rg_scenario";
    std::unordered_set<std::string> _aliases;
    std::unique_ptr<ReportNameFinder> _nameFinder;
    std::unique_ptr<CvInstanceGateway> _instanceGateway;
    bool _smsCriteria = false;
};
