#include "erplug/erquery.h"

#include <cstdint>
#include <memory>

#include "erplug/ermanager.h"
#include "gwmodel/events.h"
#include "hubcore/dscontext.h"
#include "kitext/exception.h"
#include "kit/leadingnumber.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/tracelevel.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"

namespace {

ParameterTraceSwitch controllerTrace("Trace.QueryController", "Trace.ERQueryController");
ParameterTraceSwitch queryTrace("Trace.DataQuery", "Trace.ERQuery");
ParameterTraceLevel updateTrace("Trace.DataQuery", "Trace.ERUpdateQuery");

void trace(const char* function, const RWEString& text) {
    CvTraceStatic::output(function, text.data());
}

// The parameter's leading integer; 0 without a configuration or the parameter.
int configInteger(const RWEString& name) {
    if (!GlobalCurrentConfig) return 0;
    return ERQueryController::leadingInteger(GlobalCurrentConfig->parameterValueAsString(name.data()));
}

}  // namespace

// --- ERQueryController -----------------------------------------------------------------

ERQueryController::ERQueryController() : QueryController(ERQuery::QueryType) {
    controllerTrace.refresh();
    if (controllerTrace.on()) trace("ERQueryController::ERQueryController()", "");
}

ERQueryController::~ERQueryController() {
    if (controllerTrace.on()) trace("ERQueryController::~ERQueryController()", "");
    ERManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> lock(managerMutex_);
        manager = manager_;
        manager_ = nullptr;
    }
    ERManager::dispose(manager);
}

int ERQueryController::leadingInteger(const RWEString& text) { return rwLeadingInt(text.data()); }

ERManager* ERQueryController::manager() const {
    std::lock_guard<std::mutex> lock(managerMutex_);
    return manager_;
}

void ERQueryController::contributeSyntax(FormFileEntry& syntax) {
    auto entry = std::make_unique<FormFileEntry>();
    entry->readFromString("(ERM 0 0 0 1)");
    syntax.newentry(entry.release(), -1);
}

void ERQueryController::init(bool registerAll) {
    QueryController::init(false);
    const int pool = configInteger(_type + ".PoolSize");
    if (pool > 0) poolSize_ = pool;
    const int offset = configInteger(_type + ".CleanupOffsetDays");
    if (offset >= 0) cleanupOffset_ = offset;
    const int delay = configInteger(_type + ".RetryDelayMins");
    if (delay >= 0) retryDelay_ = delay;
    if (registerAll) registerEvents();
}

void ERQueryController::registerEvents() {
    registerEvent(RWEString("__ERM_UPDATE__"));
}

void ERQueryController::initializeConfig() {
    if (controllerTrace.on()) trace("ERQueryController::initializeConfig()", "");
    if (GlobalCurrentConfig) {
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".QueryTimeout").data(), "180");
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".QueryNoCache").data(), "YES");
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".PoolSize").data(), "4");
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".CleanupOffset").data(), "0");
    }
    QueryController::initializeConfig();
}

DataQuery* ERQueryController::newQuery() {
    return new ERQuery(ERQuery::QueryType);
}

RWTPtrOrderedVector<DataQuery> ERQueryController::makeQueries(const RWTPtrOrderedVector<CvEvent>& events,
                                                              const RWBitVec& selection) {
    RWTPtrOrderedVector<DataQuery> out;
    try {
        for (size_t i = 0; i < events.entries(); ++i) {
            if (i >= selection.length() || !selection.testBit(i)) continue;
            const RWEString id = events[i]->getId();
            if (controllerTrace.on()) trace("ERQueryController::makeQueries()", id);
            auto query = std::make_unique<ERUpdateQuery>(*this, id);
            out.insert(query.get());
            query.release();
        }
    } catch (...) {
        out.clearAndDestroy();
        throw;
    }
    return out;
}

void ERQueryController::updateERM() {
    if (controllerTrace.on()) trace("ERQueryController::updateERM()", "");
    try {
        ERManager* manager = nullptr;
        {
            // The first update makes, starts and runs the manager while holding the lock,
            // so that an update running at the same time neither makes a second manager
            // nor runs a cycle before start-up.
            std::lock_guard<std::mutex> lock(managerMutex_);
            if (!manager_) {
                startupERM();
                return;
            }
            manager = manager_;
        }
        manager->update(0);
    } catch (CvException& e) {
        trace("ERQueryController::updateERM()", "Exception caught:\n" + e.asString());
    }
}

void ERQueryController::startupERM() {
    if (controllerTrace.on()) trace("ERQueryController::startupERM()", "");
    manager_ = new ERManager(dataServer(), poolSize_, cleanupOffset_, retryDelay_);
    manager_->startup();
    manager_->update(1);
}

// --- ERQuery ---------------------------------------------------------------------------

const char* const ERQuery::QueryType = "ERM";

ERQuery::ERQuery(const RWEString& type) : DataQuery(type) {
    queryTrace.refresh();
    noCache(1);
    if (queryTrace.on()) trace("ERQuery::ERQuery()", type);
}

ERQuery::ERQuery(const ERQuery& other) : DataQuery(other) {}

ERQuery::~ERQuery() = default;

void ERQuery::setValues() {
    noCache(1);
    DataQuery::setValues();
    if (!noCache()) {
        if (queryTrace.on()) trace("ERQuery::setValues()", "ERM.noCache cannot be false- being reset to true");
        noCache(1);
    }
}

int ERQuery::run(DataServerContext&) {
    if (queryTrace.on()) trace("ERQuery::run()", "started");
    if (queryTrace.on()) trace("ERQuery::run()", " finished");
    return 1;
}

DataQuery* ERQuery::copy() const {
    return new ERQuery(*this);
}

// --- ERUpdateQuery ---------------------------------------------------------------------

ERUpdateQuery::ERUpdateQuery(ERQueryController& controller, const RWEString& eventId)
    : ERQuery("ER_UPDATE"), eventId_(eventId), controller_(controller) {
    updateTrace.refresh();
    if (updateTrace.level() > 0) trace("ERUpdateQuery::ERUpdateQuery()", eventId_);
    noCache(1);
}

ERUpdateQuery::~ERUpdateQuery() {
    if (updateTrace.level() > 0) trace("ERUpdateQuery::~ERUpdateQuery()", "");
}

bool ERUpdateQuery::operator==(const DataQuery& other) const {
    const auto* o = dynamic_cast<const ERUpdateQuery*>(&other);
    return o && o->queryType() == queryType() && o->eventId_ == eventId_;
}

int ERUpdateQuery::run(DataServerContext& context) {
    context.format(DataContent::XML);
    if (updateTrace.level() > 0) trace("ERUpdateQuery::run()", "started");
    controller_.updateERM();
    if (updateTrace.level() > 0) trace("ERUpdateQuery::run()", "finished");
    return 0;
}
