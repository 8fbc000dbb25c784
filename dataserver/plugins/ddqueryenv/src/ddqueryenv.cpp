// The dictionary query environment (DDQueryEnv.so.1): its creator answers a new
// environment that answers a dictionary request (a QUERY of type DD whose DATASET names a
// context, entities and fields) from the process's traffic dictionary with the
// dictionary document.
#include <memory>

#include "dicttrans/ddmanager.h"
#include "dictmodel/ddquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kitext/exception.h"
#include "plugload/pluginentry.h"
#include "plugload/sharedenv.h"

namespace {

class DDQueryEnvironment : public SharedEnv {
  public:
    CvXMLElement* runQuery(CvXMLElement& query, CvStatusProvider*) override {
        int at = 0;
        CvXMLElement* dataset = query.getElement(at, "DATASET");
        if (!dataset) throw CvException("DDQueryEnv: the dictionary request has no DATASET");
        // Throws until the dictionary has been configured.
        PRContextManagerHandle dictionary = DDManager::instance()->trafficHandle();
        PRContextManager* manager = dictionary.getBody();
        if (!manager) throw CvException("DDQueryEnv: no traffic dictionary is loaded");
        PRDDQueryReader reader(*manager);
        XMLResponse parser(&reader);
        parser.parse(CvXMLio::writeToString(dataset), FlatXMLResponse::RESPONSE);
        return reader.xmlDataDictionary();
    }
};

class DDQueryEnvCreator : public PluginCreator<DDQueryEnvironment, SharedEnv> {};

}  // namespace

TELVORA_PLUGIN_ENTRY_POINTS("DDQueryEnv", DDQueryEnvCreator)
