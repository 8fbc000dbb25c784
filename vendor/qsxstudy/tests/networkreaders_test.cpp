// The ECP and cell readers over a small network on the private cluster: the session's
// scenario table filled on the same in-process connection the readers' statements run on,
// each answer written to text and parsed with the reader as target, as the study base does.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kitext/tokenizer.h"
#include "qiface/xmlquery.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/networkentities.h"
#include "testing/database.h"
#include "testing/dblogin.h"

namespace {

std::string str(const RWCString& s) {
    return std::string(s.data(), s.length());
}

// The ECPs of a list by full key (the last one of a key wins).
std::map<std::string, const ECP*> byKey(const RWOrdered& list) {
    std::map<std::string, const ECP*> out;
    for (size_t i = 0; i < list.entries(); ++i) {
        const auto* ecp = static_cast<const ECP*>(list(i));
        out[str(ecp->fullKey())] = ecp;
    }
    return out;
}

std::vector<std::string> keysOf(const RWSortedVector& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.entries(); ++i) out.push_back(str(*static_cast<const RWCollectableString*>(list(i))));
    return out;
}

class NetworkReading : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        // System 1 "Sys A" with ECPs 1-7 (host omp1, feature 430) and 1-8 (a place holder
        // without a qsx_faf row); cells 1-7-12 (configured) and 1-7-13 (not), and 1-9-1 of
        // an ECP outside the scenario; antenna 1-7-12-2 with voice LAFs -5 and -6 (no
        // hrx_cfg_fci row).
        for (const char* sql : {
                 "DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cvn_instance",
                 "DELETE FROM cvn_instance_context", "DELETE FROM qsx_faf", "DELETE FROM hrx_cfg_cell",
                 "DELETE FROM hrx_cfg_ceqsu2", "DELETE FROM hrx_cfg_fci",
                 "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP'),"
                 " (3, 'Cell'), (4, 'Antenna'), (5, 'VoiceLAF')",
                 "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R')",
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id,"
                 " fullkey, localkey) VALUES (100, 1, 1, NULL, '1', '1'), (107, 1, 2, 100, '1-7', '7'),"
                 " (108, 1, 2, 100, '1-8', '8'), (109, 1, 2, 100, '1-9', '9'),"
                 " (1712, 1, 3, 107, '1-7-12', '12'), (1713, 1, 3, 107, '1-7-13', '13'),"
                 " (1091, 1, 3, 109, '1-9-1', '1'), (17122, 1, 4, 1712, '1-7-12-2', '2'),"
                 " (171225, 1, 5, 17122, '1-7-12-2-5', '5'), (171226, 1, 5, 17122, '1-7-12-2-6', '6')",
                 "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr) VALUES"
                 " (100, 1, 'Sys A', NULL), (107, 2, 'ECP 7/A', 'n'), (108, 2, 'ECP 8', 'y'),"
                 " (109, 2, 'ECP 9', 'Y')",
                 "INSERT INTO qsx_faf (instanceid, omphostname, ompconnection, f368, f121, f545, f430,"
                 " f559, f161, f465) VALUES (107, 'omp1', 'ssh', 'N', 'N', 'N', 'Y', 'N', 'N', 'N'),"
                 " (109, 'omp9', 'rsh', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y')",
                 "INSERT INTO hrx_cfg_cell (instance_id, system_id, ecp, cell, fr0tech) VALUES"
                 " (1712, 1, 7, 12, 'rcsX')",
                 "INSERT INTO hrx_cfg_ceqsu2 (instance_id, system_id, ecp, cell, dsetup) VALUES"
                 " (1712, 1, 7, 12, 'd4')",
                 "INSERT INTO hrx_cfg_fci (instance_id, system_id, ecp, cell, antenna, seqth, seqth_t)"
                 " VALUES (171225, 1, 7, 12, 2, 'x', 'f')"}) {
            RWDBResult r = admin.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(def, "qsx");
        // The scenario: every instance but the system and ECP 1-9, in the session's table.
        run("select rg_common.initialize()");
        run("insert into cvda_scenario_instance_tmp (instance_id, entity_id, fullkey, localkey,"
            " parentinstance_id) select instance_id, entity_id, fullkey, localkey, parentinstance_id"
            " from cvn_instance_context where instance_id not in (100, 109)");
    }
    void TearDown() override {
        ecps.clearAndDestroy();
        server.reset();
        RWEDBManager::tidy();
    }

    std::string run(const std::string& sql) {
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.addSql(sql.c_str(), CvXMLQuery::_EMPTY);
        const std::unique_ptr<CvXMLElement> answer(server->executeQuery(request));
        EXPECT_NE(answer, nullptr) << sql;
        return answer ? str(CvXMLio::writeToString(answer.get())) : std::string();
    }
    void parse(XMLResponseTarget& reader, const RWEString& sql) {
        const std::string text = run(str(sql));
        ASSERT_EQ(text.find("ERROR"), std::string::npos) << text;
        XMLResponse(&reader).parse(RWEString(text.c_str()), FlatXMLResponse::START);
    }
    void readEcps(bool faf = false) {
        ECPReader reader(ecps, "1");
        parse(reader, faf ? reader.sqlFAF() : reader.sql());
    }
    void readCells(CellReader& reader, const char* section, const RWEString& sql) {
        reader.section = section;
        parse(reader, sql);
    }

    RWDBConnection admin;
    std::unique_ptr<LocalXMLQueryConnection> server;
    RWOrdered ecps;
};

TEST_F(NetworkReading, TheScenarioQueryGivesEveryFieldAndTheFeatureQueryFive) {
    readEcps();
    auto read = byKey(ecps);
    ASSERT_EQ(ecps.entries(), 2u);
    ASSERT_EQ(read.count("1-7"), 1u);
    ASSERT_EQ(read.count("1-8"), 1u);
    const ECP& seven = *read["1-7"];
    EXPECT_EQ(str(seven.instanceId()), "107");
    EXPECT_EQ(str(seven.localKey()), "7");
    EXPECT_EQ(str(seven.systemLocalKey()), "1");
    EXPECT_EQ(str(seven.ompHostName()), "omp1");
    EXPECT_EQ(str(seven.ompConnection()), "ssh");
    EXPECT_EQ(str(seven.ecpName()), "ECP 7/A");
    EXPECT_EQ(str(seven.systemName()), "Sys A");
    EXPECT_EQ((std::vector<int>{seven.f368(), seven.f121(), seven.f545(), seven.f430(), seven.f559(),
                                seven.f161(), seven.f465(), seven.placeHolder()}),
              (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 0}));
    const ECP& eight = *read["1-8"];
    EXPECT_EQ(eight.placeHolder(), 1);
    EXPECT_EQ(str(eight.ompHostName()), "");
    EXPECT_EQ(str(eight.ompConnection()), "");
    EXPECT_EQ(eight.f430(), 0);

    // The feature query: every ECP with a qsx_faf row, scenario or not, names and flags unset.
    ecps.clearAndDestroy();
    readEcps(true);
    read = byKey(ecps);
    ASSERT_EQ(ecps.entries(), 2u);
    for (const char* key : {"1-7", "1-9"}) {
        ASSERT_EQ(read.count(key), 1u) << key;
        const ECP& e = *read[key];
        EXPECT_EQ(str(e.ecpName()), "");
        EXPECT_EQ(str(e.systemName()), "");
        EXPECT_EQ(e.f368() + e.f121() + e.f545() + e.f430() + e.f559() + e.f161() + e.f465(), 0) << key;
        EXPECT_EQ(e.placeHolder(), 0);
        EXPECT_EQ(str(e.systemLocalKey()), "1");
    }
    EXPECT_EQ(str(read["1-9"]->ompHostName()), "omp9");
    EXPECT_EQ(str(read["1-9"]->ompConnection()), "rsh");
}

TEST_F(NetworkReading, RowsAreReadAsTheyComeAndDuplicateKeysKept) {
    ECPReader reader(ecps, "1");
    for (const char* row : {"-7|1|7", "17|2|17|h|ssh|n|s|1|1|1|1|1|1|1|Y", "17|3", "1-2|4|2|h|c|n|s|2x|y||"}) {
        CvStringTokenizer tokens(row, '|', 0, '\x7f');
        reader.addObject("", "", tokens);
    }
    ASSERT_EQ(ecps.entries(), 4u);
    const auto at = [this](size_t i) { return static_cast<const ECP*>(ecps(i)); };
    EXPECT_EQ(str(at(0)->systemLocalKey()), "");
    EXPECT_EQ(str(at(1)->systemLocalKey()), "17");
    EXPECT_EQ(at(1)->f465(), 1);
    EXPECT_EQ(at(1)->placeHolder(), 0);  // only the digit 1 of the place-holder column counts
    EXPECT_EQ(str(at(2)->fullKey()), "17");
    EXPECT_EQ(str(at(2)->ompHostName()), "");
    EXPECT_EQ(at(2)->f368(), 0);
    EXPECT_EQ(at(3)->f368(), 2);  // leading digits
    EXPECT_EQ(at(3)->f121(), 0);
    // A plain collectable string of the key finds an ECP of that key.
    const RWCollectableString probe("17");
    EXPECT_EQ(str(static_cast<const ECP*>(ecps.find(&probe))->fullKey()), "17");
    const ECP made("1-3");
    EXPECT_EQ(str(made.systemLocalKey()), "");
}

TEST_F(NetworkReading, ThreePassesHangCellsAntennasAndVoiceLAFsUnderTheirParents) {
    readEcps();
    CellReader reader(ecps);
    // An antenna or voice LAF before its parents, and a section in another case, read nothing.
    readCells(reader, "Antennas", reader.antennaSql());
    readCells(reader, "VoiceLAFs", reader.voicelafSql());
    readCells(reader, "cells", reader.sql());
    readCells(reader, "", reader.sql());
    for (size_t i = 0; i < ecps.entries(); ++i) EXPECT_TRUE(static_cast<ECP*>(ecps(i))->cellList().isEmpty());

    readCells(reader, "Cells", reader.sql());
    readCells(reader, "Antennas", reader.antennaSql());
    readCells(reader, "VoiceLAFs", reader.voicelafSql());
    auto read = byKey(ecps);
    ECP& seven = *const_cast<ECP*>(read["1-7"]);
    EXPECT_TRUE(read["1-8"]->cellList().isEmpty());
    ASSERT_EQ(keysOf(seven.cellList()), (std::vector<std::string>{"1-7-12", "1-7-13"}));
    Cell* twelve = seven.findCell("1-7-12");
    Cell* thirteen = seven.findCell("1-7-13");
    ASSERT_NE(twelve, nullptr);
    ASSERT_NE(thirteen, nullptr);
    EXPECT_EQ(seven.findCell("1-9-1"), nullptr);
    EXPECT_EQ(str(twelve->instanceId), "1712");
    EXPECT_EQ(str(twelve->localKey), "12");
    EXPECT_EQ(str(twelve->fr0tech), "rcsX");
    EXPECT_EQ(str(twelve->dsetup), "d4");
    EXPECT_EQ(str(twelve->systemId()), "1");
    EXPECT_EQ(str(twelve->ecpId()), "7");
    EXPECT_EQ(str(thirteen->fr0tech), "");
    EXPECT_EQ(str(thirteen->dsetup), "");
    EXPECT_TRUE(thirteen->antennaList.isEmpty());
    ASSERT_EQ(keysOf(twelve->antennaList), (std::vector<std::string>{"1-7-12-2"}));
    const auto* antenna = static_cast<const Antenna*>(twelve->antennaList(0));
    EXPECT_EQ(str(antenna->instanceId()), "17122");
    ASSERT_EQ(keysOf(antenna->voiceLAFs()), (std::vector<std::string>{"1-7-12-2-5", "1-7-12-2-6"}));
    const auto* five = static_cast<const VoiceLAF*>(antenna->voiceLAFs()(0));
    const auto* six = static_cast<const VoiceLAF*>(antenna->voiceLAFs()(1));
    EXPECT_EQ(str(five->instanceId()), "171225");
    EXPECT_EQ((std::vector<int>{five->seqth(), five->seqthT(), six->seqth(), six->seqthT()}),
              (std::vector<int>{0, 1, 1, 1}));

    // The study's started cells only refer to cells: destroying the list frees each once
    // (AddressSanitizer reports a second free or a leak).
    seven.startedCellList().insert(twelve);
    ecps.clearAndDestroy();
}

TEST(Cells, KeysAndTheKivarroTest) {
    const struct {
        const char* fr0tech;
        int kivarro;
    } cases[] = {{"rcsX", 1}, {"rcs", 1}, {"xrcs", 0}, {"RCS", 0}, {"", 0}};
    for (const auto& c : cases) {
        Cell cell("1-7-12", "1712", "12");
        cell.fr0tech = c.fr0tech;
        EXPECT_EQ(cell.kivarro(), c.kivarro) << c.fr0tech;
    }
    const Cell plain("17", "1", "17");
    EXPECT_EQ(str(plain.systemId()), "17");
    EXPECT_EQ(str(plain.ecpId()), "");
    // A task's cell-list row: instance id, cell, system, ECP.
    CvStringTokenizer row("1712|12|1|7", '|', 0, '\x7f');
    const Cell listed(row);
    EXPECT_EQ(str(listed), "1-7-12");
    EXPECT_EQ(str(listed.instanceId), "1712");
    EXPECT_EQ(str(listed.localKey), "12");
}

}  // namespace
