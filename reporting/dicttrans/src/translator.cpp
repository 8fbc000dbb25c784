#include "dicttrans/translator.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "dbrepo/xmlbulkquery.h"
#include "dictmodel/attributes.h"
#include "dictmodel/contextmanager.h"
#include "dicttrans/converterfunctionnode.h"
#include "dicttrans/emitsaggrvisitor.h"
#include "dicttrans/fielddependancy.h"
#include "dicttrans/udcentry.h"
#include "dicttrans/udcexpparser.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "formula/expression.h"
#include "formula/functionnode.h"
#include "formula/pdc.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "paramsets/tracelevel.h"
#include "qiface/transactionquery.h"
#include "qiface/xmlquery.h"
#include "reportdefs/reportfielddef.h"
#include "tracelog/trace.h"

namespace {
const CvEnvironment translatorTrace("CV_TRANSLATOR_TRACE");

// Bound when the first translator is made; never destroyed.
ParameterTraceSwitch& translatorSwitch() {
    static ParameterTraceSwitch* level = new ParameterTraceSwitch("Trace.Translator");
    return *level;
}

int level() {
    return translatorTrace.intValue();
}
bool traced() {
    return translatorSwitch().on() || level() >= 1;
}
void writeLine(const char* label, const RWEString& text) {
    CvTraceStatic::output(label, text.data());
}
void trace(const char* label, const RWEString& text) {
    if (traced()) writeLine(label, text);
}
void traceAt(int at, const char* label, const RWEString& text) {
    if (level() >= at) writeLine(label, text);
}

CvXMLElement* child(CvXMLElement* parent, const char* name) {
    auto* made = new CvXMLElement(parent, name);
    parent->appendChild(made);
    return made;
}

// The translator that the prototypes of TAvg and TStddev serve: set by a translator for its
// life. Only one translator exists at a time (the dictionary manager's update lock).
std::atomic<Translator*> liveTranslator{nullptr};

const RWEString noTranslator("No dictionary translator is active");

// What the prototypes in the function table hold: it forwards to the live translator, so a
// prototype that outlives its translator never reaches a destroyed one.
class SlotTranslator : public UdcTranslator {
  public:
    RWEString translateField(const RWEString& collection, const RWEString& entity,
                             const RWEString& field) override {
        Translator* t = liveTranslator.load();
        return t ? t->translateField(collection, entity, field) : RWEString();
    }
    int isSimplePegCout(const RWEString& entity, const RWEString& field, RWEString& error) override {
        Translator* t = liveTranslator.load();
        if (t) return t->isSimplePegCout(entity, field, error);
        error = noTranslator;
        return 0;
    }
    int createAggregatedFieldName(const RWEString& entity, const RWEString& field, RWEString& name,
                                  const RWEString& function, RWEString& error) override {
        Translator* t = liveTranslator.load();
        if (t) return t->createAggregatedFieldName(entity, field, name, function, error);
        error = noTranslator;
        return 0;
    }
    RWEString emitsAggregator(const RWEString& entity, const RWEString& field) override {
        Translator* t = liveTranslator.load();
        return t ? t->emitsAggregator(entity, field) : RWEString("U");
    }
};

UdcTranslator* slotTranslator() {
    static SlotTranslator* slot = new SlotTranslator;  // never destroyed: prototypes may outlive us
    return slot;
}

// Registers a prototype; a name still held by an earlier prototype (its deregistration
// failed) keeps serving through the slot.
CvExpConverterFunctionNode* registerFunction(const char* name, int kind, const char* signature,
                                             const char* description) {
    auto* node = new CvExpConverterFunctionNode(name, slotTranslator(), kind);
    if (CvExpFunctionTable::add(node, "Package", signature, description)) return node;
    delete node;
    trace("Translator::Translator()", RWEString("Function ") + name + " already registered");
    return nullptr;
}

// The database of the process; without a password yet (a program with no log-in that only
// compiles), the sid and user alone: the password is looked up again when a write connects.
DbConnectionDef environmentDatabase() {
    try {
        return DbConnectionDef::fromEnvironment();
    } catch (const CvException& e) {
        writeLine("Translator::Translator()", RWEString("No database password yet: ") + e.message());
        DbConnectionDef def;
        def.sid(RWEString(CvEnvironment("DBSID").text()));
        def.username(RWEString(CvEnvironment("DBUSER").text()));
        return def;
    }
}

// The width of cvd_udc_def.calc_source and error_msg.
constexpr size_t calcSourceWidth = 4000;

// After a failed write of a UDC's results, its row says so: status I with the failure.
void markWriteFailed(LocalXMLQueryConnection& connection, const UDCEntry& entry, const RWEString& failure) {
    const RWEString text = RWEString("Results not written: ") + failure;
    CvXMLQuery mark('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    mark.startOSQL("update cvd_udc_def set calc_source = null, error_msg = :1, status = 'I' where field_id = :2",
                   RWEString());
    mark.addBindVariable(CvXMLQuery::_STRING, RWEString(text.data(), std::min(text.length(), calcSourceWidth)),
                         CvXMLQuery::_EMPTY);
    mark.addBindVariable(CvXMLQuery::_STRING, entry.FieldId, CvXMLQuery::_EMPTY);
    mark.endNode();
    try {
        std::unique_ptr<CvXMLElement>(connection.executeQuery(mark));
    } catch (CvException& e) {
        writeLine("Translator::updateDatabaseUDCs()", RWEString("Error: marking UDC ") + entry.FieldId +
                                                          " failed: " + e.asString());
    }
}

// The nodes of a compiled formula, the expansions of its calculations and counters included.
class NodeCounter : public CvExpVisitorConst {
  public:
    void visiting(const CvExpNode*) override { ++count; }
    int descendPdcExpression(const CvExpNode*) override {
        ++count;
        return 1;
    }
    size_t count = 0;
};

size_t treeSize(const CvExpression& expression) {
    NodeCounter counter;
    expression.traverse(counter);
    return counter.count;
}

// Destroys the entries of a list when it goes.
struct OwnedEntries {
    RWOrdered list;
    ~OwnedEntries() { list.clearAndDestroy(); }
};
}  // namespace

Translator::Translator(PRContextManager* manager, FieldDependancyManager& dependencies)
    : _contextManager(manager),
      _contextUse("R"),
      _dependencies(dependencies),
      _database(environmentDatabase()) {
    translatorSwitch().refresh();
    { CvExpReportFunctionTable table; }
    liveTranslator.store(this);
    _averageFunction = registerFunction("TAvg", CvExpConverterFunctionNode::timeAverage,
                                        "FLOAT TAvg(NUMBER N)", "Time-based average of N");
    _deviationFunction =
        registerFunction("TStddev", CvExpConverterFunctionNode::timeStddev,
                         "FLOAT TStddev(NUMBER N)", "Time-based standard deviation of N");
}

Translator::~Translator() {
    deRegisterFunctions();
    Translator* self = this;
    liveTranslator.compare_exchange_strong(self, nullptr);
}

int Translator::deRegisterFunctions() {
    const char* const label = "Translator::deRegisterFunctions()";
    int failures = 0;
    struct Function {
        const char* name;
        CvExpConverterFunctionNode*& node;
    };
    for (Function f : {Function{"TAvg", _averageFunction}, Function{"TStddev", _deviationFunction}}) {
        if (!f.node) continue;
        // The table owns a registered node: on failure it is no longer ours to delete.
        const int removed = CvExpFunctionTable::deRegister(f.name, f.node);
        f.node = nullptr;
        if (removed) {
            traceAt(1, label, RWEString("DeRegister Function ") + f.name);
        } else {
            writeLine(label, RWEString("Can not deregister function ") + f.name);
            ++failures;
        }
    }
    return failures;
}

int Translator::translate(CvXMLElement* data, int write) {
    const char* const label = "Translator::translate()";
    if (!_contextManager) {
        trace(label, "no valid context manager.");
        return 0;
    }
    _context = _contextManager->findContextByUse(_contextUse);
    if (!_context) {
        trace(label, RWEString("No context found for context user ") + _contextUse);
        return 0;
    }
    _contextId = RWEString(_context->data());
    trace(label, _contextId);
    trace(label, "Clearing UDCs from PDCTable");
    _contextManager->pdcTable().clearUserCalcs();
    OwnedEntries entries;
    _write = write;
    try {
        if (loadUserCalcs(data, entries.list) > 0) {
            processUdcs(entries.list);
            if (write) {
                trace(label, "Requires updateDatabaseUDCs.");
                updateDatabaseUDCs(entries.list);
            } else {
                trace(label, "Does not require updateDatabaseUDCs.");
            }
            updateDatabaseDependencies(entries.list, write);
        }
    } catch (CvException& e) {
        e.context("While processing translate.");
        throw;
    }
    return 1;
}

int Translator::loadUserCalcs(CvXMLElement* data, RWOrdered& entries) {
    const char* const label = "Translator::loadUserCalcs()";
    if (!data) return 0;
    if (level() >= 2) writeLine(label, CvXMLio::writeToString(data));
    CvXMLElement* dataset = data->getNodeName() == "DATASET" ? data : data->getNamedElement("DATASET");
    const RWEString separator = dataset ? dataset->getAttribute("Separator") : RWEString();
    if (!dataset || separator.isNull()) {
        writeLine(label, "UDC data without a DATASET separator: nothing loaded");
        return 0;
    }
    const RWOrdered objects = dataset->getNamedElements("DATA.OBJECT");
    for (size_t i = 0; i < objects.entries(); ++i) {
        auto* object = static_cast<CvXMLElement*>(objects.at(i));
        if (object->getAttribute("Class") != "Table1" || !object->getCharacterData()) continue;
        Tokenizer row(object->getCharacterData()->getData(), 0);
        entries.insert(new UDCEntry(row, separator[0]));
    }
    return static_cast<int>(entries.entries());
}

void Translator::processUdcs(RWOrdered& entries) {
    const char* const label = "Translator::processUdcs()";
    writeLine(label, RWEString("Num Udcs = ") + RWEString(static_cast<int>(entries.entries())));
    int progress = 1;
    for (int pass = 1; progress; ++pass) {
        progress = 0;
        trace(label, RWEString("Pass ") + RWEString(pass));
        for (size_t i = 0; i < entries.entries(); ++i) {
            auto* entry = static_cast<UDCEntry*>(entries.at(i));
            if (entry->processed() && (entry->isValid() || entry->status() == UDCEntry::S)) continue;
            traceAt(1, label, "-----------------------------------------------");
            if (processUdcEntry(entry)) progress = 1;
            traceAt(1, label, entry->asString());
        }
    }
}

int Translator::processUdcEntry(UDCEntry* entry) {
    const char* const label = "Translator::processUdcEntry()";
    traceAt(1, label, entry->UdcSource);
    PREntityContext* ec = entityContext(entry->EntityId);
    if (!ec) {
        // This counter alone fails: the others are built, and its row records why.
        const RWEString text = RWEString("Cannot find EntityContext ") + entry->EntityId + "for UDC " +
                               entry->FieldId;
        entry->errorMessage(text);
        entry->status(UDCEntry::I);
        writeLine(label, RWEString("EntityId = ") + entry->EntityId + ", Name = " + entry->CalcName +
                             ", Status = " + entry->statusString() + ", Error = " + text);
        entry->triedProcessing();
        return 0;
    }
    struct Current {
        UDCEntry*& slot;
        ~Current() { slot = nullptr; }
    } current{_currentUdc};
    _currentUdc = entry;
    int answer = 0;
    {
        // The parser, and the parse locks it holds, live for the parse of the text alone:
        // the references are expanded afterwards, each expansion parsed under its own lock.
        std::unique_ptr<CvExpression> compiled;
        {
            const PREntityContext::ParseOnly parseOnly;
            UdcExpParser parser(&_contextManager->pdcTable(), this);
            compiled = std::make_unique<CvExpression>(entry->UdcSource.data(), nullptr, ec, nullptr, 0, nullptr,
                                                      &parser, nullptr);
        }
        CvExpression& expression = *compiled;
        if (expression.postponed()) expression.preevalAndOptimiseIfPostponed(nullptr);
        const size_t size = expression.isValid() ? treeSize(expression) : 0;
        if (expression.isValid() && size > _expansionLimit) {
            entry->status(UDCEntry::I);
            entry->errorMessage(RWEString("Expansion of ") + entry->CalcName + " has more than " +
                                RWEString(static_cast<int>(_expansionLimit)) + " nodes");
        } else if (expression.isValid()) {
            traceAt(1, label, "Expression is valid");
            traceAt(1, label, expression.asString(1));
            entry->cvExpression(expression.basicAsString());
            entry->status(UDCEntry::V);
            calcEmitsAggregator(entry, expression);
            CvExpParser plain(nullptr);
            CvParserState name;
            name.text = entry->CalcName;
            plain.parseExpression(name);
            std::unique_ptr<CvExpNode> nameNode(name.root);
            if (!name.success || !nameNode) {
                writeLine(label, name.error);
                entry->status(UDCEntry::I);
                entry->errorMessage("Invalid UDC Name");
            } else if (entry->CalcSource.length() > calcSourceWidth) {
                // A text the row cannot hold would fail every write and leave the row unmarked.
                entry->status(UDCEntry::I);
                entry->errorMessage(RWEString("Rewritten formula of ") + entry->CalcName + " is " +
                                    RWEString(static_cast<int>(entry->CalcSource.length())) +
                                    " characters long, more than the " +
                                    RWEString(static_cast<int>(calcSourceWidth)) + " that can be stored");
            }
        } else if (expression.root()) {
            entry->status(UDCEntry::I);
            entry->errorMessage(expression.errorString());
        } else {
            entry->status(UDCEntry::S);
            entry->errorMessage(expression.errorString());
        }
        answer = addUdcToPdcTable(entry);
    }
    RWEString line = RWEString("EntityId = ") + entry->EntityId + ", Name = " + entry->CalcName +
                     ", Status = " + entry->statusString();
    if (entry->isValid()) {
        trace(label, line);
    } else {
        writeLine(label, line + ", Error = " + entry->ErrorMessage);
    }
    entry->triedProcessing();
    return answer;
}

void Translator::calcEmitsAggregator(UDCEntry* entry, CvExpression& expression) {
    traceAt(2, "Translator::calcEmitsAggregator() Before", entry->EmitsAggrType);
    EmitsAggrVisitor visitor(*this);
    static_cast<const CvExpression&>(expression).traverse(visitor);
    entry->emitsAggrType(visitor.getEmitsAggrTypeString());
    traceAt(2, "Translator::calcEmitsAggregator() After", entry->EmitsAggrType);
}

int Translator::addUdcToPdcTable(UDCEntry* entry) {
    PREntityContext* ec = _contextManager->findEntityContext(entry->ContextId, entry->EntityId);
    if (!ec) return 0;
    CvExpPDCTable& table = _contextManager->pdcTable();
    CvExpCalcDef* earlier = table.fetchCalcDef(ec, entry->CalcName);
    ec->removeAttr(entry->CalcName);
    if (earlier) {
        table.removeCalcDef(earlier);
        delete earlier;
    }
    CvExpCalcDef* calc = _contextManager->addPDCUDC(
        entry->EntityId, entry->ContextId, entry->CalcName, entry->ElementAggrType, entry->TimeAggrType,
        entry->EmitsAggrType, entry->Heading1, entry->Heading2, entry->CalcSource, entry->FieldId, ec);
    if (!calc) {
        entry->calcDef(nullptr);
        return 0;
    }
    if (calc->buildExpression(0)) {
        entry->calcDef(calc);
        return 1;
    }
    entry->calcDef(nullptr);
    return 0;
}

RWEString Translator::translateField(const RWEString& collection, const RWEString& entity,
                                     const RWEString& field) {
    PREntityContext* from = entityContextFromName(collection);
    PREntityContext* to = entityContextFromName(entity);
    if (!from || !to) return RWEString();
    ReportFieldDef definition(0, "unique", field, RWEString(), field, RWEString(to->entity()->data()),
                              RWEString(), RWEString(), RWEString(), RWEString(), ColumnSortDirection(0),
                              true);
    return fieldExpression(from, definition, 0);
}

RWEString Translator::fieldExpression(PREntityContext* from, ReportFieldDef& field, int) {
    const RWEString& entityId = field.entityId();
    const RWEString& text = field.expression();
    if (RWEString(from->entity()->data()) == entityId) return text;
    PREntityContext* target = entityContext(entityId);
    if (!target) return RWEString();
    int aggregate = 1;
    int complex = 0;
    const RWEString path = from->createRelationString(target, aggregate, complex, 1);
    if (path.isNull()) return RWEString();
    if (complex && _currentUdc) _currentUdc->isComplex("Y");
    if (aggregate) return RWEString("AGGR(") + path + ", " + text + ")";
    return path + "." + text;
}

int Translator::isSimplePegCout(const RWEString& entity, const RWEString& field, RWEString& error) {
    traceAt(2, "Translator::isSimplePegCout()", entity + "." + field);
    PREntityContext* ec = entityContextFromName(entity);
    if (!ec) {
        error = RWEString("Unable to find EntityContext for ") + entity;
        return 0;
    }
    PRAttribute* attr = ec->attributeFromName(field);
    if (!attr) {
        error = RWEString("Unable to find Attribute ") + field + " on Entity " + entity;
        return 0;
    }
    if (attr->isPrimitive()) return 1;
    error = RWEString("Attribute ") + field + " on Entity " + entity + " is not a simple peg count";
    return 0;
}

int Translator::createAggregatedFieldName(const RWEString& entity, const RWEString& field,
                                          RWEString& name, const RWEString& function, RWEString& error) {
    const char* const label = "Translator::createAggregatedFieldName()";
    CvXMLElement request(nullptr, "SQL");
    CvXMLElement* procedure = child(&request, "PROCEDURE");
    // A build that may not write only looks the field up; making it is the writer's.
    procedure->setAttribute(
        "Name", _write ? "cv_Dictionary.Get_Time_Function_Field" : "cv_Dictionary.Find_Time_Function_Field", 0);
    for (const RWEString* value : {&entity, &field, &function}) {
        CvXMLElement* arg = child(procedure, "ARG");
        arg->setAttribute("Type", "STRING", 0);
        arg->setAttribute("Value", *value, 0);
    }
    CvXMLElement* out = child(procedure, "ARG");
    out->setAttribute("Type", "INT", 0);
    out->setAttribute("Name", "FieldId", 0);

    int answer = 0;
    std::unique_ptr<CvXMLElement> result;
    try {
        result.reset(executeProc(request));
    } catch (CvException& e) {
        // A failed call (an unknown counter, no function) leaves the UDC invalid.
        writeLine(label, e.asString());
    }
    const CvXMLElement* returnValue = nullptr;
    const CvXMLElement* fieldId = nullptr;
    for (int i = 0; result && i < result->getChildCount(); ++i) {
        const auto* arg = dynamic_cast<const CvXMLElement*>(result->getChildNode(i));
        if (!arg || arg->getNodeName() != "ARG") continue;
        const RWEString argName = arg->getAttribute("Name");
        if (argName == "ReturnValue") returnValue = arg;
        if (argName == "FieldId") fieldId = arg;
    }
    if (returnValue && fieldId && !returnValue->getAttribute("Value").isNull()) {
        name = returnValue->getAttribute("Value");
        const RWEString letter = function == "TAvg" ? "a" : "d";
        PREntityContext* ec = _contextManager->addAttribute(
            _contextUse, entity, name, "FLOAT", letter, letter, "u", "heading1", "heading2", nullptr,
            RWEString(), RWEString(), static_cast<CvRepository::Type>(0), nullptr);
        if (ec && ec->attributeFromName(name)) {
            traceAt(1, label, entity + "." + field + " = " + name);
            answer = 1;
        }
    }
    if (!answer) {
        // The text is the counter's: with the error of the call itself, only when none came.
        const RWEString text = RWEString("Unable to generate Aggregated field name for ") + entity + "." + field;
        if (error.isNull()) {
            error = text;
        }
        writeLine(label, text);
    }
    return answer;
}

RWEString Translator::emitsAggregator(const RWEString& entity, const RWEString& field) {
    PRAttribute* attr = _contextManager ? _contextManager->findAttribute(_contextUse, entity, field) : nullptr;
    if (!attr) return RWEString("U");
    return RWEString(static_cast<char>(attr->emitsAggregation()));
}

PREntityContext* Translator::entityContext(const RWEString& entityId) const {
    if (!_contextManager) return nullptr;
    if (_context) return _contextManager->findEntityContext(_context, entityId);
    return _contextManager->findEntityContext(_contextId, entityId);
}

PREntityContext* Translator::entityContextFromName(const RWEString& entityName) const {
    if (!_contextManager) return nullptr;
    PREntity* entity = _contextManager->findEntityByName(entityName);
    if (!entity) return nullptr;
    if (_context) return _contextManager->findEntityContext(_context, entity);
    return _contextManager->findEntityContext(_contextId, entity);
}

RWEString Translator::getEntityId(const RWEString& entityName) const {
    return _contextManager ? _contextManager->getEntityId(entityName) : RWEString();
}

CvXMLElement* Translator::executeProc(CvXMLElement& request) {
    const char* const label = "Translator::executeProc()";
    // The request is an SQL element around the PROCEDURE call; the query runs the call.
    CvXMLElement* call = request.getNodeName() == "PROCEDURE" ? &request : request.getNamedElement("PROCEDURE");
    if (!call) call = &request;
    traceAt(1, label, call->getAttribute("Name"));
    SmartPtr<RWDBConnection> connection = RWEDBManager::connection(_database, 0);
    XMLBulkQuery query(*connection, "DDManager", "%Y/%m/%d %H:%M:%S", 1000);
    CvXMLElement* answer = query.fetchXML(call);
    if (answer && level() >= 2) writeLine(label, CvXMLio::writeToString(answer));
    return answer;
}

void Translator::updateDatabaseUDCs(RWOrdered& entries) {
    const char* const label = "Translator::updateDatabaseUDCs()";
    std::unique_ptr<LocalXMLQueryConnection> connection;
    for (size_t i = 0; i < entries.entries(); ++i) {
        auto* entry = static_cast<UDCEntry*>(entries.at(i));
        if (!entry->hasChanged()) {
            trace(label, RWEString("Update not required for UDC ") + entry->FieldId);
            continue;
        }
        const bool valid = entry->isValid();
        trace(label, RWEString("Marking ") + (valid ? "valid UDC " : "invalid UDC ") + entry->FieldId);
        CvXMLQuery udc('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        RWEString udcStatement;
        if (valid) {
            udcStatement =
                "update cvd_udc_def set error_msg = null, calc_source = :1, complex = :2, status = :3 "
                "where field_id = :4";
            udc.startOSQL(udcStatement, RWEString());
            for (const RWEString& v : {entry->CalcSource, entry->IsComplex, entry->statusString(), entry->FieldId})
                udc.addBindVariable(CvXMLQuery::_STRING, v, CvXMLQuery::_EMPTY);
        } else {
            udcStatement =
                "update cvd_udc_def set calc_source = null, error_msg = :1, status = :2 where field_id = :3";
            udc.startOSQL(udcStatement, RWEString());
            for (const RWEString& v : {entry->ErrorMessage, entry->statusString(), entry->FieldId})
                udc.addBindVariable(CvXMLQuery::_STRING, v, CvXMLQuery::_EMPTY);
        }
        udc.endNode();
        const RWEString fieldStatement =
            "update cvd_field_def set field_emits_aggregator = :1 where field_id = :2";
        CvXMLQuery fieldQuery('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        fieldQuery.startOSQL(fieldStatement, RWEString());
        fieldQuery.addBindVariable(CvXMLQuery::_STRING, entry->EmitsAggrType, CvXMLQuery::_EMPTY);
        fieldQuery.addBindVariable(CvXMLQuery::_STRING, entry->FieldId, CvXMLQuery::_EMPTY);
        fieldQuery.endNode();
        try {
            if (!connection) connection = std::make_unique<LocalXMLQueryConnection>(_database, "");
            // Both rows of one UDC change together or not at all.
            TransactionQuery transaction(*connection, 0);
            std::unique_ptr<CvXMLElement>(connection->executeQuery(udc));
            std::unique_ptr<CvXMLElement>(connection->executeQuery(fieldQuery));
            transaction.commit();
        } catch (CvException& e) {
            writeLine(label, RWEString("Error: Executing SQL ") + udcStatement + "\n" + fieldStatement + "\n" +
                             e.asString());
            if (connection) markWriteFailed(*connection, *entry, e.message());
        }
    }
}

void Translator::updateDatabaseDependencies(RWOrdered& entries, int write) {
    const char* const label = "Translator::updateDatabaseDependencies()";
    ::writeLine(label, RWEString("# udcs = ") + RWEString(static_cast<int>(entries.entries())));
    _dependencies.clearUDCs();
    for (size_t i = 0; i < entries.entries(); ++i) {
        auto* entry = static_cast<UDCEntry*>(entries.at(i));
        CvExpCalcDef* calc = entry->calcDef();
        if (!calc) continue;
        auto* ec = dynamic_cast<PREntityContext*>(calc->collection());
        PRAttribute* attr = ec ? ec->attributeFromName(calc->name()) : nullptr;
        if (attr) _dependencies.processField(attr, 1);
    }
    if (write) {
        trace(label, "Requires FieldDependancyManager::updateDB.");
        _dependencies.updateDB(_database, 1);
    } else {
        trace(label, "Does not require FieldDependancyManager::updateDB.");
    }
}
