// The loader's output files: the text file action, the XML file action and the printer of
// the XML output document.
#include "loader/outputfiles.h"

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <unordered_map>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kit/ignorecase.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "perftable/tablefile.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

#include "tabletext.h"

using tabletext::joined;
using tabletext::textOf;

namespace {


// Every row of the table in its row order, each with the texts of its columns.
template <class Visit>
void forEachRowFields(PerformTableHandle& table, Visit visit) {
    RWOrdered handles;
    table->fetchAllRowHandles(handles);
    std::vector<const RWEString*> fields;
    for (RWCollectable* item : handles) {
        std::unique_ptr<PerformRowHandle> handle(static_cast<PerformRowHandle*>(item));
        rowFieldTexts(*handle->row(), fields);
        visit(fields);
    }
    handles.clear();
}

}  // namespace

// ------------------------------------------------------------------------ the text file

FileTableAction::FileTableAction(int sequence, RWEString fileName)
    : TableAction(sequence), _fileName(std::move(fileName)), _file(std::make_unique<TableOutputFile>(_fileName)) {}

FileTableAction::~FileTableAction() = default;

ErrorResponse FileTableAction::execute(PerformTableHandle table, TableActionManager* manager) {
    announceTableFile(_fileName, table->rowCount());
    return performFileTableLoad(table, manager->logUser());
}

ErrorResponse FileTableAction::performFileTableLoad(PerformTableHandle table, LogUser& log) {
    ErrorResponse response(1, 0);
    if (goodPrint()) {
        writePerformTable(table, _file->stream());
    } else {
        const std::string text = joined({"Failed to open output table file: ", textOf(_fileName), "\n"});
        response += log.logError(text.c_str(), nullptr);
    }
    if (!goodPrint()) {
        const std::string text = joined({"FWE: File write error (disk full?):", textOf(_fileName), "\n"});
        response += log.logError(text.c_str(), nullptr);
    }
    return response;
}

int FileTableAction::goodPrint() const { return _file->isOpen() && _file->stream().good() ? 1 : 0; }

void FileTableAction::stopPrint() { _file->close(); }

// ----------------------------------------------------------------------- the XML action

XMLFileTableAction::XMLFileTableAction(int sequence, RWEString tableName, RWEString outputName,
                                       RWEStringCollection columns)
    : TableAction(sequence),
      _tableName(std::move(tableName)),
      _outputName(std::move(outputName)),
      _columns(std::move(columns)) {}

ErrorResponse XMLFileTableAction::execute(PerformTableHandle table, TableActionManager* manager) {
    _manager = manager;
    printFileName();
    printRows(table);
    return ErrorResponse(1, 0);
}

void XMLFileTableAction::printFileName() {
    if (SQMPrinterTarget* printer = _manager ? _manager->xmlPrinter() : nullptr) printer->startTable(_tableName);
}

void XMLFileTableAction::printRows(PerformTableHandle table) {
    SQMPrinterTarget* printer = _manager ? _manager->xmlPrinter() : nullptr;
    if (!printer || !table.isValid()) return;
    const int columns = table->columnCount();
    std::vector<RWEString> names;
    for (int c = 0; c < columns; ++c) names.push_back(table->columnName(c));
    std::unordered_map<std::string, const RWEString*> byName;
    forEachRowFields(table, [&](const std::vector<const RWEString*>& fields) {
        printer->startRow();
        if (_columns.entries() == 0) {
            for (int c = 0; c < columns; ++c) printer->printColumn(names[c], *fields[c]);
        } else {
            byName.clear();
            for (int c = 0; c < columns; ++c) byName[textOf(names[c])] = fields[c];  // the later wins
            for (int i = 0; i < _columns.entries(); ++i) {
                const RWEString name = _columns.getString(i);
                const auto it = byName.find(textOf(name));
                if (it != byName.end()) {
                    printer->printColumn(name, *it->second);
                    continue;
                }
                RWMutexLock::LockGuard lock(CvOutputStreamLock::lock());
                std::cout << "XMLFileTableAction::printRows: Invalid column in output configuration file: "
                          << _outputName.data() << ":" << name.data() << std::endl;
            }
        }
        printer->endRow();
    });
    printer->endTable();
}

int XMLFileTableAction::configuredColumns(const CvXMLElement& configuration, const RWEString& factTable,
                                          RWEStringCollection& columns) {
    static const bool trace = std::getenv("LOADERTRACE") != nullptr;
    RWOrdered tables;
    configuration.getNamedElements(tables, RWEString("output.filter.table"));
    for (RWCollectable* item : tables) {
        const auto* table = static_cast<const CvXMLElement*>(item);
        const RWEString name = table->getAttribute(RWEString("Name"));
        if (!rwEqualIgnoreCase(name.view(), factTable.view())) continue;
        if (trace) std::cout << "Table Name: " << name.data() << std::endl;
        int at = 0;
        while (const CvXMLElement* column = table->getElement(at, "column")) {
            const RWEString columnName = column->getAttribute(RWEString("Name"));
            if (trace) std::cout << "\t" << columnName.data() << std::endl;
            columns.insert(columnName);
        }
        tables.clear();
        return 1;
    }
    tables.clear();
    return 0;
}

// ------------------------------------------------------------------ the XML document

SQMPrinterTarget::SQMPrinterTarget(RWEString inputName, RWEString outputFileName, LogUser& log)
    : _inputName(std::move(inputName)),
      _outputFileName(std::move(outputFileName)),
      _file(std::make_unique<TableOutputFile>(_outputFileName)),
      _log(log) {}

SQMPrinterTarget::~SQMPrinterTarget() = default;

RWEString SQMPrinterTarget::xmlText(const RWEString& text) {
    const RWEString escaped = CvXMLio::makeXMLString(text);
    std::string out;
    out.reserve(escaped.length());
    for (char ch : escaped.str()) {
        const auto c = static_cast<unsigned char>(ch);
        // Control bytes are references already (makeXMLString); bytes above 127 become
        // references too, so that the document is ASCII.
        if (c >= 0x80) {
            out += "&#";
            out += std::to_string(c);
            out += ';';
        } else {
            out += ch;
        }
    }
    return RWEString(RWCString(std::move(out)));
}

void SQMPrinterTarget::write(const std::string& text) {
    std::ostream& out = _file->stream();
    if (!out) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
}

int SQMPrinterTarget::startPrint(const RWEString& outputName) {
    if (!_file->stream()) {
        const std::string text = joined({"FOE: Failed to open outFile: ", textOf(_outputFileName), "\n"});
        _log.logError(text.c_str(), nullptr);
        return 0;
    }
    std::string text = "<cvloader>\n  <input>\n    <file>";
    text += textOf(xmlText(_inputName));
    text += "</file>\n  </input>\n  <output>\n    <file>";
    text += textOf(xmlText(outputName));
    text += "</file>\n    <data>\n";
    write(text);
    return 1;
}

void SQMPrinterTarget::startTable(const RWEString& name) {
    std::string text = "      <table Name=\"";
    text += textOf(xmlText(name));
    text += "\">\n";
    write(text);
}

void SQMPrinterTarget::startRow() { write("        <row>\n"); }

void SQMPrinterTarget::printColumn(const RWEString& name, const RWEString& value) {
    std::string text = "        <column Name=\"";
    text += textOf(xmlText(name));
    text += "\">";
    text += textOf(xmlText(value));
    text += "</column>\n";
    write(text);
}

void SQMPrinterTarget::endRow() { write("        </row>\n"); }

void SQMPrinterTarget::endTable() { write("      </table>\n"); }

int SQMPrinterTarget::endPrint() {
    if (!_file->isOpen()) return 1;  // reported by startPrint
    // A table write that failed before is reported here too, not taken for the failed open.
    write("    </data>\n  </output>\n</cvloader>");
    if (!_file->stream()) {
        const std::string text = joined({"FWE: File write error (disk full?):", textOf(_outputFileName), "\n"});
        _log.logError(text.c_str(), nullptr);
        return 0;
    }
    return 1;
}
