// The command hooks of a package: generating its commands, the default command and the
// re-run decision.
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "commandsupport.h"
#include "oldgateway/attributefactory.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"

namespace {

RWEString parameterName(const AttributeFactory& package, const char* suffix) {
    return "System." + package.name() + suffix;
}

bool isCommandKind(const RepositoryDefinition* def) {
    return def && (def->type() == REPOSITORY_COMMAND || def->type() == REPOSITORY_GATEWAYSERVER);
}

}  // namespace

GWCommands& AttributeFactory::commands() {
    if (!_commands) _commands = std::make_unique<GWCommands>();
    return *_commands;
}

void AttributeFactory::generateCommands(RWEString directory) {
    GWCommands& set = commands();
    if (!set.gateway() && appGateWay()) set.gateway(appGateWay());
    generateServerCommands();
    if (!directory.isNull() && directory(directory.length() - 1) != '/') directory += "/";
    static const char* const place = "AttributeFactory::generateCommands()";
    for (int i = 0; i < repositoryDefinitionCount(); ++i) {
        const RepositoryDefinition* def = repositoryDefinition(i);
        if (def->type() != REPOSITORY_COMMAND || def->path().isNull()) continue;
        const RWEString file = def->path()(0) == '/' ? def->path() : directory + def->path();
        std::ifstream in(file.data());
        if (!in) {
            _status.error(Status::ERROR, ("Command File not readable: " + file).data(), place);
            continue;
        }
        if (!set.read(in)) _status.error(Status::ERROR, ("Command File in error: " + file).data(), place);
    }
    set.prune(name());
}

void AttributeFactory::generateServerCommands() {
    GWCommands& set = commands();
    for (int i = 0; i < repositoryDefinitionCount(); ++i) {
        const RepositoryDefinition* def = repositoryDefinition(i);
        if (def->type() == REPOSITORY_GATEWAYSERVER) set.generateServerCommand(name(), def->path());
    }
}

RWEString AttributeFactory::defaultCommandName() const {
    return gwcommand::currentValue(parameterName(*this, ".DefaultCommand"));
}

GWCommand* AttributeFactory::defaultCommand() {
    const RWEString wanted = defaultCommandName();
    GWCommands& set = commands();
    if (!wanted.isNull()) return set.command(wanted);
    return set.command(0);
}

void AttributeFactory::defaultCommand(GWCommand* command) {
    if (!_repositoryDefinitions.empty() && !isCommandKind(_repositoryDefinitions.front().get())) {
        RepositoryDefinition* found = nullptr;
        for (const auto& def : _repositoryDefinitions)
            if (isCommandKind(def.get())) {
                found = def.get();
                break;
            }
        if (found)
            selectRepositoryDefinition(found);
        else
            std::cerr << "AttributeFactory::useCommand(...) Internal Error with repdef" << std::endl;
    }
    if (!GlobalCurrentConfig) return;
    const RWEString name = parameterName(*this, ".DefaultCommand");
    Parameter* p = GlobalCurrentConfig->parameter(name, 0, 0);
    if (!p) p = GlobalCurrentConfig->createParameter("STRING", name, 1);
    if (p) GlobalCurrentConfig->setParameterFromString(p, command ? command->name() : RWEString("None"), 1);
}

bool AttributeFactory::defaultCommandEditable() const {
    return GlobalCurrentConfig && GlobalCurrentConfig->editable();
}

bool AttributeFactory::commandRerunRequired() {
    GWCommand* command = defaultCommand();
    bool rerun = command ? command->needsUpdate(this) : !_loadDetails.isNull();
    if (!rerun && GlobalCurrentConfig && GlobalCurrentConfig->parameter(parameterName(*this, ".ForceReload"), 0, 0))
        rerun = GlobalCurrentConfig->parameterValueAsBoolean(parameterName(*this, ".ForceReload")) != 0;
    if (std::getenv("COMMANDTRACE"))
        std::cout << "AttributeFactory::commandRerunRequired() " << name() << (rerun ? ", yes, " : ", no, ")
                  << _loadDetails << std::endl;
    return rerun;
}
