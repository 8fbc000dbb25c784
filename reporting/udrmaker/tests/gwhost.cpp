// A data server with one standard gateway for the name tests:
//   udrmaker_gwhost DEFINITION
// serves "GATEWAY" from the definition file on a free loopback port, prints
// "PORT n" once its gateway is loaded and serves until it is terminated.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "gwquery/gatewaycontroller.h"
#include "hubcore/dataserver.h"
#include "hubcore/querycontrollermanager.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"
#include "testing/dblogin.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: udrmaker_gwhost DEFINITION\n";
        return 2;
    }
    tvtest::useTestServer();
    ConfigurationManager parameters;
    FormFileEntry sets;
    sets.readFromString("(CONFIGURATIONS (DEFAULT host) (CONFIGURATION host (VALUES)))");
    parameters.readEntry(sets, 1, 1);
    try {
        FormFileEntry configuration;
        configuration.readFromString(("(DATASERVER (GATEWAY " + std::string(argv[1]) + "))").c_str());
        QueryControllerManager& manager = QueryControllerManager::getInstance();
        if (addGatewayControllers(configuration, manager) < 1) throw CvException("no gateway controller");
        DataServer server("0", 0, 0);
        manager.setDataServer(server);
        if (!manager.initialise()) throw CvException("the controllers did not initialise");
        auto* gateway = dynamic_cast<GatewayQueryController*>(manager.controller("GATEWAY"));
        if (!gateway) throw CvException("no GATEWAY controller");
        gateway->waitForLoad();
        std::printf("PORT %d\n", server.port());
        std::fflush(stdout);
        server.serveConnections();
    } catch (CvException& e) {
        std::cerr << "udrmaker_gwhost: " << e.why() << "\n";
        return 3;
    }
    return 0;
}
