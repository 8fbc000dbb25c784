#include "alarmcore/reportresult.h"

#include "alarmcore/alarmreportdef.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kit/collections.h"
#include "kitext/exception.h"

CvSaReportResultBody::CvSaReportResultBody(CvSaReportDef* def, CvGateway* gateway) : _reportDef(def) {
    if (!gateway) return;
    while (gateway->nPackages() > 0) {
        CvPackage* package = gateway->package(0);
        gateway->removePackage(package);
        // The gateway may go before the package: the package no longer refers to it.
        package->packageManager(nullptr);
        _packages.emplace_back(package);
    }
}

CvSaReportResultBody::CvSaReportResultBody(CvSaReportDef* def, CvException* exception)
    : _reportDef(def), _exception(exception) {}

CvSaReportResultBody::~CvSaReportResultBody() {
    _packages.clear();
    _reportDef.reset();
    _exception.reset();
}

void CvSaReportResultBody::getPackages(RWCollection& out) const {
    for (const auto& package : _packages) out.insert(package.get());
}

void CvSaReportResultBody::setTaskResults() {
    if (_reportDef) _reportDef->setTaskResults(CvSaReportResult(this));
}

CvSaReportResult::~CvSaReportResult() = default;

CvSaReportResultBody& CvSaReportResult::checkedBody() const {
    if (!getBody()) throw CvException("CvSaReportResult: the result is empty");
    return *getBody();
}

void CvSaReportResult::getPackages(RWCollection& out) const {
    if (getBody()) getBody()->getPackages(out);
}

CvSaReportDef* CvSaReportResult::getReportDef() const { return checkedBody().getReportDef(); }

CvException* CvSaReportResult::exception() const { return checkedBody().exception(); }

void CvSaReportResult::setTaskResults() const { checkedBody().setTaskResults(); }
