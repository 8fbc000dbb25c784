// The query controllers of a server's configuration, in a fixed order: fixed steps first,
// then the matches of each pattern in file order.
#include "dbquery/dbquerycontroller.h"
#include "gwquery/gatewaycontroller.h"
#include "hubcore/dataserver.h"
#include "hubcore/externalquery.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/systemquery.h"
#include "hubcore/userquery.h"
#include "hubmain/dataservermain.h"
#include "kitext/exception.h"
#include "queryplug/providerresource.h"
#include "sysutil/formfile.h"

namespace {

// The controller of a plug-in key, or null when its library registers no creator. A
// library that cannot be opened raises the loader's CvException.
QueryController* pluginController(const char* key) {
    SOCreator* creator = queryplug::creatorOf(key);
    return creator ? static_cast<QueryController*>(creator->create()) : nullptr;
}

bool has(FormFileEntry& config, const char* name) {
    return config.namedentry(name, 0) != nullptr;
}

}  // namespace

void DataServerMain::addQueryControllers(FormFileEntry& config, DataServer& server) {
    QueryControllerManager& manager = QueryControllerManager::getInstance();
    addSystemController(manager);
    if (has(config, "ERM"))
        if (QueryController* erm = pluginController("erplug")) manager.newController(erm);
    if (has(config, "DD")) {
        if (QueryController* dd = pluginController("dictplug")) manager.newController(dd);
        if (has(config, "TRG"))
            if (QueryController* trg = pluginController("trgplug")) {
                trg->dataServer(&server);
                manager.newController(trg);
            }
        if (has(config, "UDR"))
            if (QueryController* udr = pluginController("udrplug")) manager.newController(udr);
    } else if (has(config, "TRG")) {
        throw CvException("Configuration Error: need a DD query type for trg service\n");
    } else if (has(config, "UDR")) {
        throw CvException("Configuration Error: need a DD query type for udr service\n");
    }
    addGatewayControllers(config, manager);
    addDatabaseControllers(config, manager);
    UserQueryController::addFromConfiguration(config);
    addExternalControllers(manager, config);
}
