// MigrateEnv: the environment of scenariomove, which moves user scenarios (named stored
// queries) between installations. The extract run reads every user scenario with its query
// from one data server, turns the instance identifiers of its expressions into portable keys
// (full key followed by entity name) and writes a scenario file; the insert run reads such a
// file, turns the keys into the target's identifiers and stores the queries in the target's
// query and query text tables in one transaction.
#pragma once

#include <iosfwd>
#include <memory>

#include "kit/cstring.h"
#include "kit/tcollections.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "sysutil/errorhandler.h"
#include "sysutil/loguser.h"

class Arg;
class Args;
class CvXMLCharacterData;
class CvXMLElement;
class DSConnection;

// The cross-reference: identifier to key (extract) or key to identifier (insert).
using XrefMap = RWTValHashMap<RWEString, RWEString, RWEStringHash>;

namespace scenariomove {

// Whether a table name option is one plain identifier ([A-Za-z_][A-Za-z0-9_$]*, at most 63
// bytes), optionally after one "schema.".
bool isTableName(const RWCString& name);

// The 1.10 class filter: the first "!inGroup(ParentId," call wrapped with " AND Active" in
// parentheses; a filter without one gets " AND Active" (an empty one becomes "Active").
// False, with the text unchanged, when the call is never closed. Parentheses inside quoted
// literals do not count.
bool activeFilter(RWCString& text);

// The 1.10 Unlinked member: "!Active" for an empty or "0" text (blanks stripped), else the
// stripped text with " OR !Active".
RWCString activeUnlinked(const RWCString& text);

}  // namespace scenariomove

class MigrateEnv : public Errorhandler, public LogUser {
  public:
    MigrateEnv();
    MigrateEnv(const MigrateEnv&) = delete;
    MigrateEnv& operator=(const MigrateEnv&) = delete;
    ~MigrateEnv() override;

    // Parses, connects, runs; the exit status (0, or -1 after a failure, which is logged).
    int startup(Args& args);
    void parseArgs(Args& args);
    void parseArg(Arg& arg);
    void usage();
    void execute();

    // The cross-reference (direction 1: identifier to key, 0: key to identifier).
    SmartPtr<CvXMLElement> getDBLookup(int direction);
    void generateXref(XrefMap& map, int direction);
    void xrefScenario(CvXMLElement& scenario, XrefMap& map);
    void xrefExpression(CvXMLCharacterData& data, XrefMap& map);

    // The extract run and the scenario file.
    void doExtract();
    void extractScenarios(CvXMLElement& scenarios);
    void addScenario(CvXMLElement& scenarios, RWEString id, RWEString name, RWEString text);

    // The insert run.
    void doInsert();
    SmartPtr<CvXMLElement> generateBaseQueryInsert();
    SmartPtr<CvXMLElement> generateBaseTextInsert();
    void addScenarioToInsert(CvXMLElement& queryInsert, CvXMLElement& textInsert, CvXMLElement& scenario);

    // LogUser
    void log(const char* message, VerbosityLevel level) override;
    ErrorResponse logError(const char* message, const char* context) override;
    std::ostream& errorStream() override;
    int currentExitStatus() override { return exitStatus; }

    // Errorhandler
    void tidy() override {}

    // The options as parsed.
    const RWEString& getServerAddress() const { return serverAddress; }
    const RWEString& getFileName() const { return fileName; }
    const RWEString& getQueryTableName() const { return queryTableName; }
    const RWEString& getTextTableName() const { return textTableName; }
    const RWEString& getDbVersion() const { return dbVersion; }
    int getInsertAction() const { return insertAction; }
    int getDsTimeoutMs() const { return dsTimeoutMs; }
    int getQueryRowSize() const { return queryRowSize; }
    int getIdOffset() const { return idOffset; }

  private:
    void runRequest(CvXMLElement& request);

    RWEString serverAddress;
    RWEString fileName;
    RWEString queryTableName;
    RWEString textTableName;
    RWEString dbVersion;
    std::unique_ptr<DSConnection> connection;
    int verbosity = 2;
    int insertAction = 0;
    int dsTimeoutMs = 360000;
    int exitStatus = 0;
    int queryRowSize = 3999;
    int idOffset = 0;
};

// The program: banner, options, the run; the process exit status.
int scenariomoveMain(int argc, char** argv);
