#include "aggcore/agblock.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "aggcore/agdef.h"
#include "aggcore/agjob.h"
#include "aggcore/rules.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbrepo/dbrepositoryfactory.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "formula/expression.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kit/db.h"
#include "kitext/stringcollection.h"
#include "lookups/lookupcontext.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "tracelog/trace.h"

namespace {

const bool blockTrace = std::getenv("CV_AG_BLOCKDEF_TRACE") != nullptr;

RWEString quoted(const RWEString& text) {
    RWEString out;
    for (size_t i = 0; i < text.length(); ++i) {
        out += text(i);
        if (text(i) == '\'') out += '\'';
    }
    return out;
}

int compareBytes(const RWEString& a, const RWEString& b) {
    const int c = std::string(a.data(), a.length()).compare(std::string(b.data(), b.length()));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

RWEString upper(RWEString text) {
    text.toUpper();
    return text;
}

}  // namespace

// ---- dictionary entity

CvAgDDEntity::Attribute::Attribute(RWEStringCollection& row)
    : RWCollectableString(row.getString(0)),
      tableName_(row.getString(1)),
      tableColumn_(row.getString(2)),
      type_(CvValue::toType(row.getString(3))) {
    if (type_ == FLOAT) type_ = DOUBLE;
}

CvAgDDEntity::Attribute::Attribute(const RWEString& name) : RWCollectableString(name) {}

CvAgDDEntity::Attribute::~Attribute() = default;

CvAgDDEntity::CvAgDDEntity(const RWEString& name) : RWCollectableString(name), attributes_(64) {}

CvAgDDEntity::~CvAgDDEntity() {
    attributes_.clearAndDestroy();
}

CvAgDDEntity::Attribute* CvAgDDEntity::attribute(int i) const {
    if (i < 0 || i >= nAttributes())
        throw CvException("Attribute index " + RWEString(i) + " out of range for entity " + name());
    return static_cast<Attribute*>(attributes_.at(static_cast<size_t>(i)));
}

CvAgDDEntity::Attribute* CvAgDDEntity::find(const RWEString& name) const {
    Attribute probe(name);
    return static_cast<Attribute*>(attributes_.find(&probe));
}

RWEString CvAgDDEntity::firstTable() const {
    return nAttributes() ? attribute(0)->tableName() : RWEString();
}

RWEString CvAgDDEntity::sqlQuery() const {
    return "select cvd_dict_field.field_name, cvd_dict_table.table_name, "
           "cvd_dict_field.table_column, rg_datatype.name from cvd_dict_field, cvn_entity, "
           "cvd_dict_table, rg_datatype, cvn_context, cvn_entity_context where "
           "cvd_dict_field.entity_id = cvn_entity.entity_id and cvn_entity_context.entity_id "
           "= cvd_dict_field.entity_id and cvn_entity_context.context_id = "
           "cvn_context.context_id and cvn_context.context_use = 'R' and "
           "cvn_entity.entity_name = '" +
           quoted(name()) +
           "' and cvd_dict_table.table_id = cvd_dict_field.table_id and "
           "cvd_dict_table.summary_id = 0 and cvd_dict_field.field_datatype = "
           "rg_datatype.datatype";
}

void CvAgDDEntity::load(XMLQueryInterface& query) {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.addSql(sqlQuery(), RWEString());
    SmartPtr<CvXMLElement> answer(query.executeQuery(request.element()));
    DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                         static_cast<RWEStringCollection::StripType>(2));
    if (result.entries() == 0)
        throw CvException("No rows returned from DD query for entity " + name());
    for (int i = 0; i < result.entries(); ++i) {
        RWEStringCollection row = result.row(i);
        auto attribute = std::make_unique<Attribute>(row);
        attributes_.insert(attribute.release());
    }
}

// ---- block results and entries

CvAgBlockResult::CvAgBlockResult(CvAgBlockResultBody* body) : CvSimpleHandle(body) {}

CvAgBlockResult::~CvAgBlockResult() = default;

CvAgBlockResultBody* CvAgBlockResult::getBody() const {
    return static_cast<CvAgBlockResultBody*>(body());
}

CvGatewayHandle CvAgBlockResult::getGateway() const {
    return getBody()->getGateway();
}

CvAgBlockDef* CvAgBlockResult::getBlockDef() const {
    return getBody()->getBlockDef();
}

int CvAgBlockResult::getFilteredObjects(RWEString filter, CvObjectList& out) const {
    return getBody()->getFilteredObjects(filter, out);
}

CvException* CvAgBlockResult::exception() const {
    return getBody()->exception();
}

void CvAgBlockResult::setException(CvException& e) {
    getBody()->setException(e);
}

void CvAgBlockResult::pushResultToTasks() {
    getBody()->pushResultToTasks();
}

CvAgBlockResultBody::CvAgBlockResultBody(CvAgBlockDef* block, CvGatewayHandle gateway)
    : block_(block), gateway_(gateway), cache_(15) {}

CvAgBlockResultBody::CvAgBlockResultBody(CvAgBlockDef* block, CvException* exception)
    : block_(block), exception_(exception) {}

CvAgBlockResultBody::~CvAgBlockResultBody() {
    cache_.clearAndDestroy();
    delete exception_;
    for (CvException* e : replaced_) delete e;
    delete block_;
}

CvException* CvAgBlockResultBody::exception() const {
    std::lock_guard<std::mutex> lock(exceptionLock_);
    return exception_;
}

void CvAgBlockResultBody::setException(CvException& e) {
    auto copy = std::make_unique<CvException>(e);
    std::lock_guard<std::mutex> lock(exceptionLock_);
    if (exception_) replaced_.push_back(exception_);
    exception_ = copy.release();
}

void CvAgBlockResultBody::addFilteredObjects(RWEString filter, CvObjectList* objects) {
    RWCollectableString probe(filter);
    if (cache_.find(&probe)) {
        delete objects;
        throw CvException("Trying to add duplicate filter to cache: " + filter);
    }
    cache_.insertKeyAndValue(new RWCollectableString(filter), objects);
}

int CvAgBlockResultBody::getFilteredObjects(RWEString filter, CvObjectList& out) const {
    RWCollectableString probe(filter);
    auto* cached = static_cast<CvObjectList*>(cache_.findValue(&probe));
    if (!cached) return 0;
    out = *cached;
    return 1;
}

void CvAgBlockResultBody::keepRowRefs(CvPackage* package) {
    rowRefsOf_ = nullptr;
    rowRefs_.clear();
    if (!package) return;
    const std::vector<CvObjectBody*>& objects = package->objects().objects();
    rowRefs_.reserve(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        // The bodies are read once, out of cache: ask for those a few ahead.
        if (i + 16 < objects.size()) __builtin_prefetch(objects[i + 16]);
        const CvObjectBody* object = objects[i];
        if (object->package() != package) {
            rowRefs_.clear();
            return;
        }
        rowRefs_.push_back(object->rowRef());
    }
    rowRefsOf_ = package;
}

void CvAgBlockResultBody::pushResultToTasks() {
    if (block_) block_->pushResultToTasks(CvAgBlockResult(this));
}

CvAgBlockEntry::CvAgBlockEntry(int blockId, int columns)
    : RWCollectableInt(blockId), outstandingColumns_(columns) {}

CvAgBlockEntry::~CvAgBlockEntry() = default;

// ---- block definitions

int CvAgBlockDef::_nextBlockId = 1;

CvAgBlockDef::CvAgBlockDef(CvAgTask* firstTask, RWTime& start, RWTime& end)
    : blockId_(_nextBlockId++),
      attributes_(64),
      filters_(64),
      rules_(64),
      start_(start),
      end_(end),
      ruleSetId_(0) {
    CvAgDef* def = firstTask ? firstTask->aggrDef() : nullptr;
    if (def) {
        entity_ = def->entity();
        ruleSetId_ = def->ruleSetId();
        loadFilterValue_ = def->loadFilterValue();
        loadFilterAttribute_ = def->loadFilterAttribute();
        orderBy_ = def->orderBy();
    }
    if (firstTask) lookupContext_ = firstTask->getLookupContext();
}

CvAgBlockDef::~CvAgBlockDef() {
    attributes_.clearAndDestroy();
    rules_.clearAndDestroy();
    filters_.clearAndDestroy();
}

int CvAgBlockDef::compareTo(const RWCollectable* other) const {
    const auto* b = static_cast<const CvAgBlockDef*>(other);
    if (int c = compareBytes(entity_, b->entity_)) return c;
    if (start_ != b->start_) return start_ < b->start_ ? -1 : 1;
    if (end_ != b->end_) return end_ < b->end_ ? -1 : 1;
    if (int c = compareBytes(loadFilterValue_, b->loadFilterValue_)) return c;
    if (ruleSetId_ != b->ruleSetId_) return ruleSetId_ < b->ruleSetId_ ? -1 : 1;
    return 0;
}

bool CvAgBlockDef::isEqual(const RWCollectable* other) const {
    return other && compareTo(other) == 0;
}

int CvAgBlockDef::sortFunc(const RWCollectable* a, const RWCollectable* b) {
    return static_cast<const CvAgBlockDef*>(a)->blockId_ -
           static_cast<const CvAgBlockDef*>(b)->blockId_;
}

void CvAgBlockDef::addTask(CvAgTask* task) {
    tasks_.append(task);
}

int CvAgBlockDef::getTasks(RWCollection& into) {
    for (size_t i = 0; i < tasks_.entries(); ++i) into.insert(tasks_.at(i));
    return static_cast<int>(into.entries());
}

CvAgDef* CvAgBlockDef::firstDef() {
    if (tasks_.entries() == 0) throw CvException("Block " + RWEString(blockId_) + " has no task");
    return static_cast<CvAgTask*>(tasks_.at(0))->aggrDef();
}

void CvAgBlockDef::addDetails(CvAgDefVisitor& visitor) {
    RWOrdered names;
    visitor.getAttributes(names);
    for (size_t i = 0; i < names.entries(); ++i) {
        auto* copy = new RWCollectableString(*static_cast<RWCollectableString*>(names.at(i)));
        if (attributes_.insertunique(copy) != copy) delete copy;
    }
    RWOrdered rules;
    visitor.getRules(rules);
    for (size_t i = 0; i < rules.entries(); ++i) {
        auto* rule = static_cast<CvAgRule*>(rules.at(i));
        bool known = false;
        for (size_t j = 0; j < rules_.entries() && !known; ++j)
            known = static_cast<CvAgRule*>(rules_.at(j))->name() == rule->name();
        if (!known) rules_.append(new CvAgRule(*rule));
    }
    RWOrdered filters;
    visitor.getFilters(filters);
    for (size_t i = 0; i < filters.entries(); ++i)
        filters_.insert(new RWCollectableString(*static_cast<RWCollectableString*>(filters.at(i))));
}

int CvAgBlockDef::getAttributes(RWCollection& into) {
    for (size_t i = 0; i < attributes_.entries(); ++i) into.insert(attributes_.at(i));
    return static_cast<int>(into.entries());
}

int CvAgBlockDef::getRules(RWCollection& into, int typeMask) {
    for (size_t i = 0; i < rules_.entries(); ++i) {
        auto* rule = static_cast<CvAgRule*>(rules_.at(i));
        if (rule->type() & typeMask) into.insert(rule);
    }
    return static_cast<int>(into.entries());
}

int CvAgBlockDef::getFilters(RWCollection& into, int minimumUses) {
    size_t i = 0;
    while (i < filters_.entries()) {
        RWCollectable* first = filters_.at(i);
        size_t j = i + 1;
        while (j < filters_.entries() && filters_.at(j)->isEqual(first)) ++j;
        if (static_cast<int>(j - i) >= minimumUses && !into.contains(first)) into.insert(first);
        i = j;
    }
    return static_cast<int>(into.entries());
}

int CvAgBlockDef::getCounters(RWCollection& into) {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        if (CvAgDef* def = static_cast<CvAgTask*>(tasks_.at(i))->aggrDef()) def->getCounters(into);
    return static_cast<int>(into.entries());
}

void CvAgBlockDef::setDataDictionary(SmartPtr<CvAgDDEntity> entity) {
    dictionary_ = entity;
}

int CvAgBlockDef::usesSameAttributes(CvAgBlockDef* other) {
    if (!other || entity_ != other->entity_) return 0;
    if (attributes_.entries() != other->attributes_.entries()) return 0;
    for (size_t i = 0; i < attributes_.entries(); ++i)
        if (!attributes_.at(i)->isEqual(other->attributes_.at(i))) return 0;
    return 1;
}

int CvAgBlockDef::orderedDataRequired() {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        if (int ordered = static_cast<CvAgTask*>(tasks_.at(i))->orderedDataRequired())
            return ordered;
    return 0;
}

RWEString CvAgDDEntity::Catalog::column(const RWEString& wanted) const {
    const RWEString key = upper(wanted);
    for (int i = 0; i < columns.entries(); ++i)
        if (upper(columns.getString(i)) == key) return quoted.getString(i);
    return RWEString();
}

std::shared_ptr<const CvAgDDEntity::Catalog> CvAgDDEntity::catalog(const DbConnectionDef& connectionDef) {
    const RWEString table = firstTable();
    const RWEString of = connectionDef.sid() + "\n" + connectionDef.username() + "\n" + table;
    std::lock_guard<std::mutex> guard(catalogLock_);
    if (catalog_ && catalogOf_ == of) return catalog_;
    SmartPtr<RWDBConnection> connection = RWEDBManager::connection(connectionDef, 0);
    // The table and its columns in one round trip: a row per column, in column order (one
    // row with a null column for a table without any), none for an unknown table.
    RWDBResult found = connection->executeSql(
        "WITH t AS (SELECT c.oid, c.relname FROM pg_class c WHERE c.relkind IN ('r', 'p', 'v', "
        "'m', 'f') AND pg_table_is_visible(c.oid) AND upper(c.relname) = upper($1) ORDER BY "
        "c.relname LIMIT 1) SELECT t.relname, a.attname FROM t LEFT JOIN pg_attribute a ON "
        "a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        {RWDBValue(table)});
    RWDBReader reader = found.table().reader();
    auto out = std::make_shared<Catalog>();
    bool known = false;
    while (reader()) {
        RWCString relname;
        RWDBNullIndicator noColumn;
        RWCString name;
        reader >> relname >> noColumn >> name;
        if (!known) out->name = RWEString(connection->quoteIdentifier(relname));
        known = true;
        if (noColumn) continue;
        out->columns.insert(RWEString(name));
        out->quoted.insert(RWEString(connection->quoteIdentifier(name)));
    }
    if (!known) throw CvException("Unknown table " + table + " in the data dictionary");
    catalog_ = std::move(out);
    catalogOf_ = of;
    return catalog_;
}

RWEString CvAgBlockDef::orderByClause(const RWEString& text, const RWEStringCollection& columns,
                                      const RWEStringCollection& quoted, const RWEString& entity) {
    const std::string all(text.data(), text.length());
    // The column's index, -1 when it is not a column of the table.
    auto known = [&](const std::string& word) {
        const RWEString key = upper(RWEString(word.c_str()));
        for (int i = 0; i < columns.entries() && i < quoted.entries(); ++i)
            if (upper(columns.getString(i)) == key) return i;
        return -1;
    };
    RWEString out;
    size_t at = 0;
    bool first = true;
    for (;;) {
        const size_t comma = all.find(',', at);
        const std::string item =
            all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        std::vector<std::string> words;
        size_t i = 0;
        while (i < item.size()) {
            while (i < item.size() && (item[i] == ' ' || item[i] == '\t' || item[i] == '\n')) ++i;
            size_t j = i;
            while (j < item.size() && item[j] != ' ' && item[j] != '\t' && item[j] != '\n') ++j;
            if (j > i) words.push_back(item.substr(i, j - i));
            i = j;
        }
        const int column = words.empty() ? -1 : known(words[0]);
        RWEString direction;
        if (words.size() == 2) direction = upper(RWEString(words[1].c_str()));
        if (column < 0 || words.size() > 2 ||
            (words.size() == 2 && direction != "ASC" && direction != "DESC"))
            throw CvException("Invalid order by for entity " + entity + ": " + text);
        if (!first) out += ", ";
        out += quoted.getString(column);
        if (!direction.isNull()) out += " " + direction;
        first = false;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

RWEString CvAgBlockDef::getGatewayDefinition(DbConnectionDef& connection) {
    if (!dictionary_) throw CvException("Block " + RWEString(blockId_) + " has no data dictionary");
    const std::shared_ptr<const CvAgDDEntity::Catalog> catalog = dictionary_->catalog(connection);
    const CvAgDDEntity::Catalog& table = *catalog;

    CvXMLElement root(nullptr, "RESPONSE");
    auto* dataset = new CvXMLElement(&root, "DATASET");
    root.appendChild(dataset);
    dataset->setAttribute("Separator", "|", 0);
    auto* schema = new CvXMLElement(dataset, "SCHEMA");
    dataset->appendChild(schema);
    auto* schemaClass = new CvXMLElement(schema, "CLASS");
    schema->appendChild(schemaClass);
    schemaClass->setAttribute("Name", entity_, 0);
    auto* repository = new CvXMLElement(dataset, "REPOSITORY");
    dataset->appendChild(repository);
    repository->setAttribute("Type", "DATABASE", 0);
    auto* repositoryClass = new CvXMLElement(repository, "CLASS");
    repository->appendChild(repositoryClass);
    repositoryClass->setAttribute("Name", entity_, 0);
    repositoryClass->setAttribute("SID", connection.sid(), 0);
    repositoryClass->setAttribute("User", connection.username(), 0);
    repositoryClass->setAttribute("Password", RWEString(), 0);

    auto addMember = [&](const RWEString& name, const RWEString& type, const RWEString& alias) {
        auto* s = new CvXMLElement(schemaClass, "DATAMEMBER");
        schemaClass->appendChild(s);
        s->setAttribute("Name", name, 0);
        s->setAttribute("Type", type, 0);
        auto* r = new CvXMLElement(repositoryClass, "DATAMEMBER");
        repositoryClass->appendChild(r);
        r->setAttribute("Name", name, 0);
        r->setAttribute("Alias", alias, 0);
    };
    for (size_t i = 0; i < attributes_.entries(); ++i) {
        const RWEString name(*static_cast<RWCollectableString*>(attributes_.at(i)));
        CvAgDDEntity::Attribute* attribute = dictionary_->find(name);
        if (!attribute)
            throw CvException("Unable to find attribute " + name + " in DD for Entity " + entity_);
        const RWEString column = table.column(attribute->tableColumn());
        if (column.isNull())
            throw CvException("Unknown column " + attribute->tableColumn() + " of table " +
                              dictionary_->firstTable() + " for attribute " + name);
        addMember(name, CvValue::toString(attribute->type()), column);
    }
    RWOrdered sqlRules;
    getRules(sqlRules, CvAgRule::SQL);
    for (size_t i = 0; i < sqlRules.entries(); ++i) {
        auto* rule = static_cast<CvAgRule*>(sqlRules.at(i));
        addMember(rule->name(), CvValue::toString(rule->attributeType()), rule->expression());
    }

    const char* format = "%Y/%m/%d %H:%M:%S";
    // Each bound is a sub-select, so the server converts it once and not for every row (the
    // project's to_date keeps the time and is not immutable).
    RWEString condition = "from " + table.name + " where TSTAMP >= (select to_date('" +
                          RWEString(start_.asString(format)) +
                          "', 'YYYY/MM/DD HH24:MI:SS')) and TSTAMP < (select to_date('" +
                          RWEString(end_.asString(format)) + "', 'YYYY/MM/DD HH24:MI:SS'))";
    if (!loadFilterAttribute_.isNull() && !loadFilterValue_.isNull()) {
        const RWEString column = table.column(loadFilterAttribute_);
        if (column.isNull())
            throw CvException("Unknown load filter column " + loadFilterAttribute_ + " of table " +
                              dictionary_->firstTable());
        condition += " and " + column + " = '" + quoted(loadFilterValue_) + "'";
    }
    if (!orderBy_.isNull() && orderedDataRequired())
        condition += " order by " + orderByClause(orderBy_, table.columns, table.quoted, entity_);
    repositoryClass->setAttribute("Condition", condition, 0);
    return CvXMLio::writeToString(&root);
}

CvGatewayLoader* CvAgBlockDef::buildGateway(CvGatewayHandle& handle, DbConnectionDef connection) {
    // A block's rows come through COPY: one buffer a row from libpq, not a result each.
    auto* database = new CvDbRepositoryFactory(1024, nullptr, 0, nullptr);
    database->readByCopy(true);
    CvRepositoryFactory repositories(database);
    auto* gateway = new CvGateway();
    handle = CvGatewayHandle(gateway);
    auto loader = std::make_unique<CvGatewayLoader>(*gateway, repositories);
    const RWEString definition = getGatewayDefinition(connection);
    loader->buildFromXML(definition, "CvAgBlockDef for Block " + RWEString(blockId_));
    setValuePool(gateway);
    buildRuleColumns(handle);
    buildCounterColumns(handle);
    return loader.release();
}

void CvAgBlockDef::setValuePool(CvGateway* gateway) {
    RWOrdered packages;
    gateway->getPackages(packages);
    for (size_t i = 0; i < packages.entries(); ++i)
        static_cast<CvPackage*>(packages.at(i))->valuePool(new CvThreadedValuePool(this, 11));
}

// What differs between rule and counter columns.
struct CvAgBlockDef::ComputedKind {
    const char* what;            // "rule columns", "counters columns"
    const char* countFunction;   // the label of the count line
    const char* itemFunction;    // the label of the per-item lines
    const char* itemLead;        // "Adding rule ", "Adding counter "
    const char* unknownPackage;  // the message lead without the package
    const char* invalidLead;     // "Rule ", "Counter "
    bool doubleColumns;          // counters are DOUBLE whatever the expression yields
};

const CvAgBlockDef::ComputedKind CvAgBlockDef::ruleColumns{
    "rule columns", "CvAgBlockDef::buildRuleColumns()",          "CvAgBlockDef::buildRuleColumns()",
    "Adding rule ", "Unable to build rule for unknown package ", "Rule ",
    false};
const CvAgBlockDef::ComputedKind CvAgBlockDef::counterColumns{
    "counters columns",
    "CvAgBlockDef::buildColumnColumns()",
    "CvAgBlockDef::buildCounterColumns()",
    "Adding counter ",
    "Unable to build counters for unknown package ",
    "Counter ",
    true};

void CvAgBlockDef::buildComputedColumns(CvGatewayHandle& handle, const ComputedKind& kind,
                                        const std::vector<std::pair<RWEString, RWEString>>& items) {
    if (items.empty()) return;
    if (blockTrace) {
        const RWEString message = "Building " + RWEString(static_cast<int>(items.size())) + " " +
                                  kind.what + " for block " + RWEString(blockId_);
        CvTraceStatic::output(kind.countFunction, message.data());
        writeToTaskLog(message, kind.countFunction);
    }
    CvPackage* package = handle.findPackage(entity_);
    if (!package) throw CvException(kind.unknownPackage + entity_);
    CvExpLookupState state(lookupContext_);
    for (const auto& item : items) {
        const RWEString& name = item.first;
        const RWEString& text = item.second;
        if (blockTrace) {
            const RWEString message = kind.itemLead + name;
            CvTraceStatic::output(kind.itemFunction, message.data());
            writeToTaskLog(message, kind.itemFunction);
        }
        auto compile = [&] {
            auto e = std::make_unique<CvExpression>(text.data(), nullptr, package, nullptr, 0,
                                                    nullptr, nullptr, nullptr);
            if (!e->isValid() || !e->root())
                throw CvException(kind.invalidLead + name + " is invalid\n" + e->errorString());
            return e;
        };
        std::unique_ptr<CvExpression> e = compile();
        e->initialiseRun(&state);
        package->addAttributeColumn(name, kind.doubleColumns ? DOUBLE : e->returnType());
        compile();
    }
}

void CvAgBlockDef::buildRuleColumns(CvGatewayHandle& handle) {
    RWOrdered rules;
    getRules(rules, CvAgRule::EXPRESSION);
    std::vector<std::pair<RWEString, RWEString>> items;
    for (size_t i = 0; i < rules.entries(); ++i) {
        auto* rule = static_cast<CvAgRule*>(rules.at(i));
        items.emplace_back(rule->name(), rule->expression());
    }
    buildComputedColumns(handle, ruleColumns, items);
}

void CvAgBlockDef::buildCounterColumns(CvGatewayHandle& handle) {
    RWOrdered counters;
    getCounters(counters);
    std::vector<std::pair<RWEString, RWEString>> items;
    for (size_t i = 0; i < counters.entries(); ++i) {
        auto* counter = static_cast<CvAgCounterDef*>(counters.at(i));
        items.emplace_back(counter->name(), counter->initialValue());
    }
    buildComputedColumns(handle, counterColumns, items);
}

void CvAgBlockDef::validateExpressions(CvGateway* gateway) {
    CvPackage* package = gateway ? gateway->findPackage(entity_) : nullptr;
    if (!package) throw CvException("Unable to find a package for BlockDef " + entity_);
    for (size_t i = 0; i < tasks_.entries(); ++i)
        static_cast<CvAgTask*>(tasks_.at(i))->validateExpressions(package);
}

CvValuePool* CvAgBlockDef::createPool() {
    // The pool owns its factory.
    return new CvBlockValuePool(new CvAttributeFactory(), 512);
}

void CvAgBlockDef::pushResultToTasks(CvAgBlockResult result) {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        static_cast<CvAgTask*>(tasks_.at(i))->pushResult(result);
}

void CvAgBlockDef::writeToTaskLog(RWEString message, RWEString function) {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        CvTraceStatic::output(function.data(), message.data(),
                              static_cast<CvAgTask*>(tasks_.at(i))->getLogStream());
}
