// The report engine's configuration tests: a dictionary in the test database (context 1
// with Cell 3, Sector 4 below it and ECP 6) that the process's dictionary manager reads when
// asked, definitions written as their DATASET text, options naming a process manager and a
// data-dependency entity, and an engine on the test database.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "dbext/dbmanager.h"
#include "dicttrans/ddmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "enginefixture.h"
#include "rundefinitionrows.h"
#include "hubclient/xmlresponse.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/dtscopereader.h"
#include "reportdefs/storedsummary.h"
#include "sysutil/passwordcollector.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "tracelog/trace.h"

namespace configtest {

// Log lines as the sink keeps them; trace lines apart.
class Log : public tvtest::SinkCapture {
  public:
    std::ostream& errorStream() override { return traces; }
    std::ostringstream traces;
};

class Options : public enginetest::Options {
  public:
    using enginetest::Options::Options;
    RWEString processManagerService() const override { return pm; }
    RWEString entityNameForDepend() const override { return depend; }
    RWEString pm;
    RWEString depend{"Cell"};
};

// The definition members a DATASET carries, set directly.
class SourceDef : public ReportDef {
  public:
    using ReportDef::_attributes;
    using ReportDef::_cpFailCountType;
    using ReportDef::_dn;
    using ReportDef::_doStored;
    using ReportDef::_forecastType;
    using ReportDef::_kind;
    using ReportDef::_matrixAggregation;
    using ReportDef::_reportName;
    using ReportDef::_reportType;
    using ReportDef::_storedSummaries;
    using ReportDef::ReportDef;
};

class Engine : public enginetest::Engine {
  public:
    using ReportEngine::_allContext;
    using ReportEngine::_cpFailCount;
    using ReportEngine::_entityContext;
    using ReportEngine::_gatewayDef;
    using ReportEngine::_pmLink;
    using ReportEngine::_trafficGatewayManager;
    using enginetest::Engine::Engine;
};

// 2024-03-01, hours 0 to 2; the caller owns it.
inline DateTimeScope* oneDayScope(const char* id) {
    DTScopeReader reader(id, 0, RWTime(RWDate(1, 3, 2024), 10, 30), 0, 0);
    XMLResponse parser(&reader);
    parser.parse(
        "<RESPONSE><DATASET Separator=\"|\"><DATA>"
        "<OBJECT Class=\"DateTimeScope\"><![CDATA[9|A|0|I|I|I|I|I|I|I|I|I|24]]></OBJECT>"
        "<OBJECT Class=\"HoursInDay\"><![CDATA[||2024-03-01|0|10800]]></OBJECT>"
        "</DATA></DATASET></RESPONSE>",
        FlatXMLResponse::START);
    return reader.detach();
}

// The definition's DATASET, as the definition writer writes it.
inline std::string dataset(const ReportDef& def) { return rundef::datasetText(def); }

class ConfigureDb : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        CvEnvironment("DBSID").putEnv(tvtest::TestDatabase::instance().name().data());
        const RWEString own = tvtest::envText("DBPASSWD");
        PasswordCollector::_cachedPassword_ = own.isNull() ? RWEString("unused") : own;
        PasswordCollector::init_ = true;
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql : {
                 "DELETE FROM cvd_dict_field_depend", "DELETE FROM cvd_udc_def", "DELETE FROM cvd_dict_name",
                 "DELETE FROM cvd_field_def", "DELETE FROM cvn_entity_context", "DELETE FROM cvn_entity",
                 "DELETE FROM cvn_context", "DELETE FROM cv_system_value", "DELETE FROM cv_system_variable",
                 "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R')",
                 "INSERT INTO cvn_entity (entity_id, entity_name, defaultNameExpr, reportNameExpr, baseEntityId)"
                 " VALUES (3, 'Cell', 'LocalId', NULL, NULL), (4, 'Sector', 'LocalId', NULL, 3),"
                 " (6, 'ECP', 'LocalId', NULL, NULL)",
                 "INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id) VALUES"
                 " (3, 1, NULL), (4, 1, 3), (6, 1, NULL)"})
            execute(sql);
    }
    void TearDown() override { RWEDBManager::tidy(); }

    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // A definition of context 1 and entity 3 over oneDayScope, named "R<id>".
    std::unique_ptr<SourceDef> source(const char* id = "12") {
        auto def = std::make_unique<SourceDef>(log, id);
        def->setContextId("1");
        def->setEntityId("3");
        def->_reportName = RWEString("R") + id;
        def->setDateTimeScope(oneDayScope(id));
        return def;
    }
    // An engine on the test database for the report id.
    std::unique_ptr<Engine> engine(const char* reportId = "12") {
        auto e = std::make_unique<Engine>(log, options, 0, nullptr);
        options.id = reportId;
        e->setDatabase(tvtest::TestDatabase::instance().name().data(), tvtest::envText("DBUSER").data(), "");
        return e;
    }

    RWDBConnection admin;
    Log log;
    Options options;
};

}  // namespace configtest
