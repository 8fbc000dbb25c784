// The loader's output files: the "file" action appends every table it runs on to a
// tab-separated text file of its own (the perform table file format), the "xmlfile" action
// writes it as a <table> element into the run's one XML output document, which
// SQMPrinterTarget writes (header at startPrint, trailer at endPrint, each step flushed).
//
// Names and values in the document are escaped (the five XML specials as entities, tabs,
// line ends and other control bytes as character references); bytes from 0x80 on are
// written as character references of the same code (the data are LATIN1), so that any XML
// reader reads the document.
#pragma once

#include <memory>
#include <string>

#include "kitext/rwestring.h"
#include "kitext/stringcollection.h"
#include "loader/tableaction.h"

class CvXMLElement;
class TableOutputFile;

class FileTableAction : public TableAction {
  public:
    // Opens (truncates) the file now: the action appends every table of the run.
    FileTableAction(int sequence, RWEString fileName);
    ~FileTableAction() override;
    ErrorResponse execute(PerformTableHandle table, TableActionManager* manager) override;
    RWEString typeName() const override { return "FileTableAction"; }
    RWEString key() const override { return _fileName; }

    // The table's header line and rows (nothing while the file is not good), then the
    // reports of an unopened file and of a failed write.
    ErrorResponse performFileTableLoad(PerformTableHandle table, LogUser& log);
    // 1 while the file is open and no write failed.
    int goodPrint() const;
    void stopPrint();

  private:
    RWEString _fileName;
    std::unique_ptr<TableOutputFile> _file;
};

class XMLFileTableAction : public TableAction {
  public:
    XMLFileTableAction(int sequence, RWEString tableName, RWEString outputName,
                       RWEStringCollection columns);
    // Writes the table through the manager's XML printer (nothing without one); (1, 0).
    ErrorResponse execute(PerformTableHandle table, TableActionManager* manager) override;
    RWEString typeName() const override { return "XMLFileTableAction"; }
    RWEString key() const override { return _tableName; }
    void printFileName() override;
    void printRows(PerformTableHandle table) override;
    const RWEStringCollection& columns() const { return _columns; }

    // The column list the output configuration gives the fact table: the "column" children
    // of the first "output.filter.table" element whose Name equals it ignoring case. 0
    // when none matches.
    static int configuredColumns(const CvXMLElement& configuration, const RWEString& factTable,
                                 RWEStringCollection& columns);

  private:
    RWEString _tableName;
    RWEString _outputName;
    RWEStringCollection _columns;
    TableActionManager* _manager = nullptr;
};

class SQMPrinterTarget {
  public:
    // Opens (truncates) the output file.
    SQMPrinterTarget(RWEString inputName, RWEString outputFileName, LogUser& log);
    ~SQMPrinterTarget();
    SQMPrinterTarget(const SQMPrinterTarget&) = delete;
    SQMPrinterTarget& operator=(const SQMPrinterTarget&) = delete;

    // The header, naming `outputName` as the output; 0 (reported) when the file did not open.
    int startPrint(const RWEString& outputName);
    void startTable(const RWEString& name);
    void startRow();
    void printColumn(const RWEString& name, const RWEString& value);
    void endRow();
    void endTable();
    // The trailer; 0 (reported) when writing failed.
    int endPrint();

    // The text as the document carries it.
    static RWEString xmlText(const RWEString& text);

  private:
    // Writes the text when the stream is good, then flushes.
    void write(const std::string& text);

    RWEString _inputName;
    RWEString _outputFileName;
    std::unique_ptr<TableOutputFile> _file;
    LogUser& _log;
};
