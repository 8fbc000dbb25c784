// Load-action commands: SQL statements and bulk inserts from data files.
#include "oldgateway/sqlcommand.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "kit/collections.h"
#include "kitext/getdate.h"
#include "kitext/tokenizer.h"
#include "oldgateway/dbtoolsrepository.h"
#include "kit/leadingnumber.h"

namespace {
constexpr int batchRows = 1000;
constexpr int stringWidth = 128;
const char* const place = "SQLBulkInserterCommand::execute";

// Data files are regular files: a device or a pipe named by mistake would never end.
bool openData(const RWEString& file, std::ifstream& in) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file.data(), ec)) return false;
    in.open(file.data());
    return static_cast<bool>(in);
}
}  // namespace

int SQLStringCommand::execute(RepositoryImp& repository) { return repository.runSQLString(_text, _noFail); }

RWEString SQLColumnData::refusal(int rows) const {
    if (_rows != rows)
        return RWEString("column ") + _name + " gives " + RWEString(std::to_string(_rows).c_str()) + " rows, the block " +
               RWEString(std::to_string(rows).c_str());
    if (entries() < static_cast<size_t>(rows))
        return RWEString("column ") + _name + " has " + RWEString(std::to_string(entries()).c_str()) +
               " values for " + RWEString(std::to_string(rows).c_str()) + " rows";
    return RWEString();
}

// --- Dates ----------------------------------------------------------------------------------

SQLDateColumn::SQLDateColumn(const RWEString& name, const RWEString& format, int rows)
    : SQLColumnData(name, rows), _format(format) {}

int SQLDateColumn::addValue(const RWEString& file) {
    std::ifstream in;
    if (!openData(file, in)) return 0;
    if (_format == "RWTime") {
        std::string word;
        while (_times.size() < static_cast<size_t>(_rows) && in >> word) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long seconds = std::strtoull(word.c_str(), &end, 10);
            // A second count is an unsigned 32-bit number, as the files were written.
            if (word.empty() || *end != '\0' || word[0] == '-' || errno == ERANGE || seconds > 0xFFFFFFFFULL) break;
            _times.push_back(static_cast<unsigned long>(seconds));
        }
        return 1;
    }
    std::string line;
    while (_times.size() < static_cast<size_t>(_rows) && std::getline(in, line)) {
        const GetDate date(line.c_str(), _format.data());
        _times.push_back(date.isValid() ? date.time().seconds() : 0UL);
    }
    return 1;
}

int SQLDateColumn::appendColumn(RWDBBulkInserter& inserter, const RWDBDatabase& database, int start, int count) {
    const int n = std::min(count, _rows - start);
    _vector = database.dateVector(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const unsigned long t = _times[static_cast<size_t>(start + i)];
        if (t != 0) (*_vector)[static_cast<size_t>(i)] = RWDBDateTime(RWTime(t));
    }
    inserter[_name.data()] << *_vector;
    return n;
}

// --- Strings --------------------------------------------------------------------------------

SQLStringColumn::SQLStringColumn(const RWEString& name, int rows, int width)
    : SQLColumnData(name, rows), _width(width) {}

int SQLStringColumn::addValue(const RWEString& file) {
    std::ifstream in;
    if (!openData(file, in)) return 0;
    std::string line;
    while (std::getline(in, line)) _texts.push_back(line);
    return 1;
}

RWEString SQLStringColumn::refusal(int rows) const {
    RWEString why = SQLColumnData::refusal(rows);
    if (!why.isNull()) return why;
    for (int i = 0; i < rows; ++i)
        if (_texts[static_cast<size_t>(i)].size() >= static_cast<size_t>(_width))
            return RWEString("column ") + _name + " row " + RWEString(std::to_string(i + 1).c_str()) + " holds " +
                   RWEString(std::to_string(_texts[static_cast<size_t>(i)].size()).c_str()) +
                   " bytes, more than fit";
    return RWEString();
}

int SQLStringColumn::appendColumn(RWDBBulkInserter& inserter, const RWDBDatabase&, int start, int count) {
    const int n = std::min(count, _rows - start);
    _vector = std::make_unique<RWDBStringVector>(static_cast<size_t>(_width), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::string& text = _texts[static_cast<size_t>(start + i)];
        _vector->assign(static_cast<size_t>(i), text.data(), text.size());
    }
    inserter[_name.data()] << *_vector;
    return n;
}

// --- Integers -------------------------------------------------------------------------------

SQLIntColumn::SQLIntColumn(const RWEString& name, int rows) : SQLColumnData(name, rows) {}

void SQLIntColumn::addIntValue(int v) {
    if (_ints.size() < static_cast<size_t>(_rows)) _ints.push_back(v);
}

int SQLIntColumn::addValue(const RWEString& file) {
    std::ifstream in;
    if (!openData(file, in)) return 0;
    std::string word;
    while (_ints.size() < static_cast<size_t>(_rows) && in >> word) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(word.c_str(), &end, 10);
        // A number beyond the int range is no integer of this column.
        if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) break;
        _ints.push_back(static_cast<int>(v));
    }
    return 1;
}

int SQLIntColumn::appendColumn(RWDBBulkInserter& inserter, const RWDBDatabase&, int start, int count) {
    const int n = std::min(count, _rows - start);
    _vector = std::make_unique<RWDBVector<int>>(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) (*_vector)[static_cast<size_t>(i)] = _ints[static_cast<size_t>(start + i)];
    inserter[_name.data()] << *_vector;
    return n;
}

// --- The bulk insert ------------------------------------------------------------------------

void SQLBulkInserterCommand::addColumnData(RWETokenizer& line) {
    const RWEString type(RWCString(line()).data());
    const RWEString name(RWCString(line()).data());
    const int rows = rwLeadingInt(RWCString(line()).data());
    std::unique_ptr<SQLColumnData> column;
    if (type == "DATE")
        column = std::make_unique<SQLDateColumn>(name, RWEString(RWCString(line()).data()), rows);
    else if (type == "STRING")
        column = std::make_unique<SQLStringColumn>(name, rows, stringWidth);
    else
        column = std::make_unique<SQLIntColumn>(name, rows);
    _rowCount = rows;
    for (;;) {
        const RWCString file(line("\t\n"));
        if (file.isNull()) break;
        column->addValue(RWEString(file.data()));
    }
    _columns.push_back(std::move(column));
}

int SQLBulkInserterCommand::execute(RepositoryImp& repository) {
    _batches.clear();
    if (_rowCount <= 0) return 1;
    auto* db = dynamic_cast<DbToolsRepository*>(&repository);
    if (!db) {
        repository.error(Status::ERROR, "A bulk insert needs a database repository.", place);
        return 0;
    }
    // Checked whole before anything is sent, so that a bad block inserts nothing.
    for (const auto& column : _columns) {
        const RWEString why = column->refusal(_rowCount);
        if (!why.isNull()) {
            repository.error(Status::ERROR, (RWEString("Bulk insert into ") + _table + " refused: " + why + ".").data(),
                             place);
            return 0;
        }
    }
    RWDBConnection& conn = db->connection(1);
    if (!conn.isValid() || _columns.empty()) return 0;
    const RWDBTable table = db->database().table(_table.data());
    int ok = 0;
    for (int done = 0; done < _rowCount;) {
        RWDBBulkInserter inserter = table.bulkInserter(conn);
        int rows = 0;
        for (const auto& column : _columns) rows = column->appendColumn(inserter, db->database(), done, batchRows);
        if (rows <= 0) break;
        done += rows;
        const bool guarded = conn.inTransaction();
        if (guarded) conn.executeSql("SAVEPOINT tv_bulk");
        const RWDBResult result = inserter.execute();
        ok = result.isValid() ? 1 : 0;
        if (!ok) {
            std::cout << result.status().message() << std::endl;
            if (guarded && conn.isValid()) {
                conn.executeSql("ROLLBACK TO SAVEPOINT tv_bulk");
                conn.executeSql("RELEASE SAVEPOINT tv_bulk");
            }
            repository.error(Status::ERROR, (RWEString("Bulk insert into ") + _table + " failed: " +
                                             RWEString(result.status().message().data()))
                                                .data(),
                             place);
            return 0;
        }
        if (guarded) conn.executeSql("RELEASE SAVEPOINT tv_bulk");
        _batches.push_back(rows);
    }
    return ok;
}

// --- Load-action files ----------------------------------------------------------------------

void parseSqlCommands(const RWEString& fileText, RWOrdered& commands) {
    const std::string text = std::string(fileText.data(), fileText.length()) + "\n";
    enum { outside, sql, bulk } state = outside;
    std::string collected;
    int noFail = 0;
    SQLBulkInserterCommand* open = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        if (line.empty()) continue;
        if (state == outside) {
            if (line == "<SQL>") state = sql;
            if (line == "<BULKINSERT>") state = bulk;
        } else if (state == sql) {
            if (line == "</SQL>") {
                if (!collected.empty()) {
                    commands.insert(new SQLStringCommand(RWEString(collected.c_str()), noFail));
                    collected.clear();
                    noFail = 0;
                } else if (noFail && std::getenv("TRACE")) {
                    std::cout << "TRACE: an SQL block without a statement: its NOFAIL mark goes to the next block"
                              << std::endl;
                }
                state = outside;
            } else if (line == "<NOFAIL/>") {
                noFail = 1;
            } else {
                if (!collected.empty()) collected += "\n";
                collected += line;
            }
        } else if (line == "</BULKINSERT>") {
            if (open) commands.insert(open);
            open = nullptr;
            state = outside;
        } else if (!open) {
            open = new SQLBulkInserterCommand(RWEString(line.c_str()));
        } else {
            RWETokenizer tokens{RWCString(line.c_str())};
            open->addColumnData(tokens);
        }
    }
    delete open;  // a block left open yields no command
}
