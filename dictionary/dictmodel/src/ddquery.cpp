#include "dictmodel/ddquery.h"

#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "sysutil/loguser.h"

namespace {

RWEString decimal(int n) { return RWEString(std::to_string(n).c_str()); }

void addKey(RWHashTable& keys, const RWEString& key) {
    const RWCollectableString probe(key);
    if (!keys.find(&probe)) keys.insert(new RWCollectableString(key));
}

}  // namespace

// ---------------------------------------------------------------- reading a document

DDReader::DDReader() : _manager(std::make_unique<PRContextManager>(0)) {}

DDReader::~DDReader() = default;

// A document may hold its entity contexts in several runs. Shadow entities are made for the
// entities read before each run (each entity once); hubs and shadow links are made once,
// when the entity contexts are complete: before the first field, or at the end.
void DDReader::openClass(const RWEString& className, int) {
    if (className == "Table1") return;
    _currentClass = className;
    if (className == "EntityContext") preBuildEC();
    if (className == "DataDictionary" && _hubsPending) postBuildEC();
}

void DDReader::closeClass(const RWEString& className) {
    if (className == "EntityContext") _hubsPending = !_hubsBuilt;
    _currentClass = RWEString();
}

PRContextManager* DDReader::detach() {
    if (_hubsPending) postBuildEC();
    return _manager.release();
}

void DDReader::addObject(const RWEString&, const RWEString&, CvTokenizer& fields) {
    if (_currentClass == "Context")
        buildContext(fields);
    else if (_currentClass == "Entity")
        buildEntity(fields);
    else if (_currentClass == "EntityContext")
        buildEntityContext(fields);
    else if (_currentClass == "DictionarySummary")
        buildDictionarySummary(fields);
    else if (_currentClass == "DictionaryTable")
        buildDictionaryTable(fields);
    else if (_currentClass == "DictionaryFunction")
        buildDictionaryFunction(fields);
    else if (_currentClass == "DataDictionary")
        buildDataDictionary(fields);
}

void DDReader::buildContext(CvTokenizer& fields) {
    if (_manager) _manager->addContext(fields);
}
void DDReader::buildEntity(CvTokenizer& fields) {
    if (_manager) _manager->addEntity(fields);
}
void DDReader::buildEntityContext(CvTokenizer& fields) {
    if (_manager) _manager->addEntityContext(fields, 0);
}
void DDReader::buildDictionarySummary(CvTokenizer& fields) {
    if (_manager) _manager->addDictionarySummary(fields);
}
void DDReader::buildDictionaryTable(CvTokenizer& fields) {
    if (_manager) _manager->addDictionaryTable(fields);
}
void DDReader::buildDictionaryFunction(CvTokenizer& fields) {
    if (_manager) _manager->addDictionaryFunction(fields);
}
void DDReader::buildDataDictionary(CvTokenizer& fields) {
    if (_manager) _manager->addAttribute(fields, nullptr);
}
void DDReader::buildCalcDef(CvTokenizer&) {}
void DDReader::buildUDCs(CvTokenizer&) {}

void DDReader::preBuildEC() {
    if (_manager) _manager->buildShadowEntities();
}

void DDReader::postBuildEC() {
    _hubsPending = false;
    if (!_manager || _hubsBuilt) return;
    _hubsBuilt = true;
    _manager->buildHubs();
    _manager->buildShadows();
}

// ---------------------------------------------------------------- asking

PRDDQuery::PRDDQuery(LogUser& log, const RWEString& contextUse) : _log(log), _context(contextUse), _contextByUse(1) {}

PRDDQuery::PRDDQuery(LogUser& log, int contextId) : _log(log), _context(decimal(contextId)), _contextByUse(0) {}

PRDDQuery::~PRDDQuery() {
    _entityKeys.clearAndDestroy();
    _fieldKeys.clearAndDestroy();
}

void PRDDQuery::addEntity(const RWEString& entityId) { addKey(_entityKeys, _context + ":" + entityId); }
void PRDDQuery::addEntity(int entityId) { addEntity(decimal(entityId)); }
void PRDDQuery::addField(const RWEString& fieldId, const RWEString& entityId) {
    addKey(_fieldKeys, _context + ":" + entityId + ":" + fieldId);
}
void PRDDQuery::addField(const RWEString& fieldId, int entityId) { addField(fieldId, decimal(entityId)); }
void PRDDQuery::addField(int fieldId, const RWEString& entityId) { addField(decimal(fieldId), entityId); }
void PRDDQuery::addField(int fieldId, int entityId) { addField(decimal(fieldId), decimal(entityId)); }

CvXMLElement* PRDDQuery::buildQuery() {
    auto* query = new CvXMLElement(nullptr, "QUERY");
    query->setAttribute("Type", "DD", 0);
    CvXMLElement* dataset = query->appendElement("DATASET");
    dataset->setAttribute("Separator", "|", 0);
    xmlSchema(dataset);
    xmlData(dataset);
    return query;
}

void PRDDQuery::xmlSchema(CvXMLElement* dataset) {
    auto cls = [](const char* name, const char* member) {
        return RWEString("<CLASS Name=\"") + name + "\"><DATAMEMBER Name=\"" + member +
               "\" Type=\"STRING\"/></CLASS>";
    };
    const RWEString text = "<SCHEMA>" + cls("Context", _contextByUse ? "context_use" : "context_id") +
                           cls("Entity", "entity_id") + cls("Field", "field_id") + "</SCHEMA>";
    RWEString error;
    CvXMLElement* schema = CvXMLio::elementFromString(text, &error);
    if (!schema) {
        _log.log((error + "\n").data(), 2);
        return;
    }
    dataset->appendChild(schema);
}

void PRDDQuery::xmlData(CvXMLElement* dataset) {
    CvXMLElement* data = dataset->appendElement("DATA");
    auto add = [&](const char* cls, const RWEString& text) {
        CvXMLElement* o = data->appendElement("OBJECT");
        o->setAttribute("Class", cls, 0);
        o->appendCharacterData(text);
    };
    add("Context", _context);
    RWHashTableIterator entities(_entityKeys);
    while (RWCollectable* c = entities()) add("Entity", *static_cast<RWCollectableString*>(c));
    RWHashTableIterator fields(_fieldKeys);
    while (RWCollectable* c = fields()) add("Field", *static_cast<RWCollectableString*>(c));
}

CvXMLElement* PRDDQuery::execute(DSConnection& connection) {
    std::unique_ptr<CvXMLElement> query(buildQuery());
    return connection.runQuery(query.get());
}

CvXMLElement* PRDDQuery::execute(RWEString address, int timeout) {
    DSConnection connection(address, timeout * 1000, _log, 1);
    return execute(connection);
}

PRContextManager* PRDDQuery::getDD(CvXMLElement* answer) {
    if (!answer) return nullptr;
    DDReader reader;
    XMLResponse parser(&reader);
    // A data server's answer wraps the data set in RESPONSE; a written dictionary is the bare set.
    parser.parse(CvXMLio::writeToString(answer),
                 answer->getNodeName() == "DATASET" ? FlatXMLResponse::RESPONSE : FlatXMLResponse::START);
    return reader.detach();
}

PRContextManager* PRDDQuery::getDD(DSConnection& connection) {
    std::unique_ptr<CvXMLElement> answer(execute(connection));
    return getDD(answer.get());
}

PRContextManager* PRDDQuery::getDD(const RWEString& address, int timeout) {
    std::unique_ptr<CvXMLElement> answer(execute(address, timeout));
    return getDD(answer.get());
}

// ---------------------------------------------------------------- answering

PRDDQueryReader::PRDDQueryReader(PRContextManager& dictionary) : _dictionary(dictionary) {}

PRDDQueryReader::~PRDDQueryReader() {
    _entityKeys.clearAndDestroy();
    _fieldKeys.clearAndDestroy();
}

void PRDDQueryReader::addAttribute(const RWEString& name, const RWEString&) {
    if (name == "context_use") _contextByUse = 1;
    if (name == "entity_name") _entityByName = 1;
    if (name == "field_name") _fieldByName = 1;
}

void PRDDQueryReader::openClass(const RWEString& className, int) {
    if (className != "Table1") _currentClass = className;
}

void PRDDQueryReader::addObject(const RWEString&, const RWEString&, CvTokenizer& fields) {
    const RWEString token = fields.next();
    if (_currentClass == "Context") {
        const PRContext* c =
            _contextByUse ? _dictionary.findContextByUse(token) : _dictionary.findContextById(token);
        if (!c) throw CvException("Context: " + token + " not found.\n");
        _contextId = c->id();
    } else if (_currentClass == "Entity") {
        Tokenizer parts(token, 0);
        parts.next(':');
        const RWEString name = parts.next(':');
        const PREntity* e = _entityByName ? _dictionary.findEntityByName(name) : _dictionary.findEntityById(name);
        if (!e) throw CvException("Entity: " + name + " not found.\n");
        addKey(_entityKeys, _contextId + ":" + e->id());
    } else if (_currentClass == "Field") {
        Tokenizer parts(token, 0);
        parts.next(':');
        RWEString entity = parts.next(':');
        const RWEString field = parts.next(':');
        if (_entityByName) {
            const PREntity* e = _dictionary.findEntityByName(entity);
            entity = e ? e->id() : RWEString();
        }
        if (!entity.isNull()) addKey(_fieldKeys, _contextId + ":" + entity + ":" + field);
    }
}

CvXMLElement* PRDDQueryReader::xmlDataDictionary() {
    return _dictionary.xmlDataDictionary(_contextId, _entityKeys, _fieldKeys, _fieldByName);
}
