// The body of a data server process: the command line, the configuration file and its
// parameter sets, the daily log, the parent stream, the connection and worker pools, the
// DataServer with its query controllers, and the tidy-up. The host program makes one
// DataServerMain and returns main(argc, argv, version).
//
//   dataserver CONFIG [-logFile BASE] [-propFile FILE] [-exitWhenOrphaned]
//              [-mainService SERVICE] [-socket FD]
#pragma once

#include <memory>

#include "geometry/polygons.h"
#include "kitext/rwestring.h"
#include "paramsets/configmanager.h"

class Args;
class ClientSocketStream;
class DataServer;
class FormFileEntry;
class RollingLog;

// The allocator policy of a data server process, which its main sets before anything
// else runs (in-process users of DataServer, such as tests and benchmarks, keep the
// allocator's own): what the requests free goes back to the system at once, so that the
// process holds about what its requests hold (DataServer.InflateBudgetBytes); the number
// of allocator arenas is left to the allocator.
void dataServerAllocatorPolicy();

class DataServerMain {
  public:
    DataServerMain();
    virtual ~DataServerMain();
    DataServerMain(const DataServerMain&) = delete;
    DataServerMain& operator=(const DataServerMain&) = delete;

    // The whole run: 0 after a normal stop, 1 after a failure it caught. The usage text
    // ends the process with status 1.
    virtual int main(int argc, char** argv, const RWEString& version);
    // Registers the query controllers of the configuration with the controller manager,
    // in the fixed order: SYSTEM, ERM, DD, TRG, UDR (plug-ins by key), GATEWAY.*, DB.*,
    // CLIENTS, EXTERNAL.*. Throws CvException for TRG or UDR without DD.
    virtual void addQueryControllers(FormFileEntry& config, DataServer& server);
    // Prints the usage text and exits with status 1.
    [[noreturn]] virtual void usage(const char* programName);
    // Opens the daily log when a log file name is set.
    virtual void openLogFile();
    // Loads the parameter sets (CONFIGURATIONS, else one CONFIGURATION) and takes
    // "LogFile" when no -logFile was given.
    virtual void readConfigurationManager(FormFileEntry& config);

    // The value of -mainService, or an empty text.
    RWEString serviceFromCommandLine(Args& args);
    // Attaches the parent stream of -socket (a descriptor above 0).
    void attachToParentStream(Args& args);
    // "portNumber\t<port>" as one text frame on the parent stream, when there is one.
    void sendPortToParent(int port);

    ConfigurationManager& configurationManager() { return _configManager; }
    const RWEString& logFileName() const { return _logFileName; }
    const RWEString& propFileName() const { return _propFileName; }
    int portRetryCount() const { return _portRetryCount; }
    RollingLog* rollingLog() const { return _rollingLog.get(); }
    ClientSocketStream* parentStream() const { return _parentStream.get(); }

    // The worker count of the pool "CvGateway" for a CV_THREADPOOL_SIZE text (null: unset):
    // its number, and 1 for a value below 1 or not a number.
    static int workerPoolSize(const char* text);

  private:
    ConfigurationManager _configManager;
    PolygonProvider _polygons{false};
    std::unique_ptr<ClientSocketStream> _parentStream;
    int _portRetryCount = 0;
    RWEString _logFileName;
    RWEString _propFileName;
    std::unique_ptr<RollingLog> _rollingLog;
};

// The out-of-memory handler of the process. set_cv_new_handler keeps a 32 KB reserve and
// installs cv_new_handler as the new-handler (a second call changes nothing).
// cv_new_handler frees the reserve, writes "Critical Error: Out of memory." to standard
// error and to the file "Telvora_Out_Of_Memory" of the working directory, and ends the
// process with status 255; without a reserve it writes "Fatal Error: Out of Memory" to
// standard output and ends the same way.
void set_cv_new_handler();
void cv_new_handler();
