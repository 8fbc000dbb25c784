// Holding a gateway for a host program.
//
// CvGatewayHandler: a counted handle on a CvGatewayHandlerImp, which builds one gateway from
// a definition file (translated by the external program `xmldef`) and loads and updates it
// through its loader; its monitor serialises loads and updates, so threads may share one
// handler. A second load replaces the packages' objects. A load or update that fails with
// a CvException leaves the packages it works on empty and passes the failure on.
//
// CvGatewayHandle: a counted handle on a gateway object itself; the last handle destroys it.
#pragma once

#include <chrono>
#include <memory>

#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/repository.h"
#include "kit/sync.h"
#include "kitext/rwestring.h"
#include "kitext/simplehandle.h"
#include "kitext/smartptr.h"

class CvPackage;
class CvPackageUpdater;
class RWOrdered;

class CvGatewayHandlerImp : protected RWTMonitor<RWMutexLock> {
  public:
    // A null loader factory makes the standard loader. With a file name the definition is
    // translated and built at once: a bad file makes construction fail. A null file
    // builds nothing and never starts the translator.
    CvGatewayHandlerImp(const CvRepositoryFactory& repositories,
                        const SmartPtr<CvGatewayLoaderFactory>& loaderFactory,
                        const SmartPtr<CvPackageFactory>& packageFactory, const char* file,
                        const RWEString& updaterName);
    CvGatewayHandlerImp(const CvGatewayHandlerImp&) = delete;
    CvGatewayHandlerImp& operator=(const CvGatewayHandlerImp&) = delete;
    virtual ~CvGatewayHandlerImp();

    // The packages and repositories of a definition document; `name` is its source.
    void buildFromXML(const RWEString& xml, const RWEString& name);
    // The definition document that `xmldef FILE` writes: "unable to translate gateway file
    // to XML: F" when it cannot be started or ends with a failure status, "xmldef
    // translation returned no data for: F" when it writes nothing. Translators start one at
    // a time per process, and each is given the translation limit (120 seconds unless set):
    // one still running then is killed, and the first error gets " (no answer within S
    // seconds)".
    static RWEString xlate(const RWEString& file);
    static void translationLimit(std::chrono::milliseconds limit);

    virtual void startup();
    virtual void load();
    virtual void updatePackage(CvPackage* package);
    virtual void updatePackages(const RWOrdered& packages);

    void addReference();
    int removeReference();
    int references() const;

    CvGateway& gateway() { return gateway_; }
    CvGatewayLoader& loader() const { return *loader_; }
    CvPackageUpdater& updater() const { return *updater_; }
    const RWEString& file() const { return file_; }

  protected:
    // Keeps the definition file name without translating it: a subclass's startup builds
    // it later, so that a bad file fails there and not in construction.
    void keepFile(const RWEString& file) { file_ = file; }

  private:
    // Runs a loader step under the monitor; a CvException empties the packages first.
    template <class Step>
    void guarded(Step step);

    int references_ = 0;
    CvRepositoryFactory repositories_;
    CvGateway gateway_;
    std::unique_ptr<CvGatewayLoader> loader_;
    std::unique_ptr<CvPackageUpdater> updater_;
    RWEString file_;
};

class CvGatewayHandler {
  public:
    CvGatewayHandler() = default;
    // Takes a reference on the implementation (null: an empty handler).
    explicit CvGatewayHandler(CvGatewayHandlerImp* imp);
    CvGatewayHandler(const CvGatewayHandler& other);
    CvGatewayHandler& operator=(const CvGatewayHandler& other);
    ~CvGatewayHandler();

    // The operations below throw CvException on an empty handler.
    CvGateway& gateway() const;
    RWEString file() const;
    // "GATEWAY_" and the file name.
    RWEString name() const;
    void startup();
    void load();
    void updatePackage(CvPackage* package);
    void updatePackages(const RWOrdered& packages);

    int isValid() const { return imp_ != nullptr; }
    CvGatewayHandlerImp* implementation() const { return imp_; }

  private:
    CvGatewayHandlerImp& imp() const;
    void release();
    CvGatewayHandlerImp* imp_ = nullptr;
};

class CvGatewayHandle : public CvSimpleHandle {
  public:
    CvGatewayHandle() = default;
    // Counts the gateway; a null gateway gives an empty handle.
    explicit CvGatewayHandle(CvGateway* gateway) : CvSimpleHandle(gateway) {}

    // Null for an empty handle.
    CvGateway* gateway() const { return static_cast<CvGateway*>(body()); }

    // The operations below throw CvException on an empty handle.
    void createRelationColumns();
    int nPackages() const;
    int nObjects() const;
    CvPackage* package(int i) const;
    CvPackage* addPackage(const RWEString& name);
    void addPackage(CvPackage* package);
    void removePackage(CvPackage* package);
    CvPackage* findPackage(const RWEString& name) const;
    int getPackages(RWCollection& into) const;
    void clearAndDeleteRelationColumns();
    void buildIndexes();
    void buildRelations();

  private:
    CvGateway& checked() const;
};
