// Load-action files of the old gateway's database packages: SQL blocks with NOFAIL marks
// and bulk-insert blocks whose column lines read data files. The input is the action file
// and two data files, separated by 0x01 bytes; "@1" and "@2" in the action file name the
// data files. Every bulk block is checked for what it would insert, without a database.
#include <cstdlib>
#include <string>

#include "fuzzinput.h"
#include "kit/collections.h"
#include "oldgateway/sqlcommand.h"
#include "sysutil/status.h"

namespace {
const bool quiet = [] {
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    Status::_errorHandler = [](const Status&) {};
    return true;
}();

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\x01', 3);
    fuzz::MemFile first(parts.size() > 1 ? parts[1] : ""), second(parts.size() > 2 ? parts[2] : "");
    std::string actions = parts[0];
    replaceAll(actions, "@1", first.path());
    replaceAll(actions, "@2", second.path());
    RWOrdered commands;
    parseSqlCommands(RWEString(RWCString(actions.data(), actions.size()).data()), commands);
    for (size_t i = 0; i < commands.entries(); ++i) {
        auto* command = dynamic_cast<SQLCommand*>(commands.at(i));
        fuzz::check(command != nullptr, "every command is an SQL command");
        if (auto* sql = dynamic_cast<SQLStringCommand*>(command)) {
            fuzz::check(!sql->commandString().isNull(), "no empty statement");
        } else if (auto* bulk = dynamic_cast<SQLBulkInserterCommand*>(command)) {
            for (const auto& column : bulk->columns()) {
                const RWEString why = column->refusal(bulk->rowCount());
                if (why.isNull() && bulk->rowCount() > 0)
                    fuzz::check(column->entries() >= static_cast<size_t>(bulk->rowCount()), "an accepted column fills its rows");
            }
        }
    }
    commands.clearAndDestroy();
    return 0;
}
