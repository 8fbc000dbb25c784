// The translator of a dictionary's UDCs against the test database: the passes, the
// statuses written back, the time-aggregated fields of TAvg and TStddev, references across
// entities and the UDC half of the field dependencies.
#include "dicttrans/translator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "dbrepo/xmlbulkquery.h"
#include "dictfixture.h"
#include "dictmodel/attributes.h"
#include "dicttrans/fielddependancy.h"
#include "dicttrans/udcexpparser.h"
#include "domtree/xmlelement.h"
#include "formula/functionnode.h"
#include "formula/trending.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "testing/capture.h"

namespace {

using dictfixture::rows;
using dictfixture::run;

const char* const udcSelect =
    "select cvd_udc_def.field_id,cvd_udc_def.entity_id,cvd_udc_def.status,cvd_udc_def.udc_source,"
    "cvd_udc_def.calc_source,cvd_udc_def.error_msg,cvn_context.context_id,cvd_dict_name.name,"
    "cvd_field_def.field_aggregator,cvd_field_def.field_aggregator,cvd_field_def.field_emits_aggregator,"
    "cvd_dict_name.report_header,cvd_dict_name.report_header2, cvd_udc_def.complex from cvd_udc_def, "
    "cvd_field_def, cvd_dict_name, cvn_entity_context, cvn_context WHERE    cvd_udc_def.field_id = "
    "cvd_field_def.field_id AND cvd_udc_def.field_id = cvd_dict_name.field_id AND "
    "cvd_dict_name.namespace_id = 0 AND cvd_field_def.entity_id = cvn_entity_context.entity_id AND "
    "cvn_entity_context.context_id = cvn_context.context_id AND cvn_context.context_use = 'R' order by "
    "cvd_udc_def.field_id";

class TranslatorTest : public dictfixture::DictDb {
  protected:
    // A UDC row as stored before validation: status N, complexity as given.
    void udc(int id, int entity, const char* name, const std::string& source, const char* complex = "N") {
        const std::string i = std::to_string(id);
        std::string quoted;
        for (char c : source) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        run(admin, "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator) VALUES (" + i + ", " + std::to_string(entity) + ", 'S', 'U')");
        run(admin, "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (" + i + ", 0, '" + name + "')");
        run(admin, "INSERT INTO cvd_udc_def VALUES (" + i + ", " + std::to_string(entity) + ", 'N', '" + quoted +
                       "', NULL, NULL, '" + complex + "')");
    }
    // The UDC select's answer, as the dictionary manager hands it over.
    std::unique_ptr<CvXMLElement> udcData() {
        XMLBulkQuery query(admin, "DDManager", "%Y/%m/%d %H:%M:%S", 1000);
        auto response = std::make_unique<CvXMLElement>(nullptr, "RESPONSE");
        response->appendChild(query.fetchXML(RWEString(("<SQL Query=\"" + std::string(udcSelect) + "\"/>").c_str())));
        return response;
    }
    // Status|calc_source|error_msg|complex|emitted aggregator of each UDC.
    std::vector<std::string> udcRows() {
        return rows(admin,
                    "select u.field_id || '|' || coalesce(u.status, '~') || '|' || coalesce(u.calc_source, '~') "
                    "|| '|' || coalesce(u.error_msg, '~') || '|' || coalesce(u.complex, '~') || '|' || "
                    "coalesce(f.field_emits_aggregator, '~') from cvd_udc_def u join cvd_field_def f using "
                    "(field_id)");
    }
    int translate(int write, size_t expansionLimit = Translator::defaultExpansionLimit) {
        Translator translator(manager.get(), dependencies);
        translator.expansionLimit(expansionLimit);
        std::unique_ptr<CvXMLElement> data = udcData();
        return translator.translate(data.get(), write);
    }

    std::unique_ptr<PRContextManager> manager = dictfixture::dictionary();
    FieldDependancyManager dependencies;
};

TEST_F(TranslatorTest, PassesCompileAUdcUsedBeforeItIsListedAndWriteOnlyWithPermission) {
    udc(100, 10, "U1", "[Cell]![U2] + 1");
    udc(101, 10, "U2", "[Cell]![Drops] + [Cell]![c9]");
    udc(102, 10, "Bad", "[Cell]![Drops] +* 2");
    udc(103, 10, "1x", "[Cell]![Drops]");
    const std::vector<std::string> before = udcRows();

    {
        tvtest::CaptureStderr err;
        EXPECT_EQ(translate(0), 1);
        EXPECT_EQ(udcRows(), before) << "write 0 changes nothing";
        const std::string text = err.text();
        EXPECT_NE(text.find("Num Udcs = 4"), std::string::npos) << text;
        EXPECT_NE(text.find("# udcs = 4"), std::string::npos) << text;
        // Pass 1: U1 fails (U2 not yet known), the syntax error is met once, never retried.
        EXPECT_NE(text.find("Name = U1, Status = I"), std::string::npos) << text;
        size_t bad = 0;
        for (size_t at = text.find("Name = Bad, Status = S"); at != std::string::npos;
             at = text.find("Name = Bad, Status = S", at + 1))
            ++bad;
        EXPECT_EQ(bad, 1u) << text;
    }
    // The dependencies were rebuilt in memory all the same: U2 uses c9.
    ASSERT_NE(dependencies.find("101"), nullptr);
    RWOrdered children;
    dependencies.find("101")->getFields(children);
    ASSERT_EQ(children.entries(), 1u);
    EXPECT_STREQ(static_cast<RWCollectableString*>(children.at(0))->data(), "9");

    EXPECT_EQ(translate(1), 1);
    const std::vector<std::string> after = udcRows();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0], "100|V|(U2 + 1)|~|N|M");
    EXPECT_EQ(after[1], "101|V|(Drops + c9)|~|N|M");
    EXPECT_EQ(after[2].substr(0, 8), "102|S|~|");
    EXPECT_NE(after[2].find("|N|"), std::string::npos) << "complexity untouched when invalid";
    EXPECT_EQ(after[3], "103|I|~|Invalid UDC Name|N|U");
    EXPECT_EQ(rows(admin, "select coalesce(parent_field_id::text, '') || '|' || child_field_id || '|' || "
                          "is_udc from cvd_dict_field_depend"),
              (std::vector<std::string>{"100|101|1", "101|9|1", "|100|1", "|101|1"}))
        << "registration rows only for UDCs that became calculations";

    // Every UDC is registered whatever its status.
    for (const char* name : {"U1", "U2", "Bad", "1x"})
        EXPECT_NE(manager->findEntityContext("1", "10")->attributeFromName(name), nullptr) << name;

    // Nothing changed since: a further build writes nothing (a changed row would be).
    run(admin, "UPDATE cvd_udc_def SET calc_source = 'stale' WHERE field_id = 100");
    tvtest::CaptureStderr err;
    EXPECT_EQ(translate(1), 1);
    EXPECT_EQ(udcRows()[0], "100|V|(U2 + 1)|~|N|M");
}

TEST_F(TranslatorTest, TimeAggregatedFieldsComeFromTheDatabaseFunction) {
    udc(110, 10, "Avg", "TAvg([Cell]![Drops])");
    udc(111, 10, "Dev", "TStddev([Cell]![Drops]) + 1");
    udc(112, 10, "NotPeg", "TAvg([Cell]![c9])");
    EXPECT_EQ(translate(1), 1);
    const std::vector<std::string> written = udcRows();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], "110|V|Drops_tavg|~|N|U");
    EXPECT_EQ(written[1], "111|V|(Drops_tstddev + 1)|~|N|U");
    EXPECT_NE(written[2].find("Attribute c9 on Entity Cell is not a simple peg count"), std::string::npos)
        << written[2];

    PRAttribute* avg = manager->findAttribute("R", "Cell", "Drops_tavg");
    ASSERT_NE(avg, nullptr);
    EXPECT_EQ(static_cast<char>(avg->emitsAggregation()), 'u');
    EXPECT_EQ(static_cast<char>(avg->aggregation()), 'a');
    EXPECT_EQ(static_cast<char>(avg->timeAggregation()), 'a');
    PRAttribute* dev = manager->findAttribute("R", "Cell", "Drops_tstddev");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(static_cast<char>(dev->aggregation()), 'd');

    // A second build finds the same fields.
    const std::vector<std::string> fields =
        rows(admin, "select n.name || '|' || f.field_id from cvd_dict_name n join cvd_field_def f using (field_id) "
                    "where n.name like 'Drops_t%'");
    ASSERT_EQ(fields.size(), 2u);
    manager = dictfixture::dictionary();
    EXPECT_EQ(translate(1), 1);
    EXPECT_EQ(rows(admin, "select n.name || '|' || f.field_id from cvd_dict_name n join cvd_field_def f using "
                          "(field_id) where n.name like 'Drops_t%'"),
              fields);

    // Without the function the UDC is invalid, never valid with a hole in its text.
    run(admin, "ALTER FUNCTION cv_dictionary.get_time_function_field(text, text, text) RENAME TO gone");
    manager = dictfixture::dictionary();
    {
        tvtest::CaptureStderr err;
        EXPECT_EQ(translate(1), 1);
        EXPECT_NE(err.text().find("Unable to generate Aggregated field name for Cell.Drops"), std::string::npos);
    }
    const std::vector<std::string> failed = udcRows();
    run(admin, "ALTER FUNCTION cv_dictionary.gone(text, text, text) RENAME TO get_time_function_field");
    EXPECT_EQ(failed[0], "110|I|~|Unable to generate Aggregated field name for Cell.Drops\nTAvg(Drops)|N|U");

    // The translator is gone: the function table knows neither name.
    EXPECT_EQ(CvExpFunctionTable::findFunction("TAvg"), nullptr);
    EXPECT_EQ(CvExpFunctionTable::findFunction("TStddev"), nullptr);
}

// Without the write permission the time-aggregated field is only looked up: nothing is
// written, and the UDC compiles once a writing build has made the field.
TEST_F(TranslatorTest, WithoutPermissionTimeAggregatedFieldsAreOnlyFound) {
    udc(115, 10, "Avg", "TAvg([Cell]![Drops])");
    const char* const made = "select count(*)::text from cvd_field_def f join cvd_dict_name n using (field_id) "
                             "where n.name = 'Drops_tavg'";
    auto source = [&] {
        CvExpCalcDef* calc = manager->pdcTable().fetchCalcDef(manager->findEntityContext("1", "10"), "Avg");
        return calc ? std::string(calc->expressionText().data()) : std::string("(none)");
    };
    const std::vector<std::string> before = udcRows();
    const std::vector<std::string> fieldsBefore = rows(admin, "select count(*)::text from cvd_field_def");
    {
        tvtest::CaptureStderr err;
        EXPECT_EQ(translate(0), 1);
    }
    EXPECT_EQ(rows(admin, made), std::vector<std::string>{"0"});
    EXPECT_EQ(rows(admin, "select count(*)::text from cvd_field_def"), fieldsBefore);
    EXPECT_EQ(udcRows(), before);
    EXPECT_EQ(source(), "") << "not valid while the field does not exist";

    manager = dictfixture::dictionary();
    EXPECT_EQ(translate(1), 1);
    EXPECT_EQ(rows(admin, made), std::vector<std::string>{"1"});
    EXPECT_EQ(source(), "Drops_tavg");

    manager = dictfixture::dictionary();
    EXPECT_EQ(translate(0), 1);
    EXPECT_EQ(rows(admin, made), std::vector<std::string>{"1"});
    EXPECT_EQ(source(), "Drops_tavg");
    EXPECT_NE(manager->findAttribute("R", "Cell", "Drops_tavg"), nullptr);
}

// A valid formula whose rewritten text is longer than its row can hold fails with a message
// on its row (instead of failing every write and staying unmarked); a write that fails for
// another reason marks the row too.
TEST_F(TranslatorTest, RewrittenTextTooLongForItsRowIsRecordedAsAFailure) {
    std::string source = "[Cell]![Drops]";
    for (int i = 0; i < 199; ++i) source += " + [Cell]![Drops]";
    ASSERT_LT(source.size(), 4000u);
    udc(140, 20, "Long", source);
    udc(141, 10, "Short", "[Cell]![Drops] * 3");
    {
        tvtest::CaptureStderr err;
        EXPECT_EQ(translate(1), 1);
        EXPECT_EQ(err.text().find("Error: Executing SQL"), std::string::npos) << err.text();
        EXPECT_NE(err.text().find("Name = Long, Status = I, Error = Rewritten formula of Long is "), std::string::npos)
            << err.text();
    }
    std::vector<std::string> written = udcRows();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].substr(0, 36), "140|I|~|Rewritten formula of Long is") << written[0];
    EXPECT_NE(written[0].find("characters long, more than the 4000 that can be stored|N|U"), std::string::npos)
        << written[0];
    EXPECT_EQ(written[1], "141|V|(Drops * 3)|~|N|U");

    // A write refused by the database leaves the row marked with the failure.
    run(admin, "ALTER TABLE cvd_field_def ADD CONSTRAINT no_m CHECK (field_emits_aggregator <> 'M') NOT VALID");
    udc(142, 10, "UsesC9", "[Cell]![c9]");
    manager = dictfixture::dictionary();
    {
        tvtest::CaptureStderr err;
        EXPECT_EQ(translate(1), 1);
        EXPECT_NE(err.text().find("Error: Executing SQL"), std::string::npos) << err.text();
    }
    run(admin, "ALTER TABLE cvd_field_def DROP CONSTRAINT no_m");
    written = udcRows();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2].substr(0, 29), "142|I|~|Results not written: ") << written[2];
    EXPECT_NE(written[2].find("no_m"), std::string::npos) << written[2];
}

TEST_F(TranslatorTest, ReferencesToOtherEntitiesFollowTheRelation) {
    udc(120, 10, "Up", "[Bts]![BtsDrops] * 2");
    udc(121, 20, "Down", "[Cell]![Drops] + [Bts]![BtsDrops]");
    udc(122, 10, "Kept", "[Cell]![Calls]", "U");
    udc(123, 10, "Quote", "[O'Neil]![Drops]");
    udc(124, 10, "Across", "[Cpu]![CpuLoad]");
    EXPECT_EQ(translate(1), 1);
    const std::vector<std::string> written = udcRows();
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written[4], "124|V|AGGR(Bts.Cpu, CpuLoad)|~|Y|U");
    EXPECT_EQ(written[0], "120|V|(Bts.BtsDrops * 2)|~|N|U");
    EXPECT_EQ(written[1], "121|V|(AGGR(Cell, Drops) + BtsDrops)|~|N|U");
    EXPECT_EQ(written[2], "122|V|Calls|~|U|U");
    EXPECT_EQ(written[3], "123|I|~|Unable to translate field [O'Neil]![Drops]|N|U") << "stored unchanged";
}

// A UDC whose entity has no entity context fails alone, with its message on its row; the
// other UDCs are built and written.
TEST_F(TranslatorTest, MissingEntityContextFailsThatCounterOnly) {
    run(admin, "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (30, 'Switch')");
    run(admin, "INSERT INTO cvn_entity_context (entity_id, context_id) VALUES (30, 1)");
    udc(130, 30, "Lost", "1");
    udc(131, 10, "Kept", "[Cell]![Drops] + 1");
    {
        tvtest::CaptureStderr err;
        EXPECT_EQ(translate(1), 1);
        EXPECT_NE(err.text().find("Name = Lost, Status = I, Error = Cannot find EntityContext 30for UDC 130"),
                  std::string::npos)
            << err.text();
    }
    const std::vector<std::string> written = udcRows();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], "130|I|~|Cannot find EntityContext 30for UDC 130|N|U");
    EXPECT_EQ(written[1], "131|V|(Drops + 1)|~|N|U");
    EXPECT_NE(manager->findEntityContext("1", "10")->attributeFromName("Kept"), nullptr);
}

// Twenty UDCs, each using the one before it twice, so that each expands to twice the one
// before: the UDCs are built until one's expansion passes the bound, which is refused with
// its name; those after it fail on the refused one. The build ends in bounded work.
TEST_F(TranslatorTest, ChainedCountersStopAtTheExpansionBound) {
    constexpr int kChain = 20;
    auto name = [](int i) { return std::string(1, 'D').append(std::to_string(i)); };
    udc(300, 10, "D0", "[Cell]![Drops]");
    for (int i = 1; i < kChain; ++i) {
        const std::string before = "[Cell]![" + name(i - 1) + "]";
        udc(300 + i, 10, name(i).c_str(), before + " + " + before);
    }
    {
        tvtest::CaptureStderr err;
        EXPECT_EQ(translate(1, 1000), 1);
    }
    const std::vector<std::string> written = udcRows();
    ASSERT_EQ(written.size(), static_cast<size_t>(kChain));
    EXPECT_EQ(written[0], "300|V|Drops|~|N|U");
    // D(i) compiles to 2^(i+2) - 1 nodes: D7 has 511, D8 1023.
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(written[i], std::to_string(300 + i) + "|V|(" + name(i - 1) + " + " + name(i - 1) + ")|~|N|U");
    EXPECT_EQ(written[8], "308|I|~|Expansion of D8 has more than 1000 nodes|N|U");
    for (int i = 9; i < kChain; ++i) EXPECT_EQ(written[i].substr(0, 6), std::to_string(300 + i) + "|I|") << i;
    CvExpCalcDef* last = manager->pdcTable().fetchCalcDef(manager->findEntityContext("1", "10"), "D7");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->expressionText(), "(D6 + D6)");
    EXPECT_NE(last->node(), nullptr);
}

// Twenty UDCs, each using the one before it, listed last first (one becomes valid per pass):
// each is rewritten over the one before it, and its calculation expands to the whole chain,
// as the test expands it itself. UDCs that use each other, or themselves, stay refused.
TEST_F(TranslatorTest, AChainOfTwentyExpandsToTheWholeChainAndCyclesStayRefused) {
    constexpr int kChain = 20;
    auto name = [](int i) { return std::string(1, 'L').append(std::to_string(i)); };
    auto id = [](int i) { return 400 + kChain - 1 - i; };
    udc(id(0), 10, "L0", "[Cell]![Drops] + 1");
    for (int i = 1; i < kChain; ++i)
        udc(id(i), 10, name(i).c_str(), std::string("[Cell]![").append(name(i - 1)).append("] + [Cell]![Drops]"));
    udc(450, 10, "C1", "[Cell]![C2] + 1");
    udc(451, 10, "C2", "[Cell]![C1] * 2");
    udc(452, 10, "Self", "[Cell]![Self] + 1");
    {
        tvtest::CaptureStderr err;
        EXPECT_EQ(translate(1), 1);
    }
    std::vector<std::string> expanded{"(Drops + 1)"};
    for (int i = 1; i < kChain; ++i) expanded.push_back(std::string("(").append(expanded.back()).append(" + Drops)"));
    const std::vector<std::string> written = udcRows();
    ASSERT_EQ(written.size(), static_cast<size_t>(kChain + 3));
    PREntityContext* cell = manager->findEntityContext("1", "10");
    for (int i = 0; i < kChain; ++i) {
        SCOPED_TRACE(name(i));
        const std::string source =
            i == 0 ? std::string("(Drops + 1)") : std::string("(").append(name(i - 1)).append(" + Drops)");
        EXPECT_EQ(written[static_cast<size_t>(kChain - 1 - i)].substr(0, 10 + source.size()),
                  std::to_string(id(i)).append("|V|").append(source).append("|~|N"))
            << written[static_cast<size_t>(kChain - 1 - i)];
        CvExpCalcDef* calc = manager->pdcTable().fetchCalcDef(cell, name(i).c_str());
        ASSERT_NE(calc, nullptr);
        ASSERT_NE(calc->node(), nullptr);
        EXPECT_EQ(std::string(calc->node()->asString().data()), expanded[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(written[kChain], "450|I|~|Cannot expand predefined calculation: C2.\nPerhaps \"C2\" is invalid?\n|N|U");
    EXPECT_EQ(written[kChain + 1], "451|I|~|Cannot expand predefined calculation: C1.\nPerhaps \"C1\" is invalid?\n|N|U");
    EXPECT_EQ(written[kChain + 2], "452|I|~|Cannot expand predefined calculation: Self.\nPerhaps \"Self\" is invalid?\n|N|U");
}

// While a counter reference is expanded, no parse lock is held: another thread parses at once.
TEST_F(TranslatorTest, ExpansionsHoldNoParseLock) {
    struct Probing : Translator {
        using Translator::Translator;
        RWEString translateField(const RWEString& c, const RWEString& e, const RWEString& f) override {
            // A lock still held would keep the other thread waiting until this compile ends;
            // it is left to finish then on its own.
            auto result = std::make_shared<std::promise<bool>>();
            std::future<bool> parsed = result->get_future();
            std::thread([result] {
                const bool udcLockFree = UdcExpParser::_lock.try_lock();
                if (udcLockFree) UdcExpParser::_lock.unlock();
                CvExpParser parser;
                CvParserState state;
                state.text = "1 + 1";
                const bool ok = parser.parseExpression(state) && state.success;
                delete state.root;
                result->set_value(udcLockFree && ok);
            }).detach();
            if (parsed.wait_for(std::chrono::seconds(20)) == std::future_status::ready && parsed.get())
                ++parsedMeanwhile;
            ++asked;
            return Translator::translateField(c, e, f);
        }
        int asked = 0;
        int parsedMeanwhile = 0;
    };
    udc(310, 10, "P", "[Cell]![Drops] + [Bts]![BtsDrops]");
    Probing translator(manager.get(), dependencies);
    std::unique_ptr<CvXMLElement> data = udcData();
    EXPECT_EQ(translator.translate(data.get(), 0), 1);
    EXPECT_EQ(translator.asked, 2);
    EXPECT_EQ(translator.parsedMeanwhile, 2);
}

TEST(TranslatorAlone, NoContextAndNeutralReportAnswers) {
    FieldDependancyManager dependencies;
    {
        Translator none(nullptr, dependencies);
        EXPECT_EQ(none.translate(nullptr, 0), 0);
    }
    PRContextManager empty(0);
    Translator translator(&empty, dependencies);
    EXPECT_EQ(translator.translate(nullptr, 0), 0);
    EXPECT_EQ(translator.emitsAggregator("Cell", "Drops"), "U");
    ReportFunctionAccess& access = translator;
    RWTime when;
    EXPECT_TRUE(access.forecastGrowth(1).isNull());
    EXPECT_TRUE(access.nHighBusyHour(when, 1, 1, 1, 1.0).isNull());
    CvExpFunctionFingerprint fingerprint;
    for (const DoubleValue& v : {access.projectTime(1, when, fingerprint, 2.0, 1), access.trend(1, when, fingerprint, 1)}) {
        EXPECT_FALSE(v.isNull());
        EXPECT_EQ(v.value(), 0.0);
    }
    EXPECT_EQ(access.daysInReport(), 0);
    EXPECT_EQ(access.instanceName(3), "");
}

}  // namespace
