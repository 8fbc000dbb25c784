// The task programs' reading of data-server answers: the procedure name and the purge list
// from the rows of "Table1", the procedure's ReturnValue and the search for "ORA-" in the
// status rows. Any text gives an answer or nothing; the purge list never holds more actions
// than the answer has rows, and its task ids are distinct.
#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "sysutil/loguser.h"
#include "taskprograms/procenv.h"
#include "taskprograms/purgeenv.h"

namespace {

class QuietLog : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    int currentExitStatus() override { return 0; }
    std::ostream& errorStream() override { return std::cerr; }
};

class QuietPurge : public PurgeEnv {
  public:
    QuietPurge() : PurgeEnv(nullptr) {}
    void log(const char*, VerbosityLevel) override {}
};

class QuietProc : public ProcEnv {
  public:
    QuietProc() : ProcEnv(nullptr) {}
    void log(const char*, VerbosityLevel) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::text(data, size);
    std::unique_ptr<CvXMLElement> answer(CvXMLio::elementFromString(RWEString(text.c_str())));
    if (!answer) return 0;
    const size_t rows = TaskProgramEnv::table1Rows(*answer).size();
    {
        QuietPurge purge;
        purge.processTaskConfigQuery(answer.get());
        fuzz::check(purge.purgeActions().size() == rows, "a purge action for each row");
        const auto& ids = purge.purgeTaskIds();
        fuzz::check(std::set<int>(ids.begin(), ids.end()).size() == ids.size(), "task ids repeated");
    }
    {
        QuietProc proc;
        const int configured = proc.processTaskConfigQuery(answer.get());
        fuzz::check(configured == (proc.procedureName().isNull() ? 0 : 1), "configured without a name");
    }
    QuietLog quiet;
    ProcEnv::fetchReturnValue(*answer, quiet);
    int found = 0;
    ProcEnv::searchForOracleErrors(*answer, &found);
    fuzz::check(found == 0 || text.find("ORA-") != std::string::npos, "ORA- found where there is none");
    return 0;
}
