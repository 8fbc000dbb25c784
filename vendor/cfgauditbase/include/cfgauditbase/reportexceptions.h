// The failures a configuration report raises for one instance that the report program
// handles without stopping the task: a report with nothing to show for the instance
// (CvSkipReportException) and a cell whose series the report cannot handle
// (CvUnsupportedCellSeriesException, which names the series).
#pragma once

#include "kitext/exception.h"

class CvSkipReportException : public CvException {
  public:
    explicit CvSkipReportException(const RWCString& message) : CvException(message) {}
    ~CvSkipReportException() override;
};

class CvUnsupportedCellSeriesException : public CvException {
  public:
    CvUnsupportedCellSeriesException(int series, const RWCString& message)
        : CvException(message), _series(series) {}
    ~CvUnsupportedCellSeriesException() override;

    int cellSeries() const { return _series; }

  private:
    int _series;
};
