// The validator's environment: options, log file, dictionary, context, and main.
#include "ddcheck/validateenv.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "dictmodel/contexts.h"
#include "dicttrans/ddmanager.h"
#include "formula/functionnode.h"
#include "formula/pdc.h"
#include "kit/collections.h"
#include "kit/ignorecase.h"
#include "kit/leadingnumber.h"
#include "kit/sync.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "reportfn/reportfunctions.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"
#include "sysutil/version.h"
#include "tracelog/logstream.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment& traceSwitch() {
    static CvEnvironment env("CV_DDCHECK_TRACE");
    return env;
}

void trace(const char* function, const char* message) {
    if (traceSwitch().isSet()) CvTraceStatic::output(function, message);
}

// The project's rule for switches: any value but 0 turns one on.
bool developmentMode() {
    const char* v = std::getenv("CV_DEVELOPMENT");
    return v && std::strcmp(v, "0") != 0;
}

}  // namespace

namespace ddcheck {

std::vector<CvExpCalcDef*> sortedCalculations(PRContextManager& manager) {
    RWOrdered list;
    manager.pdcTable().getPdcList(list);
    std::vector<CvExpCalcDef*> out;
    out.reserve(list.entries());
    for (size_t i = 0; i < list.entries(); ++i) out.push_back(static_cast<CvExpCalcDef*>(list.at(i)));
    auto key = [](const CvExpCalcDef* c, const CvExpCalcDef* d) {
        const RWEString a = c->collection()->collectionName();
        const RWEString b = d->collection()->collectionName();
        int r = rwCompareIgnoreCase(a.view(), b.view());
        if (r == 0) r = rwCompareIgnoreCase(c->name().view(), d->name().view());
        if (r == 0) r = std::strcmp(a.data(), b.data());
        if (r == 0) r = std::strcmp(c->name().data(), d->name().data());
        return r < 0;
    };
    std::stable_sort(out.begin(), out.end(), key);
    return out;
}

}  // namespace ddcheck

ValidateEnv::ValidateEnv() : _errorStream(&std::cerr) {
    trace("ValidateEnv::ValidateEnv()", "Setting signal masks");
    for (int sig : {SIGQUIT, SIGILL, SIGINT, SIGTERM, SIGABRT, SIGFPE}) signal(sig);
    std::signal(SIGPIPE, SIG_IGN);
    if (!developmentMode()) {
        signal(SIGSEGV);
        signal(SIGBUS);
    }
    // Building a table object makes sure the process's function table exists.
    CvExpFunctionTable table;
    CvExpFunctionTable::add(new CvExpNumDaysFunction(), "", "", "");
}

ValidateEnv::~ValidateEnv() {
    resign();
    trace("ValidateEnv::~ValidateEnv()", "");
    tidy();
}

void ValidateEnv::tidy() {
    trace("ValidateEnv::tidy()", "");
    if (_logFile) {
        {
            RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
            CvLogStream log(CvLogStream::init(&std::cerr));
            log.reset();
        }
        _logFile.reset();
    }
    _errorStream = &std::cerr;
    CvExpFunctionTable::tidy();
}

void ValidateEnv::log(const char* text, VerbosityLevel level) {
    if (level > _verbosity) return;
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    errorStream() << text << std::flush;
}

ErrorResponse ValidateEnv::logError(const char* text, const char*) {
    log(text, 1);
    return ErrorResponse(1, 0);
}

RWEString ValidateEnv::preamble() {
    std::tm now = CvTraceStatic::getCurrentTimestamp();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now);
    return RWEString("ddcheck: ") + stamp + ": ";
}

void ValidateEnv::doUsage() {
    std::cerr << "usage: ddcheck\n"
              << "\t-showNames\n"
              << "\t-details\n"
              << "\t-log <logfile>\n"
              << "\t-dds <service@host> [default " << RWEString("6447@localhost").data() << "]\n"
              << "\t-c <context>\n"
              << "\t-dsTimeout <time_secs> [default = 60]\n"
              << "\t-h[elp]>\n"
              << "\t-q[uery] <Entity.Attr | All | html>\n"
              << "\t-expTree\n"
              << "\t-pdcOnly\n"
              << "\t-verbose\n"
              << std::endl;
}

int ValidateEnv::startup(Args& args) {
    std::cout << "Starting up..." << "\n";
    if (!parseArgs(args)) return 0;
    return startLogFile();
}

int ValidateEnv::parseArgs(Args& args) {
    int result = 1;
    for (size_t i = 0; i < args.entries(); ++i) {
        result = parseArg(*args.argAt(i));
        if (!result) {
            _exitStatus = -1;
            logError((preamble() + " Cannot start due to bad arguments.\n").data(), nullptr);
            doUsage();
            return 0;
        }
    }
    return result;
}

int ValidateEnv::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    if (name == "-log") {
        _logFileName = arg.value();
    } else if (name == "-dds") {
        _dataServer = arg.value();
    } else if (name == "-h" || name == "-help") {
        doUsage();
        std::cout << std::flush;
        std::exit(1);
    } else if (name == "-query" || name == "-q") {
        _query = 1;
        const RWEString value = arg.value();
        const size_t dot = value.first('.');
        if (dot != RW_NPOS) {
            if (dot + 1 < value.length()) {
                _queryEntity = RWEString(RWCString(value.data(), dot));
                _queryAttribute = RWEString(RWCString(value.data() + dot + 1, value.length() - dot - 1));
            }
        } else {
            RWEString upper(value);
            upper.toUpper();
            if (upper == "ALL" || upper == "HTML") {
                _queryEntity = upper;
            } else {
                std::cerr << "Error: -query must specify Entity.Attr, All or html " << std::endl;
                return 0;
            }
        }
    } else if (name == "-c") {
        _contextUse = arg.value();
    } else if (name == "-printNames") {
        _printNames = 1;
    } else if (name == "-ms") {
    } else if (name == "-expTree") {
        _expTree = 1;
    } else if (name == "-pdcOnly") {
        _pdcOnly = 1;
    } else if (name == "-details") {
        _details = 1;
    } else if (name == "-dsTimeout") {
        const long ms = 1000L * rwLeadingInt(arg.value().data());
        _dsTimeout = ms < 1000 ? 1000 : static_cast<int>(ms > 2147483647L ? 2147483647L : ms);
    } else if (name == "-verbose") {
        _verbose = 1;
    } else {
        logError((RWEString("Error! Unrecognised argument: ") + name + " " + arg.value() + "\n").data(),
                 nullptr);
        return 0;
    }
    return 1;
}

int ValidateEnv::startLogFile() {
    if (_logFileName.isNull()) return 1;
    if (_logFile) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        CvLogStream log(CvLogStream::init(&std::cerr));
        log.reset();
    }
    _logFile.reset();
    _errorStream = &std::cerr;
    auto file = std::make_unique<std::ofstream>(_logFileName.data(), std::ios::out | std::ios::trunc);
    if (!file->is_open()) {
        logError((preamble() + "Error! Unable to open log file for writing: " + _logFileName + "\n").data(),
                 nullptr);
        return 0;
    }
    _logFile = std::move(file);
    _errorStream = _logFile.get();
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    CvLogStream log(CvLogStream::init(&std::cerr));
    log.assign(_logFile.get());
    return 1;
}

int ValidateEnv::fetchConfiguration() {
    // The dictionary comes from the database itself (no service provider): no data server is
    // asked, so none is named.
    try {
        DDManager::instance()->configure(nullptr);
        _contextManager = DDManager::instance()->trafficHandle();
        findEntityContextId();
        return 1;
    } catch (const CvException& e) {
        std::cerr << "Exception caught: " << e.why() << "\n";
        return 0;
    }
}

void ValidateEnv::findEntityContextId() {
    PRContext* context = _contextManager.getBody()->findContextByUse(_contextUse);
    if (context) {
        _contextId = RWEString(static_cast<const RWCString&>(*context));
        return;
    }
    const RWEString text = RWEString("Error. No context found for context use: ") + _contextUse;
    logError((text + "\n").data(), nullptr);
    throw CvException(text.data());
}

int ValidateEnv::mainLoop() {
    if (!_query) {
        doSummaries();
    } else if (_queryEntity == "HTML" || _queryEntity == "ALL") {
        doQueries();
    } else if (isCalc(_queryEntity, _queryAttribute)) {
        doQueries();
    } else {
        doAttrQuery();
    }
    return 1;
}

int ddcheckMain(int argc, char** argv) {
    RWEZone zone;
    std::cout << versionString("ddcheck", "%Y/%m/%d %H:%M:%S").data() << "\n" << std::flush;
    Args args(argc, argv);
    ValidateEnv env;
    setConfigErrorLogUser(&env);
    if (!env.startup(args)) {
        env.logError("Failed to start because of bad args.\n", nullptr);
        env.setProcessExitStatus(1);
    } else if (!env.fetchConfiguration()) {
        env.logError("Failed to start because of bad configuration.\n", nullptr);
        env.setProcessExitStatus(1);
    } else {
        env.mainLoop();
    }
    std::cout << std::flush;
    setConfigErrorLogUser(nullptr);
    return env.processExitStatus();
}
