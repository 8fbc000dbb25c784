// Repositories: the filler of one package. A repository reads objects into its own list
// (read), hands them to its updater (uploadObjects), lets its cleaner tidy the package and
// builds the package's indexes and relations. Loads and builds are cancellation points of
// the kit's threads and report their end to a completion. Factories make repositories by
// type code through a chain: a kind's own factory handles its codes and passes the others on.
#pragma once

#include <functional>
#include <memory>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvNamedValuePairs;
class CvObjectList;
class CvPackage;
class CvPackageCleaner;
class CvPackageUpdater;
class CvThrCompletion;
class CvXMLElement;
class LogUser;

class CvRepository : public RWCollectable {
  public:
    enum Type { UNKNOWN = 0, ASCII = 1, XML = 2, DATABASE = 3, EDSASCII = 4, EDSODBC = 5 };

    explicit CvRepository(CvPackage* package);
    CvRepository(const CvRepository&) = delete;
    CvRepository& operator=(const CvRepository&) = delete;
    ~CvRepository() override;

    // By name, bytes; comparing with anything but a repository stops the process.
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override { return compareTo(other) == 0; }

    // prepare, read and postop between cancellation points; answers read's result. A
    // failure tidies; kit errors come back as CvException naming the package.
    virtual int load(CvThrCompletion* completion);
    virtual void clearRelations();
    virtual int buildRelations(CvThrCompletion* completion);
    virtual void clearPackage(int all);
    virtual int hasUnbuiltRelations();
    virtual void addField(const RWEString& name, const CvNamedValuePairs& attributes);
    // "Uploader" and "Comment"; other keys are the kinds' own.
    virtual void configure(const CvNamedValuePairs& pairs);
    virtual void xmlSchema(CvXMLElement* parent, int flag) = 0;
    // With the given updater, or the repository's own when null; the list is emptied and
    // the package's load time set to now.
    virtual void uploadObjects(CvPackageUpdater* updater);
    virtual void postUpload() {}
    virtual void cleanPackage(CvPackageCleaner* cleaner);
    // Gives objects read but not uploaded back to the package's free list.
    virtual void tidy();
    virtual int buildIndexes(CvThrCompletion* completion);
    // Creates objects with the package's createObject into the list, never into the
    // package; answers the list's entries.
    virtual int read() = 0;
    virtual void prepare() {}
    virtual void postop() {}

    const RWEString& name() const { return name_; }
    const RWEString& comment() const { return comment_; }
    CvPackage* package() const { return package_; }
    CvObjectList& objectList() { return *objects_; }
    CvPackageUpdater* updater() const { return updater_.get(); }
    LogUser* logUser() const;
    void setUploader(const RWEString& name);
    void setComment(const RWEString& text) { comment_ = text; }

    // Exact names; anything else is UNKNOWN.
    static Type getType(const RWEString& name);
    // "UNKNOWN" for codes without a name.
    static const RWEString& getTypeString(Type type);

  protected:
    // A trace line to the package's log user, else to the common trace output.
    void trace(const char* label, const RWEString& text) const;

  private:
    // Runs a step of a load or build; failures by kind (tidying when asked), kit errors
    // as CvException naming the package.
    int guarded(const char* label, bool tidyUp, const std::function<int()>& step);

    RWEString name_;
    RWEString comment_;
    std::unique_ptr<CvObjectList> objects_;
    CvPackage* package_;
    std::unique_ptr<CvPackageUpdater> updater_;
    std::unique_ptr<CvPackageCleaner> cleaner_;
};

class CvRepositoryFactoryImp {
  public:
    CvRepositoryFactoryImp() = default;
    CvRepositoryFactoryImp(const CvRepositoryFactoryImp&) = delete;
    CvRepositoryFactoryImp& operator=(const CvRepositoryFactoryImp&) = delete;
    virtual ~CvRepositoryFactoryImp();
    virtual CvRepository* create(CvRepository::Type type, CvPackage* package) = 0;

  private:
    friend class CvRepositoryFactory;
    int references_ = 0;  // handles on this implementation; one thread at a time
};

// A counted handle; the implementation goes with the last handle.
class CvRepositoryFactory {
  public:
    explicit CvRepositoryFactory(CvRepositoryFactoryImp* imp);
    CvRepositoryFactory(const CvRepositoryFactory& other);
    CvRepositoryFactory& operator=(const CvRepositoryFactory& other);
    virtual ~CvRepositoryFactory();
    CvRepository* create(CvRepository::Type type, CvPackage* package);

  private:
    void release();
    CvRepositoryFactoryImp* imp_;
};
