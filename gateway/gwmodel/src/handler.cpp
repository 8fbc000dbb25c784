#include "gwmodel/handler.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "gwmodel/updaters.h"
#include "kit/collections.h"
#include "kitext/exception.h"

extern char** environ;

namespace {

// Translations of definition files run one at a time in the process; the lock lives as
// long as the process.
std::mutex& translationGuard() {
    static std::mutex* guard = new std::mutex;
    return *guard;
}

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

// Runs `xmldef FILE` (found along PATH, no shell) with standard input from /dev/null and
// standard output on a pipe; the child keeps no other descriptor than 0 to 2. Answers
// false when it cannot be started; otherwise `out` gets what it wrote and `status` its
// wait status.
bool runTranslator(const RWEString& file, RWEString& out, int& status) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);
    SpawnActions actions;
    if (::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) ||
        ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO) ||
        ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1))
        return false;
    const std::string path(file.data(), file.length());
    char program[] = "xmldef";
    char* argv[] = {program, const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program, actions.get(), nullptr, argv, environ) != 0) return false;
    writeEnd.close();
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), block, sizeof block);
        if (n > 0)
            out.append(block, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    readEnd.close();
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return true;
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
    std::lock_guard<std::mutex> guard(translationGuard());
    RWEString xml;
    int status = 0;
    const bool started = runTranslator(file, xml, status);
    // Output of a translator that then fails is not trusted either.
    if (!started || (!xml.isNull() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)))
        throw CvException("unable to translate gateway file to XML: " + file);
    if (xml.isNull()) throw CvException("xmldef translation returned no data for: " + file);
    return xml;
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
    guarded([this] { loader_->loadGateway(); });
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
