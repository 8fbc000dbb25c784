// The fixture of the configuration report tests on the private cluster: the fixture
// network (fixturenetwork.h), the in-process query server behind a recording interface,
// the SQL scenario manager, a data manager spooling into a scratch folder and a query set
// (the deployment set by default).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cfgauditbase/reportdatamanager.h"
#include "kit/db.h"
#include "testing/database.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "vendortestsupport/recordingquery.h"
#include "vendortestsupport/sqlscenario.h"

class CvXMLElement;
class LocalXMLQueryConnection;

namespace tvtest {

class ReportDb : public PgTest {
  protected:
    ReportDb();
    ~ReportDb() override;
    void SetUp() override;
    void TearDown() override;

    // A statement on the test's own connection; a failure fails the test.
    void execute(const std::string& sql);
    // Each row's columns joined by '|', through the test's own connection.
    std::vector<std::string> select(const std::string& sql);
    // Replaces the query set by one parsed from XML text, or read from a file.
    void useQuerySet(const std::string& xml);
    void useQuerySetFile(const std::string& path);
    // A new data manager (task 501) over the same scenario manager and connection.
    void newDataManager();
    // The sheet files' lines.
    static std::vector<std::string> lines(const std::string& path);
    // Runs the sheet checker on a file; its output, "" when the file passes.
    static std::string sheetCheck(const std::string& path, bool multi = false);
    // The same with the checker's own options ("--older", "--ragged", "--trailer 2").
    static std::string sheetCheckWith(const std::string& path, const std::string& options);

    RWDBConnection admin;
    ScratchDir spool;
    SinkCapture log;
    std::unique_ptr<LocalXMLQueryConnection> server;
    std::unique_ptr<RecordingQueryInterface> connection;
    std::unique_ptr<SqlScenario> scenario;
    std::unique_ptr<CvXMLElement> querySet;
    std::unique_ptr<ReportDataManager> dm;
};

}  // namespace tvtest
