// The program frame of scenariomove: options, their checks, the connection, logging and
// the dispatch to the extract or insert run.
#include "scenariomove/migrateenv.h"

#include <climits>
#include <cstdlib>
#include <iostream>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "hubclient/dspassword.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "migratetrace.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"
#include "sysutil/version.h"
#include "tracelog/trace.h"

namespace scenariomove {

CvEnvironment& traceFlag() {
    static CvEnvironment flag("SM_TRACE");
    return flag;
}

void trace(const char* function, const RWCString& message) {
    if (traceFlag()) CvTraceStatic::output(function, message.data());
}

namespace {

bool isIdentifier(const RWCString& text, size_t from, size_t to) {
    if (to <= from || to - from > 63) return false;
    for (size_t i = from; i < to; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool more = (c >= '0' && c <= '9') || c == '$';
        if (!(letter || (i > from && more))) return false;
    }
    return true;
}

// Whether a data-server password is configured (a file that cannot be read counts: its own
// error says so).
bool passwordGiven() {
    RWEString password;
    try {
        return dataServerPassword(password);
    } catch (const CvException&) {
        return true;
    }
}

}  // namespace

bool isTableName(const RWCString& name) {
    const size_t dot = name.first('.');
    if (dot == RW_NPOS) return isIdentifier(name, 0, name.length());
    return isIdentifier(name, 0, dot) && isIdentifier(name, dot + 1, name.length());
}

}  // namespace scenariomove

using scenariomove::trace;
using scenariomove::passwordGiven;

MigrateEnv::MigrateEnv()
    : queryTableName("cvq_query"), textTableName("cvq_query_text"), dbVersion("undefined") {}

MigrateEnv::~MigrateEnv() {
    connection.reset();
    resign();
}

int MigrateEnv::startup(Args& args) {
    try {
        parseArgs(args);
        // The table names go into request texts and statements: plain identifiers only.
        for (const RWEString* name : {&queryTableName, &textTableName})
            if (!scenariomove::isTableName(*name)) throw CvException("Invalid table name: " + *name);
        connection = std::make_unique<DSConnection>(serverAddress, dsTimeoutMs, *this, 1);
        execute();
    } catch (const CvException& e) {
        RWEString text = RWEString("Error: Scenario Migration failed.  ") + e.why();
        if (RWEString(e.why()) == "Login Failed" && !passwordGiven())
            text += ": no data-server password was given (scenariomove looks for it in CV_DS_PASSWORD, "
                    "then in the file that CV_DS_PASSWORD_FILE names)";
        if (text[text.length() - 1] != '\n') text += "\n";
        log(text.data(), 1);
        exitStatus = -1;
        return -1;
    }
    return exitStatus;
}

void MigrateEnv::parseArgs(Args& args) {
    trace("MigrateEnv::parseArgs()", "");
    try {
        for (size_t i = 0; i < args.entries(); ++i) parseArg(*args.argAt(i));
        if (serverAddress.isNull()) throw CvException("No scenario DataServer port specified");
        if (fileName.isNull()) throw CvException("No intermediate data file specified");
        if (queryRowSize < 10) throw CvException("Query Row Size less than 10 - that's just silly");
        if (dsTimeoutMs < 1000) throw CvException("DataServer timeout can't be less than 1 sec.");
    } catch (const CvException&) {
        usage();
        throw;
    }
}

void MigrateEnv::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    const RWEString value = arg.value();
    trace("MigrateEnv::parseArg()", name + ":" + value);
    if (name == "-fxds") {
        serverAddress = value;
    } else if (name == "-action") {
        insertAction = value == "insert" ? 1 : 0;
    } else if (name == "-file") {
        fileName = value;
    } else if (name == "-queryRowSize") {
        queryRowSize = rwLeadingInt(value.data());
    } else if (name == "-dsTimeout") {
        // Seconds to milliseconds in 64 bits, so that a large value cannot wrap round.
        const long long ms =
            rwLeadingInteger(value.data(), LLONG_MIN / 1000, LLONG_MAX / 1000).value * 1000LL;
        dsTimeoutMs = ms > INT_MAX ? INT_MAX : (ms < INT_MIN ? INT_MIN : static_cast<int>(ms));
    } else if (name == "-idOffset") {
        idOffset = rwLeadingInt(value.data());
    } else if (name == "-queryTableName") {
        queryTableName = value;
    } else if (name == "-textTableName") {
        textTableName = value;
    } else if (name == "-version") {
        dbVersion = value;
    } else {
        throw CvException("Unrecognised argument: " + name);
    }
}

void MigrateEnv::usage() {
    std::cout << "\n\nUsage:\n\n"
                 "  scenariomove\n"
                 "    -sds port@machine\n"
                 "    -file filename\n"
                 "    -action extract|insert\n"
                 "    -queryTableName qtablename\n"
                 "    -textTableName ttablename\n"
                 "    -queryRowSize rowsize\n"
                 "    -dsTimeout timeout\n"
                 "    -idOffset offset\n"
                 "    -version versionString\n"
                 "\n\n"
                 "-action defaults to extract.\n"
                 "-queryTableName defaults to cvq_query.\n"
                 "-textTableName defaults to cvq_query_text.\n"
                 "-queryRowSize defaults to 4000.\n"
                 "-dsTimeout defaults to 180 secs.\n"
                 "-version (e.g. 1.10) enables special version-to-version features\n"
                 "\n\n"
                 "Note: -idThreshold option is no longer available or needed - \n"
                 "only user scenario queries will be extracted.\n"
              << std::flush;
}

void MigrateEnv::execute() {
    trace("MigrateEnv::execute()", "");
    log("Info: execution started\n", 2);
    if (dbVersion == "1.10") log("Warning: applying special processing assuming a 1.10 database\n", 2);
    if (insertAction == 1) {
        doInsert();
    } else {
        doExtract();
    }
    log("Info: execution completed\n", 2);
}

void MigrateEnv::log(const char* message, VerbosityLevel level) {
    if (level > verbosity) return;
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::ostream& out = errorStream();
    out.width(0);
    out << (message ? message : "") << std::flush;
}

ErrorResponse MigrateEnv::logError(const char* message, const char*) {
    log(message, 1);
    return ErrorResponse(1, 0);
}

std::ostream& MigrateEnv::errorStream() {
    return std::cerr;
}

void MigrateEnv::runRequest(CvXMLElement& request) {
    const std::unique_ptr<CvXMLElement> reply(connection->runQuery(&request));
}

int scenariomoveMain(int argc, char** argv) {
    RWEZone zone;
    std::cout << versionString("scenariomove", "%Y/%m/%d %H:%M:%S").data() << "\n" << std::flush;
    int status = 0;
    {
        Args args(argc, argv);
        MigrateEnv env;
        setConfigErrorLogUser(&env);
        status = env.startup(args);
        setConfigErrorLogUser(nullptr);
    }
    return status;
}
