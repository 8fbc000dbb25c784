// The dictionary manager against the test database: both dictionaries built once, handles
// kept across refreshes, the system dependency rows written only while none exist, the
// write permission of the service registry, failures and their trace entries, the plug-in
// and two refreshes racing around a UDC change. Each test runs in a process of its own, so
// every test starts with an unconfigured manager->
#include "dicttrans/ddmanager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictfixture.h"
#include "dictmodel/attributes.h"
#include "dictmodel/entity.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "plugload/plugin.h"
#include "plugload/somanager.h"
#include "serviceregistry/client.h"
#include "serviceregistry/monitor.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "testing/thrown.h"

namespace {

using dictfixture::rows;
using dictfixture::run;

// "Trace.DDManager" of a parameter set made current for the test.
class TraceSwitch {
  public:
    TraceSwitch() {
        FormFileEntry sets;
        sets.readFromString(
            "(CONFIGURATIONS (DEFAULT test) (CONFIGURATION test (VALUES (Trace (REAL All 0) (REAL DDManager 0)"
            " (REAL DDManagerPDC 0)))))");
        _manager.readEntry(sets, 1, 1);
        _manager.currentConfiguration("test", 1);
    }
    void set(int level) {
        GlobalCurrentConfig->setParameterFromString("Trace.DDManager", RWEString(level), 1, 1);
    }

  private:
    ConfigurationManager _manager;
};

// The fixture dictionary: context 1 'R' (Bts above Cell, with stored counters, a function
// field, an external-data field, a busy-hour table and system calculations; PCMD, whose
// counters stay primitive), context 2 'U'
// (Report with its own table and field), the vendor's context 3, and four UDCs: a chain, a
// syntax error and a TAvg.
class DDManagerTest : public dictfixture::DictDb {
  protected:
    void SetUp() override {
        DictDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql : {
                 "INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (2, 'Reports', 'U'),"
                 " (3, 'Harnex Traffic Cat.', 'V')",
                 "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (30, 'Report'), (60, 'PCMD')",
                 "INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id) VALUES (30, 2, NULL),"
                 " (20, 3, NULL), (10, 3, 20), (60, 1, 20)",
                 "INSERT INTO cv_scenario.current_context VALUES (1)",
                 "UPDATE cvd_field_def SET field_type = 'C', datatype = 1 WHERE field_id IN (5, 6, 7)",
                 "UPDATE cvd_field_def SET field_type = 'E' WHERE field_id = 9",
                 "INSERT INTO cvd_calc_def VALUES (9, 'Drops + 1')",
                 "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, "
                 "field_type, datatype) VALUES (12, 10, 'S', 'S', 'C', 2), (8, 10, 'S', 'S', 'S', 2),"
                 " (14, 30, 'S', 'S', 'C', 1), (15, 10, 'S', 'S', 'X', 1), (16, 60, 'S', 'S', 'C', 1)",
                 "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (12, 0, 'Ratio'),"
                 " (8, 0, 'FnField'), (14, 0, 'RepCount'), (15, 0, 'EdsVal'), (16, 0, 'Attempts')",
                 "INSERT INTO cvd_dict_table VALUES (100, 10, 'CELL_TAB', 0, NULL, 'N'),"
                 " (200, 20, 'BTS_TAB', 0, NULL, 'N'), (300, 30, 'REP_TAB', 0, NULL, 'N'),"
                 " (101, 10, 'CELL_BH_TAB', 5, 'bh_rank', 'N'), (600, 60, 'PCMD_TAB', 0, NULL, 'N')",
                 "INSERT INTO cv_file_table_map VALUES (100, 7), (200, 7), (300, 8), (101, 7), (600, 7)",
                 "INSERT INTO cvd_table_group (table_id, table_base_name, frequency_id) VALUES (100, 'CELL', 3),"
                 " (200, 'BTS', 3), (300, 'REP', 3), (101, 'CELL', 3), (600, 'PCMD', 3)",
                 "INSERT INTO part_tables VALUES (1, 'CELL_TAB')",
                 "INSERT INTO pm_busyhour (id, name, span, field_id) VALUES (5, 'Peak', 'D', 5)",
                 "INSERT INTO cvd_col_def (field_id, table_id, col_name) VALUES (5, 100, 'drops'),"
                 " (6, 100, 'calls'), (7, 200, 'drops'), (12, 100, 'ratio'), (14, 300, 'cnt'),"
                 " (16, 600, 'attempts')",
                 "INSERT INTO cvd_dict_function VALUES (8, 'sum(drops) / count(*)', 'H')",
                 "INSERT INTO eds_document (id, name, entity_id, eds_type, is_time_series) VALUES"
                 " (50, 'doc', 10, 'A', 'N')",
                 "INSERT INTO cvd_eds_def (col_id, field_id, eds_id) VALUES (1, 15, 50)"})
            run(admin, sql);
        udc(101, "U1", "[Cell]![U2] + 1");
        udc(102, "U2", "[Cell]![Drops] + [Cell]![c9]");
        udc(103, "Bad", "[Cell]![Drops] +* 2");
        udc(104, "Avg", "TAvg([PCMD]![Attempts])", 60);
        // Made once the log-in is set up: the manager reads it when it is made.
        manager = DDManager::instance();
    }

    void udc(int id, const char* name, const std::string& source, int entity = 10) {
        const std::string i = std::to_string(id);
        const std::string e = std::to_string(entity);
        run(admin, "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, "
                   "field_type) VALUES (" + i + ", " + e + ", 'S', 'U', 'U')");
        run(admin, "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (" + i + ", 0, '" + name + "')");
        run(admin, "INSERT INTO cvd_udc_def VALUES (" + i + ", " + e + ", 'N', '" + source + "', NULL, NULL, 'N')");
    }

    std::vector<std::string> udcRows() {
        return rows(admin, "select field_id || '|' || status || '|' || coalesce(calc_source, '~') || coalesce(error_msg, '') from cvd_udc_def");
    }

    static PRAttribute* attribute(const PRContextManagerHandle& h, const char* use, const char* entity,
                                  const char* name) {
        return h.getBody()->findAttribute(use, entity, name);
    }

    DDManager* manager = nullptr;
};

TEST_F(DDManagerTest, ConfigureBuildsBothDictionariesOnce) {
    EXPECT_EQ(tvtest::messageOf([&] { manager->trafficHandle(); }), "Traffic data dictionary not configured");
    EXPECT_EQ(tvtest::messageOf([&] { manager->udrHandle(); }), "udr data dictionary not configured");
    EXPECT_EQ(tvtest::messageOf([&] { manager->refreshUDC(nullptr); }), "Traffic data dictionary is not configured.");
    EXPECT_EQ(tvtest::messageOf([&] { manager->refreshDDUpdate(nullptr); }),
              "Traffic data dictionary is not configured.");
    EXPECT_EQ(manager->configured(), 0);

    TraceSwitch trace;
    trace.set(1);
    std::string text;
    {
        tvtest::CaptureStderr err;
        ASSERT_EQ(manager->configure(nullptr), 1);
        text = err.text();
    }
    EXPECT_EQ(manager->configured(), 1);
    for (const char* line : {"starting traffic configuration....", "starting udr configuration....",
                             "Updating cvd_dict_field_depend for sys calcs", "Requires DB update.",
                             "augmentation took "})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // Without a provider the translator writes: the UDC rows were validated and stored.
    const std::vector<std::string> udcs = udcRows();
    ASSERT_EQ(udcs.size(), 4u);
    EXPECT_EQ(udcs[0], "101|V|(U2 + 1)");
    EXPECT_EQ(udcs[1], "102|V|(Drops + c9)");
    EXPECT_EQ(udcs[2].substr(0, 5), "103|S");
    EXPECT_EQ(udcs[3], "104|V|Attempts_tavg");
    EXPECT_FALSE(rows(admin, "select child_field_id::text from cvd_dict_field_depend where is_udc = 0").empty());

    const PRContextManagerHandle traffic = manager->trafficHandle();
    const PRContextManagerHandle udr = manager->udrHandle();
    ASSERT_TRUE(traffic.isValid());
    ASSERT_TRUE(udr.isValid());
    PRContextManager& t = *traffic.getBody();
    PRContextManager& u = *udr.getBody();
    EXPECT_EQ(t.udrFlag(), 0);
    EXPECT_EQ(u.udrFlag(), 1);
    // The scenario's context holds Cell, not Report.
    EXPECT_EQ(t.findEntityByName("Cell")->scenario(), 1);
    EXPECT_EQ(t.findEntityByName("Report")->scenario(), 0);
    // Traffic: the 'R' tables, functions, fields, external data, calculations and UDCs only.
    for (const char* table : {"100", "200", "101", "EDS50"}) EXPECT_NE(t.findTableSet(table), nullptr) << table;
    EXPECT_EQ(t.findTableSet("300"), nullptr);
    EXPECT_NE(t.findFunctionSet("8"), nullptr);
    EXPECT_NE(t.findDictionarySummary("5"), nullptr);
    EXPECT_NE(attribute(traffic, "R", "PCMD", "Avg"), nullptr);
    for (const char* name : {"Drops", "Ratio", "FnField", "EdsVal", "c9", "U1", "U2", "Bad"})
        EXPECT_NE(attribute(traffic, "R", "Cell", name), nullptr) << name;
    EXPECT_EQ(attribute(traffic, "U", "Report", "RepCount"), nullptr);
    // UDR: the 'U' and 'R' tables and fields, no calculations.
    for (const char* table : {"100", "200", "300", "EDS50"}) EXPECT_NE(u.findTableSet(table), nullptr) << table;
    EXPECT_NE(attribute(udr, "U", "Report", "RepCount"), nullptr);
    EXPECT_NE(attribute(udr, "R", "Cell", "Drops"), nullptr);
    for (const char* name : {"c9", "U1"}) EXPECT_EQ(attribute(udr, "R", "Cell", name), nullptr) << name;

    // Configured: nothing is read again, whatever the database holds.
    run(admin, "ALTER TABLE cvn_context RENAME TO cvn_context_gone");
    EXPECT_EQ(manager->configure(nullptr), 1);
    EXPECT_EQ(manager->trafficHandle().getBody(), &t);
    EXPECT_EQ(manager->udrHandle().getBody(), &u);
}

TEST_F(DDManagerTest, RefreshInstallsANewDictionaryBesideTheHandlesHeld) {
    ASSERT_EQ(manager->configure(nullptr), 1);
    const PRContextManagerHandle before = manager->trafficHandle();
    const PRContextManagerHandle udr = manager->udrHandle();
    udc(105, "Fresh", "[Cell]![Calls] * 2");

    TraceSwitch trace;
    trace.set(1);
    std::string text;
    {
        tvtest::CaptureStderr err;
        EXPECT_EQ(manager->refreshUDC(nullptr), 1);
        text = err.text();
    }
    EXPECT_NE(text.find("Skipping update of cvd_dict_field_depend for sys calcs"), std::string::npos) << text;
    EXPECT_NE(text.find("DDManager::refreshUDC() "), std::string::npos) << text;
    EXPECT_NE(text.find("refresh udc completed"), std::string::npos) << text;

    const PRContextManagerHandle after = manager->trafficHandle();
    EXPECT_NE(after.getBody(), before.getBody());
    EXPECT_EQ(attribute(before, "R", "Cell", "Fresh"), nullptr) << "the old dictionary stays as it was";
    EXPECT_NE(attribute(after, "R", "Cell", "Fresh"), nullptr);
    EXPECT_EQ(manager->udrHandle().getBody(), udr.getBody()) << "a refresh leaves the UDR dictionary";

    {
        tvtest::CaptureStderr err;
        EXPECT_EQ(manager->refreshDDUpdate(nullptr), 1);
        EXPECT_NE(err.text().find("refresh dict update completed"), std::string::npos) << err.text();
    }
    EXPECT_NE(manager->trafficHandle().getBody(), after.getBody());
}

TEST_F(DDManagerTest, DependencyTableFailureIsWrittenAlwaysAndTheBuildGoesOn) {
    run(admin, "DROP TABLE cvd_dict_field_depend");
    tvtest::CaptureStderr err;
    EXPECT_EQ(manager->configure(nullptr), 1);
    const std::string text = err.text();
    EXPECT_NE(text.find("update failed - "), std::string::npos) << text;
    EXPECT_EQ(text.find("starting traffic configuration"), std::string::npos) << "trace switches are off";
    EXPECT_NE(attribute(manager->trafficHandle(), "R", "Cell", "U1"), nullptr);
}

TEST_F(DDManagerTest, FailuresCarryTheirTraceEntryAndKeepTheInstalledDictionary) {
    run(admin, "ALTER TABLE cvn_entity RENAME TO cvn_entity_gone");
    try {
        manager->configure(nullptr);
        ADD_FAILURE() << "configure without cvn_entity succeeded";
    } catch (CvException& e) {
        EXPECT_EQ(e.traceMessage(), "DDManager::configure()");
        const std::string text = e.asString().data();
        EXPECT_NE(text.find("cvn_entity"), std::string::npos) << text;
        const char* password = std::getenv("DBPASSWD");
        if (password && *password) {
            EXPECT_EQ(text.find(password), std::string::npos) << "no password in a message";
        }
    }
    EXPECT_EQ(manager->configured(), 0);
    EXPECT_EQ(tvtest::messageOf([&] { manager->trafficHandle(); }), "Traffic data dictionary not configured");

    run(admin, "ALTER TABLE cvn_entity_gone RENAME TO cvn_entity");
    ASSERT_EQ(manager->configure(nullptr), 1);
    PRContextManager* installed = manager->trafficHandle().getBody();

    // Through a refresh the database's exception passes untouched, and a failing UDC step
    // names itself.
    run(admin, "ALTER TABLE cvn_entity RENAME TO cvn_entity_gone");
    EXPECT_NE(tvtest::messageOf([&] { manager->refreshUDC(nullptr); }), "(no exception)");
    EXPECT_EQ(manager->trafficHandle().getBody(), installed);
    run(admin, "ALTER TABLE cvn_entity_gone RENAME TO cvn_entity");
    run(admin, "ALTER TABLE cvd_udc_def RENAME TO cvd_udc_def_gone");
    try {
        manager->refreshUDC(nullptr);
        ADD_FAILURE() << "refresh without cvd_udc_def succeeded";
    } catch (CvException& e) {
        EXPECT_EQ(e.traceMessage(), "DDManager::buildUDC()");
    }
    EXPECT_EQ(manager->trafficHandle().getBody(), installed);
}

TEST_F(DDManagerTest, FailedUdrBuildLeavesTheManagerUnconfigured) {
    // A 'U' table with an unknown summary: only the UDR build reads it.
    run(admin, "INSERT INTO cvd_dict_table VALUES (301, 30, 'REP_BAD', 77, NULL, 'N')");
    run(admin, "INSERT INTO cv_file_table_map VALUES (301, 8)");
    run(admin, "INSERT INTO cvd_table_group (table_id, table_base_name, frequency_id) VALUES (301, 'REP', 3)");
    try {
        manager->configure(nullptr);
        ADD_FAILURE() << "configure with a broken UDR table succeeded";
    } catch (CvException& e) {
        EXPECT_NE(std::string(e.why()).find("Invalid summaryId \"77\""), std::string::npos) << e.why();
        EXPECT_EQ(e.traceMessage(), "DDManager::configure()");
    }
    EXPECT_EQ(manager->configured(), 0);
    EXPECT_EQ(tvtest::messageOf([&] { manager->trafficHandle(); }), "Traffic data dictionary not configured");
    EXPECT_EQ(tvtest::messageOf([&] { manager->refreshUDC(nullptr); }), "Traffic data dictionary is not configured.");

    run(admin, "DELETE FROM cvd_dict_table WHERE table_id = 301");
    ASSERT_EQ(manager->configure(nullptr), 1);
    EXPECT_NE(attribute(manager->udrHandle(), "U", "Report", "RepCount"), nullptr);
}

// A service monitor of the test process on a free loopback port.
struct HostedMonitor {
    CvServiceMonitor monitor{"0"};
    HostedMonitor() {
        monitor.startup();
        EXPECT_TRUE(tvtest::eventually([&] { return monitor.boundPort() > 0; }));
    }
    RWEString address() const { return RWEString(std::to_string(monitor.boundPort()) + "@127.0.0.1"); }
};

TEST_F(DDManagerTest, RefusedPermissionCompilesTheUdcsButWritesNothing) {
    HostedMonitor hosted;
    CvServiceProvider first(hosted.address(), "DataServer", "first", "1");
    ASSERT_EQ(first.requestPermission("DD_CONFIGURE"), 1);
    CvServiceProvider second(hosted.address(), "DataServer", "second", "1");
    const std::vector<std::string> before = udcRows();

    TraceSwitch trace;
    trace.set(1);
    tvtest::CaptureStderr err;
    ASSERT_EQ(manager->configure(&second), 1);
    EXPECT_NE(err.text().find("Does not require DB update."), std::string::npos) << err.text();
    EXPECT_EQ(udcRows(), before);
    EXPECT_NE(attribute(manager->trafficHandle(), "R", "Cell", "U1"), nullptr);
}

// A provider whose permission request waits until the test lets it go, so that a build can
// be held after it has read its UDCs.
class HeldProvider : public CvServiceProvider {
  public:
    using CvServiceProvider::CvServiceProvider;
    CvXMLElement* doQuery(const RWEString& request) override {
        if (std::string(request.data()).find("DD_CONFIGURE") != std::string::npos) {
            std::unique_lock<std::mutex> lock(_mutex);
            _waiting = true;
            _changed.notify_all();
            _changed.wait(lock, [&] { return _released; });
        }
        return CvServiceProvider::doQuery(request);
    }
    void awaitWaiting() {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _waiting; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(_mutex);
        _released = true;
        _changed.notify_all();
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _waiting = false;
    bool _released = false;
};

TEST_F(DDManagerTest, AnEarlierRefreshFinishingLastDoesNotHideALaterChange) {
    HostedMonitor hosted;
    ASSERT_EQ(manager->configure(nullptr), 1);
    HeldProvider held(hosted.address(), "DataServer", "held", "1");

    int earlier = -1;
    std::thread first([&] { earlier = manager->refreshUDC(&held); });
    held.awaitWaiting();  // it has read the UDCs as they were
    udc(105, "Fresh", "[Cell]![Calls] * 2");
    EXPECT_EQ(manager->refreshUDC(nullptr), 1);
    PRContextManager* later = manager->trafficHandle().getBody();
    EXPECT_NE(attribute(manager->trafficHandle(), "R", "Cell", "Fresh"), nullptr);
    held.release();
    first.join();

    EXPECT_EQ(earlier, 1) << "a superseded build answers as a successful one";
    EXPECT_EQ(manager->trafficHandle().getBody(), later);
    EXPECT_NE(attribute(manager->trafficHandle(), "R", "Cell", "Fresh"), nullptr);
}

TEST_F(DDManagerTest, PluginCreatorAnswersTheProcessManager) {
    tvtest::EnvVar folder("CV_PLUGIN_DIR", PLUGIN_DIR);
    SOCreator* creator = SOManager::instance().creator("DDManager");
    ASSERT_NE(creator, nullptr);
    auto* control = static_cast<DDManagerControl*>(creator->create());
    EXPECT_EQ(control, static_cast<DDManagerControl*>(manager));
    EXPECT_EQ(creator->create(), creator->create());
    EXPECT_EQ(control->configured(), 0);
}

}  // namespace
