// Load actions and their executor.
#include "loader/loadaction.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/esql.h"
#include "kitext/exception.h"
#include "loader/dbconnectionmanager.h"
#include "loader/loaderparser.h"
#include "loader/tsload.h"
#include "perftable/performtable.h"
#include "perftable/tableinfo.h"
#include "pmlink/dependtable.h"
#include "sysutil/loguser.h"
#include "sysutil/timeval.h"

namespace {

const char* orEmpty(const char* s) { return s ? s : ""; }

std::string str(const RWEString& s) { return std::string(s.data(), s.length()); }

}  // namespace

TableLoadAction::TableLoadAction(const char* loadActionId, const char* dbTableRef, const char* executionMode,
                                 const char* executable, const char* arguments)
    : RWCollectableString(orEmpty(loadActionId)),
      _dbTableRef(orEmpty(dbTableRef)),
      _mode(modeFromText(executionMode)),
      _executable(orEmpty(executable)),
      _arguments(orEmpty(arguments)) {}

TableLoadAction::ExecutionMode TableLoadAction::modeFromText(const char* text) {
    const std::string t = orEmpty(text);
    if (t == "unix") return UNIX;
    if (t == "stored") return STORED;
    if (t == "cvpm") return CVPM;
    return INVALID;
}

LoadAction13::LoadAction13(int sequence) : RWCollectableInt(sequence) {}

LoadAction13::LoadAction13(int sequence, const char* prePost, const char* executionMode, const char* executable,
                           const char* arguments)
    : RWCollectableInt(sequence),
      _post(std::string(orEmpty(prePost)) == "POST" ? 1 : 0),
      _mode(orEmpty(executionMode)),
      _executable(orEmpty(executable)),
      _arguments(orEmpty(arguments)) {}

TableLoadAction13::TableLoadAction13(const char* tableLoadId, const char* tableName)
    : _tableLoadId(orEmpty(tableLoadId)), _tableName(orEmpty(tableName)) {}

TableLoadAction13::~TableLoadAction13() = default;

int TableLoadAction13::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const TableLoadAction13*>(other);
    if (!o) return RWCollectable::compareTo(other);
    const int byId = _tableLoadId.compareTo(o->_tableLoadId);
    if (byId != 0) return byId < 0 ? -1 : 1;
    const int byName = _tableName.compareTo(o->_tableName);
    return byName < 0 ? -1 : byName > 0 ? 1 : 0;
}

void TableLoadAction13::addLoadAction(int sequence, const char* prePost, const char* executionMode,
                                      const char* executable, const char* arguments) {
    auto action = std::make_unique<LoadAction13>(sequence, prePost, executionMode, executable, arguments);
    const auto at = std::lower_bound(_actions.begin(), _actions.end(), sequence,
                                     [](const auto& a, int s) { return a->sequence() < s; });
    if (at != _actions.end() && (*at)->sequence() == sequence)
        *at = std::move(action);
    else
        _actions.insert(at, std::move(action));
}

const char* const LoadActionExecutor::passwordVariable = "TELVORA_LOAD_PW";

namespace {
std::atomic<bool> traceOn{false};
std::atomic<bool> timingOn{false};
}  // namespace

void LoadActionExecutor::readSwitches() {
    traceOn = std::getenv("LOADERTRACE") != nullptr;
    timingOn = std::getenv("TELVORA_SQL_TIMING") != nullptr;
}

LoadActionExecutor::LoadActionExecutor(PerformTableHandle table, LoaderParser* parser, LogUser* log, PMLink* link)
    : _table(std::move(table)), _parser(parser), _log(log), _link(link) {}

RWEString LoadActionExecutor::substitute(RWEString text, int position, int length, const RWEString& value) {
    std::string t = str(text);
    t.replace(static_cast<size_t>(position), static_cast<size_t>(length), str(value));
    return RWEString(t.c_str(), t.size());
}

std::string LoadActionExecutor::shellQuote(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

void LoadActionExecutor::log(const char* text) {
    if (_log) {
        _log->log(text, 1);
    } else {
        std::cerr << text;
        std::cerr.flush();
    }
}

ErrorResponse LoadActionExecutor::logError(const char* text) {
    if (_log) return _log->logError(text, nullptr);
    std::cerr << text;
    std::cerr.flush();
    return ErrorResponse(1, 1);
}

void LoadActionExecutor::expandPieces(const std::string& s, std::vector<Piece>& out, Budget& budget,
                                      bool inserted) {
    const Piece::Kind plain = inserted ? Piece::VALUE : Piece::CONFIG;
    auto addPlain = [&](const std::string& t) {
        if (!out.empty() && out.back().kind == plain)
            out.back().text += t;
        else
            out.push_back({plain, t});
    };
    auto current = [&](size_t rest) {
        std::string t;
        for (const Piece& p : out) t += p.kind == Piece::PASSWORD ? std::string("********") : p.text;
        return t + s.substr(rest);
    };
    // Once the limit is reached nothing more is replaced: the placeholder and the rest
    // of every text under way stay as they are.
    auto insertNamed = [&](const std::string& name, const std::string& placeholder) {
        const RWEString value = _parser ? _parser->namedArgValue(RWEString(name.c_str(), name.size())) : RWEString();
        const std::string v = str(value);
        if (budget.rescans >= maxRescans || budget.bytes + v.size() > maxExpansion) {
            budget.warned = true;
            char line[160];
            std::snprintf(line, sizeof line,
                          "Warning. Placeholder expansion stopped after %d rescans or %zu bytes; the rest stays as it is\n",
                          maxRescans, maxExpansion);
            log(line);
            addPlain(placeholder);
            return;
        }
        ++budget.rescans;
        budget.bytes += v.size();
        expandPieces(v, out, budget, true);
    };
    const PerformTable* table = _table.table();
    size_t i = 0;
    while (i < s.size()) {
        if (budget.warned) {
            addPlain(s.substr(i));
            break;
        }
        if (i + 1 < s.size() && s[i] == '%') {
            if (s[i + 1] == '%' || s[i + 1] == '$') {
                addPlain(s.substr(i, 2));
                i += 2;
                continue;
            }
            static const char* const keys[] = {"user", "sid", "pw", "lt", "rc", "p", "r"};
            const char* key = nullptr;
            for (const char* k : keys)
                if (s.compare(i + 1, std::strlen(k), k) == 0 && i + 1 + std::strlen(k) <= s.size()) {
                    key = k;
                    break;
                }
            if (!key) {
                char head[80];
                std::snprintf(head, sizeof head, "Warning. Invalid placeholder defined, character %d in ",
                              static_cast<int>(i + 1));
                std::string line = head;
                line += current(i);
                line += "\n";
                log(line.c_str());
                addPlain(s.substr(i, 2));
                i += 2;
                continue;
            }
            const std::string k = key;
            const int result = table ? table->loadResult : -1;
            if (k == "user") {
                out.push_back({Piece::VALUE, table ? str(table->dbUsername()) : std::string()});
            } else if (k == "sid") {
                out.push_back({Piece::VALUE, table ? str(table->sid()) : std::string()});
            } else if (k == "pw") {
                out.push_back({Piece::PASSWORD, table ? str(table->dbPassword()) : std::string()});
            } else if (k == "lt") {
                char t[64];
                std::snprintf(t, sizeof t, "%lf", table ? table->loadTime : 0.0);
                out.push_back({Piece::VALUE, t});
            } else if (k == "rc") {
                out.push_back({Piece::VALUE, std::to_string(table ? table->rowCount() : 0)});
            } else if (k == "p") {
                out.push_back({Piece::VALUE, result == -1 ? "PRE" : "POST"});
            } else {
                out.push_back({Piece::VALUE, result == -1 ? "preLoad" : result == 0 ? "loadFailed" : "loadOK"});
            }
            i += 1 + k.size();
            continue;
        }
        if (i + 1 < s.size() && s[i] == '$' && s[i + 1] == '{') {
            const size_t close = s.find('}', i + 2);
            if (close != std::string::npos && close > i + 2) {
                insertNamed(s.substr(i + 2, close - i - 2), s.substr(i, close + 1 - i));
                i = close + 1;
            } else {
                addPlain("$");
                ++i;
            }
            continue;
        }
        if (i + 1 < s.size() && s[i] == '$') {
            size_t end = i + 1;
            while (end < s.size() && !std::strchr(" \t\n\r\v\f%$", s[end])) ++end;
            if (end > i + 1) {
                insertNamed(s.substr(i + 1, end - i - 1), s.substr(i, end - i));
                i = end;
            } else {
                addPlain("$");
                ++i;
            }
            continue;
        }
        addPlain(std::string(1, s[i]));
        ++i;
    }
}

RWEString LoadActionExecutor::expand(const RWEString& text, Quoting quoting, RWEString* shown,
                                     std::vector<std::string>* values) {
    std::vector<Piece> pieces;
    Budget budget;
    expandPieces(str(text), pieces, budget, false);
    std::string out;
    std::string seen;
    bool inLiteral = false;  // inside a single-quoted literal of the configured SQL text
    std::vector<std::string> bound;
    for (const Piece& p : pieces) {
        if (quoting == SQL && p.kind != Piece::CONFIG) {
            bound.push_back(p.text);
            std::string ref = "current_setting('";
            ref += StoredProcedureEnv::valueSetting(bound.size());
            ref += "')";
            if (inLiteral) {
                std::string closed = "' || ";
                closed += ref;
                closed += " || '";
                ref = closed;
            }
            out += ref;
            seen += p.kind == Piece::PASSWORD ? std::string("********") : p.text;
            continue;
        }
        switch (p.kind) {
            case Piece::CONFIG:
                out += p.text;
                seen += p.text;
                for (char c : p.text)
                    if (c == '\'') inLiteral = !inLiteral;
                break;
            case Piece::VALUE: {
                const std::string v = quoting == SHELL ? shellQuote(p.text) : p.text;
                out += v;
                seen += v;
                break;
            }
            case Piece::PASSWORD:
                if (quoting == SHELL) {
                    out += "\"$";
                    out += passwordVariable;
                    out += "\"";
                } else {
                    out += p.text;
                }
                seen += "********";
                break;
        }
    }
    if (shown) *shown = RWEString(seen.c_str(), seen.size());
    if (values) *values = std::move(bound);
    return RWEString(out.c_str(), out.size());
}

int LoadActionExecutor::runShell(const std::string& command) {
    const std::string password = _table.table() ? str(_table.table()->dbPassword()) : std::string();
    // The shell gets this process's environment with the password variable set. It is
    // spawned, not forked: a fork copies the page tables of a loader that holds the whole
    // file's objects, and the exec throws them away again.
    const std::string setting = std::string(passwordVariable) + "=";
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, setting.c_str(), setting.size()) != 0) environment.emplace_back(*e);
    environment.push_back(setting + password);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = "sh", arg1 = "-c", arg2 = command;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp.data());
    if (failed != 0) {
        errno = failed;
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

StoredProcedureEnv::StoredProcedureEnv(PerformTableHandle table) : _table(std::move(table)) {
    if (_table.table() && _table->tableInfo()) _connection = DBConnection(*_table->tableInfo());
}

std::string StoredProcedureEnv::valueSetting(size_t n) { return "telvora_load.v" + std::to_string(n); }

std::string StoredProcedureEnv::performCall(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' ||
                               text[i] == '.' || text[i] == '"'))
        ++i;
    if (i == start || std::isdigit(static_cast<unsigned char>(text[start]))) return text;
    std::string word = text.substr(start, i - start);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size() || text[i] != '(') return text;
    static const char* const keywords[] = {"if", "return", "raise", "perform", "select", "insert", "update",
                                           "delete", "call", "execute", "begin", "declare", "case", "while",
                                           "for", "loop", "exit", "null"};
    for (const char* k : keywords)
        if (word == k) return text;
    std::string out = text.substr(0, start);
    out += "PERFORM ";
    out += text.substr(start);
    return out;
}

ErrorResponse StoredProcedureEnv::run(const RWEString& procedureText, const std::vector<std::string>& values) {
    ErrorResponse response(1, 0);
    DatabaseTableInfo* info = _table.table() ? _table->tableInfo() : nullptr;
    if (!info) return ErrorResponse(logError("STORED PROCEDURE: the table has no database description\n"), 1, 1);
    if (_logger) {
        const ErrorResponse connected = makeConnection(_table, *info, *_logger, RWEString());
        if (connected.errorRecorded()) return connected;
    } else {
        const ErrorResponse connected = DBConnectionManager::instance().tryConnection(*info, nullptr);
        if (connected.errorRecorded()) return connected;
    }
    const RWCString name = _connection.connectString();
    // A failure is logged under the label; the answer's error flag follows the SQL status.
    auto failed = [&]() {
        printSqlError("STORED PROCEDURE", response);
        return ErrorResponse(response, response.goOn(), 1);
    };
    if (!values.empty()) {
        esql::Statement bind;
        if (!bind.prepare(name, "SELECT set_config(:name, coalesce(:value, ''), true)", _sqlca))
            return failed();
        for (size_t n = 0; n < values.size(); ++n) {
            const std::string setting = valueSetting(n + 1);
            std::vector<RWCString> out;
            if (!bind.selectInto({setting.c_str(), values[n].c_str()}, out, nullptr, _sqlca))
                return failed();
        }
    }
    std::string block = "BEGIN ";
    block += performCall(std::string(procedureText.data(), procedureText.length()));
    block += " END;";
    esql::executeImmediate(name, RWCString(block.c_str()), _sqlca);
    const bool blockFailed = isError();
    if (blockFailed) printSqlError("STORED PROCEDURE", response);
    // The action is a transaction of its own, ended here: its work is seen by other sessions
    // before the loader moves on (a control-log checkpoint, a long wait for input), and a
    // signal after it cannot take it back. A failed block was undone by its savepoint.
    esql::commit(name, _sqlca);
    if (isError()) printSqlError("COMMIT", response);
    if (blockFailed || isError()) return ErrorResponse(response, response.goOn(), 1);
    return response;
}

ErrorResponse LoadActionExecutor::runStoredProcedure(const RWEString& command, const std::vector<std::string>& values) {
    StoredProcedureEnv env(_table);
    env.setLogger(_log);
    const ErrorResponse r = env.run(command, values);
    return ErrorResponse(ErrorResponse(1, 0), r.goOn(), r.errorRecorded());
}

LoaderPMLink::LoaderPMLink(RWEString manager) : PMLink("loader", manager, "transient") {}

LoaderPMLink::~LoaderPMLink() = default;

void LoaderPMLink::sendFileName(RWEString fileName) {
    CvXMLElement command(nullptr, "COMMAND");
    command.setAttribute("Type", "File", 0);
    command.setAttribute("Name", fileName, 0);
    send(CvXMLio::writeToString(&command));
}

ErrorResponse LoadActionExecutor::sendToCVPM() {
    ErrorResponse response(1, 0);
    if (!_link) {
        log("No connection to Corvane Process Manager.\nCan not execute cvpm action\n");
        response.setFlag(1, 1);
        return response;
    }
    // RESPONSE Completed="" / DATASET Separator="|" / SCHEMA, DATA: the table in the
    // loader's schema form, its rows in batches that cvpm answers one by one; a refusal
    // fails the action with cvpm's reason.
    try {
        CvXMLElement schema(nullptr, "SCHEMA");
        CvXMLElement data(nullptr, "DATA");
        if (_table.table()) {
            _table->xmlSchema(&schema, PerformTable::LoaderNames);
            _table->xmlData(&data);
        }
        PMDependTable batches(
            *_link, "RESPONSE", " Completed=\"\"",
            "\n <DATASET Separator=\"|\">\n" + CvXMLio::writeToString(&schema) + "  <DATA>\n",
            "  </DATA>\n </DATASET>\n");
        int at = 0;
        while (CvXMLElement* row = data.getElement(at)) batches.add(CvXMLio::writeToString(row));
        batches.finish();
    } catch (const CvException& e) {
        std::string line = "Can not send to Corvane Process Manger.\n";
        line += e.asString().str();
        log(line.c_str());
        response.setFlag(1, 1);
    }
    return response;
}

ErrorResponse LoadActionExecutor::run(TableLoadAction* action) {
    static const bool once = (readSwitches(), true);
    (void)once;
    const bool trace = traceOn;
    const bool timing = timingOn;
    ErrorResponse response(1, 0);
    if (!action) return ErrorResponse(1, 1);
    const TableLoadAction::ExecutionMode mode = action->executionMode();
    RWEString shown;
    std::vector<std::string> values;
    const Quoting quoting = mode == TableLoadAction::UNIX ? SHELL : mode == TableLoadAction::STORED ? SQL : RAW;
    const RWEString args = expand(action->arguments(), quoting, &shown, &values);
    std::string command = str(action->executable()) + " " + str(args);
    if (trace) {
        std::string line = "Executing command string: ";
        line += str(action->executable());
        line += " ";
        line += str(shown);
        line += "\n";
        log(line.c_str());
    }
    Stopwatch watch(1);
    switch (mode) {
        case TableLoadAction::UNIX: {
            errno = 0;
            const int result = runShell(command);
            if (result != 0) {
                std::string line = "SCF: system() command failed whilst executing \"";
                line += str(action->executable()) + " " + str(shown);
                line += "\": ";
                line += std::strerror(errno);
                line += "\n";
                response = ErrorResponse(response, logError(line.c_str()).goOn(), 1);
            }
            break;
        }
        case TableLoadAction::STORED: {
            const ErrorResponse r = runStoredProcedure(RWEString(command.c_str(), command.size()), values);
            response = ErrorResponse(response, r.goOn(), r.errorRecorded());
            break;
        }
        case TableLoadAction::CVPM: {
            const ErrorResponse r = sendToCVPM();
            response = ErrorResponse(response, r.goOn(), r.errorRecorded());
            break;
        }
        default: {
            const ErrorResponse r = logError("ILA: Invalid LoadAction.\n");
            response = ErrorResponse(response, r.goOn(), 1);
            break;
        }
    }
    const double seconds = watch.stop();
    if (timing) {
        char line[512];
        std::snprintf(line, sizeof line, "%-25s %-4s %-27s TIME=%-6.2f\n",
                      action->dbTableRef().length() ? action->dbTableRef().data() : "Table not available",
                      response.errorRecorded() ? "FAIL" : "OK",
                      action->executable().length() ? action->executable().data() : "Action not available",
                      seconds);
        log(line);
    }
    return response;
}
