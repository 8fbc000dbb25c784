// The gateway loader: one repository per package, driven through the phases load,
// upload, indexes, relations and clean, each closed by a barrier (the barriers and the
// per-repository steps are virtual so that a threaded loader can run them on workers).
#pragma once

#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

#include "gwmodel/objects.h"
#include "gwmodel/repository.h"
#include "kitext/rwestring.h"

class CvGateway;
class CvNamedValuePairs;
class CvPackage;
class CvPackageCleaner;
class CvPackageUpdater;
class LogUser;
class RWCollection;
class RWOrdered;

class CvGatewayLoader {
  public:
    CvGatewayLoader(CvGateway& gateway, const CvRepositoryFactory& factory);
    CvGatewayLoader(const CvGatewayLoader&) = delete;
    CvGatewayLoader& operator=(const CvGatewayLoader&) = delete;
    virtual ~CvGatewayLoader();

    // Configured with the group pairs, then the class pairs; the first argument is not kept.
    CvRepository* addRepository(const RWEString& repositoryName, CvRepository::Type type,
                                const RWEString& packageName,
                                const CvNamedValuePairs& groupAttributes,
                                const CvNamedValuePairs& classAttributes);
    CvRepository* findRepository(const RWEString& name) const;
    void getAllRepositories(RWCollection& into) const;
    int nRepositories() const { return static_cast<int>(repositories_.size()); }

    // Builds the gateway's packages and this loader's repositories from a definition
    // document, then wires the relations. `source` names where the text came from; an
    // ASCII repository's data file lies beside it.
    void buildFromXML(const RWEString& text, const RWEString& source);
    // The whole stream; an empty one is "No data to build schema from source S".
    void buildFromXML(std::istream& in, const RWEString& source);
    // "Unable to read schema from file F (<system text>)" when it cannot be read.
    void buildFromXMLFile(const RWEString& fileName);

    // Appends what every repository reads (a second call duplicates).
    void loadGateway();
    // Null updater or cleaner: each repository's own.
    void updatePackages(CvPackageUpdater* updater, CvPackageCleaner* cleaner);
    void updatePackages(const RWCollection& packages, CvPackageUpdater* updater,
                        CvPackageCleaner* cleaner);
    void updatePackage(const RWEString& packageName, CvPackageUpdater* updater,
                       CvPackageCleaner* cleaner);
    void updatePackage(CvPackage* package, CvPackageUpdater* updater, CvPackageCleaner* cleaner);
    void buildAllIndexes();
    void buildAllRelations();
    void clearPackages(int flag);

    void loadPackages(RWOrdered& repositories);
    void buildIndexes(RWOrdered& repositories);
    void clearRelations(RWOrdered& repositories);
    void buildRelations(RWOrdered& repositories);
    void uploadObjects(RWOrdered& repositories, CvPackageUpdater* updater);
    void tidy(RWOrdered& repositories);
    void cleanPackages(RWOrdered& repositories, CvPackageCleaner* cleaner);
    // The repositories of the listed packages, in the loader's (name) order.
    void packagesToRepositories(const RWCollection& packages, RWOrdered& into) const;

    CvGateway& gateway() const { return gateway_; }
    LogUser* logUser() const;

  protected:
    virtual void clear(CvRepository* repository, int flag);
    virtual void loadPackage(CvRepository* repository);
    virtual void loadBarrier() {}
    virtual void buildIndexes(CvRepository* repository);
    virtual void buildIndexesBarrier() {}
    virtual void clearRelations(CvRepository* repository);
    virtual void clearRelationsBarrier() {}
    // Clears the given repositories' relations, and the forward relations of packages
    // outside them that lead into them, then builds every unbuilt relation.
    virtual void rebuildRelations(RWOrdered& repositories);
    virtual void buildRelations(CvRepository* repository);
    virtual void buildRelationsBarrier() {}
    virtual void uploadObjects(CvRepository* repository, CvPackageUpdater* updater);
    virtual void uploadObjectsBarrier() {}
    virtual void tidy(CvRepository* repository);
    virtual void tidyBarrier() {}
    virtual void cleanPackage(CvRepository* repository, CvPackageCleaner* cleaner);
    virtual void cleanPackagesBarrier() {}

    void trace(const char* label, const RWEString& text) const;

  private:
    // After a failure from the upload phase on: every package of `before` (its objects
    // before the upload) keeps its new objects when its indexes build over them, else
    // gets its previous objects back (else none); then the relations of the selection and
    // of the packages leading into it are rebuilt in this thread, and a relation that
    // cannot be built is left empty. No cell or key is left on a replaced object.
    void recover(const RWOrdered& selected,
                 std::vector<std::pair<CvPackage*, CvObjectList>>& before);
    // Packages outside the selection whose forward relations lead into it.
    std::vector<CvPackage*> referrersOutside(const RWOrdered& repositories) const;

    CvGateway& gateway_;
    CvRepositoryFactory factory_;
    std::vector<std::unique_ptr<CvRepository>> repositories_;  // by name
};

class CvGatewayLoaderFactory {
  public:
    virtual ~CvGatewayLoaderFactory();
    // The caller owns the loader.
    virtual CvGatewayLoader* create(CvGateway& gateway, const CvRepositoryFactory& factory);
};
