// The settings a report definition derives from its members: named settings, aggregation
// control, busy-hour determiner, sort and hidden-column texts, rank, forecast and report
// type texts, the date-time scope, and configuration from templates and cached names.
#include <cstdlib>
#include <iostream>

#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kitext/tokenizer.h"
#include "reportdefs/aggregationcontrol.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportdefdata.h"
#include "reportdefs/storedaggregationcontrol.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

// Separator stand-in of the template rows.
constexpr char escapedSeparator = '\x7f';

bool flagText(const RWEString& text) {
    return rowFlag(text);
}

int numberText(const RWEString& text) {
    return text.isNull() ? 0 : rwLeadingInt(text.data());
}

void appendPair(RWEString& out, const RWEString& pair) {
    if (!out.isNull()) out += "\t";
    out += pair;
}

RWEString orDefaultSort(RWEString text) {
    return text.isNull() ? RWEString("1\t1") : text;
}

}  // namespace

ReportDefData::~ReportDefData() = default;

// ---- ReportContent ----

int ReportContent::isAggregated() const {
    if (_timeAggregation.type() == TimeAggNone) return 0;
    return _timeAggregation.type() != _summarySource.type() ? 1 : 0;
}

AggregationController ReportContent::aggregationController() const {
    if (summarySourceId() == "0")
        return AggregationController(new RawAggregationControl(_strategy, _timeAggregation));
    return AggregationController(new StoredBusyHourControl(
        _strategy, _timeAggregation, summarySourceId(), summarySource(), 0, 1));
}

RWEString ReportContent::aggregationName() const {
    switch (_timeAggregation.type()) {
        case TimeAggAllHours:
            return "cvc_hourly";
        case TimeAggDay:
            return "cvc_daily";
        case TimeAggWeek:
            return "cvc_weekly";
        case TimeAggMonth:
            return "cvc_monthly";
        case TimeAggYear:
            return "cvc_yearly";
        default:
            return RWEString();
    }
}

// ---- Named settings ----

bool ReportDef::useReparenting() const {
    return flagText(_attributes.value("UseReparenting")) ||
           flagText(_attributes.value("AllowReparenting"));
}

bool ReportDef::useDACheck() const {
    return flagText(_attributes.value("UseDACheck")) || flagText(_attributes.value("DACheck"));
}

bool ReportDef::alwaysShowSplitKey() const {
    return flagText(_attributes.value("AlwaysShowSplitKey"));
}

int ReportDef::startOfWeek() const {
    const RWEString& value = _attributes.value("StartOfWeek");
    return value.isNull() ? -1 : numberText(value);
}

const RWEString& ReportDef::normalizedDetail() const {
    return _attributes.value("NormalizedDetail");
}

double ReportDef::normalizedFactor() const {
    const RWEString& value = _attributes.value("NormalizedFactor");
    return value.isNull() ? 0.0 : std::atof(value.data());
}

int ReportDef::normalizedCount() const {
    return numberText(_attributes.value("NormalizedCount"));
}
int ReportDef::normalizedFilter() const {
    return numberText(_attributes.value("NormalizedFilter"));
}
int ReportDef::percentileValue() const {
    return numberText(_attributes.value("PercentileValue"));
}

const RWEString& ReportDef::disableSysMacros() const {
    static const RWEString no("N");
    const RWEString& value = _attributes.value("DisableSysMacros");
    return value.isNull() ? no : value;
}

const RWEString& ReportDef::nhAttemptsFieldId() const {
    return _attributes.value("NHAttemptsEntity.FieldId");
}
const RWEString& ReportDef::nhAttemptsFieldName() const {
    return _attributes.value("NHAttemptsEntity.FieldName");
}
const RWEString& ReportDef::nhAttemptsFieldEntity() const {
    return _attributes.value("NHAttemptsEntity.EntityId");
}
int ReportDef::dontPurgeNullRows() const {
    return numberText(_attributes.value("DontPurgeNullRows"));
}
void ReportDef::setDontPurgeNullRows(const RWEString& value) {
    _attributes.set("DontPurgeNullRows", value);
}
const RWEString& ReportDef::gosId() const {
    return _attributes.value("GOS_ID");
}

// ---- Busy hour and aggregation ----

int ReportDef::isAggregated() const {
    if (_kind == 'D' && usingBusyHour()) return 0;
    if (usingBusyHour() && _highRank == _lowRank) return 0;
    return ReportContent::isAggregated();
}

AggregationController ReportDef::aggregationController() const {
    if (usingBusyHour() && usingStoredBusyHour())
        return AggregationController(new StoredBusyHourControl(
            _strategy, _timeAggregation, summarySourceId(), summarySource(), _lowRank, _highRank));
    if (usingBusyHour())
        return AggregationController(
            new BusyHourControl(_strategy, _timeAggregation, _lowRank, _highRank));
    if (_doStored)
        return AggregationController(new StoredSummaryControl(_strategy, _timeAggregation,
                                                              summarySourceId(), summarySource()));
    return AggregationController(new RawAggregationControl(_strategy, _timeAggregation));
}

BusyHourDeterminerDef ReportDef::busyHourDef() const {
    checkRanks(_lowRank, _highRank);  // ranks set by an internal run bypass the reading
    return BusyHourDeterminerDef(busyHourId(), _bhClusterEntityId, _bhEntityId, _bhFieldId,
                                 _bhField, _lowRank, _highRank - _lowRank + 1, _pabh);
}

int ReportDef::forecastDays(int n) const {
    switch (n) {
        case 1:
            return _n1Days;
        case 2:
            return _n2Days;
        case 3:
            return _n3Days;
        default:
            return 0;
    }
}

// ---- Date-time scope ----

void ReportDef::setDateTimeScope(DateTimeScope* scope) {
    if (scope && _dtScopeDescription.isNull()) _dtScopeDescription = scope->description();
    if (scope != _dateTimeScope.get()) _dateTimeScope.reset(scope);
    if (cvDevelopment() && scope) {
        const RWEString line = RWEString("Start: ") + RWEString(scope->firstTime().asString()) +
                               "  End: " + RWEString(scope->lastTime().asString());
        logUser().log((line + "\n").data(), 2);
        CvTraceStatic::output("ReportDef::setDateTimeScope", line.data(), logUser().errorStream());
    }
}

// ---- Texts ----

RWEString ReportDef::hideFields() const {
    if (_kind == 'D' || nHighHours() || isCPFail()) return "None";
    const int first = getSortColumn() + 1;
    RWEString out;
    for (int i = 0; i < entries(); ++i)
        if (!fieldDef(i)->isShown()) appendPair(out, decimalText(first + i));
    return out.isNull() ? RWEString("None") : out;
}

RWEString ReportDef::basicSortInfo(int base) const {
    RWEString out;
    for (int i = 0; i < entries(); ++i) {
        const ReportFieldDef* field = fieldDef(i);
        if (!field->isShown() || field->sortOrder().value() == 0) continue;
        appendPair(out, decimalText(base + 1 + i) + "\t" + field->sortOrder().toNumString());
    }
    return out;
}

RWEString ReportDef::indSortInfo() const {
    const int s = getSortColumn();
    if (_indSortType == "A") return "1\t1";
    if (_indSortType == "D") return "1\t2";
    if (_indSortType == "B") return decimalText(s) + "\t1";
    if (_indSortType == "U") return decimalText(s) + "\t2";
    return orDefaultSort(basicSortInfo(s));
}

RWEString ReportDef::sumSortInfo() const {
    if (_sumSortType == "A") return "1\t1";
    if (_sumSortType == "D") return "1\t2";
    return orDefaultSort(basicSortInfo(getSortColumn()));
}

RWEString ReportDef::rawSortInfo() const {
    return orDefaultSort(basicSortInfo(_reportType == "UDR" ? 0 : 2));
}

RWEString ReportDef::lowRankString() const {
    return decimalText(static_cast<long>(_lowRank) + 1);
}
RWEString ReportDef::highRankString() const {
    return decimalText(static_cast<long>(_highRank) + 1);
}

RWEString ReportDef::scheduledTime() const {
    return RWEString(_jobTime.asString("%Y-%m-%d %H:%M:%S"));
}

RWEString ReportDef::forecastInfo() const {
    if (forecastType() != 1) return RWEString();
    RWEString out("Forecast Prms: Type=");
    out += dimensionTypeText(_dimensionType);
    out += " N1=" + decimalText(_n1Days) + " N2=" + decimalText(_n2Days) +
           " N3=" + decimalText(_n3Days);
    out += " CUR=" + RWEString(_currentThreshold) + " FNL=" + RWEString(_finalThreshold) +
           " CCT=" + RWEString(_correlationThreshold);
    return out;
}

RWEString ReportDef::reportType() const {
    if (numberText(_attributes.value("SuppressHeadersAndTotals")) != 0) return "5";
    if (_kind == 'O') return "3";
    if (_reportType == "CPFail Message" || _reportType == "PCMD Message") return "2";
    if (isCPFail()) return "1";
    return "0";
}

RWEString ReportDef::nHighField() const {
    return entries() > 0 ? fieldDef(0)->name() : RWEString();
}

// ---- Configuration ----

int ReportDef::configureTemplate(CvXMLElement* templateElement) {
    const RWOrdered objects = templateElement->getNamedElements("DATASET.DATA.OBJECT");
    for (size_t i = 0; i < objects.entries(); ++i) {
        const auto* object = static_cast<const CvXMLElement*>(objects.at(i));
        const RWEString cls = object->getAttribute("Class");
        if (!object->getCharacterData()) continue;
        const RWEString data = object->getCharacterDataString();
        CvStringTokenizer tokens(data, '|', 0, escapedSeparator);
        if (cls == "ReportFieldDef") {
            logUser().log(("RFD: " + data + "\n").data(), 2);
            addReportFieldDef(tokens);
        } else if (cls == "ReportFilterDef") {
            logUser().log(("FILTER: " + data + "\n").data(), 2);
            addReportFilterDef(tokens);
        } else {
            logUser().logError(
                ("Unrecognised XML class. Expecting ReportFieldDef or ReportFilterDef. Got: " +
                 cls + "\n")
                    .data(),
                nullptr);
        }
    }
    return 1;
}

void ReportDef::configureCachedData(ReportDefData* data) {
    if (!data) return;
    if (!_bhEntityId.isNull()) _bhFieldDescription = data->entityName(_bhEntityId) + "/" + _bhField;
    if (!_bhClusterEntityId.isNull()) _bhClusterEntityName = data->entityName(_bhClusterEntityId);
}
