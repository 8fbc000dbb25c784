#include "alarminputs/defloader.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/alarmtemplate.h"
#include "alarmcore/threshold.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "qiface/transactionquery.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "tracelog/trace.h"

namespace {

const bool loaderTrace = std::getenv("CV_SA_DEFLOADER_TRACE") != nullptr;
constexpr char kSeparator = '|';

void trace(const char* function, const RWEString& message) {
    if (loaderTrace) CvTraceStatic::output(function, message.data());
}

// The message in the log of every task of the list.
void logTasks(RWOrdered& tasks, const char* function, const RWEString& message) {
    for (size_t i = 0; i < tasks.entries(); ++i)
        CvTraceStatic::output(function, message.data(),
                              static_cast<CvSaTask*>(tasks.at(i))->getLogStream());
}

CvXMLQuery newQuery() {
    return CvXMLQuery(kSeparator, CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
}

// The answer of a request, held for its results.
SmartPtr<CvXMLElement> execute(XMLQueryInterface& connection, CvXMLQuery& query) {
    return SmartPtr<CvXMLElement>(connection.executeQuery(query));
}

DSQueryResult result(const SmartPtr<CvXMLElement>& answer, const RWEString& name) {
    return DSQueryResult(answer, nullptr, name, kSeparator, RWEStringCollection::stripTrailing);
}

RWEString counted(const char* what, int count, const CvSaJob* job) {
    return "Loaded " + RWEString(count) + " " + what + " for Job " + RWEString(job->jobId()) + "\n";
}

}  // namespace

CvSaDefLoader::CvSaDefLoader(CvSaJobProducer& inputQueue, XMLQueryInterface* connection)
    : _connection(connection), _inputQueue(inputQueue) {
    trace("CvSaDefLoader::CvSaDefLoader()", "");
}

CvSaDefLoader::~CvSaDefLoader() {
    trace("CvSaDefLoader::~CvSaDefLoader()", "Shut down");
    // The thread uses the connection and the collections below.
    shutdown();
    discardLoaded();
}

void CvSaDefLoader::run() {
    trace("CvSaDefLoader::run()", "");
    for (;;) {
        rwServiceCancellation();
        CvSaJob* job = _inputQueue.dequeueJob(1);
        if (!job) continue;
        loadJob(job);
    }
}

void CvSaDefLoader::loadJob(CvSaJob* job) {
    _outcome = Pending;
    RWEString failure;
    try {
        TransactionQuery transaction(connection(), 1);
        processJob(job);
        transaction.commit();
    } catch (const RWCancellation&) {
        throw;
    } catch (const CvException& e) {
        failure = e.asString();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The job goes on only once its transaction is committed.
    if (failure.isNull()) {
        if (_outcome == Queue) enqueueJob(job);
        return;
    }
    // The transaction, never committed, was rolled back as it ended.
    CvTraceStatic::output("CvSaDefLoader::run()", failure.data());
    discardLoaded();
    if (_outcome == Deleted) return;
    RWOrdered tasks;
    job->getTasks(tasks);
    logTasks(tasks, "CvSaDefLoader::run()", failure);
    job->setFailed(1);
    delete job;
}

void CvSaDefLoader::discardLoaded() {
    _templates.clear();
    _roots.clear();
    _definitions.clear();
}

void CvSaDefLoader::processJob(CvSaJob* job) {
    RWOrdered tasks;
    job->getTasks(tasks);
    verifyPartition(tasks, job);
    loadTmpTable(tasks, job);
    loadThresholds(tasks, job);
    loadTemplates(tasks, job);
    loadDefinitions(tasks, job);
    loadHolidays(tasks, job);
    postLoad(tasks, job);
}

void CvSaDefLoader::verifyPartition(RWOrdered&, CvSaJob* job) {
    // The day as the kit writes it: eight digits, nothing else reaches the text.
    const RWEString day(job->jobTime().asString("%Y%m%d"));
    // The archive's partitions follow the days that arrive: the job's day (and the next)
    // are made when missing, in the job's transaction.
    CvXMLQuery make = newQuery();
    make.addSql(
        "select part_prepare.makesure_highend('softalarm', to_date('" + day + "', 'YYYYMMDD'))",
        CvXMLQuery::_EMPTY);
    execute(connection(), make);
    CvXMLQuery query = newQuery();
    query.addSql("select sa_snap.archive_partition_count(to_date('" + day + "', 'YYYYMMDD'))",
                 CvXMLQuery::_EMPTY);
    const SmartPtr<CvXMLElement> answer = execute(connection(), query);
    if (!answer) throw CvException("No rows returned when verifying partition \n");
    const DSQueryResult rows = result(answer, XMLQueryResult::_TABLE1);
    if (rows.entries() == 0) throw CvException("No rows returned when verifying partition \n");
    if (rows.row(0).getInt(0) == 0)
        throw CvException("No Partition for job time = " + RWEString(job->jobTime().asString()));
}

void CvSaDefLoader::loadTmpTable(RWOrdered& tasks, CvSaJob* job) {
    CvXMLBulkQuery bulk(kSeparator);
    bulk.startBulkInsert("SA_SOFTALARM_TMP");
    bulk.addBulkField("ID", CvXMLQuery::_INT);
    for (size_t i = 0; i < tasks.entries(); ++i)
        bulk.addRow(RWEString::format("%d", static_cast<CvSaTask*>(tasks.at(i))->taskId()));
    bulk.endBulkInsert();
    trace("CvSaDefLoader::processTasks()",
          "Inserting " + RWEString(static_cast<int>(tasks.entries())) +
              " row(s) to SA_SOFTALARM_TMP for Job " + RWEString(job->jobId()));
    execute(connection(), bulk);

    CvXMLQuery frequencies = newQuery();
    frequencies.startProcedure("sa_snap.gen_max_frequency");
    frequencies.addProcedureArg(CvXMLQuery::_INT, RWEString::format("%d", job->jobId()),
                                CvXMLQuery::_EMPTY, true);
    frequencies.endNode();
    execute(connection(), frequencies);
}

void CvSaDefLoader::loadThresholds(RWOrdered& tasks, CvSaJob* job) {
    trace("CvSaDefLoader::loadThresholds()", "");
    CvXMLQuery query = newQuery();
    query.addSql(CvSaThreshold::sqlQuery(), "A");
    query.addSql(CvSaThreshold::sqlQueryOperators(), "B");
    const SmartPtr<CvXMLElement> answer = execute(connection(), query);
    const DSQueryResult thresholdRows = result(answer, "A");
    const DSQueryResult operatorRows = result(answer, "B");

    std::vector<std::unique_ptr<CvSaThreshold>> leaves;
    for (int i = 0; i < thresholdRows.entries(); ++i) {
        auto leaf = std::make_unique<CvSaThreshold>(thresholdRows.row(i));
        if (leaf->logicalOperatorId() == 0)
            _roots.push_back(std::move(leaf));
        else
            leaves.push_back(std::move(leaf));
    }
    std::vector<std::unique_ptr<CvSaThreshold>> operators;
    for (int i = 0; i < operatorRows.entries(); ++i) {
        const RWEStringCollection& row = operatorRows.row(i);
        operators.push_back(std::make_unique<CvSaThreshold>(row.getInt(0), row.getString(1),
                                                            row.getInt(2), row.getInt(3)));
    }
    // Every operator node stays listed while the trees are built (a placed one as a null
    // owner beside its pointer), so that a row naming an operator on its path is seen.
    std::vector<CvSaThreshold*> nodes;
    for (auto& o : operators) nodes.push_back(o.get());
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!operators[i] || nodes[i]->parentOperatorId() != 0) continue;
        std::unique_ptr<CvSaThreshold> root = std::move(operators[i]);
        _treeTaskId = root->key();
        std::vector<int> path{root->operatorId()};
        buildTree(root.get(), leaves, operators, nodes, path);
        root->setSeverity(_currentSeverity);
        root->setSeverityName(_currentSeverityName);
        _roots.push_back(std::move(root));
    }
    const RWEString loaded = counted("threshold(s)", thresholdRows.entries(), job);
    if (loaderTrace) {
        trace("CvSaDefLoader::loadThresholds()", loaded);
        logTasks(tasks, "CvSaDefLoader::loadThresholds()", loaded);
    }
    // Leaves and operator nodes that no root reaches go with the local lists.
}

void CvSaDefLoader::buildTree(CvSaThreshold* node,
                              std::vector<std::unique_ptr<CvSaThreshold>>& leaves,
                              std::vector<std::unique_ptr<CvSaThreshold>>& operators,
                              const std::vector<CvSaThreshold*>& nodes, std::vector<int>& path) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        CvSaThreshold* child = nodes[i];
        if (child->parentOperatorId() != node->operatorId()) continue;
        if (std::find(path.begin(), path.end(), child->operatorId()) != path.end())
            throw CvException("Cyclic logical operator rows for task " + RWEString(_treeTaskId));
        // Placed under another parent already: rows with a repeated operator id.
        if (!operators[i])
            throw CvException("Logical operator " + RWEString(child->operatorId()) +
                              " has more than one parent for task " + RWEString(_treeTaskId));
        node->insert(operators[i].release());
        path.push_back(child->operatorId());
        buildTree(child, leaves, operators, nodes, path);
        path.pop_back();
    }
    for (auto& owner : leaves) {
        CvSaThreshold* leaf = owner.get();
        if (!leaf || leaf->logicalOperatorId() != node->operatorId()) continue;
        node->insert(owner.release());
        if (leaf->severity() != -1) {
            _currentSeverity = leaf->severity();
            _currentSeverityName = leaf->severityName();
        }
    }
}

void CvSaDefLoader::loadTemplates(RWOrdered& tasks, CvSaJob* job) {
    trace("CvSaDefLoader::loadTemplates()", "");
    CvXMLQuery query = newQuery();
    query.addSql(CvSaTemplate::sqlQuery(), CvXMLQuery::_EMPTY);
    const SmartPtr<CvXMLElement> answer = execute(connection(), query);
    const DSQueryResult rows = result(answer, XMLQueryResult::_TABLE1);
    for (int i = 0; i < rows.entries(); ++i)
        _templates.push_back(std::make_unique<CvSaTemplate>(rows.row(i)));
    const RWEString loaded = counted("template(s)", rows.entries(), job);
    trace("CvSaDefLoader::loadTemplates()", loaded);
    logTasks(tasks, "CvSaDefLoader::loadTemplates()", loaded);
}

void CvSaDefLoader::loadDefinitions(RWOrdered& tasks, CvSaJob* job) {
    trace("CvSaDefLoader::loadDefinitions()", "");
    CvXMLQuery query = newQuery();
    query.addSql(CvSaDef::sqlQuery(), CvXMLQuery::_EMPTY);
    const SmartPtr<CvXMLElement> answer = execute(connection(), query);
    const DSQueryResult rows = result(answer, XMLQueryResult::_TABLE1);
    for (int i = 0; i < rows.entries(); ++i)
        _definitions.push_back(std::make_unique<CvSaDef>(rows.row(i)));
    const RWEString loaded = counted("definition(s)", rows.entries(), job);
    trace("CvSaDefLoader::loadDefinitions()", loaded);
    logTasks(tasks, "CvSaDefLoader::loadDefinitions()", loaded);
}

void CvSaDefLoader::loadHolidays(RWOrdered& tasks, CvSaJob* job) {
    trace("CvSaDefLoader::loadHolidays()", "");
    CvXMLQuery query = newQuery();
    query.addSql("select to_char(holiday, 'YYYY-MM-DD') from pm_holidays", CvXMLQuery::_EMPTY);
    const SmartPtr<CvXMLElement> answer = execute(connection(), query);
    const DSQueryResult rows = result(answer, XMLQueryResult::_TABLE1);
    RWOrdered holidays;
    for (int i = 0; i < rows.entries(); ++i)
        holidays.insert(new RWCollectableString(rows.row(i).getString(0)));
    job->setHolidays(holidays);
    if (loaderTrace) {
        trace("CvSaDefLoader::loadHolidays()",
              "Loaded " + RWEString(rows.entries()) + " holiday definitions");
        logTasks(tasks, "CvSaDefLoader::loadHolidays()",
                 counted("holiday definition(s)", rows.entries(), job));
    }
}

CvSaDef* CvSaDefLoader::getDef(int taskId) const {
    for (const auto& def : _definitions)
        if (def && def->taskId == taskId) return def.get();
    return nullptr;
}

void CvSaDefLoader::postLoad(RWOrdered& tasks, CvSaJob* job) {
    trace("CvSaDefLoader::postLoad()", "");
    for (auto& root : _roots) {
        if (CvSaDef* def = getDef(root->key())) def->addThreshold(root.release());
    }
    _roots.clear();  // a root without definition goes here
    for (auto& alarmTemplate : _templates) {
        if (CvSaDef* def = getDef(alarmTemplate->key()))
            def->setAlarmTemplate(alarmTemplate.release());
    }
    _templates.clear();
    for (size_t i = 0; i < tasks.entries(); ++i) {
        auto* task = static_cast<CvSaTask*>(tasks.at(i));
        CvTraceStatic::output("CvSaDefLoader::postLoad()", "", task->getLogStream());
        auto found = std::find_if(
            _definitions.begin(), _definitions.end(),
            [&](const std::unique_ptr<CvSaDef>& d) { return d && d->taskId == task->taskId(); });
        if (found != _definitions.end()) {
            task->alarmDef(found->release());
            continue;
        }
        const RWEString message = "Deleting Task " + RWEString(task->taskId()) +
                                  " as it has a NULL alarm def (" + RWEString(task->alarmDefId()) +
                                  "). Perhaps the scenario is invalid?\n";
        CvTraceStatic::output("CvSaDefLoader::postLoad()", message.data());
        CvTraceStatic::output("CvSaDefLoader::postLoad()", message.data(), task->getLogStream());
        job->removeTask(task);
        delete task;
    }
    // Definitions no task took are deleted with the list.
    _definitions.clear();
    if (job->numTasks() != 0) {
        // Queued by the caller once the transaction is committed.
        _outcome = Queue;
        return;
    }
    RWEString message("Deleting Job %1 as it has no valid tasks.");
    message.doArg(RWEString(job->jobId()));
    CvTraceStatic::output("CvSaDefLoader::postLoad()", message.data());
    _outcome = Deleted;
    delete job;
}
