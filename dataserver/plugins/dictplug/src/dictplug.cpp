#include "dictplug.h"

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "eventhub/eventgroup.h"
#include "gwmodel/events.h"
#include "hubcore/cachedata.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/tracelevel.h"
#include "plugload/sharedenv.h"
#include "plugload/somanager.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"

TELVORA_PLUGIN_ENTRY_POINTS("dictplug", DDQueryCreator)

namespace {

ParameterTraceSwitch controllerTrace("Trace.QueryController", "Trace.DDQueryController");
ParameterTraceSwitch queryTrace("Trace.DataQuery", "Trace.DDQuery");
ParameterTraceLevel updateTrace("Trace.DataQuery", "Trace.DDUpdateQuery");
ParameterTraceLevel serverTrace("Trace.DSXMLQueryServer");

void trace(const char* function, const RWEString& text) {
    CvTraceStatic::output(function, text.data());
}

// The process's dictionary manager; the query never deletes it.
DDManagerControl* dictionaryManager(SOCreator* creator) {
    return creator ? static_cast<DDManagerControl*>(creator->create()) : nullptr;
}

}  // namespace

// --- DSXMLQueryServer ------------------------------------------------------------------

DSXMLQueryServer::DSXMLQueryServer(DataServerContext& context) : _context(context) {
    _context.format(DataContent::XML);
}

CvXMLElement* DSXMLQueryServer::executeQuery(CvXMLElement& request) {
    const char* const where = "DSXMLQueryServer::executeQuery(...)";
    const int level = serverTrace.level();
    if (level != 0) {
        RWEString message("executing query");
        if (level >= 2) message += "\n" + CvXMLio::writeToString(&request);
        trace(where, message);
    }
    DataServer* server = _context.server();
    if (!server) throw CvException("DSXMLQueryServer: the client has no data server");
    CacheData result = server->doRequestedQuery(request, _context);
    CvXMLElement* answer = nullptr;
    if (result.status() != 0) {
        RWEString text;
        result.writeToString(text);
        answer = CvXMLio::elementFromString(text);
    }
    if (level >= 2) trace(where, "executed query\n" + CvXMLio::writeToString(answer));
    return answer;
}

// --- DDQueryController -----------------------------------------------------------------

DDQueryController::DDQueryController() : QueryController("DD") {}

void DDQueryController::contributeSyntax(FormFileEntry& syntax) {
    auto entry = std::make_unique<FormFileEntry>();
    entry->readFromString("(DD 0 0 0 1)");
    syntax.newentry(entry.release(), -1);
}

void DDQueryController::init(bool registerAll) {
    QueryController::init(false);
    if (registerAll) registerEvents();
}

void DDQueryController::registerEvents() {
    registerEvent(RWEString("UDC"));
    registerEvent(RWEString("DICT_UPDATE"));
}

void DDQueryController::initializeConfig() {
    if (controllerTrace.on()) trace("DDQueryController::initializeConfig()", "");
    if (GlobalCurrentConfig) {
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".QueryTimeout").data(), "180");
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".QueryNoCache").data(), "YES");
    }
    QueryController::initializeConfig();
}

DataQuery* DDQueryController::newQuery() {
    return new DDQuery(_provider);
}

RWTPtrOrderedVector<DataQuery> DDQueryController::makeQueries(const RWTPtrOrderedVector<CvEvent>& events,
                                                              const RWBitVec& selection) {
    RWTPtrOrderedVector<DataQuery> out;
    try {
        for (size_t i = 0; i < events.entries(); ++i) {
            if (i >= selection.length() || !selection.testBit(i)) continue;
            const RWEString id = events[i]->getId();
            if (controllerTrace.on()) trace("DDQueryController::makeQueries()", id);
            auto query = std::make_unique<DDUpdateQuery>(id, _provider);
            out.insert(query.get());
            query.release();
        }
    } catch (...) {
        out.clearAndDestroy();
        throw;
    }
    return out;
}

// --- DDQuery ---------------------------------------------------------------------------

DDQuery::DDQuery(CvServiceProvider* provider) : DataQuery("DD"), _resource(provider, "DDQuery::~DDQuery()") {
    if (queryTrace.on()) trace("DDQuery::DDQuery()", "");
    noCache(1);
}

DDQuery::DDQuery(const DDQuery& other)
    : DataQuery(other), _server(other._server), _resource(other._resource.provider(), "DDQuery::~DDQuery()") {}

DataQuery* DDQuery::copy() const {
    return new DDQuery(*this);
}

void DDQuery::setValues() {
    noCache(1);
    DataQuery::setValues();
    if (!noCache()) {
        if (queryTrace.on()) trace("DDQuery::setValues()", "DD.noCache cannot be false- being reset to true");
        noCache(1);
    }
}

int DDQuery::run(DataServerContext& context) {
    if (!_server) _server = std::make_shared<DSXMLQueryServer>(context);
    if (queryTrace.on()) trace("DDQuery::run()", specifier());
    if (!request().getAttribute("Id").isNull())
        doStartup();
    else
        doDDQuery();
    return 1;
}

void DDQuery::doStartup() {
    const char* const where = "DDQuery::doStartup()";
    if (queryTrace.on()) trace(where, "DD configuration query");
    try {
        if (DDManagerControl* manager = dictionaryManager(queryplug::creatorOf("DDManager")))
            manager->configure(_resource.provider());
        if (queryTrace.on()) trace(where, "DD configuration finished");
    } catch (CvException& e) {
        trace(where, RWEString("ERROR: ") + e.why());
        throw;
    }
}

void DDQuery::doDDQuery() {
    const char* const where = "DDQuery::doDDQuery()";
    if (queryTrace.on()) trace(where, "DD query started");
    if (SOCreator* creator = queryplug::creatorOf("DDQueryEnv")) {
        std::unique_ptr<SharedEnv> env(static_cast<SharedEnv*>(creator->create()));
        if (env) {
            if (queryTrace.on()) trace(where, "DDQueryEnv executing");
            std::unique_ptr<CvXMLElement> answer(env->runQuery(request(), nullptr));
            if (answer) data().append(CvXMLio::writeToString(answer.get()));
        }
    }
    if (queryTrace.on()) trace(where, "DD query done");
}

// --- DDUpdateQuery ---------------------------------------------------------------------

DDUpdateQuery::DDUpdateQuery(const RWEString& eventId, CvServiceProvider* provider)
    : DataQuery("DD_UPDATE"), _eventId(eventId), _resource(provider, "DDUpdateQuery::~DDUpdateQuery()") {
    if (updateTrace.on()) trace("DDUpdateQuery::DDUpdateQuery()", "");
    noCache(1);
}

bool DDUpdateQuery::operator==(const DataQuery& other) const {
    const auto* o = dynamic_cast<const DDUpdateQuery*>(&other);
    return o && o->queryType() == queryType() && o->_eventId == _eventId;
}

int DDUpdateQuery::run(DataServerContext& context) {
    if (!_server) _server = std::make_shared<DSXMLQueryServer>(context);
    if (updateTrace.on()) trace("DDUpdateQuery::run(...)", "started");
    const int done = update();
    if (updateTrace.on()) trace("DDUpdateQuery::run(...)", "finished");
    return done;
}

int DDUpdateQuery::update() {
    SOCreator* creator = queryplug::creatorOf("DDManager");
    if (!creator) throw CvException("Can not load the dictionary manager's shared object DDManager.so.1.");
    DDManagerControl* manager = dictionaryManager(creator);
    if (!manager) throw CvException("Can not get DDManager.\n");
    CvServiceProvider* provider = _resource.provider();
    if (_eventId == "UDC") {
        if (updateTrace.on()) trace("DDUpdateQuery::update()", "updating udc  started");
        if (!manager->refreshUDC(provider)) throw CvException("updating udc failed.");
        if (updateTrace.on()) trace("DDUpdateQuery::update(...)", "updating udc completed.");
        return 1;
    }
    if (_eventId == "DICT_UPDATE") {
        if (updateTrace.on()) trace("DDUpdateQuery::update()", "updating dict update  started");
        if (!manager->refreshDDUpdate(provider)) throw CvException("updating dict update failed.");
        if (updateTrace.on()) trace("DDUpdateQuery::update(...)", "updating dict update completed.");
        return 1;
    }
    return 0;
}
