// HarnexConfigReport: the base of every configuration report. A report is made for one
// task, configured from its task row, generated (preBuild, buildReport, postBuild) and asked
// for its steering data, each once. The collectable string is the report name, which is
// also the Name of the report's own QUERY definition in the data manager's query set; the
// definition belongs to the query set. The base writes tab-separated report files through
// the current output stream (one of the data manager's streams), shapes field values by
// type and replaces entity placeholders in statement texts by local ids.
#pragma once

#include <iosfwd>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvEnvironment;
class CvXMLElement;
class HarnexReportInfo;
class HarnexSteeringData;
class LogUser;
class RWEStringCollection;
class ReportDataManager;
class XMLQueryInterface;

// Splits an angle in decimal degrees into whole degrees, minutes and rounded seconds, in
// single precision, with the hemisphere letter N/S (E/W when `longitude` is non-zero).
void deg2dmso(float angle, int* degrees, int* minutes, int* seconds, char* hemisphere,
              int longitude);

class HarnexConfigReport : public RWCollectableString {
  public:
    // The row elements of a database answer.
    static const RWEString DATA_PATH;  // "DATASET.DATA.OBJECT"
    // On when TIME_TRACE was in the environment (any value) when the library loaded.
    static CvEnvironment TIME_TRACE;
    static bool timeTrace();

    // Finds the report's own query definition; a name the query set lacks throws the data
    // manager's "Query not defined in XML query set: <name>".
    HarnexConfigReport(const RWEString& name, XMLQueryInterface& connection,
                       ReportDataManager& dataManager, LogUser& log);
    HarnexConfigReport(const HarnexConfigReport&) = delete;
    HarnexConfigReport& operator=(const HarnexConfigReport&) = delete;
    ~HarnexConfigReport() override;

    // The slots, in their order.
    virtual void configure(HarnexReportInfo& task);  // nothing
    virtual void generate();                         // preBuild, buildReport, postBuild
    virtual void buildReport() = 0;
    virtual RWEString scenarioId();
    virtual void populateSteeringData(HarnexSteeringData& steering) = 0;
    virtual void preBuild();                // nothing
    virtual void postBuild();               // nothing
    virtual RWEString entityName();         // empty
    virtual int instanceId();               // -1
    // The control-information section, to the current output stream.
    virtual void printControlInfo(int columns, int rows);
    virtual std::ostream* currentStream();
    // The text to the current output stream, unchanged, then flushed.
    virtual void output(const char* text);
    // The local id of the entity of that type nearest to the instance (-1: instanceId()).
    virtual RWEString getLocalId(RWEString entityType, int instance);
    // Select, or "select " + the field names + " from " + Table (+ " where " + Where, + " "
    // + Additional); no placeholder is replaced.
    virtual RWEString queryFromXml(CvXMLElement* definition);
    // The data manager's definition of that name.
    virtual CvXMLElement* getQueryByName(RWEString name);
    // Runs queryFromXml's statement; the reply (the caller deletes it) or null. A failure
    // is logged with the statement and thrown on.
    virtual CvXMLElement* runXmlQuery(CvXMLElement* definition);
    virtual CvXMLElement* runXmlQueryByName(RWEString name);
    virtual RWEString replaceEntities(RWEString text, int instance);
    // The first row of the statement's answer into `out` (emptied first; left empty when
    // there is no row or the statement fails).
    virtual void doSingleSelect(RWEStringCollection& out, RWEString statement);
    // Both texts, in order, to the data manager's populateTempScenarioTable.
    virtual void augmentScenarioTable(RWEString entity, RWEString scenarioId);
    virtual void augmentScenarioTable(RWEString entity);  // nothing
    // table + "." + each name from the second entry on, joined by ","; the list ends at
    // the first empty text or null pointer.
    virtual RWEString fieldsForSelect(char** fields, const char* table);
    // The last reshaping of a field's value; the base returns it unchanged.
    virtual RWEString finalFormat(CvXMLElement* field, RWEString value);
    // "Name" or "Label" of a scenario instance (its name map: getNameMapField).
    virtual RWEString getScenarioField(int index, RWEString field);
    virtual RWEString getNameMapField(int index, RWEString field);
    // "title\tvalue\n" with the value translated by type, then flushed.
    virtual void outputField(std::ostream& os, const RWEString& title, const RWEString& value,
                             const RWEString& type);
    // "Lat"/"Lon" as degrees, minutes, seconds and hemisphere, "Int" as its leading
    // integer; any other type (and an empty "Int") unchanged.
    virtual RWEString translateValue(RWEString title, RWEString value, RWEString type);
    // One field of a result row as "title\tvalue\n" through outputField (nothing when
    // Output is "False"); the title is Label, or prefix + Name, then the suffix. Answers the
    // row columns the field uses: 0 for a scenario field, else 1.
    virtual int outputXML(std::ostream& os, CvXMLElement* field, RWEStringCollection& row,
                          int column, int scenarioIndex, RWEString suffix, RWEString prefix);
    // The same field's value, not translated by type; the prefix is not used.
    virtual int getXMLValue(RWEString& value, CvXMLElement* field, RWEStringCollection& row,
                            int column, int scenarioIndex, RWEString& prefix);

    // The full statement of a definition: the explicit form when Select is set, else the
    // field list and the join, then Where and Additional; placeholders replaced.
    RWEString selectStatementFromXML(CvXMLElement* definition);
    // "select " + the instance id column (usesInstanceID) and the selected fields.
    RWEString xmlFieldStatement(CvXMLElement* definition);
    // Select + " " + Join, or Select + the instance id when Entity is set.
    RWEString xmlExplicitStatement(CvXMLElement* definition);
    // " from ... where ..." tying `tbl` to the instance `separation` levels away (-4 to
    // +5) through the instance hierarchy; any other separation throws "Entity separation
    // not supported: <n>".
    RWEString join(RWEString table, int separation, int instance);
    // 1 when Entity is set and AddInstanceId is not exactly "False".
    static int usesInstanceID(CvXMLElement* definition);
    RWEString whereContext();
    RWEString fromContext();

    // Runs the definition's full statement, or a statement text; an empty pointer when
    // there is no reply. A failure gets the statement as context, is logged and thrown on.
    SmartPtr<CvXMLElement> xmlResult(CvXMLElement* definition);
    SmartPtr<CvXMLElement> xmlResult(const RWEString statement);
    // The first row of the named definition's full statement.
    void singleSelectByName(RWEStringCollection& out, RWEString name);
    // Calls package.procedure (or the procedure alone) with the integers, then the texts,
    // as arguments; either vector may be null. With the time-trace switch on, one
    // "TIME_TRACE: Executed procedure <name> in mm:ss" line per call on standard output.
    SmartPtr<CvXMLElement> executeStoredProc(RWEString procedure, RWEString package,
                                             std::vector<int>* ints,
                                             std::vector<RWEString>* texts);
    // Calls the procedure with one integer and appends every returned argument's Value
    // to `out`, which is not emptied.
    void doInstanceSP(RWEStringCollection& out, RWEString procedure, int value);
    // The local id (instance id) of the scenario's one System; "" when it has none; several
    // throw "Scenario should have exactly one active System". The scenario instance table
    // is emptied again on every path.
    RWEString getActiveSystem();
    RWEString getActiveSystemInstance();
    // The position of the first FIELDS.FIELD of that Name, or -1.
    int indexOf(CvXMLElement* definition, RWEString name);

    // printf into a string of at most 1023 characters.
    RWEString format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    RWEString reportTitle() const { return RWEString(static_cast<const RWCString&>(*this)); }
    XMLQueryInterface& connection() { return _connection; }
    ReportDataManager& dataManager() { return _dataManager; }
    LogUser& log() { return _log; }
    // The data manager's stream of that handle.
    std::ostream& stream(int handle);
    // The report's own QUERY definition (owned by the query set).
    CvXMLElement* queryDefinition() const { return _query; }
    void setCurrentStream(std::ostream* os) { _currentStream = os; }

  protected:
    RWEString _scenarioId;
    CvXMLElement* _query;
    int _rowCount = 0;
    int _columnCount = 0;
    std::ostream* _currentStream = nullptr;

  private:
    // The current stream; throws "No current output stream for report: <name>" when unset.
    std::ostream& requireStream();

    LogUser& _log;
    XMLQueryInterface& _connection;
    ReportDataManager& _dataManager;
};
