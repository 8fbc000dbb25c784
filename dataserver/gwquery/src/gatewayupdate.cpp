#include "gwquery/gatewayupdate.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwmodel/xmlupdater.h"
#include "gwquery/gatewaycontroller.h"
#include "gwtrace.h"
#include "kit/exceptions.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "sysutil/timeval.h"

using gwquery::trace;
using gwquery::updateTrace;

// One XML update: its own copy of the DATASET, which the updater reads while it lives.
struct GatewayUpdateQuery::Update {
    Update(const CvGatewayHandler& handler, const CvXMLElement& dataset)
        : message(dataset), updater(handler, message, false) {}
    CvXMLElement message;
    XMLGatewayUpdater updater;
};

namespace {

void addOnce(std::vector<RWEString>& names, const RWEString& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

void addOnce(std::vector<CvPackage*>& packages, CvPackage* package) {
    if (package && std::find(packages.begin(), packages.end(), package) == packages.end())
        packages.push_back(package);
}

std::string packageList(const std::vector<CvPackage*>& packages) {
    std::string out;
    for (CvPackage* p : packages) out += p->name().str() + ", ";
    return out;
}

}  // namespace

GatewayUpdateQuery::GatewayUpdateQuery(GatewayQueryController& controller)
    : GatewayQueryBase("GATEWAY_UPDATE"), _controller(controller) {
    noCache(1);
}

GatewayUpdateQuery::~GatewayUpdateQuery() {
    if (!_updateList.empty() && updateTrace())
        trace("GatewayUpdateQuery::~GatewayUpdateQuery()", "Error - _updateList non-empty");
    for (Update* u : _updateList) delete u;
}

void GatewayUpdateQuery::addPackage(CvPackage* package) {
    if (package) _packages.push_back(package);
}

void GatewayUpdateQuery::addXMLUpdate(const CvXMLElement& dataset) {
    _updateList.push_back(new Update(gatewayHandler(), dataset));
}

CvGateway& GatewayUpdateQuery::gateway() {
    return _controller.gateway();
}

CvGatewayHandler GatewayUpdateQuery::gatewayHandler() {
    return _controller.gatewayHandler();
}

RWEString GatewayUpdateQuery::id(DataServerContext&) {
    RWEString out = queryType();
    for (CvPackage* p : _packages) out += p->name();
    return out;
}

RWEString GatewayUpdateQuery::id(DataServerContext& context) const {
    return const_cast<GatewayUpdateQuery*>(this)->id(context);
}

void GatewayUpdateQuery::packagesUsed(DataServerContext&, std::vector<RWEString>& names) {
    for (CvPackage* p : _packages) {
        addOnce(names, p->name());
        for (int i = 0; i < p->nRelations(); ++i)
            if (CvRelationColumn* r = p->relationColumn(i))
                if (CvPackage* to = r->toPackage()) addOnce(names, to->name());
    }
    RWTValSortedVector<RWEString> affected;
    for (Update* u : _updateList) u->updater.packagesAffected(affected, 1);
    for (size_t i = 0; i < affected.entries(); ++i) addOnce(names, affected[i]);
}

void GatewayUpdateQuery::updateFactories(const RWOrdered& packages) {
    static const char* const where = "GatewayUpdateQuery::updateFactories()";
    Stopwatch watch(1);
    gatewayHandler().updatePackages(packages);
    const double seconds = watch.stop();
    std::vector<CvPackage*> list;
    for (size_t i = 0; i < packages.entries(); ++i) list.push_back(static_cast<CvPackage*>(packages[i]));
    if (updateTrace() >= 2)
        trace(where, "updating packages " + packageList(list) +
                         RWEString::format("update took (seconds): %.5lf", seconds).str());
    else if (updateTrace() == 1)
        trace(where, "finished updating packages: " + packageList(list));
}

void GatewayUpdateQuery::updateFactory(CvPackage* package) {
    static const char* const where = "GatewayUpdateQuery::updateFactory()";
    if (updateTrace()) trace(where, "updating factory: " + package->name().str());
    Stopwatch watch(1);
    gatewayHandler().updatePackage(package);
    const double seconds = watch.stop();
    if (updateTrace() >= 2) trace(where, RWEString::format("update took (seconds): %.5lf", seconds).str());
    if (updateTrace()) trace(where, "finished updating factory: " + package->name().str());
}

int GatewayUpdateQuery::run(DataServerContext&) {
    static const char* const where = "GatewayUpdateQuery::run()";
    if (!noCache()) gwquery::printLine("Error: caching on", true);

    CvGateway& gw = gateway();
    unsigned long before = 0;
    for (int i = 0; i < gw.nPackages(); ++i)
        before = std::max(before, gw.package(i)->loadTime().seconds());

    // A reload that fails must not take the batch's XML updates with it: they are applied
    // and stamped, then the failure goes on.
    std::exception_ptr reloadFailure;
    if (!_packages.empty()) {
        RWOrdered packages;
        for (CvPackage* p : _packages) packages.insert(p);
        try {
            updateFactories(packages);
        } catch (const RWCancellation&) {
            throw;
        } catch (...) {
            reloadFailure = std::current_exception();
        }
    }

    std::vector<CvPackage*> changed = _packages;
    for (Update* u : _updateList) {
        if (updateTrace()) trace(where, "executing XML update");
        try {
            u->updater.execute();
        } catch (const RWxmsg& e) {
            gwquery::printLine(std::string("error executing update: ") + e.why(), true);
        }
        RWTPtrOrderedVector<CvPackage> affected;
        u->updater.packagesAffected(affected, 1);
        for (size_t i = 0; i < affected.entries(); ++i) addOnce(changed, affected[i]);
    }

    const CVTimeVal clock = CVTimeVal::now();
    unsigned long now = RWTime::fromPosix(clock.seconds()).seconds();
    auto stamp = [&](unsigned long seconds) {
        RWTime t(seconds);
        for (CvPackage* p : changed) p->setLoadTime(&t);
    };
    stamp(now);
    if (before != 0 && now <= before) {
        // Two updates within one second: wait for the next one, so that the new load
        // time is later than every earlier one.
        const int wait = 1000 - static_cast<int>(clock.microseconds() / 1000);
        if (updateTrace()) {
            trace(where, "two updates within a second");
            trace(where, RWEString::format("two updates within a second, waiting %dms", wait).str());
        }
        rwSleep(static_cast<unsigned long>(wait));
        now = RWTime::fromPosix(CVTimeVal::now().seconds()).seconds();
        if (now <= before) {
            gwquery::printLine("Internal Error: not enough sleep.", true);
            now = before + 1;
        }
        stamp(now);
    }

    for (Update* u : _updateList) delete u;
    _updateList.clear();
    if (updateTrace()) trace(where, "finished");
    if (reloadFailure) std::rethrow_exception(reloadFailure);
    return 1;
}
