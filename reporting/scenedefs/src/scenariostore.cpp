#include "scenedefs/scenariostore.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "domtree/xmlparser.h"
#include "hubclient/dsconnection.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "kitext/tokenizer.h"
#include "sqlhelp/select.h"

// ---------------------------------------------------------------- the store

ScenarioManager* ScenarioManager::_instance = nullptr;
std::mutex ScenarioManager::_instanceMutex;
std::mutex ScenarioManager::_mutex;
RWEResizeHashTable ScenarioManager::_scenarios(101, 2);

ScenarioManager& ScenarioManager::instance() {
    std::lock_guard<std::mutex> lock(_instanceMutex);
    if (!_instance) _instance = new ScenarioManager;
    return *_instance;
}

ScenarioManager::~ScenarioManager() {
    std::lock_guard<std::mutex> lock(_mutex);
    _scenarios.clearAndDestroy();
}

ScenarioHandle ScenarioManager::fetchScenarioDef(const RWEString& scenarioId, const RWEString& queryId,
                                                 DSConnection& connection) {
    std::lock_guard<std::mutex> lock(_mutex);
    try {
        const RWCollectableString probe(scenarioId);
        auto* scenario = static_cast<Scenario*>(_scenarios.find(&probe));
        if (!scenario) {
            const RWEString reply = runSQL(scenarioId, queryId, connection);
            auto fresh = std::make_unique<Scenario>(scenarioId);
            ScenarioXML parser(fresh.get());
            parser.parse(reply, FlatXMLResponse::START);
            if (parser.rows() == 0)
                throw CvException("Scenario (" + scenarioId + "/" + queryId + ") returned no data.\n");
            scenario = fresh.release();
            _scenarios.insert(scenario);
        }
        return ScenarioHandle(scenario);
    } catch (CvException& e) {
        e.traceMessage("ScenarioManager::fetchScenarioDef");
        throw;
    }
}

int ScenarioManager::refreshScenarios() {
    std::vector<Scenario*> inUse;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const std::vector<RWCollectable*> all = _scenarios.items();
        _scenarios.clear();
        for (RWCollectable* c : all) {
            auto* scenario = static_cast<Scenario*>(c);
            if (scenario->userCount() == 0)
                delete scenario;
            else
                inUse.push_back(scenario);
        }
    }
    for (Scenario* scenario : inUse) {
        // Granted once every read grant is back. Nobody can ask again (the scenario is out of
        // the registry and has no users), so the grant goes back before the lock goes.
        delete scenario->acquireWriteLock();
        delete scenario;
    }
    return 1;
}

RWEString ScenarioManager::runSQL(const RWEString& scenarioId, const RWEString& queryId, DSConnection& connection) {
    if (std::getenv("CV_IGNORESCENARIO")) return RWEString();
    if (scenarioId == "-1") return RWEString();
    RWEString request;
    if (queryId.isNull()) {
        request =
            "<QUERY Type='GATEWAY'>  <SET_VALUE Name='GATEWAY.SpecialMembers' Value='1'/> "
            "<SET_VALUE Name='GATEWAY.DataSeparator' Value='|'/></QUERY>";
    } else {
        // The id comes from report definitions that clients send: only an integer is spliced.
        try {
            sqlhelp::sqlInteger(queryId);
        } catch (const CvException&) {
            throw CvException("Invalid scenario query id: " + queryId);
        }
        request = DSConnection::dataServerQuery(
            "select query_text from cvq_query_text where query_id = " + queryId + " order by query_row", 1, nullptr);
    }
    return connection.runQueryString(request);
}

// ---------------------------------------------------------------- the reply parser

ScenarioDataIndex::ScenarioDataIndex(const RWEString& className, int placeholder, int excluded, int defaultName,
                                     int name, int label)
    : RWCollectableString(className),
      placeholderColumn(placeholder),
      excludedColumn(excluded),
      defaultNameColumn(defaultName),
      nameColumn(name),
      labelColumn(label) {}

ScenarioDataIndex::~ScenarioDataIndex() = default;

ScenarioXML::ScenarioXML(Scenario* scenario) : FlatXMLResponse(nullptr), _scenario(scenario), _rows(*this) {
    target_ = &_rows;
}

ScenarioXML::~ScenarioXML() { _indexes.clearAndDestroy(); }

void ScenarioXML::parse(const RWEString& text, State state) {
    updateState(state);
    objectCount_ = 0;
    pendingRow_ = RWEString();
    hasPendingRow_ = false;
    CvXMLParser parser(*this, CvXMLParser::ELEMENTS | CvXMLParser::TEXT | CvXMLParser::CDATA);
    if (!parser.parse(text, 1)) throw CvException(parser.errorMessage());
}

void ScenarioXML::handleSchema(const RWEString& name, const CvNamedValuePairs& attributes) {
    if (name == "CLASS") {
        updateState(CLASS);
        attributeCount_ = 0;
        _className = attributes.value("Name");
        if (_className.isNull()) throw CvException("Unrecognized entity name: " + _className);
        // Each class has its own positions: a member it lacks reads empty.
        _placeholderColumn = _excludedColumn = _defaultNameColumn = _nameColumn = _labelColumn = -1;
        _scenario->addScenarioEntity(_className);
        return;
    }
    if (name == "PACKAGES_USED") return updateState(PACKAGES_USED);
    throw CvException("XML: Unexpected tag in SCHEMA: " + name);
}

void ScenarioXML::handleClass(const RWEString& name, const CvNamedValuePairs& attributes) {
    if (name == "DATAMEMBER") {
        updateState(DATAMEMBER);
        const RWEString& member = attributes.value("Name");
        if (member == "Placeholder")
            _placeholderColumn = attributeCount_;
        else if (member == "Excluded")
            _excludedColumn = attributeCount_;
        else if (member == "DefaultName")
            _defaultNameColumn = attributeCount_;
        else if (member == "Name")
            _nameColumn = attributeCount_;
        else if (member == "Label")
            _labelColumn = attributeCount_;
        ++attributeCount_;
        return;
    }
    if (name == "ID") return updateState(ID);
    if (name == "PARENT") return updateState(PARENT);
    throw CvException("XML: Unexpected tag in CLASS: " + name);
}

void ScenarioXML::handleData(const RWEString& name, const CvNamedValuePairs& attributes) {
    if (name != "OBJECT") throw CvException("XML: Unexpected tag in DATA: " + name);
    updateState(OBJECT);
    objectId_ = attributes.value("Id");
    _className = attributes.value("Class");
    if (_currentIndex && RWEString(*_currentIndex) == _className) return;
    const RWCollectableString probe(_className);
    _currentIndex = static_cast<ScenarioDataIndex*>(_indexes.find(&probe));
    _currentEntity = _scenario->scenarioEntity(_className);
    if (!_currentIndex || !_currentEntity) {
        _currentIndex = nullptr;
        throw CvException("XML error. Unrecognised OBJECT (entity): " + _className);
    }
}

void ScenarioXML::CData(const RWEString& text) {
    if (state() == PACKAGES_USED) return;
    if (state() != OBJECT || !_currentIndex) throw CvException("XML error. Unexpected CDATA: " + text);
    // The base joins a row split over sections and hands it, unescaped, to addRow.
    FlatXMLResponse::CData(text);
}

void ScenarioXML::Rows::addObject(const RWEString& id, const RWEString&, CvTokenizer& values) {
    _parser.addRow(id, values);
}

void ScenarioXML::addRow(const RWEString& id, CvTokenizer& values) {
    bool placeholder = false, excluded = false;
    RWEString defaultName, name, label;
    // Empty fields are kept, so positions count every separator.
    for (int col = 0; !values.end(); ++col) {
        const RWEString field = values.next();
        if (col == _currentIndex->placeholderColumn)
            placeholder = field == "1";
        else if (col == _currentIndex->excludedColumn)
            excluded = field == "1";
        else if (col == _currentIndex->defaultNameColumn)
            defaultName = field;
        else if (col == _currentIndex->nameColumn)
            name = field;
        else if (col == _currentIndex->labelColumn)
            label = field;
    }
    if (ScenarioInstance* instance =
            _currentEntity->addInstance(id, placeholder || excluded ? 1 : 0, defaultName, name, label))
        _scenario->addToHash(instance);
}

void ScenarioXML::endElement(const RWEString& name) {
    switch (state()) {
        case PACKAGES_USED:
            return updateState(SCHEMA);
        case DATA:
            return updateState(DATASET);
        case SCHEMA:
            _currentEntity = nullptr;
            return updateState(DATASET);
        case CLASS:
            _indexes.insert(new ScenarioDataIndex(_className, _placeholderColumn, _excludedColumn, _defaultNameColumn,
                                                  _nameColumn, _labelColumn));
            return updateState(SCHEMA);
        default:
            return FlatXMLResponse::endElement(name);
    }
}
