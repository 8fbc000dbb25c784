#include "oldgateway/appgateway.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "dbext/dbdescriptors.h"
#include "lineread.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/filterlabel.h"
#include "oldgateway/gatewayparser.h"
#include "oldgateway/repository.h"
#include "oldgateway/transaction.h"
#include "paramsets/parameter.h"
#include "settings.h"
#include "sysutil/errorhandler.h"
#include "sysutil/pathname.h"
#include "kit/leadingnumber.h"

namespace {

void trace(const RWEString& text, const char* place) {
    if (gatewaySettings().trace) gatewayTrace(place, text);
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool readable(const RWEString& path) {
    return !path.isNull() && ::access(path.data(), R_OK) == 0;
}

bool regularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A package name used as a file name must stay one name inside its folder.
bool safeFileName(const RWEString& name) {
    return !name.isNull() && name != "." && name != ".." && name.first('/') == RW_NPOS;
}

}  // namespace

// --- TokenReader -----------------------------------------------------------------------------

TokenReader::TokenReader(const char* path) : _path(Pathname::expandEnvVars(path ? path : "")) {}

TokenReader::~TokenReader() = default;

int TokenReader::validFile(const char* line) {
    if (!line) return 1;
    for (const char* c = line; *c; ++c)
        if (static_cast<unsigned char>(*c) & 0x80) return 0;
    return 1;
}

void TokenReader::startup() {
    if (_path.isNull()) {
        _readStatus = 1;
        return;
    }
    struct stat st {};
    if (::stat(_path.data(), &st) != 0 || !S_ISREG(st.st_mode)) {
        _errorText = _path + "\n       " + std::strerror(errno ? errno : ENOENT);
        return;
    }
    std::ifstream in(_path.data());
    if (!in) {
        _errorText = "Cannot open file, " + _path + "\n       " + std::strerror(errno);
        return;
    }
    _readStatus = 1;
    std::string text, line;
    size_t number = 0;
    for (oldgw::LineRead r; (r = oldgw::readLine(in, '\n', maxLineLength, line)) != oldgw::LineRead::end;) {
        ++number;
        oldgw::dropCarriageReturn(line);
        // A binary byte anywhere refuses the whole file, even past the line limit.
        if (!oldgw::isAscii(line)) {
            _readStatus = 0;
            _errorText = _path + " is a binary file.";
            return;
        }
        if (r == oldgw::LineRead::tooLong) {
            _readStatus = 0;
            _errorText = _path + ": line " + RWEString(static_cast<int>(number)) + " is longer than 1023 characters.";
            return;
        }
        if (!line.empty() && line[0] == '#') continue;
        text += line;
        text += '\n';
    }
    _tokens = std::make_unique<RWETokenizer>(RWCString(text.c_str()));
    processTokens();
}

// --- Construction -----------------------------------------------------------------------------

AppGateWay::AppGateWay(std::ostream& errors, int start)
    : TokenReader(getDefinitionFile("").data()), _errors(&errors), _list(this, errors) {
    construct();
    if (start) startup();
}

AppGateWay::AppGateWay(const char* name, std::ostream& errors, int start)
    : TokenReader(getDefinitionFile(name ? name : "").data()), _errors(&errors), _list(this, errors) {
    construct();
    if (start) startup();
}

AppGateWay::AppGateWay(const char* name, std::ostream& errors, int start, RWEConnectionIdClient* client)
    : TokenReader(getDefinitionFile(name ? name : "").data()), _errors(&errors), _list(this, errors),
      _connectionIdClient(client) {
    construct();
    if (start) startup();
}

void AppGateWay::construct() {
    // Only later changes of the time-trace parameters are told to this gateway.
    _timeTraceSeen = timeTraceOn() ? 1 : 0;
    _timeTraceNotify = std::make_unique<IntParameterNotify>(_timeTraceSeen, "Trace.Time", "Trace.GatewayTime",
                                                            nullptr, this);
    _defDirectory = getDirectory(path().data());
    _descriptors = std::make_unique<DatabaseDescriptors>(path());
    _status = Status(_errors);
    _definitionWriteAccess = !path().isNull() && ::access(path().data(), W_OK) == 0;
    _list.databaseDescriptors(_descriptors.get());
    _list.defDirectory(_defDirectory);
    TokenReader::startup();
    if (!readStatus()) {
        _status.error(Status::ERROR, errorText().data(), "TokenReader::startup()");
    } else if (_status.code() < Status::ERROR && !_databaseFile.isNull()) {
        const RWEString file = databaseFileName();
        if (!file.isNull() && !_descriptors->read(file) && _descriptors->status().code() >= Status::ERROR)
            _status = _descriptors->status();
    }
}

AppGateWay::~AppGateWay() {
    _timeTraceNotify.reset();
    gateDeleteEvents();
}

void AppGateWay::parameterChanged(Parameter* parameter) {
    if (parameter) trace(parameter->fullName(), "AppGateWay::parameterChanged()");
}

// --- Definition file ---------------------------------------------------------------------------

RWEString AppGateWay::getDefinitionFile(const RWEString& name) {
    static const char* const place = "AppGateWay::getDefinitionFile()";
    const RWEString file = name.isNull() ? RWEString(".gateway") : name;
    trace("trying to find " + file, place);
    if (readable(file)) {
        trace(file + " found in the current directory", place);
        return file;
    }
    const passwd* pw = ::getpwuid(::geteuid());
    if (!pw) return name;
    const RWEString home = RWEString(pw->pw_dir ? pw->pw_dir : "") + "/" + file;
    if (readable(home)) {
        trace(home + " found in the home directory", place);
        return home;
    }
    const char* global = std::getenv("TQS_GATEWAY_DEFINITON_FILE");
    if (global && *global) {
        const RWEString g = RWEString(global) + "/" + file;
        if (readable(g)) {
            trace(g + " found in the global directory", place);
            return g;
        }
    }
    return name;
}

void AppGateWay::processTokens() {
    if (!_tokens) return;
    auto next = [this] { return RWEString(RWCString((*_tokens)())); };
    for (;;) {
        const RWEString word = next();
        if (word.isNull() && _tokens->atEnd()) break;
        if (word == "TEMPLATE")
            _templateFiles.push_back(next());
        else if (word == "REPOSITORYFILE")
            _repositoryFiles.push_back(next());
        else if (word == "FILTERFILE")
            _filterFiles.push_back(next());
        else if (word == "LABELFILE")
            _labelFiles.push_back(next());
        else if (word == "REPLAYFILE")
            _replayFiles.push_back(next());
        else if (word == "DATABASEFILE")
            _databaseFile = next();
        else if ((word == "CONTAINER" || word == "OUTCONTAINER") && gatewaySettings().trace)
            std::cout << "Warning:  (Anachronism) " << word << " keyword no longer used." << std::endl;
    }
}

RWEString AppGateWay::getDirectory(const char* path) {
    const std::string p = path ? path : "";
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? RWEString() : RWEString(p.substr(0, slash).c_str());
}

RWEString AppGateWay::databaseFileName() {
    if (_databaseFile.isNull()) {
        _status.error(Status::ERROR, "No Database File specified in definition file.", "AppGateWay::databaseFileName");
        return RWEString();
    }
    if (_databaseFile[size_t{0}] == '/' || _defDirectory.isNull()) return _databaseFile;
    return _defDirectory + "/" + _databaseFile;
}

RWEString AppGateWay::buildFullPath(const char* name) const {
    const RWEString expanded = Pathname::expandEnvVars(name ? name : "");
    if (!expanded.isNull() && expanded[size_t{0}] != '/' && !_defDirectory.isNull()) return _defDirectory + "/" + expanded;
    return expanded;
}

RWEString AppGateWay::outContainerAttributeFileName(const RWEString& name) const {
    return _defDirectory + "/" + name;
}

int AppGateWay::findAttributeFile(const RWEString& name, RWEString& path) const {
    // Relative to the working directory when the definition file named no folder.
    const std::string dir = _defDirectory.isNull() ? std::string(".") : std::string(_defDirectory.data());
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    int found = 0;
    while (const dirent* e = ::readdir(d)) {
        if (name != e->d_name || !regularFile(dir + "/" + e->d_name)) continue;
        path = _defDirectory.isNull() ? name : _defDirectory + "/" + name;
        found = 1;
        break;
    }
    ::closedir(d);
    return found;
}

int AppGateWay::writeDefinitions(const char* name, const char* directory) {
    static const char* const place = "AppGateWay::writeDefinitions";
    const RWEString dir(directory ? directory : "");
    struct stat st {};
    if (::stat(dir.data(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            _status.error(Status::ERROR, ("Unexpected error checking directory, " + dir + "\n       ").data(), place);
            return 0;
        }
        if (::mkdir(dir.data(), 0750) != 0) {
            _status.error(Status::ERROR, ("Unable to create directory '" + dir + "'.\n       ").data(), place);
            return 0;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        _status.error(Status::ERROR, ("Unexpected error checking directory, " + dir + "\n       ").data(), place);
        return 0;
    }
    int result = 0;
    const RWEString file = dir + "/" + (name ? name : "");
    {
        std::ofstream out(file.data(), std::ios::out | std::ios::trunc);
        if (!out) {
            _status.error(Status::ERROR, ("Unable to write definition file, " + file + ".\n       ").data(), place);
            result = 1;
        } else {
            out << "#######################################\n"
                << "#                                     #\n"
                << "# Application Gateway Definition File #\n"
                << "#                                     #\n"
                << "#######################################\n\n";
            for (size_t i = 0; i < _list.entries(); ++i) out << "TEMPLATE  " << _list[i]->name() << ".tpl\n";
            out << "\n";
        }
    }
    for (size_t i = 0; i < _list.entries(); ++i) {
        for (size_t j = 0; j < _list.entries(); ++j) _list[j]->templateWritten(0);
        AttributeFactory* p = _list[i];
        const RWEString tpl = dir + "/" + p->name() + ".tpl";
        if (!safeFileName(p->name()) || p->writeTemplateDefinitions(tpl.data(), 0) != 0) {
            _status.error(Status::ERROR,
                          ("Unable to write template file, " + tpl + " for Attribute Factory " + p->name() + "\n       ").data(),
                          place);
            result = 1;
        }
    }
    return result;
}

// --- Start-up ---------------------------------------------------------------------------------

void AppGateWay::copyListStatus() {
    if (_list.status().code() != Status::OK) _status = _list.status();
}

void AppGateWay::startup(int withDefinitions) {
    static void* presized = nullptr;
    if (const char* env = std::getenv("APPGATEWAY_PRESIZE"); env && !presized) {
        const long bytes = rwLeadingLong(env);
        if (bytes > 0) {
            presized = std::malloc(static_cast<size_t>(bytes));
            std::free(presized);
        }
    }
    if (readStatus() && checkTemplateSyntax()) {
        for (const RWEString& f : _templateFiles) {
            _list.readTemplateFile(f.data(), listDirectory());
            copyListStatus();
        }
        for (size_t i = 0; i < _list.entries(); ++i)
            if (_list[i]->factoryType() == ATTRIBUTE_FACTORY_PACKAGE) _list[i]->buildValidAttributes();
        for (const RWEString& f : _repositoryFiles) {
            _list.readRepositoryFile(f.data(), listDirectory());
            copyListStatus();
        }
        for (const RWEString& f : _replayFiles) {
            _list.readReplayFile(f.data(), listDirectory());
            copyListStatus();
        }
        for (size_t i = 0; i < _list.entries(); ++i) _list[i]->generateCommands(_defDirectory);
        if (withDefinitions) {
            loadFilterDefinitions();
            loadLabelDefinitions();
            buildReplayConfigurations();
        }
    }
    gateStartEvents();
}

void AppGateWay::warmStart() {
    std::cerr << "**PROGRAM ERROR. Trying to warmStart an AppGateWay. Aborting" << std::endl;
    std::abort();
}

void AppGateWay::loadFilterDefinitions() {
    for (const RWEString& f : _filterFiles) {
        _list.readFilterFile(f.data(), listDirectory());
        copyListStatus();
    }
}

void AppGateWay::loadLabelDefinitions() {
    for (const RWEString& f : _labelFiles) {
        _list.readLabelFile(f.data(), listDirectory());
        copyListStatus();
    }
    for (size_t i = 0; i < _list.entries(); ++i) {
        AttributeFactory* p = _list[i];
        if (p->factoryType() != ATTRIBUTE_FACTORY_PACKAGE || p->findLabelDefinition("All") ||
            p->validAttributes().entries() == 0)
            continue;
        auto label = std::make_unique<LabelDefinition>(p, "All", *_errors, 1);
        for (size_t j = 0; j < p->validAttributes().entries(); ++j)
            label->addLabel(RWEString(static_cast<const RWCollectableString*>(p->validAttributes()[j])->data()),
                            nullptr, nullptr, 0);
        if (p->addLabelDefinition(label.get(), 0)) label.release();
    }
}

int AppGateWay::checkTemplateSyntax() {
    if (std::getenv("CHECK_TEMPLATE_SYNTAX_OFF")) return 1;
    for (const RWEString& f : _templateFiles)
        if (!checkTemplateSyntax(buildFullPath(f.data()))) return 0;
    return 1;
}

int AppGateWay::checkTemplateSyntax(const RWEString& path) {
    std::vector<std::string> checking;
    return checkTemplateSyntax(path, checking);
}

int AppGateWay::checkTemplateSyntax(const RWEString& path, std::vector<std::string>& checking) {
    static const char* const place = "AppGateWay::checkTemplateSyntax";
    std::ifstream in;
    if (regularFile(path.data())) in.open(path.data());
    if (!in.is_open()) {
        _syntaxCheckFailFileName = path;
        _status.error(Status::ERROR,
                      ("Failed to open template file, " + path + "\n       " + std::strerror(errno ? errno : ENOENT)).data(),
                      place);
        return 0;
    }
    checking.emplace_back(path.data());
    std::string text, line;
    size_t number = 0;
    int ok = 1;
    for (oldgw::LineRead r; ok && (r = oldgw::readLine(in, '\n', AttributeFactoryList::maxLineLength, line)) !=
                                      oldgw::LineRead::end;) {
        ++number;
        if (r == oldgw::LineRead::tooLong) {
            _syntaxCheckFailFileName = path;
            _status.error(Status::ERROR,
                          ("Syntax check failed for template file, '" + path + "'.\n       Line " +
                           RWEString(static_cast<int>(number)) + " is longer than 8191 characters.\n")
                              .data(),
                          place);
            ok = 0;
            break;
        }
        if (!line.empty() && line[0] != '#') text += line + "\n";
        std::istringstream words(line);
        std::string first, second;
        words >> first;
        if (first != "#include" || !(words >> second)) continue;
        while (!second.empty() && second.front() == '"') second.erase(0, 1);
        while (!second.empty() && second.back() == '"') second.pop_back();
        const RWEString included = buildFullPath(second.c_str());
        // A file already being checked (a cycle) or too deep a nesting cannot be opened.
        const bool cycle = checking.size() >= AttributeFactoryList::maxIncludeDepth ||
                           std::find(checking.begin(), checking.end(), included.data()) != checking.end();
        if (cycle) {
            _syntaxCheckFailFileName = included;
            _status.error(Status::ERROR, ("Unable to open included file '" + RWEString(second.c_str()) + "'.").data(),
                          place);
            ok = 0;
        } else if (!checkTemplateSyntax(included, checking)) {
            ok = 0;
        }
    }
    checking.pop_back();
    if (!ok) return 0;
    std::istringstream stream(text);
    GatewayParser parser(stream);
    if (parser.parse("+-_", "+-/\\_:()<>", 1) != 0) {
        _syntaxCheckFailFileName = path;
        _status.error(Status::ERROR,
                      ("Syntax check failed for template file, '" + path + "'.\n" + "       The last token parsed was '" +
                       parser.lastToken().c_str() + "'.\n" + patternAdvice(parser.tokenLog()) +
                       parser.tokenLog().c_str())
                          .data(),
                      place);
        return 0;
    }
    return 1;
}

// A refusal right after REGEXP is most likely a pattern the grammar takes only quoted.
RWEString AppGateWay::patternAdvice(const std::string& tokenLog) {
    // The log holds one "token >>>text<<<" line per token: the refused one is the last.
    const std::string marker = "token >>>";
    const size_t last = tokenLog.rfind(marker);
    if (last == std::string::npos || last == 0) return RWEString();
    const size_t before = tokenLog.rfind(marker, last - 1);
    if (before == std::string::npos || tokenLog.compare(before, marker.size() + 9, marker + "REGEXP<<<") != 0)
        return RWEString();
    return "       A REGEXP pattern that starts with \"[\" or \"^\" must be quoted: quote the pattern "
           "(REGEXP \"[A-Z]*\" or REGEXP '^AB').\n";
}

// --- Packages ---------------------------------------------------------------------------------

AttributeFactory* AppGateWay::attributeFactory(int i) const {
    return i >= 0 && static_cast<size_t>(i) < _list.entries() ? _list[static_cast<size_t>(i)] : nullptr;
}

RWEString AppGateWay::replayGateway() const {
    return _list.replayGateway().isNull() ? path() : _list.replayGateway();
}

AttributeFactory* AppGateWay::create() {
    return new AttributeFactory();
}
AttributeFactory* AppGateWay::create(const AttributeDef& definition) {
    return new AttributeFactory(definition);
}
AttributeFactory* AppGateWay::create(RWETokenizer& tokens, std::ostream& errors) {
    return new AttributeFactory(tokens, errors);
}
AttributeFactory* AppGateWay::create(const AttributeFactory& other) {
    return new AttributeFactory(other);
}

bool AppGateWay::loadCandidate(const AttributeFactory& p) const {
    return p.factoryType() == ATTRIBUTE_FACTORY_PACKAGE && !p.packageDef().transient() && !p.replayOnly();
}

// --- Loading ----------------------------------------------------------------------------------

void AppGateWay::loadAttributeDictionarys() {
    static const char* const place = "AppGateWay::loadAttributeDictionarys()";
    const bool timed = timeTraceOn();
    const Clock::time_point started = Clock::now();
    long total = 0;
    bool any = false;
    for (size_t i = 0; i < _list.entries(); ++i) {
        AttributeFactory* p = _list[i];
        if (!loadCandidate(*p)) continue;
        any = true;
        if (gatewaySettings().trace || timed) {
            RWEString line("loading ");
            line += p->name();
            gatewayTrace(place, line);
        }
        const Clock::time_point packageStarted = Clock::now();
        loadAttributeDictionary(p, 1);
        if (timed) {
            const int count = p->nFilterables();
            RWEString line(p->name());
            line += ": ";
            line += RWEString(count);
            line += formattedSeconds(" dictionaries in %.3lf seconds", secondsSince(packageStarted));
            gatewayTrace(place, line);
            total += count;
        }
        Errorhandler::reapProcesses();
    }
    if (any && timed) {
        RWEString line("Gateway loaded.  Total: ");
        line += RWEString(static_cast<int>(total));
        line += formattedSeconds(" dictionaries in %.3lf seconds", secondsSince(started));
        gatewayTrace(place, line);
    }
    gateLoadEvents();
    _dataLoaded = 1;
}

void AppGateWay::loadAttributeDictionarys(AppGateWayFormatType format) {
    for (size_t i = 0; i < _list.entries(); ++i) {
        AttributeFactory* p = _list[i];
        if (loadCandidate(*p))
            loadByFormat(*p, format, "Unrecognised input format ", "AppGateWay::loadAttributeDictionarys()");
    }
}

void AppGateWay::loadAttributeDictionary(AttributeFactory& package, Repository& repository, int sendEvents) {
    readPackage(package, repository);
    if (sendEvents) gateLoadEvents(&package);
}

void AppGateWay::readPackage(AttributeFactory& package, Repository& repository) {
    package.read(repository, "");
    // The package's status already reported it: the gateway's takes a copy.
    if (package.loadActionsFailed() && _status.code() <= package.status().code()) _status = package.status();
}

void AppGateWay::loadAttributeDictionary(AttributeFactory* package, int sendEvents) {
    loadPackage(package, sendEvents);
}

bool AppGateWay::loadPackage(AttributeFactory* package, int sendEvents) {
    if (!package) {
        _status.error(Status::ERROR, "Cannot load AttributeFactory - NULL pointer", "AppGateWay::loadAttributeDictionary");
        return false;
    }
    std::unique_ptr<Repository> repository = factoryRepository(*package);
    if (!repository) {
        package->loadMethod("command: None");
        package->loadDetails("");
        return true;
    }
    loadAttributeDictionary(*package, *repository, sendEvents);
    endDatabaseWork(*repository);
    const Status* rs = repository->status();
    if (package->status().code() < Status::ERROR && rs && rs->code() >= Status::ERROR) package->status() = *rs;
    return !repository->readFailed();
}

void AppGateWay::loadAttributeDictionary(const RWEString& name) {
    AttributeFactory* p = findByName(name);
    if (!p) {
        _status.error(Status::ERROR, ("Cannot load AttributeFactory, " + name + ". AttributeFactory not found.").data(),
                      "AppGateWay::loadAttributeDictionary");
        return;
    }
    loadAttributeDictionary(p, 1);
}

void AppGateWay::loadAttributeDictionary(const RWEString& name, const RWEString& file) {
    AttributeFactory* p = findByName(name);
    if (!p) {
        _status.error(Status::ERROR, ("Cannot load AttributeFactory, " + name + ". AttributeFactory not found.").data(),
                      "AppGateWay::loadAttributeDictionary");
        return;
    }
    p->dataFileName(file);
    Repository ascii(0);
    loadAttributeDictionary(*p, ascii, 1);
}

void AppGateWay::loadAttributeDictionary(const RWEString& name, AppGateWayFormatType format) {
    AttributeFactory* p = findByName(name);
    if (!p) {
        _status.error(Status::ERROR, ("Cannot load AttributeFactory, " + name + ".AttributeFactory not found.").data(),
                      "AppGateWay::loadAttributeDictionary");
        return;
    }
    if (p->replayOnly()) {
        trace("Skipping REPLAY_ONLY package " + name, "AppGateWay::loadAttributeDictionary()");
        return;
    }
    loadByFormat(*p, format, "Unrecognised input format, ", "AppGateWay::loadAttributeDictionary");
}

void AppGateWay::loadByFormat(AttributeFactory& p, AppGateWayFormatType format, const char* badFormat,
                              const char* place) {
    if (format == FORMAT_ASCII) {
        Repository ascii(0);
        loadAttributeDictionary(p, ascii, 1);
    } else if (format == FORMAT_DATABASE) {
        loadDbAttributeDictionary(&p);
    } else if (format != FORMAT_NONE) {
        _status.error(Status::ERROR, (badFormat + RWEString(static_cast<int>(format))).data(), place);
    }
}

std::unique_ptr<Repository> AppGateWay::factoryRepository(AttributeFactory& package) {
    if (RepositoryDefinition* def = package.repositoryDefinition(0))
        return factoryRepository(package, def->type(), def->path());
    RWEString file;
    if (findAttributeFile(package.name(), file))
        package.dataFileName(file);
    else
        _status.error(Status::ERROR, ("Cannot locate package data file for " + package.name()).data(),
                      "AppGateWay::loadAsciiAttributeDictionary");
    return std::make_unique<Repository>(0);
}

std::unique_ptr<Repository> AppGateWay::factoryRepository(AttributeFactory& package, RepositoryDefinitionType type,
                                                          const RWEString& name) {
    switch (type) {
        case REPOSITORY_ASCII:
            package.dataFileName(name);
            return std::make_unique<Repository>(0);
        case REPOSITORY_NO_READ:
            return nullptr;
        case REPOSITORY_DATABASE:
            return databaseRepository(package, name);
        case REPOSITORY_COMMAND:
        case REPOSITORY_GATEWAYSERVER:
            return commandRepository(package, name);
    }
    std::cerr << "Warning: AppGateWay::factoryRepository(...)- unrecognised repostory type " << static_cast<int>(type)
              << " for factory " << name << std::endl;
    return nullptr;
}

AttributeFactory* AppGateWay::updateAttributeDictionary(AttributeFactory* package, int sendEvents) {
    AttributeFactory* result = update(package, sendEvents, [&] { return loadPackage(package, 1); });
    if (package && !package->replayOnly()) Errorhandler::reapProcesses();
    return result;
}

AttributeFactory* AppGateWay::updateAttributeDictionary(AttributeFactory* package, Repository& repository,
                                                        int sendEvents) {
    return update(package, sendEvents, [&] {
        loadAttributeDictionary(*package, repository, sendEvents);
        return !repository.readFailed();
    });
}

AttributeFactory* AppGateWay::update(AttributeFactory* package, int sendEvents, const std::function<bool()>& load) {
    if (!package || package->replayOnly()) return nullptr;
    if (sendEvents) package->changed(PRE_CHANGE);
    _status.clear();
    AttributeFactory::HeldObjects held = package->clearAndHold();
    const bool read = load();
    AttributeFactory* result = read && _status.code() <= Status::WARNING ? package : nullptr;
    // A failed read is no picture of the package: it keeps what it held.
    package->endHold(held, result == nullptr);
    if (sendEvents) {
        gateUpdateEvents(package);
        package->changed(POST_CHANGE);
    }
    return result;
}

int AppGateWay::updateAttributeDictionary(const RWEString& name, int sendEvents) {
    AttributeFactory* p = findByName(name);
    if (!p) {
        _status.error(Status::ERROR, ("Cannot load AttributeFactory, " + name + ". AttributeFactory not found.").data(),
                      "AppGateWay::updateAttributeDictionary");
        return 0;
    }
    return updateAttributeDictionary(p, sendEvents) != nullptr;
}

void AppGateWay::purgeDictionaries() {
    changed(PRE_CLEAR);
    for (size_t i = 0; i < _list.entries(); ++i) _list[i]->clearAndDestroy();
    changed(CLEARED);
}

// --- Export -----------------------------------------------------------------------------------

int AppGateWay::exportAttributeDictionarys(AppGateWayFormatType format) {
    int failed = 0;
    for (size_t i = 0; i < _list.entries(); ++i) {
        AttributeFactory* p = _list[i];
        if (p->replayOnly()) continue;
        if (format == FORMAT_ASCII) {
            // Without a definition folder the files go to the working directory, where
            // every other relative name of the gateway resolves.
            const RWEString file = _defDirectory.isNull() ? p->name() : _defDirectory + "/" + p->name();
            if (!safeFileName(p->name())) {
                _status.error(Status::ERROR,
                              ("No filename available to export factory, " + p->name() + ".\n" +
                               "The package name cannot be used as a file name.")
                                  .data(),
                              "AppGateWay::exportAsciiAttributeDictionary");
                failed = 1;
            } else if (exportAsciiAttributeDictionary(p, file)) {
                failed = 1;
            }
        } else if (format == FORMAT_DATABASE) {
            if (exportDbAttributeDictionary(p)) failed = 1;
        } else if (format != FORMAT_NONE) {
            _status.error(Status::ERROR, ("Unrecognised output format, " + RWEString(static_cast<int>(format))).data(),
                          "AppGateWay::exportAttributeDictionarys");
            failed = 1;
        }
    }
    return failed;
}

int AppGateWay::exportAttributeDictionary(const RWEString& name, AppGateWayFormatType format) {
    AttributeFactory* p = findByName(name);
    if (!p) {
        _status.error(Status::ERROR, ("Cannot export AttributeFactory, " + name + ".AttributeFactory not found.").data(),
                      "AppGateWay::exportAttributeDictionary");
        return 0;
    }
    if (p->replayOnly() || format == FORMAT_NONE) return 0;
    if (format == FORMAT_ASCII) {
        if (!safeFileName(name)) return 1;
        return exportAsciiAttributeDictionary(p, _defDirectory.isNull() ? name : _defDirectory + "/" + name);
    }
    if (format == FORMAT_DATABASE) return exportDbAttributeDictionary(p);
    _status.error(Status::ERROR, ("Unrecognised output format, " + RWEString(static_cast<int>(format))).data(),
                  "AppGateWay::exportAttributeDictionary");
    return 1;
}

int AppGateWay::exportAttributeDictionary(const RWEString& name, const RWEString& file) {
    AttributeFactory* p = findByName(name);
    if (!p) {
        _status.error(Status::ERROR, ("Cannot export AttributeFactory, " + name + ". AttributeFactory not found.").data(),
                      "AppGateWay::exportAttributeDictionary");
        return 0;
    }
    return exportAsciiAttributeDictionary(p, file);
}

int AppGateWay::exportAsciiAttributeDictionary(AttributeFactory* package, RWEString file) {
    if (!package) return 1;
    if (file.isNull()) {
        if (package->factoryType() != ATTRIBUTE_FACTORY_PACKAGE) return 0;
        _status.error(Status::ERROR,
                      ("No filename available to export factory, " + package->name() +
                       ".\nHave any dictionaries been loaded for this factory?")
                          .data(),
                      "AppGateWay::exportAsciiAttributeDictionary");
        return 1;
    }
    package->dataFileName(file);
    Repository ascii(0);
    exportAttributeDictionary(*package, ascii);
    return 0;
}

int AppGateWay::exportAttributeDictionary(AttributeFactory& package, Repository& repository) {
    package.write(repository);
    return 0;
}

// --- Bulk flags and queries -------------------------------------------------------------------

void AppGateWay::setAllCreated(int on) {
    for (size_t i = 0; i < _list.entries(); ++i)
        for (AttributeDictionary* o : _list[i]->objects()) o->setCreated(on == 1);
}

void AppGateWay::setAllUpdated(int on) {
    for (size_t i = 0; i < _list.entries(); ++i)
        for (AttributeDictionary* o : _list[i]->objects()) o->setUpdated(on == 1);
}

std::vector<AttributeFactory*> AppGateWay::factoriesToUpdate(const std::vector<RWEString>& events) const {
    std::vector<AttributeFactory*> out;
    for (size_t i = 0; i < _list.entries(); ++i)
        if (_list[i]->updateOnEvent(events)) out.push_back(_list[i]);
    return out;
}

void AppGateWay::suppressUpdates(const RWEString& key) {
    for (size_t i = 0; i < _list.entries(); ++i)
        if (_list[i]->factoryType() == ATTRIBUTE_FACTORY_PACKAGE) _list[i]->addSuppressedUpdate(key);
}

void AppGateWay::unSuppressUpdates(const RWEString& key) {
    for (size_t i = 0; i < _list.entries(); ++i)
        if (_list[i]->factoryType() == ATTRIBUTE_FACTORY_PACKAGE) _list[i]->removeSuppressedUpdate(key);
}

AttributeDictionary* AppGateWay::selectedObject() const {
    AttributeFactory* p = findByName(_selectedPackage);
    return p ? p->findById(_selectedId) : nullptr;
}

AttributeDictionary* AppGateWay::primaryObject() const {
    AttributeFactory* p = findByName(_primaryPackage);
    return p ? p->findById(_primaryId) : nullptr;
}

void AppGateWay::dump(std::ostream& out, int mode) const {
    if (mode == 0) {
        _list.dump(out, std::getenv("APPGATEWAY_VERBOSE") ? 1 : 0);
        return;
    }
    for (size_t i = 0; i < _list.entries(); ++i)
        out << " //// Attribute Factory " << _list[i]->name() << " has " << _list[i]->nFilterables() << " entries."
            << "\n";
}

void AppGateWay::defDirectory(const char* d) {
    _defDirectory = d ? d : "";
    _list.defDirectory(_defDirectory);
}

void AppGateWay::closeAllDatabases() {
    if (_descriptors) _descriptors->closeAllDatabases();
}

// --- Events -----------------------------------------------------------------------------------

void AppGateWay::registerGateEvent(GateWayEvent* listener) {
    if (listener && std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end())
        _listeners.push_back(listener);
}

void AppGateWay::deregisterGateEvent(GateWayEvent* listener) {
    std::erase(_listeners, listener);
}

void AppGateWay::gateDeleteEvents() {
    for (GateWayEvent* l : std::vector<GateWayEvent*>(_listeners)) l->gatewayDeleted(this);
    changed(DESTROYING);
}

void AppGateWay::gateStartEvents() {
    for (GateWayEvent* l : std::vector<GateWayEvent*>(_listeners)) l->gatewayStarted(this);
    changed(CHANGED);
}

void AppGateWay::gateLoadEvents() {
    for (GateWayEvent* l : std::vector<GateWayEvent*>(_listeners)) l->gatewayLoaded(this);
    changed(LOADED);
}

void AppGateWay::gateLoadEvents(AttributeFactory* package) {
    for (GateWayEvent* l : std::vector<GateWayEvent*>(_listeners)) l->packageLoaded(this, package);
    if (package) package->changed(LOADED);
}

void AppGateWay::gateUpdateEvents(AttributeFactory* package) {
    for (GateWayEvent* l : std::vector<GateWayEvent*>(_listeners)) l->packageUpdated(this, package);
    if (package) package->changed(CHANGED);
}

void AppGateWay::gateClearEvents(AttributeFactory* package) {
    for (GateWayEvent* l : std::vector<GateWayEvent*>(_listeners)) l->packageCleared(this, package);
    if (package) package->changed(CLEARED);
}

void AppGateWay::gatePreClearEvents(AttributeFactory* package) {
    for (GateWayEvent* l : std::vector<GateWayEvent*>(_listeners)) l->packagePreClear(this, package);
    if (package) package->changed(PRE_CLEAR);
}

void AppGateWay::gateLabelEvents(AttributeFactory* package, LabelDefinition* label) {
    for (GateWayEvent* l : std::vector<GateWayEvent*>(_listeners)) l->labelChanged(this, package, label);
}

void AppGateWay::gateFilterEvents(AttributeFactory* package, FilterDefinition* filter) {
    for (GateWayEvent* l : std::vector<GateWayEvent*>(_listeners)) l->filterChanged(this, package, filter);
}
