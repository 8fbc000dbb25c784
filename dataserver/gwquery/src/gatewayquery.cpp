#include "gwquery/gatewayquery.h"

#include <algorithm>
#include <memory>

#include "domtree/dataset.h"
#include "domtree/xmlio.h"
#include "eventhub/eventgroup.h"
#include "eventhub/eventregistrar.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwquery/gatewaycontroller.h"
#include "gwtools/hierarchyextracter.h"
#include "gwtrace.h"
#include "hubcore/dscontext.h"
#include "kit/regexp.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "paramsets/xmlcu.h"
#include "scenq/scenarioquery.h"

using gwquery::queryTrace;
using gwquery::trace;

namespace {

// The registrations one connection may hold: "DataServer.MaxRegistrations" of the server's
// own settings (a request's SET_VALUE cannot raise it), 100 unless set above 0.
size_t maxRegistrations() {
    constexpr size_t kDefault = 100;
    if (!GlobalCurrentConfig || !GlobalCurrentConfig->parameter("DataServer.MaxRegistrations", 0, 1)) return kDefault;
    const int value = GlobalCurrentConfig->parameterValueAsInt("DataServer.MaxRegistrations");
    return value > 0 ? static_cast<size_t>(value) : kDefault;
}

const char* const scenarioElements[] = {"REFRESH", "REGISTER_EVENTS", "DEREGISTER_EVENTS",
                                        "CLONE_QUERY"};

const char* idPaths[] = {"LASTRUN",          "CLASS",          "CLASS.FILTER",
                         "CLASS.ID",         "CLASS.PARENT",   "CLASS.DATAMEMBER",
                         "CLASS.CURRENT_IDS", "CLASS.SORT",    nullptr};

CvException definitionError(const RWEString& text) {
    CvException e(text);
    e.context("Query Definition Error");
    return e;
}

bool hasChild(const CvXMLElement& request, const char* name) {
    int index = 0;
    return request.getElement(index, name) != nullptr;
}

// Whether a listener of this process that works on event groups before their output (the
// pre-processing and processing stages: the controllers) has registered an event of that
// name: a change notice under such an id would make the server act on it. The outputs'
// listeners (post-processing, which match every name) deliver notices to the clients.
bool listenedTo(const RWEString& name) {
    for (int status : {EventGroup::EVENT_GROUP_STATUS_PRE_PROCESS, EventGroup::EVENT_GROUP_STATUS_IN_PROCESS}) {
        EventGroupListenerList listeners;
        EventRegistrar::getInstance().getInterestedParties(listeners, status);
        for (size_t i = 0; i < listeners.entries(); ++i)
            if (listeners[i]->matchMaker().willAcceptEvent(name)) return true;
    }
    return false;
}

const char* const syntax =
    "(GATEWAY.* 0 0 1 1\n"
    "  (LASTRUN 1 1 0 1)\n"
    "  (SET_VALUE 2 -1 0 -1)\n"
    "  (ID 1 -1 0 1)\n"
    "  (PACKAGE 1 1 0 1)\n"
    "  (CURRENT_IDS 0 -1 0 1)\n"
    "  (FILTER 1 -1 0 1)\n"
    "  (SORT 0 0 0 1 (ITEM 1 2 1 -1))\n"
    "  (ITEMS 0 0 0 1 (ITEM 0 -1 0 -1 (.* 0 -1 0 -1 recurse)))\n"
    "  (COMMAND 0 -1 0 -1 (PACKAGE 1 1 1 1) (FILTER 1 -1 0 1)\n"
    "    (ITEMS 0 0 0 1 (ITEM 0 -1 0 -1 (.* 0 -1 0 -1 recurse)))))\n";

}  // namespace

ScenarioQueryFactory::ScenarioQueryFactory(CvGateway& gateway, int useCharAsNull,
                                           int specialMembers, int autoDatamembers,
                                           RWEString separator,
                                           CvExpStateInitializer* initializer,
                                           CVConfiguration* configuration)
    : HierarchyExtracterFactory(gateway, useCharAsNull, specialMembers, autoDatamembers,
                                std::move(separator), initializer, configuration),
      _specialMembers(specialMembers) {}

SmartPtr<HierarchyExtracter> ScenarioQueryFactory::hierarchyExtracter(DataContent::Content content) {
    return SmartPtr<HierarchyExtracter>(new ScenarioQuery(content, _specialMembers > 0));
}

GatewayQuery::GatewayQuery(GatewayQueryController& controller, const RWEString& type)
    : GatewayQueryBase(type), _controller(controller) {}

GatewayQuery::GatewayQuery(const GatewayQuery& other)
    : GatewayQueryBase(other),
      _useCharAsNull(other._useCharAsNull),
      _specialMembers(other._specialMembers),
      _autoDatamembers(other._autoDatamembers),
      _objectLimit(other._objectLimit),
      _controller(other._controller),
      _validTime(other._validTime) {}

CvGateway& GatewayQuery::gateway() {
    return _controller.gateway();
}

ScenarioQueryManager& GatewayQuery::scenarioQueryManager() {
    return _controller.scenarioQueryManager();
}

const char* GatewayQuery::incomingSyntax() {
    return syntax;
}

void GatewayQuery::setValues() {
    const RWEString P = queryType() + ".";
    setBooleanValue(_useCharAsNull, P + "UseCharAsNull");
    setBooleanValue(_specialMembers, P + "SpecialMembers");
    setBooleanValue(_autoDatamembers, P + "AutoDatamembers");
    if (Parameter* p = configuration().parameter(P + "ObjectLimit", 0, 0)) _objectLimit = p->valueAsInt();
    GatewayQueryBase::setValues();
    if (isRefreshQuery() || isRegistrationQuery() || isDeregisterQuery() || isCloneQuery() ||
        _objectLimit > 0)
        noCache(1);
}

int GatewayQuery::parametersUsed(RWOrdered& names) {
    names.insert(new RWCollectableString(queryType() + ".UseCharAsNull"));
    return GatewayQueryBase::parametersUsed(names);
}

void GatewayQuery::normalizeQuery() {
    CvXMLElement& q = request();
    if (!hasChild(q, "CLASS")) q.appendElement("CLASS")->setAttribute("Name", ".*", 1);

    // CLASS Name expressions over the package names, in gateway order.
    for (int i = 0; i < q.getChildCount(); ++i) {
        auto* cls = dynamic_cast<CvXMLElement*>(q.getChildNode(i));
        if (!cls || cls->getNodeName() != "CLASS") continue;
        const RWEString name = cls->getAttribute("Name");
        RWCRegexp pattern(name.data());
        if (pattern.status() != RWCRegexp::OK) throw definitionError("Invalid Name expression: " + name);
        RWOrdered matching;
        gateway().findMatchingFactories(pattern, matching);
        if (matching.isEmpty()) throw definitionError("No Package matches: " + name);
        const CvXMLElement original(*cls);
        cls->setAttribute("Name", static_cast<CvPackage*>(matching[0])->name(), 1);
        for (size_t k = 1; k < matching.entries(); ++k) {
            auto* copy = new CvXMLElement(original);
            copy->setAttribute("Name", static_cast<CvPackage*>(matching[k])->name(), 1);
            q.insertAt(++i, copy);
        }
    }

    // ID and PARENT become data members.
    RWOrdered ids;
    q.getNamedElements(ids, "CLASS.ID");
    for (size_t i = 0; i < ids.entries(); ++i) {
        auto* id = static_cast<CvXMLElement*>(ids[i]);
        if (!id->getAttributeNode("Name")) id->setAttribute("Name", "Id", 1);
        if (!id->getCharacterData()) id->appendCharacterData("Id");
        id->setNodeName("DATAMEMBER");
    }
    for (int i = 0; i < q.getChildCount(); ++i) {
        auto* cls = dynamic_cast<CvXMLElement*>(q.getChildNode(i));
        if (!cls || cls->getNodeName() != "CLASS") continue;
        for (int k = 0; k < cls->getChildCount(); ++k) {
            auto* parent = dynamic_cast<CvXMLElement*>(cls->getChildNode(k));
            if (!parent || parent->getNodeName() != "PARENT") continue;
            const RWEString packageName = cls->getAttribute("Name");
            CvPackage* package = gateway().findPackage(packageName);
            CvRelationColumn* relation = package ? package->parentRelation() : nullptr;
            if (!relation) throw definitionError("No valid parent for factory " + packageName);
            if (!parent->getAttributeNode("Name")) parent->setAttribute("Name", "Parent", 1);
            parent->appendCharacterData(relation->name());
            parent->setNodeName("DATAMEMBER");
        }
    }

    for (const char* path : {"CLASS.DATAMEMBER", "CLASS.SORT", "CLASS.FILTER"})
        attributeToCDATA(q, path, "Name");
    for (const char* path : {"ID", "LASTRUN", "CLASS", "CLASS.FILTER", "CLASS.DATAMEMBER", "CLASS.SORT"})
        expandElementParameters(path);
}

RWEString GatewayQuery::idNoValidTime() {
    const RWEString defined = definedId();
    if (!defined.isNull()) return defined;
    return queryType() + idFromElement(&request(), idPaths);
}

RWEString GatewayQuery::idSuffix() {
    RWEString out;
    if (dataSeparator() != '\t') out += RWEString(std::string(1, dataSeparator()).c_str());
    if (_useCharAsNull) out += " ";
    if (_specialMembers) out += "s";
    if (_autoDatamembers) out += "a";
    out += dataContent();
    return out;
}

RWEString GatewayQuery::id(DataServerContext& context) {
    const RWEString out = idNoValidTime() + idSuffix();
    SmartPtr<ScenarioQuery> query = scenarioQuery(context);
    if (query.get()) _validTime = query->packageUpdateTime(nullptr);
    return out;
}

RWEString GatewayQuery::id(DataServerContext& context) const {
    return const_cast<GatewayQuery*>(this)->id(context);
}

int GatewayQuery::isDeltaRequest() const {
    return request().getNamedElement("CLASS.CURRENT_IDS") != nullptr;
}
int GatewayQuery::isRefreshQuery() const {
    return hasChild(request(), "REFRESH");
}
int GatewayQuery::isDeregisterQuery() const {
    return hasChild(request(), "DEREGISTER_EVENTS");
}
int GatewayQuery::isCloneQuery() const {
    return hasChild(request(), "CLONE_QUERY");
}
int GatewayQuery::isRegistrationQuery() {
    return hasChild(request(), "REGISTER_EVENTS") && !clientQueryId(0).isNull();
}

RWEString GatewayQuery::substituted(const RWEString& text) {
    CvXMLElement holder(nullptr, "ID");
    holder.appendCharacterData(text);
    XMLCU::expandParameters(holder);
    RWEString out;
    for (int i = 0; i < holder.getChildCount(); ++i) {
        const CvXMLNode* node = holder.getChildNode(i);
        const auto* part = dynamic_cast<const CvXMLElement*>(node);
        if (!part) {
            if (const auto* data = dynamic_cast<const CvXMLCharacterData*>(node)) out += data->getData();
            continue;
        }
        const RWEString value = part->getCharacterDataString();
        if (part->getNodeName() == "PARAMETER") {
            // A credential never reaches an id, a registration or a notice.
            if (XMLCU::isCredentialName(value)) continue;
            if (Parameter* p = configuration().parameter(value, 0, 0)) out += p->valueAsString(nullptr);
        } else {
            out += value;
        }
    }
    return out;
}

RWEString GatewayQuery::scenarioAttribute(const char* attribute, const char* only, int required,
                                          const char* missing) {
    for (const char* name : scenarioElements) {
        if (only && std::string(only) != name) continue;
        int index = 0;
        CvXMLElement* e = request().getElement(index, name);
        if (!e) continue;
        if (!e->getAttributeNode(attribute)) {
            if (required) throw CvException(RWEString(name) + missing);
            return RWEString();
        }
        return substituted(e->getAttribute(attribute));
    }
    return RWEString();
}

RWEString GatewayQuery::clientQueryId(int required) {
    return scenarioAttribute("QueryId", nullptr, required, " request with no QueryId");
}

RWEString GatewayQuery::cloneQueryId(int required) {
    return scenarioAttribute("NewQueryId", "CLONE_QUERY", required, " request with no NewQueryId");
}

RWEString GatewayQuery::eventId(DataServerContext& context) {
    RWEString id;
    int index = 0;
    if (CvXMLElement* e = request().getElement(index, "REGISTER_EVENTS")) id = e->getAttribute("EventId");
    if (id.isNull()) {
        if (auto* item = dynamic_cast<ContextDataItem<RWEString>*>(context.findContextItem("EventOutputId")))
            id = item->value;
    }
    id = substituted(id);
    if (id.isNull() || listenedTo(id))
        throw CvException("Client protocol error: no event output channel specified");
    return id;
}

ScenarioContextItem& GatewayQuery::scenarioContextItem(DataServerContext& context) {
    auto* made = new ScenarioContextItem(scenarioQueryManager());
    ContextItem* held = context.findOrAddContextItem(made);
    if (held != made) delete made;
    auto* item = dynamic_cast<ScenarioContextItem*>(held);
    if (!item) throw CvException("The client's item ScenarioContextItem is not a scenario item");
    return *item;
}

SmartPtr<ScenarioQuery> GatewayQuery::buildNewScenarioQuery() {
    const char separator[2] = {dataSeparator(), 0};
    ScenarioQueryFactory factory(gateway(), _useCharAsNull, _specialMembers, _autoDatamembers,
                                 RWEString(separator), nullptr, &configuration());
    SmartPtr<HierarchyExtracter> made = factory.make(request());
    auto* query = dynamic_cast<ScenarioQuery*>(made.get());
    if (!query) throw CvException("Internal error - the factory made no scenario query");
    made.detach();
    SmartPtr<ScenarioQuery> out(query);
    out->requestKey(idNoValidTime() + idSuffix());
    return out;
}

SmartPtr<ScenarioQueryRef> GatewayQuery::scenarioQueryRef(DataServerContext& context) {
    if (_scenarioRef.get()) return _scenarioRef;
    if (!isRefreshQuery() && !isDeregisterQuery() && !isCloneQuery()) {
        if (isRegistrationQuery()) {
            const RWEString clientId = clientQueryId(1);
            const RWEString channel = eventId(context);
            // Checked before the query is built: each registration holds a scenario query.
            scenarioContextItem(context).admit(clientId, maxRegistrations());
            SmartPtr<ScenarioQueryRef> ref =
                scenarioQueryManager().newQueryRef(clientId, channel, buildNewScenarioQuery());
            scenarioContextItem(context).addRef(ref);
            _scenarioRef = ref;
        } else {
            _scenarioRef = SmartPtr<ScenarioQueryRef>(
                new ScenarioQueryRef(RWEString(), RWEString(), buildNewScenarioQuery()));
        }
        return _scenarioRef;
    }
    const RWEString clientId = clientQueryId(1);
    ScenarioContextItem& item = scenarioContextItem(context);
    SmartPtr<ScenarioQueryRef> found = item.refById(clientId);
    if (!found.get()) throw CvException("Refresh, Deregister or Clone request for unregistered query id");
    if (isCloneQuery()) {
        SmartPtr<ScenarioQueryRef> clone = scenarioQueryManager().newQueryRef(cloneQueryId(1), found);
        item.addRef(clone);
        found = clone;
    }
    _scenarioRef = found;
    return _scenarioRef;
}

SmartPtr<ScenarioQuery> GatewayQuery::scenarioQuery(DataServerContext& context) {
    SmartPtr<ScenarioQueryRef> ref = scenarioQueryRef(context);
    return ref.get() ? ref->scenarioQuery() : SmartPtr<ScenarioQuery>();
}

void GatewayQuery::packagesUsed(DataServerContext& context, std::vector<RWEString>& names) {
    SmartPtr<ScenarioQuery> query = scenarioQuery(context);
    if (!query.get()) return;
    const RWOrdered& used = query->packagesUsed();
    for (size_t i = 0; i < used.entries(); ++i) {
        const RWEString& name = static_cast<CvPackage*>(used[i])->name();
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
}

int GatewayQuery::run(DataServerContext& context) {
    static const char* const where = "GatewayQuery::run()";
    try {
        SmartPtr<ScenarioQueryRef> ref = scenarioQueryRef(context);
        if (isDeregisterQuery()) {
            scenarioContextItem(context).removeRef(ref);
            _scenarioRef = SmartPtr<ScenarioQueryRef>();
            ref = SmartPtr<ScenarioQueryRef>();
            scenarioQueryManager().trim();
            data().append("<DONE/>");
            return 1;
        }
        const int delta = isRefreshQuery() || isCloneQuery();
        SmartPtr<DataSetCreator> set = ref->run(gateway(), delta);
        if (set.get()) {
            // What a registration, refresh or clone hands out is what the reference records
            // as delivered: cut to a limit, later differences would name rows never sent.
            const int limit = (isRegistrationQuery() || delta) ? -1 : _objectLimit;
            data().append(set->generateData(limit > 0 ? limit : -1));
            _validTime = set->validTime();
        } else if (isCloneQuery()) {
            SmartPtr<DataSetCreator> latest = ref->lastResult();
            if (latest.get()) _validTime = latest->validTime();
        } else {
            data().status(CacheData::Error);
            return 0;
        }
        data().validUntil(_validTime);
        data().completedAt(_validTime);
        return 1;
    } catch (CvException& e) {
        data().status(CacheData::Error);
        e.context("Gateway query Execution");
        e.originator("DataServer");
        if (queryTrace()) trace(where, kitext::loggedText(e.asString()).str());
        throw;
    }
}
