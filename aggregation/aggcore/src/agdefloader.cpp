#include "aggcore/agdefloader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "aggcore/agutils.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "lookups/lookupcontext.h"
#include "lookups/lookupmanager.h"
#include "qiface/transactionquery.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/pathname.h"
#include "tracelog/trace.h"

namespace {

const bool loaderTrace = std::getenv("CV_AG_DEFLOADER_TRACE") != nullptr;

const RWEString definitionDir = [] {
    const char* text = std::getenv("CV_AG_DEF_DIR");
    return RWEString(text ? text : "");
}();

const RWEString& defDir() {
    return definitionDir;
}

void trace(const char* function, const RWEString& message) {
    if (loaderTrace) CvTraceStatic::output(function, message.data());
}

void always(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
}

// The real path of a file or folder; empty when it cannot be resolved.
std::string realPath(const char* path) {
    char* real = ::realpath(path, nullptr);
    if (!real) return std::string();
    std::string out(real);
    std::free(real);
    return out;
}

// A counter's change amount: leading blanks, a sign and digits, as atoi reads it, but
// refused (0) when the digits leave the int range.
int changeAmount(const RWEString& text) {
    const RWLeadingInteger n = rwLeadingInteger(text.data());
    return n.inRange ? static_cast<int>(n.value) : 0;
}

// Parses a file whole; null with the parser's error text when it is not XML.
CvXMLElement* parseFile(std::ifstream& in, RWEString& error) {
    return CvXMLio::elementFromStream(in, &error);
}

}  // namespace

// ---- construction

CvAgDefLoader::CvAgDefLoader(CvAgJobProducer& input, CvAgColDefFactory& factory,
                             const DbConnectionDef& database, CvLookupManager* lookup)
    : lookup_(lookup),
      query_(new LocalXMLQueryConnection(database, "AgDefLoader")),
      input_(input),
      factory_(factory) {
    always("CvAgDefLoader::CvAgDefLoader()", "");
}

CvAgDefLoader::CvAgDefLoader(CvAgJobProducer& input, CvAgColDefFactory& factory,
                             XMLQueryInterface* interface, CvLookupManager* lookup)
    : lookup_(lookup), query_(interface), input_(input), factory_(factory) {
    if (!query_) throw CvException("CvAgDefLoader - XMLQueryInterface cannot be NULL.");
    always("CvAgDefLoader::CvAgDefLoader()", "");
}

CvAgDefLoader::~CvAgDefLoader() {
    always("CvAgDefLoader::~CvAgDefLoader()", "Shut down");
    shutdownConditional();
    clearCollections();
    delete query_;
}

void CvAgDefLoader::clearCollections() {
    defs_.clear();
    ruleSets_.clear();
}

void CvAgDefLoader::logTasks(RWOrdered& tasks, const char* function, const RWEString& message) {
    for (size_t i = 0; i < tasks.entries(); ++i)
        CvTraceStatic::output(function, message.data(),
                              static_cast<CvAgTask*>(tasks.at(i))->getLogStream());
}

CvAgRuleSet* CvAgDefLoader::getRuleSet(int taskId) const {
    auto it = ruleSets_.find(taskId);
    return it == ruleSets_.end() ? nullptr : it->second.get();
}

CvAgDef* CvAgDefLoader::getDef(int taskId) const {
    auto it = defs_.find(taskId);
    return it == defs_.end() ? nullptr : it->second.get();
}

// ---- the thread

void CvAgDefLoader::run() {
    always("CvAgDefLoader::run()", "");
    // After a failed job the next one runs on a new connection: the old one may be gone.
    int virgin = 0;
    for (;;) {
        CvAgJob* job = input_.dequeueJob(1);
        serviceCancellation();
        if (!job) continue;
        handOn_ = nullptr;
        jobDestroyed_ = false;
        bool ended = false;
        RWEString failure;
        try {
            std::unique_ptr<TransactionQuery> transaction;
            try {
                transaction = std::make_unique<TransactionQuery>(connection(), virgin);
            } catch (const CvException&) {
                // A session a database restart ended since the last job: the job begins
                // again, once, on a fresh connection.
                if (virgin || !CvAgUtils::sessionLost(connection())) throw;
                always("CvAgDefLoader::run()",
                       "The database session was lost: beginning again on a new connection");
                transaction = std::make_unique<TransactionQuery>(connection(), 1);
            }
            processJob(job);
            // The job's transaction only filled the session table and read: it ends with a
            // rollback, which leaves the database as a commit would. A commit of a
            // transaction that touched a session table makes the server empty every
            // ON COMMIT DELETE ROWS table of the session (milliseconds for each job).
            transaction->rollback();
            ended = true;
        } catch (CvException& e) {
            always("CvAgDefLoader::run()", CvAgUtils::string(e));
            failure = e.asString();
        } catch (std::exception& e) {
            always("CvAgDefLoader::run()", e.what());
            failure = e.what();
        }
        // The job goes on only once its transaction has ended; a postLoad that found
        // no valid task has destroyed it already.
        if (ended && handOn_ == job) {
            enqueueJob(job);
            virgin = 0;
        } else if (!ended && !jobDestroyed_) {
            RWOrdered tasks;
            job->getTasks(tasks);
            logTasks(tasks, "CvAgDefLoader::run()",
                     "Exception caught in inner CvAgDefLoader::run(): " + failure);
            // The job and its tasks send their final statuses, once, as they are destroyed;
            // tasks that never ran end failed.
            for (size_t i = 0; i < tasks.entries(); ++i) static_cast<CvAgTask*>(tasks.at(i))->setFailed(1);
            job->setFailed(1);
            delete job;
            virgin = 1;
        }
        handOn_ = nullptr;
        clearCollections();
        serviceCancellation();
    }
}

void CvAgDefLoader::processJob(CvAgJob* job) {
    job->setLookupContext(lookup_->createLookupContext());
    RWOrdered tasks;
    job->getTasks(tasks);
    loadTmpTable(tasks, job);
    loadRuleSets(tasks, job);
    loadDefs(tasks, job);
    postLoad(tasks, job);
}

void CvAgDefLoader::loadTmpTable(RWOrdered& tasks, CvAgJob* job) {
    CvXMLBulkQuery bulk;
    bulk.startBulkInsert("AG_DEF_TMP");
    bulk.addBulkField("ID", CvXMLQuery::_INT);
    for (size_t i = 0; i < tasks.entries(); ++i)
        bulk.addRow(RWEString(static_cast<CvAgTask*>(tasks.at(i))->taskId()));
    bulk.endBulkInsert();
    const RWEString message = "Inserting " + RWEString(static_cast<int>(tasks.entries())) +
                              " row(s) to AG_DEF_TMP for Job " + RWEString(job->jobId());
    trace("CvAgDefLoader::processTasks()", message);
    logTasks(tasks, "CvAgDefLoader::processTasks()", message);
    SmartPtr<CvXMLElement> reply(connection().executeQuery(bulk));
}

namespace {

// The rows of one snapshot query.
std::vector<RWEStringCollection> selectRows(XMLQueryInterface& query, const RWEString& sql) {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.addSql(sql, "");
    SmartPtr<CvXMLElement> reply(query.executeQuery(request));
    DSQueryResult result(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                         RWEStringCollection::stripTrailing);
    std::vector<RWEStringCollection> rows;
    for (int i = 0; i < result.entries(); ++i) rows.push_back(result.row(i));
    return rows;
}

}  // namespace

void CvAgDefLoader::loadRuleSets(RWOrdered& tasks, CvAgJob* job) {
    trace("CvAgDefLoader::loadRuleSets()", "");
    std::vector<RWEStringCollection> rows = selectRows(connection(), CvAgRuleSet::sqlQuery());
    for (RWEStringCollection& row : rows) {
        auto rules = std::make_shared<CvAgRuleSet>(row);
        CvAgRuleSet* raw = rules.get();
        ruleSets_[raw->id()] = rules;
        loadRuleSetFile(raw, job);
    }
    const RWEString message = "Loaded " + RWEString(static_cast<int>(rows.size())) + " RuleSet(s)";
    trace("CvAgDefLoader::loadRuleSets()", message);
    logTasks(tasks, "CvAgDefLoader::loadRuleSets()", message);
}

void CvAgDefLoader::loadDefs(RWOrdered& tasks, CvAgJob* job) {
    trace("CvAgDefLoader::loadDefs()", "");
    std::vector<RWEStringCollection> rows = selectRows(connection(), CvAgDef::sqlQuery());
    for (RWEStringCollection& row : rows) {
        auto def = std::make_unique<CvAgDef>(row);
        CvAgDef* raw = def.get();
        raw->setLookupContext(job->getLookupContext());
        defs_[raw->taskId()] = std::move(def);
        try {
            loadDefFile(raw, job);
        } catch (CvException& e) {
            e.context("Filename = " + raw->fileName());
            throw;
        }
    }
    const RWEString message = "Loaded " + RWEString(static_cast<int>(rows.size())) + " def(s)";
    trace("CvAgDefLoader::loadDefs()", message);
    for (size_t i = 0; i < tasks.entries(); ++i) {
        auto* task = static_cast<CvAgTask*>(tasks.at(i));
        task->setLookupContext(job->getLookupContext());
        CvTraceStatic::output("CvAgDefLoader::loadDefs()", message.data(), task->getLogStream());
    }
}

void CvAgDefLoader::postLoad(RWOrdered& tasks, CvAgJob* job) {
    trace("CvAgDefLoader::postLoad()", "");
    for (auto& [id, def] : defs_) {
        auto it = ruleSets_.find(id);
        if (it != ruleSets_.end()) def->holdRuleSet(it->second);
    }
    // Rule sets that no definition took go here; the bound ones live with their definition.
    ruleSets_.clear();
    for (size_t i = 0; i < tasks.entries(); ++i) {
        auto* task = static_cast<CvAgTask*>(tasks.at(i));
        auto it = defs_.find(task->aggrDefId());
        if (it != defs_.end()) task->aggrDef(it->second.release());
    }
    // Definitions that no task took are destroyed with the entries.
    defs_.clear();

    for (size_t i = 0; i < tasks.entries(); ++i) {
        auto* task = static_cast<CvAgTask*>(tasks.at(i));
        CvTraceStatic::output("CvAgDefLoader::postLoad()", "", task->getLogStream());
        const RWEString id(task->taskId());
        if (task->aggrDef()) {
            const RWEString line = task->orderedDataRequired()
                                       ? "Task " + id + " requires ordered data"
                                       : "Task " + id + " does not require ordered data";
            CvTraceStatic::output("CvAgDefLoader::postLoad()", line.data(), task->getLogStream());
            continue;
        }
        const RWEString line = "Error: NULL aggr def. Deleting Task " + id;
        always("CvAgDefLoader::postLoad()", line);
        CvTraceStatic::output("CvAgDefLoader::postLoad()", line.data(), task->getLogStream());
        // Its "Task Failed" is sent once, by the task as it is destroyed.
        task->setFailed(1);
        job->setFailed(1);
        job->removeTask(task);
        delete task;
    }
    if (job->numTasks() == 0) {
        always("CvAgDefLoader::postLoad()",
               "Deleting Job. Job has no valid tasks: " + RWEString(job->jobId()));
        // Its "Job Failed" is sent once, by the job as it is destroyed.
        job->setFailed(1);
        delete job;
        jobDestroyed_ = true;
        return;
    }
    const RWEString id(job->jobId());
    trace("CvAgDefLoader::postLoad()", job->orderedDataRequired()
                                           ? "Job " + id + " requires ordered data"
                                           : "Job " + id + " does not require ordered data");
    handOn_ = job;
}

// ---- files

RWEString CvAgDefLoader::filePath(const RWEString& fileName) {
    Pathname path(defDir().data());
    path += fileName.data();
    return path.pathname();
}

bool CvAgDefLoader::insideDefDir(const RWEString& path) {
    const std::string base = realPath(defDir().isNull() ? "." : defDir().data());
    const std::string real = realPath(path.data());
    if (base.empty() || real.empty()) return false;
    if (base == "/") return true;
    return real.size() > base.size() && real.compare(0, base.size(), base) == 0 &&
           real[base.size()] == '/';
}

void CvAgDefLoader::loadDefFile(CvAgDef* def, CvAgJob* job) {
    const RWEString path = filePath(def->fileName());
    trace("CvAgDefLoader::loadDefFile()", "Reading aggr def from " + path);
    std::ifstream in;
    if (insideDefDir(path)) in.open(path.data());
    if (!in.is_open()) throw CvException("Unable to load def file " + path);
    RWEString error;
    SmartPtr<CvXMLElement> root(parseFile(in, error));
    if (!root) throw CvException(error);

    RWOrdered columns = root->getNamedElements("COLUMNS.COLUMN");
    if (columns.entries() == 0)
        throw CvException("No COLUMN defs found for Task " + RWEString(def->taskId()));
    const RWEString extension = root->getAttribute("OutputFileExtension");
    if (!extension.isNull()) def->outputFileExtension(extension);
    populateColumnsLevelFilterString(def, root.get());
    for (size_t i = 0; i < columns.entries(); ++i) {
        CvAgColDef* column = createColumnDef(def, static_cast<CvXMLElement*>(columns.at(i)), job);
        column->columnId(def->numColumns());
        def->addColumn(column);
        def->outEntity(root->getAttribute("OutputEntity"));
    }
    populateColumnOrder(def, root.get());
}

CvAgColDef* CvAgDefLoader::createColumnDef(CvAgDef* def, CvXMLElement* element, CvAgJob* job) {
    std::unique_ptr<CvAgColDef> column;
    try {
        column.reset(factory_.create(element->getAttribute("AggregationType")));
        column->configure(element);
        column->setColumnsLevelFilterString(def->getColumnsLevelFilterString());
        RWOrdered counters = element->getNamedElements("COUNTER");
        populateCounters(column.get(), counters, job);
        RWOrdered actions = element->getNamedElements("ACTION");
        for (size_t i = 0; i < actions.entries(); ++i)
            column->addAction(
                createAction(def, column.get(), static_cast<CvXMLElement*>(actions.at(i))));
        trace("CvAgDefLoader::createColumnDef()", "Loaded AggrColDef, Name = " + column->name());
        RWOrdered maps = element->getNamedElements("COLUMN_MAP");
        if (maps.entries() == 0) {
            column->columnMap()->defaultColumnName(element->getAttribute("Name"));
        } else {
            for (size_t i = 0; i < maps.entries(); ++i)
                populateColumnMapRows(def, column->columnMap(),
                                      static_cast<CvXMLElement*>(maps.at(i)));
        }
        trace("CvAgDefLoader::createColumnDef",
              "Default Column = " + column->columnMap()->defaultColumnName());
    } catch (CvException& e) {
        e.context("Column Name = " + (column ? column->name() : element->getAttribute("Name")));
        throw;
    }
    return column.release();
}

void CvAgDefLoader::populateCounters(CvAgColDef* column, RWOrdered& counters, CvAgJob* job) {
    for (size_t i = 0; i < counters.entries(); ++i) {
        auto* element = static_cast<CvXMLElement*>(counters.at(i));
        const RWEString name = element->getAttribute("Name");
        const RWEString change = element->getAttribute("Change");
        const RWEString initial = CvAgUtils::getCDATA(element, "INITAL");
        try {
            if (name.isNull()) throw CvException("Error no name is set for a counter.");
            checkCounterName(job, column, name);
            auto counter = std::make_unique<CvAgCounterDef>(name);
            if (change.isNull()) throw CvException("Change is not set a counter.");
            const int amount = changeAmount(change);
            if (amount == 0) throw CvException("Check the value of counter.");
            counter->change(amount);
            if (initial.isNull()) throw CvException("INITAL is not set for a counter.");
            counter->initialValue(initial);
            column->addCounter(counter.release());
            trace("CvAgDefLoader::populateCounters()", "name = " + name);
        } catch (CvException& e) {
            e.context("counter = " + name);
            throw;
        }
    }
}

void CvAgDefLoader::checkCounterName(CvAgJob* job, CvAgColDef* column, RWEString name) {
    if (column->findCounter(name))
        throw CvException("Counter already exists in the column def: " + name);
    bool found = false;
    for (auto& entry : defs_)
        if (entry.second->findCounter(name)) {
            found = true;
            break;
        }
    if (!found && job) {
        RWOrdered tasks;
        job->getTasks(tasks);
        for (size_t i = 0; i < tasks.entries() && !found; ++i) {
            CvAgDef* def = static_cast<CvAgTask*>(tasks.at(i))->aggrDef();
            found = def && def->findCounter(name);
        }
    }
    if (found) throw CvException("ERROR: Counter already exists in the job: " + name);
}

CvAgActionDef* CvAgDefLoader::createAction(CvAgDef* def, CvAgColDef* column,
                                           CvXMLElement* element) {
    std::unique_ptr<CvAgActionDef> action;
    if (element->getAttribute("Type") == "COMPOUND") {
        auto compound = std::make_unique<CvAgCompoundActionDef>(column);
        RWOrdered subs = element->getNamedElements("ACTION");
        for (size_t i = 0; i < subs.entries(); ++i)
            compound->addAction(createAction(def, column, static_cast<CvXMLElement*>(subs.at(i))));
        compound->configure(element);
        action = std::move(compound);
    } else {
        action.reset(column->createAction());
        if (!action) throw CvException("No action kind for the column's aggregation type");
        action->configure(element);
    }
    RWOrdered changes = element->getNamedElements("CHANGE_COUNTER");
    for (size_t i = 0; i < changes.entries(); ++i) {
        const RWEString name = static_cast<CvXMLElement*>(changes.at(i))->getAttribute("Name");
        if (name.isNull()) throw CvException("Error no Name for CHANGE_COUNTER.");
        CvAgCounterDef* counter = column->findCounter(name);
        if (!counter) {
            CvException e("Error The counter is not defined in the column,");
            e.context("counter = " + name);
            throw e;
        }
        action->addCounter(counter);
    }
    return action.release();
}

void CvAgDefLoader::populateColumnMapRows(CvAgDef* def, CvAgColumnMap* map, CvXMLElement* element) {
    map->keyExpression(CvAgUtils::getCDATA(element, "KEY"));
    CvXMLElement* mapElement = element->getNamedElement("MAP");
    if (!mapElement) return;
    RWOrdered rows = mapElement->getNamedElements("ROW");
    for (size_t i = 0; i < rows.entries(); ++i) {
        auto* row = static_cast<CvXMLElement*>(rows.at(i));
        const RWEString keyValue = row->getAttribute("KeyValue");
        const RWEString column = row->getAttribute("Column");
        trace("CvAgDefLoader::createColumnMapRows()",
              "KeyValue = " + keyValue + " Column = " + column);
        createColumnMapEntry(def, keyValue, column, map);
    }
    RWOrdered defaults = mapElement->getNamedElements("DEFAULT");
    if (defaults.entries() > 1) throw CvException("Error Specified more than one DEFAULT rows.");
    if (defaults.entries() == 1) {
        const RWEString column = static_cast<CvXMLElement*>(defaults.at(0))->getAttribute("Column");
        def->validateColumnName(column);
        map->defaultColumnName(column);
    } else {
        map->defaultColumnName(RWEString());
    }
}

void CvAgDefLoader::createColumnMapEntry(CvAgDef* def, const RWEString& keyValue,
                                         const RWEString& column, CvAgColumnMap* map) {
    validateColumnMapEntryValues(keyValue, column);
    def->validateColumnName(column);
    auto entry = std::make_unique<CvAgColumnMapEntry>(keyValue, column);
    map->insert(entry.get());
    entry.release();
}

void CvAgDefLoader::validateColumnMapEntryValues(const RWEString& keyValue,
                                                 const RWEString& column) {
    if (keyValue.isNull()) throw CvException("ERROR: Map row has NULL key for column: " + column);
}

void CvAgDefLoader::populateColumnsLevelFilterString(CvAgDef* def, CvXMLElement* root) {
    def->setColumnsLevelFilterString(CvAgUtils::getCDATA(root, "COLUMNS.FILTER"));
}

void CvAgDefLoader::populateColumnOrder(CvAgDef* def, CvXMLElement* root) {
    RWOrdered order = root->getNamedElements("ORDER.COLUMN");
    for (size_t i = 0; i < order.entries(); ++i)
        def->addColumnOrder(static_cast<CvXMLElement*>(order.at(i))->getAttribute("Name"));
    RWOrdered entries;
    if (!def->getColumnOrder(entries)) return;
    // The names are new objects of the caller's.
    RWOrdered names;
    def->collectColumnNames(names);
    struct Owned {
        RWOrdered& names;
        ~Owned() { names.clearAndDestroy(); }
    } owned{names};
    if (names.entries() != entries.entries()) {
        always("CvAgDefLoader::populateColumnOrder",
               "ERROR: Column count mismatch.  colOrder = " +
                   RWEString(static_cast<int>(entries.entries())) +
                   "  colNames = " + RWEString(static_cast<int>(names.entries())));
        throw CvException("# columns in COLUMNS and ORDER block don't match: " + def->fileName());
    }
    for (size_t i = 0; i < names.entries(); ++i) {
        const RWEString name(*static_cast<RWCollectableString*>(names.at(i)));
        bool listed = false;
        for (size_t j = 0; j < entries.entries() && !listed; ++j)
            listed = RWEString(*static_cast<RWCollectableString*>(entries.at(j))) == name;
        if (!listed)
            throw CvException("COLUMN found which is not specified in ORDER block: " +
                              def->fileName());
    }
}

void CvAgDefLoader::loadRuleSetFile(CvAgRuleSet* rules, CvAgJob*) {
    const RWEString path = filePath(rules->filename());
    trace("CvAgDefLoader::loadRuleSetFile()", "Reading ruleset from " + path);
    std::ifstream in;
    if (insideDefDir(path)) in.open(path.data());
    if (!in.is_open()) throw CvException("Unable to open ruleset file " + path);
    RWEString error;
    SmartPtr<CvXMLElement> root(parseFile(in, error));
    if (!root) throw CvException("Error reading ruleset file " + path + "\n" + error);
    RWOrdered elements = root->getNamedElements("RULE");
    for (size_t i = 0; i < elements.entries(); ++i)
        rules->add(createRule(rules, static_cast<CvXMLElement*>(elements.at(i))));
}

CvAgRule* CvAgDefLoader::createRule(CvAgRuleSet*, CvXMLElement* element) {
    const CvAgRule::Type type =
        element->getAttribute("Type") == "SQL" ? CvAgRule::SQL : CvAgRule::EXPRESSION;
    const RWEString dataType = element->getAttribute("DataType");
    const AttributeType valueType = dataType.isNull() ? UNKNOWN : CvValue::toType(dataType);
    auto* rule = new CvAgRule(element->getAttribute("Name"), element->getCharacterDataString(),
                              type, valueType);
    RWEString message = "Loaded Rule, Name = " + rule->name();
    message.appendFormat(" Type = %d", static_cast<int>(type));
    trace("CvAgDefLoader::createRule()", message);
    return rule;
}
