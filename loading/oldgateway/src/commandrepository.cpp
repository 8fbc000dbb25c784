// The command repository: a package read from its command's output.
#include "oldgateway/commandrepository.h"

#include <iostream>
#include <vector>

#include "commandsupport.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/gwcommands.h"
#include "sysutil/formfile.h"

CommandRepository::CommandRepository(GWCommand* command)
    : IOStreamRepository(command ? command->isUpdateCommand() : 0, command ? command->expectHeader() : 0),
      _command(command) {
    serverRepository(command ? command->expectHeader() : 0);
}

CommandRepository::~CommandRepository() = default;

int CommandRepository::preRead(AttributeFactory& package) {
    readFailed(false);
    if (!_command) {
        _readable = false;
        return 0;
    }
    if (!_command->execute()) {
        _readable = false;
        Status::error(Status::ERROR, "Command Execution failed - invalid repository", "");
        readFailed(true);
        return 0;
    }
    _commandOutput = _command->result();
    _command->result(RWEString());
    _stream = std::make_unique<std::istringstream>(_commandOutput.str());
    // Only an update that follows a load of the same run applies delete lists.
    applyMetadata(_command->isUpdateCommand() && gwcommand::startsWith(package.loadDetails(), _command->runId()));
    // Binds the output (the header, when one is expected, is read from its start).
    IOStreamRepository::preRead(_stream.get());
    _readable = true;
    return IOStreamRepository::preRead(package);
}

int CommandRepository::postRead(AttributeFactory& package) {
    if (!_command) {
        package.loadMethod("command: None");
        package.loadDetails(RWEString());
    } else if (_command->lastExecutionValid()) {
        package.loadMethod("command: " + _command->name());
        package.resetUpdateEventList();
        processHeader(package);
    } else {
        package.loadMethod("FAILED command: " + _command->name());
        package.loadDetails(RWEString());
        std::cerr << "command \"" << _command->name() << "\" failed to fill package \"" << package.name() << "\"."
                  << std::endl;
    }
    return IOStreamRepository::postRead(package);
}

void CommandRepository::processHeader(AttributeFactory& package) {
    if (!_command) return;
    RWEString details = _command->runId();
    FormFileEntry* head = headerInStream() ? header() : nullptr;
    auto first = [head](const char* name) -> FormFileEntry* {
        for (int i = 0; head && i < head->numberOfNodes(); ++i)
            if (head->entry(i)->name() == name) return head->entry(i);
        return nullptr;
    };
    FormFileEntry* completed = first("COMPLETED");
    if (completed && completed->numberOfStrings() > 0)
        details += " SERVER_COMPLETED:" + RWEString(static_cast<const RWCString&>(completed->string(0)));
    if (FormFileEntry* used = first("PACKAGES_USED")) {
        std::vector<RWEString> events;
        for (int k = 0; k < used->numberOfStrings(); ++k)
            events.emplace_back(static_cast<const RWCString&>(used->string(k)));
        package.setUpdateEventList(events);
    }
    package.loadDetails(details);
}
