#include "hubmain/dataservermain.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "dbext/dbmanager.h"
#include "dbquery/eventinputdbmsalert.h"
#include "formula/functionnode.h"
#include "hubcore/dataserver.h"
#include "hubcore/processcontrol.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "kit/exceptions.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "paramsets/configuration.h"
#include "sockipc/socketstream.h"
#include "statusinfo/serverinformers.h"
#include "sysutil/args.h"
#include "sysutil/filewatch.h"
#include "sysutil/formfile.h"
#include "sysutil/rollinglog.h"
#include "threadkit/serverpool.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

const char* const kMain = "DataServerMain::main()";

// Set when the library is loaded.
CvEnvironment dataServerTrace("CV_DATA_SERVER_TRACE");
const int poolSize = DataServerMain::workerPoolSize(std::getenv("CV_THREADPOOL_SIZE"));

void trace(const char* function, const std::string& message) {
    CvTraceStatic::output(function, message.c_str());
}

// Lines of standard output under the output lock, each flushed.
void writeOut(const std::string& text) {
    cvWriteLine(std::cout, text);
}

// A parameter of the current set as text; empty when there is no set or no such
// parameter.
RWEString currentParameter(const char* name) {
    RWEString value;
    if (GlobalCurrentConfig) GlobalCurrentConfig->parameterValueAsString(name, value, nullptr);
    return value;
}

}  // namespace

int DataServerMain::workerPoolSize(const char* text) {
    if (!text) return 1;
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || n < 1 || n > INT_MAX) return 1;
    return static_cast<int>(n);
}

void dataServerAllocatorPolicy() {
    // Blocks from 256 KiB up are mapped for themselves and given back when freed, and an
    // arena keeps at most 1 MiB free at its end. Left to itself the allocator raises both
    // thresholds to the largest block freed so far, and then keeps what a request's frames
    // and texts freed on the way (a frame's buffer as it grows) in the arena of the
    // connection's thread: peak memory would then follow the largest request each thread
    // ever read.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
    // The number of arenas is the allocator's own (up to eight a core): what a request of
    // more than that 1 MiB frees waits in its thread's arena for the next trim, counted by
    // the budget till then, so that fewer arenas would only make the connection threads
    // wait on each other's locks.
}

DataServerMain::DataServerMain() = default;

DataServerMain::~DataServerMain() {
    _parentStream.reset();
    _rollingLog.reset();
}

void DataServerMain::usage(const char* programName) {
    const std::string lines = std::string("\nUsage: ") + programName +
                              " <config-file> \n\n"
                              "\t<config-file>                   - configuration file (must be "
                              "first argument)\n\n"
                              "  or command line options for compatibility with old "
                              "EventServer functionality:\n";
    writeOut(lines);
    std::exit(1);
}

void DataServerMain::openLogFile() {
    if (_logFileName.isNull()) return;
    _rollingLog = std::make_unique<RollingLog>("DataServer", _logFileName);
    _rollingLog->checkForTomorrow();
}

void DataServerMain::readConfigurationManager(FormFileEntry& config) {
    if (FormFileEntry* sets = config.namedentry("CONFIGURATIONS", 0)) {
        _configManager.readEntry(*sets, 1, 1);
    } else {
        auto set = std::make_unique<CVConfiguration>(RWEString(""));
        if (FormFileEntry* one = config.namedentry("CONFIGURATION", 0)) set->readEntry(*one);
        CVConfiguration* added = _configManager.addConfiguration(set.get(), 1);
        if (added) {
            set.release();
            _configManager.currentConfiguration(added, 1);
        }
    }
    if (_configManager.currentConfiguration() && _logFileName.isNull()) {
        const RWEString logFile = currentParameter("LogFile");
        if (!logFile.isNull()) _logFileName = logFile;
    }
}

RWEString DataServerMain::serviceFromCommandLine(Args& args) {
    Arg* service = args.arg("-mainService");
    return service ? service->value() : RWEString();
}

void DataServerMain::attachToParentStream(Args& args) {
    Arg* socket = args.arg("-socket");
    if (!socket) return;
    const int fd = rwLeadingInt(socket->value().data());
    if (fd <= 0) return;
    _parentStream = std::make_unique<ClientSocketStream>(fd, nullptr);
    // A number that names no open descriptor is no stream either.
    if (_parentStream->ok() && ::fcntl(fd, F_GETFD) != -1) {
        // External query children must not keep the parent's stream open.
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        writeOut("Info: DataServer attached to parent stream on fd " + std::to_string(fd));
        _portRetryCount = 100;
    } else {
        writeOut("ERROR: DataServer failed to establish parent connection stream on fd := " +
                 std::to_string(fd));
        _parentStream.reset();
    }
}

void DataServerMain::sendPortToParent(int port) {
    if (!_parentStream || !_parentStream->ok()) return;
    const std::string text = "portNumber\t" + std::to_string(port);
    _parentStream->putmsg(text.c_str(), MT_TEXT);
}

int DataServerMain::main(int argc, char** argv, const RWEString& version) {
    trace(kMain, "starting");
    set_cv_new_handler();
    // What the libraries above the core provide, before the configuration is read.
    registerEventServerInformer();
    registerDbmsAlertInput();

    Args args(argc, argv);
    if (Arg* a = args.arg("-logFile")) _logFileName = a->value();
    if (Arg* a = args.arg("-propFile")) _propFileName = a->value();
    const int exitWhenOrphaned = args.arg("-exitWhenOrphaned") ? 1 : 0;
    if (dataServerTrace.intValue()) {
        char cwd[129] = {};
        if (::getcwd(cwd, sizeof cwd - 1)) trace(kMain, std::string("cwd: ") + cwd);
    }

    ProcessControl::getInstance();
    CvServerPoolManager pools = CvServerPoolManager::common();
    FormFileEntry config;
    RWEString configFile;

    std::shared_ptr<DataServer> server;
    std::shared_ptr<RollingLogListener> logListener;
    std::shared_ptr<PropertyParserListener> propListener;
    int status = 0;
    try {
        if (argc > 1 && argv[1][0] != '-') {
            configFile = argv[1];
            if (dataServerTrace.intValue())
                trace("DataServerMain::main() parse config file", configFile.str());
            // A folder opens as a stream but reads as nothing: it is no file to open.
            std::error_code ec;
            std::ifstream in;
            if (!std::filesystem::is_directory(configFile.data(), ec)) in.open(configFile.data());
            if (!in.is_open() || !in) throw CvException("Error: could not open config file : " + configFile);
            if (!config.readStream(in))
                throw CvException("Error: could not read config file : " + configFile);
            readConfigurationManager(config);
        }
        // Before the log file takes the output: the usage text goes to standard output.
        if (configFile.isNull()) usage(argv[0]);
        openLogFile();
        writeOut(version.str());
        attachToParentStream(args);

        RWEString service = serviceFromCommandLine(args);
        if (service.isNull() && _configManager.currentConfiguration())
            service = currentParameter("DataService");
        if (service.isNull())
            writeOut("WARNING: no data service given: the server runs without a data socket");

        RWEDBManager::initialize();
        pools.allocate("CvGateway", poolSize);

        server = std::make_shared<DataServer>(service.data(), _portRetryCount, exitWhenOrphaned);
        if (!server || !server->happy())
            throw CvException("ERROR: Failed to create DataServer instance");
        // A SIGTERM that came before the server was registered with the process control
        // stops it all the same.
        if (!ProcessControl::getInstance().happy()) server->happy(false);
        server->version(version);
        server->configFileName(configFile);

        if (_rollingLog) logListener = std::make_shared<RollingLogListener>(_rollingLog.get());
        if (!_propFileName.isNull()) {
            trace(kMain, "Setting prop file: " + _propFileName.str());
            propListener = std::make_shared<PropertyParserListener>(_propFileName);
            propListener->initialCheck();
        }

        if (!service.isNull()) {
            if (server->socketResult() < 0)
                throw CvException("ERROR: DataServer could not start service \"" + service +
                                  "\".  Perhaps it is already running?");
            if (server->portChanged())
                trace(kMain, "Info: data service on first available port after " + service.str());
        }
        sendPortToParent(server->port());

        addQueryControllers(config, *server);
        server->readEntry(config);
        server->run();
        // A server stopped because a part of it failed (an event input lost) has failed.
        if (ProcessControl::terminatedOnFailure())
            throw CvException("ERROR: the data server stopped on a failure of its event server");
        // A server whose controllers did not start has failed, not stopped.
        QueryControllerManager& controllers = QueryControllerManager::getInstance();
        for (int i = 0; i < controllers.controllerCount(); ++i)
            if (!controllers.controller(i)->initialised())
                throw CvException("ERROR: Failed initialisation of Query Controllers.");
    } catch (CvException& e) {
        CvTraceStatic::output(kMain, e.asString().data(), std::cerr);
        status = 1;
    } catch (RWxmsg& e) {
        CvTraceStatic::output(kMain, e.why(), std::cerr);
        status = 1;
    } catch (...) {
        CvTraceStatic::output(kMain, "ERROR: unknown exception", std::cerr);
        status = 1;
    }

    CvTraceStatic::output(kMain, "Exiting...", std::cerr);
    ProcessControl::requestTerminate(true);
    pools.destroyAll();
    server.reset();
    RWEDBManager::tidy();
    logListener.reset();
    propListener.reset();
    CvExpFunctionTable::tidy();
    ProcessControl::releaseInstance();
    trace(kMain, "exiting.");
    return status;
}
