#include "tracelog/trace.h"

#include <pthread.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <string>

#include "trace_message.h"
#include "tracelog/linegate.h"
#include "tracelog/logstream.h"
#include "tracelog/namedvar.h"

namespace {

CvEnvironment hideThread("CV_TRACE_HIDE_THREAD");
CvEnvironment hideDatetime("CV_TRACE_HIDE_DATETIME");
CvEnvironment hideFunction("CV_TRACE_HIDE_FUNCTION");
CvEnvironment showDate("CV_TRACE_SHOW_DATE");
CvEnvironment showMs("CV_TRACE_SHOW_MS");

void systemClock(timeval* tv) {
    gettimeofday(tv, nullptr);
}
CvTraceClock traceClock = systemClock;

// The trace time cache; used only under the output lock.
time_t cachedSecond = 0;
std::tm cachedTm{};

const char* presentOrNull(const char* s) {
    return (s && *s) ? s : nullptr;
}

}  // namespace

CvEnvironment __envCVDevelopment("CV_DEVELOPMENT");

void cvTraceSetClock(CvTraceClock clock) {
    traceClock = clock ? clock : systemClock;
}

CvEnvironment::CvEnvironment(const char* name, const char* defaultValue)
    : _var(CvGlobalNamedVariable::create("Environment", name)) {
    if (_var.hasValue()) return;
    const char* env = name ? std::getenv(name) : nullptr;
    if (env)
        _var.setValue(env);
    else if (defaultValue)
        _var.setValue(defaultValue);
}

void CvEnvironment::putEnv(const char* value) {
    _var.setValue(value);
}
void CvEnvironment::getEnv() {
    _var.setValue(std::getenv(_var.name().data()));
}
int CvEnvironment::intValue() const {
    return _var.intValue();
}
bool CvEnvironment::isSet() const {
    return _var.hasValue();
}
RWCString CvEnvironment::text() const {
    return _var.text();
}

CvObjectTrace::CvObjectTrace(const char* name)
    : _var(CvGlobalNamedVariable::create("ObjectTrace", name)) {}
void CvObjectTrace::override(int value) {
    _var.setValue(value);
}
int CvObjectTrace::intValue() const {
    return _var.intValue();
}

uint32_t CvDataTrace::_traceflag = 0;
void CvDataTrace::override(int bit, int on) {
    if (bit < 0 || bit > 31) return;
    if (on)
        _traceflag |= (1u << bit);
    else
        _traceflag &= ~(1u << bit);
}

RWMutexLock& CvOutputStreamLock::lock() {
    static RWMutexLock* l = new RWMutexLock;
    return *l;
}
RWMutexLock& CvOutputStreamLock::_ostream_lock = CvOutputStreamLock::lock();
void CvOutputStreamLock::forceInit() {
    lock().acquire();
    lock().release();
}

void CvTraceMessage::setTime() {
    timeval now{};
    traceClock(&now);
    if (now.tv_sec > cachedSecond) {
        const time_t diff = now.tv_sec - cachedSecond;
        cachedSecond = now.tv_sec;
        if (diff > 59 || cachedTm.tm_sec + diff > 59) {
            localtime_r(&now.tv_sec, &cachedTm);
        } else {
            cachedTm.tm_sec += static_cast<int>(diff);
        }
    }
    month = static_cast<uint16_t>(cachedTm.tm_mon + 1);
    day = static_cast<uint16_t>(cachedTm.tm_mday);
    hour = static_cast<uint16_t>(cachedTm.tm_hour);
    minute = static_cast<uint16_t>(cachedTm.tm_min);
    second = static_cast<uint16_t>(cachedTm.tm_sec);
    millisecond = static_cast<uint16_t>(now.tv_usec / 1000);
}

void CvTraceMessage::dump(std::ostream& os) const {
    const bool withFunction = function && !hideFunction.intValue();
    if (!message && !withFunction) return;

    // The head (thread and time parts) is formatted once per thread and second: it
    // depends only on these fields and the switches.
    struct Head {
        unsigned long thread = 0;
        uint16_t month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
        bool hideThread = false, hideDatetime = false, showDate = false, showMs = false;
        bool valid = false;
        char text[96];
        size_t n = 0;
        bool sameAs(const Head& o) const {
            return valid && o.thread == thread && o.month == month && o.day == day && o.hour == hour &&
                   o.minute == minute && o.second == second && o.millisecond == millisecond &&
                   o.hideThread == hideThread && o.hideDatetime == hideDatetime && o.showDate == showDate &&
                   o.showMs == showMs;
        }
    };
    thread_local Head cached;
    Head key;
    key.hideThread = hideThread.intValue() != 0;
    key.hideDatetime = hideDatetime.intValue() != 0;
    key.showDate = showDate.intValue() != 0;
    key.showMs = showMs.intValue() != 0;
    key.thread = key.hideThread ? 0 : thread;
    if (!key.hideDatetime) {
        key.month = key.showDate ? month : 0;
        key.day = key.showDate ? day : 0;
        key.hour = hour;
        key.minute = minute;
        key.second = second;
        key.millisecond = key.showMs ? millisecond : 0;
    }
    if (!cached.sameAs(key)) {
        char* head = key.text;
        size_t n = 0;
        auto put = [&](int w) {
            if (w > 0) n += std::min(static_cast<size_t>(w), sizeof key.text - 1 - n);
        };
        if (!key.hideThread) put(std::snprintf(head + n, sizeof key.text - n, "Tx%-3lx|", thread));
        if (!key.hideDatetime) {
            if (key.showDate)
                put(std::snprintf(head + n, sizeof key.text - n, "%2u-%u ", unsigned{month}, unsigned{day}));
            put(std::snprintf(head + n, sizeof key.text - n, "%02u:%02u:%02u", unsigned{hour}, unsigned{minute},
                              unsigned{second}));
            if (key.showMs) put(std::snprintf(head + n, sizeof key.text - n, ".%03u", unsigned{millisecond}));
            put(std::snprintf(head + n, sizeof key.text - n, "|"));
        }
        key.n = n;
        key.valid = true;
        cached = key;
    }
    const char* head = cached.text;
    const size_t n = cached.n;
    static const char blanks[] = "                                        ";
    const size_t functionLength = withFunction ? std::strlen(function) : 0;
    const size_t messageLength = message ? std::strlen(message) : 0;
    const size_t padding = withFunction && functionLength < 40 ? 40 - functionLength : 0;
    const size_t total = n + functionLength + padding + (withFunction ? 1 : 0) + messageLength + (newline ? 1 : 0);
    // The line's pieces in order, each handed to `put`.
    const auto pieces = [&](auto&& put) {
        put(head, n);
        if (withFunction) {
            put(function, functionLength);
            put(blanks, padding);
            put("|", 1);
        }
        if (message) put(message, messageLength);
        if (newline) put("\n", 1);
    };
    // A usual line goes to the stream in one write; a longer one piece by piece.
    char line[512];
    if (total <= sizeof line) {
        char* at = line;
        pieces([&at](const char* text, size_t length) {
            std::memcpy(at, text, length);
            at += length;
        });
        os.write(line, static_cast<std::streamsize>(total));
    } else {
        pieces([&os](const char* text, size_t length) { os.write(text, static_cast<std::streamsize>(length)); });
    }
    if (newline && flush) os.flush();
    os.width(0);
}

namespace {

void writeLine(const char* function, const char* message, std::ostream* target, bool flush = true) {
    CvTraceMessage m;
    m.flush = flush;
    m.function = presentOrNull(function);
    m.message = presentOrNull(message);
    if (!m.message && !m.function) return;
    // The thread's gate may hold the line back, or have a line written ahead of it.
    std::string before;
    if (!CvLineGate::admits((m.function ? std::strlen(m.function) : 0) + (m.message ? std::strlen(m.message) : 0) + 40,
                            before))
        return;
    m.thread = static_cast<unsigned long>(pthread_self());
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::ostream* log = CvLogStream::init(&std::cerr);
    m.setTime();
    if (!before.empty()) {
        CvTraceMessage ahead = m;
        ahead.message = before.c_str();
        ahead.dump(target ? *target : *log);
    }
    m.dump(target ? *target : *log);
}

}  // namespace

void CvTraceStatic::output(const char* function, const char* message) {
    writeLine(function, message, nullptr);
}

void CvTraceStatic::output(const char* function, const char* message, std::ostream& os) {
    writeLine(function, message, &os);
}

void CvTraceStatic::outputUnflushed(const char* function, const char* message, std::ostream& os) {
    writeLine(function, message, &os, false);
}

std::tm CvTraceStatic::getCurrentTimestamp() {
    static RWMutexLock* lock = new RWMutexLock;
    static time_t second = 0;
    static std::tm cached{};
    const time_t now = std::time(nullptr);
    RWMutexLock::LockGuard guard(*lock);
    if (now != second) {
        const time_t diff = now - second;
        second = now;
        const long long s = static_cast<long long>(cached.tm_sec) + diff;
        if (s < 0 || s > 59)
            localtime_r(&now, &cached);
        else
            cached.tm_sec = static_cast<int>(s);
    }
    return cached;
}
