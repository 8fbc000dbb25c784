#include "trafficstore/instancegateway.h"

#include "kit/db.h"  // before the repository, whose connection handle needs it
#include "kitext/stringcollection.h"
#include "dbext/dbmanager.h"
#include "dbrepo/dbrepository.h"
#include "dbrepo/dbrepositoryfactory.h"
#include "formula/value.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"

namespace {

// A database repository whose written definition never shows the password.
class MaskedDbRepository : public CvDbRepository {
  public:
    using CvDbRepository::CvDbRepository;
    void xmlSchema(CvXMLElement* parent, int) override { CvDbRepository::xmlSchema(parent, 1); }
};

class InstanceRepositoryFactory : public CvDbRepositoryFactory {
  public:
    InstanceRepositoryFactory() : CvDbRepositoryFactory(4096, nullptr, RWEDBManager::keptSession, nullptr) {}
    CvRepository* create(CvRepository::Type type, CvPackage* package) override {
        if (type == CvRepository::DATABASE)
            return new MaskedDbRepository(package, 4096, nullptr, RWEDBManager::keptSession, nullptr);
        return CvDbRepositoryFactory::create(type, package);
    }
};

}  // namespace

CvInstanceGateway::CvInstanceGateway(int taskId, const DbConnectionDef& connection)
    : _gateway(SmartPtr<CvPackageFactory>(), nullptr),
      _factory(new InstanceRepositoryFactory),
      _loader(std::make_unique<CvGatewayLoader>(_gateway, _factory)),
      _taskId(taskId),
      _connectionDef(connection) {}

CvInstanceGateway::~CvInstanceGateway() {
    _loader.reset();  // the loader and its repository go first
}

void CvInstanceGateway::configure() {
    _package = _gateway.addPackage("Instance");
    addRepository();
    addField("instance_id", "INT", "rg_scenario.instance_id");
    addField("parentinstance_id", "INT", "rg_scenario.parentinstance_id");
    addField("entity_id", "INT", "rg_scenario.entity_id");
    addField("localkey", "STRING", "rg_scenario.localkey");
    addField("reportName", "STRING", "");
    // Unfilled here; present so that a report name finder can read the package.
    addField("name", "STRING", "");
    addField("label", "STRING", "");
    _package->addIndex("Id", "unique", "hashed")->addField("instance_id");
    _gateway.createRelationColumns();
}

void CvInstanceGateway::addRepository() {
    RWEString condition = "FROM rg_scenario WHERE rg_scenario.task_id = ";
    condition += RWEString(_taskId);
    CvNamedValuePairs settings;
    settings.add("Condition", condition);
    settings.add("User", _connectionDef.username());
    settings.add("Password", _connectionDef.password());
    settings.add("SID", _connectionDef.sid());
    _repository = _loader->addRepository("Instance", CvRepository::DATABASE, "Instance", settings,
                                         settings);
}

void CvInstanceGateway::addRepositoryField(const RWEString& name, const RWEString& alias) {
    if (!_repository) throw CvException("CvInstanceGateway::addRepositoryField: no repository yet");
    CvNamedValuePairs settings;
    settings.add("Alias", alias);
    _repository->addField(name, settings);
}

void CvInstanceGateway::addField(const RWEString& name, const RWEString& type,
                                 const RWEString& source) {
    if (!_package) throw CvException("CvInstanceGateway::addField: no package yet");
    _package->addAttributeColumn(name, CvValue::toType(type));
    if (!source.isNull()) addRepositoryField(name, source);
}

void CvInstanceGateway::load() {
    _loader->loadGateway();
}
