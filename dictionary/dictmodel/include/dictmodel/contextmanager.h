// The data dictionary of one use (traffic or user-defined reports): the contexts and
// entities with their look-ups, the table sets, function sets, summaries, entity instances
// and predefined calculations, the readers that build all of it from "|"-records, field
// placement on own, shadow and table entity contexts, hubs, and the counted handle that
// shares a dictionary between threads and plug-ins.
#pragma once

#include <iosfwd>
#include <memory>

#include "dictmodel/contexts.h"
#include "dictmodel/instances.h"
#include "formula/pdc.h"
#include "gwmodel/repository.h"
#include "kit/collections.h"
#include "kitext/resizehash.h"
#include "kitext/simplehandle.h"
#include "kitext/timeaggregation.h"

class CvExpCalcDef;
class CvTokenizer;
class CvXMLElement;
class PRContextManager;
class PRDictionarySummary;
class PRFunctionSet;
class PRTableSet;
class RWIterator;

class PREntityContextResolver {
  public:
    virtual ~PREntityContextResolver();
    virtual PREntityContext* findEntityContext(const RWEString& contextId, const RWEString& entityId) const = 0;
};

// The contexts and entities of a dictionary (owned), with their look-ups.
class PRContextManagerContainer : public PREntityContextResolver {
  public:
    PRContextManagerContainer() = default;
    PRContextManagerContainer(const PRContextManagerContainer&) = delete;
    PRContextManagerContainer& operator=(const PRContextManagerContainer&) = delete;
    ~PRContextManagerContainer() override;

    void addContext(PRContext* context);
    void addEntity(PREntity* entity);
    PRContext* context(int i) const;
    PREntity* entity(int i) const;
    int nContexts() const { return static_cast<int>(_contexts.entries()); }
    int nEntities() const { return static_cast<int>(_entities.entries()); }
    // The entities in the order they were added.
    const RWOrdered& entityList() const { return _entities; }

    PRContext* findContextById(const RWEString& id) const;
    PRContext* findContextByName(const RWEString& name) const;
    PRContext* findContextByUse(const RWEString& use) const;
    PREntity* findEntityById(const RWEString& id) const;
    // Ignores letter case.
    PREntity* findEntityByName(const RWEString& name) const;
    RWEString getEntityName(const RWEString& id) const;
    RWEString getEntityId(const RWEString& name) const;

    PREntityContext* findEntityContext(PRContext* context, PREntity* entity) const;
    PREntityContext* findEntityContext(PRContext* context, const RWEString& entityId) const;
    PREntityContext* findEntityContext(const RWEString& contextId, PREntity* entity) const;
    PREntityContext* findEntityContext(const RWEString& contextId, const RWEString& entityId) const override;
    // The hint-assisted forms: a hint whose ids match saves the searches.
    PREntityContext* findEntityContext(const RWEString& contextId, const RWEString& entityId,
                                       PREntityContext* hint) const;
    PREntityContext* findEntityContext(PRContext* context, PREntity* entity, PREntityContext* hint) const;
    PREntity* findEntity(const RWEString& entityId, PREntityContext* hint) const;
    PRContext* findContext(const RWEString& contextId, PREntityContext* hint) const;

    // Contexts first (with their entity contexts), then entities.
    void clearAndDestroy();

  private:
    RWOrdered _contexts;
    RWOrdered _entities;
};

class PRContextManagerBasic : public PRContextManagerContainer, public CvSimpleBody {
  public:
    // The ids of the four hub entities of every context.
    static const RWEString timeAndElementId;  // "CVTaEEntityId__"
    static const RWEString elementAndTimeId;  // "CVEaTEntityId__"
    static const RWEString allId;             // "CVAllEntityId__"
    static const RWEString busyHourId;        // "CVBHREntityId__"

    // udrFlag 0: the traffic dictionary; 1: the user-defined report dictionary.
    explicit PRContextManagerBasic(int udrFlag);
    ~PRContextManagerBasic() override;

    // The manager as the full dictionary, for the contexts it makes; null for a basic one.
    virtual PRContextManager* asContextManager() { return nullptr; }
    int udrFlag() const { return _udrFlag; }

    PRContext* createContext(const RWEString& id, const RWEString& name, const RWEString& use);
    PREntity* createEntity(const RWEString& id, const RWEString& name, int scenario, const RWEString& defaultNameExpr,
                           const RWEString& fdnAttr, const RWEString& reportNameExpr,
                           const RWEString& reportNameHeader, const RWEString& baseEntityId, int last);
    // A predefined calculation and its attribute on the entity context; null for an unknown
    // entity context or a name it already has.
    CvExpCalcDef* addPDC(const RWEString& entityId, const RWEString& contextId, const RWEString& name,
                         const RWEString& aggregation, const RWEString& timeAggregation,
                         const RWEString& emitsAggregation, const RWEString& header, const RWEString& header2,
                         const RWEString& expression, int system, const RWEString& fieldId, PREntityContext* hint);
    CvExpCalcDef* addPDCUDC(const RWEString& entityId, const RWEString& contextId, const RWEString& name,
                            const RWEString& aggregation, const RWEString& timeAggregation,
                            const RWEString& emitsAggregation, const RWEString& header, const RWEString& header2,
                            const RWEString& expression, const RWEString& fieldId, PREntityContext* hint);
    // Parses every predefined calculation; always 1.
    int buildPDCTable(int flag);

    PREntityContext* findAll(const RWEString& contextId) const;
    PREntityContext* findElementAndTime(const RWEString& contextId) const;
    PREntityContext* findTimeAndElement(const RWEString& contextId) const;
    PREntityContext* findBHR(const RWEString& contextId) const;
    PRAttribute* findAttribute(const RWEString& use, const RWEString& entityName, const RWEString& attrName) const;
    PRAttribute* findAttributeById(const RWEString& contextId, const RWEString& entityId,
                                   const RWEString& fieldId) const;
    PRTableSet* findTableSet(const RWEString& tableId) const;
    PRFunctionSet* findFunctionSet(const RWEString& fieldId) const;
    PRDictionarySummary* findDictionarySummary(const RWEString& summaryId) const;
    PREntityInstance* entityInstance(const RWEString& instanceId) const;
    RWEString tableName(const RWEString& tableId, const RWEString& summaryId) const;
    RWEString functionName(const RWEString& fieldId, const RWEString& summaryId) const;
    // The level 'N' for an unknown summary.
    CvTimeAggregation timeAggregation(const RWEString& summaryId) const;
    int tableIsTimeSeries(const RWEString& tableName) const;
    RWEString entityNameFromTable(const RWEString& tableName) const;
    PREntityContext* entityForField(const RWEString& fieldName, PREntityContext* ec) const;
    // Signed distance in the hierarchy; throws CvException for an unknown context or entity.
    int separation(const RWEString& contextId, const RWEString& entityName1, const RWEString& entityName2) const;
    // The expression that reaches the field of `to` from `from`.
    RWEString fieldExpression(PREntityContext* from, PREntityContext* to, const RWEString& fieldName) const;

    void getAllInstances(RWCollection& out, const RWEString& entityId) const;
    void translateInstances(RWCollection& out, RWIterator& ids) const;
    // New RWCollectableStrings of the "0" tables of the entity's time-series table sets
    // (the caller owns them).
    void tablesForEntity(RWCollection& out, const RWEString& entityId) const;
    void buildEntityNameList(RWCollection& out) const;
    void show(std::ostream& out) const;

    // Record readers ("|"-records through a tokenizer).
    void addContext(CvTokenizer& record);
    void addEntity(CvTokenizer& record);
    void addEntityContext(CvTokenizer& record, int shadow);
    void addDictionarySummary(CvTokenizer& record);
    // Throws CvException for an unknown summary.
    int addDictionaryTable(CvTokenizer& record);
    int addDictionaryFunction(CvTokenizer& record);
    CvExpCalcDef* addPDC(CvTokenizer& record, int system, PREntityContext** hint);
    void addEntityInstance(CvTokenizer& record);
    // A field record: the field goes to its entity's own, shadow or table entity context.
    // Answers the record's entity context (the hint for the next record).
    PREntityContext* addAttribute(CvTokenizer& record, PREntityContext* hint);
    // A stored attribute straight onto the entity context of (use, entity name).
    PREntityContext* addAttribute(const RWEString& use, const RWEString& entityName, const RWEString& fieldName,
                                  const RWEString& typeName, const RWEString& aggregation,
                                  const RWEString& timeAggregation, const RWEString& emitsAggregation,
                                  const RWEString& header, const RWEString& header2, PRTableSet* tableSet,
                                  const RWEString& tableColumn, const RWEString& fieldId,
                                  CvRepository::Type repositoryType, PREntityContext* hint);
    PREntityContext* getTableEntity(PREntityContext* ec, const RWEString& tableName);
    // After the entity records: the shadow of every entity read since the last call (the
    // first call shadows all), never of a shadow, hub or table entity made here.
    void buildShadowEntities();
    void buildShadows();
    void buildHubs();
    void addConstant(const RWEString& entityId, const RWEString& contextId, const RWEString& typeName,
                     const RWEString& fieldName, const RWEString& sql);
    // Traces, for an operator, the corrected text of every calculation whose bare field names
    // lie on other entity contexts, as an UPDATE statement.
    void fixExpressions();

    CvExpPDCTable& pdcTable() { return *_pdcTable; }
    const RWEResizeHashTable& tableSets() const { return _tableSets; }
    const RWEResizeHashTable& functionSets() const { return _functionSets; }
    const RWEResizeHashTable& summaries() const { return _summaries; }

  private:
    PRAttribute* placeField(PREntityContext* on, int isFunction, const RWEString* fields, PRTableSet* tableSet,
                            PRFunctionSet* functionSet, int timeSeries);
    PREntityContext* shadowOf(PREntityContext* ec, const RWEString& fieldName);

    RWEResizeHashTable _instances{61, 2};
    RWEResizeHashTable _tableSets{61, 2};
    RWEResizeHashTable _functionSets{61, 2};
    RWEResizeHashTable _summaries{61, 2};
    std::unique_ptr<CvExpPDCTable> _pdcTable;
    int _udrFlag;
    // Entities below this position have had their turn in buildShadowEntities.
    int _shadowedUpTo = 0;
};

// The dictionary's XML form: configured from select datasets (each row to the matching
// record reader) and written as the dictionary document of one context, whole or narrowed to
// selected entities ("context:entity") and fields ("context:entity:field id or name").
class PRContextManagerXML : public PRContextManagerBasic {
  public:
    explicit PRContextManagerXML(int udrFlag);
    ~PRContextManagerXML() override;

    int configureContext(CvXMLElement* dataset);
    int configureEntity(CvXMLElement* dataset);
    // Shadow entities before the rows; hubs and shadow links after them.
    int configureEntityContext(CvXMLElement* dataset);
    int configureDictionarySummary(CvXMLElement* dataset);
    // 0 when some row's reader answered 0 (later rows are still read).
    int configureDictionaryTable(CvXMLElement* dataset);
    int configureDictionaryFunction(CvXMLElement* dataset);
    int configureAttributes(CvXMLElement* dataset);
    int augmentPDCTable(CvXMLElement* dataset, int system);

    // A new DATASET the caller owns; CvException "Context: ID not found." for an unknown
    // context, "Invalid field: KEY in Entity: E Context: C" for a field that resolves to none.
    CvXMLElement* xmlDataDictionary(const RWEString& contextId, RWHashTable& entities, RWHashTable& fields,
                                    int byName) const;
    // The nine CLASS elements of the document.
    void xmlSchema(CvXMLElement* schema) const;
    void xmlData(CvXMLElement* data, const RWEString& contextId, RWHashTable& entities, RWHashTable& fields,
                 int byName) const;

    // The CLASS writers of the schema, each appending one CLASS with its DATAMEMBERs.
    void xmlContextSchema(CvXMLElement* schema) const;
    void xmlEntitySchema(CvXMLElement* schema) const;
    void xmlEntityContextSchema(CvXMLElement* schema) const;
    void xmlDictionarySummarySchema(CvXMLElement* schema) const;
    void xmlDictionaryTableSchema(CvXMLElement* schema) const;
    void xmlDictionaryFunctionSchema(CvXMLElement* schema) const;
    void xmlDDSchema(CvXMLElement* schema) const;
    void xmlSysCalcSchema(CvXMLElement* schema) const;
    void xmlUDCSchema(CvXMLElement* schema) const;
    // One DATAMEMBER with the attributes "Name" and "Type".
    void addToSchema(CvXMLElement* classElement, const RWEString& name, const RWEString& type) const;

    // The parts of DATA. Object lists own the objects appended to them until assembleList
    // hands them to DATA (and empties the lists); whoever owns a list destroys what is left.
    // The "Context" object; CvException "Context: ID not found." for an unknown one.
    void xmlContext(CvXMLElement* data, const RWEString& contextId) const;
    void xmlContextData(CvXMLElement* data, const PRContext* context) const;
    // One "Entity" object per entity of `allEntities` (in order) whose key "context:entity" is
    // selected, or every one when the selection is empty; the short form takes the
    // manager's own entities.
    void xmlEntity(CvXMLElement* data, const RWEString& contextId, RWHashTable& entities,
                   const RWOrdered& allEntities) const;
    void xmlEntity(CvXMLElement* data, const RWEString& contextId, RWHashTable& entities) const;
    // The eight-field Entity record.
    void xmlEntityData(CvXMLElement* data, const PREntity* entity) const;
    // One "DictionarySummary" object per summary, in hash order; short form: the manager's.
    void xmlDictionarySummary(CvXMLElement* data, const RWEResizeHashTable& summaries) const;
    void xmlDictionarySummary(CvXMLElement* data) const;
    // Tables, functions, entity contexts and fields of the context, through assembleList.
    void xmlEntityContext(CvXMLElement* data, const RWEString& contextId, RWHashTable& entities,
                          RWHashTable& fields, int byName) const;
    void xmlEntityContextData(RWOrdered& list, const PREntityContext* entityContext) const;
    // Every attribute of the entity context, short form of xmlAttributeData.
    void xmlAttribute(RWOrdered& fieldObjects, RWOrdered& functionObjects, PREntityContext* entityContext) const;
    // Every selected field ("context:entity:field id", or field name when byName is not 0);
    // CvException "Invalid field: KEY in Entity: E Context: C" for one that resolves to none.
    void xmlAttribute(RWOrdered& fieldObjects, RWOrdered& tableObjects, RWOrdered& functionObjects,
                      RWHashTable& fields, int byName) const;
    // A calculated attribute adds its own object, a hidden one nothing, any other its
    // "DataDictionary" object. Short form: then the function set of a field without a table.
    void xmlAttributeData(RWOrdered& fieldObjects, RWOrdered& functionObjects, const PRAttribute* attribute) const;
    // Field-selection form: then the table set of its table id, and its function set.
    void xmlAttributeData(RWOrdered& fieldObjects, RWOrdered& tableObjects, RWOrdered& functionObjects,
                          const PRAttribute* attribute) const;
    // The "DictionaryTable" objects of every table set (hash order), or of those whose key
    // "context:table set entity" is selected; short form: the manager's table sets.
    void xmlDictionaryTable(RWOrdered& tableObjects, RWHashTable& entities, const RWEString& contextId,
                            const RWEResizeHashTable& tableSets) const;
    void xmlDictionaryTable(RWOrdered& tableObjects, RWHashTable& entities, const RWEString& contextId) const;
    // The "DictionaryFunction" objects of every function set; short form: the manager's.
    void xmlDictionaryFunction(RWOrdered& functionObjects, const RWEResizeHashTable& functionSets) const;
    void xmlDictionaryFunction(RWOrdered& functionObjects) const;
    // Appends tables, functions, entity contexts, then fields; "UDC" and "SystemCalc"
    // objects among the fields are destroyed. The lists are left empty.
    void assembleList(CvXMLElement* data, RWOrdered& entityContexts, RWOrdered& fieldObjects,
                      RWOrdered& tableObjects, RWOrdered& functionObjects) const;

    // Look-ups of the writer; null when absent.
    PRContext* xmlFindContext(const RWEString& id) const;
    PREntity* xmlFindEntity(const RWEString& id) const;
    PRAttribute* xmlFindAttribute(const RWEString& use, const RWEString& entityName,
                                  const RWEString& fieldName) const;
    PRAttribute* xmlFindAttributeById(const RWEString& contextId, const RWEString& entityId,
                                      const RWEString& fieldId) const;
    PRFunctionSet* xmlFindFunctionSet(const RWEString& fieldId) const;
    PRTableSet* xmlFindTableSet(const RWEString& tableId) const;
};

// The full dictionary.
class PRContextManager : public PRContextManagerXML {
  public:
    explicit PRContextManager(int udrFlag);
    ~PRContextManager() override;
    PRContextManager* asContextManager() override { return this; }
};

// A counted handle: copies share the dictionary, the last one destroys it.
class PRContextManagerHandle : public CvSimpleHandle {
  public:
    PRContextManagerHandle() = default;
    explicit PRContextManagerHandle(PRContextManager* manager);
    PRContextManagerHandle(const PRContextManagerHandle& other) = default;
    PRContextManagerHandle& operator=(const PRContextManagerHandle& other);
    ~PRContextManagerHandle() override;
    PRContextManager* getBody() const;
};

// Resolves the entity and instance ids of one context.
class EntityManager {
  public:
    EntityManager(PRContextManager& manager, const RWEString& contextId);
    virtual ~EntityManager();
    PREntityContext* entityFromId(const RWEString& id) const;
    PREntityInstance* entityInstanceFromId(const RWEString& id) const;
    // The entity's base entity id, or the id given when there is none.
    RWEString baseEntityId(const RWEString& id) const;
    PRContextManager& contextManager() const { return _manager; }

  private:
    PRContextManager& _manager;
    RWEString _contextId;
};
