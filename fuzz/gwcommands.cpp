// Commands files of the old gateway: the rule check and the reading of commands, their
// filled packages, run ids over a parameter set and pruning, and the package query a
// gateway-server command builds from a package condition and a filter text. Nothing is
// executed. The input is the commands file, the condition and the filter, separated by
// 0x01 bytes.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "fuzzinput.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/commandaction.h"
#include "oldgateway/gwcommands.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "sysutil/formfile.h"
#include "sysutil/status.h"

namespace {
const bool quiet = [] {
    setenv("LC_ALL", "C", 1);
    Status::_errorHandler = [](const Status&) {};
    return true;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\x01', 3);
    std::ostringstream sink;
    std::streambuf* savedErr = std::cerr.rdbuf(sink.rdbuf());
    std::streambuf* savedOut = std::cout.rdbuf(sink.rdbuf());
    CVConfiguration params{RWEString("fuzz")};
    CVConfiguration* savedSet = GlobalCurrentConfig;
    GlobalCurrentConfig = &params;
    params.setParameterFromString("Run.Tag", "t", 0, 1);
    params.setParameterFromString("System.p.LoadFilter", parts[2].c_str(), 0, 1);
    {
        GWCommands set;
        std::istringstream in(parts[0]);
        const int before = set.commandCount();
        if (!set.read(in)) fuzz::check(set.commandCount() == before, "a refused file adds no command");
        for (int i = 0; i < set.commandCount(); ++i) {
            GWCommand* c = set.command(i);
            fuzz::check(c->valid(), "a command read from a checked file is valid");
            fuzz::check(set.command(c->name()) != nullptr, "a command is found by its name");
            const RWEString id = c->runId();
            fuzz::check(id.length() >= c->name().length(), "the run id begins with the name");
            const RWEString filled = c->factoryFilled();
            if (!filled.isNull()) {
                bool listed = false;
                for (GWCommand* f : set.commandsFor(filled)) listed |= f == c;
                fuzz::check(listed, "a command is listed for the package it fills");
            }
        }
        set.prune("p");
        for (int i = 0; i < set.commandCount(); ++i)
            fuzz::check(set.command(i)->factoryFilled() == RWEString("p"), "pruning keeps the fillers of p");

        AttributeFactory package;
        package.condition(parts[1].c_str());
        GWCommand* server = set.generateServerCommand("p", "svc@host");
        auto* action = dynamic_cast<GatewayServerAction*>(server->action(0));
        fuzz::check(action != nullptr, "a generated command holds its gateway-server action");
        const RWEString query = action->generateQuery(package);
        FormFileEntry back;
        fuzz::check(back.readFromString(query.data()) == 1, "the query reads back");
        FormFileEntry* filter = back.namedentry("FILTER", 0);
        const RWEString sent = params.parameter("System.p.LoadFilter", 0, 0)->valueAsString(nullptr);
        if (!sent.isNull())
            fuzz::check(filter && filter->numberOfStrings() == 1 && filter->string(0) == sent,
                        "the filter travels as one value");
    }
    GlobalCurrentConfig = savedSet;
    std::cerr.rdbuf(savedErr);
    std::cout.rdbuf(savedOut);
    return 0;
}
