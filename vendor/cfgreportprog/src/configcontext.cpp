// The dictionary context of the run (contexts, entities, the entity contexts of the context
// use), entity separations, and the entity types with their name and label expressions from
// the scenario data server.
#include <iostream>

#include "cfgreportprog/configenv.h"
#include "dictmodel/contexts.h"
#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/timeval.h"

const RWEString HarnexConfigEnv::ENTITY_TYPE_QUERY(
    "<QUERY Type='GATEWAY'> <SET_VALUE Name='GATEWAY.SpecialMembers' Value='1'/> "
    "<SET_VALUE Name='GATEWAY.DataSeparator' Value='|'/> <CLASS Name='EntityType'> "
    "<DATAMEMBER Name='Name'/> <DATAMEMBER Name='DefaultNameExpression'/> "
    "<DATAMEMBER Name='LabelExpression'/> </CLASS> </QUERY>");

const RWEString HarnexConfigEnv::CONTEXT_SQL(" select  context_id,  context_name,  context_use  from  cvn_context ");

// Every entity, with 1 in the third column when it belongs to the scenario's context.
const RWEString HarnexConfigEnv::ENTITY_SQL(
    " select  cvn_entity.entity_id,  cvn_entity.entity_name,"
    "  CASE WHEN scenario.id IS NULL THEN 0 ELSE 1 END,"
    "  cvn_entity.reportNameExpr,  cvn_entity.reportNameHeader,  cvn_entity.baseEntityId"
    "  from  cvn_entity  LEFT JOIN"
    "      (select      ec.entity_id id      from      cvn_entity_context ec      where"
    "      ec.context_id = cv_scenario.get_context())      scenario"
    "  ON   cvn_entity.entity_id = scenario.id ");

// The context id is bound, never pasted into the text.
const RWEString HarnexConfigEnv::ENTITY_CONTEXT_SQL(
    " select  cvn_entity_context.entity_id,  cvn_entity_context.entity_id,"
    "  cvn_entity_context.context_id,  cvn_entity_context.parent_entity_id  from"
    "  cvn_entity_context  where  cvn_entity_context.context_id = :1");

EntityTypeInfo::EntityTypeInfo(RWEString name, RWEString defaultNameExpression, RWEString labelExpression)
    : RWCollectableString(name),
      _defaultNameExpression(std::move(defaultNameExpression)),
      _labelExpression(std::move(labelExpression)) {}

EntityTypeInfo::~EntityTypeInfo() = default;

RWEString EntityTypeInfo::name() const { return RWEString(static_cast<const RWCString&>(*this)); }

RWEString EntityTypeInfo::resolvedNameExpression() const {
    return RWEString("nullValue(Name, ") + _defaultNameExpression + ")";
}

RWEString EntityTypeInfo::resolvedLabelExpression() const {
    return RWEString("nullValue(TheLabel, ") + _labelExpression + ")";
}

CvXMLElement* HarnexConfigEnv::dictionaryQuery(const RWEString& sql, const RWEString* boundContext) {
    if (!_queryInterface) return nullptr;
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    if (boundContext) {
        query.startOSQL(sql, CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, *boundContext, CvXMLQuery::_EMPTY);
        query.endNode();
    } else {
        query.addSql(sql, CvXMLQuery::_EMPTY);
    }
    return _queryInterface->executeQuery(query);
}

void HarnexConfigEnv::configureContextManager() {
    Stopwatch watch(1);
    try {
        SmartPtr<CvXMLElement> contexts(dictionaryQuery(CONTEXT_SQL, nullptr));
        if (!contexts.get()) throw CvException((preamble() + "Configure context failed: " + CONTEXT_SQL).data());
        _contextManager.configureContext(contexts.get());
        const PRContext* context = _contextManager.findContextByUse(_contextUseTagValue);
        if (!context)
            throw CvException(("Error. No context found for context use: " + _contextUseTagValue).data());
        _contextId = context->id();

        SmartPtr<CvXMLElement> entities(dictionaryQuery(ENTITY_SQL, nullptr));
        if (!entities.get()) throw CvException((preamble() + "Configure entity failed: " + ENTITY_SQL).data());
        _contextManager.configureEntity(entities.get());

        SmartPtr<CvXMLElement> entityContexts(dictionaryQuery(ENTITY_CONTEXT_SQL, &_contextId));
        if (!entityContexts.get())
            throw CvException((preamble() + "Configure entity-context failed: " + ENTITY_CONTEXT_SQL).data());
        _contextManager.configureEntityContext(entityContexts.get());
    } catch (const CvException& e) {
        logError((preamble() + "HarnexConfigEnv::configureContextManager() - failed: " + e.why() + "\n").data(),
                 nullptr);
        throw;
    }
    if (timeTrace())
        std::cout << "TIME_TRACE: Configured Context Manager in " << watch.minutesAndSeconds() << std::endl;
}

int HarnexConfigEnv::separation(RWEString entity1, RWEString entity2) {
    const PRContext* context = _contextManager.findContextByUse(contextUseTag());
    if (!context) throw CvException("No context found for config use.");
    return _contextManager.separation(context->id(), entity1, entity2);
}

const EntityTypeInfo* HarnexConfigEnv::entityType(const RWEString& name) const {
    const RWCollectableString probe(name);
    return static_cast<const EntityTypeInfo*>(_entityTypes.find(&probe));
}

void HarnexConfigEnv::getEntityInfo() {
    Stopwatch watch(1);
    try {
        SmartPtr<CvXMLElement> reply;
        {
            DSConnection connection(_scenarioDataServer, _dsTimeout, *this, _keepConnection);
            reply = connection.runQuery(ENTITY_TYPE_QUERY);
        }
        if (!reply.get()) throw CvException(("No Entity Type Info returned from query " + ENTITY_TYPE_QUERY).data());
        DSQueryResult rows(reply, nullptr, "EntityType", '|', RWEStringCollection::noStrip);
        if (rows.entries() == 0)
            throw CvException(("No Entity Type Info returned from query " + ENTITY_TYPE_QUERY).data());
        for (int i = 0; i < rows.entries(); ++i) {
            const RWEStringCollection& row = rows.row(i);
            auto field = [&row](int n) { return n < row.entries() ? RWEString(row(n)) : RWEString(); };
            _entityTypes.insert(new EntityTypeInfo(field(0), field(1), field(2)));
        }
        if (timeTrace())
            std::cout << "TIME_TRACE: Fetched Entity Type Info in " << watch.minutesAndSeconds() << std::endl;
    } catch (CvException& e) {
        e.context("Fetching Entity Name/Label Expression from fx DataServer.");
        throw;
    }
}
