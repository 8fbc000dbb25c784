// The commands file, the command set and the command.
#include "oldgateway/gwcommands.h"

#include <iostream>

#include "commandsupport.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/commandaction.h"
#include "sysutil/formfile.h"

namespace {

// Each rule: least and most values (-1: no limit), least and most occurrences in the
// parent (absent: no limit). The text items of CONNECT, SEND, RECEIVE, the shell command
// and SYSTEM are the same three.
#define TEXT_ITEMS "(STRING 1 -1) (PARAMETER 1 1 0 -1 (FORMAT 1 1 0 1)) (FILE 1 1)"
const char* const commandRules =
    "(DATACOMMANDS 0 0"
    " (COMMAND 1 -1"
    "  (DESCRIPTION 1 -1 0 1)"
    "  (ACTIONS 0 0 1 1"
    "   (SERVER 0 1"
    "    (CONNECT 0 -1 " TEXT_ITEMS ")"
    "    (SEND 1 -1 1 -1 " TEXT_ITEMS ")"
    "    (RECEIVE 0 -1 " TEXT_ITEMS ")"
    "    (RECEIVE_PACKAGE 1 1 0 1)"
    "    (PROGRESS_SHARE 1 1 0 1))"
    "   (SYSTEM 0 -1"
    "    (COMMAND 0 -1 " TEXT_ITEMS ")"
    "    (RECEIVE_PACKAGE 1 1 0 1)"
    "    (PROGRESS_SHARE 1 1 0 1)"
    "    " TEXT_ITEMS "))))";
#undef TEXT_ITEMS

const char* const syntaxHead = "ERROR: incorrect syntax in Command file: ";

}  // namespace

// --- GWCommand ----------------------------------------------------------------------------

GWCommand::GWCommand(GWCommands* owner) : _owner(owner), _log(&std::cout), _errors(&std::cerr) {}

GWCommand::~GWCommand() = default;

std::ostream& GWCommand::errorStream() {
    return *_errors;
}

std::ostream& GWCommand::logStream() {
    return *_log;
}

AppGateWay* GWCommand::gateway() const {
    return _owner ? _owner->gateway() : nullptr;
}

CommandAction* GWCommand::action(int i) const {
    return i >= 0 && i < actionCount() ? _actions[static_cast<size_t>(i)].get() : nullptr;
}

int GWCommand::readEntry(FormFileEntry& entry) {
    _valid = 1;
    _name = gwcommand::joinedValues(entry);
    for (int i = 0; i < entry.numberOfNodes() && _valid; ++i) readSubEntry(*entry.entry(i));
    return _valid;
}

int GWCommand::readSubEntry(FormFileEntry& entry) {
    if (entry.name() == "DESCRIPTION") {
        _description = gwcommand::joinedValues(entry);
    } else if (entry.name() == "ACTIONS") {
        for (int i = 0; i < entry.numberOfNodes(); ++i)
            if (!readAction(*entry.entry(i))) break;
    }
    return 1;
}

int GWCommand::readAction(FormFileEntry& entry) {
    std::unique_ptr<CommandAction> action;
    if (entry.name() == "SYSTEM")
        action = std::make_unique<SystemAction>(this);
    else if (entry.name() == "SERVER")
        action = std::make_unique<SocketAction>(this);
    else
        return 0;
    // What the action's own reading reports (an address it cannot build yet) does not
    // affect the command: a socket action builds its address again when it runs.
    action->readEntry(entry);
    _actions.push_back(std::move(action));
    return 1;
}

int GWCommand::execute() {
    if (!_valid) {
        errorStream() << "ERROR: cannot execute command - command definition is invalid." << std::endl;
        _lastExecutionValid = 0;
        return 0;
    }
    int ok = 1;
    for (const auto& action : _actions) {
        ok = action->execute() && _valid;
        if (!ok) break;
    }
    _lastExecutionValid = ok;
    return ok;
}

int GWCommand::parametersUsed(RWOrdered& names) {
    const size_t before = names.entries();
    for (const auto& action : _actions) action->parametersUsed(names);
    return static_cast<int>(names.entries() - before);
}

RWEString GWCommand::factoryFilled() const {
    RWEString filled;
    bool found = false;
    for (const auto& action : _actions) {
        const RWEString p = action->factoryFilled();
        if (p.isNull()) continue;
        if (found) return RWEString();
        filled = p;
        found = true;
    }
    return filled;
}

RWEString GWCommand::runId() {
    RWEString id = _name;
    RWOrdered names;
    parametersUsed(names);
    for (RWCollectable* item : names)
        id += gwcommand::currentValue(RWEString(*static_cast<RWCollectableString*>(item)));
    names.clearAndDestroy();
    return id;
}

bool GWCommand::needsUpdate(AttributeFactory* package) {
    if (!package) return true;
    const RWEString id = runId();
    if (_isUpdateCommand)
        return package->loadTime().seconds() == 0 || !gwcommand::startsWith(package->loadDetails(), id);
    return package->loadDetails() != id;
}

void GWCommand::generateGatewayServerAction(const RWEString& package, const RWEString& server) {
    _name = "GatewayServer:" + server;
    _description = "Load package directly from Gateway Server.";
    _actions.push_back(std::make_unique<GatewayServerAction>(this, package, server));
    _valid = 1;
    _isUpdateCommand = 1;
    _expectHeader = 1;
}

// --- GWCommands ---------------------------------------------------------------------------

GWCommands::~GWCommands() {
    changed(DESTROYING);
    _commands.clear();
}

std::unique_ptr<FormFileEntry> GWCommands::syntaxRules() {
    auto rules = std::make_unique<FormFileEntry>();
    rules->readFromString(commandRules);
    return rules;
}

bool GWCommands::read(std::istream& in) {
    FormFileEntry entry;
    bool empty = false;
    const int complete = entry.readWhole(in, empty);
    bool result = false;
    if (empty || !complete)
        std::cerr << syntaxHead << (empty ? "the file holds no entry" : "the file ends inside an entry")
                  << std::endl;
    else
        result = readEntry(entry);
    changed(CHANGED);
    return result;
}

bool GWCommands::readEntry(FormFileEntry& entry) {
    if (entry.name() != "DATACOMMANDS") {
        std::cerr << syntaxHead << entry.name() << " entry named " << entry.name()
                  << " is not valid in its parent entry." << std::endl;
        return false;
    }
    std::unique_ptr<FormFileEntry> rules = syntaxRules();
    RWEString message;
    FormFileEntry* offending = nullptr;
    if (!entry.checkSyntax(*rules, message, &offending)) {
        const RWEString head = syntaxHead + message;
        std::cerr << (offending ? gwcommand::messageWithEntry(head, *offending) : head) << std::endl;
        return false;
    }
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry& sub = *entry.entry(i);
        if (sub.name() != "COMMAND") continue;
        std::unique_ptr<GWCommand> command = newCommand();
        command->readEntry(sub);
        append(std::move(command));
    }
    return true;
}

std::unique_ptr<GWCommand> GWCommands::newCommand() {
    return std::make_unique<GWCommand>(this);
}

void GWCommands::append(std::unique_ptr<GWCommand> command) {
    if (!command) return;
    command->owner(this);
    _commands.push_back(std::move(command));
}

GWCommand* GWCommands::generateServerCommand(const RWEString& package, const RWEString& server) {
    std::unique_ptr<GWCommand> command = newCommand();
    command->generateGatewayServerAction(package, server);
    GWCommand* made = command.get();
    append(std::move(command));
    return made;
}

GWCommand* GWCommands::command(const RWCString& name) const {
    for (const auto& c : _commands)
        if (c->name() == name) return c.get();
    return nullptr;
}

GWCommand* GWCommands::command(int i) const {
    return i >= 0 && i < commandCount() ? _commands[static_cast<size_t>(i)].get() : nullptr;
}

int GWCommands::commandIndex(const GWCommand* command) const {
    for (size_t i = 0; i < _commands.size(); ++i)
        if (_commands[i].get() == command) return static_cast<int>(i);
    return -1;
}

std::vector<GWCommand*> GWCommands::commandsFor(const RWCString& package) const {
    std::vector<GWCommand*> out;
    for (const auto& c : _commands)
        if (c->factoryFilled() == package) out.push_back(c.get());
    return out;
}

void GWCommands::prune(const RWCString& package) {
    for (size_t i = _commands.size(); i-- > 0;)
        if (_commands[i]->factoryFilled() != package) _commands.erase(_commands.begin() + static_cast<long>(i));
}

void GWCommands::removeCommand(int i) {
    if (i >= 0 && i < commandCount()) _commands.erase(_commands.begin() + i);
}

void GWCommands::clearAndDestroy() {
    _commands.clear();
    changed(CLEARED);
}

bool GWCommands::execute(const RWCString& name) {
    GWCommand* c = command(name);
    if (!c) {
        std::cerr << "ERROR: comand <" << name << "> does not exist" << std::endl;
        return false;
    }
    return c->execute() != 0;
}

void GWCommands::gateway(AppGateWay* g) {
    _gateway = g;
    changed(CHANGED);
}
