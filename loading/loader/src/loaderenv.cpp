// The loader program's environment: options, validation, usage, start-up, processing,
// the temporary output file, the log blocks and the exit status.
#include "loader/loaderenv.h"
#include "kit/ignorecase.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "formula/filterable.h"
#include "inparts.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "loader/controlaccess.h"
#include "loader/datagateway.h"
#include "loader/dbconnectionmanager.h"
#include "loader/aggregation.h"
#include "loader/loadaction.h"
#include "loader/parserscript.h"
#include "loader/tableaction.h"
#include "oldgateway/attributedef.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "oldgateway/modelgateway.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "sysutil/args.h"
#include "sysutil/heapprefault.h"
#include "sysutil/timeval.h"
#include "tracelog/output.h"
#include "kit/leadingnumber.h"

extern char** environ;

namespace {

// Trace switches, read once at program start: their presence counts.
const bool telvoraTrace = std::getenv("TELVORATRACE") != nullptr;
const bool timeTrace = std::getenv("TIME_TRACE") != nullptr;

void writeStdout(const std::string& text) {
    cvWriteText(std::cout, text);
}

// Where the system's file-type command is found.
const char* fileCommand() {
    for (const char* path : {"/usr/bin/file", "/bin/file"})
        if (::access(path, X_OK) == 0) return path;
    return "/usr/bin/file";
}

}  // namespace

// The system's file-type command on a file, started on construction; a command never read
// is waited for on destruction.
class FileTypeCheck {
  public:
    explicit FileTypeCheck(const std::string& name);
    ~FileTypeCheck();
    FileTypeCheck(const FileTypeCheck&) = delete;
    FileTypeCheck& operator=(const FileTypeCheck&) = delete;
    bool finish(std::string& lastLine);

  private:
    pid_t _pid = -1;
    int _out = -1;
};

// `file -b -- name`, started at once; its description is read when it is wanted.
FileTypeCheck::FileTypeCheck(const std::string& name) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* command = fileCommand();
    std::string nameCopy = name;
    char* argv[] = {const_cast<char*>("file"), const_cast<char*>("-b"), const_cast<char*>("--"),
                    nameCopy.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, command, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return;
    }
    _pid = pid;
    _out = fds[0];
}

// A command never read: its pipe is closed and it is waited for (it ends on its own; a
// program that reaps every child may have reaped it already).
FileTypeCheck::~FileTypeCheck() {
    if (_out >= 0) ::close(_out);
    if (_pid > 0) {
        int status = 0;
        while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// The description's last non-empty line (at most 1023 bytes); false when the command could
// not be started.
bool FileTypeCheck::finish(std::string& lastLine) {
    if (_out < 0) return false;
    std::string all;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(_out, buffer, sizeof buffer);
        if (n > 0) {
            if (all.size() < 64 * 1024) all.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(_out);
    _out = -1;
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _pid = -1;
    // The last non-empty line, cut as a 1024-byte line buffer would.
    size_t end = all.size();
    while (end > 0 && all[end - 1] == '\n') --end;
    const size_t start = all.rfind('\n', end == 0 ? 0 : end - 1);
    lastLine = all.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    if (lastLine.size() > 1023) lastLine.resize(1023);
    return true;
}

namespace {

bool containsText(const std::string& line) {
    for (size_t i = 0; i + 4 <= line.size(); ++i)
        if (rwEqualIgnoreCase(std::string_view(line).substr(i, 4), "text")) return true;
    return false;
}

// The usage text's error codes and their descriptions, in the order printed.
const char* const kErrorCodes[][2] = {
    {"CNA", "Concatenating to a null attribute "},
    {"AOE", "ActionOnError notice"},
    {"BCV", "Bad calendar variable"},
    {"BDS", "Bad data stream"},
    {"BLF", "Bad log file. Cannot open for writing"},
    {"BPF", "Bad package format"},
    {"DCN", "Duplicate column name"},
    {"DPK", "Duplicate primary key evaluated for a row"},
    {"DPF", "Data parse failed"},
    {"ECS", "Empty call stack"},
    {"FCT", "Failed to configure table"},
    {"FLG", "Failed to load configuration gateway"},
    {"IPN", "Invalid package name"},
    {"ISO", "Illegal stack operation"},
    {"ITS", "Invalid target state"},
    {"NAA", "No argumentId argument"},
    {"NDA", "No -def argument"},
    {"NDE", "No DatabaseTable entry for table"},
    {"NFA", "No filename argument"},
    {"NLA", "No loaderId argument"},
    {"NOF", "No -outFile argument"},
    {"NTA", "No tableLoadId argument"},
    {"PFF", "Parse failed for file"},
    {"PKN", "Primary key is null"},
    {"PKS", "Primary key is only <space>"},
    {"PNF", "Package not found"},
    {"PSA", "Parser Say Action"},
    {"TME", "Too many errors"},
    {"UBE", "Unbalanced Braces in Expression"},
    {"URA", "Unrecognised argument"},
    {"UTN", "Unrecognised token"},
    {"CVE", "Corvane Expression error"},
};

}  // namespace

// --- Table definition and data manager --------------------------------------------------------

LoaderTableDef::LoaderTableDef(const RWEString& name, AppGateWay& gateway, LogUser& log, int quietNullKeys)
    : LoaderTableDef(name, std::make_unique<OldModelPackageSource>(gateway), log, quietNullKeys) {}

namespace {

// CV_LOADER_BUILD_THREADS when 1 or more (at most 64: each thread holds a few blocks of
// texts), else the cores up to `most`.
int threadsUpTo(unsigned most) {
    const CvEnvironment setting("CV_LOADER_BUILD_THREADS");
    if (setting.isSet() && setting.intValue() >= 1) return std::min(setting.intValue(), 64);
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, most));
}

}  // namespace

// Threads the table build evaluates the objects' values on, and the load's passes over the
// rows use.
int loaderparts::threads() { return threadsUpTo(4); }

int loaderparts::parseThreads() { return threadsUpTo(8); }

namespace {

// A parsed object's own text or number: read without touching another object. Virtual
// attributes (another object's value) and relations are not.
bool ownAttribute(const FilterableCollection* package, int index) {
    const auto* factory = dynamic_cast<const AttributeFactory*>(package);
    if (!factory || index < 0 || static_cast<size_t>(index) >= factory->entries()) return false;
    const AttributeDef* def = (*factory)[static_cast<size_t>(index)];
    if (!def) return false;
    const int type = def->type();
    return type == ATT_TYPE_STRING || type == ATT_TYPE_INT || type == ATT_TYPE_FLOAT;
}

}  // namespace

LoaderTableDef::LoaderTableDef(const RWEString& name, std::unique_ptr<PerformPackageSource> source,
                               LogUser& log, int quietNullKeys)
    : PerformTableDef(name, *source, log, PerformTableDef::LoaderBuild, this, nullptr, nullptr, quietNullKeys),
      _source(std::move(source)) {
    collateOnThreads(loaderparts::threads(), ownAttribute);
}

LoaderTableDef::~LoaderTableDef() = default;

int LoaderTableDef::isValid(PerformTableDef&, PerformTableRow& row, Filterable* object) {
    if (row.sourceLine() == 0)
        if (const auto* parsed = object ? dynamic_cast<const ModelDictionary*>(object->body()) : nullptr)
            row.setSourceLine(parsed->sourceLine());
    return 1;
}

int LoaderTableDef::configure(LoaderAction& action) {
    int ok = 1;
    for (int i = 0; i < action.entries(); ++i) {
        LoaderControlField* f = action.field(i);
        if (!addColumn(f->columnName().data(), f->sourcePackage().data(), f->sourceExpression().data(),
                       f->keyFlag(), f->sqlFlag(), f->tsFlag(), f->idFlag(), f->dbKeyFlag(), f->uniqueFlag(),
                       nullptr))
            ok = 0;
    }
    return ok;
}

int PerformDataManager::queueTable(PerformTableHandle table) {
    return _env.queueTable(table);
}

int PerformDataManager::dispatchTables() {
    return _env.dispatchTables();
}

void PerformDataManager::dropAllConnections() {
    _env.dropAllConnections();
}

// --- Construction -----------------------------------------------------------------------------

LoaderEnv::LoaderEnv(bool controlLogBuild, const char* programName)
    : PerformEnv(programName),
      _controlLogBuild(controlLogBuild),
      _tableActions(std::make_unique<LoaderTableActionManager>(*this)),
      _aggregations(std::make_unique<AggrList>()) {
    _settings.maxErrors = 10;
    _settings.connectionHoldTime = controlLogBuild ? 30 : 0;
}

LoaderEnv::~LoaderEnv() {
    Stopwatch watch(1);
    _parser.reset();
    _dataManager.reset();
    _dataGateway.reset();
    _tableActions.reset();
    _aggregations.reset();
    _pmLink.reset();
    _loaderActions.clear();
    _loaderArguments.clearAndDestroy();
    if (timeTrace) writeStdout("## cleanupTime: " + std::to_string(watch.stop()) + "s.\n");
}

// --- Arguments --------------------------------------------------------------------------------

bool LoaderEnv::asksVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "-version") == 0) return true;
    return false;
}

void LoaderEnv::printVersion() const {
    cvWriteText(std::cerr, _controlLogBuild ? "ctlLogLoader: Version 7.0\n" : "loader: Version 7.0\n");
    std::cerr.flush();
}

int LoaderEnv::parseArg(Arg* arg) {
    if (!arg) return 0;
    const RWEString name = arg->name();
    const RWEString value = arg->value();
    const RWEString previous = _previousOption;
    _previousOption = name;
    if (name == "-tableLoadId") {
        _tableLoadId = value;
    } else if (name == "-filename") {
        _inputFileName = value;
    } else if (name == "-" && previous == "-filename" && _inputFileName.isNull()) {
        // "-filename -": the lone dash is the file name (standard input).
        _inputFileName = "-";
    } else if (name == "-pipeFile") {
        _pipeName = value;
    } else if (name == "-argumentId") {
        _argumentId = value;
    } else if (name == "-loaderId") {
        _loaderId = value;
    } else if (name == "-dg") {
        _dataGatewayFile = value;
    } else if (name == "-sp") {
        _settings.suppressUnrecognised = 1;
    } else if (name == "-wtf") {
        _writeTableFile = 1;
    } else if (name == "-outFile") {
        _outputFileName = value;
        const std::string v = value.str();
        const size_t slash = v.rfind('/');
        _tempOutputFileName = slash == std::string::npos ? "." + v : v.substr(0, slash + 1) + "." + v.substr(slash + 1);
    } else if (name == "-outFileConfig") {
        _outputConfigFile = value;
    } else if (name == "-nodb") {
        _noDatabase = 1;
    } else if (name == "-nots") {
    } else if (name == "-waitTime") {
        _settings.waitTime = rwLeadingInt(value.data());
    } else if (name == "-maxParseTime") {
        _settings.maxParseTime = rwLeadingInt(value.data());
    } else if (name == "-version") {
        printVersion();
        std::cout.flush();
        std::exit(0);
    } else if (name == "-eMax") {
        _settings.maxErrors = rwLeadingInt(value.data());
    } else if (name == "-connectionHoldTime") {
        const int seconds = rwLeadingInt(value.data());
        _settings.connectionHoldTime = seconds < 0 ? 0 : seconds;
    } else if (_controlLogBuild && name == "-A") {
        _settings.logsAreAlarms = 1;
    } else if (_controlLogBuild && name == "-repeatLogMsg") {
        _settings.repeatLogMsg = 1;
    } else if (_controlLogBuild && name == "-cvcDateFormat") {
        _settings.dateFormat = value;
    } else if (_controlLogBuild && name == "-seekTo") {
        if (value == "earliest") {
            _settings.seekMode = -1;
        } else if (value == "checkpoint") {
            _settings.seekMode = 0;
        } else if (value == "now") {
            _settings.seekMode = 1;
            _settings.seekTime = std::time(nullptr);
        } else {
            // Four-digit years as the message's example, else "%D-%H:%M" (two digits).
            GetDate when(value.data(), "%m/%d/%Y-%H:%M");
            if (!when.isValid()) when = GetDate(value.data(), "%D-%H:%M");
            if (!when.isValid()) {
                logError("BTF: Bad time argument for -seekTo. Should be mm/dd/yyyy-HH:MM (2/4/1999-11:23 is "
                         "February 4, 1999 11:23am.)\n",
                         nullptr);
                reportBadArgument(arg);
                return 0;
            }
            _settings.seekMode = 1;
            _settings.seekTime = static_cast<std::time_t>(when.mktime());
        }
    } else if (!PerformEnv::parseArg(arg)) {
        reportBadArgument(arg);
        return 0;
    }
    return 1;
}

bool LoaderEnv::takesNumber(const RWEString& option) const {
    return PerformEnv::takesNumber(option) || option == "-waitTime" || option == "-maxParseTime" ||
           option == "-eMax" || option == "-connectionHoldTime";
}

int LoaderEnv::validateArgs() {
    int ok = PerformEnv::validateArgs();
    if (_tableLoadId.isNull()) {
        logError("NTA: Error! No -tableLoadId argument specified.\n", nullptr);
        ok = 0;
    }
    if (_loaderId.isNull()) {
        logError("NLA: Error! No -loaderId argument specified.\n", nullptr);
        ok = 0;
    }
    if (_argumentId.isNull()) {
        logError("NAA: Error! No -argumentId argument specified.\n", nullptr);
        ok = 0;
    }
    if (!_outputConfigFile.isNull() && _outputFileName.isNull()) {
        logError("NOF: Error! No -outFile argument specified.\n", nullptr);
        ok = 0;
    }
    return ok;
}

void LoaderEnv::doUsage() {
    std::string t;
    t += "Usage:\n";
    t += "  loader -loaderId {loaderId}\n";
    t += "         -filename {filename}\n";
    t += "         -tableLoadId {tableLoadId}\n";
    t += "         -dg {dataGateWayFile}\n";
    t += "         -def {performGatewayDefFile}\n";
    t += "         -configSet {1.3 or 1.4}\n";
    t += "         -cvpm {Corvane Process Manager}\n";
    t += "         [ -v {verbosityLevel} ]\n";
    t += "         [ -sp ]         [ -l {logFile} ]\n";
    t += "         -argumentId {argId}\n";
    t += "         [ -wtf ]\n";
    t += "         [ -outFile {filename} ]\n";
    t += "         [ -outFileConfig {filename} ]\n";
    t += "         [ -nodb ]\n";
    t += "         [ -waitTime nSeconds ]\n";
    t += "         [ -maxParseTime nSeconds ]\n";
    t += "         [ -eMax nErrors ]\n";
    t += "         [ -suppress XXX  ]...\n";
    t += "         [ -connectionHoldTime nSeconds  ]\n";
    t += "         [ -A  ]\n";
    t += "         [ -seekTo earliest|now|mm/dd/yy-HH:MM  ]\n";
    t += "         [ -repeatLogMsg  ]\n";
    t += "         [ -nlsDateFormat {sql-time-format} ]\n";
    t += "         [ -cvcDateFormat {strftime-format} ]\n";
    t += "\n";
    t += "ActionOnError strings:\n";
    for (const auto& code : kErrorCodes) {
        t += ' ';
        t += code[0];
        t += ": ";
        t += code[1];
        t += '\n';
    }
    t += "\n";
    cvWriteText(std::cerr, t);
    std::cerr.flush();
}

int LoaderEnv::processArgument(const RWEString& name, const RWEString& value) {
    NamedArg* arg = findLoaderArgument(name);
    if (!arg) {
        arg = new NamedArg(name);
        _loaderArguments.insert(arg);
    }
    arg->value(value);
    return 1;
}

NamedArg* LoaderEnv::findLoaderArgument(const RWEString& name) const {
    for (RWCollectable* c : _loaderArguments) {
        auto* arg = static_cast<NamedArg*>(c);
        if (arg->name() == name) return arg;
    }
    return nullptr;
}

RWEString LoaderEnv::loaderArgument(const RWEString& name) const {
    const NamedArg* arg = findLoaderArgument(name);
    return arg ? arg->value() : RWEString();
}

bool LoaderEnv::namedInput() const {
    return !_inputFileName.isNull() && _inputFileName != "-";
}

RWEString LoaderEnv::inputName() const {
    if (namedInput()) return _inputFileName;
    if (!_pipeName.isNull()) return _pipeName;
    return RWEString("stdin");
}

// --- Log blocks -------------------------------------------------------------------------------

int LoaderEnv::startLogFile() {
    const int opened = PerformEnv::startLogFile();
    logBeginning();
    return opened;
}

void LoaderEnv::logBeginning() {
    std::string t = "\n/" + std::string(82, '=') + "\\\n";
    t += RWEString::format("%15s %s\n", "startTime::", timeString().data()).str();
    t += RWEString::format("%15s %s(\"%s\").\n", "process::", _tableLoadId.data(), _inputFileName.data()).str();
    t += RWEString::format("%15s %d.\n", "pid::", static_cast<int>(::getpid())).str();
    char cwd[4096] = "";
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    t += RWEString::format("%15s %s.\n", "pwd::", cwd).str();
    log(t.c_str(), 2);
}

void LoaderEnv::logEnd() {
    std::string t = RWEString::format("%15s %d.\n", "exitStatus::", exitStatus()).str();
    // What the commander's file-load event reports: the warnings, and why a load failed (each
    // on one line).
    const auto oneLine = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    };
    if (_warnings > 0) {
        t += RWEString::format("%15s %d.\n", "warnings::", _warnings).str();
        t += RWEString::format("%15s %s\n", "warning::", oneLine(_firstWarning).c_str()).str();
    }
    if (exitStatus() != 0 && !_failureReason.empty())
        t += RWEString::format("%15s %s\n", "reason::", oneLine(_failureReason).c_str()).str();
    t += RWEString::format("%15s %s\n", "endTime::", timeString().data()).str();
    t += "\n\\" + std::string(82, '=') + "/\n";
    log(t.c_str(), 2);
}

void LoaderEnv::timingLine(const char* label, double seconds) const {
    if (!telvoraTrace) return;
    std::ostringstream line;
    line << "## " << label << ": " << seconds << "s.\n";
    writeStdout(line.str());
}

// --- Start-up ---------------------------------------------------------------------------------

namespace {

// The lines of a regular file (0 for anything else, or when it cannot be read): the
// objects a measurement file gives are about as many, so the factories size for them.
size_t countLines(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    std::ifstream in(name, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    size_t lines = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<size_t>(in.gcount());
        lines += static_cast<size_t>(std::count(buffer.data(), buffer.data() + got, '\n'));
    }
    return lines;
}

}  // namespace

int LoaderEnv::checkFileType() {
    std::string description;
    std::unique_ptr<FileTypeCheck> check = std::move(_fileTypeCheck);
    if (!check) check = std::make_unique<FileTypeCheck>(_inputFileName.str());
    if (!check->finish(description)) {
        logError("Error. Unable to open pipe to check file type.\n", nullptr);
        return 0;
    }
    if (!containsText(description)) {
        logError("Error. Can not start loader due to bad file type.\n", nullptr);
        setErrorCode(PerformBadFileType, 0);
        return 0;
    }
    return 1;
}

int LoaderEnv::fetchLoaderArguments() {
    if (_argumentId.isNull()) return 0;
    int ok = 1;
    if (ModelFactory* factory = argumentFactory()) {
        const ArgumentAccess access(*factory);
        for (AttributeDictionary* o : factory->objects()) {
            auto* row = dynamic_cast<ModelDictionary*>(o);
            if (!row || access.argumentId(row) != _argumentId || access.type(row) != "Loader") continue;
            if (!processArgument(access.argumentDescriptionId(row), access.value(row))) ok = 0;
        }
    }
    char now[128] = "";
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    std::strftime(now, sizeof now, "%c", &local);
    if (!processArgument("FILENAME", _inputFileName)) ok = 0;
    if (!processArgument("TIME", now)) ok = 0;
    if (!processArgument("NEWLINE", "\n")) ok = 0;
    return ok;
}

int LoaderEnv::processLoaderArguments() {
    return fetchLoaderArguments();
}

void LoaderEnv::readOutputConfiguration() {
    _outputConfiguration.reset();
    std::ifstream in(_outputConfigFile.data());
    if (!in) throw CvException("Unable to read output configuration file: " + _outputConfigFile);
    RWEString error;
    CvXMLElement* element = CvXMLio::elementFromStream(in, &error);
    if (!element) {
        RWEString text("Parse error in output configuration file: ");
        text += _outputConfigFile;
        text += " (";
        text += error;
        text += ")";
        throw CvException(text);
    }
    _outputConfiguration.reset(element);
}

int LoaderEnv::startup() {
    _dataGateway.reset();
    Stopwatch watch(1);
    const bool named = !_controlLogBuild && namedInput();
    // The file's type is checked after the environment's start-up; its command runs beside
    // it (not for a file still being written, which is read as it grows).
    if (named && _settings.waitTime <= 0) _fileTypeCheck = std::make_unique<FileTypeCheck>(_inputFileName.str());
    int ok = PerformEnv::startup();
    if (ok && named) ok = checkFileType();
    _fileTypeCheck.reset();
    if (ok && named) {
        const size_t lines = countLines(_inputFileName.str());
        AttributeFactory::expectObjects(lines);
        // A large file's objects take fresh pages all through the parse and the build: a
        // thread makes them present ahead of the allocator.
        constexpr size_t kPrefaultLines = 16384;
        constexpr size_t kPrefaultAhead = 64u << 20;
        if (lines >= kPrefaultLines && !_heapPrefault) _heapPrefault = std::make_unique<HeapPrefault>(kPrefaultAhead);
    }
    if (ok && !processManagerName().isNull()) {
        try {
            auto link = std::make_unique<LoaderPMLink>(processManagerName());
            LoaderPMLink* made = link.get();
            _pmLink = std::move(link);
            made->connect();
            made->sendFileName(inputName());
            _tableActions->setPMLink(made);
        } catch (const CvException& e) {
            writeStdout("loader: " + std::string(e.why()) + "\n");
            _pmLink.reset();
        }
    }
    if (ok) ok = processLoaderArguments();
    if (ok) {
        createLoaderActions();
        _dataGateway = std::make_unique<DataGateway>(*this, actionOnError(), errorStream());
    }
    if (!_outputFileName.isNull()) {
        _tableActions->xmlOutputFileName(_tempOutputFileName);
        _tableActions->xmlInputName(inputName());
    }
    if (!_outputConfigFile.isNull()) {
        try {
            readOutputConfiguration();
        } catch (const CvException& e) {
            logError((std::string(e.why()) + "\n").c_str(), nullptr);
            ok = 0;
        } catch (const std::exception& e) {
            logError(("Unable to read output configuration file: " + _outputConfigFile + " (" + e.what() + ")\n").data(),
                     nullptr);
            ok = 0;
        }
    }
    if (ok) ok = _dataGateway->buildGatewayStructure(_dataGatewayFile.data());
    if (!ok) setErrorCode(LoaderFailedInConfig, 0);
    timingLine("startup", watch.stop());
    return ok;
}

// --- Configuration ----------------------------------------------------------------------------

int LoaderEnv::createLoaderActions() {
    _loaderActions.clear();
    ModelFactory* factory = loaderControlFactory();
    if (!factory) return 1;
    _loaderControlAccess = std::make_unique<LoaderControlAccess>(*factory, configSet());
    LoaderControlAccess& access = *_loaderControlAccess;
    for (AttributeDictionary* o : factory->objects()) {
        auto* row = dynamic_cast<ModelDictionary*>(o);
        if (!row || access.tableLoadId(row) != _tableLoadId) continue;
        const int sequence = access.loaderSequenceNumber(row);
        auto at = _loaderActions.begin();
        while (at != _loaderActions.end() && (*at)->loaderSequenceNumber() < sequence) ++at;
        if (at == _loaderActions.end() || (*at)->loaderSequenceNumber() != sequence)
            at = _loaderActions.insert(at, std::make_unique<LoaderAction>(sequence, &access));
        if (!(*at)->addControlField(row))
            log(RWEString::format("Warning. Duplicate LoaderControlField for loader <%s, %d>: <%s, %s>\n",
                          _tableLoadId.data(), sequence, access.columnName(row).data(),
                          access.tableActionId(row).data()).str()
                    .c_str(),
                2);
    }
    return 1;
}

ErrorResponse LoaderEnv::configureDataTables(const RWEString& tableLoadId) {
    ErrorResponse response(1, 0);
    auto data = std::make_unique<TableLoadData>(tableLoadId.data());
    TableLoadData* loadData = data.get();
    if (_dataManager) _dataManager->addTableLoadData(data.release());
    for (const auto& action : _loaderActions) {
        auto def = std::make_unique<LoaderTableDef>(action->tableActionId(), _dataGateway->gateway(), *this,
                                                    pknSuppressed());
        if (def->configure(*action)) {
            loadData->addTableDef(def.release());
        } else {
            _tableConfigureFailed = true;
            response += logError(("FCT: Failed to configure table: " + action->tableActionId() + "\n").data(), nullptr);
        }
    }
    // Every database action gets the DatabaseTable row of its table-action id (an unknown
    // id leaves an empty, invalid one).
    std::set<std::string> ids;
    for (const auto& action : _loaderActions) ids.insert(action->tableActionId().str());
    if (ModelFactory* factory = actionControlFactory()) {
        const ActionControlAccess access(*factory);
        for (AttributeDictionary* o : factory->objects())
            if (auto* row = dynamic_cast<ModelDictionary*>(o)) ids.insert(access.tableActionId(row).str());
    }
    for (const std::string& id : ids) {
        TableActionList* list = _tableActions->getTableActionList(id.c_str());
        for (int i = 0; list && i < list->entries(); ++i) {
            if (list->at(i)->typeName() != "DatabaseTableAction") continue;
            DatabaseTableInfo info;
            fetchTableData(id.c_str(), info);
            static_cast<DatabaseTableAction*>(list->at(i))->tableInfo() = info;
        }
    }
    return response;
}

// --- Control rows and spare steps -------------------------------------------------------------

ModelDictionary* LoaderEnv::fetchLoaderDictionary(const RWEString& id) const {
    ModelFactory* factory = loaderFactory();
    return factory ? factory->find(id) : nullptr;
}

ModelDictionary* LoaderEnv::commanderActionDictionary() const {
    ModelFactory* factory = commanderActionFactory();
    if (!factory) return nullptr;
    const CommanderActionAccess access(*factory);
    ModelDictionary* last = nullptr;
    for (AttributeDictionary* o : factory->objects())
        if (auto* row = dynamic_cast<ModelDictionary*>(o); row && access.tableLoadId(row) == _tableLoadId) last = row;
    return last;
}

int LoaderEnv::tryDataLoad(PerformTable* table) {
    Stopwatch watch(1);
    if (table) table->loadTime = watch.stop();
    setProgramState("process");
    return 1;
}

// --- Data path --------------------------------------------------------------------------------

int LoaderEnv::queueTable(PerformTableHandle table) {
    _rowsQueued = true;
    table->setLoadSequenceNumber(_loadSequence++);
    _tableActions->queueTable(table);
    return 1;
}

int LoaderEnv::dispatchTables() {
    const ErrorResponse response = _tableActions->processTables();
    return response.goOn();
}

void LoaderEnv::dropAllConnections() {
    if (telvoraTrace) log("Connection activity timeout. Clearing all database connections.\n", 2);
    DBConnectionManager::instance().dropAllConnections();
}

void LoaderEnv::noteTableLoad(bool failed, bool commitFailed, const std::string& refused) {
    if (!failed) return;
    _tableLoadFailed = true;
    if (commitFailed) _tableCommitFailed = true;
    if (_failureReason.empty()) _failureReason = refused;
}

ErrorResponse LoaderEnv::warn(const std::string& text) {
    if (_warnings++ == 0) {
        _firstWarning = text;
        while (!_firstWarning.empty() && _firstWarning.back() == '\n') _firstWarning.pop_back();
    }
    return logError(text.c_str(), nullptr);
}

bool LoaderEnv::refusesNegativeValues() {
    static const bool refuse = [] {
        const char* setting = std::getenv("CV_NEGATIVE_COUNTERS");
        return setting && rwEqualIgnoreCase(setting, "refuse");
    }();
    return refuse;
}

std::string LoaderEnv::checkNegativeValues(PerformTableHandle table) {
    // The value cells of plain measurement columns: no key, stamp, identifier, literal or
    // unique column.
    std::vector<std::pair<int, RWEString>> measures;
    std::vector<std::pair<RWEString, int>> keys;
    for (int c = 0, v = 0; c < table->columnCount(); ++c) {
        PerformColumn* column = table->performColumn(c);
        if (table->isLiteral(c)) continue;
        if (column->tsFlag() || column->dbKeyFlag() || column->idFlag())
            keys.emplace_back(table->columnName(c), v);
        else if (!column->isDummy() && !column->keyFlag())
            measures.emplace_back(v, table->columnName(c));
        ++v;
    }
    if (measures.empty()) return std::string();
    const bool refuse = refusesNegativeValues();
    std::string refused;
    // The rows are read in parts side by side; each part notes its negative cells (row,
    // measure), which are then reported in the table's order.
    const std::vector<PerformTableRow*> rows = table->rowList();
    const int parts = loaderparts::partsFor(rows.size());
    std::vector<std::vector<std::pair<size_t, size_t>>> found(static_cast<size_t>(parts));
    loaderparts::inParts(rows.size(), parts, [&](size_t begin, size_t end, int part) {
        for (size_t r = begin; r < end; ++r) {
            const PerformTableRow* row = rows[r];
            for (size_t m = 0; m < measures.size(); ++m) {
                const int v = measures[m].first;
                const RWEString& value = row->columnValue(v);
                if (row->isNull(v) || value.length() < 2 || value[0] != '-') continue;
                char* stop = nullptr;
                const double number = std::strtod(value.data(), &stop);
                if (stop == value.data() || *stop != '\0' || !(number < 0)) continue;
                found[static_cast<size_t>(part)].emplace_back(r, m);
            }
        }
    });
    for (const auto& cells : found) {
        for (const auto& [r, m] : cells) {
            const PerformTableRow* row = rows[r];
            const auto& [v, name] = measures[m];
            const RWEString& value = row->columnValue(v);
            std::string text = "Negative value " + value.str() + " of " + name.str();
            if (row->sourceLine() > 0) text += " on line " + std::to_string(row->sourceLine());
            const char* separator = " (";
            for (const auto& [key, k] : keys) {
                text += separator + key.str() + " " + row->columnValue(k).str();
                separator = ", ";
            }
            if (*separator == ',') text += ")";
            if (refuse) {
                if (refused.empty()) refused = text + ": refused";
                logError(("NGV: Error. " + text + ": the table is refused.\n").c_str(), nullptr);
            } else {
                warn("NGV: Warning. " + text + ", stored as it is.\n");
            }
        }
    }
    return refused;
}

int LoaderEnv::finalExitStatus() {
    // A table that was never built loaded nothing: the run must not pass as a load.
    if (exitStatus() == 0 && _tableConfigureFailed) setErrorCode(LoaderFailedInConfig, 0);
    if (exitStatus() == 0 && _tableLoadFailed)
        setErrorCode(_tableCommitFailed ? LoaderFailedInCommit : LoaderFailedInSql, 0);
    return exitStatus();
}

// --- Processing -------------------------------------------------------------------------------

void LoaderEnv::removeTemporaryOutput(bool toStdout) {
    if (_tempOutputFileName.isNull()) return;
    if (::unlink(_tempOutputFileName.data()) != 0 && errno != ENOENT) {
        const std::string text = "Unable to unlink " + _tempOutputFileName.str() + "\n";
        if (toStdout)
            writeStdout(text);
        else
            logError(text.c_str(), nullptr);
    }
}

void LoaderEnv::tidyUp() {
    removeTemporaryOutput(true);
    PerformEnv::tidyUp();
}

void LoaderEnv::openDatabaseAhead() {
    // Standard input, or a file waited on for more, may keep the parse for long.
    if (noDatabase() || _settings.waitTime > 0 || !namedInput()) return;
    for (const auto& action : _loaderActions) {
        TableActionList* list = _tableActions ? _tableActions->getTableActionList(action->tableActionId()) : nullptr;
        for (int i = 0; list && i < list->entries(); ++i) {
            auto* db = dynamic_cast<DatabaseTableAction*>(list->at(i));
            if (db && db->tableInfo().isValid()) {
                DBConnectionManager::instance().openAhead(db->tableInfo());
                return;
            }
        }
    }
}

int LoaderEnv::parseFile() {
    if (_parser && _parser->parseFile(_inputFileName.data())) return 1;
    logError(RWEString::format("PFF: Parse failed for: %s\n", _inputFileName.data()).data(), nullptr);
    return 0;
}

int LoaderEnv::configure() {
    if (configSet() == "1.3")
        return configureParser() && createLoadActionTable() && createActionControl() &&
               configureDataTables(_tableLoadId).goOn() && configureLoadActions13();
    return configureParser() && configureTableActions() && configureDataTables(_tableLoadId).goOn() &&
           configureLoadActions() && configureAggregations();
}

int LoaderEnv::process() {
    PerformEnv::process();
    DBConnectionManager::instance().setLogger(this);
    Stopwatch overall(1);
    Stopwatch configuration(1);

    // The first failing configuration step ends the chain and skips the parse.
    if (configure()) {
        _parser.reset(makeLoaderParser(*_dataGateway, _loaderId.data(), _tableLoadId.data(), *_dataManager));
        _tableActions->loaderParser(_parser.get());
        RWOrderedIterator arguments(_loaderArguments);
        _parser->initialArguments(arguments);
        // The process ends after the parse (the environment is never destroyed): the
        // objects of the last section are left to its end.
        _parser->freeLastSection(false);
        timingLine("parserAndTableConfig", configuration.stop());
        Stopwatch parse(1);
        _tableActions->startSQM(_outputFileName);
        openDatabaseAhead();
        const int parsed = parseFile();
        _tableActions->endSQM();
        if (parsed)
            timingLine("parseBuildAndLoad", parse.stop());
        else
            logError("DPF: Data parse failed. Cannot continue.\n", nullptr);
        // A file that parsed cleanly yet gave no row (a header without data lines) loads
        // nothing: not an error, but worth a word.
        if (parsed && !_controlLogBuild && !_rowsQueued && exitStatus() == 0)
            warn("NDL: Warning. No data lines: nothing was loaded from " + _inputFileName.str() + ".\n");
    }
    finalExitStatus();
    DBConnectionManager::instance().dropAllConnections();
    logEnd();
    timingLine("dataProcessing", overall.stop());

    if (!_tempOutputFileName.isNull()) {
        if (exitStatus() == 0) {
            if (std::rename(_tempOutputFileName.data(), _outputFileName.data()) != 0)
                logError(("Error. Unable to rename " + _tempOutputFileName + " to " + _outputFileName + "\n").data(),
                         nullptr);
        } else {
            removeTemporaryOutput(false);
        }
    }
    return exitStatus() == 0 && !killed() ? 1 : 0;
}
