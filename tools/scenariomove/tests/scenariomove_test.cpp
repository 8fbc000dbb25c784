// scenariomove between two installations: two dataserver children over two databases of the
// test (the source numbers the cells 4711-4713, the target 9001-9003), the scenario file read
// back with Python's xml.etree, the target's tables read with psql and the scenario store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "dstest.h"
#include "formula/expression.h"
#include "formula/literalnodes.h"
#include "formula/parser.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "scenedefs/scenariostore.h"
#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using dstest::contains;

// A dataserver child over one database; its port from the frame it sends its parent.
class ServerChild {
  public:
    // With `passwords` the server asks every client for its password ("system": "s3cret").
    ServerChild(const tvtest::ScratchDir& dir, const std::string& name, const std::string& database,
                bool passwords = false) {
        // Each server locks its own user folder.
        std::filesystem::create_directory(dir.file(name + "-users"));
        dir.write(name + "-users/ids", "(CLIENTS (CLIENT system (Password \"s3cret\") (UserType admin)))\n");
        ::chmod(dir.file(name + "-users/ids").c_str(), 0600);
        const std::string cfg = dir.write(
            name + ".cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0))) (DB (DATABASE " + database +
                               ") (USER " + tvtest::envText("DBUSER").data() + ") (PASSWORD \"******\")) (CLIENTS (DIRECTORY " +
                               dir.file(name + "-users") + ") (IDFILE " + dir.file(name + "-users/ids") + ")" + (passwords ? " (PASSWORD)" : "") + "))");
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        child_ = std::make_unique<tvtest::Child>(
            std::vector<std::string>{DATASERVER_PROGRAM, cfg, "-socket", std::to_string(fds[1])}, dir.file(name + ".err"));
        ::close(fds[1]);
        timeval tv{tvtest::kBoundMillis / 1000, 0};
        ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // One frame: an 8-byte head whose last four bytes hold the text's length.
        std::string frame;
        char buffer[256];
        size_t want = 8;
        while (frame.size() < want) {
            const ssize_t n = ::read(fds[0], buffer, std::min(sizeof buffer, want - frame.size()));
            if (n <= 0) break;
            frame.append(buffer, static_cast<size_t>(n));
            if (want == 8 && frame.size() == 8) {
                const auto* head = reinterpret_cast<const unsigned char*>(frame.data());
                want += (size_t(head[4]) << 24) | (size_t(head[5]) << 16) | (size_t(head[6]) << 8) | size_t(head[7]);
            }
        }
        ::close(fds[0]);
        const size_t mark = frame.find("portNumber\t");
        if (mark != std::string::npos) port_ = std::atoi(frame.c_str() + mark + 11);
    }
    ~ServerChild() {
        if (child_) {
            ::kill(child_->pid(), SIGTERM);
            child_->stop(tvtest::kBoundMillis);
        }
    }
    int port() const { return port_; }
    std::string address() const { return std::to_string(port_) + "@127.0.0.1"; }

  private:
    std::unique_ptr<tvtest::Child> child_;
    int port_ = 0;
};

tvtest::ProgramRun psql(const std::string& database, const std::string& sql) {
    return tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d", database, "-c", sql});
}

// The scenario file as Python's xml.etree reads it: one line per scenario, its Id, Name
// and the texts of its FILTER and DATAMEMBER elements, joined by " | ".
tvtest::ProgramRun readScenarioFile(const std::string& file) {
    const char* script =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "print(root.tag, len(root.findall('Scenarios')))\n"
        "for s in root.findall('Scenarios/Scenario'):\n"
        "    texts = [(e.text or '').strip() for e in s.iter() if e.tag in ('FILTER', 'DATAMEMBER')]\n"
        "    print(' | '.join([s.get('Id'), s.get('Name')] + texts))\n";
    return tvtest::runProgram({"/usr/bin/python3", "-c", script, file});
}

// The string literals of an expression, as the parser reads them.
std::vector<std::string> literals(const std::string& expression) {
    CvParserState state;
    state.text = expression.c_str();
    CvExpParser parser;
    parser.parseExpression(state);
    std::unique_ptr<CvExpNode> root(state.root);
    std::vector<std::string> out;
    if (!root) return {"(no parse) " + std::string(state.error.data())};
    TypeNodeRecorder strings(CvExpClassId::StringAttrNode);
    root->traverse(strings);
    for (int i = 0; i < strings.nodeCount(); ++i)
        out.emplace_back(static_cast<CvExpStringAttrNode*>(strings.node(i))->value().getString().data());
    return out;
}

const char* const kQuery5[] = {
    "<QUERY Type=\"GATEWAY\"><CLASS Name=\"CELL\"><DATAMEMBER Name=\"Id\">Id</DATAMEMBER>",
    "<FILTER>Name == \"x\\\\y\" AND inGroup(ParentId, \"4711\")</FILTER>",
    "</CLASS></QUERY>",
};
const char* const kQuery6 =
    "<QUERY Type=\"GATEWAY\"><CLASS Name=\"CELL\"><DATAMEMBER Name=\"Group\">inGroup(ParentId, 4711)</DATAMEMBER>"
    "<FILTER>inGroup(ParentId, \"4711\", \"4712\") OR inGroup(A, inGroup(B, \"4713\"))</FILTER></CLASS></QUERY>";
const char* const kQuery7 = "<QUERY Type=\"GATEWAY\"><CLASS Name=\"CELL\"><FILTER>inGroup(ParentId, \"4711\")</FILTER></CLASS></QUERY>";

// An element's character data without the writer's indentation around it.
std::string dataOf(const CvXMLElement* element) {
    if (!element) return "(none)";
    std::string text = element->getCharacterDataString().data();
    const size_t from = text.find_first_not_of(" \n");
    if (from == std::string::npos) return "";
    return text.substr(from, text.find_last_not_of(" \n") - from + 1);
}

std::string quotedSql(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The instances of a scenario context: the cell entity and three instances from `first`.
std::string instances(int first) {
    return "INSERT INTO cvn_entity VALUES (9901, 'Cell'); INSERT INTO cvn_context VALUES (9901, 'S'); "
           "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, fullkey) VALUES (" +
           std::to_string(first) + ", 9901, 9901, 'BTS1'), (" + std::to_string(first + 1) + ", 9901, 9901, 'BTS2'), (" +
           std::to_string(first + 2) + ", 9901, 9901, NULL);";
}

class ScenarioMoveBetweenInstallations : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<dstest::DatabaseLogin>();
        pmHome = std::make_unique<tvtest::EnvVar>("PM_HOME", dir.str());
        source = tvtest::TestDatabase::instance().name().data();
        target = source + "_target";
        ASSERT_EQ(psql("postgres", "DROP DATABASE IF EXISTS " + target + " WITH (FORCE)").status, 0);
        const tvtest::ProgramRun made = psql("postgres", "CREATE DATABASE " + target + " TEMPLATE telvora_template");
        ASSERT_EQ(made.status, 0) << made.err;
        // The source database is the test program's own: earlier tests' rows go first.
        std::string sql = "DELETE FROM cvn_instance_context WHERE context_id = 9901; DELETE FROM cvn_context WHERE "
                          "context_id = 9901; DELETE FROM cvn_entity WHERE entity_id = 9901; DELETE FROM cvq_query_text; "
                          "DELETE FROM cvq_query; DELETE FROM PM_Scenario WHERE Id IN (1, 2, 3, 4);" +
                          instances(4711) + "INSERT INTO cvq_query VALUES (5, 'Cells|North'), (6, 'Six'), (7, 'System');";
        for (int row = 0; row < 3; ++row)
            sql += "INSERT INTO cvq_query_text VALUES (5, " + std::to_string(row) + ", " + quotedSql(kQuery5[row]) + ");";
        sql += "INSERT INTO cvq_query_text VALUES (6, 0, " + quotedSql(kQuery6) + "), (7, 0, " + quotedSql(kQuery7) + ");";
        // The landed positional inserts of four values still work; the kind comes after.
        sql += "INSERT INTO PM_Scenario VALUES (1, 'Cells|North', '5', 0); UPDATE PM_Scenario SET Type = 'U' WHERE Id = 1;"
               "INSERT INTO PM_Scenario VALUES (2, 'Six', '6', 0, 'U'), (3, 'System', '7', 0, 'S');";
        const tvtest::ProgramRun filled = psql(source, sql);
        ASSERT_EQ(filled.status, 0) << filled.err;
        ASSERT_EQ(psql(target, instances(9001)).status, 0);
        sourceServer = std::make_unique<ServerChild>(dir, "source", source);
        targetServer = std::make_unique<ServerChild>(dir, "target", target);
        ASSERT_GT(sourceServer->port(), 0) << tvtest::readText(dir.file("source.err"));
        ASSERT_GT(targetServer->port(), 0) << tvtest::readText(dir.file("target.err"));
    }
    void TearDown() override {
        sourceServer.reset();
        targetServer.reset();
        if (!target.empty()) psql("postgres", "DROP DATABASE IF EXISTS " + target + " WITH (FORCE)");
        PgTest::TearDown();
    }
    tvtest::ProgramRun run(const ServerChild& server, std::vector<std::string> more) {
        std::vector<std::string> args{SCENARIOMOVE_PROGRAM, "-fxds", server.address(), "-file", file};
        args.insert(args.end(), more.begin(), more.end());
        return tvtest::runProgram(args);
    }
    tvtest::ScratchDir dir;
    std::unique_ptr<dstest::DatabaseLogin> login;
    std::unique_ptr<tvtest::EnvVar> pmHome;
    std::string source, target;
    std::string file = dir.file("scenarios.xml");
    std::unique_ptr<ServerChild> sourceServer, targetServer;
};

TEST_F(ScenarioMoveBetweenInstallations, ExtractThenInsertTranslatesIdentifiersBothWays) {
    const tvtest::ProgramRun extract = run(*sourceServer, {"-idOffset", "1000"});
    ASSERT_EQ(extract.status, 0) << extract.err << tvtest::readText(dir.file("source.err"));
    EXPECT_TRUE(contains(extract.err, "Num cross references found=")) << extract.err;
    const tvtest::ProgramRun read = readScenarioFile(file);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out,
              "ScenarioMigration 1\n"
              "1005 | Cells|North | Id | ((Name = \"x\\\\y\") AND inGroup(ParentId, \"BTS1Cell\"))\n"
              "1006 | Six | inGroup(ParentId, 4711) | "
              "(inGroup(ParentId, \"BTS1Cell\", \"BTS2Cell\") OR inGroup(A, inGroup(B, \"Cell\")))\n");

    const tvtest::ProgramRun insert = run(*targetServer, {"-action", "insert", "-idOffset", "5"});
    ASSERT_EQ(insert.status, 0) << insert.err << tvtest::readText(dir.file("target.err"));
    // Last scenario first; the file's ids unchanged; the name with its "|".
    EXPECT_EQ(psql(target, "SELECT query_id, query_name FROM cvq_query ORDER BY ctid").out,
              "1006|Six\n1005|Cells|North\n");
    const std::string text5 =
        psql(target, "SELECT string_agg(query_text, '' ORDER BY query_row) FROM cvq_query_text WHERE query_id = 1005").out;
    const std::unique_ptr<CvXMLElement> query5(CvXMLio::elementFromString(text5.substr(0, text5.size() - 1).c_str()));
    ASSERT_TRUE(query5) << text5;
    const std::string filter5 = dataOf(query5->getNamedElement("CLASS.FILTER"));
    EXPECT_EQ(filter5, "((Name = \"x\\\\y\") AND inGroup(ParentId, \"9001\"))");
    EXPECT_EQ(literals(filter5), (std::vector<std::string>{"x\\y", "9001"}));
    const std::string text6 = psql(target, "SELECT query_text FROM cvq_query_text WHERE query_id = 1006").out;
    const std::unique_ptr<CvXMLElement> query6(CvXMLio::elementFromString(text6.c_str()));
    ASSERT_TRUE(query6) << text6;
    EXPECT_EQ(dataOf(query6->getNamedElement("CLASS.FILTER")),
              "(inGroup(ParentId, \"9001\", \"9002\") OR inGroup(A, inGroup(B, \"9003\")))");
    EXPECT_EQ(dataOf(query6->getNamedElement("CLASS.DATAMEMBER")),
              "inGroup(ParentId, 4711)");

    // The scenario store asks for the migrated query: the target's data server joins its rows
    // and runs the stored query, a gateway query this server has no gateway for.
    {
        tvtest::SinkCapture sink;
        DSConnection connection(RWEString(targetServer->address().c_str()), 20000, sink, 1);
        std::string answer;
        try {
            answer = ScenarioManager::instance().runSQL("1", "1005", connection).data();
        } catch (const CvException& e) {
            answer = e.why();
        }
        EXPECT_TRUE(contains(answer, "query type not configured on server: GATEWAY")) << answer;
    }

    // A second insertion meets rows of query 1006 in one table or the other: the run fails
    // and neither table changes (the query rows used to stay when the text rows were refused).
    const auto counts = [&] {
        return psql(target, "SELECT count(*) FROM cvq_query").out + psql(target, "SELECT count(*) FROM cvq_query_text").out;
    };
    for (const char* keep : {"DELETE FROM cvq_query_text",
                             "DELETE FROM cvq_query; DELETE FROM cvq_query_text WHERE query_id = 1005"}) {
        ASSERT_EQ(psql(target, "TRUNCATE cvq_query, cvq_query_text").status, 0);
        ASSERT_EQ(psql(target, "INSERT INTO cvq_query VALUES (1006, 'Six'); INSERT INTO cvq_query_text VALUES (1006, 0, 'x'), "
                               "(1005, 0, 'y'); " + std::string(keep))
                      .status,
                  0);
        const std::string before = counts();
        const tvtest::ProgramRun again = run(*targetServer, {"-action", "insert"});
        EXPECT_EQ(again.status, 255) << keep << again.err;
        EXPECT_TRUE(contains(again.err, "Error: Scenario Migration failed.  ")) << again.err;
        EXPECT_EQ(counts(), before) << keep;
    }
}

// Two user scenarios over one stored query: each keeps the whole query in the file, its
// identifiers translated, and the insertion writes the query once.
TEST_F(ScenarioMoveBetweenInstallations, TwoScenariosOverOneQueryEachKeepTheWholeQuery) {
    ASSERT_EQ(psql(source, "INSERT INTO PM_Scenario VALUES (4, 'Six too', '6', 0, 'U')").status, 0);
    const tvtest::ProgramRun extract = run(*sourceServer, {});
    ASSERT_EQ(extract.status, 0) << extract.err << tvtest::readText(dir.file("source.err"));
    const tvtest::ProgramRun read = readScenarioFile(file);
    ASSERT_EQ(read.status, 0) << read.err;
    const std::string six = "inGroup(ParentId, 4711) | "
                            "(inGroup(ParentId, \"BTS1Cell\", \"BTS2Cell\") OR inGroup(A, inGroup(B, \"Cell\")))\n";
    EXPECT_EQ(read.out, "ScenarioMigration 1\n"
                        "5 | Cells|North | Id | ((Name = \"x\\\\y\") AND inGroup(ParentId, \"BTS1Cell\"))\n"
                        "6 | Six | " + six + "6 | Six too | " + six);

    const tvtest::ProgramRun insert = run(*targetServer, {"-action", "insert"});
    ASSERT_EQ(insert.status, 0) << insert.err << tvtest::readText(dir.file("target.err"));
    EXPECT_TRUE(contains(insert.err + insert.out, "shares query 6 with scenario")) << insert.err << insert.out;
    EXPECT_EQ(psql(target, "SELECT query_id FROM cvq_query ORDER BY query_id").out, "5\n6\n");
    const std::string text6 = psql(target, "SELECT string_agg(query_text, '' ORDER BY query_row) FROM cvq_query_text"
                                           " WHERE query_id = 6").out;
    const std::unique_ptr<CvXMLElement> query6(CvXMLio::elementFromString(text6.substr(0, text6.size() - 1).c_str()));
    ASSERT_TRUE(query6) << text6;
    EXPECT_EQ(dataOf(query6->getNamedElement("CLASS.FILTER")),
              "(inGroup(ParentId, \"9001\", \"9002\") OR inGroup(A, inGroup(B, \"9003\")))");
}

TEST_F(ScenarioMoveBetweenInstallations, AnUnknownIdentifierDropsItsScenarioAndAFailedRunKeepsTheEarlierFile) {
    ASSERT_EQ(psql(source, "UPDATE cvq_query_text SET query_text = replace(query_text, '\"4711\"', '\"9\"') "
                           "WHERE query_id = 5")
                  .status,
              0);
    const tvtest::ProgramRun extract = run(*sourceServer, {});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_TRUE(contains(extract.err, "Warning: Failed to translate scenario: 5 - Xref failed for id: 9\n")) << extract.err;
    const std::string earlier = tvtest::readText(file);
    const tvtest::ProgramRun read = readScenarioFile(file);
    EXPECT_EQ(read.out.substr(read.out.find('\n') + 1, 4), "6 | ") << read.out;
    EXPECT_FALSE(contains(read.out, "\n5 | ")) << read.out;

    // The lookup fails: the run ends with 255 and the file stays as it was.
    ASSERT_EQ(psql(source, "ALTER TABLE cvn_instance_context RENAME TO cvn_instance_context_gone").status, 0);
    const tvtest::ProgramRun failed = run(*sourceServer, {});
    EXPECT_EQ(failed.status, 255) << failed.err;
    EXPECT_EQ(tvtest::readText(file), earlier);
    ASSERT_EQ(psql(source, "ALTER TABLE cvn_instance_context_gone RENAME TO cvn_instance_context").status, 0);

    // A file in a folder that does not exist: refused before any query.
    std::vector<std::string> args{SCENARIOMOVE_PROGRAM, "-fxds", sourceServer->address(), "-file", dir.file("none/x.xml")};
    const tvtest::ProgramRun unwritable = tvtest::runProgram(args);
    EXPECT_EQ(unwritable.status, 255);
    EXPECT_TRUE(contains(unwritable.err, "Error: Scenario Migration failed.  Couldn't write to file: " + dir.file("none/x.xml")))
        << unwritable.err;
    EXPECT_FALSE(contains(unwritable.err, "Info: Extracting scenario data")) << unwritable.err;
}

// A server that asks for a password: without one the tool says that none was given and where
// it looks (a line of its own, status 255); a wrong one is only refused; the right one, from
// the file, extracts.
TEST_F(ScenarioMoveBetweenInstallations, WithoutAPasswordItSaysNoneWasGivenAndWhereItLooks) {
    ServerChild guarded(dir, "guarded", source, true);
    ASSERT_GT(guarded.port(), 0) << tvtest::readText(dir.file("guarded.err"));
    const std::string secret = dir.write("secret", "s3cret\n");
    ::chmod(secret.c_str(), 0600);
    const struct {
        std::optional<std::string> password, file;
        int status;
        const char* err;
    } cases[] = {
        {std::nullopt, std::nullopt, 255,
         "Error: Scenario Migration failed.  Login Failed: no data-server password was given (scenariomove looks "
         "for it in CV_DS_PASSWORD, then in the file that CV_DS_PASSWORD_FILE names)\n"},
        {"wrong", std::nullopt, 255, "Error: Scenario Migration failed.  Login Failed\n"},
        {std::nullopt, secret, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password.value_or("-") + " " + c.file.value_or("-"));
        tvtest::EnvVar password("CV_DS_PASSWORD", c.password);
        tvtest::EnvVar passwordFile("CV_DS_PASSWORD_FILE", c.file);
        const tvtest::ProgramRun r = run(guarded, {});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.err) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    const tvtest::ProgramRun read = readScenarioFile(file);
    EXPECT_EQ(read.out.substr(0, read.out.find('\n')), "ScenarioMigration 1") << read.out << read.err;
}

// A file without scenarios: both bulk inserts go with empty data, and nothing is stored.
TEST_F(ScenarioMoveBetweenInstallations, AFileWithoutScenariosInsertsNothing) {
    dir.write("scenarios.xml", "<ScenarioMigration><Scenarios/></ScenarioMigration>");
    const tvtest::ProgramRun insert = run(*targetServer, {"-action", "insert"});
    EXPECT_EQ(insert.status, 0) << insert.err;
    EXPECT_TRUE(contains(insert.err, "Info: sending bulk insert commands\n")) << insert.err;
    EXPECT_EQ(psql(target, "SELECT count(*) FROM cvq_query").out, "0\n");
}

}  // namespace

namespace {

// The sample's scenario (sample/dictionary.sql, sample/scenarios.sql) extracted from a
// database that holds only the sample: its key is the cell's full key and entity name.
TEST_F(ScenarioMoveBetweenInstallations, TheSampleScenarioIsExtractedWithItsKeys) {
    const std::string sample = std::string(TELVORA_SOURCE) + "/sample/";
    ASSERT_EQ(psql(target, "DELETE FROM cvn_instance_context; DELETE FROM cvn_context; DELETE FROM cvn_entity").status, 0);
    for (const char* file : {"dictionary.sql", "scenarios.sql", "scenarios.sql"}) {
        const tvtest::ProgramRun loaded =
            tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", target, "-f", sample + file});
        ASSERT_EQ(loaded.status, 0) << file << loaded.err;
    }
    const tvtest::ProgramRun extract = run(*targetServer, {});
    ASSERT_EQ(extract.status, 0) << extract.err;
    const tvtest::ProgramRun read = readScenarioFile(file);
    EXPECT_EQ(read.out, "ScenarioMigration 1\n11 | Sample user cells | Id | inGroup(ParentId, \"MSC1/101/Cell\", \"MSC1/102/Cell\")\n")
        << read.err;
}

}  // namespace
