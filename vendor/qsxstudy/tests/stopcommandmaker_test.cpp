// The stop command makers through the landed bulk loader, over a data-server connection to
// the stand-in on the private cluster: the request text, the rows qsx_stopcommands holds
// afterwards, and the announcements on standard output.
#include "qsxstudy/stopcommandmaker.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "hubclient/bulkinstanceloader.h"
#include "hubclient/dsconnection.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/networkentities.h"
#include "qsxstudy/qsxprocessor.h"
#include "testing/capture.h"
#include "testsupport/standintest.h"

namespace {

std::string str(const RWCString& s) {
    return std::string(s.data(), s.length());
}

const char* const kHomCommand = "/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o hm.dat";

// 2008-03-14 01:05:00 local time.
RWTime expiry() {
    return RWTime(RWDate(14, 3, 2008), 1, 5, 0);
}

// An ECP as the scenario query reads it: key, instance id, local key, host, connection
// (fields split at "|", a DEL kept as it is).
ECP* ecpRow(const std::string& fields) {
    CvStringTokenizer row(fields.c_str(), '|', 0, '\x1f');
    return new ECP(row);
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class StopCommands : public tvtest::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        execute("DELETE FROM qsx_stopcommands");
        proc = std::make_unique<QSXProcessor>(nullptr);
        ds = std::make_unique<DSConnection>(server->address().c_str(), 20000, *proc, 1);
        server->clearRequests();
    }
    void TearDown() override {
        items.clearAndDestroy();
        ds.reset();
        proc.reset();
        StandInTest::TearDown();
    }
    // Bulk-inserts the items; what went to standard output.
    std::string store(StopCommandMaker& maker) {
        tvtest::CaptureStdout out;
        auto it = items.newIterator();
        BulkInstanceLoader(*ds, maker).bulkInsert(*it);
        return out.take();
    }
    // The stored rows, one text per row, columns joined by "|", ordered by instance id.
    std::vector<std::string> rows(const std::string& columns) {
        return tvtest::firstColumn(admin, "SELECT concat_ws('|', " + columns +
                                              ") FROM qsx_stopcommands ORDER BY instance_id, id");
    }
    std::string onlyQuery() {
        const auto queries = server->queries();
        EXPECT_EQ(queries.size(), 1u);
        return queries.empty() ? std::string() : queries.back();
    }

    std::unique_ptr<QSXProcessor> proc;
    std::unique_ptr<DSConnection> ds;
    RWOrdered items;
};

TEST_F(StopCommands, AHomMakerStoresOneRowPerEcpAndAnnouncesEach) {
    items.insert(ecpRow("1-7|107|7|omp1|ssh|ECP 7/A|Sys A|0|0|0|1"));
    items.insert(ecpRow("1-3|103|3|omp1|ssh"));
    StopCommandMaker maker(17, expiry(), kHomCommand, "hom", proc.get());
    maker.setAnnounce(false);  // the base announces every row whatever the flag says
    const std::string out = store(maker);

    const std::string request = onlyQuery();
    EXPECT_NE(request.find("  <SCHEMA>\n"
                           "   <CLASS Name=\"qsx_stopcommands\">\n"
                           "    <DATAMEMBER Type=\"INT\" Name=\"TASK_ID\"/>\n"
                           "    <DATAMEMBER Type=\"INT\" Name=\"INSTANCE_ID\"/>\n"
                           "    <DATAMEMBER Type=\"DATE\" Name=\"EXPIRES\"/>\n"
                           "    <DATAMEMBER Type=\"STRING\"  Name=\"OMP_HOSTNAME\"/>\n"
                           "    <DATAMEMBER Type=\"STRING\"  Name=\"COMMAND\"/>\n"
                           "    <DATAMEMBER Type=\"STRING\"  Name=\"STUDY_TYPE\"/>\n"
                           "   </CLASS>\n"
                           "  </SCHEMA>\n"
                           "  <DATA>\n"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find(std::string(" <OBJECT> <![CDATA[17\t107\t2008/03/14 01:05:00\tomp1\t") + kHomCommand +
                           "\thom]]> </OBJECT>\n"),
              std::string::npos)
        << request;
    EXPECT_EQ(rows("task_id, instance_id, to_char(expires, 'YYYY-MM-DD HH24:MI:SS'), omp_hostname, command,"
                   " study_type, isexpired"),
              (std::vector<std::string>{
                  std::string("17|103|2008-03-14 01:05:00|omp1|") + kHomCommand + "|hom|N",
                  std::string("17|107|2008-03-14 01:05:00|omp1|") + kHomCommand + "|hom|N"}));
    // Two announcements, each an empty line and the stop-time line.
    const std::string line =
        "\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: Stop command\\(s\\) will be executed at "
        "2008/03/14 01:05:00 on omp1\\.\n";
    EXPECT_TRUE(std::regex_match(out, std::regex("(" + line + "){2}")))
        << out;
}

TEST_F(StopCommands, AVcsaMakerAnnouncesOnceOrWithLongLogsEveryObject) {
    for (int longLogs : {0, 1}) {
        SCOPED_TRACE(longLogs);
        execute("DELETE FROM qsx_stopcommands");
        server->clearRequests();
        items.clearAndDestroy();
        for (const char* id : {"1712", "1713", "1714"}) items.insert(new Cell("1-7-x", id, "12"));
        proc->longLogs = longLogs != 0;
        VCSAStopCommandMaker maker(18, expiry(), "N/A", "vcsa", "omp2", proc.get());
        const std::string out = store(maker);
        EXPECT_EQ(rows("task_id, instance_id, omp_hostname, command, study_type"),
                  (std::vector<std::string>{"18|1712|omp2|N/A|vcsa", "18|1713|omp2|N/A|vcsa", "18|1714|omp2|N/A|vcsa"}));
        if (longLogs) {
            EXPECT_EQ(count(out, "Stop command(s)"), 0) << out;
            EXPECT_EQ(count(out, "DATASOURCE:  <OBJECT> <![CDATA[18\t17"), 3) << out;
            EXPECT_NE(out.find("DATASOURCE:  <OBJECT> <![CDATA[18\t1714\t2008/03/14 01:05:00\tomp2\tN/A\tvcsa]]> "
                               "</OBJECT>\n\n"),
                      std::string::npos)
                << out;
        } else {
            EXPECT_EQ(count(out, "Stop command(s) will be executed at 2008/03/14 01:05:00 on omp2."), 1) << out;
            EXPECT_EQ(count(out, "DATASOURCE"), 0);
        }
    }
}

TEST_F(StopCommands, AnRfctMakerWritesTheEcpsStopScriptTheDnAndThePollingInterval) {
    ECP* ecp = ecpRow("1-7|107|7|omp1|ssh");
    ecp->rfctStopScript("/omp/bin/rfct -stop 5551234");
    items.insert(ecp);
    RFCTStopCommandMaker maker(19, expiry(), "rfct", "5551234", 60, proc.get());
    const std::string out = store(maker);
    const std::string request = onlyQuery();
    EXPECT_NE(request.find("    <DATAMEMBER Type=\"STRING\"  Name=\"STUDY_TYPE\"/>\n"
                           "    <DATAMEMBER Type=\"STRING\"  Name=\"DN\"/>\n"
                           "    <DATAMEMBER Type=\"INT\" Name=\"POLLINGINTERVAL\"/>\n"
                           "   </CLASS>\n"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("<![CDATA[19\t107\t2008/03/14 01:05:00\tomp1\t/omp/bin/rfct -stop 5551234\trfct\t5551234\t60]]>"),
              std::string::npos)
        << request;
    EXPECT_EQ(rows("task_id, instance_id, omp_hostname, command, study_type, dn, pollinginterval"),
              (std::vector<std::string>{"19|107|omp1|/omp/bin/rfct -stop 5551234|rfct|5551234|60"}));
    EXPECT_EQ(count(out, "Stop command(s) will be executed at 2008/03/14 01:05:00 on omp1."), 1) << out;
}

TEST_F(StopCommands, ATabTravelsInsideItsValueAndWhatCannotTravelIsRefusedBeforeSending) {
    items.insert(ecpRow("1-7|107|7|om\tp1|ssh"));
    StopCommandMaker tabbed(17, expiry(), "stop\tnow", "hom", proc.get());
    store(tabbed);
    EXPECT_EQ(tvtest::firstColumn(admin, "SELECT omp_hostname || '/' || command FROM qsx_stopcommands"),
              (std::vector<std::string>{"om\tp1/stop\tnow"}));

    const struct {
        const char* command;
        const char* host;
        const char* column;
    } refused[] = {{"stop ]]> now", "omp1", "COMMAND"}, {"stop", "omp\x7f" "1", "OMP_HOSTNAME"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.column);
        server->clearRequests();
        items.clearAndDestroy();
        items.insert(ecpRow(std::string("1-7|107|7|") + r.host + "|ssh"));
        StopCommandMaker maker(17, expiry(), r.command, "hom", proc.get());
        try {
            store(maker);
            ADD_FAILURE() << "no exception";
        } catch (const CvException& e) {
            EXPECT_EQ(str(e.why()), std::string("Invalid character in stop command field: ") + r.column);
            EXPECT_NE(str(e.asString()).find("Bulk-inserting data into \"qsx_stopcommands\""), std::string::npos);
        }
        EXPECT_TRUE(server->queries().empty());
    }
    EXPECT_EQ(tvtest::firstColumn(admin, "SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"1"}));
}

TEST_F(StopCommands, AnEmptyListStillSendsTheRequestWithoutAnnouncing) {
    StopCommandMaker maker(17, expiry(), kHomCommand, "hom", proc.get());
    const std::string out = store(maker);
    EXPECT_EQ(out, "");
    const std::string request = onlyQuery();
    EXPECT_NE(request.find("  <DATA>\n  </DATA>\n"), std::string::npos) << request;
    EXPECT_EQ(tvtest::firstColumn(admin, "SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
}

// The PLM makers: one row per confirmed record, the mode after the study type.

const char* const kPlmStop =
    "/omp/bin/FTplmstop -w scoping4 -m 1 -c 7 -a 1 -g 1 -s 900 -P -D /omp-data/logs/plm -o plm42.dat &";

// 2024-03-01 11:15:00 local time.
RWTime plmExpiry() {
    return RWTime(RWDate(1, 3, 2024), 11, 15, 0);
}

VoiceLAF* laf(const char* instanceId, const std::string& command) {
    auto* record = new VoiceLAF(RWEString(instanceId));
    record->stopCommand(command.c_str());
    return record;
}

Cell* cellRecord(const char* instanceId, const std::string& command) {
    auto* record = new Cell("1-7-12", instanceId, "12");
    record->command = command.c_str();
    return record;
}

std::string stopOf(int mode, int cell) {
    return "/omp/bin/FTplmstop -w scoping4 -m " + std::to_string(mode) + " -c " + std::to_string(cell) +
           " -s 900 -P -D /omp-data/logs/plm -o plm42.dat &";
}

const char* const kPlmAnnouncement =
    "\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: Stop command\\(s\\) for PLM mode 1 will be executed at "
    "2024/03/01 11:15:00 on omp1\\.\n";

TEST_F(StopCommands, APlmMakerStoresAConfirmedVoiceLafWithItsMode) {
    items.insert(laf("811", kPlmStop));
    const std::string script = std::string("echo stopping;\n") + kPlmStop + "\n";
    PLMStopCommandMaker maker(42, plmExpiry(), "plm", 1, "omp1", proc.get(), script.c_str());
    const std::string out = store(maker);

    const std::string request = onlyQuery();
    const std::string schema =
        "  <SCHEMA>\n"
        "   <CLASS Name=\"qsx_stopcommands\">\n"
        "    <DATAMEMBER Type=\"INT\" Name=\"TASK_ID\"/>\n"
        "    <DATAMEMBER Type=\"INT\" Name=\"INSTANCE_ID\"/>\n"
        "    <DATAMEMBER Type=\"DATE\" Name=\"EXPIRES\"/>\n"
        "    <DATAMEMBER Type=\"STRING\"  Name=\"OMP_HOSTNAME\"/>\n"
        "    <DATAMEMBER Type=\"STRING\"  Name=\"COMMAND\"/>\n"
        "    <DATAMEMBER Type=\"STRING\"  Name=\"STUDY_TYPE\"/>\n"
        "    <DATAMEMBER Type=\"INT\" Name=\"PLMMODE\"/>\n"
        "   </CLASS>\n"
        "  </SCHEMA>\n";
    EXPECT_EQ(str(maker.schema()), schema);
    EXPECT_NE(request.find(schema), std::string::npos) << request;
    const std::string object =
        std::string(" <OBJECT> <![CDATA[42\t811\t2024/03/01 11:15:00\tomp1\t") + kPlmStop + "\tplm\t1]]> </OBJECT>\n";
    EXPECT_NE(request.find(object), std::string::npos) << request;
    EXPECT_EQ(rows("task_id, instance_id, to_char(expires, 'YYYY-MM-DD HH24:MI:SS'), omp_hostname, command,"
                   " study_type, plmmode, isexpired, id IS NOT NULL"),
              (std::vector<std::string>{std::string("42|811|2024-03-01 11:15:00|omp1|") + kPlmStop + "|plm|1|N|t"}));
    EXPECT_TRUE(std::regex_match(out, std::regex(kPlmAnnouncement))) << out;
}

TEST_F(StopCommands, APlmMakerStoresOnlyWhatTheShortStopScriptConfirmsAndAnnouncesOnce) {
    const std::string confirmed = stopOf(1, 7), atTheEnd = stopOf(1, 8), onlyAStart = stopOf(1, 9),
                      absent = stopOf(1, 10);
    // A command confirmed as the end of a longer line counts; one that only starts a
    // longer line does not.
    const std::string script = confirmed + "\nif " + atTheEnd + "\n" + onlyAStart + " 2>/dev/null\n";
    for (int longLogs : {0, 1}) {
        SCOPED_TRACE(longLogs);
        execute("DELETE FROM qsx_stopcommands");
        server->clearRequests();
        items.clearAndDestroy();
        items.insert(laf("811", confirmed));
        items.insert(laf("812", onlyAStart));
        items.insert(laf("813", atTheEnd));
        items.insert(laf("814", absent));
        proc->longLogs = longLogs != 0;
        PLMStopCommandMaker maker(42, plmExpiry(), "plm", 1, "omp1", proc.get(), script.c_str());
        const std::string out = store(maker);
        EXPECT_EQ(rows("instance_id, command"),
                  (std::vector<std::string>{"811|" + confirmed, "813|" + atTheEnd}));
        if (longLogs) {
            EXPECT_EQ(count(out, "Stop command(s)"), 0) << out;
            EXPECT_EQ(count(out, "DATASOURCE:  <OBJECT> <![CDATA[42\t81"), 2) << out;
            EXPECT_NE(out.find("DATASOURCE:  <OBJECT> <![CDATA[42\t813\t2024/03/01 11:15:00\tomp1\t" + atTheEnd +
                               "\tplm\t1]]> </OBJECT>\n\n"),
                      std::string::npos)
                << out;
        } else {
            EXPECT_TRUE(std::regex_match(out, std::regex(kPlmAnnouncement))) << out;
        }
    }
    proc->longLogs = false;

    // An empty short stop script: nothing stored, nothing announced.
    execute("DELETE FROM qsx_stopcommands");
    server->clearRequests();
    PLMStopCommandMaker none(42, plmExpiry(), "plm", 1, "omp1", proc.get(), "");
    EXPECT_EQ(store(none), "");
    EXPECT_EQ(tvtest::firstColumn(admin, "SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
}

TEST_F(StopCommands, PlmModesReadTheirCommandsFromCellsOrVoiceLafs) {
    const struct {
        int mode;
        bool cell;
    } modes[] = {{3, true}, {4, true}, {7, true}, {15, true}, {2, false}, {16, false}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        execute("DELETE FROM qsx_stopcommands");
        items.clearAndDestroy();
        const std::string command = stopOf(m.mode, 12);
        items.insert(m.cell ? static_cast<RWCollectable*>(cellRecord("1712", command))
                            : static_cast<RWCollectable*>(laf("1712", command)));
        PLMStopCommandMaker maker(43, plmExpiry(), "plm", m.mode, "omp2", proc.get(), (command + "\n").c_str());
        store(maker);
        EXPECT_EQ(rows("instance_id, omp_hostname, command, plmmode"),
                  (std::vector<std::string>{"1712|omp2|" + command + "|" + std::to_string(m.mode)}));
    }
}

TEST_F(StopCommands, APlmRowThatCannotTravelOrThatTheServerRefusesStoresNothing) {
    const struct {
        std::string command;
        const char* host;
        const char* column;
    } refused[] = {{"stop ]]> now", "omp1", "COMMAND"}, {"stop \x7f now", "omp1", "COMMAND"},
                   {kPlmStop, "omp\x7f" "1", "OMP_HOSTNAME"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.column);
        server->clearRequests();
        items.clearAndDestroy();
        items.insert(laf("811", r.command));
        PLMStopCommandMaker maker(42, plmExpiry(), "plm", 1, r.host, proc.get(), (r.command + "\n").c_str());
        try {
            store(maker);
            ADD_FAILURE() << "no exception";
        } catch (const CvException& e) {
            EXPECT_EQ(str(e.why()), std::string("Invalid character in stop command field: ") + r.column);
        }
        EXPECT_TRUE(server->queries().empty());
    }

    // The server refuses the second of three rows: none of them is kept.
    execute("CREATE UNIQUE INDEX qsx_stopcommands_once ON qsx_stopcommands (instance_id, plmmode)");
    items.clearAndDestroy();
    for (const char* id : {"811", "811", "812"}) items.insert(laf(id, kPlmStop));
    PLMStopCommandMaker maker(42, plmExpiry(), "plm", 1, "omp1", proc.get(), (std::string(kPlmStop) + "\n").c_str());
    try {
        store(maker);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_NE(str(e.asString()).find("Bulk-inserting data into \"qsx_stopcommands\""), std::string::npos)
            << str(e.asString());
    }
    execute("DROP INDEX qsx_stopcommands_once");
    EXPECT_EQ(tvtest::firstColumn(admin, "SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
}

}  // namespace
