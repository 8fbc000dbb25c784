// Load-action placeholder expansion: the input is an argument text, a 0x01 byte, then the
// value of the named arguments A and B (which may hold placeholders themselves). Both the
// plain and the shell form are expanded; the expansion must stay within its limits
// however the values refer to each other.
#include <sstream>
#include <string>

#include "fuzzinput.h"
#include "loader/loadaction.h"
#include "loader/loaderparser.h"
#include "perftable/performtable.h"
#include "perftable/tableinfo.h"
#include "sysutil/erroraction.h"
#include "sysutil/nulllog.h"

namespace {

struct Manager : LoaderDataManager {
    Manager() : LoaderDataManager(nullptr) {}
    int queueTable(PerformTableHandle) override { return 1; }
    int dispatchTables() override { return 1; }
    void dropAllConnections() override {}
};

struct Parser : LoaderParser {
    Parser(DataGatewayControl& g, Manager& m) : LoaderParser(g, "fuzz"), manager(m) {}
    Manager& manager;
    RWEString getFilename() override { return RWEString(); }
    int inputWaitTimeout() override { return 0; }
    TableLoadData* tableLoadData() override { return nullptr; }
    int logsAreAlarms() override { return 0; }
    int repeatLogMsg() override { return 0; }
    RWEString cvcDateFormat() override { return RWEString(); }
    int seekTo() override { return 0; }
    std::time_t seekTime() override { return 0; }
    void release() override {}
    int lineNumber() override { return 1; }
    int currentColumn() override { return 1; }
    int parseFile(const char*) override { return 1; }
    LoaderDataManager* loaderDataManager() override { return &manager; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\x01', 2);
    NullLogUser log;
    ActionOnError rules(&log);
    std::ostringstream out;
    DataGateway dg(log, rules, out);
    Manager manager;
    Parser parser(dg, manager);
    const RWEString value(parts[1].c_str(), parts[1].size());
    parser.addNamedArg(RWEString("A"), value);
    parser.addNamedArg(RWEString("B"), value);
    DatabaseTableInfo info("sid", "user", "p%pw$A", "t", "", "", "", "f", "", InsertUpdate, 1);
    PerformTableHandle table(new PerformTable(RWEString("T"), 1));
    table->tableInfo(&info);
    LoadActionExecutor x(table, &parser, &log, nullptr);
    const RWEString text(parts[0].c_str(), parts[0].size());
    RWEString shown;
    (void)x.expand(text, LoadActionExecutor::RAW, &shown);
    const RWEString shell = x.expand(text, LoadActionExecutor::SHELL, &shown);
    // The shell form holds no more text than the limits allow.
    const size_t bound = 32 * (text.length() + 1024) +
                         4 * (LoadActionExecutor::maxExpansion + 65 * (value.length() + 16));
    if (shell.length() > bound) __builtin_trap();
    return 0;
}
