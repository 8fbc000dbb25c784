#include "vendortestsupport/reportdb.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "testing/dblogin.h"
#include "vendortestsupport/fixturenetwork.h"
#include "vendortestsupport/querysetbuilder.h"

namespace tvtest {

ReportDb::ReportDb() = default;
ReportDb::~ReportDb() = default;

void ReportDb::SetUp() {
    PgTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    useTestServer();
    admin = open().connection();
    ASSERT_TRUE(admin.isValid()) << admin.status().message();
    for (const std::string& sql : fixtureNetworkSql()) {
        execute(sql);
        if (HasFatalFailure()) return;
    }
    DbConnectionDef def;
    def.sid(TestDatabase::instance().name());
    def.username(envText("DBUSER"));
    server = std::make_unique<LocalXMLQueryConnection>(def, "");
    connection = std::make_unique<RecordingQueryInterface>(server.get());
    scenario = std::make_unique<SqlScenario>(*connection);
    // The session's temporary tables, as the report program's session has them.
    scenario->rows("SELECT rg_common.initialize()");
    useQuerySetFile(VENDORTEST_QUERYDEFS);
    newDataManager();
}

void ReportDb::TearDown() {
    dm.reset();
    scenario.reset();
    connection.reset();
    server.reset();
    RWEDBManager::tidy();
}

void ReportDb::execute(const std::string& sql) {
    RWDBResult r = admin.executeSql(sql.c_str());
    ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
}

std::vector<std::string> ReportDb::select(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : scenario->rows(sql)) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i];
        out.push_back(line);
    }
    return out;
}

void ReportDb::useQuerySet(const std::string& xml) {
    querySet = querySetFromText(xml);
    if (dm) dm->setQuerySet(querySet.get());
}

void ReportDb::useQuerySetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    useQuerySet(text.str());
}

void ReportDb::newDataManager() {
    dm = std::make_unique<ReportDataManager>(501, spool.str().c_str(), *scenario, connection.get());
    dm->setQuerySet(querySet.get());
}

std::vector<std::string> ReportDb::lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string ReportDb::sheetCheck(const std::string& path, bool multi) {
    return sheetCheckWith(path, multi ? "--multi" : "");
}

std::string ReportDb::sheetCheckWith(const std::string& path, const std::string& options) {
    const std::string command = std::string("python3 ") + VENDORTEST_SHEETCHECK + " " + options +
                                " '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "cannot run the sheet checker";
    std::string out;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0 && out.empty()) out = "the sheet checker failed";
    return status == 0 ? std::string() : out;
}

}  // namespace tvtest
