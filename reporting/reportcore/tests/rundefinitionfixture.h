// A report run end to end from a definition's DATASET text on the private cluster: the
// dictionary and traffic rows of rundefinitionrows.h, cells 3 and 4 in task 12's scenario
// over two days (the task's stored calendar scope), options naming the instance-name data
// server, and a status provider that reports the client gone on demand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "configurefixture.h"
#include "rundefinitionrows.h"
#include "dicttrans/ddmanager.h"
#include "instancenamespeer.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/reportfielddef.h"
#include "testsupport/trafficmanagerfixture.h"
#include "threadkit/statusprovider.h"

namespace rundef {

class Options : public configtest::Options {
  public:
    using configtest::Options::Options;
    RWEString fxDataService() const override { return address; }
    int dsTimeout() const override { return 20; }
    RWEString address;
};

// Raises "Client disconnect" at check number `disconnectAt` (from 1); counts every check.
// The collation's tasks may ask from several threads.
class Status : public CvStatusProvider {
  public:
    void checkStatus(int) override {
        if (++checks == disconnectAt) throw CvException("Client disconnect");
    }
    std::atomic<int> checks{0};
    int disconnectAt = 0;
};

class Engine : public configtest::Engine {
  public:
    using configtest::Engine::Engine;
    using ReportEngine::_individualTable;
    void sleepSeconds(int) override {}
};

// The OBJECT rows of a class in a result's text: the cells at `columns` joined by "|", the
// rows sorted and joined by ",".
inline std::string classRows(const std::string& xml, const std::string& cls, const std::vector<size_t>& columns) {
    std::vector<std::string> rows;
    const std::string open = "<OBJECT Class=\"" + cls + "\"";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const size_t start = xml.find("<![CDATA[", at);
        const size_t end = start == std::string::npos ? start : xml.find("]]>", start);
        if (end == std::string::npos) break;
        const std::string row = xml.substr(start + 9, end - start - 9);
        std::vector<std::string> cells;
        size_t from = 0;
        for (size_t bar; (bar = row.find('|', from)) != std::string::npos; from = bar + 1)
            cells.push_back(row.substr(from, bar - from));
        cells.push_back(row.substr(from));
        std::string kept;
        // Appended piece by piece (GCC's -O3 restrict check misreads the concatenation).
        for (size_t c : columns) {
            if (!kept.empty()) kept += '|';
            kept += c < cells.size() ? cells[c] : std::string("?");
        }
        rows.push_back(kept);
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) {
        if (!out.empty()) out += ',';
        out += r;
    }
    return out;
}

struct RunDefinition : tgm::Manager {
    void SetUp() override {
        tgm::Manager::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        CvEnvironment("DBSID").putEnv(tvtest::TestDatabase::instance().name().data());
        for (const std::string& sql : dictionaryRows(numhoursInTable(), tableFrequency())) exec(sql);
        if (HasFatalFailure()) return;
        // Built once, then again for each test's own dictionary rows.
        static const bool built = DDManager::instance()->configure(nullptr) == 1;
        ASSERT_TRUE(built);
        ASSERT_EQ(DDManager::instance()->configureTraffic(nullptr), 1);
        for (const std::string& sql : traffic()) exec(sql);
        for (const std::string& sql : taskScopeRows(2)) exec(sql);
        for (const std::string& sql : {
                 std::string("DELETE FROM cvn_instance WHERE instance_id IN (3, 4)"),
                 std::string("INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) VALUES"
                             " (3, 7, 'c3', 'C3'), (4, 7, 'c4', 'C4')"),
                 std::string("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id,"
                             " localkey, fullkey) VALUES (3, 3, 7, 1, 'c3', '1.1.3'), (4, 3, 7, 1, 'c4', '1.1.4')"),
             })
            exec(sql);
        writeScenario(12, {3, 4});
        options.depend = "cell";
    }
    void TearDown() override {
        engine.reset();
        tgm::Manager::TearDown();
    }
    virtual bool numhoursInTable() const { return false; }
    // The frequency of cvn_cell's rows and the rows themselves.
    virtual int tableFrequency() const { return 7; }
    virtual std::vector<std::string> traffic() const { return trafficRows(3, 4, 2); }

    std::unique_ptr<Def> definition(bool busy) { return rundef::definition(log, busy, 2); }
    // An engine configured from the definition's DATASET text.
    Engine& configured(const Def& def, CvStatusProvider* provider = nullptr) {
        engine = std::make_unique<Engine>(log, options, 0, provider);
        options.id = "12";
        engine->setDatabase(tvtest::TestDatabase::instance().name().data(), tvtest::envText("DBUSER").data(), "");
        text = datasetText(def);
        EXPECT_EQ(engine->configureReportDef(text.c_str()), 1) << log.all();
        return *engine;
    }

    configtest::Log log;
    Options options{"12"};
    std::unique_ptr<Engine> engine;
    std::string text;
};

}  // namespace rundef
