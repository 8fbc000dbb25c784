// CvInstanceGateway: a gateway of one package, "Instance", holding the scenario instances
// of one report task (the task's rg_scenario rows), read through a database repository.
// The caller calls configure(), then load(), and owns the object.
//
// The log-in's password goes into the repository's settings and stays in memory only: the
// repository's written definition (xmlSchema) always masks it.
#pragma once

#include <memory>

#include "dbext/dbconnectiondef.h"
#include "gwmodel/gateway.h"
#include "gwmodel/repository.h"

class CvGatewayLoader;
class CvPackage;

class CvInstanceGateway {
  public:
    CvInstanceGateway(int taskId, const DbConnectionDef& connection);
    CvInstanceGateway(const CvInstanceGateway&) = delete;
    CvInstanceGateway& operator=(const CvInstanceGateway&) = delete;
    virtual ~CvInstanceGateway();

    // The package, its repository over the task's rows, its fields and the unique hashed
    // index "Id" on instance_id.
    virtual void configure();
    virtual void addRepository();
    virtual void addRepositoryField(const RWEString& name, const RWEString& alias);
    // A column of the type named; a repository field unless the source is empty.
    virtual void addField(const RWEString& name, const RWEString& type, const RWEString& source);

    // Reads the task's rows (each one object), then builds the index.
    void load();
    CvGateway& gateway() { return _gateway; }
    CvPackage* package() const { return _package; }
    CvRepository* repository() const { return _repository; }
    int taskId() const { return _taskId; }

  private:
    CvGateway _gateway;
    CvRepositoryFactory _factory;
    std::unique_ptr<CvGatewayLoader> _loader;
    CvPackage* _package = nullptr;
    CvRepository* _repository = nullptr;
    int _taskId;
    DbConnectionDef _connectionDef;
};
