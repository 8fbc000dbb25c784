// Bulk columns and the bulk inserter; the inserts run against the test database.
#include "dbext/bulkinserter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbext/bulkcolumn.h"
#include "dbext/dbexception.h"
#include "kit/exceptions.h"
#include "pooltest.h"
#include "testing/thrown.h"

namespace {

// The message of the CvException that f throws, or "" when it throws none.
template <class F>
std::string failure(F f) {
    return tvtest::messageOf(f, "");
}

TEST(BulkColumn, IsMadeByTypeNameInAnyLetterCase) {
    const struct {
        const char* type;
        bool takesUnsigned;  // addUnsignedInt adds a row
        bool refusesUnsigned;
    } cases[] = {
        {"INT", true, false},     {"int", true, false},   {"UINT", true, false},
        {"Long", false, true},    {"FLOAT", false, true}, {"double", false, true},
        {"STRING", false, false}, {"DATE", false, false}, {"DateTime", false, false},
        {"time", false, false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<BulkColumn> col = BulkColumn::columnFromType(c.type, "col", 4);
        ASSERT_NE(col, nullptr) << c.type;
        EXPECT_EQ(col->name(), "col");
        const std::string why = failure([&] { col->addUnsignedInt(7); });
        EXPECT_EQ(why,
                  c.refusesUnsigned ? "Internal error - addUnsignedInt not defined for type" : "")
            << c.type;
        EXPECT_EQ(col->entries(), c.takesUnsigned ? 1 : 0) << c.type;
    }
    EXPECT_EQ(failure([] { BulkColumn::columnFromType("NUMBER", "col", 4); }),
              "Unsupported column type: NUMBER");
}

TEST(BulkColumn, RefusesDateTextsThatDoNotReadAndStaysUnchanged) {
    BulkDateColumn dates("d", 4);
    dates.addValue("2005/03/01 12:30:00");
    for (const char* text : {"2005-03-01", "", "2005/03/01"}) {
        EXPECT_EQ(failure([&] { dates.addValue(text); }),
                  std::string("Couldn't parse date: ") + text);
    }
    BulkDateColumn seconds("s", 4);
    seconds.format("RWTime");
    seconds.addValue("3000000000");
    seconds.addValue(" 42 ");
    for (const char* text : {"12abc", "", "-5", "x", "99999999999999999999", "255579753600"}) {
        EXPECT_EQ(failure([&] { seconds.addValue(text); }),
                  std::string("Couldn't parse date: ") + text);
    }
    EXPECT_EQ(dates.entries(), 1);
    EXPECT_EQ(seconds.entries(), 2);

    seconds.format("rwtime");  // the format name is matched with case: a strptime format now
    EXPECT_NE(failure([&] { seconds.addValue("3000000000"); }), "");
}

// A text beyond the column's range, or no number at all, is refused and the column keeps
// its rows.
TEST(BulkColumn, NumberTextsOutOfRangeOrNotNumbersAreRefused) {
    BulkBasetypeColumn<int> ints("i", 4);
    BulkBasetypeColumn<long> longs("l", 4);
    ints.addValue("2147483647");
    ints.addValue("-2147483648");
    longs.addValue("99999999999");
    EXPECT_EQ(failure([&] { ints.addValue("99999999999"); }), "\"99999999999\" is out of range for int");
    EXPECT_EQ(failure([&] { ints.addValue("-2147483649"); }), "\"-2147483649\" is out of range for int");
    EXPECT_EQ(failure([&] { ints.addValue(" 7x"); }), "\" 7x\" is not a number");
    EXPECT_EQ(failure([&] { longs.addValue("99999999999999999999"); }),
              "\"99999999999999999999\" is out of range for long");
    BulkBasetypeColumn<unsigned> unsigneds("u", 4);
    EXPECT_EQ(failure([&] { unsigneds.addValue("-1"); }), "\"-1\" is out of range for unsigned");
    BulkBasetypeColumn<float> floats("f", 4);
    EXPECT_EQ(failure([&] { floats.addValue("1e39"); }), "\"1e39\" is out of range for float");
    BulkBasetypeColumn<double> doubles("d", 4);
    EXPECT_EQ(failure([&] { doubles.addValue("-inf"); }), "\"-inf\" is out of range for double");
    EXPECT_EQ(ints.entries(), 2);
    EXPECT_EQ(longs.entries(), 1);
    EXPECT_EQ(unsigneds.entries() + floats.entries() + doubles.entries(), 0);
}

TEST(BulkColumn, NeverHoldsMoreThanItsCapacity) {
    BulkBasetypeColumn<int> col("i", 2);
    col.append(1);
    col.setNull();
    EXPECT_EQ(failure([&] { col.append(3); }), "Bulk column i is full: it holds 2 values");
    EXPECT_NE(failure([&] { col.addValue(""); }), "");
    EXPECT_EQ(col.entries(), 2);
    col.clear();
    col.append(5);
    EXPECT_EQ(col.entries(), 1);
    BulkBasetypeColumn<double> none("d", -3);
    EXPECT_NE(failure([&] { none.append(1.0); }), "");
}

TEST(BulkColumn, SlicesEndAtTheValuesHeld) {
    RWDBBulkInserter inserter;  // binds nothing
    RWDBConnection connection;
    BulkBasetypeColumn<int> ints("i", 10);
    BulkStringColumn texts("s", 10);
    BulkDateColumn dates("d", 10);
    for (int i = 0; i < 10; ++i) {
        ints.append(i);
        texts.addValue("x");
        dates.addTime(RWTime(3000000000UL));
    }
    for (BulkColumn* col : std::vector<BulkColumn*>{&ints, &texts, &dates}) {
        EXPECT_EQ(col->appendColumn(inserter, connection, 8, 5), 2) << col->name();
        EXPECT_EQ(col->appendColumn(inserter, connection, 0, 5), 5) << col->name();
        EXPECT_EQ(col->appendColumn(inserter, connection, 10, 5), 0) << col->name();
        EXPECT_EQ(col->appendColumn(inserter, connection, -1, 5), 0) << col->name();
        EXPECT_EQ(col->appendColumn(inserter, connection, 2147483000, 1000), -2147482990)
            << col->name();
    }
}

class BulkInsertTest : public PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        conn = RWEDBManager::connection(def, 0);
        exec("DROP TABLE IF EXISTS bulk_rows, bulk_batches, bulk_types");
        exec("CREATE TABLE bulk_rows (id int CHECK (id <> 1500), name text)");
        // One row per insert statement with the number of rows it inserted.
        exec("CREATE TABLE bulk_batches (seq serial, n bigint)");
        exec(
            "CREATE OR REPLACE FUNCTION count_batch() RETURNS trigger LANGUAGE plpgsql AS"
            " $$BEGIN INSERT INTO bulk_batches (n) SELECT count(*) FROM new_rows;"
            " RETURN NULL; END$$");
        exec(
            "CREATE TRIGGER count_batch AFTER INSERT ON bulk_rows REFERENCING NEW TABLE AS"
            " new_rows FOR EACH STATEMENT EXECUTE FUNCTION count_batch()");
    }

    void exec(const RWCString& sql) { conn->executeSql(sql); }

    std::vector<long> column(const char* sql) {
        std::vector<long> values;
        RWDBReader rd = conn->executeSql(sql).table().reader();
        while (rd()) {
            long v = 0;
            rd >> v;
            values.push_back(v);
        }
        return values;
    }

    // An inserter into bulk_rows holding ids first .. first+n-1.
    void fill(RWEBulkInserter& ins, int first, int n) {
        for (int i = first; i < first + n; ++i) {
            ins.getColumn(0)->addValue(RWEString(i));
            ins.getColumn(1)->addValue("row " + RWEString(i));
        }
    }

    SmartPtr<RWDBConnection> conn;
};

TEST_F(BulkInsertTest, ConvertsEveryColumnTypeFromText) {
    exec(
        "CREATE TABLE bulk_types (i int, l bigint, u bigint, f real, d double precision,"
        " s text, t timestamp(0), r timestamp(0))");
    RWEBulkInserter ins("BULK_TYPES");
    const char* types[] = {"INT", "LONG", "UINT", "FLOAT", "DOUBLE", "STRING", "DATE", "TIME"};
    const char* names[] = {"i", "l", "u", "f", "d", "s", "t", "r"};
    for (int c = 0; c < 8; ++c) ins.addColumn(types[c], names[c], 8);
    ins.getColumn(7)->format("RWTime");
    const std::vector<std::vector<const char*>> rows = {
        {"42", "5000000000", "42", "0.1", "2.5", "abc", "2005/03/01 12:30:00", "3000000000"},
        {"", "", "", "", "", "", "2005/03/01 00:00:00", "0"},
        {" 7 ", "-3", "", "0", "1e3", "tab\there", "2005/12/31 23:59:59", "2177452800"},
        {"0", "99999999999", "", "", "", "back\\slash", "1999/01/01 00:00:00", "1"},
        {"2147483647", "0", "4294967295", "", "", "", "1999/01/01 00:00:00", "1"},
    };
    for (const auto& row : rows)
        for (int c = 0; c < 8; ++c) ins.getColumn(c)->addValue(row[c]);
    ins.execute(*conn);

    RWDBReader rd = conn->executeSql(
                            "SELECT i, l, u, f::float8, d, s, t, r FROM bulk_types"
                            " ORDER BY t, i NULLS FIRST")
                        .table()
                        .reader();
    struct Row {
        RWDBNullIndicator iNull, lNull, uNull, fNull, dNull, sNull, rNull;
        int i = -1;
        long l = -1;
        unsigned long u = 0;
        double f = -1, d = -1;
        RWCString s;
        RWDBDateTime t;
        RWTime r;
    };
    std::vector<Row> got;
    while (rd()) {
        Row x;
        rd >> x.iNull >> x.i >> x.lNull >> x.l >> x.uNull >> x.u >> x.fNull >> x.f >> x.dNull >>
            x.d >> x.sNull >> x.s >> x.t >> x.rNull >> x.r;
        got.push_back(x);
    }
    ASSERT_EQ(got.size(), 5u);
    // 1999.
    EXPECT_EQ(got[0].i, 0);
    EXPECT_EQ(got[0].l, 99999999999L);
    EXPECT_TRUE(got[0].uNull);
    EXPECT_EQ(got[0].s, "back\\slash");
    EXPECT_EQ(got[0].r, RWTime(1UL));
    EXPECT_EQ(got[1].i, 2147483647);
    EXPECT_EQ(got[1].u, 4294967295ul);
    EXPECT_TRUE(got[1].sNull);  // an empty text is an empty string, stored as NULL
    // 2005-03-01 00:00: empty numeric texts are nulls; kit time 0 is no time.
    EXPECT_TRUE(got[2].iNull && got[2].lNull && got[2].uNull && got[2].fNull && got[2].dNull);
    EXPECT_TRUE(got[2].rNull);
    // 2005-03-01 12:30 local time; 3,000,000,000 kit seconds.
    EXPECT_EQ(got[3].t, RWDBDateTime(RWDate(1, 3, 2005), 12, 30, 0));
    EXPECT_EQ(got[3].i, 42);
    EXPECT_EQ(got[3].l, 5000000000L);
    EXPECT_EQ(got[3].u, 42ul);
    EXPECT_EQ(got[3].f, static_cast<double>(0.1f));
    EXPECT_EQ(got[3].d, 2.5);
    EXPECT_EQ(got[3].s, "abc");
    EXPECT_EQ(got[3].r, RWTime(3000000000UL));
    // 2005-12-31: blanks around a number.
    EXPECT_EQ(got[4].i, 7);
    EXPECT_EQ(got[4].l, -3);
    EXPECT_TRUE(got[4].uNull);
    EXPECT_EQ(got[4].f, 0.0);
    EXPECT_EQ(got[4].d, 1000.0);
    EXPECT_EQ(got[4].s, "tab\there");
    EXPECT_EQ(got[4].r, RWTime(2177452800UL));
}

TEST_F(BulkInsertTest, Sends2500RowsInThreeBatches) {
    {
        // Each batch a statement of its own; streamed, the batches form one statement.
        RWEBulkInserter waiting("bulk_rows");
        waiting.streamBatches(false);
        waiting.addColumn("INT", "id", 2500);
        waiting.addColumn("STRING", "name", 2500);
        fill(waiting, 100000, 2500);
        waiting.execute(*conn);
        EXPECT_EQ(column("SELECT n FROM bulk_batches ORDER BY seq"),
                  (std::vector<long>{1000, 1000, 500}));
        exec("TRUNCATE bulk_rows, bulk_batches");
    }
    RWEBulkInserter ins("bulk_rows");
    ins.addColumn("INT", "id", 2500);
    ins.addColumn("STRING", "name", 2500);
    fill(ins, 0, 1000);
    fill(ins, 2000, 1500);  // no id 1500
    ins.execute(*conn);
    EXPECT_EQ(column("SELECT n FROM bulk_batches ORDER BY seq"), std::vector<long>{2500});
    EXPECT_EQ(column("SELECT count(DISTINCT id) FROM bulk_rows"), std::vector<long>{2500});
    EXPECT_EQ(column("SELECT count(*) FROM bulk_rows WHERE name = 'row ' || id"),
              std::vector<long>{2500});

    // Emptied and filled again, only the new rows go.
    ins.clearColumns();
    fill(ins, 10000, 3);
    ins.execute(*conn);
    EXPECT_EQ(column("SELECT count(*) FROM bulk_rows"), std::vector<long>{2503});
    EXPECT_EQ(column("SELECT n FROM bulk_batches ORDER BY seq DESC LIMIT 1"), std::vector<long>{3});
    EXPECT_EQ(column("SELECT count(*) FROM bulk_batches"), std::vector<long>{2});
}

TEST_F(BulkInsertTest, RefusesColumnsOfUnequalLengthWithoutInserting) {
    RWEBulkInserter ins("bulk_rows");
    ins.addColumn("INT", "id", 10);
    ins.addColumn("STRING", "name", 10);
    fill(ins, 0, 3);
    ins.getColumn(0)->addValue("3");
    EXPECT_EQ(failure([&] { ins.execute(*conn); }),
              "Bulk insert into bulk_rows refused: column name holds 3 values, column id holds 4");
    EXPECT_EQ(column("SELECT count(*) FROM bulk_rows"), std::vector<long>{0});
    EXPECT_THROW(ins.getColumn(2), RWBoundsErr);
    EXPECT_THROW(ins.getColumn(-1), RWBoundsErr);
    EXPECT_THROW(ins.addColumn("NUMBER", "x", 1), CvException);
    EXPECT_EQ(ins.columnCount(), 2);
}

TEST_F(BulkInsertTest, WithoutColumnsOrRowsNothingHappens) {
    RWEBulkInserter none("bulk_rows");
    none.execute(*conn);
    RWEBulkInserter empty("bulk_rows");
    empty.addColumn("INT", "id", 10);
    empty.execute(*conn);
    EXPECT_EQ(column("SELECT count(*) FROM bulk_batches"), std::vector<long>{0});
}

TEST_F(BulkInsertTest, AFailedBatchLeavesNoRowsOfTheExecuteBehind) {
    RWEBulkInserter ins("bulk_rows");
    ins.addColumn("INT", "id", 2000);
    ins.addColumn("STRING", "name", 2000);
    fill(ins, 0, 2000);  // id 1500, in the second batch, breaks the check
    EXPECT_THROW(ins.execute(*conn), CvDBException);
    EXPECT_FALSE(conn->inTransaction());
    EXPECT_EQ(column("SELECT count(*) FROM bulk_rows"), std::vector<long>{0});

    // Inside the caller's transaction only the rows of the execute go; the transaction lives on.
    conn->beginTransaction();
    exec("INSERT INTO bulk_rows VALUES (-1, 'mine')");
    EXPECT_THROW(ins.execute(*conn), CvDBException);
    EXPECT_EQ(column("SELECT id FROM bulk_rows"), std::vector<long>{-1});
    conn->commitTransaction();
    EXPECT_EQ(column("SELECT id FROM bulk_rows"), std::vector<long>{-1});

    RWEBulkInserter missing("no_such_table");
    missing.addColumn("INT", "id", 1)->addValue("1");
    EXPECT_THROW(missing.execute(*conn), CvDBException);
}

// Texts that COPY's text form gives a meaning, and bytes beyond ASCII (the database is LATIN1).
const std::vector<std::string> kSpecialTexts = {
    "tab\there",
    "line\nbreak",
    "carriage\rreturn",
    "back\\slash",
    "\\N",
    "\\\\N",
    "\\.",
    "end\\",
    "\t",
    "\n",
    " ",
    "N",
    "caf\xe9",
    "\xa0\xff\x80\x9f",
    "mixed\t\\N\n\xe4",
};

TEST_F(BulkInsertTest, SpecialCharactersArriveUnchanged) {
    // Waiting batches (text form), streamed ones (binary form), and streamed ones in the text
    // form, which a column without a binary match (numeric) brings about.
    for (const int variant : {0, 1, 2}) {
        SCOPED_TRACE(variant);
        exec("DROP TABLE IF EXISTS bulk_texts");
        exec("CREATE TABLE bulk_texts (n int, s text, v varchar(40), x numeric)");
        RWEBulkInserter ins("bulk_texts");
        ins.streamBatches(variant != 0);
        ins.addColumn("INT", "n", 64);
        ins.addColumn("STRING", "s", 64);
        ins.addColumn("STRING", "v", 64);
        if (variant == 2) ins.addColumn("DOUBLE", "x", 64);
        for (size_t i = 0; i < kSpecialTexts.size(); ++i) {
            ins.getColumn(0)->addValue(RWEString(static_cast<int>(i)));
            ins.getColumn(1)->addValue(kSpecialTexts[i].c_str());
            ins.getColumn(2)->addValue(kSpecialTexts[i].c_str());
            if (variant == 2) ins.getColumn(3)->addValue("0.5");
        }
        ins.execute(*conn);
        RWDBReader rd =
            conn->executeSql("SELECT n, s, v FROM bulk_texts ORDER BY n").table().reader();
        size_t rows = 0;
        while (rd()) {
            int n = -1;
            RWCString text, varying;
            rd >> n >> text >> varying;
            ASSERT_LT(static_cast<size_t>(n), kSpecialTexts.size());
            EXPECT_EQ(text.str(), kSpecialTexts[static_cast<size_t>(n)]) << n;
            EXPECT_EQ(varying.str(), kSpecialTexts[static_cast<size_t>(n)]) << n;
            ++rows;
        }
        EXPECT_EQ(rows, kSpecialTexts.size());
    }
}

// The texts of one mixed row: every column type, empty texts (nulls), odd numbers, special
// characters.
std::vector<std::string> mixedRow(int r) {
    auto pick = [&](const std::vector<std::string>& choices, int salt) {
        return choices[static_cast<size_t>((r * 7919 + salt * 104729) % 9973) % choices.size()];
    };
    const std::string n = std::to_string(r);
    std::vector<std::string> row = {
        n,
        pick({"", "42", " 7 ", "-2147483648", "2147483647", n}, 1),
        pick({"", "5000000000", "-3", "0", "9223372036854775807", n + "000"}, 2),
        pick({"", "4294967295", "0", n}, 3),
        pick({"", "0.1", "1e3", "-0.0", "3.4e38", "1e-45", n + ".25"}, 4),
        pick({"", "2.5", "1e308", "-1e-300", "4.9e-324", "0.30000000000000004", n + ".125"}, 5),
        pick({""}, 0),  // replaced below
        pick({"2005/03/01 12:30:00", "1999/12/31 23:59:59", "2038/01/19 03:14:08",
              "1970/01/01 00:00:00"},
             7),
        pick({"0", "1", "3000000000", "2177452800"}, 8),
    };
    row[6] = kSpecialTexts[static_cast<size_t>(r) % kSpecialTexts.size()] + pick({"", "x"}, 6);
    if (r % 11 == 0) row[6].clear();
    return row;
}

// Writes rows first .. first+n-1 of the mixed rows into table through an inserter.
void loadMixed(RWDBConnection& conn, const RWEString& table, bool streamed, int first, int n,
               const std::vector<int>& duplicates = {}) {
    RWEBulkInserter ins(table);
    ins.streamBatches(streamed);
    const char* types[] = {"INT",    "INT",  "LONG", "UINT",   "FLOAT", "DOUBLE",
                           "STRING", "DATE", "DATE", "STRING", "STRING"};
    const char* names[] = {"id", "i", "l", "u", "f", "d", "s", "t", "r", "v", "c"};
    for (int c = 0; c < 11; ++c) ins.addColumn(types[c], names[c], n + 1);
    ins.getColumn(8)->format("RWTime");
    for (int r = first; r < first + n; ++r) {
        std::vector<std::string> row = mixedRow(r);
        for (const int d : duplicates)
            if (r == d) row[0] = std::to_string(first);  // a key taken earlier in this execute
        row.push_back(row[6]);                           // the text again, as varchar and as char
        row.push_back(row[6]);
        for (int c = 0; c < 11; ++c)
            ins.getColumn(c)->addValue(row[static_cast<size_t>(c)].c_str());
    }
    ins.execute(conn);
}

// The message of the CvDBException that f throws, or "" when it throws none.
template <class F>
std::string dbFailure(F f) {
    try {
        f();
    } catch (const CvDBException& e) {
        return (e.asString() + " / " + e.vendorMessage() + " / " + e.code()).str();
    }
    return "";
}

TEST_F(BulkInsertTest, StreamedAndWaitingBatchesGiveIdenticalTables) {
    std::string failures[2][3];
    for (int k = 0; k < 2; ++k) {
        const bool streamed = k == 1;
        exec("DROP TABLE IF EXISTS bulk_mix");
        exec(
            "CREATE TABLE bulk_mix (id int PRIMARY KEY, i int, l bigint, u bigint, f real,"
            " d float8, s text, t timestamp(0), r timestamp(0), v varchar(30), c char(30))");
        loadMixed(*conn, "bulk_mix", streamed, 0, 10000);
        // A unique-key violation in the fourth batch of 5000 rows: nothing of it is kept.
        failures[k][0] =
            dbFailure([&] { loadMixed(*conn, "bulk_mix", streamed, 20000, 5000, {23500}); });
        // A failure in the last batch.
        failures[k][1] =
            dbFailure([&] { loadMixed(*conn, "bulk_mix", streamed, 30000, 2500, {32499}); });
        // Inside the caller's transaction: the caller's own row stays, the transaction lives.
        conn->beginTransaction();
        exec("INSERT INTO bulk_mix (id, s) VALUES (-1, 'mine')");
        failures[k][2] =
            dbFailure([&] { loadMixed(*conn, "bulk_mix", streamed, 40000, 1500, {40999}); });
        loadMixed(*conn, "bulk_mix", streamed, 50000, 1200);
        conn->commitTransaction();
        EXPECT_FALSE(conn->inTransaction());
        const RWEString kept = streamed ? "bulk_streamed" : "bulk_waiting";
        exec("ALTER TABLE bulk_mix RENAME TO " + kept);
        exec("ALTER INDEX bulk_mix_pkey RENAME TO " + kept + "_pkey");
    }
    for (int f = 0; f < 3; ++f) {
        EXPECT_NE(failures[0][f].find("ORA-00001"), std::string::npos) << failures[0][f];
        EXPECT_EQ(failures[0][f], failures[1][f]) << f;
    }
    EXPECT_EQ(column("SELECT count(*) FROM bulk_streamed"), std::vector<long>{11201});
    EXPECT_EQ(column("SELECT count(*) FROM bulk_waiting"), std::vector<long>{11201});
    EXPECT_EQ(column("SELECT count(*) FROM (SELECT * FROM bulk_waiting EXCEPT ALL"
                     " SELECT * FROM bulk_streamed) x"),
              std::vector<long>{0});
    EXPECT_EQ(column("SELECT count(*) FROM (SELECT * FROM bulk_streamed EXCEPT ALL"
                     " SELECT * FROM bulk_waiting) x"),
              std::vector<long>{0});
    // The mix held what it should: nulls and every kind of text.
    EXPECT_GT(column("SELECT count(*) FROM bulk_streamed WHERE s IS NULL")[0], 0);
    EXPECT_GT(column("SELECT count(*) FROM bulk_streamed WHERE u IS NULL")[0], 0);
    EXPECT_GT(column("SELECT count(*) FROM bulk_streamed WHERE r IS NULL")[0], 0);
    EXPECT_GT(column("SELECT count(*) FROM bulk_streamed WHERE s LIKE '%' || chr(9) || '%'")[0], 0);
}

TEST_F(BulkInsertTest, AFailedDeferredCopyFailsTheNextStatementOnly) {
    // The kit's deferred answer: the failure surfaces once, at the next operation.
    RWDBConnection c = conn->database().connection();
    c.setErrorHandler(nullptr);
    c.executeSql("CREATE TEMP TABLE once (x int CHECK (x < 5))");
    RWDBTable t = c.database().table("once");
    RWDBVector<int> values(3);
    for (size_t i = 0; i < 3; ++i) values[i] = static_cast<int>(i) * 4;  // 8 breaks the check
    RWDBBulkInserter ins = t.bulkInserter(c);
    ins.setErrorHandler(nullptr);
    ins["x"] << values;
    EXPECT_TRUE(ins.executeDeferred().isValid());
    EXPECT_FALSE(c.inTransaction());
    const RWDBStatus next = c.executeSql("SELECT 1").status();
    EXPECT_EQ(next.sqlState(), "23514") << next.message();  // the check's own error
    EXPECT_TRUE(c.executeSql("SELECT 1").isValid());
    RWDBReader rd = c.executeSql("SELECT count(*) FROM once").table().reader();
    long rows = -1;
    if (rd()) rd >> rows;
    EXPECT_EQ(rows, 0);
}

}  // namespace
