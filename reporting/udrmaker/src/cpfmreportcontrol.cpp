#include "udrmaker/cpfmreportcontrol.h"

CPFMReportControl::CPFMReportControl(RWEString directory, Tokenizer& controlLine, LogUser& log,
                                     ReportControlData& data, int outputFlag)
    : ReportControl(directory, controlLine, log, data, 1), _outputFlag(outputFlag) {}

CPFMReportControl::~CPFMReportControl() = default;

int CPFMReportControl::numSumCols() { return ReportControl::numSumCols(); }

RWEString CPFMReportControl::sumSortInfo() { return _outputFlag ? RWEString() : ReportControl::sumSortInfo(); }

RWEString CPFMReportControl::hideFields() { return _outputFlag ? RWEString() : ReportControl::hideFields(); }
