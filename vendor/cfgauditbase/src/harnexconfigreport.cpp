#include "cfgauditbase/harnexconfigreport.h"
#include "cfgauditbase/sheettext.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "cfgauditbase/reportdatamanager.h"
#include "domtree/xmlelement.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

const RWEString HarnexConfigReport::DATA_PATH("DATASET.DATA.OBJECT");
CvEnvironment HarnexConfigReport::TIME_TRACE("TIME_TRACE");

bool HarnexConfigReport::timeTrace() {
    return TIME_TRACE.isSet();
}

namespace {

// A local id goes into statement text that cannot bind it: only these characters pass.
bool safeLocalId(const RWEString& id) {
    if (id.isNull()) return false;
    for (size_t i = 0; i < id.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(id.data()[i]);
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '-')) return false;
    }
    return true;
}

// Each "TAB" turned into a tab, the scan going on after the tab it put in.
RWEString expandTabs(RWEString text) {
    size_t at = 0;
    while ((at = text.index("TAB", at)) != RW_NPOS) {
        text.replace(at, 3, "\t");
        ++at;
    }
    return text;
}

struct Placeholder {
    const char* text;
    const char* entity;
};
const Placeholder kPlaceholders[] = {
    {"%system", "System"}, {"%ecp", "ECP"},         {"%dcs", "DCS"},       {"%cell", "Cell"},
    {"%antenna", "Antenna"}, {"%vlaf", "VoiceLAF"}, {"%slaf", "SetupLAF"},
};

const char* const kControlMarker = "_Vell_Control_Information_";

}  // namespace

void deg2dmso(float angle, int* degrees, int* minutes, int* seconds, char* hemisphere,
              int longitude) {
    if (angle < 0)
        *hemisphere = longitude ? 'W' : 'S';
    else
        *hemisphere = longitude ? 'E' : 'N';
    // Every step is rounded to single precision before the next one. An angle whose
    // degrees would not fit an int (or no number at all) is written as 0.
    float value = std::fabs(angle);
    if (!(value < 2147483648.0f)) value = 0;
    int d = static_cast<int>(value);
    const float fraction = value - static_cast<float>(d);
    const float minuteProduct = static_cast<float>(static_cast<double>(fraction) * 60.0);
    int m = static_cast<int>(minuteProduct);
    const float minuteFraction = minuteProduct - static_cast<float>(m);
    const float secondProduct = static_cast<float>(static_cast<double>(minuteFraction) * 60.0);
    const float rounded = static_cast<float>(static_cast<double>(secondProduct) + 0.5);
    int s = static_cast<int>(rounded);
    if (s >= 60) {
        ++m;
        s = 0;
    }
    if (m >= 60) {
        ++d;
        m = 0;
    }
    *degrees = d;
    *minutes = m;
    *seconds = s;
}

HarnexConfigReport::HarnexConfigReport(const RWEString& name, XMLQueryInterface& connection,
                                       ReportDataManager& dataManager, LogUser& log)
    : RWCollectableString(name),
      _query(dataManager.query(name)),
      _log(log),
      _connection(connection),
      _dataManager(dataManager) {}

HarnexConfigReport::~HarnexConfigReport() = default;

void HarnexConfigReport::configure(HarnexReportInfo&) {}

void HarnexConfigReport::generate() {
    preBuild();
    buildReport();
    postBuild();
}

RWEString HarnexConfigReport::scenarioId() {
    return _scenarioId;
}

void HarnexConfigReport::preBuild() {}
void HarnexConfigReport::postBuild() {}

RWEString HarnexConfigReport::entityName() {
    return RWEString();
}

int HarnexConfigReport::instanceId() {
    return -1;
}

std::ostream* HarnexConfigReport::currentStream() {
    return _currentStream;
}

std::ostream& HarnexConfigReport::stream(int handle) {
    return _dataManager.stream(handle);
}

std::ostream& HarnexConfigReport::requireStream() {
    std::ostream* os = currentStream();
    if (!os) throw CvException("No current output stream for report: " + reportTitle());
    return *os;
}

RWEString HarnexConfigReport::getLocalId(RWEString entityType, int instance) {
    if (instance == -1) instance = instanceId();
    return _dataManager.getLocalIdForNearestEntity(instance, entityType);
}

void HarnexConfigReport::augmentScenarioTable(RWEString) {}

RWEString HarnexConfigReport::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const RWEString text = formatCut(1023, fmt, args);
    va_end(args);
    return text;
}

void HarnexConfigReport::output(const char* text) {
    std::ostream& os = requireStream();
    if (text) os << text;  // a null text writes nothing
    os.flush();
}

void HarnexConfigReport::outputField(std::ostream& os, const RWEString& title,
                                     const RWEString& value, const RWEString& type) {
    os << title << '\t' << sheetField(translateValue(title, value, type)) << "\n";
    os.flush();
}

RWEString HarnexConfigReport::translateValue(RWEString, RWEString value, RWEString type) {
    const bool latitude = type == "Lat";
    if (latitude || type == "Lon") {
        int degrees = 0, minutes = 0, seconds = 0;
        char hemisphere = 'N';
        deg2dmso(static_cast<float>(std::atof(value.data())), &degrees, &minutes, &seconds,
                 &hemisphere, latitude ? 0 : 1);
        return RWEString::format(latitude ? "%2d %2d %2d %c" : "%3d %2d %2d %c", degrees,
                                 minutes, seconds, hemisphere);
    }
    if (type == "Int" && !value.isNull()) return RWEString(rwLeadingInt(value.data()), RWEString::formatInt);
    return value;
}

RWEString HarnexConfigReport::finalFormat(CvXMLElement*, RWEString value) {
    return value;
}

RWEString HarnexConfigReport::getScenarioField(int index, RWEString field) {
    if (field == "Label") return _dataManager.instanceLabel(index);
    if (field == "Name") return _dataManager.instanceName(index);
    throw CvException("Invalid field name requested from Source=\"Scenario\": " + field);
}

RWEString HarnexConfigReport::getNameMapField(int index, RWEString field) {
    if (field == "Name") return _dataManager.instanceMapName(index);
    if (field == "Label") return _dataManager.instanceMapLabel(index);
    throw CvException("Invalid field name requested from Source=\"NameMap\": " + field);
}

RWEString HarnexConfigReport::replaceEntities(RWEString text, int instance) {
    for (const Placeholder& p : kPlaceholders) {
        const size_t at = text.index(p.text);
        if (at == RW_NPOS) continue;
        const RWEString id = getLocalId(p.entity, instance);
        if (!safeLocalId(id))
            throw CvException(RWEString("Unsafe local id for ") + p.entity + ": " + id);
        text.replace(at, std::strlen(p.text), id);
    }
    return text;
}

void HarnexConfigReport::printControlInfo(int columns, int rows) {
    const CvXMLElement* formatting = _query ? _query->getNamedElement("FORMATTING.FORMAT") : nullptr;
    if (!formatting)
        throw CvException("No FORMATTING.FORMAT element in query definition: " + reportTitle());
    std::ostream& os = requireStream();

    output((RWEString("\n") + kControlMarker + "\n").data());
    output(format("NumIndCols\t%d\n", columns).data());
    output(format("NumIndRows\t%d\n", rows).data());
    os << "PageOrient\t" << formatting->getAttribute("PageOrient") << std::endl;
    const RWEString spanRow = formatting->getAttribute("SpanRow");
    if (!spanRow.isNull()) {
        os << "SpanRow\t" << spanRow << std::endl;
        os << "SpanColBegin\t" << expandTabs(formatting->getAttribute("SpanColBegin")) << std::endl;
        os << "SpanColEnd\t" << expandTabs(formatting->getAttribute("SpanColEnd")) << std::endl;
    }
    for (const char* name : {"CR_RptHeaderStart", "CR_RptHeaderEnd", "CR_ColHeaderStart",
                             "CR_ColHeaderEnd", "CR_DataRowStart", "CR_DataColStart"})
        os << name << '\t' << formatting->getAttribute(name) << std::endl;
    os << kControlMarker << std::endl;
}
