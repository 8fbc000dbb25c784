// The loader's output files: the text file action (header, literals, appending, failing
// files), the XML output document byte for byte and read back by the XML reader, LATIN1
// bytes, the column list of the output configuration, and the printer's failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "loader/outputfiles.h"
#include "tableactiontest.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

namespace {

using tatest::addRow;
using tatest::makeTable;

const std::string kRule(59, '=');

std::string fixture(const char* name) {
    const char* source = std::getenv("TELVORA_SOURCE_DIR");
    return tvtest::readText(std::string(source ? source : ".") + "/loading/loader/tests/data/output/" + name);
}

RWEStringCollection names(std::initializer_list<const char*> list) {
    RWEStringCollection c;
    for (const char* n : list) c.insert(n);
    return c;
}

class OutputFiles : public ::testing::Test {
  protected:
    // Starts the document into doc.xml (input "in", output "out").
    void startDocument() {
        manager.xmlInputName("in");
        manager.xmlOutputFileName(dir.file("doc.xml").c_str());
        ASSERT_EQ(manager.startSQM("out"), 1);
    }
    std::string document() { return tvtest::readText(dir.file("doc.xml")); }
    void writeXml(PerformTableHandle table, const char* name, RWEStringCollection columns = {}) {
        XMLFileTableAction action(1, name, "cfg.xml", std::move(columns));
        const ErrorResponse r = action.execute(table, &manager);
        EXPECT_TRUE(r.goOn() && !r.errorRecorded());
    }

    tvtest::SinkCapture log;
    tvtest::ScratchDir dir;
    tatest::Manager manager{log};
    tvtest::CaptureStdout out;
};

TEST_F(OutputFiles, FileActionAppendsEveryTableBehindItsAnnouncement) {
    const std::string path = dir.file("t.txt");
    FileTableAction action(1, path.c_str());
    EXPECT_EQ(action.goodPrint(), 1);
    // A column with SQL text, a literal between two value columns, a plain column.
    PerformTableHandle first = makeTable("T", {{"A", 1, 1, "max(a)"}, {"L", 0, 0, "lit"}, {"B"}});
    addRow(first, "r1", {"x<1", "y&2"});
    PerformTableHandle second = makeTable("T", {{"C"}});
    addRow(second, "s1", {"only"});
    addRow(second, "s2", {"other"});
    EXPECT_FALSE(action.execute(first, &manager).errorRecorded());
    EXPECT_FALSE(action.execute(second, &manager).errorRecorded());
    std::string expected = "#max(a)\tlit\tB\nx<1\tlit\ty&2\n#C\n";
    for (const std::string& key : tatest::rowKeys(*second.table())) expected += key == "s1" ? "only\n" : "other\n";
    EXPECT_EQ(tvtest::readText(path), expected);
    EXPECT_EQ(out.text(), "\n\n" + kRule + "\nTABLEREF: " + path + " has 1 rows.\n\n\n" + kRule +
                              "\nTABLEREF: " + path + " has 2 rows.\n");
    EXPECT_TRUE(log.messages.empty()) << log.all();
}

TEST_F(OutputFiles, FileActionReportsFullAndUnopenableFiles) {
    PerformTableHandle t = makeTable("T", {{"A"}});
    addRow(t, "r", {"v"});
    const std::string missing = dir.file("no/such/dir.txt");
    struct Case {
        std::string path;
        std::vector<std::string> messages;
    } cases[] = {
        {"/dev/full", {"FWE: File write error (disk full?):/dev/full\n"}},
        {missing,
         {"Failed to open output table file: " + missing + "\n", "FWE: File write error (disk full?):" + missing + "\n"}},
    };
    for (const Case& c : cases) {
        log.messages.clear();
        FileTableAction action(1, c.path.c_str());
        const ErrorResponse r = action.execute(t, &manager);
        EXPECT_TRUE(r.goOn());
        EXPECT_EQ(log.messages, c.messages) << c.path;
        EXPECT_EQ(action.goodPrint(), 0);
    }
}

TEST_F(OutputFiles, DocumentOfATwoRowTableMatchesItsFixture) {
    manager.xmlInputName("/data/in.dat");
    manager.xmlOutputFileName(dir.file("doc.xml").c_str());
    ASSERT_EQ(manager.startSQM("/data/out&final.xml"), 1);
    PerformTableHandle t = makeTable("cell_15", {{"name", 1}, {"calls"}});
    addRow(t, "r1", {"a<b", "1&2"});
    addRow(t, "r2", {"c", "\"3\" > 'x'"});
    writeXml(t, "CELL15");
    EXPECT_EQ(manager.endSQM(), 1);
    EXPECT_EQ(document(), fixture("tworows.xml"));
    EXPECT_TRUE(log.messages.empty()) << log.all();
}

TEST_F(OutputFiles, DocumentWithoutTablesHasHeaderEmptyDataAndTrailer) {
    startDocument();
    EXPECT_EQ(manager.endSQM(), 1);
    EXPECT_EQ(document(),
              "<cvloader>\n  <input>\n    <file>in</file>\n  </input>\n  <output>\n    <file>out</file>\n"
              "    <data>\n    </data>\n  </output>\n</cvloader>");
}

TEST_F(OutputFiles, HighAndControlBytesBecomeReferencesAndTheDocumentParses) {
    startDocument();
    PerformTableHandle t = makeTable("T", {{"n\xE9"}});
    addRow(t, "r", {"caf\xE9\x01!"});
    writeXml(t, "T\xFF");
    EXPECT_EQ(manager.endSQM(), 1);
    const std::string text = document();
    EXPECT_NE(text.find("<table Name=\"T&#255;\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<column Name=\"n&#233;\">caf&#233;&#xE001;!</column>"), std::string::npos) << text;
    for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);

    RWEString error;
    std::unique_ptr<CvXMLElement> root(CvXMLio::elementFromString(text.c_str(), &error));
    ASSERT_NE(root, nullptr) << error.data();
    RWOrdered columns;
    ASSERT_EQ(root->getNamedElements(columns, "output.data.table.row.column"), 1);
    const auto* column = static_cast<CvXMLElement*>(columns[0]);
    // The reader gives the bytes back as they were written.
    EXPECT_EQ(std::string(column->getAttribute("Name").data()), "n\xE9");
    EXPECT_EQ(std::string(column->getCharacterDataString().data()), "caf\xE9\x01!");
    columns.clear();
}

TEST_F(OutputFiles, ColumnListSelectsOrdersAndReportsMissingColumnsPerRow) {
    startDocument();
    // Two columns named B: the later one's value is the one written.
    PerformTableHandle t = makeTable("T", {{"A", 1}, {"B"}, {"C"}, {"B"}});
    addRow(t, "r1", {"a1", "b1", "c1", "B1"});
    addRow(t, "r2", {"a2", "b2", "c2", "B2"});
    writeXml(t, "T", names({"C", "nope", "B"}));
    EXPECT_EQ(manager.endSQM(), 1);
    std::string rows;
    for (const std::string& key : tatest::rowKeys(*t.table())) {
        const std::string n = key.substr(1);
        rows += "        <row>\n        <column Name=\"C\">c" + n + "</column>\n        <column Name=\"B\">B" + n +
                "</column>\n        </row>\n";
    }
    const std::string text = document();
    EXPECT_NE(text.find("      <table Name=\"T\">\n" + rows + "      </table>\n"), std::string::npos) << text;
    const std::string message =
        "XMLFileTableAction::printRows: Invalid column in output configuration file: cfg.xml:nope\n";
    EXPECT_EQ(out.text(), message + message);
}

TEST_F(OutputFiles, OutputConfigurationNamesTablesIgnoringCase) {
    RWEString error;
    std::unique_ptr<CvXMLElement> config(CvXMLio::elementFromString(
        "<config><output><filter>"
        "<table Name=\"other\"><column Name=\"X\"/></table>"
        "<table Name=\"CVD_Cell_15\"><column Name=\"B\"/><note/><column Name=\"a\"/></table>"
        "<table Name=\"cvd_cell_15\"><column Name=\"Y\"/></table>"
        "</filter></output></config>",
        &error));
    ASSERT_NE(config, nullptr) << error.data();
    RWEStringCollection columns;
    ASSERT_EQ(XMLFileTableAction::configuredColumns(*config, "cvd_cell_15", columns), 1);
    ASSERT_EQ(columns.entries(), 2);
    EXPECT_EQ(columns.getString(0), RWEString("B"));
    EXPECT_EQ(columns.getString(1), RWEString("a"));
    RWEStringCollection none;
    EXPECT_EQ(XMLFileTableAction::configuredColumns(*config, "cvd_cell_60", none), 0);
    EXPECT_EQ(none.entries(), 0);
}

TEST_F(OutputFiles, PrinterReportsAFileThatDidNotOpenOrFilledUp) {
    const std::string missing = dir.file("no/doc.xml");
    manager.xmlOutputFileName(missing.c_str());
    EXPECT_EQ(manager.startSQM("out"), 0);
    PerformTableHandle t = makeTable("T", {{"A"}});
    addRow(t, "r", {"v"});
    writeXml(t, "T");
    EXPECT_EQ(manager.endSQM(), 1);  // reported at the start
    EXPECT_EQ(log.messages, (std::vector<std::string>{"FOE: Failed to open outFile: " + missing + "\n"}));

    log.messages.clear();
    manager.xmlOutputFileName("/dev/full");
    EXPECT_EQ(manager.startSQM("out"), 1);
    writeXml(t, "T");
    EXPECT_EQ(manager.endSQM(), 0);
    EXPECT_EQ(log.messages, (std::vector<std::string>{"FWE: File write error (disk full?):/dev/full\n"}));
}

}  // namespace
