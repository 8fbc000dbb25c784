#include "qsxstudy/qsxdef.h"

#include "kit/leadingnumber.h"
#include "qsxstudy/qsxtask.h"

BaseQSXDef::BaseQSXDef(const RWEString& id, LogUser& log)
    : RWCollectableString(id),
      _logUser(log),
      _startScriptName(RWEString("startQSX-") + id),
      _stopScriptName(RWEString("stopQSX-") + id),
      _createdAt(std::time(nullptr)) {}

BaseQSXDef::~BaseQSXDef() = default;

int BaseQSXDef::configure(XMLQueryInterface*, int, LogUser&) { return 1; }
int BaseQSXDef::generateScript(QSXTask*, QSXProcessor*) { return 0; }
int BaseQSXDef::monitor(QSXTask*, QSXProcessor*) { return 0; }
int BaseQSXDef::terminate(QSXTask*, QSXProcessor*, const RWEString&, int) { return 0; }
int BaseQSXDef::run(QSXTask*, QSXProcessor*) { return 0; }
int BaseQSXDef::stop(QSXTask*, QSXProcessor*) { return 1; }
int BaseQSXDef::retrieve(QSXTask*, QSXProcessor*) { return 1; }
int BaseQSXDef::isStopCommand(QSXProcessor&) { return 0; }
void BaseQSXDef::updateDuration(int) {}
int BaseQSXDef::userStop(QSXTask*, QSXProcessor*) { return 0; }

int BaseQSXDef::deleteStopCommands(QSXTask* task, QSXProcessor* proc) {
    return deleteStopCommands(task ? task->value() : taskIdNumber(), proc);
}

int BaseQSXDef::deleteStopCommands(int, QSXProcessor*) { return 1; }

int BaseQSXDef::taskIdNumber() const {
    return rwLeadingInt(data());
}
