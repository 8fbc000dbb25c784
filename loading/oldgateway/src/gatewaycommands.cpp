// The gateway's command side: command repositories for packages and the re-run of
// packages whose commands must run again.
#include <cstdlib>
#include <iostream>

#include "commandsupport.h"
#include "oldgateway/appgateway.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/commandrepository.h"
#include "settings.h"

namespace {

void trace(bool on, const RWEString& text, const char* place) {
    if (on) gatewayTrace(place, text);
}

}  // namespace

std::unique_ptr<Repository> AppGateWay::commandRepository(AttributeFactory& package, const RWEString& name) {
    GWCommand* command = package.defaultCommand();
    if (!command && package.defaultCommandName() != "None") {
        std::cerr << "No suitable commands defined in file \"" << name << "\" to read package \"" << package.name()
                  << "\"." << std::endl;
        return nullptr;
    }
    return std::make_unique<Repository>(std::make_unique<CommandRepository>(command));
}

int AppGateWay::rerunRequiredCommands(std::vector<AttributeFactory*>& failed) {
    static const char* const place = "AppGateWay::rerunRequiredCommands()";
    int result = 1;
    for (size_t i = 0; i < _list.entries(); ++i) {
        AttributeFactory* package = _list[i];
        const RepositoryDefinition* def = package->repositoryDefinition(0);
        if (!def) {
            trace(gatewaySettings().repositoryDefinitionTrace, "Null RepositoryDefinition for factory " + package->name(), place);
            continue;
        }
        if (def->type() != REPOSITORY_COMMAND && def->type() != REPOSITORY_GATEWAYSERVER) continue;
        if (!package->commandRerunRequired()) continue;
        trace(gatewaySettings().trace, "updating factory " + package->name(), place);
        // A command that failed leaves its package marked, though the gateway's own
        // status holds no error: that is a failed update too.
        if (!updateAttributeDictionary(package, 1) ||
            gwcommand::startsWith(package->loadMethod(), "FAILED command: ")) {
            failed.push_back(package);
            result = 0;
        }
    }
    return result;
}
