// exprcalc run as a child process: the answers of compiled expressions from outside.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "aggregatemodel.h"
#include "cellmodel.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {
using ChildRun = tvtest::ProgramRun;

// Runs exprcalc with the arguments; both output streams are read as they come.
ChildRun exprcalc(std::vector<std::string> args) {
    args.insert(args.begin(), EXPRCALC);
    ChildRun run = tvtest::runProgram(args);
    if (run.timedOut) ADD_FAILURE() << "exprcalc did not end";
    return run;
}
}  // namespace

TEST(Exprcalc, AnswersFromTheCommandLine) {
    struct Case {
        const char* text;
        int status;
        const char* out;
    };
    const Case cases[] = {
        {"1 + 2 * 3", 0, "INT 7\n"},
        {"2 ^ 3 ^ 2", 0, "DOUBLE 64.0\n"},
        {"-2 ^ 2", 0, "DOUBLE 4.0\n"},
        {"0 AND 1 ? 2 : 3", 0, "INT 0\n"},
        {"1 OR 0 ? 5 : 6", 0, "INT 1\n"},
        {"0 ? 1 : 0 ? 2 : 3", 0, "INT 3\n"},
        {"7 / 2", 0, "DOUBLE 3.5\n"},
        {"'2004/03/01' - '2004/02/01'", 0, "INT 29\n"},
        {"(5 % 0) = 1", 0, "INT 0\n"},
        {"!(5 % 0)", 0, "INT 1\n"},
        {"(5 % 0) + 1", 0, "null\n"},
        {"numToString(-3.5, 1, 6)", 0, "STRING -003.5\n"},
        {"ISNULL(nullInt())", 0, "INT 1\n"},
        {"vsum(2147483647, 1)", 0, "DOUBLE 2147483648.0\n"},
        {"isNull(1, 2, 3)", 1,
         "Invalid number of arguments for function isNull(). Expected 1 argument, not 3.\n"
         "isNull(1, 2, 3)\n"},
        {"getenv(\"DBPASSWD\")", 0, "null\n"},
        // Functions that run on an object run on one without attributes.
        {"nullValue(3, 2.5)", 0, "DOUBLE 3.0\n"},
        {"nullValue(nullInt(), 2)", 0, "INT 2\n"},
        {"inPolygon(5, 5, \"sq\")", 0, "INT 0\n"},
        {"hexToDec(\"FFFFFFFF\")", 0, "INT -1\n"},
        {"'3pm'", 0, " 15:00:00\n"},
        {"hour('11:30 pm')", 0, "INT 23\n"},
        {"SQRT(2.25) + abs(-1)", 0, "DOUBLE 2.5\n"},
        {"log(0)", 0, "Expression Error: Trying to calculate log(0)\nnull\n"},
        {"sqrt(\"a\")", 1,
         "Argument Type Mismatch: Function sqrt(). NUMBER expected, not STRING.\nsqrt(\"a\")\n"},
        {"1 2", 1, "Syntax Error: Last token parsed was \"2\" \n"},
        {"(1 + 2", 1, "Syntax Error: Unexpected end of expression.\n"},
        {"a=>b", 1, "Syntax Error: Last token parsed was \"=>\" \n"},
        {"", 1, "Empty Expression\n"},
        {"\"a\" * 2", 1, "Incompatible Operands: Cannot multiply STRING * INT\n(\"a\" * 2)\n"},
        {"1 ? 1 : \"a\"", 1,
         "Both Operands in Ternary  ?: must return the same type, not INT and STRING\nOperand1 = "
         "1\nOperand2 = \"a\"\n"},
    };
    setenv("DBPASSWD", "not for expressions", 1);
    std::string deep = "1";
    for (int i = 0; i < 1000; ++i) deep += " + 1";
    EXPECT_EQ(exprcalc({deep}).out,
              "Syntax Error: Expression nested too deeply (more than 1000 levels).\n");
    char year[8];
    const time_t now = time(nullptr);
    std::strftime(year, sizeof year, "%Y", localtime(&now));
    EXPECT_EQ(exprcalc({"year(sysdate())"}).out, std::string("INT ") + year + "\n");
    for (const Case& c : cases) {
        const ChildRun run = exprcalc({c.text});
        EXPECT_EQ(run.status, c.status) << c.text;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << c.text << "\n" << run.out;
    }
    EXPECT_EQ(exprcalc({}).status, 2);
}

// The switch prints the table once, when it is first built, ahead of the answer.
TEST(Exprcalc, PrintsTheFunctionTableWhenAsked) {
    setenv("CV_EXP_PRINT_FUNCTION_TABLE", "1", 1);
    const ChildRun run = exprcalc({"1 + 2"});
    unsetenv("CV_EXP_PRINT_FUNCTION_TABLE");
    const std::string rule = std::string(60, '-') + "\n";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.substr(0, rule.size()), rule) << run.out;
    const size_t table = run.out.find("Expression Function Table");
    EXPECT_NE(table, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("STRING numToString(NUMBER N, INT P [,INT W])"), std::string::npos);
    EXPECT_EQ(run.out.find(rule, table),
              run.out.size() - rule.size() - std::string("INT 3\n").size())
        << run.out;
    EXPECT_EQ(exprcalc({"1 + 2"}).out, "INT 3\n");
}

// Attribute paths and filters checked from outside, on a model read from a file.
TEST(Exprcalc, EvaluatesOnObjectsOfAFixtureModel) {
    const tvtest::ScratchDir scratch;
    const std::string dir = scratch.str();
    const std::string file = std::string(dir) + "/cells.fixture";
    std::ofstream(file) << ftest::cellModelText() << "calculation doubled \"load * 2\"\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
    } cases[] = {
        {{"--object", "cells:c1", "traffic + 1"}, 0, "DOUBLE 11.5\n"},
        {{"--object", "cells:c2", "traffic + 1"}, 0, "null\n"},
        {{"--object", "cells:c1", "sectors[type = 2].load"}, 0, "STRING {5}\n"},
        {{"--object", "cells:c1", "sectors[type = 2].doubled"}, 0, "STRING {10, }\n"},
        {{"--collection", "sectors", "cell.name + \"/\" + load"},
         0,
         "s1: STRING Cell one/5\ns2: STRING Cell one/7\ns3: null\ns4: STRING two/4\n"},
        {{"--object", "cells:c1", "nosuch"},
         1,
         "Unable to generate attribute spec from nosuch.\nnosuch is not a valid attribute of "
         "cells\n"},
        {{"--object", "cells:c9", "1"}, 2, ""},
        {{"--object", "towers:c1", "1"}, 2, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--fixture", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildRun run = exprcalc(args);
        EXPECT_EQ(run.status, c.status) << c.args.back();
        EXPECT_EQ(run.out, c.out) << c.args.back();
    }
    std::ofstream(file) << "collection cells\nobject c1 nosuch=1\n";
    EXPECT_EQ(exprcalc({"--fixture", file, "--object", "cells:c1", "1"}).status, 2);
}

// The geometry functions from outside: grid and latitude/longitude points of a model's
// sites against a polygon file, in the zone around 9 E 45 N.
TEST(Exprcalc, EvaluatesGeometryFunctions) {
    const tvtest::ScratchDir scratch;
    const std::string dir = scratch.str();
    const std::string model = std::string(dir) + "/sites.fixture";
    const std::string polygons = std::string(dir) + "/areas.polygons";
    std::ofstream(model) << "collection sites\n"
                            "attribute x INT\nattribute y INT\n"
                            "attribute lon STRING\nattribute lat STRING\n"
                            "object in x=5 y=5 lon=9 lat=45\n"
                            "object edge x=0 y=5 lon=\"9 01\" lat=45\n"
                            "object bad x=null y=5 lon=9 lat=95\n";
    // A square of side 10 at the origin and a 2 km cell around 9 E 45 N (500000, 4982733).
    std::ofstream(polygons) << "\"0\",\"square\",5\n0,0\n10,0\n10,10\n0,10\n0,0\n"
                               "\"1\",\"cell\",5\n499000,4982000\n501000,4982000\n"
                               "501000,4984000\n499000,4984000\n499000,4982000\n";
    const std::vector<std::string> zone{"--polygons", polygons, "--utm-zone", "9,45"};
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
    } cases[] = {
        {{"--fixture", model, "--collection", "sites", "inPolygon(x, y, \"square\")"},
         0,
         "in: INT 1\nedge: INT 0\nbad: INT 0\n"},
        {{"--fixture", model, "--collection", "sites", "inPolygon(lon, lat, \"cell\")"},
         0,
         "in: INT 1\nedge: INT 0\nbad: INT 0\n"},
        {{"--fixture", model, "--collection", "sites", "distance(x, y, 8, 9)"},
         0,
         "in: DOUBLE 5.0\nedge: DOUBLE 8.9442719099992\nbad: null\n"},
        {{"numToString(distance(\"9\", \"45\", \"9 00 01\", \"45\"), 3)"}, 0, "STRING 21.894\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = zone;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildRun run = exprcalc(args);
        EXPECT_EQ(run.status, c.status) << c.args.back();
        EXPECT_EQ(run.out, c.out) << c.args.back();
    }
    EXPECT_EQ(exprcalc({"distance(\"9\", \"45\", \"9\", \"45\")"}).out,
              "Function distance(): UTM conversion is unavailable.\n"
              "distance(\"9\", \"45\", \"9\", \"45\")\n");
    EXPECT_EQ(exprcalc({"--utm-zone", "9,95", "1"}).status, 2);
    EXPECT_EQ(exprcalc({"--polygons", "/nonexistent/areas", "1"}).status, 2);
}

// Aggregates over related objects, checked from outside.
TEST(Exprcalc, AggregatesOverAFixtureModel) {
    const tvtest::ScratchDir scratch;
    const std::string dir = scratch.str();
    const std::string file = std::string(dir) + "/areas.fixture";
    std::ofstream(file) << ftest::aggregateModelText();
    struct Case {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"--object", "areas:north", "variance(cells, load)"}, "DOUBLE 4.0\n"},
        {{"--object", "areas:north", "stddev(cells.load)"}, "DOUBLE 2.0\n"},
        {{"--object", "areas:north", "median(cells, load)"}, "DOUBLE 4.5\n"},
        {{"--object", "areas:big", "variance(cells, counter)"}, "DOUBLE 0.66666666666667\n"},
        {{"--object", "cells:c1", "rankDescending(20, carriers, traffic)"}, "INT 2\n"},
        {{"--collection", "areas", "count(cells)"},
         "north: INT 8\nsouth: INT 0\nmixed: INT 2\nbig: INT 3\nwide: INT 2\n"
         "narrow: INT 1\nlower: INT 1\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--fixture", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildRun run = exprcalc(args);
        EXPECT_EQ(run.status, 0) << c.args.back();
        EXPECT_EQ(run.out, c.out) << c.args.back();
    }
}

// The traffic functions from outside: the formulas answer while no offered-load table is
// loaded; with a table file named by CV_OFFEREDLOAD its rows answer the offered traffic.
TEST(Exprcalc, EvaluatesTheTrafficFunctions) {
    struct Case {
        const char* text;
        int status;
        const char* out;
        const char* err;
    };
    const char* const noTables =
        "Warning! $CV_OFFEREDLOAD not set. Erlang and Poisson offered load calculations will "
        "all return null.\n";
    const std::string unset99990 = std::string(noTables) + "DOUBLE 99990.0\n";
    const Case withoutTables[] = {
        {"gos(1, 1.0)", 0, "DOUBLE 0.5\n", ""},
        {"circuits(0.2, 1.0)", 0, "INT 2\n", ""},
        {"capacity(0, 0.02)", 0, "DOUBLE -0.98\n", ""},
        {"offTraffic(10, 9.9995)", 0, unset99990.c_str(), ""},
        {"gosCarried(10, 10.0)", 0, "null\n",
         "Warning: gosCarried\nGOS For Carried GOS Calculation. Parameters out of range:  "
         "circuits = 10, traffic_carried = 10.000000\n"},
        {"KaufmanPB(0, 1, 1.0, 1)", 0, "DOUBLE 0.5\n", ""},
        {"KaufmanPB(1, 1, 1.0, 1)", 0, "null\n", ""},
        {"delayProbabilityC(0, 7.5, 20.0, 180.0)", 0, "null\n", ""},
        {"numCircuitsC(7, 0.2, 20.0, 180.0)", 1,
         "Argument Type Mismatch for arg(0) in function numCircuitsC(). Expect DOUBLE, not "
         "INT.\nnumCircuitsC(7, 0.2, 20.0, 180.0)\n",
         ""},
    };
    unsetenv("CV_OFFEREDLOAD");
    for (const Case& c : withoutTables) {
        const ChildRun run = exprcalc({c.text});
        EXPECT_EQ(run.status, c.status) << c.text;
        EXPECT_EQ(run.out, c.out) << c.text;
        EXPECT_EQ(run.err, c.err) << c.text;
    }
    const ChildRun erlangC = exprcalc({"numCircuitsC(7.5, 0.2, 20.0, 180.0)"});
    EXPECT_EQ(erlangC.out.substr(0, 4), "INT ") << erlangC.out;

    const tvtest::ScratchDir scratch;
    const std::string tables = scratch.file("offeredload.txt");
    std::FILE* f = std::fopen(tables.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("10 500 700 900\n10 510 800 1000\n", f);
    std::fclose(f);
    setenv("CV_OFFEREDLOAD", tables.c_str(), 1);
    const Case withTables[] = {
        {"offTraffic(10, 5.05)", 0, "DOUBLE 7.5\n", ""},
        {"offTrafficP(10, 5.0)", 0, "DOUBLE 9.0\n", ""},
        {"offTraffic(11, 5.0)", 0, "null\n", ""},
        {"requiredCircuits(10, 0.0, 5.0)", 0, "INT 0\n", ""},
    };
    for (const Case& c : withTables) {
        const ChildRun run = exprcalc({c.text});
        EXPECT_EQ(run.status, c.status) << c.text;
        EXPECT_EQ(run.out, c.out) << c.text;
        EXPECT_EQ(run.err, c.err) << c.text;
    }
    unsetenv("CV_OFFEREDLOAD");
}
