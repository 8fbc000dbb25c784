#include "hubcore/identityservice.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>

#include "hubtrace.h"
#include "kit/exceptions.h"

using hubcore::trace;
using hubcore::udpTrace;

namespace {

void putBigEndian(CVDatagram& d, unsigned char key, uint32_t value, unsigned width) {
    unsigned char bytes[4];
    for (unsigned i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
    d.setValue(key, bytes, width);
}

RWEString userName() {
    if (const passwd* pw = ::getpwuid(::geteuid())) return RWEString(pw->pw_name);
    return RWEString();
}

}  // namespace

DSIdentityService::DSIdentityService(const char* port)
    : DatagramResponder(port, 5), _startTime(RWTime::now().seconds()) {
    if (udpTrace().level()) trace("DSIdentityService::DSIdentityService()", port ? port : "");
    setStockResponse(&_stock);
    putBigEndian(_stock, 2, 0, 2);
    putBigEndian(_stock, 1, static_cast<uint32_t>(::getpid()), 4);
    _stock.setValue(5, userName());
    char cwd[257];
    if (::getcwd(cwd, 256)) _stock.setValue(6, RWEString(cwd));
    utsname host{};
    if (::uname(&host) == 0) _stock.setValue(8, RWEString(host.nodename));
}

DSIdentityService::~DSIdentityService() {
    terminate();
}

int DSIdentityService::close() {
    RWMutexLock::LockGuard hold(_lock);
    return SocketBase::close();
}

void DSIdentityService::go() {
    RWMutexLock::LockGuard hold(_lock);
    if (_thread.isValid()) return;
    _thread = RWThreadFunction::make([this] { doGo(); });
    _thread.start();
}

void DSIdentityService::doGo() {
    const bool on = udpTrace().level() != 0;
    if (on) trace("DSIdentityService::doGo()", "starting identity service...");
    try {
        DatagramResponder::go();
    } catch (const RWCancellation&) {
        if (on) trace("DSIdentityService::doGo(..)", "exiting upon request");
    } catch (const std::exception& e) {
        if (on) trace("DSIdentityService::doGo(..)", e.what());
    } catch (...) {
        if (on) trace("DSIdentityService::doGo(..)", "unknown exception");
    }
}

int DSIdentityService::send(const DatagramPacket& answer) const {
    if (!_credits.admit(answer.getAddress(), IdentityCredits::Clock::now())) {
        if (udpTrace().level())
            trace("DSIdentityService::send()", std::string("answer held back: ") + answer.addressAsString().data());
        return 0;
    }
    return DatagramResponder::send(answer);
}

int DSIdentityService::isValid(const DatagramPacket& request) const {
    return CVDatagram(request).isValid();
}

void DSIdentityService::applyPending() {
    if (_queryTypesPending) _stock.setValue(3, _queryTypes);
    if (_configFilePending) _stock.setValue(7, _configFile);
    if (_versionPending) _stock.setValue(9, _version);
    _queryTypesPending = _configFilePending = _versionPending = false;
}

int DSIdentityService::updateStock() {
    RWMutexLock::LockGuard hold(_lock);
    applyPending();
    putBigEndian(_stock, 2, static_cast<uint16_t>(_load), 2);
    putBigEndian(_stock, 4, static_cast<uint32_t>(RWTime::now().seconds() - _startTime), 4);
    return 1;
}

void DSIdentityService::terminate() {
    try {
        // The thread leaves its wait first; only then is the socket closed, so that no
        // other socket can take the descriptor number while the thread still waits on it.
        stop();
        RWThread thread;
        {
            RWMutexLock::LockGuard hold(_lock);
            thread = _thread;
        }
        if (thread.isValid()) {
            thread.requestCancellation(10);
            thread.join();
        }
        close();
    } catch (const std::exception& e) {
        if (udpTrace().level()) trace("DSIdentityService::terminate(..)", e.what(), std::cerr);
    } catch (...) {
        if (udpTrace().level()) trace("DSIdentityService::terminate(..)", "unknown exception", std::cerr);
    }
}

void DSIdentityService::setLoad(int load) {
    if (load > 32767) load = 32767;
    if (load < -32768) load = -32768;
    RWMutexLock::LockGuard hold(_lock);
    _load = static_cast<int16_t>(load);
}

int16_t DSIdentityService::getLoad() const {
    RWMutexLock::LockGuard hold(_lock);
    return _load;
}

void DSIdentityService::setText(unsigned char key, RWEString& field, bool& pending, const RWEString& value) {
    RWMutexLock::LockGuard hold(_lock);
    field = value;
    // The responder copies the stock answer without the lock: once the thread runs only
    // the thread itself changes it.
    if (_thread.isValid())
        pending = true;
    else
        _stock.setValue(key, value);
}

void DSIdentityService::setQueryTypes(const RWEString& types) {
    setText(3, _queryTypes, _queryTypesPending, types);
}
RWEString DSIdentityService::getQueryTypes() const {
    RWMutexLock::LockGuard hold(_lock);
    return _queryTypes;
}
void DSIdentityService::setConfigFile(const RWEString& file) {
    setText(7, _configFile, _configFilePending, file);
}
RWEString DSIdentityService::getConfigFile() const {
    RWMutexLock::LockGuard hold(_lock);
    return _configFile;
}
void DSIdentityService::setVersion(const RWEString& version) {
    setText(9, _version, _versionPending, version);
}
RWEString DSIdentityService::getVersion() const {
    RWMutexLock::LockGuard hold(_lock);
    return _version;
}
