// The channel reader over the vendor configuration tables of the private cluster: its two
// statements run on one request (reset between them) through the in-process query server,
// each answer written to text and parsed with the reader as target, as the PLM modes do.
// Orders among equal keys come from answers written here, since the statements leave the
// database's row order open.
#include "qsxstudy/channelreader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "qsxstudy/networkentities.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/thrown.h"

namespace {

using Numbers = std::vector<int>;

Numbers numbersOf(const RWSortedVector& list) {
    Numbers out;
    for (size_t i = 0; i < list.entries(); ++i)
        out.push_back(static_cast<const Channel*>(list(i))->channelNumber());
    return out;
}

// What a PLM mode passes the reader besides the lists and the voice LAF's instance id.
struct Selection {
    int excludeAce = 0;
    const char* sortBy = "Channel";
    int seqth = 1;
    int seqthT = 1;
    const char* selectFromList = "Start";
    const char* selectionMethod = "Expand";
    int rangeFrom = 1;
    int rangeTo = 1999;
};

ChannelReader readerOver(VoiceLAF& v, const Selection& s) {
    return ChannelReader(v.ampsChannels(), v.tdmaChannels(), s.excludeAce, v.instanceId(),
                         s.sortBy, s.seqth, s.seqthT, s.selectFromList, s.selectionMethod,
                         s.rangeFrom, s.rangeTo);
}

// An answer of the database server with these rows.
std::string answerOf(const std::vector<std::string>& rows) {
    std::string text = "<RESPONSE><DATASET Separator=\"|\"><DATA>";
    int id = 0;
    for (const std::string& r : rows)
        text += "<OBJECT Id=\"" + std::to_string(++id) + "\"><![CDATA[" + r + "]]></OBJECT>";
    return text + "</DATA></DATASET></RESPONSE>";
}

class ChannelReading : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        // Voice LAF 501 on system 1, ECP 2, cell 7; voice LAF 502 of cell 8 shares its
        // radio numbers, so a join that missed the cell would show.
        for (const char* sql : {
                 "DELETE FROM hrx_cfg_rdtk_ctm", "DELETE FROM hrx_cfg_ctm_info",
                 "DELETE FROM hrx_cfg_tmrdtk_carrier", "DELETE FROM hrx_cfg_tmrdtk_car_ts",
                 "INSERT INTO hrx_cfg_ctm_info (system_id, ecp, cell, vrg, vrno, ts, tm, dcaact)"
                 " VALUES (1, 2, 7, 1, 2, 0, 3, 'n'), (1, 2, 7, 1, 1, 0, 1, 'n'),"
                 " (1, 2, 7, 1, 3, 0, 0, 'n'), (1, 2, 7, 2, 4, 0, 5, 'y'),"
                 " (1, 2, 8, 1, 2, 0, 9, 'n'), (1, 2, 8, 1, 1, 0, 6, 'n')",
                 "INSERT INTO hrx_cfg_rdtk_ctm (vlaf_inst_id, vrchnl, vrno, vrtech, stat, ace,"
                 " system_id, ecp, cell) VALUES (501, 10, 2, 'amps', 'e', 'n', 1, 2, 7),"
                 " (501, 30, 1, 'amps', 'e', 'n', 1, 2, 7), (501, 40, 4, 'amps', 'd', 'n', 1, 2, 7),"
                 " (501, 50, 4, 'amps', 'e', 'y', 1, 2, 7), (501, 60, 3, 'amps', 'e', 'n', 1, 2, 7),"
                 " (501, 70, 2, 'AMPS', 'e', 'n', 1, 2, 7), (502, 15, 2, 'amps', 'e', 'n', 1, 2, 8)",
                 "INSERT INTO hrx_cfg_tmrdtk_carrier (vlaf_inst_id, vrchnl, vrno, ltm, ace,"
                 " system_id, ecp, cell, microcell, carrier) VALUES"
                 " (501, 20, 1, 2, 'n', 1, 2, 7, 0, 1), (501, 20, 1, 2, 'n', 1, 2, 7, 0, 1),"
                 " (502, 25, 1, 3, 'n', 1, 2, 8, 0, 1)",
                 "INSERT INTO hrx_cfg_tmrdtk_car_ts (stat, tm, system_id, ecp, cell, microcell,"
                 " vrno, carrier) VALUES ('e', 4, 1, 2, 7, 0, 1, 1), ('e', 4, 1, 2, 8, 0, 1, 1)"}) {
            RWDBResult r = admin.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(def, "");
    }
    void TearDown() override {
        server.reset();
        RWEDBManager::tidy();
    }

    // The calling order of the modes: one request, the first statement, reset, the second.
    void readChannels(ChannelReader& reader) {
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        XMLResponse response(&reader);
        request.addSql(reader.sqlVIC(), "");
        parseAnswer(request, response);
        request.reset();
        request.addSql(reader.sqlVIS(), "");
        parseAnswer(request, response);
    }
    void parseAnswer(CvXMLQuery& request, XMLResponse& response) {
        const std::unique_ptr<CvXMLElement> answer(server->executeQuery(request));
        ASSERT_NE(answer, nullptr);
        response.parse(CvXMLio::writeToString(answer.get()), FlatXMLResponse::START);
    }

    RWDBConnection admin;
    std::unique_ptr<LocalXMLQueryConnection> server;
};

TEST_F(ChannelReading, EachSelectionFillsTheListsInItsOrder) {
    const struct {
        const char* what;
        Selection selection;
        Numbers amps;
        Numbers tdma;
    } cases[] = {
        {"Channel from the start", {}, {10, 30, 50}, {20, 70}},
        {"ACE channels left out", {.excludeAce = 1}, {10, 30}, {20, 70}},
        {"Channel from the end", {.selectFromList = "End"}, {50, 30, 10}, {70, 20}},
        {"Member, analogue order reversed", {.sortBy = "Member", .seqth = 0}, {50, 10, 30}, {20, 70}},
        {"Member from the end",
         {.sortBy = "Member", .seqth = 0, .selectFromList = "End"},
         {30, 10, 50},
         {70, 20}},
        {"Member, digital order reversed", {.sortBy = "Member", .seqthT = 5}, {30, 10, 50}, {70, 20}},
        {"Radio", {.sortBy = "Radio"}, {30, 10, 50}, {20, 70}},
        {"Manual in 15-35",
         {.selectionMethod = "Manual", .rangeFrom = 15, .rangeTo = 35},
         {20, 30},
         {}},
        {"range 0-2000 read as 1-1999", {.rangeFrom = 0, .rangeTo = 2000}, {10, 30, 50}, {20, 70}},
        {"range 40-20", {.rangeFrom = 40, .rangeTo = 20}, {}, {}},
        {"lower-case channel", {.sortBy = "channel"}, {}, {}},
    };
    for (const auto& c : cases) {
        VoiceLAF v("501");
        ChannelReader reader = readerOver(v, c.selection);
        readChannels(reader);
        EXPECT_EQ(numbersOf(v.ampsChannels()), c.amps) << c.what;
        EXPECT_EQ(numbersOf(v.tdmaChannels()), c.tdma) << c.what;
    }
}

TEST_F(ChannelReading, AManualReadingFindsTheChannelsItKept) {
    VoiceLAF v("501");
    ChannelReader reader = readerOver(v, {.selectionMethod = "Manual", .rangeFrom = 15, .rangeTo = 35});
    readChannels(reader);
    ASSERT_EQ(numbersOf(v.ampsChannels()), (Numbers{20, 30}));
    // Keyed by channel number whatever the technology: 20 came from the digital carriers.
    EXPECT_EQ(static_cast<const Channel*>(v.ampsChannels()(0))->technology(), "tdma");
    Channel twenty(20), ten(10);
    EXPECT_EQ(v.find(&twenty), &twenty);
    EXPECT_EQ(v.find(&ten), nullptr);
}

TEST_F(ChannelReading, TheChannelsCarryTheirRadioMemberAndTechnology) {
    VoiceLAF v("501");
    ChannelReader reader = readerOver(v, {});
    readChannels(reader);
    std::vector<std::string> got;
    for (const RWSortedVector* list : {&v.ampsChannels(), &v.tdmaChannels()})
        for (size_t i = 0; i < list->entries(); ++i) {
            const auto* c = static_cast<const Channel*>((*list)(i));
            got.push_back(std::to_string(c->channelNumber()) + "/" + std::to_string(c->radioNumber()) +
                          "/" + std::to_string(c->memberNumber()) + "/" + c->technology().str());
        }
    // Each row of the first statement once, the twice-listed carrier once.
    EXPECT_EQ(got, (std::vector<std::string>{"10/2/3/amps", "30/1/1/amps", "50/4/5/amps",
                                             "20/1/2/tdma", "70/2/3/AMPS"}));
}

TEST(ChannelStatements, TheStatementsAreThoseOfTheModesWithDistinctRows) {
    const std::string vic =
        "select distinct r.vrchnl, r.vrno, c.tm, r.vrtech from hrx_cfg_rdtk_ctm r, hrx_cfg_ctm_info c "
        "where r.VLAF_INST_ID = 501 and r.stat = 'e' and tm>0 and r.system_id = c.system_id and "
        "r.ecp = c.ecp and r.cell = c.cell and r.vrno = c.vrno ";
    const std::string vis =
        "select distinct c.vrchnl, c.vrno, c.ltm, 'tdma' vrtech from hrx_cfg_tmrdtk_carrier c, "
        "hrx_cfg_tmrdtk_car_ts t where c.VLAF_INST_ID = 501 and t.stat = 'e' and tm>0 and "
        "c.system_id = t.system_id and c.ecp = t.ecp and c.cell = t.cell and c.microcell = "
        "t.microcell and c.vrno = t.vrno and c.carrier = t.carrier ";
    VoiceLAF v("501");
    const ChannelReader all = readerOver(v, {});
    EXPECT_EQ(all.sqlVIC().str(), vic);
    EXPECT_EQ(all.sqlVIS().str(), vis);
    const ChannelReader noAce = readerOver(v, {.excludeAce = 1});
    EXPECT_EQ(noAce.sqlVIC().str(), vic + "and r.ace = 'n' ");
    EXPECT_EQ(noAce.sqlVIS().str(), vis + "and c.ace = 'n' ");
}

TEST_F(ChannelReading, AnIdThatIsNoNumberIsRefusedBeforeAnyRequest) {
    for (const char* id : {"5 or 1=1", "", "12a", "--5", " 5"}) {
        VoiceLAF v(id);
        EXPECT_EQ(tvtest::messageOf([&] {
                      ChannelReader reader = readerOver(v, {});
                      readChannels(reader);
                  }),
                  std::string("Invalid VoiceLAF instance id: ") + id);
        EXPECT_TRUE(v.ampsChannels().isEmpty());
        EXPECT_TRUE(v.tdmaChannels().isEmpty());
    }
    // The query server opens its connection with its first request: it has none.
    EXPECT_NE(tvtest::messageOf([&] { server->getConnection(); }), "(no exception)");
}

// Answers written here, parsed as the modes parse the database's.
TEST(ChannelAnswers, RowsOfEqualKeysKeepTheirOrderAndTheRangeHoldsAtBothEnds) {
    const struct {
        const char* what;
        Selection selection;
        std::vector<std::string> rows;
        Numbers amps;
        Numbers tdma;
    } cases[] = {
        {"three channels of radio 1",
         {.sortBy = "Radio"},
         {"9|1|4|amps", "3|1|2|amps", "7|1|6|amps"},
         {9, 3, 7},
         {}},
        {"range ends outside 1-1999",
         {.rangeFrom = 0, .rangeTo = 2000},
         {"2000|1|1|amps", "1999|1|1|amps", "0|1|1|amps", "1|1|1|amps", "x|1|1|amps", "-3|1|1|tdma"},
         {1, 1999},
         {}},
        {"range ends swapped past the limits",
         {.rangeFrom = 2000, .rangeTo = 0},
         {"2000|1|1|tdma", "1999|1|1|tdma", "1|1|1|tdma"},
         {},
         {1, 1999}},
        // The lowest member has no negative: it still sorts last when descending.
        {"descending members to the lowest int",
         {.sortBy = "Member", .seqth = 0},
         {"5|1|-2147483648|amps", "6|1|2147483647|amps", "7|1|0|amps"},
         {6, 7, 5},
         {}},
    };
    for (const auto& c : cases) {
        VoiceLAF v("501");
        ChannelReader reader = readerOver(v, c.selection);
        XMLResponse(&reader).parse(answerOf(c.rows), FlatXMLResponse::START);
        EXPECT_EQ(numbersOf(v.ampsChannels()), c.amps) << c.what;
        EXPECT_EQ(numbersOf(v.tdmaChannels()), c.tdma) << c.what;
    }
}

}  // namespace
