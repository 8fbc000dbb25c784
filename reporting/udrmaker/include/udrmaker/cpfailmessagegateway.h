// CvCPFailMessageGateway: a gateway of one package, "CPFailMessage", filled from the database
// with the messages of a message report: the statement is the report's columns (given
// through CvQueryFielder::addField) followed by the expanded query template (addRepository's
// condition). Before the repository reads, prepare() sets the session's memory for the
// query (cpfmSessionMemoryStatement). The caller calls addRepository, the fields,
// configure() and load(), and owns the object.
#pragma once

#include <memory>

#include "dbext/dbconnectiondef.h"
#include "dbrepo/dbrepository.h"
#include "gwmodel/gateway.h"
#include "gwmodel/repository.h"
#include "udrmaker/queryfielder.h"

class CvGatewayLoader;
class CvPackage;

// CPFM_HASH_AREA_SIZE (read once; 50000000 when unset) as the statement that sizes a
// session's work memory for a message query: "SET work_mem = 'N kB'", N the size / 1024 and
// at least 64 (PostgreSQL's least).
RWEString cpfmSessionMemoryStatement();

class CvCPFailMessageGateway : public CvDbRepositoryClient, public CvQueryFielder {
  public:
    // The password argument is not used: the connection definition looks its own up.
    CvCPFailMessageGateway(int taskId, const RWEString& user, const RWEString& password, const RWEString& sid);
    CvCPFailMessageGateway(const CvCPFailMessageGateway&) = delete;
    CvCPFailMessageGateway& operator=(const CvCPFailMessageGateway&) = delete;
    ~CvCPFailMessageGateway() override;

    // The package's database repository: "Condition", "User", "Password", "SID".
    void addRepository(const RWEString& condition);
    // A column of the type named (CvValue::toType); a repository field read as the
    // expression unless it is empty.
    void addField(const RWEString& name, const RWEString& type, const RWEString& expression) override;
    // "addRepository first" when there is no repository yet.
    void addRepositoryField(const RWEString& name, const RWEString& alias);
    void configure();
    void load();
    CvGateway& gateway() { return _gateway; }
    CvPackage* package() const { return _package; }
    CvRepository* repository() const { return _repository; }
    int taskId() const { return _taskId; }

    // Runs cpfmSessionMemoryStatement() on the repository's connection.
    void prepare(CvDbRepository* repository, CvPackage* package, RWDBConnection& connection) override;
    void postop(CvDbRepository* repository, CvPackage* package, RWDBConnection& connection) override;
    void postUpload(CvDbRepository* repository, CvPackage* package) override;

  private:
    CvGateway _gateway;
    CvRepositoryFactory _factory;
    std::unique_ptr<CvGatewayLoader> _loader;
    CvPackage* _package = nullptr;
    CvRepository* _repository = nullptr;
    int _taskId;
    DbConnectionDef _connectionDef;
};
