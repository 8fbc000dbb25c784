#include "perftable/tablefile.h"

#include <fcntl.h>

#include <ext/stdio_filebuf.h>
#include <iostream>
#include <memory>
#include <ostream>

#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

namespace {

void put(std::ostream& out, const RWCString& text) {
    out.write(text.data(), static_cast<std::streamsize>(text.length()));
}

const RWEString emptyText;

}  // namespace

void rowFieldTexts(const PerformTableRow& row, std::vector<const RWEString*>& out) {
    out.clear();
    const PerformTable* t = row.table();
    if (!t) return;
    const int columns = t->columnCount();
    const int values = row.valueCount();
    int v = 0;  // literal columns have no value cell
    for (int c = 0; c < columns; ++c) {
        const PerformColumn* column = t->performColumn(c);
        if (column->isLiteral())
            out.push_back(&column->sql());
        else
            out.push_back(v < values ? &row.columnValue(v++) : &emptyText);
    }
}

void announceTableFile(const RWEString& fileName, int rows) {
    RWMutexLock::LockGuard lock(CvOutputStreamLock::lock());
    std::cout << "\n\n"
              << RWCString('=', 59) << "\nTABLEREF: " << fileName.data() << " has " << rows
              << " rows." << std::endl;
}

struct TableOutputFile::Impl {
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
    std::ostream stream{nullptr};  // no buffer: the stream starts bad
};

TableOutputFile::TableOutputFile(const RWEString& name) : _impl(std::make_unique<Impl>()) {
    const int fd = ::open(name.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    _impl->buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out);
    _impl->stream.rdbuf(_impl->buffer.get());
}

TableOutputFile::~TableOutputFile() { close(); }

bool TableOutputFile::isOpen() const { return _impl->buffer != nullptr; }

std::ostream& TableOutputFile::stream() { return _impl->stream; }

void TableOutputFile::close() {
    if (!_impl->buffer) return;
    _impl->stream.flush();
    _impl->stream.rdbuf(nullptr);  // bad from now on
    _impl->buffer.reset();         // closes the descriptor
}

void writePerformTable(PerformTableHandle table, std::ostream& out) {
    if (!table.isValid()) return;
    const PerformTable& t = *table.table();
    const int columns = t.columnCount();
    for (int c = 0; c < columns; ++c) {
        out << (c == 0 ? '#' : '\t');
        const RWEString sql = t.sqlStatement(c);
        put(out, sql.isNull() ? t.columnName(c) : sql);
    }
    out << '\n';
    RWOrdered handles;
    t.fetchAllRowHandles(handles);
    std::vector<const RWEString*> fields;
    for (RWCollectable* item : handles) {
        std::unique_ptr<PerformRowHandle> handle(static_cast<PerformRowHandle*>(item));
        rowFieldTexts(*handle->row(), fields);
        for (size_t c = 0; c < fields.size(); ++c) {
            if (c > 0) out << '\t';
            put(out, *fields[c]);
        }
        out << '\n';
    }
    handles.clear();
    out.flush();
}

ErrorResponse performFileTableLoad(PerformTableHandle table, RWEString fileName, LogUser& log) {
    ErrorResponse result(1, 0);
    announceTableFile(fileName, table.isValid() ? table->rowCount() : 0);
    TableOutputFile opened(fileName);
    std::ostream& file = opened.stream();
    if (!opened.isOpen()) {
        result +=
            log.logError(("Failed to open output table file: " + fileName + "\n").data(), nullptr);
    } else {
        writePerformTable(table, file);
    }
    if (!file) {
        result += log.logError(("FWE: File write error (disk full?): " + fileName + "\n").data(),
                               nullptr);
    }
    return result;
}
