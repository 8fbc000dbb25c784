// The process-wide scenario store: each scenario is read once from the data server (the
// fixed gateway request, or a stored query by its id) and shared through handles until a
// refresh drops it; ScenarioXML reads the reply into a new scenario, one instance per row that
// is neither a placeholder nor excluded.
#pragma once

#include <mutex>

#include "hubclient/xmlresponse.h"
#include "kitext/ordered.h"
#include "kitext/resizehash.h"
#include "kitext/rwestring.h"
#include "scenedefs/scenario.h"

class DSConnection;

class ScenarioManager {
  public:
    static ScenarioManager& instance();
    virtual ~ScenarioManager();

    // A handle on the scenario, read from the data server on first use of its id. Fetches are
    // serialised (request and parse included). Failures raise CvException with the trace
    // text "ScenarioManager::fetchScenarioDef"; nothing is registered then.
    ScenarioHandle fetchScenarioDef(const RWEString& scenarioId, const RWEString& queryId, DSConnection& connection);
    // Forgets every scenario; each is destroyed as soon as nobody uses it, and the call
    // returns only then. A thread that holds a handle must not call it (it would wait for
    // itself). Fetches meanwhile read fresh definitions. Always 1.
    int refreshScenarios();
    // Sends the request and answers the raw reply (empty, with nothing sent, for scenario
    // "-1" or when CV_IGNORESCENARIO is set). A query id that is not a decimal integer raises
    // CvException "Invalid scenario query id: " + id and sends nothing.
    RWEString runSQL(const RWEString& scenarioId, const RWEString& queryId, DSConnection& connection);

  private:
    ScenarioManager() = default;

    static ScenarioManager* _instance;
    static std::mutex _instanceMutex;
    static std::mutex _mutex;
    static RWEResizeHashTable _scenarios;
};

// Where the five values a scenario instance needs stand in a class's rows; -1 when absent.
class ScenarioDataIndex : public RWCollectableString {
  public:
    ScenarioDataIndex(const RWEString& className, int placeholderColumn, int excludedColumn, int defaultNameColumn,
                      int nameColumn, int labelColumn);
    ~ScenarioDataIndex() override;

    int placeholderColumn;
    int excludedColumn;
    int defaultNameColumn;
    int nameColumn;
    int labelColumn;
};

class ScenarioXML : public FlatXMLResponse {
  public:
    explicit ScenarioXML(Scenario* scenario);
    ~ScenarioXML() override;

    void endElement(const RWEString& name) override;
    void CData(const RWEString& text) override;
    // Failures raise CvException with the XML parser's message.
    void parse(const RWEString& text, State state) override;
    void handleSchema(const RWEString& name, const CvNamedValuePairs& attributes) override;
    void handleClass(const RWEString& name, const CvNamedValuePairs& attributes) override;
    void handleData(const RWEString& name, const CvNamedValuePairs& attributes) override;

    // The data rows read, instances made or not.
    int rows() const { return objectCount_; }

  private:
    // Receives each OBJECT's row from the base, whole and unescaped.
    class Rows : public XMLResponseTarget {
      public:
        explicit Rows(ScenarioXML& parser) : _parser(parser) {}
        void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& values) override;

      private:
        ScenarioXML& _parser;
    };
    void addRow(const RWEString& id, CvTokenizer& values);

    Scenario* _scenario;
    Rows _rows;
    ReportScenarioEntity* _currentEntity = nullptr;
    ScenarioDataIndex* _currentIndex = nullptr;
    RWESortedVector _indexes{64};
    RWEString _className;
    int _placeholderColumn = -1;
    int _excludedColumn = -1;
    int _defaultNameColumn = -1;
    int _nameColumn = -1;
    int _labelColumn = -1;
};
