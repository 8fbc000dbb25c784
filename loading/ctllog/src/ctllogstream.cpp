// The control-log stream, its checkpoint and lock, its log reader and its cracker.
#include "ctllog/ctllogstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>

#include "kit/vstream.h"
#include "legacy/remotereader.h"
#include "legacy/support.h"
#include "legacy/timezone.h"
#include "sysutil/filelock.h"
#include "kit/leadingnumber.h"

namespace {

// CVCLOGFILETRACE: read once at start.
bool logFileTrace() {
    static const bool on = std::getenv("CVCLOGFILETRACE") != nullptr;
    return on;
}

// How long attach waits for the lock: 60 seconds unless the setting says otherwise.
int lockWaitSeconds() {
    const char* v = std::getenv("CV_CTLLOG_LOCK_WAIT");
    if (!v || !*v) return 60;
    const int n = rwLeadingInt(v);
    return n >= 0 ? n : 60;
}

// A name joined into the checkpoint path must stay one plain file name.
bool plainName(const RWEString& name) {
    const std::string n(name.data(), name.length());
    return n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

constexpr char messageStart = static_cast<char>(190);
constexpr char repeatStart = static_cast<char>(189);
constexpr char messageEnd = static_cast<char>(191);

}  // namespace

int isCtlLogLoader() { return 1; }

ParserStream* makeParserStream(ParserStreamClient& client) { return new ControlLogParserStream(client); }

// ---- ControlLogSegmentManager -------------------------------------------------------------

ControlLogSegmentManager::ControlLogSegmentManager(const char* logName, const char* loaderId,
                                                   const char* tableLoadId)
    : _logName(logName ? logName : ""), _loaderId(loaderId ? loaderId : ""),
      _tableLoadId(tableLoadId ? tableLoadId : "") {}

ControlLogSegmentManager::~ControlLogSegmentManager() {
    _lock.reset();
    if (_lockFd >= 0) ::close(_lockFd);
}

int ControlLogSegmentManager::lock(int seconds) {
    if (!plainName(_logName) || !plainName(_loaderId) || !plainName(_tableLoadId)) return 0;
    const char* cvc = cvc_getenv("CVC");
    const std::string root = cvc ? cvc : "";
    const std::string dir = root + "/.ctlLogLoader";
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(dir.c_str(), 0777) != 0) return 0;
        ::chmod(dir.c_str(), 0775);
        struct stat owner {};
        if (::stat(root.c_str(), &owner) == 0 && ::chown(dir.c_str(), owner.st_uid, owner.st_gid) != 0) {
            // Another user's CVC: the folder stays ours.
        }
    }
    std::string path = dir + "/";
    path += _logName.data();
    path += '.';
    path += _loaderId.data();
    path += '.';
    path += _tableLoadId.data();
    auto file = std::make_unique<RWFile>(path.c_str());
    if (!file->isValid()) return 0;
    _checkpoint = std::move(file);

    // Retries against a deadline instead of an alarm signal, so nothing is left armed.
    const std::string lockPath = path + ".lck";
    _lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (_lockFd < 0) return 0;
    _lock = std::make_unique<FileDesLocker>(_lockFd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (_lock->getLock(F_WRLCK)) return 1;
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void ControlLogSegmentManager::unlock() {
    if (_lock) _lock->unlock();
}

RWEString ControlLogSegmentManager::name() const {
    return _checkpoint ? RWEString(_checkpoint->GetName()) : RWEString();
}

ParseMark ControlLogSegmentManager::startOfLog() {
    if (_checkpoint && !_checkpoint->IsEmpty() && _checkpoint->SeekToBegin()) {
        ParseMark read;
        read.restoreGuts(*_checkpoint);
        if (_checkpoint->good()) _mark = read;
    }
    return _mark;
}

int ControlLogSegmentManager::checkpoint(ParseMark& mark) {
    if (!_checkpoint || !_checkpoint->SeekToBegin()) return 0;
    mark.saveGuts(*_checkpoint);
    _checkpoint->Flush();
    _mark = mark;
    return 1;
}

// ---- ControlLogManager --------------------------------------------------------------------

ControlLogManager::ControlLogManager(RWEString logName) : _logName(std::move(logName)) { _buffer.reserve(4096); }

ControlLogManager::~ControlLogManager() = default;

int ControlLogManager::attach(ParseMark& mark, int alarms) {
    const int type = alarms ? 2 : 1;
    long first = 0;
    long last = 0;
    int result = rlr_firstlast(_logName.data(), alarms ? 0 : 1, &first, &last);
    if (result == 0 || result == -2) {
        _startTime = mark.first();
        result = rlr_init(_logName.data(), type, _startTime, 2147483647L);
        _valid = result >= 0 ? 1 : 0;
    }
    return result;
}

const char* ControlLogManager::nextMsg() {
    loghdr header{};
    const char* text = rlr_read(&header);
    if (!text) {
        if (_current.first() == 0) rlr_tseek(_startTime);
        return nullptr;
    }
    const long time = htoln(header.key, 8);
    _current = ParseMark(static_cast<unsigned>(rlr_cur_offset()), time);
    _marks.push_back(_current);

    char when[23] = "";
    if (struct tm* local = cvcsyslocaltime(&time, _logName.data())) {
        const std::string format = _dateFormat.length() ? _dateFormat.data() : "%m/%d/%y %H:%M";
        if (std::strftime(when, sizeof when, format.c_str(), local) == 0) when[0] = '\0';
    }
    char ident[10] = "";
    char node[10] = "";
    std::memcpy(ident, header.ident, sizeof header.ident);
    std::memcpy(node, header.node, sizeof header.node);
    const size_t length = std::strlen(text);
    _buffer.clear();
    char head[256];
    const int n = std::snprintf(head, sizeof head, "%c %s %u %s ", messageStart, when, _current.second(),
                                _logName.data());
    _buffer.append(head, n > 0 ? std::min(static_cast<size_t>(n), sizeof head - 1) : 0);
    if (n >= static_cast<int>(sizeof head)) {
        // A long log name: the header again without a size limit.
        _buffer.clear();
        _buffer += messageStart;
        _buffer += ' ';
        _buffer += when;
        _buffer += ' ';
        _buffer += std::to_string(_current.second());
        _buffer += ' ';
        _buffer += _logName.data();
        _buffer += ' ';
    }
    _buffer += ident;
    _buffer += ' ';
    _buffer += node;
    _buffer += ' ';
    _buffer += std::to_string(header.pid);
    _buffer += ' ';
    _buffer.append(text, length);
    if (_repeat) {
        _buffer += '\n';
        _buffer += repeatStart;
        _buffer += '\n';
        _buffer.append(text, length);
    }
    _buffer += '\n';
    _buffer += messageEnd;
    _buffer += '\n';
    _length = _buffer.size();
    if (logFileTrace()) {
        std::cout << "Control Log offset: " << _current.second() << " time: " << time << "\n"
                  << "<start>" << _buffer << "<end>" << std::endl;
    }
    return _buffer.c_str();
}

ParseMark ControlLogManager::endMark() const { return _marks.empty() ? ParseMark() : _marks.back(); }

void ControlLogManager::startProcessing(ParseMark& mark) {
    const ParseMark previous = endMark();
    _marks.clear();
    _startTime = mark.first();
    if (!(mark.isEqual(&previous) && mark.second() != 0)) {
        if (rlr_tseek(mark.first()) > 0) {
            if (mark.second() != 0) {
                loghdr header{};
                // Up to the message at the mark's offset; the next read gives the one after.
                while (rlr_read(&header)) {
                    const long offset = rlr_cur_offset();
                    _current = ParseMark(static_cast<unsigned>(offset), htoln(header.key, 8));
                    if (offset >= static_cast<long>(mark.second())) break;
                }
            } else {
                loghdr header{};
                if (rlr_read(&header)) rlr_rseek(-1, 1);
            }
        }
    }
    _marks.push_back(mark);
}

// ---- ControlLogCracker --------------------------------------------------------------------

ControlLogCracker::ControlLogCracker(ControlLogManager* manager, ParserStream* stream, const char* delimiters,
                                     int eatWhite)
    : FileCracker(delimiters, eatWhite), _manager(manager), _stream(stream) {}

FileCracker::FieldStatus ControlLogCracker::fillBuffer(int timeoutSeconds) {
    washBuffer();
    const char* block = _manager ? _manager->nextMsg() : nullptr;
    int slept = 0;
    while (!block) {
        std::this_thread::sleep_for(std::chrono::seconds(_pollInterval));
        slept += _pollInterval;
        if (slept >= timeoutSeconds) return NoInput;
        block = _manager->nextMsg();
    }
    const int length = static_cast<int>(_manager->lastLength());
    if (pos_ + length + 2 > capacity_) reallocateBuffer(pos_ + length + 2);
    std::memcpy(data() + pos_, block, static_cast<size_t>(length));
    data()[pos_ + length] = '\n';
    end_ = pos_ + length + 1;
    data()[end_] = '\0';
    return GotField;
}

// ---- ControlLogParserStream ---------------------------------------------------------------

ControlLogParserStream::ControlLogParserStream(ParserStreamClient& client) : ParserStream(client) {}

ControlLogParserStream::~ControlLogParserStream() {
    _cracker.reset();
    _log.reset();
    _segments.reset();
}

void ControlLogParserStream::say(const std::string& text) {
    client().sayToLog(text.c_str());
    client().flushSayBuffer();
}

int ControlLogParserStream::attach() {
    _cracker.reset();
    const RWEString logName = getFilename();
    const RWEString loaderId(client().data());
    TableLoadData* load = client().tableLoadData();
    const RWEString tableLoadId = load ? load->collectionName() : RWEString();
    if (logName.length() == 0) return 0;
    _segments = std::make_unique<ControlLogSegmentManager>(logName.data(), loaderId.data(), tableLoadId.data());
    if (!_segments->lock(lockWaitSeconds())) {
        say(std::string("Unable to lock ") + _segments->name().data() + ".\n");
        return 0;
    }
    ParseMark start;
    const int seek = client().seekTo();
    if (seek == 0) {
        start = _segments->startOfLog();
    } else if (seek == 1 && client().seekTime() != 0) {
        const std::time_t t = client().seekTime();
        start = ParseMark(0, t > 0 && t <= 2147483647L ? static_cast<long>(t) : 0L);
    }
    _log = std::make_unique<ControlLogManager>(logName);
    if (_log->attach(start, client().logsAreAlarms()) < 0) {
        _segments->unlock();
        say(std::string("Unable to attach to ") + logName.data() + " logfiles.\n");
        return 0;
    }
    _cracker = std::make_unique<ControlLogCracker>(_log.get(), this, " \t", 0);
    _segments->checkpoint(start);
    _log->repeatMessage(client().repeatLogMsg());
    _log->cvcDateFormat(client().cvcDateFormat());
    return attached();
}

ParseMark ControlLogParserStream::startOfParse() {
    ParseMark mark = _segments ? _segments->mark() : ParseMark();
    if (_log) _log->startProcessing(mark);
    return mark;
}

ParseMark ControlLogParserStream::endOfParse(int) { return _log ? _log->endMark() : ParseMark(); }

void ControlLogParserStream::endOfLoad(ParseMark&, ParseMark& end) {
    if (_segments) _segments->checkpoint(end);
}
