#include "reportfn/reportfunctionaccess.h"

#include "formula/functionnode.h"

ReportFunctionAccess::~ReportFunctionAccess() = default;

CvExpReportFunctionTable::CvExpReportFunctionTable() {
    CvExpFunctionTable table;  // builds the process-wide table once
    (void)table;
}

CvExpReportFunctionTable::~CvExpReportFunctionTable() = default;
