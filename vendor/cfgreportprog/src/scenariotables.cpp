// The scenario of one report configuration: parsed into cvda_scenario_instance_tmp by the
// database, pinned to the task in rg_scenario, copied for the audit procedures into
// hrx_cfg_scenario_tmp, and read back as instances. Every value is a bound one.
#include <cstdlib>
#include <iostream>
#include <string>

#include "kit/leadingnumber.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgreportprog/configenv.h"
#include "configstatements.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "qiface/transactionquery.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/timeval.h"

namespace {

RWEString decimal(int n) { return RWEString(std::to_string(n)); }

}  // namespace

XMLQueryInterface& HarnexConfigEnv::query() {
    if (!_queryInterface) throw CvException("No query connection.");
    return *_queryInterface;
}

RWEString HarnexConfigEnv::baseEntity(const RWEString& templateName) {
    return std::string(templateName.data()).find("1xEV") != std::string::npos ? "ServiceNode" : "ECP";
}

void HarnexConfigEnv::fetchScenarioData(HarnexReportInfo& info) {
    Stopwatch watch(1);
    TransactionQuery transaction(query(), 0);
    const RWEString base = baseEntity(info.templateName);
    if (info.entityId >= 0) {
        populateScenarioInstanceTable(info.scenarioId, info.entityName);
        cementScenario(info.taskId());
        _scenarioInstances.clearAndDestroy();
        SmartPtr<CvXMLElement> reply = cfgreport::runStatement(
            query(), "select instance_id, entity_id, localkey, fullkey from cvda_scenario_instance_tmp");
        for (const RWEStringCollection& row : cfgreport::rowsOf(reply.get(), 4)) {
            const RWEString id(row(0)), entity(row(1)), localKey(row(2)), fullKey(row(3));
            if (rwLeadingInt(entity.data()) == info.entityId) _scenarioInstances.insert(new RWCollectableString(id));
            cfgreport::cacheInstance(_scenarioInstanceCache, rwLeadingInt(id.data()),
                                     std::make_unique<PREntityInstance>(id, entity, fullKey, localKey, ""));
        }
    } else {
        log("CONFIGURING SCENARIO...\n", 2);
        try {
            populateScenarioInstanceTable(info.scenarioId, base);
        } catch (const CvException& e) {
            // The failure goes on to the report; the log names the scenario's query.
            log("Invalid scenario data returned for query id: " + decimal(info.scenarioQueryId) + e.why() + "\n", 1);
            throw;
        }
        if (info.domainScenarioQueryId != -1) log("CONFIGURING DOMIAN...\n", 2);
    }
    getFullKeys(base);
    transaction.commit();
    if (timeTrace()) std::cout << "TIME_TRACE: Fetched scenario data in " << watch.minutesAndSeconds() << std::endl;
}

void HarnexConfigEnv::populateScenarioInstanceTable(RWEString scenarioId, RWEString entity) {
    try {
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.startProcedure("cv_Dictionary_Schema.Parse_Scenario");
        request.addProcedureArg("INT", scenarioId, CvXMLQuery::_EMPTY, true);
        request.addProcedureArg("STRING", entity, CvXMLQuery::_EMPTY, true);
        request.endNode();
        SmartPtr<CvXMLElement> reply(query().executeQuery(request));
    } catch (const CvException& e) {
        std::cout << "Exception caught while populating scenario temp table (Scenario Id = " << scenarioId
                  << ", Entity Name = " << entity << "): " << e.why();
        if (e.context().length() != 0) std::cout << "(" << e.context() << ").\n";
        else std::cout << "\n";
        std::cout << std::endl;
        throw;
    }
}

void HarnexConfigEnv::truncateScenarioInstanceTable() {
    try {
        cfgreport::runStatement(query(), "delete from cvda_Scenario_Instance_tmp");
    } catch (const CvException& e) {
        cfgreport::reportFailure("Exception caught while truncating cvda_Scenario_Instance_tmp table: ", e);
        throw;
    }
}

void HarnexConfigEnv::cementScenario(int taskId) {
    deleteScenario(taskId);
    try {
        cfgreport::runStatement(
            query(),
            "insert into rg_scenario (task_id, entity_id, instance_id, parentinstance_id, localkey)"
            " select :1, s.entity_id, s.instance_id, ic.parentinstance_id, s.localkey"
            " from cvda_scenario_instance_tmp s, cvn_instance_context ic, cvn_context c"
            " where ic.context_id = c.context_id and ic.instance_id = s.instance_id and c.context_use = :2",
            {{CvXMLQuery::_INT, decimal(taskId)}, {CvXMLQuery::_STRING, contextUseTag()}});
    } catch (const CvException& e) {
        cfgreport::reportFailure("Exception caught while populating rg_scenario table: ", e);
        throw;
    }
}

// The task's pinned scenario rows go at the end of every run, and before a new pinning.
void HarnexConfigEnv::deleteScenario(int taskId) {
    if (!_queryInterface) return;
    try {
        cfgreport::runStatement(query(), "DELETE FROM rg_scenario WHERE task_id = :1",
                                {{CvXMLQuery::_INT, decimal(taskId)}});
    } catch (const CvException& e) {
        cfgreport::reportFailure("Exception caught while deleting from rg_scenario table: ", e);
        throw;
    }
}

void HarnexConfigEnv::populateTempScenarioTable(RWEString entity, RWEString scenarioId) {
    truncateScenarioInstanceTable();
    populateScenarioInstanceTable(scenarioId, entity);
    try {
        cfgreport::runStatement(query(),
                                "insert into hrx_cfg_scenario_tmp (entity_id, instance_id)"
                                " select s.entity_id, s.instance_id from cvda_scenario_instance_tmp s, cvn_entity e"
                                " where e.entity_id = s.entity_id and e.entity_name = :1",
                                {{CvXMLQuery::_STRING, entity}});
    } catch (const CvException& e) {
        cfgreport::reportFailure("Exception caught while populating hrx_cfg_scenario_tmp table: ", e);
        throw;
    }
    if (traceScenario()) {
        SmartPtr<CvXMLElement> reply =
            cfgreport::runStatement(query(), "select entity_id, instance_id from hrx_cfg_scenario_tmp");
        std::cout << "HRX_VRQ_SCENARIO_TMP contents:\n";
        for (const RWEStringCollection& row : cfgreport::rowsOf(reply.get(), 2))
            std::cout << row(0) << "|" << row(1) << "\n";
        std::cout.flush();
    }
}

int HarnexConfigEnv::getInScenarioEntityInstances(RWEString entity, RWCollection& out) {
    try {
        SmartPtr<CvXMLElement> reply = cfgreport::runStatement(
            query(),
            "select s.instance_id, s.entity_id, s.fullkey, s.localkey from cvda_scenario_instance_tmp s, cvn_entity e"
            " where e.entity_id = s.entity_id and e.entity_name = :1",
            {{CvXMLQuery::_STRING, entity}});
        if (cvDevelopmentSet()) cfgreport::showReply(reply.get());
        for (const RWEStringCollection& row : cfgreport::rowsOf(reply.get(), 4))
            out.insert(new PREntityInstance(row(0), row(1), row(2), row(3), ""));
    } catch (const CvException& e) {
        std::cout << "Exception: Scenario Entity Instances query failed.\n" << e.why() << std::endl;
        return 0;
    }
    return static_cast<int>(out.entries());
}

int HarnexConfigEnv::getInScenarioInstances(RWEString entity, RWCollection& out) {
    getInScenarioEntityInstances(entity, out);
    return static_cast<int>(out.entries());
}

void HarnexConfigEnv::getFullKeys(const RWEString& entity) {
    _fullKeys.clearAndDestroy();
    SmartPtr<CvXMLElement> reply = cfgreport::runStatement(
        query(),
        "select t.fullkey from cvda_scenario_instance_tmp t, cvn_entity e"
        " where e.entity_name = :1 and e.entity_id = t.entity_id",
        {{CvXMLQuery::_STRING, entity}});
    for (const RWEStringCollection& row : cfgreport::rowsOf(reply.get(), 1))
        _fullKeys.insert(new RWCollectableString(row(0)));
}
