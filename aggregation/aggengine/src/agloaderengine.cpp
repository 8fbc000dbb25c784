#include "aggengine/agloaderengine.h"

#include <cstdlib>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "aggcore/agdef.h"
#include "aggcore/agutils.h"
#include "aggengine/agblockdispatcher.h"
#include "aggengine/agblockloader.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "qiface/xmlqueryinterface.h"
#include "tracelog/trace.h"

namespace {

const bool engineTrace = std::getenv("CV_AG_LOADERENGINE_TRACE") != nullptr;

void trace(const char* function, const RWEString& message) {
    if (engineTrace) CvTraceStatic::output(function, message.data());
}

// Removes a task from its job, with the message in the trace and the task's log; it ends
// "Task Failed".
void dropTask(CvAgJob* job, CvAgTask* task, const RWEString& reason) {
    const char* label = "CvAgLoaderEngine::collateBlocks()";
    const RWEString message = reason + "Deleting Task " + RWEString(task->taskId());
    CvTraceStatic::output(label, message.data());
    CvTraceStatic::output(label, message.data(), task->getLogStream());
    task->setFailed(1);
    job->removeTask(task);
    delete task;
}

}  // namespace

CvAgLoaderEngine::CvAgLoaderEngine(CvAgJobProducer& input, CvAgBlockLoader& loader,
                                   CvAgBlockDispatcher& dispatcher,
                                   const DbConnectionDef& database)
    : CvAgLoaderEngine(input, loader, dispatcher,
                       new LocalXMLQueryConnection(database, "CvAgLoaderEngine")) {}

CvAgLoaderEngine::CvAgLoaderEngine(CvAgJobProducer& input, CvAgBlockLoader& loader,
                                   CvAgBlockDispatcher& dispatcher, XMLQueryInterface* interface)
    : input_(input), loader_(loader), dispatcher_(dispatcher), query_(interface) {
    if (!query_) throw CvException("CvAgLoaderEngine - XMLQueryInterface cannot be NULL.");
    trace("CvAgLoaderEngine::CvAgLoaderEngine()", "");
}

CvAgLoaderEngine::~CvAgLoaderEngine() {
    trace("CvAgLoaderEngine::~CvAgLoaderEngine()", "Shut down");
    shutdownConditional();
    delete query_;
}

void CvAgLoaderEngine::run() {
    trace("CvAgLoaderEngine::run()", "");
    for (;;) {
        CvAgJob* job = input_.dequeueJob(1);
        serviceCancellation();
        if (job) processJob(job);
    }
}

void CvAgLoaderEngine::processJob(CvAgJob* job) {
    RWOrdered blocks;
    try {
        if (refuseRunningIds_ && job->jobId() > 0) {
            auto found = running_.find(job->jobId());
            if (found != running_.end() && found->second != job && CvAgJob::isLive(found->second, job->jobId()))
                throw CvException("Job " + RWEString(job->jobId()) + " is already running: refused");
            if (running_.size() >= 1024)  // forget the ids whose jobs have ended
                for (auto at = running_.begin(); at != running_.end();)
                    at = CvAgJob::isLive(at->second, at->first) ? std::next(at) : running_.erase(at);
            running_[job->jobId()] = job;
        }
        collateBlocks(job, blocks);
        collateAndLoadDD(job, blocks);
        if (job->numTasks() == 0) throw CvException("Job has no tasks left to process");
        loadBlocks(job, blocks);
        job->setTotalNumColumns();
    } catch (const CvException& e) {
        CvTraceStatic::output("CvAgLoaderEngine::run()", CvAgUtils::string(e).data());
        blocks.clearAndDestroy();
        // Its tasks were never aggregated: they end "Task Failed", not "Task Finished".
        RWOrdered tasks;
        job->getTasks(tasks);
        for (size_t i = 0; i < tasks.entries(); ++i)
            static_cast<CvAgTask*>(tasks.at(i))->setFailed(1);
        // The job sends its "Job Failed" once, as it is destroyed.
        job->setFailed(1);
        delete job;
    }
}

void CvAgLoaderEngine::collateBlocks(CvAgJob* job, RWOrdered& blocks) {
    const char* label = "CvAgLoaderEngine::collateBlocks()";
    trace(label, "Job = " + RWEString(job->jobId()));
    RWSortedVector known(64);
    RWOrdered tasks;
    job->getTasks(tasks);
    for (size_t i = 0; i < tasks.entries(); ++i) {
        auto* task = static_cast<CvAgTask*>(tasks.at(i));
        CvAgDef* def = task->aggrDef();
        CvAgDefVisitor visitor;
        try {
            if (!def) throw CvException("Task has no definition. ");
            def->collectDetails(visitor);
        } catch (const CvException& e) {
            dropTask(job, task, CvAgUtils::string(e));
            continue;
        }
        const RWTime jobTime = job->jobTime();
        const long length = def->loaderInterval();
        // Without a valid data time one block with both times unset: the kit's arithmetic
        // would make a valid time of 0 + interval.
        const bool timed = jobTime.isValid();
        if (timed && length <= 0) {
            dropTask(job, task,
                     "Loader interval must be positive for entity " + def->entity());
            continue;
        }
        RWTime start = jobTime;
        const RWTime end = timed ? jobTime + def->interval() : jobTime;
        do {
            RWTime blockEnd = timed ? start + length : start;
            if (timed && blockEnd > end) blockEnd = end;
            auto* candidate = new CvAgBlockDef(task, start, blockEnd);
            CvAgBlockDef* block = static_cast<CvAgBlockDef*>(known.find(candidate));
            if (block) {
                delete candidate;
            } else {
                block = candidate;
                known.insert(block);
                blocks.insert(block);
            }
            block->addDetails(visitor);
            block->addTask(task);
            task->addExpectedResult(block->blockId());
            start = blockEnd;
        } while (timed && start < end);
    }
}

void CvAgLoaderEngine::collateAndLoadDD(CvAgJob* job, RWOrdered& blocks) {
    std::vector<std::unique_ptr<RWOrdered>> groups;
    for (size_t i = 0; i < blocks.entries(); ++i) {
        auto* block = static_cast<CvAgBlockDef*>(blocks.at(i));
        bool joined = false;
        for (auto& group : groups)
            if (static_cast<CvAgBlockDef*>(group->at(0))->usesSameAttributes(block)) {
                group->insert(block);
                joined = true;
            }
        if (!joined) {
            groups.push_back(std::make_unique<RWOrdered>());
            groups.back()->insert(block);
        }
    }
    trace("CvAgLoaderEngine::collateAndLoadDD()",
          "Job " + RWEString(job->jobId()) + " needs to load " +
              RWEString(static_cast<int>(groups.size())) + " DD for " +
              RWEString(static_cast<int>(blocks.entries())) + " blocks");
    RWOrdered list;
    for (auto& group : groups) list.insert(group.get());
    loadDataDictionary(job, list);
}

void CvAgLoaderEngine::loadDataDictionary(CvAgJob*, RWOrdered& groups) {
    trace("CvAgLoaderEngine::loadDataDictionary", "Loading DDs...");
    for (size_t g = 0; g < groups.entries(); ++g) {
        auto* group = static_cast<RWOrdered*>(groups.at(g));
        auto* first = static_cast<CvAgBlockDef*>(group->at(0));
        SmartPtr<CvAgDDEntity> dictionary(new CvAgDDEntity(first->entity()));
        // A session lost since the last query (a database restart) is replaced once.
        if (CvAgUtils::sessionLost(connection())) CvAgUtils::renewConnection(connection());
        try {
            dictionary->load(connection());
        } catch (const CvException&) {
            if (!CvAgUtils::sessionLost(connection())) throw;
            CvTraceStatic::output("CvAgLoaderEngine::loadDataDictionary",
                                  "The database session was lost: loading again on a new connection");
            CvAgUtils::renewConnection(connection());
            dictionary = SmartPtr<CvAgDDEntity>(new CvAgDDEntity(first->entity()));
            dictionary->load(connection());
        }
        validateDD(dictionary, first);
        for (size_t b = 0; b < group->entries(); ++b)
            static_cast<CvAgBlockDef*>(group->at(b))->setDataDictionary(dictionary);
        CvGatewayHandle handle;
        std::unique_ptr<CvGatewayLoader> gatewayLoader(
            first->buildGateway(handle, loader_.getDbConnectionDef()));
        first->validateExpressions(handle.gateway());
        // Every task of the group, not only those of its first block: a task whose blocks
        // all lie elsewhere in the group (another load filter value or rule set) is checked
        // too.
        CvPackage* package = handle.gateway()->findPackage(first->entity());
        RWOrdered firstTasks;
        first->getTasks(firstTasks);
        std::set<RWCollectable*> checked;
        for (size_t t = 0; t < firstTasks.entries(); ++t) checked.insert(firstTasks.at(t));
        for (size_t b = 1; b < group->entries(); ++b) {
            RWOrdered tasks;
            static_cast<CvAgBlockDef*>(group->at(b))->getTasks(tasks);
            for (size_t t = 0; t < tasks.entries(); ++t) {
                if (!checked.insert(tasks.at(t)).second) continue;
                static_cast<CvAgTask*>(tasks.at(t))->validateExpressions(package);
            }
        }
    }
}

void CvAgLoaderEngine::validateDD(SmartPtr<CvAgDDEntity> dictionary, CvAgBlockDef* block) {
    RWOrdered names;
    block->getAttributes(names);
    CvAgDef* def = block->firstDef();
    RWEString table;
    bool tableSet = false;
    for (size_t i = 0; i < names.entries(); ++i) {
        const RWEString name(static_cast<const RWCString&>(
            *static_cast<RWCollectableString*>(names.at(i))));
        try {
            if (CvAgDDEntity::Attribute* field = dictionary->find(name)) {
                if (!tableSet) {
                    table = field->tableName();
                    tableSet = true;
                } else if (field->tableName() != table) {
                    throw CvException("Aggregator cannot currently support >1 table for an entity");
                }
            } else if (!def || !def->findRule(name)) {
                throw CvException("Unable to find raw attribute, rule or counter " + name +
                                  " for entity " + block->entity());
            }
        } catch (CvException& e) {
            e.context("Filename = " + (def ? def->fileName() : RWEString()));
            throw;
        }
    }
}

void CvAgLoaderEngine::loadBlocks(CvAgJob* job, RWOrdered& blocks) {
    const char* label = "CvAgLoaderEngine::loadBlocks()";
    const RWEString message = "Job = " + RWEString(job->jobId()) +
                              ", # Blocks to load = " + RWEString(static_cast<int>(blocks.entries()));
    trace(label, message);
    RWOrdered tasks;
    job->getTasks(tasks);
    for (size_t i = 0; i < tasks.entries(); ++i)
        CvTraceStatic::output(label, message.data(),
                              static_cast<CvAgTask*>(tasks.at(i))->getLogStream());
    for (size_t i = 0; i < blocks.entries(); ++i)
        dispatcher_.dispatch(loader_.loadBlock(static_cast<CvAgBlockDef*>(blocks.at(i))));
}
