#include "hubcore/adminquery.h"

#include <memory>
#include <string>

#include "domtree/dataset.h"
#include "domtree/xmlelement.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubcore/dsuser.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/translationtemplates.h"
#include "hubcore/userquery.h"
#include "hubtrace.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "statusinfo/configinformer.h"
#include "statusinfo/queryinformers.h"
#include "statusinfo/serverinformers.h"
#include "tracelog/namedvar.h"

namespace {

hubcore::TraceLevel& adminTrace() {
    static hubcore::TraceLevel level("Trace.AdminQuery", "Trace.DataQuery");
    return level;
}

// Values of variables whose names look like credentials are not traced.
bool secretName(const RWEString& name) {
    RWEString upper(name);
    upper.toUpper();
    return upper.contains("PASSW") || upper.contains("SECRET") || upper.contains("KEY");
}

const char* const kIncomingSyntax =
    "(ADMIN 0 0 0 1\n"
    "  (CACHE (DESCRIBE 0 0 0 1))\n"
    "  (QUERIES (DESCRIBE 0 0 0 1) (QUERY 2 2 (DESCRIBE 0 0 0 1)))\n"
    "  (USERS (DESCRIBE 0 0 0 1))\n"
    "  (TRACE 2 2 0 1))\n";

}  // namespace

const char* const AdminQuery::QueryType = "ADMIN";

AdminQuery::AdminQuery(DataServer& server) : DataQuery(QueryType), _server(server) {
    noCache(1);
    initInformers();
    if (adminTrace().on()) hubcore::trace("AdminQuery::AdminQuery(..)", "");
}

AdminQuery::AdminQuery(const AdminQuery& other) : DataQuery(other), _server(other._server) {}

void AdminQuery::initInformers() {
    _informers.clear();
    ConfigInformer* own[] = {_server.getDataServerInformer(), _server.getEventServerInformer(),
                             _server.getCacheInformer(), _server.getCacheItemInformer(),
                             _server.getTraceInformer()};
    for (ConfigInformer* i : own)
        if (i) _informers.push_back(i);
    QueryControllerManager& manager = QueryControllerManager::getInstance();
    for (int i = 0; i < manager.controllerCount(); ++i)
        if (ConfigInformer* informer = manager.controller(i)->getInformer())
            _informers.push_back(informer);
}

void AdminQuery::setValues() {
    noCache(1);
    DataQuery::setValues();
    if (!noCache()) {
        if (adminTrace().on())
            hubcore::trace("AdminQuery::setValues()",
                           "ADMIN.noCache cannot be false- being reset to true");
        noCache(1);
    }
}

const char* AdminQuery::incomingSyntax() {
    return kIncomingSyntax;
}

DataContent::Content AdminQuery::getContentType(const DataServerContext&) {
    return DataContent::contentFromString(request().getAttribute("Content"));
}

int AdminQuery::environmentQuery(CvXMLElement& query, DataServerContext& context) {
    std::vector<CvXMLElement*> settings;
    for (int i = 0; i < query.getChildCount(); ++i) {
        auto* child = dynamic_cast<CvXMLElement*>(query.getChildNode(i));
        if (child && child->getNodeName() == "SETVAR") settings.push_back(child);
    }
    if (settings.empty()) return 0;
    const auto* user = dynamic_cast<const DSUser*>(context.findContextItem(DSUser::staticId()));
    if (!user || !user->adminUser()) throw CvException("SETVAR needs an administrator");
    int set = 0;
    for (CvXMLElement* s : settings) {
        const RWEString name = s->getAttribute("Name"), value = s->getAttribute("Value");
        if (name.isNull() || value.isNull()) continue;
        hubcore::trace(
            "AdminQuery::environmentQuery()",
            ("Setting: " + name + "=" + (secretName(name) ? RWEString("****") : value)).str());
        CvGlobalProperty property(name.data());
        property.variable().setValue(value.data());
        set = 1;
    }
    return set;
}

ConfigInformer* AdminQuery::handlerForRequest(const CvXMLElement& element) {
    for (ConfigInformer* i : _informers)
        if (i->willHandleRequest(element)) return i;
    return nullptr;
}

int AdminQuery::execute(CvXMLElement& element, DataSetCreator& creator) {
    if (adminTrace().on()) hubcore::trace("AdminQuery::execute(..)", "");
    InformerContext informerContext(creator, element);
    informerContext.setMayChangeSettings(_mayChangeSettings);
    ConfigInformer* handler = handlerForRequest(element);
    if (!handler) throw CvException("No handler for request. " + kitext::loggedText(element.getNodeName()));
    return handler->execute(informerContext);
}

int AdminQuery::askAllHandlers(CvXMLElement& element, DataSetCreator& creator) {
    InformerContext informerContext(creator, element);
    informerContext.setMayChangeSettings(_mayChangeSettings);
    int result = 0;
    for (ConfigInformer* i : _informers) result = i->execute(informerContext);
    return result;
}

int AdminQuery::setEventConnection(CvXMLElement& element, DataServerContext& context) {
    const RWEString id = element.getAttribute("Id");
    using Item = ContextDataItem<RWEString>;
    auto* item = dynamic_cast<Item*>(context.findContextItem("EventOutputId"));
    if (!item) {
        auto fresh = std::make_unique<Item>("EventOutputId", RWEString());
        ContextItem* stored = context.findOrAddContextItem(fresh.get());
        if (stored == fresh.get()) fresh.release();
        item = dynamic_cast<Item*>(stored);
    }
    if (item) item->value = id;
    if (adminTrace().on())
        hubcore::trace("AdminQuery::setEventConnection(...)", "Event Id set to: " + kitext::loggedText(id).str());
    return 1;
}

int AdminQuery::run(DataServerContext& context) {
    if (adminTrace().on()) hubcore::trace("AdminQuery::run()", "started");
    char special = 0;
    setBooleanValue(special, queryType() + ".SpecialMembers");
    DataSetCreator creator(dataSeparator(), getContentType(context), special != 0);
    CvXMLElement& query = request();
    // Settings change only for an administrator, or anyone where logins need no password.
    const auto* user = dynamic_cast<const DSUser*>(context.findContextItem(DSUser::staticId()));
    _mayChangeSettings = !UserQueryController::passwordsRequired() || (user && user->adminUser());
    environmentQuery(query, context);
    std::vector<CvXMLElement*> classes;
    CvXMLElement* eventConnection = nullptr;
    for (int i = 0; i < query.getChildCount(); ++i) {
        auto* child = dynamic_cast<CvXMLElement*>(query.getChildNode(i));
        if (!child) continue;
        if (child->getNodeName() == "CLASS") classes.push_back(child);
        if (child->getNodeName() == "SET_EVENT_CONNECTION" && !eventConnection)
            eventConnection = child;
    }
    int result;
    if (!classes.empty()) {
        result = 0;
        for (CvXMLElement* c : classes) result = execute(*c, creator);
    } else if (eventConnection) {
        result = setEventConnection(*eventConnection, context);
    } else {
        result = askAllHandlers(query, creator);
    }
    data().append(creator.generateData(-1));
    if (adminTrace().on()) hubcore::trace("AdminQuery::run()", "finished");
    return result;
}

AdminQueryController::AdminQueryController() : QueryController(AdminQuery::QueryType) {
    setTranslationRules(hubtemplates::ADMIN);
}

void AdminQueryController::initializeConfig() {
    if (hubcore::controllerTrace().level() != 0)
        hubcore::trace("AdminQueryController::initializeConfig()", "");
    if (GlobalCurrentConfig) {
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".QueryNoCache").data(),
                              "YES");
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".SpecialMembers").data(),
                              "NO");
    }
    QueryController::initializeConfig();
}

DataQuery* AdminQueryController::newQuery() {
    return new AdminQuery(dataServer());
}
