#include "cfgauditbase/reportexceptions.h"

CvSkipReportException::~CvSkipReportException() = default;
CvUnsupportedCellSeriesException::~CvUnsupportedCellSeriesException() = default;
