#include "perftable/tablefile.h"

#include <fcntl.h>

#include <ext/stdio_filebuf.h>
#include <iostream>
#include <memory>
#include <ostream>

#include "perftable/performtable.h"
#include "perftable/row.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

namespace {

void put(std::ostream& out, const RWCString& text) {
    out.write(text.data(), static_cast<std::streamsize>(text.length()));
}

}  // namespace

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
    for (RWCollectable* item : handles) {
        std::unique_ptr<PerformRowHandle> handle(static_cast<PerformRowHandle*>(item));
        const PerformTableRow* row = handle->row();
        const int values = row->valueCount();
        int v = 0;  // literal columns have no value cell
        for (int c = 0; c < columns; ++c) {
            if (c > 0) out << '\t';
            if (t.isLiteral(c)) {
                put(out, t.literalValue(c));
            } else if (v < values) {
                put(out, row->columnValue(v++));
            }
        }
        out << '\n';
    }
    handles.clear();
    out.flush();
}

ErrorResponse performFileTableLoad(PerformTableHandle table, RWEString fileName, LogUser& log) {
    ErrorResponse result(1, 0);
    {
        RWMutexLock::LockGuard lock(CvOutputStreamLock::lock());
        std::cout << "\n\n"
                  << RWCString('=', 59) << "\nTABLEREF: " << fileName.data() << " has "
                  << (table.isValid() ? table->rowCount() : 0) << " rows." << std::endl;
    }
    const int fd = ::open(fileName.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
    if (fd >= 0) buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out);
    std::ostream file(buffer.get());  // no buffer: the stream starts bad
    if (!buffer) {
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
