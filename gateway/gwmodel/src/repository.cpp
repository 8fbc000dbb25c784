#include "gwmodel/repository.h"

#include <unistd.h>

#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "gwmodel/cleaners.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/updaters.h"
#include "kit/exceptions.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "sysutil/loguser.h"
#include "threadkit/completion.h"
#include "tracelog/trace.h"
#include "tracing.h"

namespace {

CvEnvironment loadTrace("CVG_LOAD_TRACE");
CvEnvironment loadTraceSize("CVG_LOAD_TRACE_SIZE");

const RWEString typeNames[] = {"UNKNOWN", "ASCII", "XML", "DATABASE", "EDSASCII", "EDSODBC"};

intptr_t processBreak() {
    return reinterpret_cast<intptr_t>(sbrk(0));
}

}  // namespace

CvRepository::CvRepository(CvPackage* package)
    : name_(package->collectionName()),
      objects_(std::make_unique<CvObjectList>(0)),
      package_(package),
      updater_(CvPackageUpdaterFactory::createDefault()),
      cleaner_(CvPackageCleanerFactory::createDefault()) {}

CvRepository::~CvRepository() = default;

int CvRepository::compareTo(const RWCollectable* other) const {
    const auto* r = dynamic_cast<const CvRepository*>(other);
    assert(r && "a repository compares with repositories only");
    if (!r) std::abort();
    return name_.compareTo(r->name_) < 0 ? -1 : name_.compareTo(r->name_) > 0 ? 1 : 0;
}

unsigned CvRepository::hash() const {
    return name_.hash(RWCString::exact);
}

LogUser* CvRepository::logUser() const {
    return package_->logUser();
}

void CvRepository::trace(const char* label, const RWEString& text) const {
    gwmodel::traceTo(logUser(), label, text);
}

int CvRepository::guarded(const char* label, bool tidyUp, const std::function<int()>& step) {
    try {
        return step();
    } catch (CvException& e) {
        e.context(name_);
        if (tidyUp) tidy();
        if (loadTrace) trace(label, e.asString());
        throw;
    } catch (const RWCancellation&) {
        if (tidyUp) tidy();
        if (loadTrace) trace(label, "THREAD CANCELING");
        throw;
    } catch (const RWxmsg& kit) {
        if (tidyUp) tidy();
        CvException e(kit);
        e.context(name_);
        if (loadTrace) trace(label, e.asString());
        throw e;
    } catch (...) {
        if (tidyUp) tidy();
        if (loadTrace) trace(label, "unknown exception");
        throw;
    }
}

int CvRepository::load(CvThrCompletion* completion) {
    const char* const label = "CvRepository::load()";
    rwServiceCancellation();
    const auto start = std::chrono::steady_clock::now();
    intptr_t breakBefore = 0;
    if (loadTrace) {
        trace(label, "Loading package " + name_ + "...");
        if (loadTraceSize) breakBefore = processBreak();
    }
    CvThrCompletionNotifyGuard guard("load for package - " + package_->collectionName(), completion,
                                     true);
    const int result = guarded(label, true, [this] {
        rwServiceCancellation();
        prepare();
        rwServiceCancellation();
        const int n = read();
        rwServiceCancellation();
        postop();
        return n;
    });
    if (loadTrace) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        RWEString text =
            "Loaded package " + name_ +
            RWEString::format(" (%d  objects in %1.14Gs)", objects_->entries(), seconds);
        if (loadTraceSize)
            text +=
                RWEString::format(" Delta %ld", static_cast<long>(processBreak() - breakBefore));
        trace(label, text);
    }
    return result;
}

int CvRepository::buildIndexes(CvThrCompletion* completion) {
    CvThrCompletionNotifyGuard guard("build indexes for package - " + package_->collectionName(),
                                     completion, true);
    return guarded("CvRepository::buildIndexes()", false, [this] {
        rwServiceCancellation();
        return package_->buildIndexes();
    });
}

int CvRepository::buildRelations(CvThrCompletion* completion) {
    CvThrCompletionNotifyGuard guard("build relations for package - " + package_->collectionName(),
                                     completion, true);
    return guarded("CvRepository::buildRelations()", false, [this] {
        rwServiceCancellation();
        return package_->buildRelations();
    });
}

void CvRepository::clearRelations() {
    package_->clearRelations();
}
void CvRepository::clearPackage(int all) {
    package_->clear(all);
}
int CvRepository::hasUnbuiltRelations() {
    return package_->hasUnbuiltRelations();
}
void CvRepository::addField(const RWEString&, const CvNamedValuePairs&) {}

void CvRepository::configure(const CvNamedValuePairs& pairs) {
    for (int i = 0; i < pairs.entries(); ++i) {
        if (pairs.nameAt(i) == "Uploader")
            setUploader(pairs.valueAt(i));
        else if (pairs.nameAt(i) == "Comment")
            setComment(pairs.valueAt(i));
    }
}

void CvRepository::setUploader(const RWEString& name) {
    updater_.reset(CvPackageUpdaterFactory::createUpdater(name));
}

void CvRepository::uploadObjects(CvPackageUpdater* updater) {
    // The batch is cleared below: an update that makes it the package's content takes its
    // references over.
    package_->takeUpdateFrom(objects_.get());
    try {
        (updater ? updater : updater_.get())->update(*package_, *objects_);
    } catch (...) {
        package_->takeUpdateFrom(nullptr);
        throw;
    }
    package_->takeUpdateFrom(nullptr);
    objects_->clear();
    package_->setLoadTime(nullptr);  // the package now holds this load
    postUpload();
}

void CvRepository::cleanPackage(CvPackageCleaner* cleaner) {
    (cleaner ? cleaner : cleaner_.get())->clean(*package_);
}

void CvRepository::tidy() {
    if (objects_->entries() == 0) return;
    package_->freeObjects(*objects_);
    objects_->clear();
}

CvRepository::Type CvRepository::getType(const RWEString& name) {
    for (int t = DATABASE; t <= EDSODBC; ++t)
        if (name == typeNames[t]) return static_cast<Type>(t);
    if (name == typeNames[ASCII]) return ASCII;
    if (name == typeNames[XML]) return XML;
    return UNKNOWN;
}

const RWEString& CvRepository::getTypeString(Type type) {
    return type >= ASCII && type <= EDSODBC ? typeNames[type] : typeNames[UNKNOWN];
}

CvRepositoryFactoryImp::~CvRepositoryFactoryImp() = default;

CvRepositoryFactory::CvRepositoryFactory(CvRepositoryFactoryImp* imp) : imp_(imp) {
    if (imp_) ++imp_->references_;
}

CvRepositoryFactory::CvRepositoryFactory(const CvRepositoryFactory& other) : imp_(other.imp_) {
    if (imp_) ++imp_->references_;
}

CvRepositoryFactory& CvRepositoryFactory::operator=(const CvRepositoryFactory& other) {
    CvRepositoryFactoryImp* imp = other.imp_;
    if (imp) ++imp->references_;
    release();
    imp_ = imp;
    return *this;
}

CvRepositoryFactory::~CvRepositoryFactory() {
    release();
}

void CvRepositoryFactory::release() {
    if (imp_ && --imp_->references_ == 0) delete imp_;
    imp_ = nullptr;
}

CvRepository* CvRepositoryFactory::create(CvRepository::Type type, CvPackage* package) {
    if (!imp_) throw CvException("Unknown repository type: " + RWEString::format("%d", type));
    return imp_->create(type, package);
}
