// The message gateway of a message report and the session memory of its queries.
#include "udrmaker/cpfailmessagegateway.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "kit/db.h"  // before the repository, whose connection handle needs it
#include "dbrepo/dbrepositoryfactory.h"
#include "formula/value.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"

RWEString cpfmSessionMemoryStatement() {
    static const long long bytes = [] {
        const char* text = std::getenv("CPFM_HASH_AREA_SIZE");
        return text ? rwLeadingInteger(text, 0, LLONG_MAX).value : 50000000LL;
    }();
    const long long kilobytes = std::clamp(bytes / 1024, 64LL, static_cast<long long>(INT_MAX));
    return RWEString::format("SET work_mem = '%lldkB'", kilobytes);
}

CvCPFailMessageGateway::CvCPFailMessageGateway(int taskId, const RWEString& user, const RWEString&,
                                               const RWEString& sid)
    : _gateway(SmartPtr<CvPackageFactory>(), nullptr),
      _factory(new CvDbRepositoryFactory(4096, this, 1, nullptr)),
      _loader(std::make_unique<CvGatewayLoader>(_gateway, _factory)),
      _taskId(taskId),
      _connectionDef(sid, user, RWEString()) {
    _package = _gateway.addPackage("CPFailMessage");
}

CvCPFailMessageGateway::~CvCPFailMessageGateway() {
    _loader.reset();  // the loader and its repository go first
}

void CvCPFailMessageGateway::addRepository(const RWEString& condition) {
    CvNamedValuePairs settings;
    settings.add("Condition", condition);
    settings.add("User", _connectionDef.username());
    settings.add("Password", _connectionDef.password());
    settings.add("SID", _connectionDef.sid());
    _repository = _loader->addRepository("CPFailMessage", CvRepository::DATABASE, "CPFailMessage", settings,
                                         settings);
}

void CvCPFailMessageGateway::addField(const RWEString& name, const RWEString& type, const RWEString& expression) {
    _package->addAttributeColumn(name, CvValue::toType(type));
    if (!expression.isNull()) addRepositoryField(name, expression);
}

void CvCPFailMessageGateway::addRepositoryField(const RWEString& name, const RWEString& alias) {
    if (!_repository) throw CvException("CvCPFailMessageGateway::addRepositoryField: addRepository first");
    CvNamedValuePairs settings;
    settings.add("Alias", alias);
    _repository->addField(name, settings);
}

void CvCPFailMessageGateway::configure() { _gateway.createRelationColumns(); }

void CvCPFailMessageGateway::load() { _loader->loadGateway(); }

void CvCPFailMessageGateway::prepare(CvDbRepository*, CvPackage*, RWDBConnection& connection) {
    // The result is not looked at: a refused size leaves the server's own.
    connection.executeSql(cpfmSessionMemoryStatement().data());
}

void CvCPFailMessageGateway::postop(CvDbRepository*, CvPackage*, RWDBConnection&) {}

void CvCPFailMessageGateway::postUpload(CvDbRepository*, CvPackage*) {}
