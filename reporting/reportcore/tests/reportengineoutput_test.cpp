// Building and writing a report over the traffic fixture's loaded gateway
// (enginetablesfixture.h): the XML result to the caller or as one RESPONSE in the spool
// file with its disk usage, a spool path that is a link, the visualisation file, a matrix
// report, a failed build, and a build failing with "NODATA" as the no-data reason.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "domtree/xmlelement.h"
#include "enginetablesfixture.h"
#include "threadkit/statusprovider.h"

using namespace enginetables;

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Output : Tables {
    void SetUp() override {
        Tables::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        DbConnectionDef database = login();
        engine->setDatabase(database);
        addField("Drops");
        exec("TRUNCATE task_filename");
    }
    // The task's registered report file, whose size the disk usage records.
    void registerFile(const std::string& path) {
        exec("INSERT INTO task_filename (id, filename, taskid) VALUES (1, '" + path + "', 12)");
    }
    std::string recordedSize() { return value("SELECT coalesce(sizeinbytes::text, 'none') FROM task_filename"); }
};

TEST_F(Output, XMLResultToTheCallerOrAsOneResponseInTheSpoolFile) {
    const std::string path = std::filesystem::absolute("result.xml").string();
    def->setOutputToXML();
    options.spool = "-";
    const std::unique_ptr<CvXMLElement> dataset(engine->buildReports());
    ASSERT_TRUE(dataset) << log.all();
    EXPECT_EQ(text(dataset->getNodeName()), "DATASET");
    EXPECT_FALSE(std::filesystem::exists(path));

    registerFile(path);
    options.spool = path.c_str();
    const mode_t mask = ::umask(022);
    CvXMLElement* written = engine->buildReports();
    ::umask(mask);
    EXPECT_EQ(written, nullptr);
    delete written;
    const std::string body = fileText(path);
    EXPECT_EQ(body.rfind("<RESPONSE>", 0), 0u) << body;
    // One RESPONSE around one DATASET, closed at the end.
    const size_t at = body.find("<DATASET");
    ASSERT_NE(at, std::string::npos) << body;
    EXPECT_EQ(body.find("<DATASET", at + 1), std::string::npos);
    EXPECT_EQ(body.find("<RESPONSE", 1), std::string::npos);
    EXPECT_EQ(body.find_first_not_of(" \n", body.rfind("</RESPONSE>") + std::string("</RESPONSE>").size()),
              std::string::npos)
        << body;
    EXPECT_NE(log.all().find("Writing result file (in XML): " + path + "\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(recordedSize(), std::to_string(body.size()));
}

TEST_F(Output, AnInternalRunRecordsNoDiskUsage) {
    const std::string path = std::filesystem::absolute("internal.xml").string();
    registerFile(path);
    def->setOutputToXML();
    options.spool = path.c_str();
    engine->_internalRun = true;
    EXPECT_EQ(engine->buildReports(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(recordedSize(), "none");
}

TEST_F(Output, ASpoolPathThatIsALinkIsNotFollowed) {
    std::ofstream("target.txt") << "kept";
    std::filesystem::create_symlink("target.txt", "link.xml");
    def->setOutputToXML();
    options.spool = "link.xml";
    EXPECT_EQ(tvtest::messageOf([&] { delete engine->buildReports(); }),
              "Unable to open spool file for writing: link.xml");
    EXPECT_EQ(fileText("target.txt"), "kept");
}

TEST_F(Output, VisualisationLinesOfTheIndividualTable) {
    def->_outputOptions.formatName = "Visualize";
    options.spool = "vis.txt";
    EXPECT_EQ(engine->buildReports(), nullptr) << log.all();
    const PerformTable* table = engine->_individualTable->table();
    ASSERT_EQ(table->columnCount(), 4) << log.all();
    std::istringstream lines(fileText("vis.txt"));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "time\tentity\tvalue");
    int rows = 0;
    while (std::getline(lines, line)) {
        ++rows;
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        EXPECT_EQ(line[tab + 1], '"') << line;
        const size_t close = line.find("\"\t", tab + 2);
        EXPECT_NE(close, std::string::npos) << line;
    }
    EXPECT_EQ(rows, table->rowCount());
}

TEST_F(Output, AMatrixReportWritesNothingFromOutputReport) {
    def->_matrixAggregation = TimeAggWeek;
    options.spool = "matrix.xml";
    def->setOutputToXML();
    EXPECT_EQ(engine->outputReport(), nullptr);
    EXPECT_FALSE(std::filesystem::exists("matrix.xml"));
}

TEST_F(Output, TheReportFileThroughTheReportControl) {
    options.spool = "report.txt";
    EXPECT_EQ(engine->buildReports(), nullptr) << log.all();
    ASSERT_TRUE(engine->_reportControl);
    EXPECT_TRUE(std::filesystem::exists("report.txt")) << log.all();
    struct stat st {};
    ASSERT_EQ(::lstat("report.txt", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A folder in the way: the reason is logged and thrown.
    std::filesystem::create_directory("blocked");
    options.spool = "blocked";
    EXPECT_EQ(tvtest::messageOf([&] { delete engine->buildReports(); }),
              "Error. Unable to open report spool file for writing: blocked\n");
    EXPECT_EQ(text(engine->lastReason()), "Error. Unable to open report spool file for writing: blocked\n");
}

}  // namespace

namespace {

// A status check that fails with the given text.
class FailingStatus : public CvStatusProvider {
  public:
    explicit FailingStatus(const char* text) : _text(text) {}
    void checkStatus(int) override { throw CvException(_text); }

  private:
    const char* _text;
};

}  // namespace

// A build that fails with the text "NODATA" ends with the no-data reason instead; any
// other failure passes unchanged.
TEST_F(Output, NODATABecomesTheNoDataReason) {
    options.spool = "nodata.txt";
    FailingStatus noData("NODATA");
    engine->_statusProvider = &noData;
    EXPECT_EQ(tvtest::messageOf([&] { delete engine->buildReports(); }),
              "No data. Check Date-Time Scope or Template Criteria for errors.\n");
    FailingStatus other("Client disconnect");
    engine->_statusProvider = &other;
    EXPECT_NE(tvtest::messageOf([&] { delete engine->buildReports(); }).find("Client disconnect"), std::string::npos);
    engine->_statusProvider = nullptr;
}

// The fixture with one more entity of context 3, named "System".
struct SystemOutput : Output {
    SystemOutput() { handle = cellDictionary("S", {"9|System"}); }
};

TEST_F(SystemOutput, AnEntityNamedSystemGetsNoMissingDataPage) {
    def->_doMissingData = 1;
    options.spool = "cell.txt";
    EXPECT_EQ(engine->buildReports(), nullptr) << log.all();
    EXPECT_NE(fileText("cell.txt").find("Missing Data"), std::string::npos) << fileText("cell.txt");

    def->setEntityId("9");
    options.spool = "system.txt";
    EXPECT_EQ(engine->buildReports(), nullptr) << log.all();
    const std::string body = fileText("system.txt");
    EXPECT_FALSE(body.empty());
    EXPECT_EQ(body.find("Missing Data"), std::string::npos) << body;
}

// The fixture's report without a field: its individual table has the three key columns only.
struct NoFieldOutput : Tables {
    void SetUp() override {
        Tables::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        DbConnectionDef database = login();
        engine->setDatabase(database);
    }
};

TEST_F(NoFieldOutput, AVisualisationOfThreeColumnsLogsItsErrorAndLeavesAnEmptyFile) {
    def->_outputOptions.formatName = "Visualize";
    options.spool = "vis3.txt";
    ASSERT_NE(engine->prepareIndividualTable(), 0) << log.all();
    ASSERT_EQ(engine->_individualTable->table()->columnCount(), 3) << log.all();
    EXPECT_EQ(engine->storeForVisualize(), 0);
    EXPECT_NE(log.all().find("Cannot generate visualization reports from reports with fewer than 3 columns.\n"),
              std::string::npos)
        << log.all();
    ASSERT_TRUE(std::filesystem::exists("vis3.txt"));
    EXPECT_EQ(fileText("vis3.txt"), "");
}
