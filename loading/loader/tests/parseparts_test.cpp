// The parse of a large file in parts side by side: for each script and input, the objects
// (ids, source lines, values) and the messages of a parse with four threads are those of a
// parse on one thread, whether the parts are taken whole, stop early or are given up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "parserfixture.h"
#include "tracelog/trace.h"

ParserStream* makeParserStream(ParserStreamClient& client) { return new ldtest::TokenFileStream(client); }

namespace {

// One object as the parse left it.
struct Seen {
    std::string id;
    int line = 0;
    ldtest::ObjectValues values;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* out) { *out << s.id << "@" << s.line; }

struct Outcome {
    int result = 0;
    long fromParts = 0;
    std::map<std::string, std::vector<Seen>> objects;
    std::vector<std::string> messages;
};

struct Case {
    const char* name;
    const char* dg;
    // Extra body rows (state, pattern, source, actions) beside the CELL row.
    std::vector<std::vector<const char*>> rows;
    bool defaultRow;
    std::string input;
    bool partsTaken;  // whether lines must come from the parts
    const char* cellActions = nullptr;  // the CELL row's actions, when not cellRow
};

const char* const cellRow = "push Cell;setAttribute $D $T;enableEmptyFields;skip;collectLine;disableEmptyFields;pop";

Outcome parse(const Case& c, int threads) {
    // The setting is read once into the process's environment variables: set it there.
    CvEnvironment("CV_LOADER_BUILD_THREADS").putEnv(std::to_string(threads).c_str());
    LoaderDataManager::Settings settings;
    settings.maxErrors = 1000;
    ldtest::ParserRig rig(c.dg, settings);
    rig.script->addTransition("start", "hdr", "<default>", "<next>", "delimiters |;push File", 0);
    rig.script->addTransition("hdr", "date", "\"Vell\"", "<next>", "skip 5", 0);
    rig.script->addTransition("date", "time", "[0-9][0-9]/[0-9][0-9]/[0-9][0-9]", "<5>", "setArg D $$", 0);
    rig.script->addTransition("time", "body", "[0-9][0-9]:[0-9][0-9]", "<current>", "setArg T $$;skipLine", 0);
    rig.script->addTransition("body", "body", "\"CELL\"", "<next>", c.cellActions ? c.cellActions : cellRow, 0);
    for (const auto& r : c.rows) rig.script->addTransition(r[0], r[0], r[1], r[2], r[3], 0);
    if (c.defaultRow) rig.script->addTransition("body", "body", "<default>", "<next>", "", 0);
    rig.manager.watched = {"File", "Cell", "Sector"};
    PerformParser& p = rig.make();
    p.freeLastSection(false);
    Outcome out;
    out.result = p.parseFile(rig.input(c.input).c_str());
    out.fromParts = p.linesFromParts();
    // The input's path is the rig's own.
    const std::string path = rig.dir.file("input.txt");
    for (std::string m : rig.log.messages) {
        for (size_t at; (at = m.find(path)) != std::string::npos;) m.replace(at, path.size(), "<input>");
        out.messages.push_back(m);
    }
    // Ids count on through the process: each is kept as its distance from the first, as are
    // the relations' values (the parent's id).
    ModelFactory* files = rig.dg.findModelFactory("File");
    files->endOfDictionaryBuild();
    const long long first = files->objects().empty() ? 0 : std::atoll(files->objects()[0]->idValueText().data());
    auto relative = [&](const std::string& id) { return std::to_string(std::atoll(id.c_str()) - first); };
    for (const char* name : {"File", "Cell", "Sector"}) {
        ModelFactory* package = rig.dg.findModelFactory(name);
        if (!package) continue;
        package->endOfDictionaryBuild();
        const std::vector<ldtest::ObjectValues> values = ldtest::objectsOf(package);
        size_t i = 0;
        for (AttributeDictionary* o : package->objects()) {
            const auto* m = static_cast<ModelDictionary*>(o);
            ldtest::ObjectValues v = values[i++];
            for (const char* parent : {"File", "Cell"})
                if (v.count(parent)) v[parent] = relative(v[parent]);
            out.objects[name].push_back({relative(o->idValueText().data()), m->sourceLine(), v});
        }
        std::sort(out.objects[name].begin(), out.objects[name].end(),
                  [](const Seen& a, const Seen& b) { return std::stoll(a.id) < std::stoll(b.id); });
    }
    return out;
}

// The k9 header, then `lines` body lines from `line(i)`.
template <class Line>
std::string file(int lines, Line line) {
    std::string text = "Vell|k9strip|2.1|5|1|3|03/05/04|10:00 to 10:15|\n";
    for (int i = 1; i <= lines; ++i) text += line(i);
    return text;
}

std::string cell(int i) {
    // Repeated ids, empty and missing counters among them.
    const int id = i % 997 == 0 ? 5 : i;
    if (i % 301 == 0) return "CELL|" + std::to_string(id) + "||7|\n";
    if (i % 499 == 0) return "CELL|" + std::to_string(id) + "|9|\n";
    return "CELL|" + std::to_string(id) + "|" + std::to_string(i % 97) + "|" + std::to_string(i % 13) + "|\n";
}

const char* const flat = "(package File 0 (package Cell 5 STRING))\n";
const char* const nested = "(package File 0 (package Cell 5 STRING (package Sector 2 STRING)))\n";

std::vector<Case> cases() {
    std::vector<Case> all;
    all.push_back({"cells", flat, {}, true, file(6000, cell), true});
    // Tokens no row takes: each a numbered error, in line order, wherever a part stands.
    all.push_back({"unrecognised tokens", flat, {}, false, file(6000, [](int i) {
                       return i == 700 || i == 2500 || i == 2501 || i == 4400 || i == 5990 ? "JUNK|x|\n" : cell(i);
                   }),
                   true});
    // A day line changes an argument: parts after it do not start in the state they assumed.
    all.push_back({"a new day", flat, {{"body", "\"DAY\"", "<next>", "skip;setArg D $$"}}, true,
                   file(6000, [](int i) { return i == 3100 ? "DAY|03/06/04|\n" : cell(i); }), true});
    // A count carried from line to line: no line starts in the state a part started from,
    // so the parts hand over nothing and the main pass parses every line.
    all.push_back({"a running count", flat, {}, true, file(6000, cell), false,
                   "push Cell;incVariable N 1;setAttribute $D $N;enableEmptyFields;skip;collectLine;"
                   "disableEmptyFields;pop"});
    // A child of an object of the same line: a part has no id to relate it to and stops.
    all.push_back({"children", nested,
                   {{"body", "\"SECT\"", "<next>",
                     "push Cell;setAttribute $D $T;skip;collect 3;skip;push Sector;collect 2;pop;pop"}},
                   true, file(6000, [](int i) {
                       return i % 1000 == 500 ? "SECT|" + std::to_string(i) + "|1|2|s|t|\n" : cell(i);
                   }),
                   true});
    return all;
}

TEST(ParseParts, ObjectsAndMessagesAreThoseOfOneThread) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome one = parse(c, 1);
        const Outcome four = parse(c, 4);

        EXPECT_EQ(one.result, 1);
        EXPECT_EQ(four.result, one.result);
        EXPECT_EQ(one.fromParts, 0);
        if (c.partsTaken)
            EXPECT_GT(four.fromParts, 1000);
        else
            EXPECT_EQ(four.fromParts, 0);
        ASSERT_GE(one.objects.at("Cell").size(), 5990u);
        EXPECT_EQ(four.objects, one.objects);
        EXPECT_EQ(four.messages, one.messages);
    }
}

// What the cases rely on: the error case reports each token, the day line changes the
// date from there on, the count reaches the last line, and the child rows make children.
TEST(ParseParts, TheCasesShowWhatTheyAreAbout) {
    const std::vector<Case> all = cases();
    const Outcome errors = parse(all[1], 4);
    size_t utn = 0;
    for (const std::string& m : errors.messages) utn += m.rfind("UTN: Error(", 0) == 0;
    EXPECT_EQ(utn, 10u);
    const Outcome day = parse(all[2], 4);
    std::map<std::string, int> dates;
    for (const Seen& s : day.objects.at("Cell")) ++dates[s.values.at("f0")];
    EXPECT_EQ(dates.size(), 2u);
    EXPECT_GT(dates["03/06/04"], 2800);
    const Outcome count = parse(all[3], 4);
    EXPECT_EQ(count.objects.at("Cell").back().values.at("f1"), "6000");
    const Outcome children = parse(all[4], 4);
    EXPECT_EQ(children.objects.at("Sector").size(), 6u);
}

}  // namespace
