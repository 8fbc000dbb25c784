// The commander's test world: a copy of the control fixture whose Sentry row watches
// <scratch>/in (ok, fail and log folders beside it) with argument id ARG1, Loader rows that
// run the stand-in loader (L1) or nothing (L2, an empty program), CommanderAction rows per
// test, a decode script that reports five attributes, the password script on PATH and the
// test database as DBSID. Runs of the stand-in loader and event rows are read back.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kit/db.h"
#include "testing/database.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace commandertest {

namespace fs = std::filesystem;

struct LoaderRun {
    std::vector<std::string> args;
    std::string id;
    long long start = -1;
    long long end = -1;
};

// The stand-in loader's runs, keyed by table load id.
inline std::map<std::string, LoaderRun> loaderRuns(const std::string& record) {
    std::map<std::string, LoaderRun> runs;
    std::ifstream in(record);
    std::string line;
    std::vector<std::string> args;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "<") {
            inside = true;
            args.clear();
        } else if (line == ">") {
            inside = false;
        } else if (inside) {
            args.push_back(line);
        } else if (line.rfind("start ", 0) == 0 || line.rfind("end ", 0) == 0) {
            const bool start = line[0] == 's';
            const std::string rest = line.substr(start ? 6 : 4);
            const std::string id = rest.substr(0, rest.rfind(' '));
            LoaderRun& run = runs[id];
            run.id = id;
            (start ? run.start : run.end) = std::stoll(rest.substr(rest.rfind(' ') + 1));
            if (start) run.args = args;
        }
    }
    return runs;
}

inline std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Commanders done in a log folder: 0 while a commander's or loader's own log ("cdr...",
// "ldr...") is still there, else the collated logs ("<file>.<commander>.<date>::<time>").
// Other names, such as the short-lived probe of a writeable-folder check, are not logs.
inline size_t collatedLogsIn(const std::string& ld) {
    size_t n = 0;
    for (const std::string& f : filesIn(ld)) {
        if (f.rfind("cdr", 0) == 0 || f.rfind("ldr", 0) == 0) return 0;
        if (f.find("::") != std::string::npos) ++n;
    }
    return n;
}

class CommanderWorld : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(control);
        for (const auto& f : fs::directory_iterator(CONTROL_FIXTURE))
            fs::copy_file(f.path(), control / f.path().filename());
        for (const std::string* d : {&in, &ok, &fail, &ld}) fs::create_directories(*d);
        std::ofstream(control / "Sentry.dat")
            << "# Id, userId, transactionTime, directory, filePattern, okDirectory, failDirectory, "
               "logDirectory, commanderId, argId\n"
            << "s01\tadmin\t\t" << in << "\t.*\\.dat\t" << ok << "\t" << fail << "\t" << ld << "\tC7\tARG1\n";
        std::ofstream(control / "Loader.dat")
            << "# Id, userId, transactionTime, executableName, dataGateway, description, releaseInfo\n"
            << "L1\tadmin\t\t" << STANDIN_LOADER << "\t" << dg << "\tstand-in\t1.4\n"
            << "L2\tadmin\t\t\t" << dg << "\tno program\t1.4\n";
        std::ofstream(control / "Argument.dat")
            << "# Id, userId, transactionTime, argumentId, type, value, argumentDescriptionId\n"
            << "ar01\tadmin\t\tARG1\tCommander\tx\tX\n";
        actions({});
        const std::string decode = dir.write("decode.sh",
                                             "#!/bin/sh\n"
                                             "echo '<FILE><ATTRIBUTE Name=\"instance_id\" Value=\"11\"/>"
                                             "<ATTRIBUTE Name=\"entity_id\" Value=\"22\"/>"
                                             "<ATTRIBUTE Name=\"file_type_id\" Value=\"33\"/>"
                                             "<ATTRIBUTE Name=\"start_tstamp\" Value=\"2004/01/01 12:00:00\"/>"
                                             "<ATTRIBUTE Name=\"numofinterval\" Value=\"4\"/></FILE>'\n");
        ::chmod(decode.c_str(), 0755);
        _env.emplace_back("STANDIN_RECORD", record);
        _env.emplace_back("LOADER_PLAN", std::string());
        _env.emplace_back("FILE_DECODE_SCRIPT", decode);
        _env.emplace_back("DBSID", std::string(tvtest::TestDatabase::instance().name().data()));
        const char* path = std::getenv("PATH");
        _env.emplace_back("PATH", std::string(SCRIPTS_DIR) + ":" + (path ? path : "/usr/bin:/bin"));
        for (auto& [name, value] : _env) _vars.push_back(std::make_unique<tvtest::EnvVar>(name.c_str(), value));
    }

    // CommanderAction rows: {commander id, table load id, parent, loader id}.
    void actions(const std::vector<std::vector<std::string>>& rows) {
        std::ofstream out(control / "CommanderAction.dat");
        out << "# Id, userId, transactionTime, commanderId, tableLoadId, parentTableLoadId, loaderId\n";
        int n = 0;
        for (const auto& r : rows)
            out << "ca" << ++n << "\tadmin\t\t" << r[0] << "\t" << r[1] << "\t" << r[2] << "\t" << r[3] << "\n";
    }
    void plan(const std::string& text) { setenv("LOADER_PLAN", text.c_str(), 1); }

    std::string def() const { return (control / "control.def").string(); }
    // The arguments the sentry gives a commander for `file` of the watched folder.
    std::vector<std::string> commanderArgs(const std::string& file, const std::string& id,
                                           std::vector<std::string> more = {}) const {
        std::vector<std::string> a{COMMANDER, "-directory", in,  "-pattern", "'.*\\.dat'", "-filename", file,
                                   "-commanderId", id,     "-ld", ld, "-def", def(), "-v", "3"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    std::string drop(const std::string& name, const std::string& text = "data\n") const {
        const std::string path = in + "/" + name;
        tvtest::writeText(path, text);
        return path;
    }

    // The event rows of files under the folder (default: the scratch folder), oldest first:
    // type, message, file, log, instance, entity, file type, data time, intervals ("<null>"
    // for NULL), event time.
    std::vector<std::vector<std::string>> events(std::string folder = "") {
        if (folder.empty()) folder = dir.str();
        RWDBDatabase db = open();
        RWDBConnection conn = db.connection();
        const std::string sql =
            "SELECT concat_ws('|', event_type_id, coalesce(error_message, '<null>'), file_name, "
            "coalesce(log_file, '<null>'), coalesce(instance_id::text, '<null>'), "
            "coalesce(entity_id::text, '<null>'), coalesce(file_type_id::text, '<null>'), "
            "coalesce(to_char(data_tstamp, 'YYYY-MM-DD HH24:MI:SS'), '<null>'), "
            "coalesce(numofinterval::text, '<null>'), to_char(event_time, 'YYYY-MM-DD HH24:MI:SS')) "
            "FROM en_event_file_load_v WHERE file_name LIKE '" +
            folder + "/%' ORDER BY event_id";
        RWDBResult r = conn.executeSql(sql.c_str());
        EXPECT_TRUE(r.isValid()) << r.status().message().data();
        std::vector<std::vector<std::string>> rows;
        RWDBReader rd = r.table().reader();
        while (rd()) {
            RWCString v;
            rd >> v;
            std::vector<std::string> fields;
            std::string text = v.data();
            for (size_t at = 0;;) {
                const size_t bar = text.find('|', at);
                fields.push_back(text.substr(at, bar - at));
                if (bar == std::string::npos) break;
                at = bar + 1;
            }
            rows.push_back(fields);
        }
        return rows;
    }

    // The collated logs of `base` and commander id in the log folder.
    std::vector<std::string> collated(const std::string& base, const std::string& id) const {
        std::vector<std::string> out;
        for (const std::string& f : filesIn(ld))
            if (f.rfind(base + "." + id + ".", 0) == 0) out.push_back(ld + "/" + f);
        return out;
    }

    tvtest::ScratchDir dir;
    fs::path control = dir.path() / "control";
    std::string in = dir.str() + "/in", ok = dir.str() + "/ok", fail = dir.str() + "/fail", ld = dir.str() + "/log";
    std::string dg = dir.str() + "/dg.def";
    std::string record = dir.str() + "/record";

  private:
    std::vector<std::pair<std::string, std::string>> _env;
    std::vector<std::unique_ptr<tvtest::EnvVar>> _vars;
};

}  // namespace commandertest
