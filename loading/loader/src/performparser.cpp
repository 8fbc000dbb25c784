// The scripted parser: token fetch, parse passes with their error reports, sections.
#include "performparser.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "inparts.h"
#include "loader/datagateway.h"
#include "parseractions.h"
#include "sysutil/filecracker.h"
#include "sysutil/timeval.h"
#include "kit/leadingnumber.h"

namespace {

// LOADERTRACE and TELVORATRACE: read once at start.
bool loaderTrace() {
    static const bool on = std::getenv("LOADERTRACE") != nullptr;
    return on;
}

bool telvoraTrace() {
    static const bool on = std::getenv("TELVORATRACE") != nullptr;
    return on;
}

constexpr int tooLong = FileCracker::FieldTooLong;

}  // namespace

PerformParser::PerformParser(DataGatewayControl& control, const char* loaderId, const char* tableLoadId,
                             LoaderDataManager& data)
    : ParserStateManager(control, loaderId), _data(data) {
    _script = dynamic_cast<PerformParserData*>(data.parserData(loaderId));
    _tableLoadData = data.tableLoadData(tableLoadId);
    _settings = data.settings();
}

PerformParser::PerformParser(DataGatewayControl& control, const PerformParser& main)
    : ParserStateManager(control, static_cast<const ParserStreamClient&>(main).data()),
      _settings(main._settings),
      _script(main._script),
      _tableLoadData(main._tableLoadData),
      _data(main._data) {}

PerformParser::~PerformParser() = default;

void PerformParser::partContext(PartContext& context, const std::vector<ModelDictionary*>& stack) const {
    context.state = _state;
    context.tokenSource = _tokenSource;
    context.tokenSourceText = _tokenSourceText;
    context.allowEmpty = _allowEmpty;
    context.cursor = attributeCursor();
    context.now = argumentsNow();
    context.atStart = argumentsAtStart();
    context.stack = stack;
}

bool PerformParser::atPlainLineStart() {
    FileCracker* reader = cracker();
    return reader && _state && _callStack.empty() && !_releaseFlag && !_released && !_contiguous && !_fieldTooLong &&
           !_readFailed && reader->plainFieldState();
}

bool PerformParser::inPartContext(const PartContext& context, const FileCracker& settings,
                                  const std::vector<ModelDictionary*>& stack, const ParseParts::Part* unchangedSince) {
    if (!atPlainLineStart() || _state != context.state || _tokenSource != context.tokenSource ||
        _tokenSourceText != context.tokenSourceText || _allowEmpty != context.allowEmpty ||
        attributeCursor() != context.cursor || stack != context.stack)
        return false;
    FileCracker* reader = cracker();
    const bool sameReader = unchangedSince && reader->settingsChanges() == unchangedSince->readerMark;
    const bool sameArguments = unchangedSince && argumentChanges() == unchangedSince->argumentMark;
    return (sameReader || reader->sameFieldSettings(settings)) &&
           (sameArguments || (argumentsNow() == context.now && argumentsAtStart() == context.atStart));
}

bool PerformParser::lineStarted(int status, bool newLine) {
    if (_partOf) {
        if (newLine && (status == FileCracker::GotField || status == FileCracker::EndOfData))
            _partsOf->checkpoint(*this, *_partOf);
        return true;
    }
    if (status != FileCracker::GotField) return true;
    if (_parts) {
        const bool ok = _parts->atLineStart(*this);
        if (!ok || _parts->finished()) _parts.reset();
        return ok;
    }
    if (!_partsTried) tryParts();
    return true;
}

void PerformParser::tryParts() {
    if (!atPlainLineStart() || _tokenSource != NextField) return;
    auto known = _splittable.find(_state);
    if (known == _splittable.end()) known = _splittable.emplace(_state, ParseParts::splittable(_state, *this)).first;
    if (!known->second) return;
    _partsTried = true;
    _parts = ParseParts::start(*this, *_partsGateway, loaderparts::parseThreads());
}

LoaderParser* makeLoaderParser(DataGatewayControl& control, const char* loaderId, const char* tableLoadId,
                               LoaderDataManager& data) {
    return new PerformParser(control, loaderId, tableLoadId, data);
}

int PerformParser::inputWaitTimeout() { return _settings.waitTime; }
int PerformParser::logsAreAlarms() { return _settings.logsAreAlarms; }
int PerformParser::repeatLogMsg() { return _settings.repeatLogMsg; }
RWEString PerformParser::cvcDateFormat() { return _settings.dateFormat; }
int PerformParser::seekTo() { return _settings.seekMode; }
std::time_t PerformParser::seekTime() { return _settings.seekTime; }

int PerformParser::lineNumber() {
    FileCracker* c = cracker();
    return c ? c->lineNumber() : 0;
}

int PerformParser::currentColumn() {
    FileCracker* c = cracker();
    return c ? c->start() - c->lastNewline() - 1 : 0;
}

ParserState* PerformParser::findState(const char* name) { return _script ? _script->findState(name, 0) : nullptr; }

void PerformParser::resetParser() { LoaderParser::resetParser(); }

int PerformParser::crack(int status) {
    if (status == tooLong) {
        _fieldTooLong = 1;
        return FileCracker::EndOfData;
    }
    // A reader that can no longer read and holds nothing more would answer "no input" for
    // ever: a failed read, not a wait.
    if (status == FileCracker::NoInput) {
        FileCracker* c = cracker();
        if (c && !c->isValid() && c->bufferUsedUp()) {
            _readFailed = 1;
            return FileCracker::EndOfData;
        }
    }
    return status;
}

// ---- Operations of the actions ------------------------------------------------------------

int PerformParser::hitLine() {
    FileCracker* c = cracker();
    return c ? c->peekCharacter() : -1;
}

int PerformParser::skipField() {
    FileCracker* c = cracker();
    _token = RWEString();
    if (!c) return FileCracker::EndOfData;
    // Every status reads or waits: a time-out is retried, an end of line moves on.
    for (;;) {
        int st = crack(c->nextField(_token, 0));
        if (st == FileCracker::GotField) return st;
        if (st == FileCracker::EmptyField && _allowEmpty) return st;
        if (st == FileCracker::EndOfLine) st = crack(c->nextLine(0));
        if (st == FileCracker::EndOfData) {
            _token = RWEString();
            return st;
        }
    }
}

int PerformParser::skipLine() {
    FileCracker* c = cracker();
    if (!c) return FileCracker::EndOfData;
    int st;
    while ((st = crack(c->nextLine(0))) == FileCracker::NoInput) {
    }
    if (st == FileCracker::EndOfData) {
        _token = RWEString();
        return st;
    }
    return skipField();
}

int PerformParser::fetchLine(RWEString& line) {
    FileCracker* c = cracker();
    line = RWEString();
    return c ? crack(c->getNextLine(line, 0)) : FileCracker::EndOfData;
}

void PerformParser::setFieldDelimiters(const char* delimiters) {
    if (FileCracker* c = cracker()) c->setFieldDelimiters(delimiters);
}

void PerformParser::skipWhile(ParsePattern& pattern) {
    do skipField();
    while (_token.length() != 0 && pattern.matches(_token));
}

void PerformParser::waitFor(ParsePattern& pattern) {
    do skipField();
    while (_token.length() != 0 && !pattern.matches(_token));
}

void PerformParser::setTokenSource(int kind, const RWEString& text) {
    _tokenSource = kind;
    _tokenSourceText = text;
}

void PerformParser::setNextFieldCharacterCount(int count) {
    if (FileCracker* c = cracker()) c->setNextFieldCharacterCount(count);
}

void PerformParser::setNextFieldRegexp(const char* pattern) {
    if (FileCracker* c = cracker()) c->setNextFieldRegexp(pattern);
}

// ---- Token fetch and passes ---------------------------------------------------------------

int PerformParser::fetchToken() {
    const int released = _released;
    _released = 0;
    FileCracker* c = cracker();
    const int wait = inputWaitTimeout();
    switch (_tokenSource) {
        case CurrentToken:
            return !c || (!c->isValid() && c->bufferUsedUp()) ? FileCracker::EndOfData : FileCracker::GotField;
        case RestOfLine:
            _token = RWEString();
            return c ? crack(c->getNextLine(_token, wait)) : FileCracker::EndOfData;
        case LiteralText:
            _token = _tokenSourceText;
            return FileCracker::GotField;
        case VariableValue:
            _token = namedArgValue(_tokenSourceText);
            return FileCracker::GotField;
        case FieldByExpression: {
            if (!c) return FileCracker::EndOfData;
            c->setNextFieldRegexp(_tokenSourceText.data());
            const int st = crack(c->nextField(_token, wait));
            c->setNextFieldRegexp(nullptr);
            // No match consumes nothing: the next fetch takes the next field, so that no
            // pass goes round without reading.
            if (st == FileCracker::EmptyField) _tokenSource = NextField;
            return st;
        }
        case FieldByCount: {
            if (!c) return FileCracker::EndOfData;
            c->setNextFieldCharacterCount(rwLeadingInt(_tokenSourceText.data()));
            const int st = crack(c->nextField(_token, wait));
            c->setNextFieldCharacterCount(0);
            return st;
        }
        case ReleasedFlag:
            _token = RWEString(released ? "yes" : "no");
            return FileCracker::GotField;
        case LastDelimiter: {
            const char d = c ? c->lastDelimiter() : '\0';
            _token = RWEString(std::string(d ? 1 : 0, d).c_str());
            return FileCracker::GotField;
        }
        default:
            return c ? crack(c->nextField(_token, wait)) : FileCracker::EndOfData;
    }
}

int PerformParser::contiguousError(const char* text) {
    const int max = _settings.maxErrors;
    if (_contiguous < max) {
        ++_contiguous;
        return logError(text);
    }
    if (_contiguous == max) {
        ++_contiguous;
        return logError("TME: Too many contiguous errors. Suppressing.\n");
    }
    return 1;
}

int PerformParser::doVariableStateTransition(ParserStateTransition& t) {
    const RWEString& name = t.targetName();
    if (name == "return") {
        if (!_callStack.empty()) {
            init(_callStack.back());
            _callStack.pop_back();
            return 1;
        }
        ++_errorNumber;
        return contiguousError(formatText("ECS: Error(%04d) (line %d). Empty call stack. Cannot return from state: %s.",
                                          _errorNumber, lineNumber(), _state ? _state->data() : "")
                                   .c_str());
    }
    const RWEString value = namedArgValue(name);
    if (ParserState* target = findState(value.data())) {
        if (t.callFlag()) _callStack.push_back(_state);
        init(target);
        return 1;
    }
    ++_errorNumber;
    return contiguousError(
        formatText("ITS: Error(%04d) (line %d. Invalid target state. Not found: %s (from evaluating $%s).\n",
                   _errorNumber, lineNumber(), value.data(), name.data())
            .c_str());
}

void PerformParser::checkConnectionTime() {
    const int hold = _settings.connectionHoldTime;
    const std::time_t now = std::time(nullptr);
    if (hold > 0 && _lastLoad != 0 && now - _lastLoad > hold) {
        dropAllConnections();
        _lastLoad = now;
    }
}

void PerformParser::traceTransition(ParserStateTransition& t) {
    ModelDictionary* top = topOfStack();
    const char* package = top && top->factory() ? top->factory()->name().data() : "<stack empty>";
    const char* token = _token.length() > 256 ? "# too big #" : _token.data();
    const char* target = t.targetState() ? t.targetState()->data() : t.targetName().data();
    log(formatText("%5d[%3d]: (%12s) %12s + <%12s> [%12s] ==> %12s\n", lineNumber(), currentColumn(), package,
                   _state ? _state->data() : "", token, t.pattern().data(), target)
            .c_str(),
        2);
}

int PerformParser::reportFieldTooLong() {
    FileCracker* c = cracker();
    dataGateway().setErrorCode(11);
    logError(formatText("BDS: Error. Field longer than %d bytes at line %d of %s.\n", c ? c->maxCapacity() : 0,
                        lineNumber(), _fileName.data())
                 .c_str());
    return 0;
}

int PerformParser::reportReadFailed() {
    dataGateway().setErrorCode(11);
    logError(formatText("BDS: Error. Unable to read data stream for parsing: %s.\n", _fileName.data()).c_str());
    return 0;
}

void PerformParser::unrecognised(int& result) {
    ++_errorNumber;
    if (!_settings.suppressUnrecognised)
        result = contiguousError(formatText("UTN: Error(%04d) (line %5d): Unrecognised token <%s>.\n", _errorNumber,
                                            lineNumber(), _token.data())
                                     .c_str());
    setTokenSource(NextField, RWEString());
}

PerformParser::Progress PerformParser::checkProgress() {
    FileCracker* c = cracker();
    const int line = c ? c->lineNumber() : 0;
    const int at = c ? c->pos() : 0;
    if (line != _stillLine || at != _stillAt) {
        _stillLine = line;
        _stillAt = at;
        _stillSteps = 0;
        if (!_idle.empty()) _idle.clear();
        return Progress::Moving;
    }
    // Nothing read since the last step: a state seen again with the same token and call depth
    // chooses the same row again, so the parse would never advance.
    for (const IdleStep& seen : _idle)
        if (seen.state == _state && seen.depth == _callStack.size() && seen.token == _token)
            return Progress::Repeating;
    if (_idle.size() < kMaxIdleSteps) _idle.push_back({_state, _callStack.size(), _token});
    // A cycle that the check above cannot see (tokens that change without input) is ended by
    // the maximum parse time; the clock is read once every 1024 such steps.
    ++_stillSteps;
    if (_settings.maxParseTime > 0 && (_stillSteps & 1023) == 0) {
        const std::time_t now = std::time(nullptr);
        if (_stillSteps == 1024)
            _stillSince = now;
        else if (now - _stillSince > _settings.maxParseTime)
            return Progress::TimedOut;
    }
    return Progress::Still;
}

int PerformParser::reportNoProgress() {
    dataGateway().setErrorCode(11);
    logError(formatText("DPF: Error. No input read for more than %d seconds (-maxParseTime) at line %d of %s.\n",
                        _settings.maxParseTime, lineNumber(), _fileName.data())
                 .c_str());
    return 0;
}

int PerformParser::continueParsing() {
    if (loaderTrace()) {
        const char* format = "%5s   %12s  %12s    %12s   %12s     %12s\n";
        log(formatText(format, "Line", "TOS", "State", "Token", "Pattern", "Next State").c_str(), 2);
        log(formatText(format, "----", "---", "-----", "-----", "-------", "----------").c_str(), 2);
    }
    // Parts under way end with the pass (their threads joined before the objects go).
    struct PartsEnd {
        std::unique_ptr<ParseParts>& parts;
        ~PartsEnd() { parts.reset(); }
    } partsEnd{_parts};
    _contiguous = 0;
    _errorNumber = 0;
    _stillLine = -1;
    _idle.clear();
    int result = 1;
    bool seen = false;
    std::time_t clock = std::time(nullptr);
    bool stop = false;
    int status;
    do {
        status = fetchToken();
        bool present = false;
        switch (status) {
            case FileCracker::GotField:
                present = true;
                break;
            case FileCracker::EmptyField:
                _token = RWEString();
                present = _allowEmpty != 0;
                break;
            case FileCracker::EndOfLine:
                if (FileCracker* c = cracker()) {
                    const long long before = c->lineStartOffset();
                    const int st = crack(c->nextLine(0));
                    if (!lineStarted(st, c->lineStartOffset() != before)) _readFailed = 1;
                }
                break;
            case FileCracker::NoInput:
                if (_releaseFlag) {
                    stop = true;
                } else {
                    checkConnectionTime();
                    if (!seen) clock = std::time(nullptr);
                }
                break;
            default:
                break;
        }
        const Progress progress =
            present && _state && !_fieldTooLong && !_readFailed ? checkProgress() : Progress::Moving;
        if (progress == Progress::TimedOut) return reportNoProgress();
        if (progress == Progress::Repeating) {
            // The same state would take the same token again for ever: it is not recognised.
            unrecognised(result);
        } else if (present && _state && !_fieldTooLong && !_readFailed) {
            if (ParserStateTransition* t = _state->stateTransition(_token)) {
                _releaseFlag = 0;
                if (loaderTrace()) traceTransition(*t);
                if (t->executeActions(*this)) {
                    if (ParserState* target = t->targetState()) {
                        if (t->callFlag()) _callStack.push_back(_state);
                        init(target);
                    } else {
                        result = doVariableStateTransition(*t);
                    }
                    _contiguous = 0;
                } else {
                    ++_errorNumber;
                    result = contiguousError(
                        formatText("ISO: Error(%04d) (line %5d): Illegal stack operation for <%s>.\n", _errorNumber,
                                   lineNumber(), _token.data())
                            .c_str());
                }
            } else {
                unrecognised(result);
            }
        }
        if (_fieldTooLong) return reportFieldTooLong();
        if (_readFailed) return reportReadFailed();
        if (status != FileCracker::NoInput && !seen) {
            seen = true;
            clock = std::time(nullptr);
        }
        if (_releaseFlag && _settings.maxParseTime > 0 && std::time(nullptr) - clock > _settings.maxParseTime)
            stop = true;
    } while (status != FileCracker::EndOfData && _state && result && !stop);
    if (!result) logError("AOE: Parser stopped by ActionOnError.\n");
    _atEndOfData = status == FileCracker::EndOfData;
    if (_atEndOfData) _releaseFlag = 1;
    return result;
}

int PerformParser::parseFile(const char* file) {
    const std::string given = file ? file : "";
    _fileName = RWEString(given.empty() ? "-" : given.c_str());
    if (given.empty() || given == "-")
        log("Parsing data arriving on stdin.\n", 3);
    else
        log(formatText("Parsing data file: %s.\n", given.c_str()).c_str(), 3);
    if (_resetPending) {
        _resetPending = false;
        resetParser();
    }
    _token = RWEString();
    _callStack.clear();
    _fieldTooLong = 0;
    _readFailed = 0;
    _linesFromParts = 0;
    init(_script ? _script->startState() : nullptr);
    ParserStream* stream = parserStream();
    if (!stream || !stream->attach()) {
        dataGateway().setErrorCode(11);
        logError(formatText("BDS: Error. Unable to open data stream for parsing: %s.\n", given.c_str()).c_str());
        return 0;
    }
    // A named file read as it is may be parsed in parts, with threads to spare and no trace.
    _partsGateway = dynamic_cast<DataGateway*>(&dataGateway());
    _partsTried = !_partsGateway || loaderTrace() || loaderparts::parseThreads() < 2 || stream->plainFilePath().empty();
    Stopwatch watch(1);
    int last = 1;
    bool wantStart = true;
    ParseMark start;
    while (stream->attached() && last != 0) {
        if (wantStart) start = stream->startOfParse();
        last = continueParsing();
        if (last == 0 || !_releaseFlag) {
            wantStart = false;
            continue;
        }
        ParseMark end = stream->endOfParse(-1);
        if (telvoraTrace()) {
            std::cout << "## sectionParse: " << watch.stop() << "s." << std::endl;
            watch.reset();
            watch.start();
        }
        _releaseFlag = 0;
        if (buildAndDispatchTables()) stream->endOfLoad(start, end);
        _released = 1;
        _lastLoad = std::time(nullptr);
        // Freeing the objects of a large section takes long; after the input's last one a
        // program that ends with the parse leaves that to its end.
        if (!freesLastSection() && _atEndOfData && !stream->attached())
            _resetPending = true;
        else
            resetParser();
        if (telvoraTrace()) {
            std::cout << "## sectionLoad: " << watch.stop() << "s." << std::endl;
            watch.reset();
            watch.start();
        }
        wantStart = true;
    }
    return last;
}
