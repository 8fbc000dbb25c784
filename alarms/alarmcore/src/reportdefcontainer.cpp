#include "alarmcore/reportdefcontainer.h"

#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"

CvSaReportDefContainer::CvSaReportDefContainer(ReportDef* reportDef) : _reportDef(reportDef) {}

// The definition frees the scope it holds; the container frees only one it kept itself.
CvSaReportDefContainer::~CvSaReportDefContainer() {
    _ownScope.reset();
    _reportDef.reset();
}

void CvSaReportDefContainer::setDateTimeScope(DateTimeScope* scope) {
    if (_reportDef) {
        _reportDef->setDateTimeScope(scope);
        return;
    }
    if (scope != _ownScope.get()) _ownScope.reset(scope);
}

DateTimeScope* CvSaReportDefContainer::dateTimeScope() const {
    return _reportDef ? _reportDef->dateTimeScope() : _ownScope.get();
}
