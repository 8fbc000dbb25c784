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

void appendAll(CvXMLElement* data, RWOrdered& objects) {
    for (RWCollectable* c : objects.items()) data->appendChild(static_cast<CvXMLElement*>(c));
    objects.clear();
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

void PRContextManagerXML::xmlSchema(CvXMLElement* schema) const {
    struct Class {
        const char* name;
        std::vector<const char*> members;
    };
    const std::vector<const char*> calc = {"field_id", "entity_id", "context_id", "field_name", "field_aggregator",
                                           "field_aggregator", "field_emits_aggregator", "field_header",
                                           "field_header2", "expression"};
    const Class classes[] = {
        {"Context", {"context_id", "context_name", "context_use"}},
        {"Entity",
         {"entity_id", "entity_name", "scenario_id", "defaultNameExpr", "fdn_attr", "reportNameExpr",
          "reportNameHeader", "baseEntityId"}},
        {"EntityContext", {"entity_id", "entity_id", "context_id", "parent_entity_id"}},
        {"DictionarySummary", {"summary_id", "span", "dtscope_id"}},
        {"DictionaryTable",
         {"table_id", "entity_id", "table_name", "summary_id", "summary_col", "is_time_series", "loader_source_id"}},
        {"DictionaryFunction", {"field_id", "sqlFunction", "frequency"}},
        {"DataDictionary",
         {"field_id", "context_id", "entity_id", "data_type", "field_name", "field_aggregator", "field_aggregator",
          "field_emits_aggregator", "field_header", "field_header2", "table_id", "table_column", "isFunction"}},
        {"SystemCalc", calc},
        {"UDC", calc},
    };
    for (const Class& c : classes) {
        CvXMLElement* cls = schema->appendElement("CLASS");
        cls->setAttribute("Name", c.name, 0);
        for (const char* m : c.members) {
            CvXMLElement* member = cls->appendElement("DATAMEMBER");
            member->setAttribute("Name", m, 0);
            member->setAttribute("Type", "STRING", 0);
        }
    }
}

CvXMLElement* PRContextManagerXML::xmlDataDictionary(const RWEString& contextId, RWHashTable& entities,
                                                     RWHashTable& fields, int byName) const {
    auto dataset = std::make_unique<CvXMLElement>(nullptr, "DATASET");
    dataset->setAttribute("Separator", "|", 0);
    xmlSchema(dataset->appendElement("SCHEMA"));
    xmlData(dataset->appendElement("DATA"), contextId, entities, fields, byName);
    return dataset.release();
}

void PRContextManagerXML::xmlData(CvXMLElement* data, const RWEString& contextId, RWHashTable& entities,
                                  RWHashTable& fields, int byName) const {
    const PRContext* context = findContextById(contextId);
    if (!context) throw CvException("Context: " + contextId + " not found.");
    data->appendChild(object("Context", context->cData()));
    for (int i = 0; i < nEntities(); ++i) {
        const PREntity* e = entity(i);
        if (entities.entries() == 0 || selected(entities, contextId + ":" + e->id()))
            data->appendChild(object("Entity", entityRecord(e)));
    }
    RWHashTableIterator summary(summaries());
    while (RWCollectable* c = summary())
        data->appendChild(object("DictionarySummary", static_cast<PRDictionarySummary*>(c)->cData()));
    xmlEntityContext(data, contextId, entities, fields, byName);
}

void PRContextManagerXML::xmlAttributeData(RWOrdered& fieldObjects, RWOrdered* tableObjects,
                                           RWOrdered& functionObjects, PRAttribute* attribute) const {
    if (attribute->isCalculated()) {
        attribute->xmlData(fieldObjects);  // set aside and dropped when the list is assembled
        return;
    }
    if (attribute->isHidden()) return;
    fieldObjects.insert(object("DataDictionary", attribute->cData()));
    const RWEString tableId = attribute->tableId();
    if (!tableObjects) {
        if (tableId.isNull())
            if (const PRFunctionSet* set = findFunctionSet(attribute->fieldId())) set->xmlData(functionObjects);
        return;
    }
    if (!tableId.isNull())
        if (const PRTableSet* set = findTableSet(tableId)) set->xmlData(*tableObjects);
    if (const PRFunctionSet* set = findFunctionSet(attribute->fieldId())) set->xmlData(functionObjects);
}

void PRContextManagerXML::xmlEntityContext(CvXMLElement* data, const RWEString& contextId, RWHashTable& entities,
                                           RWHashTable& fields, int byName) const {
    ObjectList ecs, fieldObjects, functions, tables;
    const PRContext* context = findContextById(contextId);
    if (!context) throw CvException("Context: " + contextId + " not found.");
    const bool allEntities = entities.entries() == 0;
    const PREntityContextList& list = context->entityContexts();
    for (int i = 0; i < list.entries(); ++i) {
        PREntityContext* ec = list.index(i);
        if (!ec || !ec->entity()) continue;
        if (!allEntities && !selected(entities, contextId + ":" + ec->entity()->id())) continue;
        ecs.items.insert(object("EntityContext", ec->cData()));
        if (!allEntities && fields.entries() != 0) continue;
        for (int k = 0; k < ec->nAttributes(); ++k)
            xmlAttributeData(fieldObjects.items, nullptr, functions.items, ec->attribute(k));
    }
    if (allEntities || fields.entries() == 0) {
        RWHashTableIterator it(tableSets());
        while (RWCollectable* c = it()) {
            const auto* set = static_cast<const PRTableSet*>(c);
            if (allEntities || selected(entities, contextId + ":" + set->entityId())) set->xmlData(tables.items);
        }
    } else {
        RWHashTableIterator it(fields);
        while (RWCollectable* c = it()) {
            const RWEString key(*static_cast<RWCollectableString*>(c));
            Tokenizer parts(key, 0);
            const RWEString keyContext = parts.next(':');
            const RWEString keyEntity = parts.next(':');
            const RWEString fieldKey = parts.next(':');
            PRAttribute* attribute = nullptr;
            if (!byName) {
                attribute = findAttributeById(keyContext, keyEntity, fieldKey);
            } else {
                // An unknown context or entity fails like an unknown field.
                const PRContext* c2 = findContextById(keyContext);
                const PREntity* e2 = findEntityById(keyEntity);
                if (c2 && e2) attribute = findAttribute(c2->use(), e2->name(), fieldKey);
            }
            if (!attribute)
                throw CvException("Invalid field: " + fieldKey + " in Entity: " + keyEntity + " Context: " + keyContext);
            xmlAttributeData(fieldObjects.items, &tables.items, functions.items, attribute);
        }
    }
    appendAll(data, tables.items);
    appendAll(data, functions.items);
    appendAll(data, ecs.items);
    // Calculation objects are set aside and dropped: the document carries none.
    const std::vector<RWCollectable*> all = fieldObjects.items.items();
    fieldObjects.items.clear();
    for (RWCollectable* c : all) {
        auto* o = static_cast<CvXMLElement*>(c);
        const RWEString cls = o->getAttribute("Class");
        if (cls == "UDC" || cls == "SystemCalc")
            delete o;
        else
            data->appendChild(o);
    }
}
