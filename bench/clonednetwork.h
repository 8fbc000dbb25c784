// What the benchmarks over a network generated into the test database share: the database
// cloned from the template and filled once by the network's statements, a spool folder of
// the run's own, and the deployment query set of the configuration reports.
// TELVORA_SOURCE_DIR names the source tree.
#pragma once

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "domtree/xmlelement.h"
#include "kit/db.h"
#include "testing/database.h"
#include "tracelog/trace.h"
#include "vendortestsupport/querysetbuilder.h"
#include "tempfolder.h"

namespace benchnet {

// The cloned database with the statements run in order; `error` tells why it is not there.
struct ClonedNetwork {
    explicit ClonedNetwork(const std::vector<std::string>& statements) {
        CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
        tvtest::TestDatabase& db = tvtest::TestDatabase::instance();
        if (!db.ok()) {
            error = db.error().data();
            return;
        }
        RWDBConnection admin = db.open().connection();
        for (const std::string& sql : statements) {
            RWDBResult r = admin.executeSql(sql.c_str());
            if (!r.isValid()) {
                error = r.status().message().data();
                return;
            }
        }
        def.sid(db.name());
        def.username(tvtest::envText("DBUSER"));
    }
    // False, with the benchmark skipped, when the network could not be made.
    bool ready(benchmark::State& state) const {
        if (!error.empty()) state.SkipWithError(error.c_str());
        return error.empty();
    }
    std::string error;
    DbConnectionDef def;
};

// A fresh folder made from a mkdtemp pattern, removed with its files at the end.
class SpoolFolder {
  public:
    SpoolFolder(const char* pattern, benchmark::State& state) : _folder(pattern) {
        if (!_folder.ok()) state.SkipWithError("no spool folder");
    }
    bool ok() const { return _folder.ok(); }
    const char* path() const { return _folder.path().c_str(); }

  private:
    benchdb::TempFolder _folder;
};

// The deployment query set, and one of its definitions' Select text ("" without it).
inline std::unique_ptr<CvXMLElement> deployedQuerySet() {
    std::ifstream in(TELVORA_SOURCE_DIR "/vendor/cfgaudit/querydefs/querydefs.xml",
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return tvtest::querySetFromText(text.str());
}

inline std::string deployedSelect(const std::string& name) {
    const auto set = deployedQuerySet();
    int at = 0;
    while (const CvXMLElement* q = set->getElement(at, "QUERY"))
        if (q->getAttribute("Name") == name.c_str()) return q->getAttribute("Select").str();
    return std::string();
}

}  // namespace benchnet
