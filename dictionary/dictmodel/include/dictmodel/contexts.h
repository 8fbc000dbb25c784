// Contexts (one named hierarchy of entities for one use), entity contexts (an entity placed
// in a context, with its relations and attribute catalogue) and the lists that hold them.
#pragma once

#include <iosfwd>

#include "dictmodel/aggregation.h"
#include "dictmodel/attributes.h"
#include "dictmodel/entity.h"
#include "dictmodel/entitycontextlist.h"
#include "formula/filterable.h"
#include "kit/collections.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"

class CvExpCalcDef;
class PRContext;
class PRContextManager;
class PREntityContext;
class PRFunctionSet;
class PRTableSet;

// The string is the context id.
class PRContext : public RWCollectableString {
  public:
    PRContext(PRContextManager* manager, const RWEString& id, const RWEString& name, const RWEString& use);
    PRContext(const PRContext&) = delete;
    PRContext& operator=(const PRContext&) = delete;
    // Destroys its entity contexts.
    ~PRContext() override;

    // A new entity context of this context (owned by it), listed by the parent, the context
    // and the entity.
    PREntityContext* createEntityContext(PREntity* entity, PREntityContext* parent);
    // Every other entity context takes the two hubs and pairs with the busy-hour one.
    void setHubs(PREntityContext* timeAndElement, PREntityContext* elementAndTime, PREntityContext* busyHour);
    // Links each entity context to its "nts" twin, when the context has one.
    void buildShadows();
    void show(std::ostream& out) const;
    // "id|name|use".
    RWEString cData() const;

    RWEString id() const { return *this; }
    const RWEString& name() const { return _name; }
    const RWEString& use() const { return _use; }
    PRContextManager* manager() const { return _manager; }
    const PREntityContextList& entityContexts() const { return _entityContexts; }

  private:
    PRContextManager* _manager;
    PREntityContextList _entityContexts;
    RWEString _name;
    RWEString _use;
};

class PREntityContext : public FilterableCollection {
  public:
    // A real entity context: starts with the hidden attributes instance_id, tstamp_id, tstamp.
    PREntityContext(PRContext* context, PREntity* entity, PREntityContext* parent);
    // A look-up probe: no parent, no attributes.
    PREntityContext(PRContext* context, PREntity* entity);
    ~PREntityContext() override;

    // Equal when entity ids and context ids are equal; ordered by entity, then context.
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override { return compareTo(other) == 0; }

    // Relations: 0 parent, 1 time-and-element hub, 2 element-and-time hub, 3 shadow,
    // 4 + i entry i of the related list.
    // A parent that is this entity context or below it would close a cycle: refused (0),
    // nothing changes. 1 when set.
    int setParent(PREntityContext* parent);
    void setTimeAndElement(PREntityContext* hub);
    void setElementAndTime(PREntityContext* hub);
    void setBusyHour(PREntityContext* busyHour);
    // Refused like setParent when the shadow's parent link would close a cycle (answers 0).
    int setShadow(PREntityContext* shadow);
    PREntityContext* relation(int i) const;
    int relationIndexByName(const RWEString& name) const;
    PREntityContext* findRelationByName(const char* name) const;

    int isAncestor(PREntityContext* other) const;
    PREntityContext* commonAncestor(PREntityContext* other);
    virtual int generation();
    // The path of relation names from here to `to`; empty when there is none.
    RWEString createRelationString(PREntityContext* to, int& toMany, int& crossing, int timeSeries);

    RWEString name(int timeSeries) const;
    RWEString labelDefinition() const;
    int isTimeSeries() const { return _entity->isTimeSeries(); }
    PREntityContext* firstScenarioEntity() const;
    virtual int single();

    // The catalogue.
    AttributeType getAttributeType(const RWEString& typeName);
    PRAttribute* addAttribute(const RWEString& name, AttributeType type, PRAggregationType aggregation,
                              PRAggregationType timeAggregation, PRAggregationType emitsAggregation,
                              const RWEString& header, const RWEString& header2, PRTableSet* tableSet,
                              const RWEString& tableColumn, const RWEString& fieldId,
                              CvRepository::Type repositoryType);
    PRAttribute* addAttribute(const RWEString& name, const RWEString& typeName, const RWEString& aggregation,
                              const RWEString& timeAggregation, const RWEString& emitsAggregation,
                              const RWEString& header, const RWEString& header2, PRTableSet* tableSet,
                              const RWEString& tableColumn, const RWEString& fieldId,
                              CvRepository::Type repositoryType);
    PRAttribute* addFunc(const RWEString& name, const RWEString& typeName, const RWEString& aggregation,
                         const RWEString& timeAggregation, const RWEString& emitsAggregation, const RWEString& header,
                         const RWEString& header2, PRTableSet* tableSet, const RWEString& sqlText, int timeSeries,
                         const RWEString& fieldId);
    PRAttribute* addFunction(const RWEString& name, const RWEString& typeName, const RWEString& aggregation,
                             const RWEString& timeAggregation, const RWEString& emitsAggregation,
                             const RWEString& header, const RWEString& header2, PRFunctionSet* functionSet);
    PRAttribute* addCalculation(CvExpCalcDef* calculation, const RWEString& aggregation,
                                const RWEString& timeAggregation, const RWEString& emitsAggregation,
                                const RWEString& header, const RWEString& header2, const RWEString& fieldId);
    PRAttribute* attribute(int i) const;
    PRAttribute* attributeFromName(const RWEString& name) const;
    PRAttribute* attributeFromId(const RWEString& fieldId) const;
    void removeAttr(const RWEString& name);

    void show(std::ostream& out);
    // Writes each entity context reached once.
    void deepShow(std::ostream& out, int depth);
    // "entityId|entityId|contextId|parentEntityId".
    RWEString cData() const;

    PRContext* context() const { return _context; }
    PREntity* entity() const { return _entity; }
    PREntityContext* parent() const { return _parent; }
    const PREntityContextList& related() const { return _related; }

    // While one lives on a thread, expressions made there against entity contexts are only
    // parsed; their maker pre-evaluates them afterwards (preevalAndOptimiseIfPostponed), so
    // that no parser, nor its lock, is held while their references are expanded.
    class ParseOnly {
      public:
        ParseOnly();
        ~ParseOnly();
        ParseOnly(const ParseOnly&) = delete;
        ParseOnly& operator=(const ParseOnly&) = delete;
    };
    int postponeExpressionBuild(RWEString text, int buildOptions) override;

    // As a filterable collection: no objects, the catalogue's names and the relations.
    RWEString collectionName() const override;
    int nFilterables() const override { return 0; }
    Filterable filterable(int) override { return Filterable(); }
    int attrIndex(const char* name) override;
    AttributeType attrType(int code) override { return static_cast<AttributeType>(code); }
    int attrExists(const char* name) override { return attrIndex(name) != -1; }
    int nAttributes() override { return static_cast<int>(_attributes.entries()); }
    RWEString getAttrName(int index) override;
    FilterableCollection* findCollection(const char* name) override { return findRelationByName(name); }
    const RWOrdered& validAttributes() const override { return _attributes; }
    void buildValidAttributes() override {}
    TraversalSpec* generateSpec(const char* path, RWEString* title, RWEString* message, int special,
                                int filterFlag, int depth) override;
    FilterableCollection* followSpec(TraversalSpec& spec, int step, RWOrdered* used, int restart) override;
    virtual CvValue attrGet(const char*) { return CvValue(); }
    virtual CvValue attrGet(int) { return CvValue(); }
    virtual TraversalSpec* generateAttrSpec(const char* name, RWEString* title, RWEString* message, int, int, int);
    int checkForPackageAndFilter(RWEString& step, RWEString* title, RWEString* message,
                                 FilterableCollection*& package, Filter*& filter, int filterFlag);

  private:
    friend class PRContext;
    PRAttribute* insertAttribute(PRAttribute* made, AttributeType wanted, bool checkType);
    void deepShow(std::ostream& out, int depth, RWOrdered& written);
    bool wouldCycle(PREntityContext* parent) const;

    PRContext* _context;
    PREntity* _entity;
    PREntityContext* _parent = nullptr;
    PREntityContext* _timeAndElement = nullptr;
    PREntityContext* _elementAndTime = nullptr;
    PREntityContext* _shadow = nullptr;
    PREntityContextList _related;
    RWESortedVector _attributes;
};
