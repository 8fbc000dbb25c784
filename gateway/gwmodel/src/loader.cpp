#include "gwmodel/loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <istream>
#include <iterator>
#include <string>

#include "gwmodel/definition.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwmodel/updaters.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "sysutil/loguser.h"
#include "sysutil/processinfo.h"
#include "tracelog/trace.h"
#include "tracing.h"

namespace {

CvEnvironment loadTrace("CVG_LOAD_TRACE");
CvEnvironment sizeTrace("CVG_SIZE_TRACE");

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

CvRepository* repo(RWCollectable* item) {
    return static_cast<CvRepository*>(item);
}

}  // namespace

CvGatewayLoader::CvGatewayLoader(CvGateway& gateway, const CvRepositoryFactory& factory)
    : gateway_(gateway), factory_(factory) {
    repositories_.reserve(64);
}

CvGatewayLoader::~CvGatewayLoader() = default;

LogUser* CvGatewayLoader::logUser() const {
    return gateway_.logUser();
}

void CvGatewayLoader::trace(const char* label, const RWEString& text) const {
    gwmodel::traceTo(logUser(), label, text);
}

CvRepository* CvGatewayLoader::addRepository(const RWEString&, CvRepository::Type type,
                                             const RWEString& packageName,
                                             const CvNamedValuePairs& groupAttributes,
                                             const CvNamedValuePairs& classAttributes) {
    CvPackage* package = gateway_.findPackage(packageName);
    if (!package) throw CvException("Repository defined for non-existent package: " + packageName);
    if (findRepository(package->collectionName()))
        throw CvException(
            "Unique constraint violation. Only one repository per package is allowed: " +
            packageName);
    std::unique_ptr<CvRepository> made(factory_.create(type, package));
    if (!made) throw CvException("Unknown repository");
    made->configure(groupAttributes);
    made->configure(classAttributes);
    const auto at =
        std::upper_bound(repositories_.begin(), repositories_.end(), made,
                         [](const auto& a, const auto& b) { return a->compareTo(b.get()) < 0; });
    return repositories_.insert(at, std::move(made))->get();
}

void CvGatewayLoader::buildFromXML(const RWEString& text, const RWEString& source) {
    CvXMLGatewayReader reader(&gateway_, this, source);
    CvXMLGatewayResponse response(&reader);
    response.parse(text, XMLResponse::START);
    gateway_.createRelationColumns();
}

namespace {

void requireData(const std::string& text, const RWEString& source) {
    if (text.empty()) throw CvException("No data to build schema from source " + source);
}

}  // namespace

void CvGatewayLoader::buildFromXML(std::istream& in, const RWEString& source) {
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    requireData(text, source);
    buildFromXML(RWEString(text.data(), text.size()), source);
}

void CvGatewayLoader::buildFromXMLFile(const RWEString& fileName) {
    const auto unreadable = [&fileName](int err) {
        return CvException("Unable to read schema from file " + fileName + " (" +
                           std::strerror(err) + ")");
    };
    std::string text;
    {
        const int fd = ::open(fileName.data(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw unreadable(errno);
        char block[65536];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n > 0) {
                text.append(block, static_cast<size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                const int err = errno;
                ::close(fd);
                throw unreadable(err);
            }
        }
        ::close(fd);
    }
    requireData(text, fileName);
    buildFromXML(RWEString(text.data(), text.size()), fileName);
}

CvRepository* CvGatewayLoader::findRepository(const RWEString& name) const {
    for (const auto& r : repositories_)
        if (r->name() == name) return r.get();
    return nullptr;
}

void CvGatewayLoader::getAllRepositories(RWCollection& into) const {
    for (const auto& r : repositories_) into.insert(r.get());
}

void CvGatewayLoader::loadGateway() {
    CvAppendUpdater append;
    updatePackages(&append, nullptr);
}

void CvGatewayLoader::updatePackages(CvPackageUpdater* updater, CvPackageCleaner* cleaner) {
    RWOrdered all;
    for (int i = 0; i < gateway_.nPackages(); ++i) all.append(gateway_.package(i));
    updatePackages(all, updater, cleaner);
}

void CvGatewayLoader::updatePackage(const RWEString& packageName, CvPackageUpdater* updater,
                                    CvPackageCleaner* cleaner) {
    CvPackage* package = gateway_.findPackage(packageName);
    if (!package) throw CvException("Cannot update unknown package " + packageName);
    updatePackage(package, updater, cleaner);
}

void CvGatewayLoader::updatePackage(CvPackage* package, CvPackageUpdater* updater,
                                    CvPackageCleaner* cleaner) {
    RWOrdered one;
    one.append(package);
    updatePackages(one, updater, cleaner);
}

void CvGatewayLoader::updatePackages(const RWCollection& packages, CvPackageUpdater* updater,
                                     CvPackageCleaner* cleaner) {
    std::unique_ptr<ProcessInfo> process;
    double sizeBefore = 0;
    if (sizeTrace) {
        process = std::make_unique<ProcessInfo>();
        sizeBefore = process->getProcessSize();
    }
    const Clock::time_point total = Clock::now();
    RWOrdered selected;
    packagesToRepositories(packages, selected);
    // The selected packages' objects before the upload: references that keep replaced
    // objects alive until their replacement is consistent.
    std::vector<std::pair<CvPackage*, CvObjectList>> before;
    bool uploading = false;
    try {
        const Clock::time_point load = Clock::now();
        loadPackages(selected);
        before.reserve(selected.entries());
        for (size_t i = 0; i < selected.entries(); ++i) {
            CvPackage* p = repo(selected[i])->package();
            before.emplace_back(p, p->objects());
        }
        uploading = true;
        uploadObjects(selected, updater);
        buildIndexes(selected);
        if (loadTrace)
            trace("CvGatewayLoader::updatePackages()",
                  RWEString::format("Gateway loaded %d objects in %1.14Gs", gateway_.nObjects(),
                                    since(load)));
        rebuildRelations(selected);
    } catch (...) {
        // Objects read but not uploaded go back to the free lists before the cleaners
        // delete segments, so that no free object lies in a deleted segment.
        tidy(selected);
        if (uploading) recover(selected, before);
        before.clear();
        cleanPackages(selected, cleaner);
        throw;
    }
    before.clear();
    try {
        cleanPackages(selected, cleaner);
    } catch (...) {
        tidy(selected);
        throw;
    }
    if (loadTrace)
        trace("CvGatewayLoader::update()",
              RWEString::format("Total load/update time for %d packages (%d objects) in %1.14Gs",
                                nRepositories(), gateway_.nObjects(), since(total)));
    if (process) {
        process->refresh();
        trace("CvGatewayLoader::update()",
              RWEString::format("Process size increased by %1.14G Mb",
                                (process->getProcessSize() - sizeBefore) / 1048576));
    }
}

void CvGatewayLoader::packagesToRepositories(const RWCollection& packages, RWOrdered& into) const {
    for (const auto& r : repositories_)
        if (packages.contains(r->package())) into.append(r.get());
}

void CvGatewayLoader::loadPackages(RWOrdered& repositories) {
    for (size_t i = 0; i < repositories.entries(); ++i) loadPackage(repo(repositories[i]));
    loadBarrier();
}

void CvGatewayLoader::uploadObjects(RWOrdered& repositories, CvPackageUpdater* updater) {
    for (size_t i = 0; i < repositories.entries(); ++i)
        uploadObjects(repo(repositories[i]), updater);
    uploadObjectsBarrier();
}

void CvGatewayLoader::buildIndexes(RWOrdered& repositories) {
    for (size_t i = 0; i < repositories.entries(); ++i) buildIndexes(repo(repositories[i]));
    buildIndexesBarrier();
}

void CvGatewayLoader::clearRelations(RWOrdered& repositories) {
    for (size_t i = 0; i < repositories.entries(); ++i) clearRelations(repo(repositories[i]));
}

void CvGatewayLoader::buildRelations(RWOrdered& repositories) {
    for (size_t i = 0; i < repositories.entries(); ++i)
        if (repo(repositories[i])->hasUnbuiltRelations()) buildRelations(repo(repositories[i]));
    buildRelationsBarrier();
}

void CvGatewayLoader::tidy(RWOrdered& repositories) {
    for (size_t i = 0; i < repositories.entries(); ++i) tidy(repo(repositories[i]));
}

void CvGatewayLoader::cleanPackages(RWOrdered& repositories, CvPackageCleaner* cleaner) {
    for (size_t i = 0; i < repositories.entries(); ++i)
        cleanPackage(repo(repositories[i]), cleaner);
    cleanPackagesBarrier();
}

void CvGatewayLoader::rebuildRelations(RWOrdered& repositories) {
    const Clock::time_point start = Clock::now();
    clearRelations(repositories);
    // Forward columns of other packages still point at objects the selection replaced.
    const std::vector<CvPackage*> outside = referrersOutside(repositories);
    for (CvPackage* p : outside) p->clearRelations();
    RWOrdered all;
    for (const auto& r : repositories_) all.append(r.get());
    buildRelations(all);
    for (CvPackage* p : outside)
        if (!findRepository(p->collectionName()) && p->hasUnbuiltRelations()) p->buildRelations();
    if (loadTrace)
        trace("CvGatewayLoader::rebuildRelations()",
              RWEString::format("Rebuilt relations for %d packages in %1.14Gs", nRepositories(),
                                since(start)));
}

std::vector<CvPackage*> CvGatewayLoader::referrersOutside(const RWOrdered& repositories) const {
    std::vector<CvPackage*> outside;
    for (size_t i = 0; i < repositories.entries(); ++i)
        for (CvPackage* referrer : repo(repositories[i])->package()->referringPackages()) {
            CvRepository* own = findRepository(referrer->collectionName());
            if ((!own || !repositories.contains(own)) &&
                std::find(outside.begin(), outside.end(), referrer) == outside.end())
                outside.push_back(referrer);
        }
    return outside;
}

void CvGatewayLoader::recover(const RWOrdered& selected,
                              std::vector<std::pair<CvPackage*, CvObjectList>>& before) {
    for (auto& [package, previous] : before) {
        try {
            package->buildIndexes();
            continue;
        } catch (...) {
        }
        package->restore(previous);
        try {
            package->buildIndexes();
            continue;
        } catch (...) {
        }
        package->clear(0);
        package->buildIndexes();
    }
    for (size_t i = 0; i < selected.entries(); ++i) repo(selected[i])->package()->clearRelations();
    for (CvPackage* p : referrersOutside(selected)) p->clearRelations();
    for (int i = 0; i < gateway_.nPackages(); ++i) {
        CvPackage* p = gateway_.package(i);
        if (!p->hasUnbuiltRelations()) continue;
        try {
            p->buildRelations();
        } catch (...) {
            p->clearRelations();
        }
    }
}

void CvGatewayLoader::buildAllIndexes() {
    for (const auto& r : repositories_) buildIndexes(r.get());
    buildIndexesBarrier();
}

void CvGatewayLoader::buildAllRelations() {
    RWOrdered all;
    for (const auto& r : repositories_) all.append(r.get());
    rebuildRelations(all);
}

void CvGatewayLoader::clearPackages(int flag) {
    for (const auto& r : repositories_) clear(r.get(), flag);
}

void CvGatewayLoader::clear(CvRepository* r, int flag) {
    r->clearPackage(flag);
}
void CvGatewayLoader::loadPackage(CvRepository* r) {
    r->load(nullptr);
}
void CvGatewayLoader::buildIndexes(CvRepository* r) {
    r->buildIndexes(nullptr);
}
void CvGatewayLoader::clearRelations(CvRepository* r) {
    r->clearRelations();
}
void CvGatewayLoader::buildRelations(CvRepository* r) {
    r->buildRelations(nullptr);
}
void CvGatewayLoader::uploadObjects(CvRepository* r, CvPackageUpdater* u) {
    r->uploadObjects(u);
}
void CvGatewayLoader::tidy(CvRepository* r) {
    r->tidy();
}
void CvGatewayLoader::cleanPackage(CvRepository* r, CvPackageCleaner* c) {
    r->cleanPackage(c);
}

CvGatewayLoaderFactory::~CvGatewayLoaderFactory() = default;

CvGatewayLoader* CvGatewayLoaderFactory::create(CvGateway& gateway,
                                                const CvRepositoryFactory& factory) {
    return new CvGatewayLoader(gateway, factory);
}
