#include "gwmodel/handler.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>

#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "gwmodel/updaters.h"
#include "kit/collections.h"
#include "kitext/exception.h"

extern char** environ;

namespace {

// Translators start one at a time in the process; the lock lives as long as the process.
// It is not held while a translator runs, so one that hangs holds up no other.
std::mutex& translationGuard() {
    static std::mutex* guard = new std::mutex;
    return *guard;
}

std::atomic<long long> translationMillis{120000};

// Closes a descriptor once, whichever way the scope ends.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) {
        close();
        fd_ = fd;
    }

  private:
    int fd_;
};

class SpawnActions {
  public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// Starts `xmldef FILE` (found along PATH, no shell) with standard input from /dev/null and
// standard output on the pipe whose read end `out` gets; the child keeps no other
// descriptor than 0 to 2. Answers the child's id, or -1 when it cannot be started.
pid_t startTranslator(const RWEString& file, Descriptor& out) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);
    SpawnActions actions;
    if (::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) ||
        ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO) ||
        ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1))
        return -1;
    const std::string path(file.data(), file.length());
    char program[] = "xmldef";
    char* argv[] = {program, const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program, actions.get(), nullptr, argv, environ) != 0) return -1;
    out.reset(readEnd.release());
    return pid;
}

using Clock = std::chrono::steady_clock;

int millisUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// Reads the translator's output to its end and waits for it, both until `deadline`.
// Answers false when the deadline passed first; the child is then killed. Either way it
// is reaped and `status` gets its wait status.
bool finishTranslator(pid_t pid, Descriptor& in, Clock::time_point deadline, RWEString& out,
                      int& status) {
    char block[4096];
    bool timedOut = false;
    while (in.get() >= 0) {
        pollfd ready{in.get(), POLLIN, 0};
        const int wait = millisUntil(deadline);
        const int n = ::poll(&ready, 1, wait);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) {
            if (wait == 0) {
                timedOut = true;
                break;
            }
            continue;
        }
        const ssize_t got = ::read(in.get(), block, sizeof block);
        if (got > 0)
            out.append(block, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            in.close();
    }
    in.close();
    for (;;) {
        if (timedOut) ::kill(pid, SIGKILL);
        const pid_t done = ::waitpid(pid, &status, timedOut ? 0 : WNOHANG);
        if (done == pid) return !timedOut;
        if (done < 0 && errno != EINTR) return !timedOut;
        if (done == 0) {
            if (millisUntil(deadline) == 0)
                timedOut = true;
            else
                ::usleep(10000);
        }
    }
}

}  // namespace

// --- CvGatewayHandlerImp ---------------------------------------------------------------

CvGatewayHandlerImp::CvGatewayHandlerImp(const CvRepositoryFactory& repositories,
                                         const SmartPtr<CvGatewayLoaderFactory>& loaderFactory,
                                         const SmartPtr<CvPackageFactory>& packageFactory,
                                         const char* file, const RWEString& updaterName)
    : repositories_(repositories), gateway_(packageFactory, nullptr) {
    if (CvGatewayLoaderFactory* factory = loaderFactory.get())
        loader_.reset(factory->create(gateway_, repositories_));
    else
        loader_.reset(CvGatewayLoaderFactory().create(gateway_, repositories_));
    updater_.reset(CvPackageUpdaterFactory::createUpdater(updaterName));
    if (file) {
        file_ = file;
        buildFromXML(xlate(file_), file_);
    }
}

CvGatewayHandlerImp::~CvGatewayHandlerImp() {
    updater_.reset();
    loader_.reset();
}

void CvGatewayHandlerImp::buildFromXML(const RWEString& xml, const RWEString& name) {
    loader_->buildFromXML(xml, name);
}

RWEString CvGatewayHandlerImp::xlate(const RWEString& file) {
    const long long limit = translationMillis.load();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
    Descriptor output;
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> guard(translationGuard());
        pid = startTranslator(file, output);
    }
    const RWEString failed = "unable to translate gateway file to XML: " + file;
    if (pid < 0) throw CvException(failed);
    RWEString xml;
    int status = 0;
    if (!finishTranslator(pid, output, deadline, xml, status))
        throw CvException(failed + RWEString::format(" (no answer within %g seconds)",
                                                     static_cast<double>(limit) / 1000));
    // Output of a translator that then fails is not trusted either.
    if (!xml.isNull() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        throw CvException(failed);
    if (xml.isNull()) throw CvException("xmldef translation returned no data for: " + file);
    return xml;
}

void CvGatewayHandlerImp::translationLimit(std::chrono::milliseconds limit) {
    translationMillis.store(limit.count() > 0 ? limit.count() : 1);
}

void CvGatewayHandlerImp::startup() {}

template <class Step>
void CvGatewayHandlerImp::guarded(Step step) {
    LockGuard guard(monitor());
    try {
        step();
    } catch (const CvException&) {
        // An emptied gateway must not pass for a loaded one: empty it, then report. The
        // indexes and relations are emptied too, so that nothing points at freed objects.
        try {
            loader_->clearPackages(1);
            gateway_.buildIndexes();
            gateway_.clearRelations();
            gateway_.buildRelations();
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
}

void CvGatewayHandlerImp::load() {
    // A reload takes the place of what the last load read (on empty packages the same as
    // appending).
    guarded([this] {
        CvReplaceUpdater replace;
        loader_->updatePackages(&replace, nullptr);
    });
}

void CvGatewayHandlerImp::updatePackage(CvPackage* package) {
    guarded([this, package] { loader_->updatePackage(package, updater_.get(), nullptr); });
}

void CvGatewayHandlerImp::updatePackages(const RWOrdered& packages) {
    guarded([this, &packages] { loader_->updatePackages(packages, updater_.get(), nullptr); });
}

void CvGatewayHandlerImp::addReference() {
    LockGuard guard(monitor());
    ++references_;
}

int CvGatewayHandlerImp::removeReference() {
    LockGuard guard(monitor());
    return --references_;
}

int CvGatewayHandlerImp::references() const {
    LockGuard guard(monitor());
    return references_;
}

// --- CvGatewayHandler ------------------------------------------------------------------

CvGatewayHandler::CvGatewayHandler(CvGatewayHandlerImp* imp) : imp_(imp) {
    if (imp_) imp_->addReference();
}

CvGatewayHandler::CvGatewayHandler(const CvGatewayHandler& other) : imp_(other.imp_) {
    if (imp_) imp_->addReference();
}

CvGatewayHandler& CvGatewayHandler::operator=(const CvGatewayHandler& other) {
    if (imp_ == other.imp_) return *this;
    // Take the new one first: releasing the old one may destroy `other`.
    CvGatewayHandlerImp* next = other.imp_;
    if (next) next->addReference();
    release();
    imp_ = next;
    return *this;
}

CvGatewayHandler::~CvGatewayHandler() {
    release();
}

void CvGatewayHandler::release() {
    if (imp_ && imp_->removeReference() == 0) delete imp_;
    imp_ = nullptr;
}

CvGatewayHandlerImp& CvGatewayHandler::imp() const {
    if (!imp_) throw CvException("Empty gateway handler");
    return *imp_;
}

CvGateway& CvGatewayHandler::gateway() const {
    return imp().gateway();
}
RWEString CvGatewayHandler::file() const {
    return imp().file();
}
RWEString CvGatewayHandler::name() const {
    return "GATEWAY_" + imp().file();
}
void CvGatewayHandler::startup() {
    imp().startup();
}
void CvGatewayHandler::load() {
    imp().load();
}
void CvGatewayHandler::updatePackage(CvPackage* package) {
    imp().updatePackage(package);
}
void CvGatewayHandler::updatePackages(const RWOrdered& packages) {
    imp().updatePackages(packages);
}

// --- CvGatewayHandle -------------------------------------------------------------------

CvGateway& CvGatewayHandle::checked() const {
    CvGateway* g = gateway();
    if (!g) throw CvException("Empty gateway handle");
    return *g;
}

void CvGatewayHandle::createRelationColumns() {
    checked().createRelationColumns();
}
int CvGatewayHandle::nPackages() const {
    return checked().nPackages();
}
int CvGatewayHandle::nObjects() const {
    return checked().nObjects();
}
CvPackage* CvGatewayHandle::package(int i) const {
    CvGateway& g = checked();
    if (i < 0 || i >= g.nPackages()) throw CvException("Package index out of range");
    return g.package(i);
}
CvPackage* CvGatewayHandle::addPackage(const RWEString& name) {
    return checked().addPackage(name);
}
void CvGatewayHandle::addPackage(CvPackage* package) {
    checked().addPackage(package);
}
void CvGatewayHandle::removePackage(CvPackage* package) {
    checked().removePackage(package);
}
CvPackage* CvGatewayHandle::findPackage(const RWEString& name) const {
    return checked().findPackage(name);
}
int CvGatewayHandle::getPackages(RWCollection& into) const {
    return checked().getPackages(into);
}
void CvGatewayHandle::clearAndDeleteRelationColumns() {
    checked().clearAndDeleteRelationColumns();
}
void CvGatewayHandle::buildIndexes() {
    checked().buildIndexes();
}
void CvGatewayHandle::buildRelations() {
    checked().buildRelations();
}
