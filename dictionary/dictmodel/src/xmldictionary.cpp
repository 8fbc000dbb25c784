#include <functional>
#include <memory>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "dictmodel/functionsets.h"
#include "dictmodel/records.h"
#include "dictmodel/tablesets.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "recordtext.h"

namespace {

// Every "Table1" row of a select dataset, as a tokenizer, to `read`. With `needText` a row
// whose text is empty is skipped; otherwise only a row without character data is.
template <class Read>
void eachRow(CvXMLElement* answer, bool needText, Read read) {
    if (!answer) return;
    RWOrdered rows = answer->getNamedElements("DATASET.DATA.OBJECT");
    for (RWCollectable* c : rows.items()) {
        auto* row = static_cast<CvXMLElement*>(c);
        if (row->getAttribute("Class") != "Table1" || !row->getCharacterData()) continue;
        const RWEString text = row->getCharacterDataString();
        if (needText && text.isNull()) continue;
        CvStringTokenizer tokens(text, '|', 0, '\x7f');
        read(tokens);
    }
}

CvXMLElement* object(const char* cls, const RWEString& text) {
    auto* o = new CvXMLElement(nullptr, "OBJECT");
    o->setAttribute("Class", cls, 0);
    o->appendCharacterData(text);
    return o;
}

bool selected(RWHashTable& keys, const RWEString& key) {
    const RWCollectableString probe(key);
    return keys.find(&probe) != nullptr;
}

// The Entity record in the order the reader takes it (eight fields).
RWEString entityRecord(const PREntity* e) {
    return dictrecord::join({e->id(), e->name(), dictrecord::decimal(e->scenario()), e->defaultNameExpr(),
                             e->fullNameAttr(), e->reportNameExpr(), e->reportNameHeader(), e->baseEntityId()});
}

// Objects owned by the lists until they are appended or the writer fails.
struct ObjectList {
    RWOrdered items;
    ~ObjectList() { items.clearAndDestroy(); }
};

}  // namespace

PRContextManagerXML::PRContextManagerXML(int udrFlag) : PRContextManagerBasic(udrFlag) {}
PRContextManagerXML::~PRContextManagerXML() = default;

int PRContextManagerXML::configureContext(CvXMLElement* dataset) {
    eachRow(dataset, false, [&](CvTokenizer& t) { addContext(t); });
    return 1;
}

int PRContextManagerXML::configureEntity(CvXMLElement* dataset) {
    eachRow(dataset, false, [&](CvTokenizer& t) { addEntity(t); });
    return 1;
}

int PRContextManagerXML::configureEntityContext(CvXMLElement* dataset) {
    buildShadowEntities();
    eachRow(dataset, false, [&](CvTokenizer& t) { addEntityContext(t, 0); });
    buildHubs();
    buildShadows();
    return 1;
}

int PRContextManagerXML::configureDictionarySummary(CvXMLElement* dataset) {
    eachRow(dataset, false, [&](CvTokenizer& t) { addDictionarySummary(t); });
    return 1;
}

int PRContextManagerXML::configureDictionaryTable(CvXMLElement* dataset) {
    int result = 1;
    eachRow(dataset, false, [&](CvTokenizer& t) {
        if (!addDictionaryTable(t)) result = 0;
    });
    return result;
}

int PRContextManagerXML::configureDictionaryFunction(CvXMLElement* dataset) {
    int result = 1;
    eachRow(dataset, true, [&](CvTokenizer& t) {
        if (!addDictionaryFunction(t)) result = 0;
    });
    return result;
}

int PRContextManagerXML::configureAttributes(CvXMLElement* dataset) {
    PREntityContext* hint = nullptr;
    eachRow(dataset, true, [&](CvTokenizer& t) { hint = addAttribute(t, hint); });
    return 1;
}

int PRContextManagerXML::augmentPDCTable(CvXMLElement* dataset, int system) {
    PREntityContext* hint = nullptr;
    eachRow(dataset, true, [&](CvTokenizer& t) { addPDC(t, system, &hint); });
    return 1;
}

// ---------------------------------------------------------------- the document

CvXMLElement* PRContextManagerXML::xmlDataDictionary(const RWEString& contextId, RWHashTable& entities,
                                                     RWHashTable& fields, int byName) const {
    auto dataset = std::make_unique<CvXMLElement>(nullptr, "DATASET");
    dataset->setAttribute("Separator", "|", 0);
    xmlSchema(dataset->appendElement("SCHEMA"));
    xmlData(dataset->appendElement("DATA"), contextId, entities, fields, byName);
    return dataset.release();
}

// ---------------------------------------------------------------- the schema

void PRContextManagerXML::xmlSchema(CvXMLElement* schema) const {
    xmlContextSchema(schema);
    xmlEntitySchema(schema);
    xmlEntityContextSchema(schema);
    xmlDictionarySummarySchema(schema);
    xmlDictionaryTableSchema(schema);
    xmlDictionaryFunctionSchema(schema);
    xmlDDSchema(schema);
    xmlSysCalcSchema(schema);
    xmlUDCSchema(schema);
}

void PRContextManagerXML::addToSchema(CvXMLElement* classElement, const RWEString& name,
                                      const RWEString& type) const {
    CvXMLElement* member = classElement->appendElement("DATAMEMBER");
    member->setAttribute("Name", name, 0);
    member->setAttribute("Type", type, 0);
}

namespace {

// One CLASS of STRING members.
CvXMLElement* schemaClass(CvXMLElement* schema, const char* name) {
    CvXMLElement* cls = schema->appendElement("CLASS");
    cls->setAttribute("Name", name, 0);
    return cls;
}

// The members of the two calculation classes.
const char* const kCalcMembers[] = {"field_id", "entity_id", "context_id", "field_name",
                                    "field_aggregator", "field_aggregator", "field_emits_aggregator",
                                    "field_header", "field_header2", "expression"};

}  // namespace

void PRContextManagerXML::xmlContextSchema(CvXMLElement* schema) const {
    CvXMLElement* cls = schemaClass(schema, "Context");
    for (const char* m : {"context_id", "context_name", "context_use"}) addToSchema(cls, m, "STRING");
}

void PRContextManagerXML::xmlEntitySchema(CvXMLElement* schema) const {
    CvXMLElement* cls = schemaClass(schema, "Entity");
    // The eight fields in the order the Entity reader takes them.
    for (const char* m : {"entity_id", "entity_name", "scenario_id", "defaultNameExpr", "fdn_attr", "reportNameExpr",
                          "reportNameHeader", "baseEntityId"})
        addToSchema(cls, m, "STRING");
}

void PRContextManagerXML::xmlEntityContextSchema(CvXMLElement* schema) const {
    CvXMLElement* cls = schemaClass(schema, "EntityContext");
    for (const char* m : {"entity_id", "entity_id", "context_id", "parent_entity_id"}) addToSchema(cls, m, "STRING");
}

void PRContextManagerXML::xmlDictionarySummarySchema(CvXMLElement* schema) const {
    CvXMLElement* cls = schemaClass(schema, "DictionarySummary");
    for (const char* m : {"summary_id", "span", "dtscope_id"}) addToSchema(cls, m, "STRING");
}

void PRContextManagerXML::xmlDictionaryTableSchema(CvXMLElement* schema) const {
    CvXMLElement* cls = schemaClass(schema, "DictionaryTable");
    for (const char* m :
         {"table_id", "entity_id", "table_name", "summary_id", "summary_col", "is_time_series", "loader_source_id"})
        addToSchema(cls, m, "STRING");
}

void PRContextManagerXML::xmlDictionaryFunctionSchema(CvXMLElement* schema) const {
    CvXMLElement* cls = schemaClass(schema, "DictionaryFunction");
    for (const char* m : {"field_id", "sqlFunction", "frequency"}) addToSchema(cls, m, "STRING");
}

void PRContextManagerXML::xmlDDSchema(CvXMLElement* schema) const {
    CvXMLElement* cls = schemaClass(schema, "DataDictionary");
    for (const char* m : {"field_id", "context_id", "entity_id", "data_type", "field_name", "field_aggregator",
                          "field_aggregator", "field_emits_aggregator", "field_header", "field_header2", "table_id",
                          "table_column", "isFunction"})
        addToSchema(cls, m, "STRING");
}

void PRContextManagerXML::xmlSysCalcSchema(CvXMLElement* schema) const {
    CvXMLElement* cls = schemaClass(schema, "SystemCalc");
    for (const char* m : kCalcMembers) addToSchema(cls, m, "STRING");
}

void PRContextManagerXML::xmlUDCSchema(CvXMLElement* schema) const {
    CvXMLElement* cls = schemaClass(schema, "UDC");
    for (const char* m : kCalcMembers) addToSchema(cls, m, "STRING");
}

// ---------------------------------------------------------------- the data

void PRContextManagerXML::xmlData(CvXMLElement* data, const RWEString& contextId, RWHashTable& entities,
                                  RWHashTable& fields, int byName) const {
    xmlContext(data, contextId);
    xmlEntity(data, contextId, entities);
    xmlDictionarySummary(data);
    xmlEntityContext(data, contextId, entities, fields, byName);
}

void PRContextManagerXML::xmlContext(CvXMLElement* data, const RWEString& contextId) const {
    const PRContext* context = xmlFindContext(contextId);
    if (!context) throw CvException("Context: " + contextId + " not found.");
    xmlContextData(data, context);
}

void PRContextManagerXML::xmlContextData(CvXMLElement* data, const PRContext* context) const {
    data->appendChild(object("Context", context->cData()));
}

void PRContextManagerXML::xmlEntity(CvXMLElement* data, const RWEString& contextId, RWHashTable& entities,
                                    const RWOrdered& allEntities) const {
    const bool all = entities.entries() == 0;
    for (RWCollectable* c : allEntities.items()) {
        const auto* e = static_cast<const PREntity*>(c);
        if (all || selected(entities, contextId + ":" + e->id())) xmlEntityData(data, e);
    }
}

void PRContextManagerXML::xmlEntity(CvXMLElement* data, const RWEString& contextId, RWHashTable& entities) const {
    xmlEntity(data, contextId, entities, entityList());
}

void PRContextManagerXML::xmlEntityData(CvXMLElement* data, const PREntity* entity) const {
    data->appendChild(object("Entity", entityRecord(entity)));
}

void PRContextManagerXML::xmlDictionarySummary(CvXMLElement* data, const RWEResizeHashTable& summaries) const {
    RWHashTableIterator summary(summaries);
    while (RWCollectable* c = summary())
        data->appendChild(object("DictionarySummary", static_cast<PRDictionarySummary*>(c)->cData()));
}

void PRContextManagerXML::xmlDictionarySummary(CvXMLElement* data) const { xmlDictionarySummary(data, summaries()); }

void PRContextManagerXML::xmlEntityContext(CvXMLElement* data, const RWEString& contextId, RWHashTable& entities,
                                           RWHashTable& fields, int byName) const {
    ObjectList ecs, fieldObjects, functions, tables;
    const PRContext* context = xmlFindContext(contextId);
    if (!context) throw CvException("Context: " + contextId + " not found.");
    const bool allEntities = entities.entries() == 0;
    const PREntityContextList& list = context->entityContexts();
    for (int i = 0; i < list.entries(); ++i) {
        PREntityContext* ec = list.index(i);
        if (!ec || !ec->entity()) continue;
        if (!allEntities && !selected(entities, contextId + ":" + ec->entity()->id())) continue;
        xmlEntityContextData(ecs.items, ec);
        if (!allEntities && fields.entries() != 0) continue;
        xmlAttribute(fieldObjects.items, functions.items, ec);
    }
    if (allEntities || fields.entries() == 0)
        xmlDictionaryTable(tables.items, entities, contextId);
    else
        xmlAttribute(fieldObjects.items, tables.items, functions.items, fields, byName);
    assembleList(data, ecs.items, fieldObjects.items, tables.items, functions.items);
}

void PRContextManagerXML::xmlEntityContextData(RWOrdered& list, const PREntityContext* entityContext) const {
    list.insert(object("EntityContext", entityContext->cData()));
}

void PRContextManagerXML::xmlAttribute(RWOrdered& fieldObjects, RWOrdered& functionObjects,
                                       PREntityContext* entityContext) const {
    for (int k = 0; k < entityContext->nAttributes(); ++k)
        xmlAttributeData(fieldObjects, functionObjects, entityContext->attribute(k));
}

void PRContextManagerXML::xmlAttribute(RWOrdered& fieldObjects, RWOrdered& tableObjects, RWOrdered& functionObjects,
                                       RWHashTable& fields, int byName) const {
    RWHashTableIterator it(fields);
    while (RWCollectable* c = it()) {
        const RWEString key(*static_cast<RWCollectableString*>(c));
        Tokenizer parts(key, 0);
        const RWEString keyContext = parts.next(':');
        const RWEString keyEntity = parts.next(':');
        const RWEString fieldKey = parts.next(':');
        const PRAttribute* attribute = nullptr;
        if (!byName) {
            attribute = xmlFindAttributeById(keyContext, keyEntity, fieldKey);
        } else {
            // An unknown context or entity fails like an unknown field.
            const PRContext* context = xmlFindContext(keyContext);
            const PREntity* entity = xmlFindEntity(keyEntity);
            if (context && entity) attribute = xmlFindAttribute(context->use(), entity->name(), fieldKey);
        }
        if (!attribute)
            throw CvException("Invalid field: " + fieldKey + " in Entity: " + keyEntity + " Context: " + keyContext);
        xmlAttributeData(fieldObjects, tableObjects, functionObjects, attribute);
    }
}

namespace {

// Calculated attributes add their own object (dropped by assembleList); hidden ones nothing.
// True when the attribute's "DataDictionary" object went to the list.
bool fieldObject(RWOrdered& fieldObjects, const PRAttribute* attribute) {
    if (attribute->isCalculated()) {
        attribute->xmlData(fieldObjects);
        return false;
    }
    if (attribute->isHidden()) return false;
    fieldObjects.insert(object("DataDictionary", attribute->cData()));
    return true;
}

}  // namespace

void PRContextManagerXML::xmlAttributeData(RWOrdered& fieldObjects, RWOrdered& functionObjects,
                                           const PRAttribute* attribute) const {
    if (!fieldObject(fieldObjects, attribute)) return;
    if (attribute->tableId().isNull())
        if (const PRFunctionSet* set = xmlFindFunctionSet(attribute->fieldId())) set->xmlData(functionObjects);
}

void PRContextManagerXML::xmlAttributeData(RWOrdered& fieldObjects, RWOrdered& tableObjects,
                                           RWOrdered& functionObjects, const PRAttribute* attribute) const {
    if (!fieldObject(fieldObjects, attribute)) return;
    const RWEString tableId = attribute->tableId();
    if (!tableId.isNull())
        if (const PRTableSet* set = xmlFindTableSet(tableId)) set->xmlData(tableObjects);
    if (const PRFunctionSet* set = xmlFindFunctionSet(attribute->fieldId())) set->xmlData(functionObjects);
}

void PRContextManagerXML::xmlDictionaryTable(RWOrdered& tableObjects, RWHashTable& entities,
                                             const RWEString& contextId, const RWEResizeHashTable& tableSets) const {
    const bool all = entities.entries() == 0;
    RWHashTableIterator it(tableSets);
    while (RWCollectable* c = it()) {
        const auto* set = static_cast<const PRTableSet*>(c);
        if (all || selected(entities, contextId + ":" + set->entityId())) set->xmlData(tableObjects);
    }
}

void PRContextManagerXML::xmlDictionaryTable(RWOrdered& tableObjects, RWHashTable& entities,
                                             const RWEString& contextId) const {
    xmlDictionaryTable(tableObjects, entities, contextId, tableSets());
}

void PRContextManagerXML::xmlDictionaryFunction(RWOrdered& functionObjects,
                                                const RWEResizeHashTable& functionSets) const {
    RWHashTableIterator it(functionSets);
    while (RWCollectable* c = it()) static_cast<const PRFunctionSet*>(c)->xmlData(functionObjects);
}

void PRContextManagerXML::xmlDictionaryFunction(RWOrdered& functionObjects) const {
    xmlDictionaryFunction(functionObjects, functionSets());
}

void PRContextManagerXML::assembleList(CvXMLElement* data, RWOrdered& entityContexts, RWOrdered& fieldObjects,
                                       RWOrdered& tableObjects, RWOrdered& functionObjects) const {
    // Each list hands its objects over first: one that is dropped, or left over by a
    // failure, is destroyed exactly once.
    auto move = [&](RWOrdered& list, bool dropCalculations) {
        std::vector<std::unique_ptr<CvXMLElement>> objects;
        objects.reserve(list.entries());
        for (RWCollectable* c : list.items()) objects.emplace_back(static_cast<CvXMLElement*>(c));
        list.clear();
        for (std::unique_ptr<CvXMLElement>& o : objects) {
            if (dropCalculations) {
                const RWEString cls = o->getAttribute("Class");
                if (cls == "UDC" || cls == "SystemCalc") continue;
            }
            data->appendChild(o.release());
        }
    };
    move(tableObjects, false);
    move(functionObjects, false);
    move(entityContexts, false);
    // Calculation objects are set aside and dropped: the document carries none.
    move(fieldObjects, true);
}

// ---------------------------------------------------------------- look-ups

PRContext* PRContextManagerXML::xmlFindContext(const RWEString& id) const { return findContextById(id); }
PREntity* PRContextManagerXML::xmlFindEntity(const RWEString& id) const { return findEntityById(id); }
PRAttribute* PRContextManagerXML::xmlFindAttribute(const RWEString& use, const RWEString& entityName,
                                                   const RWEString& fieldName) const {
    return findAttribute(use, entityName, fieldName);
}
PRAttribute* PRContextManagerXML::xmlFindAttributeById(const RWEString& contextId, const RWEString& entityId,
                                                       const RWEString& fieldId) const {
    return findAttributeById(contextId, entityId, fieldId);
}
PRFunctionSet* PRContextManagerXML::xmlFindFunctionSet(const RWEString& fieldId) const {
    return findFunctionSet(fieldId);
}
PRTableSet* PRContextManagerXML::xmlFindTableSet(const RWEString& tableId) const { return findTableSet(tableId); }
