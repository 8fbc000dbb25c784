// CPFMReportControl: the report control of a call-processing-failure message report. With
// the output flag set (the generator always sets it) the control file gets no summary sort
// and no hidden fields; individual and raw sort settings are always empty; the summary column
// count is that of the first summary section (data type 1).
#pragma once

#include "reportctl/reportcontrol.h"

class CPFMReportControl : public ReportControl {
  public:
    CPFMReportControl(RWEString directory, Tokenizer& controlLine, LogUser& log, ReportControlData& data,
                      int outputFlag);
    ~CPFMReportControl() override;

    int numSumCols() override;
    RWEString sumSortInfo() override;
    RWEString indSortInfo() override { return RWEString(); }
    RWEString rawSortInfo() override { return RWEString(); }
    RWEString hideFields() override;

    int outputFlag() const { return _outputFlag; }

  private:
    int _outputFlag;
};
