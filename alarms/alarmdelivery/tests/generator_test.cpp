// The alarm generator over report results built in memory: the most severe threshold that
// holds per instance, clears only of known alarms, automatic clears, the alarm's details and
// message, tasks passed on or dropped, and the state table loaded from SA_STATE.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "alarmcore/thresholdvisitor.h"
#include "alarmdelivery/alarmgateway.h"
#include "alarmdelivery/alarmgenerator.h"
#include "alarmdelivery/statetable.h"
#include "deliverysupport.h"
#include "formula/expression.h"
#include "formula/traversal.h"
#include "formula/value.h"
#include "kitext/exception.h"
#include "testing/capture.h"

using namespace deliverytest;

namespace {

class Input : public CvSaTaskProducer {
  protected:
    void run() override {}
};

class Generator : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        exec("delete from sa_state");
        state = new CvSaStateTable(login(), nullptr);
        generator = std::make_unique<CvSaAlarmGenerator>(state, input);
    }
    void TearDown() override {
        generator.reset();
        RWEDBManager::tidy();
    }

    // A task of a new job (01:00 on 2004-03-01, local time) over the model.
    CvSaTask* task(const DefSpec& spec, std::vector<CvSaThreshold*> thresholds, const Model& model) {
        auto* job = new CvSaJob(5, GetDate("2004/03/01 01:00:00", "%Y/%m/%d %H:%M:%S"));
        auto* t = new CvSaTask(job, spec.id, spec.taskId);
        job->addTask(t);
        CvSaDef* def = definition(spec);
        for (CvSaThreshold* th : thresholds) def->addThreshold(th);
        t->alarmDef(def);
        t->setValueReportResult(result(t, model));
        return t;
    }
    // The task the generator passed on, or null.
    CvSaTask* passedOn() { return generator->dequeueTask(0); }
    void finish(CvSaTask* t) {
        t->setFailed(0);
        CvSaJob::removeAndDestroy(t);
    }

    Input input;
    CvSaStateTable* state = nullptr;
    std::unique_ptr<CvSaAlarmGenerator> generator;
};

// One instance "17" whose current value is 95.
Model one(const std::string& value = "95") {
    Model m;
    m.instances = {{"17", "A=1", "cellA", 4}};
    m.current = {{"17", 0, value}};
    return m;
}

struct SeverityCase {
    const char* what;
    std::vector<std::pair<int, double>> thresholds;  // (severity, limit): holds when 95 > limit
    bool known;                                      // (17, 7) in SA_STATE
    int expected;                                    // -99: no alarm
    const char* decidedBy;                           // name of the deciding threshold, "" for auto clear
};

TEST_F(Generator, TheMostSevereThresholdThatHoldsDecides) {
    const std::vector<SeverityCase> cases = {
        {"3 and 1 hold", {{3, 90}, {1, 90}}, false, 1, "T1"},
        {"0 and 2 hold", {{0, 90}, {2, 90}}, false, 2, "T1"},
        {"two of 2 hold: the first", {{2, 90}, {2, 80}}, false, 2, "T0"},
        {"only 0 holds, known", {{0, 90}, {2, 99}}, true, 0, "T0"},
        {"only 0 holds, unknown", {{0, 90}, {2, 99}}, false, -99, ""},
        {"none holds, known: automatic clear", {{2, 99}}, true, 0, ""},
        {"none holds, unknown", {{2, 99}}, false, -99, ""},
        {"severity -1 root raises -1", {{-1, 90}}, false, -1, "T0"},
        {"-1 then 1 hold: the -1 stays", {{-1, 90}, {1, 90}}, false, -1, "T0"},
        {"1 holds first: the later ones do not replace it", {{1, 90}, {2, 80}, {1, 80}}, false, 1, "T0"},
        {"2, 3 and 1 hold: the 1", {{2, 80}, {3, 80}, {1, 90}}, false, 1, "T1"},
        {"0, none, then 3 and 2 hold: the 2", {{0, 80}, {1, 99}, {3, 80}, {2, 90}}, false, 2, "T1"},
    };
    for (const SeverityCase& c : cases) {
        SCOPED_TRACE(c.what);
        exec("delete from sa_state");
        if (c.known) exec("insert into sa_state values (17, 7)");
        state->refresh();
        std::vector<CvSaThreshold*> ths;
        for (size_t i = 0; i < c.thresholds.size(); ++i)
            ths.push_back(leaf(i == 0 ? "T0" : "T1", c.thresholds[i].second, c.thresholds[i].first));
        DefSpec spec;
        spec.message = "$THRESHOLD";
        CvSaTask* t = task(spec, ths, one());
        generator->generateAlarms(t);
        ASSERT_EQ(passedOn(), t);
        const std::vector<CvSaAlarm*> alarms = alarmsOf(t);
        if (c.expected == -99) {
            EXPECT_TRUE(alarms.empty());
        } else {
            ASSERT_EQ(alarms.size(), 1u);
            EXPECT_EQ(alarms[0]->severity, c.expected);
            EXPECT_EQ(alarms[0]->instanceId, 17);
            if (*c.decidedBy)
                EXPECT_EQ(alarms[0]->additionalText.data(), std::string(c.decidedBy) + "(=95.0) > 90.0")
                    << alarms[0]->additionalText.data();
            else
                EXPECT_EQ(alarms[0]->additionalText.data(), std::string("Automatically cleared: CLEARED"));
            EXPECT_EQ(state->alarmExists(17, 7), c.expected != 0 ? 1 : 0);
        }
        finish(t);
    }
}

TEST_F(Generator, DetailsAndMessageOfAnAlarm) {
    state->refresh();
    DefSpec spec;
    spec.message = "$OBJECT_NAME/$FDN at $ALARM_TIME id $DEF_ALARM_ID: $THRESHOLD";
    CvSaTask* t = task(spec, {leaf("Calls", 90, 2)}, one());
    generator->generateAlarms(t);
    ASSERT_EQ(passedOn(), t);
    const auto alarms = alarmsOf(t);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0]->additionalText.data(), std::string("cellA/A=1 at 2004/03/01 01:00:00 id NULL: Calls(=95.0) > 90.0"));
    EXPECT_EQ(alarms[0]->fdn.data(), std::string("A=1"));
    EXPECT_EQ(alarms[0]->scenarioInstanceId, 4);
    finish(t);
}

TEST_F(Generator, ReplacementsEndAndGoOnAfterTheInsertedText) {
    const struct {
        const char* text;
        const char* token;
        const char* value;
        const char* expected;
    } cases[] = {
        {"$OBJECT_NAME and $OBJECT_NAME", "$OBJECT_NAME", "x$OBJECT_NAME", "x$OBJECT_NAME and x$OBJECT_NAME"},
        {"no tokens", "$FDN", "A", "no tokens"},
        {"$FDN$FDN", "$FDN", "", ""},
        {"id $DEF_ALARM_ID", "$DEF_ALARM_ID", "NULL", "id NULL"},
    };
    for (const auto& c : cases) {
        RWEString text(c.text);
        CvSaAlarmGenerator::replaceToken(text, c.token, c.value);
        EXPECT_EQ(text.data(), std::string(c.expected)) << c.text;
    }
    // An instance name holding "$FDN" gets the FDN (replaced after the name).
    state->refresh();
    Model m = one();
    m.instances[0].name = "x$OBJECT_NAME $FDN";
    DefSpec spec;
    spec.message = "$OBJECT_NAME";
    CvSaTask* t = task(spec, {leaf("T", 90, 2)}, m);
    generator->generateAlarms(t);
    ASSERT_EQ(passedOn(), t);
    EXPECT_EQ(alarmsOf(t).at(0)->additionalText.data(), std::string("x$OBJECT_NAME A=1"));
    finish(t);
}

// The lines of one instance each stay in the log's buffer while the task is generated; the
// log holds all of them, in order, as soon as generateAlarms returns.
TEST_F(Generator, TheTaskLogHoldsEveryLineWhenGenerationEnds) {
    state->refresh();
    Model m;
    for (const char* id : {"17", "18", "19"}) {
        m.instances.push_back({id, std::string("A=") + id, std::string("cell") + id, 4});
        m.current.push_back({id, 0, "95"});
    }
    DefSpec spec;
    spec.taskId = 41;  // a log file of its own: other tests of task 3 may run meanwhile
    CvSaTask* t = task(spec, {leaf("T", 90, 2)}, m);
    const std::string log = t->logFileName().data();
    generator->generateAlarms(t);
    ASSERT_EQ(passedOn(), t);
    EXPECT_EQ(alarmsOf(t).size(), 3u);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.find("TASK LOG FILE") != std::string::npos) lines.clear();  // the log of an earlier task
        if (line.find("|CvSaAlarmGenerator::") != std::string::npos) lines.push_back(line);
    }
    const std::string seq = "Task Sequence = " + std::to_string(t->sequenceNumber());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CvSaAlarmGenerator::generateAlarms()", seq}, {"CvSaAlarmGenerator::createGateway()", ""},
        {"CvSaAlarmGenerator::createGateway()", "dispatch"}, {"CvSaAlarmGenerator::generateAlarms()", ""},
        {"CvSaAlarmGenerator::generateAlarms()", ""},      {"CvSaAlarmGenerator::generateAlarms()", ""},
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string function = expected[i].first;
        function.resize(40, ' ');
        EXPECT_TRUE(std::regex_match(lines[i], std::regex("Tx[0-9a-f]+ *\\|\\d\\d:\\d\\d:\\d\\d\\|.*")))
            << lines[i];
        EXPECT_NE(lines[i].find("|" + function + "|" + expected[i].second), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - expected[i].second.size()), expected[i].second);
    }
    finish(t);
}

TEST_F(Generator, NonNumericInstanceIdsAreZeroAndEveryTaskRaisesAgain) {
    state->refresh();
    Model m = one();
    m.instances[0].id = "cell-9";
    m.current[0].id = "cell-9";
    for (int round = 0; round < 2; ++round) {
        CvSaTask* t = task(DefSpec{}, {leaf("T", 90, 2)}, m);
        generator->generateAlarms(t);
        ASSERT_EQ(passedOn(), t);
        ASSERT_EQ(alarmsOf(t).size(), 1u);
        EXPECT_EQ(alarmsOf(t)[0]->instanceId, 0);
        finish(t);
    }
    EXPECT_EQ(state->entries(), 1u);
}

TEST_F(Generator, MissingPackagesAndInvalidThresholdsDropTheTask) {
    state->refresh();
    Model noCurrent = one();
    noCurrent.withCurrent = false;
    CvSaThreshold* bad = leaf("T", 90, 2);
    struct Case {
        const char* what;
        Model model;
        CvSaThreshold* threshold;
        const char* expected;
    } cases[] = {
        {"no Current", noCurrent, leaf("T", 90, 2), "Alarm gateway has no package \"Current\""},
        {"invalid threshold", one(), bad, "Invalid expression created for Threshold 3\n"},
    };
    bad->setSeverity(2);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.threshold == bad) {
            // An aggregator unknown to the filter text leaves an operator-less leaf: invalid.
            delete bad;
            c.threshold = new CvSaThreshold(row({"3", "17", "T", "5", "Cell", ">", "2", "90", "2", "sev", "1", "1", "0"}));
        }
        tvtest::CaptureStderr capture;
        CvSaTask* t = task(DefSpec{}, {c.threshold}, c.model);
        const std::string log = t->logFileName().data();
        generator->generateAlarms(t);
        EXPECT_EQ(passedOn(), nullptr);
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("An exception occurred while generating alarms for Alarm def 30 (drops)\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_NE(text.find("Deleting task 30\n"), std::string::npos);
    }
}

TEST_F(Generator, ExternalDefinitionsPassWhenExternalProcessingIsOff) {
    state->refresh();
    DefSpec spec;
    spec.timeRangeId = 6;
    CvSaTask* t = task(spec, {leaf("T", 90, 2)}, one());
    tvtest::CaptureStderr capture;
    input.enqueueTask(t);
    generator->startup();
    CvSaTask* out = generator->dequeueTask(1);
    generator->shutdown();
    ASSERT_EQ(out, t);
    EXPECT_TRUE(alarmsOf(t).empty());
    std::ifstream in(t->logFileName().data());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("External Soft Alarm is not enabled : Skipped external processing for task 3 \n"),
              std::string::npos);
    finish(t);
}

TEST_F(Generator, TheStateTableRefreshEmptiesFirstAndKeepsDuplicateRows) {
    exec("insert into sa_state values (17, 3), (17, 3), (3, 17)");
    state->refresh();
    state->refresh();
    EXPECT_EQ(state->entries(), 3u);
    EXPECT_EQ(state->alarmExists(17, 3), 1);
    EXPECT_EQ(state->alarmExists(17, 4), 0);
    EXPECT_EQ(state->alarmExists(3, 17), 1);
}

TEST_F(Generator, ClearingAnAbsentKeyReportsItAndChangesNothing) {
    state->refresh();
    std::unique_ptr<CvSaDef> def(definition(DefSpec{}));
    CvSaJob job(5, GetDate("2004/03/01 01:00:00", "%Y/%m/%d %H:%M:%S"));
    CvSaAlarm alarm(def.get(), 17, 0, &job, GetDate());
    tvtest::CaptureStderr capture;
    state->clearAlarm(&alarm);
    EXPECT_NE(capture.text().find("Internal Error: Trying to clear alarm which doesn't exist in the internal state "
                                  "table.\n\tInstanceId = 17\n\tTemplateId = 7\n\tProbableCause = 12\n\tAlarmType = "
                                  "13\n\tSummary = Drop summary\n"),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(state->entries(), 0u);
}

TEST_F(Generator, TwoGatewaysOverTheSamePackagesPrepareThemOnce) {
    auto* job = new CvSaJob(5, GetDate("2004/03/01 01:00:00", "%Y/%m/%d %H:%M:%S"));
    auto* t = new CvSaTask(job, 30, 3);
    job->addTask(t);
    t->alarmDef(definition(DefSpec{}));
    const CvSaReportResult r = result(t, one());
    RWOrdered packages;
    r.getPackages(packages);
    for (int round = 0; round < 2; ++round) {
        CvSaGateway gateway;
        gateway.addPackages(packages);
        gateway.startup();
        CvPackage* cur = gateway.findPackage("Current");
        EXPECT_EQ(cur->relationSpecs().size(), 1u);
        EXPECT_NE(gateway.findPackage("Instance")->findIndex("InstanceId"), nullptr);
    }
    for (size_t i = 0; i < packages.entries(); ++i) {
        auto* p = static_cast<CvPackage*>(packages.at(i));
        EXPECT_EQ(p->packageManager(), nullptr);
        EXPECT_EQ(p->nFilterables(), 1);
        EXPECT_EQ(p->attrIndex("cValues"), -1) << p->name().data();
    }
    EXPECT_THROW(CvSaGateway().addPackage(RWEString("X")), CvException);
    finish(t);
}

}  // namespace

// Thresholds counting related current values raise exactly where their compiled filters,
// evaluated by the test over the same packages, hold, with the texts of their compiled
// message expressions: every operator, limits on and beside the values, windows and counts,
// nulls, NaN, text, integers, instances without current values and one with more of them
// than are read plainly; the values a DOUBLE column and an INT one. The alarms' FDN, name
// and scenario instance id are the instances' (null texts stay empty).
TEST_F(Generator, CountingThresholdsRaiseWhereTheirCompiledFiltersHold) {
    state->refresh();
    const std::vector<std::string> values = {"", "95", "90", "90.5", "-3", "0", "nan", "89.99999", "1e3", "abc"};
    int raised = 0, checked = 0;
    for (const AttributeType type : {DOUBLE, INT}) {
    Model m;
    m.field17Type = type;
    for (int i = 0; i < 120; ++i) {
        const std::string id = std::to_string(100 + i);
        // Every ninth instance without FDN and name (null texts).
        if (i % 9 == 4)
            m.instances.push_back({id, "", "", i});
        else
            m.instances.push_back({id, "F=" + id, "cell" + id, i});
        const int rows = i == 7 ? 20 : i % 6;
        for (int r = 0; r < rows; ++r)
            m.current.push_back({id, (i + r) % 5, values[static_cast<size_t>(i * 7 + r * 3) % values.size()]});
    }
    struct Window {
        int count, range;
    };
    for (const char* op : {"<", "<=", ">", ">=", "="}) {
        for (const char* limit : {"90", "90.5", "-3", "0"}) {
            for (const Window w : {Window{1, 1}, Window{2, 3}, Window{3, 5}, Window{0, 2}}) {
                SCOPED_TRACE(std::string(op) + " " + limit + " " + std::to_string(w.count) + "/" +
                             std::to_string(w.range) + " type " + std::to_string(type));
                const auto threshold = [&] {
                    return new CvSaThreshold(row({"3", "17", "Calls", "5", "Cell", op, "1", limit, "2", "sev",
                                                  std::to_string(w.count), std::to_string(w.range), "0"}));
                };
                DefSpec spec;
                spec.autoClear = false;
                CvSaTask* t = task(spec, {threshold()}, m);
                // The reference: the threshold's compiled filter over a gateway of the test.
                std::map<int, std::string> expected;
                {
                    RWOrdered packages;
                    t->getValueReportResult().getPackages(packages);
                    CvSaGateway gateway;
                    gateway.addPackages(packages);
                    gateway.startup();
                    CvPackage* inst = gateway.findPackage("Instance");
                    std::unique_ptr<CvSaThreshold> own(threshold());
                    CvSaThresholdSpecVisitor visitor;
                    own->traverse(visitor);
                    Filter filter(*inst, visitor.filterSpec, nullptr, 0, nullptr);
                    RWEString error;
                    ASSERT_TRUE(filter.valid(error)) << error.data();
                    const RWEString quoted = "\"" + visitor.messageSpec + "\"";
                    CvExpression message(quoted.data(), nullptr, inst);
                    ASSERT_TRUE(message.isValid()) << quoted.data();
                    for (int i = 0; i < inst->nFilterables(); ++i) {
                        Filterable o = inst->filterable(i);
                        const CvValue v = filter.evaluate(&o);
                        if (v.isNull() || v.getDouble() != 1.0) continue;
                        const CvValue text = message.evaluate(&o);
                        RWEString value("$THRESHOLD");
                        if (!text.isNull()) {
                            value = RWEString();
                            text.valueAsString(value);
                        }
                        const std::string name = i % 9 == 4 ? "" : "cell" + std::to_string(100 + i);
                        const std::string fdn = i % 9 == 4 ? "" : "F=" + std::to_string(100 + i);
                        expected[100 + i] = name + ": " + value.data() + " | " + fdn + " | " + name + " | " +
                                            std::to_string(i);
                    }
                }
                generator->generateAlarms(t);
                ASSERT_EQ(passedOn(), t);
                std::map<int, std::string> got;
                for (const CvSaAlarm* a : alarmsOf(t))
                    got[a->instanceId] = std::string(a->additionalText.data()) + " | " + a->fdn.data() + " | " +
                                         a->instanceName.data() + " | " + std::to_string(a->scenarioInstanceId);
                EXPECT_EQ(got, expected);
                raised += static_cast<int>(got.size());
                ++checked;
                finish(t);
            }
        }
    }
    }
    // The cases raise some alarms and not all.
    EXPECT_GT(raised, 0);
    EXPECT_LT(raised, checked * 120);
}

// The state table through many raises and clears over keys near and far apart, then a task's
// changes taken back: it answers as a plain count per key does.
TEST_F(Generator, TheStateTableAnswersAsACountPerKeyThroughManyChanges) {
    state->refresh();
    std::vector<std::unique_ptr<CvSaDef>> defs;
    for (const int templateId : {7, 8, 1 << 20}) {
        DefSpec spec;
        spec.templateId = templateId;
        defs.emplace_back(definition(spec));
    }
    auto* job = new CvSaJob(5, GetDate("2004/03/01 01:00:00", "%Y/%m/%d %H:%M:%S"));
    std::vector<std::unique_ptr<CvSaAlarm>> alarms;
    std::map<std::pair<int, int>, int> model;
    std::set<std::pair<int, int>> touched;
    std::mt19937 random(12345);
    const auto change = [&](bool raise, std::map<std::pair<int, int>, int>& counts) {
        const size_t d = random() % defs.size();
        const int instance = static_cast<int>(random() % 3000) * (random() % 5 == 0 ? 4099 : 1) - 40;
        const std::pair<int, int> key{instance, defs[d]->alarmTemplate->templateId};
        touched.insert(key);
        alarms.push_back(std::make_unique<CvSaAlarm>(defs[d].get(), instance, raise ? 2 : 0, job, GetDate()));
        if (raise) {
            state->addAlarm(alarms.back().get());
            counts[key] = 1;
        } else if (counts.count(key)) {
            state->clearAlarm(alarms.back().get());
            counts.erase(key);
        }
    };
    const auto same = [&](const std::map<std::pair<int, int>, int>& counts) {
        EXPECT_EQ(state->entries(), counts.size());
        for (const auto& [instance, t] : touched)
            if (state->alarmExists(instance, t) != (counts.count({instance, t}) ? 1 : 0)) {
                ADD_FAILURE() << instance << "/" << t;
                return;
            }
    };
    for (int i = 0; i < 20000; ++i) change(random() % 3 != 0, model);
    same(model);
    for (int i = 0; i < 20000; ++i) change(random() % 3 == 0, model);
    same(model);
    // A task's changes, taken back.
    state->beginChanges();
    std::map<std::pair<int, int>, int> during = model;
    for (int i = 0; i < 20000; ++i) change(random() % 2 == 0, during);
    same(during);
    state->rollbackChanges();
    same(model);
    alarms.clear();
    delete job;
}
