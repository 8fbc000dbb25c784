#include "dicttrans/ddmanager.h"

#include <ctime>
#include <memory>

#include "dbext/dbmanager.h"
#include "dbrepo/xmlbulkquery.h"
#include "dicttrans/translator.h"
#include "domtree/xmlelement.h"
#include "kit/db.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "paramsets/tracelevel.h"
#include "qiface/xmlquery.h"
#include "reportfn/reportfunctionaccess.h"
#include "serviceregistry/client.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"

std::atomic<DDManager*> DDManager::_instance{nullptr};
RWMutexLock DDManager::_instanceMutex;
RWMutexLock DDManager::_handleMutex;
std::atomic<int> DDManager::_configured{0};

namespace {

// Never destroyed: threads of the manager may trace while the program ends.
ParameterTraceLevel& managerTrace() {
    static ParameterTraceLevel* level = new ParameterTraceLevel("Trace.DDManager");
    return *level;
}

ParameterTraceLevel& pdcTrace() {
    static ParameterTraceLevel* level = new ParameterTraceLevel("Trace.DDManagerPDC");
    return *level;
}

// The levels are bound when the library is loaded.
const bool levelsBound = (managerTrace(), pdcTrace(), true);

void trace(const char* function, const RWEString& message) {
    if (managerTrace().on()) CvTraceStatic::output(function, message.data());
}

RWEString seconds(const char* format, double value) { return RWEString(value, format); }

// The context-use condition of a select: traffic form or UDR form.
RWEString condition(int udr, const char* traffic, const char* userReports) {
    return RWEString(udr ? userReports : traffic);
}

}  // namespace

// ---------------------------------------------------------------- the select texts

RWEString DDManager::contextSQL() {
    return " select  cvn_context.context_id,  cvn_context.context_name,  cvn_context.context_use  from  cvn_context ";
}

// Oracle's outer join on the scenario subquery as a LEFT JOIN.
RWEString DDManager::entitySQL() {
    return " SELECT  cvn_entity.entity_id,  cvn_entity.entity_name,  decode (scenario.id, NULL, 0, 1),  "
           "cvn_entity.defaultNameExpr,  cvn_entity.fdn_attr,  cvn_entity.reportNameExpr,  "
           "cvn_entity.reportNameHeader,  cvn_entity.baseEntityId  FROM  cvn_entity  LEFT JOIN      (SELECT      "
           "ec.entity_id id      FROM      cvn_entity_context ec      WHERE      ec.context_id = "
           "cv_scenario.get_context())      scenario  ON   cvn_entity.entity_id = scenario.id ";
}

RWEString DDManager::entityContextSQL() {
    return " select  cvn_entity_context.entity_id,  cvn_entity_context.entity_id,  cvn_entity_context.context_id,  "
           "cvn_entity_context.parent_entity_id  from  cvn_entity_context ";
}

RWEString DDManager::dictionarySummarySQL() {
    return " select  to_char(pm_busyhour.id),  pm_busyhour.span,  'none'  from  pm_busyhour  union  select  '0',  "
           "'N',  'none'  from  dual ";
}

// The three outer joins (stored busy hours, stored summaries, partitioned tables) as LEFT JOINs.
RWEString DDManager::dictionaryTableSQL(int udr) {
    return " select  cvd_dict_table.table_id,  cvd_dict_table.entity_id,  cvd_dict_table.table_name,  "
           "cvd_dict_table.summary_id,  cvd_dict_table.summary_col,  decode(cvd_dict_table.is_time_series, 'Y', 1, "
           "0),  cv_file_table_map.file_type_id + decode(busyhour.id, NULL, 0, 20) + decode(summary.id, NULL, 0, "
           "10),  decode(cvd_dict_table.summary_id, 0, cvd_table_group.frequency_id, 0),  "
           "nvl2(part_tables.part_table_id, 1, 0) use_view  from  cvd_dict_table  LEFT JOIN  PM_Stored_BHV busyhour "
           "ON  busyhour.id = cvd_dict_table.summary_id  LEFT JOIN  PM_Stored_SMV summary ON  summary.id = "
           "cvd_dict_table.summary_id  LEFT JOIN  part_tables ON  part_tables.table_name = cvd_dict_table.table_name,  "
           "cvn_context,  cvn_entity_context,  cv_file_table_map,  cvd_table_group where  "
           "cvn_entity_context.entity_id = cvd_dict_table.entity_id and  cvn_entity_context.context_id = "
           "cvn_context.context_id and  cv_file_table_map.table_id = cvd_dict_table.table_id and  "
           "cvd_table_group.table_id = cvd_dict_table.table_id and  cvn_context.context_use in " +
           condition(udr, "('R')", "('U', 'R')");
}

RWEString DDManager::edsDictionaryTableSQL(int udr) {
    return "select 'EDS'||doc.id, doc.entity_id, 'EDS_'||doc.eds_type||'_'||ent.entity_name||'_'||doc.id||'_TAB', 0, "
           "NULL, decode(doc.is_time_series, 'Y', 1, 0), 0, doc.frequency_id from eds_document doc, cvn_entity ent, "
           "cvn_entity_context, cvn_context where doc.entity_id = ent.entity_id and ent.entity_id = "
           "cvn_entity_context.entity_id and cvn_entity_context.context_id = cvn_context.context_id and "
           "cvn_context.context_use " +
           condition(udr, "= 'R'", "in ('U','R')");
}

RWEString DDManager::dictionaryFunctionSQL(int udr) {
    return " select  cvd_dict_function.field_id,  cvd_dict_function.sqlFunction,  cvd_dict_function.frequency  from  "
           "cvd_dict_function,  cvn_context,  cvn_entity_context,  cvd_field_def  where  cvd_dict_function.field_id = "
           "cvd_field_def.field_id and  cvn_entity_context.entity_id = cvd_field_def.entity_id and  "
           "cvn_entity_context.context_id = cvn_context.context_id and  cvn_context.context_use in " +
           condition(udr, "('R')", "('U', 'R')");
}

// The outer join to the field's table as a LEFT JOIN on both columns.
RWEString DDManager::dataDictionarySQL(int udr) {
    return " select  field_id,  cvn_context.context_id,  cvd_dict_field.entity_id,  rg_datatype.name,  field_name,  "
           "field_aggregator,  field_aggregator,  field_emits_aggregator,  field_header,  field_header2,  "
           "ceil(cvd_dict_field.table_id),  table_column,  decode (cvd_dict_field.field_type, 'S', 1, 'F', 2, 0), " +
           RWEString(3, RWEString::formatInt) +
           " from  cvd_dict_field  LEFT JOIN  cvd_dict_table ON  cvd_dict_field.entity_id = cvd_dict_table.entity_id "
           "and  cvd_dict_field.table_id = cvd_dict_table.table_id,  cvn_context,  cvn_entity_context,  rg_datatype  "
           "where  cvd_dict_field.field_type not in ('E', 'U', 'X') and  (cvd_dict_table.summary_id = 0 OR "
           "cvd_dict_table.table_id is null) and  cvd_dict_field.field_datatype = rg_datatype.datatype and  "
           "cvn_entity_context.entity_id = cvd_dict_field.entity_id and  cvn_entity_context.context_id = "
           "cvn_context.context_id and  cvn_context.context_use " +
           condition(udr, "= 'R'", "in ('U', 'R')");
}

RWEString DDManager::edsDataDictionarySQL(int udr) {
    return "select cvd_field_def.field_id, cvn_context.context_id, cvd_field_def.entity_id, rg_datatype.name, "
           "cvd_dict_name.name, cvd_field_def.field_aggregator, cvd_field_def.field_aggregator, "
           "cvd_field_def.field_emits_aggregator, cvd_dict_name.report_header, cvd_dict_name.report_header2, "
           "'EDS'||eds_def.eds_id, eds_def.col_id, 0, decode (eds_doc.eds_type, 'A', " +
           RWEString(4, RWEString::formatInt) + ", 'O', " + RWEString(5, RWEString::formatInt) + ", " +
           RWEString(0, RWEString::formatInt) +
           ") from cvd_field_def, cvd_dict_name, cvd_eds_def eds_def, eds_document eds_doc, cvn_context, "
           "cvn_entity_context, rg_datatype where cvd_field_def.field_id = cvd_dict_name.field_id and "
           "cvd_field_def.field_id = eds_def.field_id and cvd_field_def.field_type = 'X' and eds_doc.id = "
           "eds_def.eds_id and cvd_field_def.datatype = rg_datatype.datatype and cvn_entity_context.entity_id = "
           "cvd_field_def.entity_id and cvn_entity_context.context_id = cvn_context.context_id and "
           "cvn_context.context_use " +
           condition(udr, "= 'R'", "in ('U', 'R')");
}

RWEString DDManager::systemCalculationSQL() {
    return " select  cvd_field_def.field_id,  cvd_field_def.entity_id,  cvn_context.context_id,  cvd_dict_name.name,  "
           "cvd_field_def.field_aggregator,  cvd_field_def.field_aggregator,  cvd_field_def.field_emits_aggregator,  "
           "cvd_dict_name.report_header,  cvd_dict_name.report_header2,  cvd_calc_def.calc_source  from  "
           "cvd_field_def,  cvd_dict_name,  cvd_calc_def,  cvn_entity_context,  cvn_context  where  "
           "cvd_field_def.field_id = cvd_calc_def.field_id and  cvd_field_def.field_id = cvd_dict_name.field_id and  "
           "cvd_dict_name.namespace_id = 0 and  cvd_field_def.entity_id = cvn_entity_context.entity_id and  "
           "cvn_entity_context.context_id = cvn_context.context_id and  cvn_context.context_use = 'R'";
}

RWEString DDManager::udcSQL() {
    return "select cvd_udc_def.field_id,cvd_udc_def.entity_id,cvd_udc_def.status,cvd_udc_def.udc_source,"
           "cvd_udc_def.calc_source,cvd_udc_def.error_msg,cvn_context.context_id,cvd_dict_name.name,"
           "cvd_field_def.field_aggregator,cvd_field_def.field_aggregator,cvd_field_def.field_emits_aggregator,"
           "cvd_dict_name.report_header,cvd_dict_name.report_header2, cvd_udc_def.complex from cvd_udc_def, "
           "cvd_field_def, cvd_dict_name, cvn_entity_context, cvn_context WHERE    cvd_udc_def.field_id = "
           "cvd_field_def.field_id AND cvd_udc_def.field_id = cvd_dict_name.field_id AND cvd_dict_name.namespace_id "
           "= 0 AND cvd_field_def.entity_id = cvn_entity_context.entity_id AND cvn_entity_context.context_id = "
           "cvn_context.context_id AND cvn_context.context_use = 'R' order by cvd_udc_def.field_id";
}

RWEString DDManager::dependencyCountSQL() { return "select count(*) from cvd_dict_field_depend where is_udc = 0"; }

// ---------------------------------------------------------------- the manager

DDManager* DDManager::instance() {
    managerTrace().refresh();
    pdcTrace().refresh();
    if (DDManager* made = _instance.load(std::memory_order_acquire)) return made;
    RWMutexLock::LockGuard guard(_instanceMutex);
    if (!_instance.load(std::memory_order_relaxed)) _instance.store(new DDManager(), std::memory_order_release);
    return _instance.load(std::memory_order_relaxed);
}

DDManager::DDManager() : _connectionDef(DbConnectionDef::fromEnvironment()) {
    (void)levelsBound;
    if (_configured.load() == 0) CvExpReportFunctionTable table;
}

DDManager::~DDManager() = default;

PRContextManagerHandle DDManager::trafficHandle() {
    RWMutexLock::LockGuard guard(_handleMutex);
    if (_configured.load() == 0 || !_trafficHandle.isValid())
        throw CvException("Traffic data dictionary not configured");
    return _trafficHandle;
}

PRContextManagerHandle DDManager::udrHandle() {
    RWMutexLock::LockGuard guard(_handleMutex);
    if (_configured.load() == 0 || !_udrHandle.isValid()) throw CvException("udr data dictionary not configured");
    return _udrHandle;
}

int DDManager::configure(CvServiceProvider* provider) {
    const char* const function = "DDManager::configure()";
    trace(function, "starting...");
    if (_configured.load() != 0) return 1;
    try {
        Stopwatch watch(1);
        if (configureTraffic(provider) && configureUDR()) {
            _configured.store(1);
            trace(function, seconds("completed in %fs", watch.stop()));
            return 1;
        }
        throw CvException("DDManager::configure(...) failed - no reason found.");
    } catch (CvException& failure) {
        trace(function, "failed: " + failure.asString());
        failure.traceMessage(function);
        throw;
    }
}

int DDManager::refresh(CvServiceProvider* provider, const char* function, const char* failed,
                       const char* completed) {
    if (_configured.load() == 0) throw CvException("Traffic data dictionary is not configured.");
    const int answer = configureTraffic(provider);
    if (!answer) {
        trace(function, failed);
        return 0;
    }
    trace(function, completed);
    return answer;
}

int DDManager::refreshUDC(CvServiceProvider* provider) {
    return refresh(provider, "DDManager::refreshUDC() ", "refresh udc failed", "refresh udc completed");
}

int DDManager::refreshDDUpdate(CvServiceProvider* provider) {
    return refresh(provider, "DDManager::refreshDDUpdate()", "refresh dict update failed",
                   "refresh dict update completed");
}

void DDManager::install(PRContextManagerHandle& target, std::atomic<std::uint64_t>& installed,
                        std::uint64_t generation, PRContextManager* manager, const char* function,
                        double elapsed) {
    // Made outside the lock, so that a superseded dictionary is destroyed outside it too.
    PRContextManagerHandle built(manager);
    RWMutexLock::LockGuard guard(_handleMutex);
    if (generation > installed.load()) {
        target = built;
        installed.store(generation);
        trace(function, seconds("completed in %fs", elapsed));
    } else {
        trace(function, "superseded by a later build");
    }
}

int DDManager::configureTraffic(CvServiceProvider* provider) {
    const char* const function = "DDManager::configureTraffic()";
    Stopwatch watch(1);
    trace(function, "starting traffic configuration....");
    const std::uint64_t generation = ++_trafficStarted;
    rwServiceCancellation();
    std::unique_ptr<PRContextManager> manager(new PRContextManager(0));
    PRContextManager& m = *manager;
    const bool built = configureContext(m) && configureEntity(m) && configureEntityContext(m) &&
                       configureDictionarySummary(m) && configureDictionaryTable(m) &&
                       configureDictionaryFunction(m) && configureEDSDictionaryTable(m) &&
                       configureDataDictionary(m) && configureEDSDataDictionary(m) &&
                       configureSystemDefinedCalculations(m) && buildUDC(m, provider);
    if (!built) return 0;
    install(_trafficHandle, _trafficInstalled, generation, manager.release(), function, watch.stop());
    return 1;
}

int DDManager::configureUDR() {
    const char* const function = "DDManager::configureUDR()";
    Stopwatch watch(1);
    trace(function, "starting udr configuration....");
    const std::uint64_t generation = ++_udrStarted;
    rwServiceCancellation();
    std::unique_ptr<PRContextManager> manager(new PRContextManager(1));
    PRContextManager& m = *manager;
    const bool built = configureContext(m) && configureEntity(m) && configureEntityContext(m) &&
                       configureDictionarySummary(m) && configureDictionaryTable(m) &&
                       configureEDSDictionaryTable(m) && configureDictionaryFunction(m) &&
                       configureDataDictionary(m) && configureEDSDataDictionary(m) && m.buildPDCTable(0);
    if (!built) return 0;
    install(_udrHandle, _udrInstalled, generation, manager.release(), function, watch.stop());
    return 1;
}

// ---------------------------------------------------------------- the select steps

CvXMLElement* DDManager::xmlSelect(const RWEString& sql) {
    auto* request = new CvXMLElement(nullptr, "SQL");
    request->setAttribute("Query", sql, 0);
    return request;
}

RWEString DDManager::preamble() {
    const std::tm now = CvTraceStatic::getCurrentTimestamp();
    char stamp[20];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now);
    return RWEString("DDManager: ") + stamp + ": ";
}

CvXMLElement* DDManager::runSelect(const RWEString& sql, const char* failureText, bool cancellationPoint) {
    std::unique_ptr<CvXMLElement> request(xmlSelect(sql));
    std::unique_ptr<CvXMLElement> answer;
    {
        SmartPtr<RWDBConnection> connection = RWEDBManager::connection(_connectionDef, 0);
        XMLBulkQuery query(*connection, "DDManager", "%Y/%m/%d %H:%M:%S", 1000);
        answer.reset(query.fetchXML(request.get()));
    }
    if (cancellationPoint) rwServiceCancellation();
    if (!answer) throw CvException(preamble() + failureText + sql);
    auto wrapper = std::make_unique<CvXMLElement>(nullptr, "RESPONSE");
    wrapper->appendChild(answer.release());
    return wrapper.release();
}

int DDManager::selectStep(PRContextManager& manager, const char* function, const RWEString& sql,
                          const char* failureText, Reader reader) {
    Stopwatch watch(1);
    trace(function, "execute query");
    std::unique_ptr<CvXMLElement> wrapper(runSelect(sql, failureText, true));
    trace(function, seconds("query took %fs", watch.lapse()));
    const int answer = (manager.*reader)(wrapper.get());
    trace(function, seconds("completed in %fs", watch.stop()));
    rwServiceCancellation();
    return answer;
}

int DDManager::configureContext(PRContextManager& m) {
    return selectStep(m, "DDManager::configureContext()", contextSQL(), "Configure context failed: ",
                      &PRContextManagerXML::configureContext);
}

int DDManager::configureEntity(PRContextManager& m) {
    return selectStep(m, "DDManager::configureEntity()", entitySQL(), "Configure entity failed: ",
                      &PRContextManagerXML::configureEntity);
}

int DDManager::configureEntityContext(PRContextManager& m) {
    return selectStep(m, "DDManager::configureEntityContext()", entityContextSQL(),
                      "Configure entity-context failed: ", &PRContextManagerXML::configureEntityContext);
}

int DDManager::configureDictionarySummary(PRContextManager& m) {
    return selectStep(m, "DDManager::configureDictionarySummary()", dictionarySummarySQL(),
                      "Configuration dict summary failed: ", &PRContextManagerXML::configureDictionarySummary);
}

int DDManager::configureDictionaryTable(PRContextManager& m) {
    return selectStep(m, "DDManager::configureDictionaryTable()", dictionaryTableSQL(m.udrFlag()),
                      "Configuration dict table failed: ", &PRContextManagerXML::configureDictionaryTable);
}

int DDManager::configureEDSDictionaryTable(PRContextManager& m) {
    return selectStep(m, "DDManager::configureEDSDictionaryTable()", edsDictionaryTableSQL(m.udrFlag()),
                      "Configuration dict table failed: ", &PRContextManagerXML::configureDictionaryTable);
}

int DDManager::configureDictionaryFunction(PRContextManager& m) {
    return selectStep(m, "DDManager::configureDictionaryFunction()", dictionaryFunctionSQL(m.udrFlag()),
                      "Configure dictionary function failed: ", &PRContextManagerXML::configureDictionaryFunction);
}

int DDManager::configureDataDictionary(PRContextManager& m) {
    return selectStep(m, "DDManager::configureDataDictionary()", dataDictionarySQL(m.udrFlag()),
                      "Configure data dictionary field failed: ", &PRContextManagerXML::configureAttributes);
}

int DDManager::configureEDSDataDictionary(PRContextManager& m) {
    return selectStep(m, "DDManager::configureEDSDataDictionary()", edsDataDictionarySQL(m.udrFlag()),
                      "Configure data dictionary field failed: ", &PRContextManagerXML::configureAttributes);
}

int DDManager::configureSystemDefinedCalculations(PRContextManager& m) {
    const char* const function = "DDManager::configureSystemDefinedCalculations()";
    Stopwatch watch(1);
    trace(function, "execute query");
    std::unique_ptr<CvXMLElement> wrapper(runSelect(systemCalculationSQL(), "Configuration sys calcs failed: ", true));
    trace(function, seconds("query took %fs", watch.lapse()));
    m.augmentPDCTable(wrapper.get(), 1);
    trace(function, seconds("augmentation took %fs", watch.lapse()));
    rwServiceCancellation();
    const int answer = m.buildPDCTable(pdcTrace().level());
    trace(function, seconds("completed in %fs", watch.stop()));
    rwServiceCancellation();
    updateDependancyTable(m);
    return answer;
}

void DDManager::updateDependancyTable(PRContextManager& m) {
    const char* const function = "DDManager::updateDependancyTable()";
    RWMutexLock::LockGuard guard(_updateMutex);
    trace(function, "");
    Stopwatch watch(1);
    PRContext* context = m.findContextByUse("R");
    if (!context) throw CvException("No Context found for use 'R' in DDManager::updateDependancyTable()");
    _fieldDependancies.update(context);

    const RWEString sql = dependencyCountSQL();
    std::unique_ptr<CvXMLElement> request(xmlSelect(sql));
    SmartPtr<RWDBConnection> connection = RWEDBManager::connection(_connectionDef, 0);
    XMLBulkQuery query(*connection, "DDManager", "%Y/%m/%d %H:%M:%S", 1000);
    try {
        SmartPtr<CvXMLElement> answer(query.fetchXML(request.get()));
        rwServiceCancellation();
        if (!answer.get()) throw CvException("Error Running Query: " + sql);
        SmartPtr<CvXMLElement> wrapper(new CvXMLElement(nullptr, "RESPONSE"));
        wrapper->appendChild(answer.get());
        answer.detach();
        const DSQueryResult result(wrapper, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
        if (!result.table()) throw CvException("Null response to Query: " + sql);
        if (result.row(0).getInt(0) == 0) {
            trace(function, "Updating cvd_dict_field_depend for sys calcs");
            _fieldDependancies.updateDB(_connectionDef, 0);
        } else {
            trace(function, "Skipping update of cvd_dict_field_depend for sys calcs");
        }
        trace(function, seconds("completed in %fs", watch.stop()));
    } catch (CvException& failure) {
        CvTraceStatic::output(function, ("update failed - " + failure.asString()).data());
    }
}

// ---------------------------------------------------------------- user-defined counters

CvXMLElement* DDManager::fetchUDC() { return runSelect(udcSQL(), "Fetch UDC failed: ", false); }

int DDManager::buildUDC(PRContextManager& m, CvServiceProvider* provider) {
    const char* const function = "DDManager::buildUDC()";
    try {
        Stopwatch watch(1);
        trace(function, "configure udc");
        std::unique_ptr<CvXMLElement> answer(fetchUDC());
        trace(function, seconds("query took %fs", watch.lapse()));
        const int permission = provider ? provider->requestPermission("DD_CONFIGURE") : 1;
        int result = 0;
        {
            RWMutexLock::LockGuard guard(_updateMutex);
            trace(function, permission ? "Requires DB update." : "Does not require DB update.");
            Translator translator(&m, _fieldDependancies);
            result = translator.translate(answer.get(), permission);
            trace(function, seconds("completed in %fs", watch.stop()));
        }
        answer.reset();
        rwServiceCancellation();
        return result;
    } catch (CvException& failure) {
        trace(function, "configure udc failed");
        failure.traceMessage(function);
        throw;
    }
}
