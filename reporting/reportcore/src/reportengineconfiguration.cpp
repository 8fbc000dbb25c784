#include "reportcore/reportengineconfiguration.h"

#include <utility>

#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "reportcore/dstimeout.h"
#include "sysutil/loguser.h"

ReportEngineConfiguration::ReportEngineConfiguration(ReportEngine* engine, RWEString reportId,
                                                     LogUser& log)
    : _engine(engine), _log(log), _reportId(std::move(reportId)) {}

ReportEngineConfiguration::~ReportEngineConfiguration() = default;

void ReportEngineConfiguration::noteConnection(RWEString address, int timeoutSeconds, int keep) {
    auto connection = std::make_unique<DSConnection>(
        address, reportcore::dsTimeoutMillis(timeoutSeconds), _log, keep);
    _connections.push_back(std::move(connection));
}

DSConnection* ReportEngineConfiguration::connection(RWEString address) {
    for (const auto& c : _connections) {
        const RWEString& noted = c->address();
        if (noted.length() == address.length() &&
            noted.str().compare(0, noted.length(), address.data(), address.length()) == 0)
            return c.get();
    }
    throw CvException("ReportEngineConfiguration::connection() Internal error: DSConnection not found");
}

CvXMLElement* ReportEngineConfiguration::fetchXML(RWEString query, RWEString address) {
    _log.log("Sending XML request, waiting for response...\n", 2);
    return connection(address)->runQuery(query);
}

RWEString ReportEngineConfiguration::fetchXMLString(RWEString query, RWEString address) {
    _log.log("Sending XML request, waiting for response...\n", 2);
    return connection(address)->runQueryString(query);
}

int ReportEngineConfiguration::fetchReportDef(RWEString) { return 0; }
int ReportEngineConfiguration::fetchReportTemplate(RWEString) { return 0; }
int ReportEngineConfiguration::fetchDateTimeScope(RWEString) { return 0; }
int ReportEngineConfiguration::fetchScenarioDef(RWEString) { return 0; }
