// HarnexConfigReport: the base of every configuration report. A report is made for one
// task, configured from its task row, generated (preBuild, buildReport, postBuild) and asked
// for its steering data, each once. The collectable string is the report name, which is
// also the Name of the report's own QUERY definition in the data manager's query set; the
// definition belongs to the query set. The base writes tab-separated report files through
// the current output stream (one of the data manager's streams), shapes field values by
// type and replaces entity placeholders in statement texts by local ids.
#pragma once

#include <iosfwd>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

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
    virtual RWEString queryFromXml(CvXMLElement* definition);
    virtual CvXMLElement* getQueryByName(RWEString name);
    virtual CvXMLElement* runXmlQuery(CvXMLElement* definition);
    virtual CvXMLElement* runXmlQueryByName(RWEString name);
    // The first occurrence of each placeholder "%system" ... "%slaf" replaced by the local
    // id for its entity, in that order; a local id other than letters, digits, '_', '.'
    // and '-' throws "Unsafe local id for <entity>: <id>".
    virtual RWEString replaceEntities(RWEString text, int instance);
    virtual void doSingleSelect(RWEStringCollection& out, RWEString statement);
    virtual void augmentScenarioTable(RWEString entity, RWEString scenarioId);
    virtual void augmentScenarioTable(RWEString entity);  // nothing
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
    virtual int outputXML(std::ostream& os, CvXMLElement* row, RWEStringCollection& columns,
                          int field, int column, RWEString prefix, RWEString suffix);
    virtual int getXMLValue(RWEString& value, CvXMLElement* row, RWEStringCollection& columns,
                            int field, int column, RWEString& title);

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
