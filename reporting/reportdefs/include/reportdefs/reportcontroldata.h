// What the report-control library (page layout, details, spool and control files) reads
// of one report: every setting through one operation, asked in any order and as often as
// it likes while its ReportControl or ReportMatrix lives. The library's own answers are
// empty texts and zeros; report contents answer with their settings.
#pragma once

#include "kitext/rwestring.h"

class ReportControlData {
  public:
    ReportControlData() = default;
    ReportControlData(const ReportControlData&) = default;
    ReportControlData& operator=(const ReportControlData&) = default;
    virtual ~ReportControlData();

    virtual RWEString reportFile() const { return RWEString(); }
    virtual RWEString hideFields() const { return RWEString(); }
    virtual RWEString indSortInfo() const { return RWEString(); }
    virtual RWEString sumSortInfo() const { return RWEString(); }
    virtual RWEString rawSortInfo() const { return RWEString(); }
    virtual RWEString indGraphType() const { return RWEString(); }
    virtual RWEString sumGraphType() const { return RWEString(); }
    virtual RWEString rawGraphType() const { return RWEString(); }
    virtual RWEString saveAsType() const { return RWEString(); }
    virtual RWEString userDefinedMacro() const { return RWEString(); }
    virtual RWEString lowRankString() const { return RWEString(); }
    virtual RWEString highRankString() const { return RWEString(); }
    virtual RWEString orientation() const { return RWEString(); }
    virtual RWEString reduction() const { return RWEString(); }
    virtual RWEString manRedRatio() const { return RWEString(); }
    virtual RWEString pagesWide() const { return RWEString(); }
    virtual RWEString pagesTall() const { return RWEString(); }
    virtual RWEString scenarioName() const { return RWEString(); }
    virtual RWEString styleSheet() const { return RWEString(); }
    virtual RWEString reportName() const { return RWEString(); }
    virtual RWEString reportType() const { return RWEString(); }
    virtual RWEString bhFieldDescription() const { return RWEString(); }
    virtual RWEString bhClusterEntityName() const { return RWEString(); }
    virtual RWEString nHighField() const { return RWEString(); }
    virtual int nHighHours() const { return 0; }
    virtual RWEString scheduledTime() const { return RWEString(); }
    virtual RWEString tzRegion() const { return RWEString(); }
    virtual RWEString dateTimeScopeDescription() const { return RWEString(); }
    virtual RWEString labelDefinition() const { return RWEString(); }
    virtual RWEString blankLabel() const { return RWEString(); }
    virtual RWEString folderName() const { return RWEString(); }
    virtual int doNHigh() const { return 0; }
    virtual int usingBusyHour() const { return 0; }
    virtual int usingStoredBusyHour() const { return 0; }
    virtual int excelFormat() const { return 0; }
    virtual int fileFormat() const { return 0; }
    virtual RWEString formatName() const { return RWEString(); }
    virtual int toDisplay() const { return 0; }
    virtual int toPrinter() const { return 0; }
    virtual int toFile() const { return 0; }
    virtual RWEString delimiter() const { return RWEString(); }
    virtual RWEString directory() const { return RWEString(); }
    virtual RWEString separator() const { return RWEString(); }
    virtual int splitKeyCount() const { return 0; }
    virtual const RWEString& disableSysMacros() const;
    virtual RWEString scenarioFolder() const { return RWEString(); }
    virtual RWEString templateFolder() const { return RWEString(); }
    virtual RWEString templateName() const { return RWEString(); }
    virtual RWEString forecastInfo() const { return RWEString(); }
    virtual RWEString gosLabel() const { return RWEString(); }
    virtual int gosLabelDefault() const { return 0; }
    virtual int dontPurgeNullRows() const { return 0; }
    virtual int numCRFields() const { return 0; }
    virtual RWEString vellXmlText() const { return RWEString(); }
};
