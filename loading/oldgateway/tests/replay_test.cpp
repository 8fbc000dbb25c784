// Replay settings of packages: reading the replay form (initial and later readings), the
// error lines, the slice arithmetic, the setters, the event settings applied to objects,
// and the gateway's saved and restored replay state over packages from files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "gwmodel/sorter.h"
#include "kit/collections.h"
#include "modeltest.h"
#include "oldgateway/replayconfiguration.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/scratch.h"

namespace {

using gwtest::Model;
using Strings = std::vector<std::string>;

RWTime at(const char* text) {
    std::tm tm{};
    EXPECT_NE(::strptime(text, "%m/%d/%Y %H:%M:%S", &tm), nullptr) << text;
    return RWTime(&tm);
}

std::string clock(const RWTime& t) {
    return t.asString("%H:%M:%S").data();
}

std::unique_ptr<FormFileEntry> form(const std::string& text) {
    auto e = std::make_unique<FormFileEntry>();
    EXPECT_EQ(e->readFromString(text.c_str()), 1) << text;
    return e;
}

class Replay : public ::testing::Test {
  protected:
    Model m;
    ModelFactory* p = m.add("p { STRING Id STRING name INT cnt }");

    void SetUp() override {
        m.gw->warmStart();
        const char* rows[][3] = {{"a", "x", "2"}, {"b", "", "7"}, {"c", "z", "0"}, {"d", "w", "5"}};
        for (auto& r : rows) {
            ModelDictionary* o = Model::make(p, r[0], {{"cnt", r[2]}});
            if (*r[1])
                Model::set(o, "name", r[1]);
            else
                o->fetch(p->findAttributeDef("name"))->isNull(1);
        }
        p->endOfDictionaryBuild();
    }
    // The settings read from the package's entry `body`; the error lines in `errors`.
    std::unique_ptr<ReplayConfiguration> read(const std::string& body, std::string* errors = nullptr) {
        const auto top = form("(REPLAY_CONFIGURATION (PACKAGE other (INTERVAL 5)) (PACKAGE p " + body + "))");
        tvtest::CaptureStderr err;
        auto c = std::make_unique<ReplayConfiguration>(p, top.get());
        if (errors) *errors = err.take();
        return c;
    }
    static std::string times(const char* start, const char* end, int interval) {
        return std::string("(START_TIME \"01/02/2026 ") + start + "\") (END_TIME \"01/02/2026 " + end +
               "\") (INTERVAL " + std::to_string(interval) + ")";
    }
    static Strings slices(const ReplayConfiguration& c) {
        Strings out;
        for (int i = 0; i < c.slices(); ++i) {
            RWTime from, to;
            EXPECT_TRUE(c.getSliceTimes(i, from, to));
            out.push_back(clock(from) + "-" + clock(to));
        }
        return out;
    }
};

TEST_F(Replay, SlicesStartWithTheLookBackAndEndAtTheEndTime) {
    struct Case {
        const char* start;
        const char* end;
        int interval;
        Strings slices;
    } cases[] = {
        {"10:00:00", "11:00:00", 600,
         {"09:00:00-10:00:00", "10:00:00-10:10:00", "10:10:00-10:20:00", "10:20:00-10:30:00",
          "10:30:00-10:40:00", "10:40:00-10:50:00", "10:50:00-11:00:00"}},
        {"10:00:00", "10:25:00", 600,
         {"09:00:00-10:00:00", "10:00:00-10:10:00", "10:10:00-10:20:00", "10:20:00-10:25:00"}},
        {"10:00:00", "10:00:01", 3600, {"09:00:00-10:00:00", "10:00:00-10:00:01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        std::string errors;
        auto r = read(times(c.start, c.end, c.interval), &errors);
        EXPECT_EQ(errors, "");
        EXPECT_TRUE(r->valid());
        EXPECT_EQ(slices(*r), c.slices);
    }

    std::string errors;
    auto same = read(times("10:00:00", "10:00:00", 600), &errors);
    EXPECT_EQ(errors, "Replay Error: END_TIME must be > START_TIME for package p\n");
    EXPECT_FALSE(same->valid());
    EXPECT_EQ(same->slices(), 1);

    auto seven = read(times("10:00:00", "11:00:00", 600));
    ASSERT_EQ(seven->slices(), 7);
    RWTime from, to;
    for (int bad : {7, -1}) {
        tvtest::CaptureStderr err;
        EXPECT_FALSE(seven->getSliceTimes(bad, from, to));
        EXPECT_EQ(err.take(), "Replay Error: Invalid Slice number " + std::to_string(bad) + " for package p\n");
    }
}

TEST_F(Replay, SettersRefuseAnEndBeforeTheStartAndAnEmptyInterval) {
    auto r = read(times("10:00:00", "11:00:00", 600));
    EXPECT_FALSE(r->changed());
    tvtest::CaptureStderr err;
    r->endTime(r->startTime() - 1);
    r->intervalInSeconds(0);
    EXPECT_EQ(err.take(),
              "Replay Error: END_TIME must be > START_TIME for package p\n"
              "Replay Error: Invalid INTERVAL specified for package p (0)\n");
    EXPECT_TRUE(r->changed());
    EXPECT_EQ(clock(r->endTime()), "11:00:00");
    EXPECT_EQ(r->intervalInSeconds(), 600);
    EXPECT_EQ(r->slices(), 7);

    r->intervalInSeconds(1800);
    EXPECT_EQ(r->slices(), 3);
    r->lookbackInSeconds(60);
    EXPECT_EQ(slices(*r).front(), "09:59:00-10:00:00");
    // A start moved past the end leaves the look-back slice only.
    r->startTime(at("01/02/2026 12:00:00"));
    EXPECT_EQ(r->slices(), 1);

    auto fresh = read("");
    for (auto set : std::vector<std::function<void(ReplayConfiguration&)>>{
             [](ReplayConfiguration& c) { c.mode(ReplayConfiguration::MODE_LOWEST); },
             [](ReplayConfiguration& c) { c.showClears(1); },
             [](ReplayConfiguration& c) { c.objectFilter(""); },
             [](ReplayConfiguration& c) { c.lookbackInSeconds(5); },
         }) {
        fresh->changed(0);
        set(*fresh);
        EXPECT_TRUE(fresh->changed());
    }
}

TEST_F(Replay, ModesByTextInAnyCase) {
    std::string errors;
    auto r = read("(EVENTS (MODE distinct) (CLEAR \"cnt == 0\"))", &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(r->mode(), ReplayConfiguration::MODE_DISTINCT);
    EXPECT_EQ(r->modeAsString(), RWEString("Distinct"));

    auto bad = read("(EVENTS (MODE Highest) (CLEAR \"cnt == 0\"))");
    const auto average = form("(REPLAY_CONFIGURATION (PACKAGE p (EVENTS (MODE Average))))");
    tvtest::CaptureStderr err;
    EXPECT_EQ(bad->update(average.get(), 0), 0);
    EXPECT_EQ(err.take(), "Replay Error: Invalid MODE specified for package p (Average)\n");
    EXPECT_EQ(bad->mode(), ReplayConfiguration::MODE_HIGHEST);

    EXPECT_EQ(ReplayConfiguration::modeFromString("LOWEST"), ReplayConfiguration::MODE_LOWEST);
    EXPECT_EQ(ReplayConfiguration::modeFromString("x"), ReplayConfiguration::MODE_UNDEFINED);
    EXPECT_EQ(ReplayConfiguration::modeAsString(static_cast<ReplayConfiguration::ReplayMode>(9)),
              RWEString("UNDEFINED"));
}

TEST_F(Replay, ReadingFaultsAreReportedAndTheRestIsStillRead) {
    std::string errors;
    auto r = read("(START_TIME \"13/40/2026 10:00:00\") (INTERVAL 0) (PREFETCH_SIZE x) "
                  "(FIXED_INTERVAL 2) (TIMEOUT 9) (FILTER \"nosuch > 1\") "
                  "(EVENTS (LOOKBACK -5) (SHOW_CLEARS 1) (KEY \"nosuch +\"))",
                  &errors);
    EXPECT_FALSE(r->valid());
    const Strings expected{
        "Replay Error: Invalid START_TIME specified for package p (13/40/2026 10:00:00)",
        "Replay Error: Invalid INTERVAL specified for package p (0)",
        "Replay Error: Invalid FILTER for package p (",
        "Replay Error: Invalid PREFETCH_SIZE specified for package p (x)",
        "Replay Error: Invalid FIXED_INTERVAL specified for package p (2)",
        "Replay Error: Invalid LOOKBACK specified for package p (-5)",
        "Replay Error: Invalid KEY Expression for package p (",
        "Replay Error: No CLEAR filter specified for package p",
    };
    size_t from = 0;
    for (const std::string& line : expected) {
        const size_t at = errors.find(line, from);
        EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << errors;
        if (at != std::string::npos) from = at + line.size();
    }
    // Failed settings keep their values; good ones are taken; the bad filter is dropped,
    // the bad key kept.
    EXPECT_EQ(r->intervalInSeconds(), 60);
    EXPECT_EQ(r->prefetchSize(), 2);
    EXPECT_EQ(r->fixedInterval(), 0);
    EXPECT_EQ(r->timeout(), 9);
    EXPECT_FALSE(r->hasObjectFilter());
    EXPECT_EQ(r->lookbackInSeconds(), 3600);
    EXPECT_EQ(r->showClears(), 1);
    EXPECT_TRUE(r->events());
    EXPECT_EQ(r->keyExpression(), RWEString("nosuch +"));

    // A package entry that is not there changes nothing.
    tvtest::CaptureStderr err;
    auto none = std::make_unique<ReplayConfiguration>(p, form("(REPLAY_CONFIGURATION (PACKAGE q))").get());
    EXPECT_EQ(err.take(), "");
    EXPECT_FALSE(none->valid());
    EXPECT_EQ(none->intervalInSeconds(), 60);

    tvtest::CaptureStderr err2;
    none->objectFilter("nosuch >");
    EXPECT_EQ(err2.take(), "Replay Error: Invalid FILTER \"nosuch >\" for package p\n");
    EXPECT_FALSE(none->hasObjectFilter());
}

TEST_F(Replay, EventSettingsApplyToObjects) {
    std::string errors;
    auto r = read("(FILTER \"cnt > 1\") (EVENTS (KEY name) (CLEAR \"cnt == 0\") "
                  "(SORT (ITEM cnt Descending) (ITEM name)))",
                  &errors);
    ASSERT_EQ(errors, "");
    ASSERT_TRUE(r->valid());
    Strings wanted, clears, keys;
    for (AttributeDictionary* o : p->objects()) {
        if (r->isWantedObject(o)) wanted.emplace_back(o->idValueText().data());
        if (r->isClear(o)) clears.emplace_back(o->idValueText().data());
        keys.emplace_back(r->calculateKey(o).data());
    }
    EXPECT_EQ(wanted, (Strings{"a", "b", "d"}));
    EXPECT_EQ(clears, (Strings{"c"}));
    EXPECT_EQ(keys, (Strings{"x", "b", "z", "w"}));  // b's name is null: its id

    RWOrdered objects;
    for (AttributeDictionary* o : p->objects()) objects.append(o);
    r->sortObjects(objects);
    Strings order;
    for (RWCollectable* o : objects) order.emplace_back(static_cast<AttributeDictionary*>(o)->idValueText().data());
    EXPECT_EQ(order, (Strings{"b", "d", "a", "c"}));

    // The key defaults to the id.
    auto byId = read("(EVENTS (CLEAR \"cnt == 0\"))");
    EXPECT_EQ(byId->keyExpression(), RWEString("Id"));
    EXPECT_EQ(byId->calculateKey(p->find("d")), RWEString("d"));
}

TEST_F(Replay, TheWrittenFormReadsBackToTheSameSettings) {
    auto r = read(times("10:00:00", "11:00:00", 600) +
                  " (FILTER \"cnt > 1\") (BATCH_SIZE 7) (EVENTS (LOOKBACK 60) (MODE lowest) (KEY name) "
                  "(CLEAR \"cnt == 0\") (SHOW_CLEARS 1) (SORT (ITEM cnt Descending)))");
    ASSERT_TRUE(r->valid());
    RWEString text;
    r->write(text);
    EXPECT_EQ(text.index("REPLAY_CONFIGURATION"), 1U) << text;
    for (const char* item : {"START_TIME", "\"01/02/2026 10:00:00\"", "END_TIME", "\"cnt > 1\"", "BATCH_SIZE",
                             "Lowest", "KEY", "CLEAR", "SHOW_CLEARS", "SORT", "ITEM", "Descending"})
        EXPECT_NE(text.index(item), RW_NPOS) << item << " in " << text;

    const auto back = form(text.data());
    ReplayConfiguration copy(p, back.get());
    EXPECT_TRUE(copy.valid());
    RWEString again;
    copy.write(again);
    EXPECT_EQ(again, text);

    // Without `full`: no sizes, no key, clear filter or sort.
    const std::unique_ptr<FormFileEntry> brief(r->state(0));
    const RWEString shortText = brief->writeToString("  ");
    EXPECT_EQ(shortText.index("BATCH_SIZE"), RW_NPOS);
    EXPECT_EQ(shortText.index("SORT"), RW_NPOS);
    EXPECT_EQ(shortText.index("KEY"), RW_NPOS);
    EXPECT_NE(shortText.index("SHOW_CLEARS"), RW_NPOS);
}

// A model gateway from its definition, template, repository, data and replay files.
class ReplayState : public ::testing::Test {
  protected:
    tvtest::ScratchDir dir;
    std::ostringstream log;
    std::unique_ptr<ModelGateWay> gw;

    void SetUp() override {
        dir.write("p.tpl", "PACKAGE p {\n  STRING Id\n  INT cnt\n}\nPACKAGE q {\n  STRING Id\n  STRING s\n}\n");
        dir.write("repo", "p ASCII p.dat\nq ASCII q.dat\n");
        dir.write("p.dat", "a\t2\nb\t7\nc\t0\n");
        dir.write("q.dat", "k\tone\n");
        dir.write("replay",
                  "(REPLAY_CONFIGURATION\n"
                  " (PACKAGE p (START_TIME \"01/02/2026 10:00:00\") (END_TIME \"01/02/2026 11:00:00\")\n"
                  "  (INTERVAL 600) (FILTER \"cnt > 0\")\n"
                  "  (EVENTS (KEY Id) (CLEAR \"cnt == 0\") (SORT (ITEM cnt Descending))))\n"
                  " (PACKAGE q (START_TIME \"01/02/2026 10:00:00\") (END_TIME \"01/02/2026 10:30:00\")))\n");
        dir.write("g.def", "TEMPLATE p.tpl\nREPOSITORYFILE repo\nREPLAYFILE replay\n");
        const std::string def = (dir.path() / "g.def").string();
        gw = std::make_unique<ModelGateWay>(def.c_str(), log);
        tvtest::CaptureStderr err;
        gw->startup();
        gw->loadAttributeDictionarys();
        EXPECT_EQ(err.take(), "");
    }
    ReplayConfiguration& settings(const char* name) { return *gw->findByName(name)->replayConfiguration(); }
};

TEST_F(ReplayState, SavedStateReadsBackWithoutTheInitialSettings) {
    AttributeFactory* p = gw->findByName("p");
    ASSERT_TRUE(p->replayConfiguration() && gw->findByName("q")->replayConfiguration());
    EXPECT_EQ(p->replayable(), 1);
    EXPECT_EQ(gw->findByName("q")->replayable(), 1);
    EXPECT_EQ(gw->saveReplayState(0, 0), nullptr);  // nothing changed yet

    const std::unique_ptr<FormFileEntry> saved = gw->saveReplayState(1, 0);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name(), RWCString("REPLAY_CONFIGURATION"));
    ASSERT_EQ(saved->numberOfNodes(), 2);
    EXPECT_EQ(saved->entry(0)->string(0), RWCString("p"));
    EXPECT_EQ(saved->entry(1)->string(0), RWCString("q"));

    // The objects of p in the sort order the replay file gave.
    RWOrdered objects;
    for (AttributeDictionary* o : p->objects()) objects.append(o);
    settings("p").sortObjects(objects);
    Strings order;
    for (RWCollectable* o : objects) order.emplace_back(static_cast<AttributeDictionary*>(o)->idValueText().data());
    EXPECT_EQ(order, (Strings{"b", "a", "c"}));

    const auto state = form(
        "(REPLAY_CONFIGURATION (PACKAGE p (START_TIME \"01/03/2026 08:00:00\") (END_TIME \"01/03/2026 09:00:00\")"
        " (INTERVAL 900) (FILTER \"cnt > 5\") (BATCH_SIZE 9)"
        " (EVENTS (LOOKBACK 120) (MODE highest) (SHOW_CLEARS 1) (KEY cnt) (CLEAR \"cnt > 100\")"
        " (SORT (ITEM Id Ascending)))))");
    tvtest::CaptureStderr err;
    gw->loadReplayState(state.get(), 0);
    EXPECT_EQ(err.take(), "");
    ReplayConfiguration& r = settings("p");
    EXPECT_TRUE(r.valid());
    EXPECT_TRUE(r.changed());
    EXPECT_EQ(r.startTime(), at("01/03/2026 08:00:00"));
    EXPECT_EQ(r.endTime(), at("01/03/2026 09:00:00"));
    EXPECT_EQ(r.intervalInSeconds(), 900);
    EXPECT_EQ(r.slices(), 5);
    EXPECT_EQ(r.objectFilter(), RWEString("cnt > 5"));
    EXPECT_EQ(r.lookbackInSeconds(), 120);
    EXPECT_EQ(r.mode(), ReplayConfiguration::MODE_HIGHEST);
    EXPECT_EQ(r.showClears(), 1);
    // Initial-only settings stay as first read.
    EXPECT_EQ(r.batchSize(), 128);
    EXPECT_EQ(r.keyExpression(), RWEString("Id"));
    EXPECT_EQ(r.clearFilter(), RWEString("cnt == 0"));
    ASSERT_EQ(r.sorter().entries(), 1);
    EXPECT_EQ(r.sorter().entry(0)->expressionString(), RWEString("cnt"));
    EXPECT_EQ(r.sorter().entry(0)->direction(), RWEString("Descending"));
    // q was not in that state.
    EXPECT_FALSE(settings("q").changed());
    const std::unique_ptr<FormFileEntry> changedOnly = gw->saveReplayState(0, 1);
    ASSERT_TRUE(changedOnly);
    ASSERT_EQ(changedOnly->numberOfNodes(), 1);
    EXPECT_EQ(changedOnly->entry(0)->string(0), RWCString("p"));
}

TEST_F(ReplayState, EventsWithoutAClearFilterFailTheInitialReading) {
    const auto entry = form("(REPLAY_CONFIGURATION (PACKAGE q (EVENTS (MODE All))))");
    AttributeFactory* q = gw->findByName("q");
    tvtest::CaptureStderr err;
    q->replayConfiguration(entry.get());
    EXPECT_EQ(err.take(), "Replay Error: No CLEAR filter specified for package q\n");
    EXPECT_EQ(q->replayable(), 0);
    EXPECT_EQ(gw->findByName("p")->replayable(), 1);
}

}  // namespace
