#include "qsxstudy/stopcommandmaker.h"

#include <iostream>

#include "kit/collectable.h"
#include "kitext/databuffer.h"
#include "kitext/exception.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/networkentities.h"
#include "qsxstudy/qsxprocessor.h"

namespace {

// What the data server turns back into its row separator, the tab.
constexpr char kEscapedTab = '\x7f';

const std::vector<std::pair<const char*, const char*>>& baseColumns() {
    static const std::vector<std::pair<const char*, const char*>> columns = {
        {"INT", "TASK_ID"},        {"INT", "INSTANCE_ID"}, {"DATE", "EXPIRES"},
        {"STRING", "OMP_HOSTNAME"}, {"STRING", "COMMAND"},  {"STRING", "STUDY_TYPE"}};
    return columns;
}

RWEString number(int value) {
    return RWEString(value, RWEString::formatInt);
}

}  // namespace

const char* const StopCommandMaker::_dsTimeFormat = "%Y/%m/%d %H:%M:%S";

StopCommandMaker::StopCommandMaker(int taskId, RWTime expires, RWEString command, RWEString studyType,
                                   QSXProcessor* processor)
    : _taskId(taskId), _expires(expires), _command(command), _studyType(studyType), _processor(processor) {}

StopCommandMaker::~StopCommandMaker() = default;

RWEString StopCommandMaker::schemaOf(const std::vector<std::pair<const char*, const char*>>& columns) {
    RWEString text("  <SCHEMA>\n   <CLASS Name=\"qsx_stopcommands\">\n");
    for (const auto& [type, name] : columns) {
        // One blank after an INT or DATE type, two after STRING.
        const char* gap = RWEString(type) == "STRING" ? "  " : " ";
        text += RWEString("    <DATAMEMBER Type=\"") + type + "\"" + gap + "Name=\"" + name + "\"/>\n";
    }
    text += "   </CLASS>\n  </SCHEMA>\n";
    return text;
}

RWEString StopCommandMaker::schema() {
    return schemaOf(baseColumns());
}

RWEString StopCommandMaker::tableName() {
    return "qsx_stopcommands";
}

void StopCommandMaker::setAnnounce(bool announce) {
    _announce = announce;
}

RWEString StopCommandMaker::objectText(const Values& values) {
    RWEString row;
    bool first = true;
    for (const auto& [column, value] : values) {
        if (value.first(kEscapedTab) != RW_NPOS || value.contains("]]>"))
            throw CvException(RWEString("Invalid character in stop command field: ") + column);
        if (!first) row += "\t";
        row += value.transpose('\t', kEscapedTab);
        first = false;
    }
    return " <OBJECT> <![CDATA[" + row + "]]> </OBJECT>\n";
}

RWEString StopCommandMaker::expiresText() const {
    return RWEString(_expires.asString(_dsTimeFormat));
}

bool StopCommandMaker::longLogs() const {
    return _processor && _processor->longLogs;
}

void StopCommandMaker::announce(const RWEString& object, const RWEString& host) const {
    if (longLogs()) {
        std::cout << "DATASOURCE: " << object.data() << std::endl;
        return;
    }
    const RWEString prefix = _processor ? _processor->TaskEnv::preamble() : RWEString();
    std::cout << "\n"
              << prefix.data() << "Stop command(s) will be executed at " << expiresText().data() << " on "
              << host.data() << "." << std::endl;
}

void StopCommandMaker::addObject(DataBuffer& buffer, RWCollectable* item) {
    const auto* ecp = static_cast<const ECP*>(item);
    const RWEString object = objectText({{"TASK_ID", number(_taskId)},
                                         {"INSTANCE_ID", ecp->instanceId()},
                                         {"EXPIRES", expiresText()},
                                         {"OMP_HOSTNAME", ecp->ompHostName()},
                                         {"COMMAND", _command},
                                         {"STUDY_TYPE", _studyType}});
    buffer.append(object.data(), static_cast<unsigned>(object.length()));
    announce(object, ecp->ompHostName());
}

VCSAStopCommandMaker::VCSAStopCommandMaker(int taskId, RWTime expires, RWEString command,
                                           RWEString studyType, RWEString ompHostName,
                                           QSXProcessor* processor)
    : StopCommandMaker(taskId, expires, command, studyType, processor), _ompHostName(ompHostName) {}

VCSAStopCommandMaker::~VCSAStopCommandMaker() = default;

void VCSAStopCommandMaker::addObject(DataBuffer& buffer, RWCollectable* item) {
    const auto* cell = static_cast<const Cell*>(item);
    const RWEString object = objectText({{"TASK_ID", number(_taskId)},
                                         {"INSTANCE_ID", cell->instanceId},
                                         {"EXPIRES", expiresText()},
                                         {"OMP_HOSTNAME", _ompHostName},
                                         {"COMMAND", _command},
                                         {"STUDY_TYPE", _studyType}});
    buffer.append(object.data(), static_cast<unsigned>(object.length()));
    if (longLogs()) {
        announce(object, _ompHostName);
    } else if (_announce) {
        announce(object, _ompHostName);
        _announce = false;
    }
}

RFCTStopCommandMaker::RFCTStopCommandMaker(int taskId, RWTime expires, RWEString studyType, RWEString dn,
                                           int pollingInterval, QSXProcessor* processor)
    : StopCommandMaker(taskId, expires, RWEString(), studyType, processor), _dn(dn), _pollingInterval(pollingInterval) {}

RFCTStopCommandMaker::~RFCTStopCommandMaker() = default;

RWEString RFCTStopCommandMaker::schema() {
    auto columns = baseColumns();
    columns.emplace_back("STRING", "DN");
    columns.emplace_back("INT", "POLLINGINTERVAL");
    return schemaOf(columns);
}

void RFCTStopCommandMaker::addObject(DataBuffer& buffer, RWCollectable* item) {
    const auto* ecp = static_cast<const ECP*>(item);
    const RWEString object = objectText({{"TASK_ID", number(_taskId)},
                                         {"INSTANCE_ID", ecp->instanceId()},
                                         {"EXPIRES", expiresText()},
                                         {"OMP_HOSTNAME", ecp->ompHostName()},
                                         {"COMMAND", ecp->rfctStopScript()},
                                         {"STUDY_TYPE", _studyType},
                                         {"DN", _dn},
                                         {"POLLINGINTERVAL", number(_pollingInterval)}});
    buffer.append(object.data(), static_cast<unsigned>(object.length()));
    announce(object, ecp->ompHostName());
}

PLMStopCommandMaker::PLMStopCommandMaker(int taskId, RWTime expires, RWEString studyType, int plmMode,
                                         RWEString ompHostName, QSXProcessor* processor,
                                         RWEString startedStopCommands)
    : StopCommandMaker(taskId, expires, RWEString(), studyType, processor), _plmMode(plmMode),
      _ompHostName(ompHostName), _startedStopCommands(startedStopCommands) {}

PLMStopCommandMaker::~PLMStopCommandMaker() = default;

bool PLMStopCommandMaker::cellMode(int plmMode) {
    return plmMode == 3 || plmMode == 4 || (plmMode >= 7 && plmMode <= 15);
}

RWEString PLMStopCommandMaker::schema() {
    auto columns = baseColumns();
    columns.emplace_back("INT", "PLMMODE");
    return schemaOf(columns);
}

void PLMStopCommandMaker::addObject(DataBuffer& buffer, RWCollectable* record) {
    RWEString instanceId, command;
    if (cellMode(_plmMode)) {
        const auto* cell = static_cast<const Cell*>(record);
        instanceId = cell->instanceId;
        command = cell->command;
    } else {
        const auto* laf = static_cast<const VoiceLAF*>(record);
        instanceId = laf->instanceId();
        command = laf->stopCommand();
    }
    // Only a target whose start the log confirmed has anything to stop.
    if (!_startedStopCommands.contains(command + "\n")) return;

    const RWEString object = objectText({{"TASK_ID", number(_taskId)},
                                         {"INSTANCE_ID", instanceId},
                                         {"EXPIRES", expiresText()},
                                         {"OMP_HOSTNAME", _ompHostName},
                                         {"COMMAND", command},
                                         {"STUDY_TYPE", _studyType},
                                         {"PLMMODE", number(_plmMode)}});
    buffer.append(object.data(), static_cast<unsigned>(object.length()));
    if (longLogs()) {
        std::cout << "DATASOURCE: " << object.data() << std::endl;
    } else if (_announce) {
        const RWEString prefix = _processor ? _processor->TaskEnv::preamble() : RWEString();
        std::cout << "\n"
                  << prefix.data() << "Stop command(s) for PLM mode " << _plmMode << " will be executed at "
                  << expiresText().data() << " on " << _ompHostName.data() << "." << std::endl;
        _announce = false;
    }
}
