// The N-highest collation and its detail section.
#include "reportcore/nhighdeterminer.h"

#include <cstdio>
#include <ostream>
#include <string>

#include "formula/expression.h"
#include "formula/filterable.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "predict/bhdata.h"
#include "reportcore/basicevaluationcontext.h"
#include "reportctl/reportcontrol.h"
#include "trafficstore/bhinstance.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/bhinterval.h"

namespace {

std::string format(const char* fmt, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, value);
    return buffer;
}

std::string g(double value) { return format("%g", value); }

}  // namespace

// NHighDeterminer

NHighDeterminer::NHighDeterminer(CvGateway* gateway, BusyHourDeterminerDef def, BHBuilder* builder,
                                 const RWEString& validityText, int dayFlag, int withLabel)
    : BHExpressions(validityText),
      _determinerDef(std::move(def)),
      _gateway(gateway),
      _builder(builder),
      _withLabel(withLabel),
      _dayFlag(dayFlag) {}

NHighDeterminer::~NHighDeterminer() = default;

void NHighDeterminer::createKeyExpressions(FilterableCollection* collection) {
    BHExpressions::createKeyExpressions(collection);
    _labelExpression.reset();
    if (!_withLabel) return;
    auto label = std::make_unique<CvExpression>("reportName(instance_id)", nullptr, collection);
    if (label->root() == nullptr || !label->isValid())
        throw CvException(
            "INTERNAL ERROR: Cannot build a full key expression on an entity other than the focal entity");
    _labelExpression = std::move(label);
}

int NHighDeterminer::collate(BHInstanceManager* ranked, FilterableCollection* collection,
                             const RWEString& valueText, CvInstanceFinder* finder,
                             BasicEvaluationContext* context) {
    if (ranked == nullptr || collection == nullptr || context == nullptr)
        throw CvException("NHighDeterminer::collate(): no ranked busy hours, collection or context");
    createKeyExpressions(collection);
    CvExpression valueExpression(valueText.data(), nullptr, collection);
    RWEString key;
    RWEString stamp;
    for (int i = 0; i < collection->nFilterables(); ++i) {
        Filterable object = collection->filterable(i);
        context->initialiseRun(nullptr, &object);
        CvExpState* state = context->state();
        const CvValue keyValue = _instanceIdExpression->evaluate(&object, state);
        key = RWEString();
        if (!keyValue.isEmpty()) keyValue.valueAsString(key);
        BHInstance* instance = ranked->getBusyHours(key, finder);
        if (instance == nullptr || instance->intervals() == 0) continue;
        _timeStampExpression->evaluate(&object, state).valueAsString(stamp);
        const RWTime hour = BHEvaluationDriver::getTime(stamp);
        BHInterval* interval = instance->interval(0);
        for (int j = 0; j < interval->busiestHours(); ++j) {
            if (interval->getNthBusiestHour(j) != hour) continue;
            const CvValue v = valueExpression.evaluate(&object, state);
            const double value = v.isNull() ? BHData::nullValue : v.getDouble();
            RWEString label;
            if (_labelExpression) {
                const CvValue l = _labelExpression->evaluate(&object, state);
                if (!l.isNull()) l.valueAsString(label);
            }
            _builder->accumulate(
                BHData(key, label, interval->start(), hour, interval->getNthBusiestValue(j), value));
        }
    }
    return 1;
}

// ReportDetailNHigh

ReportDetailNHigh::ReportDetailNHigh(BHInstanceManager* manager, int hoursPerInstance, int firstOrder,
                                     double total, CvTimeAggregation aggregation, int showTime,
                                     double confidenceFactor)
    : ReportDetail(confidenceFactor, RWEString()),
      _instanceManager(manager),
      _hoursPerInstance(hoursPerInstance < 0 ? 0 : hoursPerInstance),
      _firstOrder(firstOrder),
      _total(total),
      _aggregation(aggregation),
      _showTime(showTime) {
    if (_instanceManager) {
        RWOrdered list;
        _instanceManager->collectInto(list);
        for (size_t i = 0; i < list.entries(); ++i) _instances.push_back(static_cast<BHInstance*>(list.at(i)));
    }
}

ReportDetailNHigh::~ReportDetailNHigh() = default;

RWEString ReportDetailNHigh::columnHeadings(int line) {
    if (line >= 2) return RWEString();
    const RWEString& s = separator();
    return RWEString("NE") + s + "Order" + s + "Date" + s + "Value" + s + "%Av";
}

int ReportDetailNHigh::rows() { return static_cast<int>(_instances.size()) * (_hoursPerInstance + 1); }

int ReportDetailNHigh::columnCount() { return 5; }

RWEString ReportDetailNHigh::pcOfTotal(double value) const {
    if (_total == 0.0) return RWEString("-");
    return RWEString(g(value * 100.0 / _total).c_str());
}

RWEString ReportDetailNHigh::row(int i) {
    if (i < 0 || i >= rows()) return RWEString();
    const std::string sep = separator().data();
    BHInstance* instance = _instances[static_cast<size_t>(i / (_hoursPerInstance + 1))];
    const int j = i % (_hoursPerInstance + 1);
    if (j == _hoursPerInstance) {
        const double mean = instance->meanValue();
        return RWEString(("AVERAGE" + sep + "-" + sep + "-" + sep + g(mean) + sep + pcOfTotal(mean).data()).c_str());
    }
    std::string date = "-";
    std::string value = "-";
    const RWTime time = instance->intervals() > 0 ? instance->time(0, j) : RWTime(0UL);
    if (time.isValid()) {
        if (!instance->valueIsNull(0, j)) value = g(instance->value(0, j));
        date = time.asString(_showTime ? "%Y-%m-%d %H:%M" : "%Y-%m-%d").data();
    }
    return RWEString((std::string(instance->fullKey().data()) + sep + std::to_string(j + _firstOrder + 1) +
                      sep + date + sep + value)
                         .c_str());
}

RWEString ReportDetailNHigh::totalRow() {
    const std::string sep = separator().data();
    return RWEString(("TOTALS" + sep + "-" + sep + "-" + sep + g(_total) + sep + "100").c_str());
}

int ReportDetailNHigh::hasTotalRow() { return 1; }

RWEString ReportDetailNHigh::highlightByLine() {
    return RWEString("Item Reported: ") + (matrix() ? matrix()->nHighField() : RWEString());
}

RWEString ReportDetailNHigh::nameAndLabel() { return RWEString(); }

RWEString ReportDetailNHigh::controlData(int) { return RWEString(); }

RWEString ReportDetailNHigh::reportLabel() { return ReportDetail::reportLabel(); }

ReportLineOffset ReportDetailNHigh::lineOffset(int line) {
    ReportLineOffset offset = ReportDetail::lineOffset(line);
    offset.word(ReportLineOffset::wordCount - 1, 0);
    return offset;
}

int ReportDetailNHigh::write(std::ostream& out, bool leadingSeparator) {
    const RWEString lead = leadingSeparator ? separator() : RWEString();
    out << headerLines();
    const int n = rows();
    for (int i = 0; i < n; ++i) out << lead << row(i) << '\n';
    if (hasTotalRow()) out << lead << totalRow() << '\n';
    out << footerLines();
    return out.good() ? 1 : 0;
}

int ReportDetailNHigh::writeData(std::ostream& out) { return write(out, false); }

int ReportDetailNHigh::writeVellData(std::ostream& out) { return write(out, true); }

int ReportDetailNHigh::writeVellEntityList(std::ostream& out) { return out.good() ? 1 : 0; }
