#include "loader/performenv.h"

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>

#include "kit/collections.h"
#include "loader/controlaccess.h"
#include "oldgateway/attribute.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "oldgateway/modelgateway.h"
#include "paramsets/logstream.h"
#include "perftable/tableinfo.h"
#include "sysutil/args.h"
#include "sysutil/formfile.h"
#include "sysutil/passwordcollector.h"
#include "sysutil/status.h"
#include "tracelog/output.h"
#include "kit/leadingnumber.h"

namespace {

// Trace switch, read once at program start: its presence counts.
const bool telvoraTrace = std::getenv("TELVORATRACE") != nullptr;

// The mask that stands for a password the site's password service supplies.
constexpr const char* kPasswordMask = "******";

std::atomic<LogUser*> theLogUser{nullptr};

const char* orEmpty(const char* s) {
    return s ? s : "";
}

// CV_DEVELOPMENT set to a non-zero value leaves SIGSEGV and SIGBUS to their default action.
bool developmentMode() {
    const char* value = std::getenv("CV_DEVELOPMENT");
    return value && rwLeadingInt(value) != 0;
}

void writeStdout(const std::string& text) {
    cvWriteText(std::cout, text);
}

// libstdc++ keeps a file buffer's descriptor in a protected member; a pointer to that
// member, formed in a derived class, reads it from any file buffer.
struct DescriptorOf : std::filebuf {
    static int of(std::filebuf* buffer) {
        auto member = &DescriptorOf::_M_file;
        return (buffer->*member).fd();
    }
};

// The entry's strings joined with blanks.
std::string joined(const FormFileEntry& entry) {
    std::string out;
    for (int i = 0; i < entry.numberOfStrings(); ++i) {
        if (i) out += ' ';
        out += entry.string(i).data();
    }
    return out;
}

}  // namespace

// --- Construction -----------------------------------------------------------------------------

PerformEnv::PerformEnv(const char* programName)
    : _actionOnError(this), _errorStream(&std::cerr), _programName(orEmpty(programName)) {
    setProgramState("init");
    _savedLogUser = theLogUser.exchange(this);
    Errorhandler::childBus().getOn(this);
    for (int sig : {SIGQUIT, SIGILL, SIGINT, SIGTERM, SIGABRT, SIGFPE}) signal(sig);
    if (!developmentMode()) {
        signal(SIGSEGV);
        signal(SIGBUS);
    }
    _savedStatusHandler = Status::_errorHandler;
    Status::_errorHandler = myErrorHandler;
}

PerformEnv::~PerformEnv() {
    // No signal operation may run on members that are going.
    resign();
    Errorhandler::childBus().getOff(this);
    if (Status::_errorHandler == myErrorHandler) Status::_errorHandler = _savedStatusHandler;
    LogUser* self = this;
    theLogUser.compare_exchange_strong(self, _savedLogUser);
    // The gateway writes to the error stream: it goes before the log file.
    _gateway.reset();
    _router.reset();
    closeLogFile();
    _suppressed.clear();
}

LogUser* PerformEnv::processLogUser() {
    return theLogUser.load();
}

// --- Phases -----------------------------------------------------------------------------------

void PerformEnv::tidyUp() {
    if (telvoraTrace) writeStdout("NEW PROGRAM STATE:= tidy\n");
    _programState = "tidy";
    writeStdout("Tidying for exit.\n");
}

void PerformEnv::tidy() {
    tidyUp();
    exitFromSignal(PerformKilledBySignal);
}

int PerformEnv::startup() {
    setProgramState("startup");
    if (!startLogFile()) return 0;
    if (!loadGateway(_gatewayDefFile.data())) {
        logError(RWEString::format("FLG: Error! Failed to load gateway definition from: %s\n",
                                   _gatewayDefFile.data())
                     .data(),
                 nullptr);
        setErrorCode(4, 0);
        return 0;
    }
    loadDictionaries();
    return validateGateway();
}

int PerformEnv::process() {
    setProgramState("process");
    return 0;
}

// --- Signals ----------------------------------------------------------------------------------

void PerformEnv::killedBy(int) {
    _killed = 1;
    setErrorCode(PerformKilledBySignal, 0);
    tidy();
}

void PerformEnv::tidyAndDieBy(int sig) {
    _killed = 1;
    tidyUp();
    dieBySignal(sig);
}

void PerformEnv::catch_quit() {
    killedBy(SIGQUIT);
}

void PerformEnv::catch_int() {
    killedBy(SIGINT);
}

void PerformEnv::catch_term() {
    killedBy(SIGTERM);
}

void PerformEnv::catch_ill() {
    tidyAndDieBy(SIGILL);
}

void PerformEnv::catch_segv() {
    tidyAndDieBy(SIGSEGV);
}

void PerformEnv::catch_bus() {
    tidyAndDieBy(SIGBUS);
}

void PerformEnv::catch_other(int sig) {
    if (sig == SIGABRT || sig == SIGFPE) tidyAndDieBy(sig);
    killedBy(sig);
}

int PerformEnv::childHasDied(Bus* bus, int pid, int status) {
    if (telvoraTrace) {
        char text[160];
        std::snprintf(text, sizeof text, "=> MonitorEnv::childHasDied(...) %p %d %d\n", static_cast<void*>(bus), pid,
                      status);
        writeStdout(text);
    }
    return 0;
}

// --- Arguments --------------------------------------------------------------------------------

namespace {

bool isNegativeNumber(const RWEString& word) {
    const std::string w = word.data();
    return w.size() > 1 && w[0] == '-' && w.find_first_not_of("0123456789", 1) == std::string::npos;
}

}  // namespace

bool PerformEnv::takesNumber(const RWEString& option) const { return option == "-v"; }

int PerformEnv::parseArgs(Args& args) {
    initActionOnError();
    // The splitter takes every word that starts with "-" for an option: a negative number
    // goes back to the option before it, with the words that followed it.
    for (size_t i = 0; i + 1 < args.entries(); ++i) {
        Arg* option = args.argAt(i);
        Arg* next = args.argAt(i + 1);
        if (option->numberOfValues() != 0 || !takesNumber(option->name()) || !isNegativeNumber(next->name()))
            continue;
        option->addValue(next->name());
        for (int v = 0; v < next->numberOfValues(); ++v) option->addValue(next->values()[v]);
        delete args.removeAt(i + 1);
    }
    for (size_t i = 0; i < args.entries(); ++i) {
        if (!parseArg(args.argAt(i))) {
            setErrorCode(2, 0);
            return 0;
        }
    }
    if (!validateArgs()) {
        setErrorCode(3, 0);
        return 0;
    }
    return 1;
}

int PerformEnv::parseArg(Arg* arg) {
    if (!arg) return 0;
    const RWEString& name = arg->name();
    const RWEString value = arg->value();
    if (name == "-def") {
        if (_gatewayDefFile.isNull())
            _gatewayDefFile = value;
        else
            log(RWEString::format("Error! Duplicate -def option. Only single gateway supported. Ignoring %s\n",
                                  value.data())
                    .data(),
                2);
    } else if (name == "-v") {
        setVerbosity(rwLeadingInt(value.data()));
    } else if (name == "-suppress") {
        _suppressed.insert(value.data());
        if (value == "PKN") _pknSuppressed = 1;
    } else if (name == "-configSet") {
        _configSet = value;
    } else if (name == "-l") {
        _logFileName = value;
    } else if (name == "-nlsDateFormat") {
        _nlsDateFormat = value;
    } else if (name == "-cvpm") {
        _processManagerName = value;
    } else {
        return 0;
    }
    return 1;
}

int PerformEnv::validateArgs() {
    int ok = 1;
    if (_gatewayDefFile.isNull()) {
        logError("NDA: Error! No \"-def {gatewayDefFile}\" argument. Cannot load control gateway data.\n", nullptr);
        ok = 0;
    }
    if (_configSet.isNull() || (_configSet != "1.4" && _configSet != "1.3")) {
        logError("CFG: Error! -configSet is not correctly specified.\n", nullptr);
        ok = 0;
    }
    return ok;
}

void PerformEnv::reportBadArgument(Arg* arg) {
    const RWEString name = arg ? arg->name() : RWEString();
    const RWEString value = arg ? arg->value() : RWEString();
    logError(RWEString::format("URA: Error. Unrecognised argument: %s %s\n", name.data(), value.data()).data(),
             nullptr);
}

int PerformEnv::processArgument(const RWEString&, const RWEString&) {
    return 0;
}

// --- Logging ----------------------------------------------------------------------------------

int PerformEnv::isSuppressed(const RWEString& code) const {
    return _suppressed.count(code.data()) ? 1 : 0;
}

void PerformEnv::log(const char* message, VerbosityLevel level) {
    if (level > _verbosity) return;
    const char* text = orEmpty(message);
    const size_t length = std::strlen(text);
    if (length >= 4 && !_suppressed.empty()) {
        const bool prefixed = length > 11 && std::strncmp(text, "loader:", 7) == 0;
        const std::string code(prefixed ? text + 8 : text, 3);
        if (_suppressed.count(code)) return;
    }
    cvWriteText(*_errorStream, std::string_view(text, length));
}

ErrorResponse PerformEnv::logError(const char* message, const char* state) {
    const char* text = orEmpty(message);
    std::string line;
    if (!_programName.isNull()) {
        line = _programName.data();
        line += ": ";
    }
    line += text;
    log(line.c_str(), 1);
    const ProgramAction action = _actionOnError.actionForError(state ? state : _programState.data(), text);
    switch (action) {
        case continueAction:
            setErrorCode(_currentExitStatus, 0);
            return ErrorResponse(1, 1);
        case stopAction:
            setErrorCode(_currentExitStatus, 0);
            return ErrorResponse(0, 1);
        case exitAction:
            std::cout.flush();
            _errorStream->flush();
            std::exit(_currentExitStatus);
        case abortAction:
            std::abort();
        default:
            return ErrorResponse(1, 0);
    }
}

std::ostream& PerformEnv::errorStream() {
    return *_errorStream;
}

ProgramAction PerformEnv::actionForError(const char* message) const {
    return _actionOnError.actionForError(_programState.data(), message);
}

void PerformEnv::setVerbosity(int level) {
    _verbosity = level < 0 ? 0 : level > 4 ? 4 : level;
}

RWEString PerformEnv::setProgramState(const char* name, int code) {
    if (telvoraTrace) {
        std::string text("NEW PROGRAM STATE:= ");
        text += orEmpty(name);
        text += '\n';
        writeStdout(text);
    }
    RWEString previous = _programState;
    _programState = orEmpty(name);
    if (code != 0) _currentExitStatus = code;
    return previous;
}

RWEString PerformEnv::timeString() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return RWEString(text);
}

void PerformEnv::banner(const char* text) {
    const std::string rule(80, '=');
    std::string block = rule;
    block += "\n\t";
    block += orEmpty(text);
    block += '\n';
    block += rule;
    block += '\n';
    log(block.c_str(), 2);
}

int PerformEnv::startLogFile() {
    if (_logFileName.isNull()) return 1;
    _router.reset();
    closeLogFile();
    auto file = std::make_unique<std::ofstream>(_logFileName.data(), std::ios::out | std::ios::trunc);
    if (!file->is_open()) {
        logError(RWEString::format("BLF: Error! Unable to open log file for writing: %s\n", _logFileName.data()).data(),
                 nullptr);
        setErrorCode(6, 0);
        return 0;
    }
    // The routed standard streams are what children inherit; the stream's own descriptor is not.
    const int fd = DescriptorOf::of(file->rdbuf());
    if (fd >= 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    _logFile = std::move(file);
    _errorStream = _logFile.get();
    _router = std::make_unique<RouteStreams>(*_logFile);
    return 1;
}

void PerformEnv::closeLogFile() {
    _errorStream = &std::cerr;
    if (_logFile) {
        _logFile->close();
        _logFile.reset();
    }
}

// --- Control gateway --------------------------------------------------------------------------

int PerformEnv::loadGateway(const char* defFile) {
    _gateway.reset();
    log(RWEString::format("Loading control gateway: %s...", orEmpty(defFile)).data(), 3);
    auto gateway = std::make_unique<ModelGateWay>(orEmpty(defFile), *_errorStream);
    if (!gateway->readStatus()) return 0;
    gateway->startup();
    _gateway = std::move(gateway);
    log("done\n", 3);
    return 1;
}

int PerformEnv::loadDictionaries() {
    if (_gateway) _gateway->loadAttributeDictionarys();
    return 1;
}

ModelFactory* PerformEnv::findFactory(const char* name) const {
    if (!_gateway) return nullptr;
    return dynamic_cast<ModelFactory*>(_gateway->findByName(RWEString(orEmpty(name))));
}

ModelDictionary* PerformEnv::findDictionary(ModelFactory* factory, const char* id) const {
    if (!factory) return nullptr;
    return dynamic_cast<ModelDictionary*>(factory->findById(RWEString(orEmpty(id))));
}

Attribute* PerformEnv::findAttribute(ModelDictionary* object, const char* name) const {
    return object ? object->attribute(orEmpty(name)) : nullptr;
}

ModelFactory* PerformEnv::testForPackage(const char* name) {
    ModelFactory* factory = findFactory(name);
    if (!factory)
        logError(RWEString::format("PNF: Error! Unable to find package <%s> in gateway.\n", orEmpty(name)).data(),
                 nullptr);
    return factory;
}

void PerformEnv::logPackageFormatError(const char* name) {
    logError(RWEString::format("BPF: Error! Package definition for <%s> is not useable for this program.\n",
                               orEmpty(name))
                 .data(),
             nullptr);
}

int PerformEnv::validateGateway() {
    int ok = 1;
    // Present (else PNF) and usable (else BPF).
    auto check = [&](const char* name, auto usable) {
        ModelFactory* factory = testForPackage(name);
        if (!factory) {
            ok = 0;
            return;
        }
        if (!usable(*factory)) {
            logPackageFormatError(name);
            ok = 0;
        }
    };
    check(sentryPackageName(), [](ModelFactory& f) { return SentryAccess(f).isValid(); });
    check(commanderPackageName(), [](ModelFactory& f) { return CommanderAccess(f).isValid(); });
    check(commanderActionPackageName(), [](ModelFactory& f) { return CommanderActionAccess(f).isValid(); });
    check(loaderPackageName(), [](ModelFactory& f) { return LoaderAccess(f).isValid(); });
    check(loaderControlPackageName(), [this](ModelFactory& f) { return LoaderControlAccess(f, _configSet).isValid(); });
    check(argumentPackageName(), [](ModelFactory& f) { return ArgumentAccess(f).isValid(); });
    check(databaseTablePackageName(), [](ModelFactory& f) { return DatabaseTableAccess(f).isValid(); });
    check(parserStatePackageName(), [](ModelFactory& f) { return ParserStateAccess(f).isValid(); });
    if (ModelFactory* rules = testForPackage(actionOnErrorPackageName())) {
        if (!ActionOnErrorAccess(*rules).isValid()) {
            logPackageFormatError(actionOnErrorPackageName());
            ok = 0;
        } else if (!buildActionOnError()) {
            ok = 0;
        }
    } else {
        ok = 0;
    }
    check(loadActionPackageName(), [this](ModelFactory& f) {
        if (_configSet == "1.4") return LoadActionAccess(f).isValid();
        if (_configSet == "1.3") return LoadActionAccess13(f).isValid();
        return 0;
    });
    return ok;
}

int PerformEnv::buildActionOnError() {
    _actionOnError.clear();
    ModelFactory* factory = actionOnErrorFactory();
    if (!factory) return 0;
    const ActionOnErrorAccess access(*factory);
    int ok = 1;
    for (AttributeDictionary* o : factory->objects()) {
        auto* row = dynamic_cast<ModelDictionary*>(o);
        if (!row) continue;
        if (!_actionOnError.addAction(access.statePattern(row).data(), access.codePattern(row).data(),
                                      access.action(row).data()))
            ok = 0;
    }
    initActionOnError();
    return ok;
}

int PerformEnv::fetchTableData(const char* tableActionId, DatabaseTableInfo& info) {
    ModelFactory* factory = databaseTableFactory();
    if (!factory) return 0;
    const RWEString id(orEmpty(tableActionId));
    const DatabaseTableAccess access(*factory);
    int found = 0;
    for (AttributeDictionary* o : factory->objects()) {
        auto* row = dynamic_cast<ModelDictionary*>(o);
        if (!row || access.objectId(row) != id) continue;
        const RWEString password = access.password(row);
        if (!password.isNull() && password != kPasswordMask && _clearPasswordRows.insert(id.data()).second)
            log(RWEString::format("PIC: Warning! DatabaseTable <%s> (table %s) holds a password in clear; "
                                  "store \"%s\" there and let the password script supply it.\n",
                                  id.data(), access.tableName(row).data(), kPasswordMask)
                    .data(),
                2);
        info = DatabaseTableInfo(access.sid(row).data(), access.username(row).data(), password.data(),
                                 access.tableName(row).data(), access.calendarVariableName(row).data(),
                                 access.mapTableName(row).data(), access.historyTableName(row).data(),
                                 access.factTableName(row).data(), access.calendarTableName(row).data(),
                                 access.insertMode(row), access.requeue(row));
        found = 1;
    }
    return found;
}

// --- Database and message services -----------------------------------------------------------

RWDBDatabase PerformEnv::openDatabase(const char* server, const char* user, const char* password,
                                      const char* database) {
    // The access kind "ORACLE": the kit's PostgreSQL module.
    RWDBDatabase db = RWDBManager::database("PG", orEmpty(server), orEmpty(user), orEmpty(password), orEmpty(database));
    if (!db.isValid()) {
        const RWDBStatus status = db.status();
        std::string text = "Error: Cannot open database.\n";
        text += status.message().data();
        text += '\n';
        if (status.errorCode() == RWDBStatus::serverError) {
            text += "Error Number: ";
            text += std::to_string(status.vendorError1());
            text += '\n';
            text += "Server: ";
            text += status.vendorMessage1().data();
            text += '\n';
            text += "Severity: ";
            text += std::to_string(status.vendorError2());
            text += '\n';
        }
        cvWriteText(*_errorStream, text);
    }
    return db;
}

int PerformEnv::runSQL(FormFileEntry& entry) {
    std::ostream& os = *_errorStream;
    FormFileEntry* target = entry.namedentry("DATABASE", 0);
    if (!target || target->numberOfStrings() != 4) {
        cvWriteText(os, "Bad format ffe.\n");
        return 0;
    }
    RWEString password(target->string(2).data());
    if (password == kPasswordMask) {
        RWEString why;
        PasswordCollector::getPassword(password, why);
    }
    RWDBDatabase db =
        openDatabase(target->string(0).data(), target->string(1).data(), password.data(), target->string(3).data());
    if (!db.isValid()) {
        cvWriteText(os, "Cannot open database.\n");
        return 0;
    }
    const RWDBConnection connection = db.connection();
    RWOrdered statements;
    entry.namedentries(statements, "SQL");
    for (RWCollectable* c : statements) {
        const auto* sql = static_cast<const FormFileEntry*>(c);
        if (sql->numberOfStrings() == 0) {
            cvWriteText(os, "no strings in ffe.\n");
            return 0;
        }
        const std::string text = joined(*sql);
        std::string executing("Executing SQL: \"");
        executing += text;
        executing += "\" ... ";
        cvWriteText(os, executing);
        const bool ok = connection.isValid() && connection.executeSql(RWCString(text.c_str())).status().isValid();
        cvWriteText(os, ok ? "OK.\n" : "failed\n");
        if (!ok) return 0;
    }
    return 1;
}

int PerformEnv::writeMessage(FormFileEntry& entry) {
    std::string text("\t");
    text += joined(entry);
    text += '\n';
    cvWriteText(*_errorStream, text);
    return 1;
}

// --- Status errors ----------------------------------------------------------------------------

void myErrorHandler(const Status& status) {
    const std::string rule(65, '-');
    std::string code(status.errorCodeAsString().data());
    code += ": ";
    std::string block = rule;
    block += '\n';
    block += code;
    if (!status.heading().isNull()) {
        block += status.heading().data();
        block += '\n';
        block.append(code.size(), ' ');
    }
    block += status.text().data();
    block += '\n';
    block += rule;
    if (LogUser* user = PerformEnv::processLogUser())
        user->log(block.c_str(), 2);
    else
        cvWriteText(std::cerr, block);
}
