// ADMIN request elements as the informers see them: the text, when it is XML, is handed
// to every informer (the element itself, and each of its CLASS children to the informer
// that takes it), with and without permission to change settings. A clear CvException is
// the only failure allowed; every answer must be XML that reads back.
#include <memory>
#include <string>
#include <vector>

#include "domtree/dataset.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "statusinfo/queryinformers.h"
#include "statusinfo/serverinformers.h"
#include "sysutil/formfile.h"

namespace {

class Server : public DataServerSource {
  public:
    int getPortNumber() const override { return 4711; }
    RWEString getVersion() const override { return "v9"; }
    RWEString getConfigFile() const override { return "/x/ds.cfg"; }
    RWEString getQueryTypes() const override { return "ADMIN SYSTEM"; }
    int getLoad() const override { return 3; }
    unsigned long getMaximumSize() const override { return 1000; }
    unsigned long getCurrentSize() const override { return 10; }
    int getNumberOfEntries() const override { return 2; }
    std::vector<CacheItemCopy> getItems() const override {
        CacheItemCopy pending;
        pending.id = "a|b";
        pending.status = 1;
        CacheItemCopy complete;
        complete.id = "c";
        complete.status = 4;
        complete.completedAt = RWTime(4000000000UL);
        return {pending, complete};
    }
};

class Controller : public QueryControllerSource {
  public:
    RWEString getName() const override { return "SYSTEM"; }
};

struct World {
    World() {
        FormFileEntry entry;
        entry.readFromString(
            "(CONFIGURATIONS (DEFAULT ds) (CONFIGURATION ds (VALUES (Trace (REAL All 0) (REAL DataQuery 0)"
            " (STRING Mode quiet)) (SYSTEM (STRING QueryNoCache NO) (REAL QueryTimeout 30)))))");
        manager.readEntry(entry, 1, 1);
        manager.currentConfiguration("ds", 1);
        informers.push_back(std::make_unique<DataServerInformer>("DataServer", server));
        informers.push_back(std::make_unique<CacheInformer>("Cache", server));
        informers.push_back(std::make_unique<CacheItemInformer>("CacheItem", server));
        informers.push_back(std::make_unique<TraceInformer>("Trace"));
        informers.push_back(std::make_unique<SystemQueryInformer>(controller));
    }
    ConfigurationManager manager;
    Server server;
    Controller controller;
    std::vector<std::unique_ptr<ConfigInformer>> informers;
};

void answer(ConfigInformer& informer, CvXMLElement& request, DataContent::Content content, bool mayChange) {
    DataSetCreator creator('|', content, false);
    InformerContext context(creator, request);
    context.setMayChangeSettings(mayChange);
    try {
        informer.execute(context);
    } catch (const CvException&) {
        return;
    }
    const std::unique_ptr<CvXMLElement> back(CvXMLio::elementFromString(creator.generateData(-1)));
    fuzz::check(back != nullptr, "an informer's answer does not read back as XML");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    static World world;
    const std::string text = fuzz::text(data, size);
    const std::unique_ptr<CvXMLElement> request(CvXMLio::elementFromString(RWEString(text.data(), text.size())));
    if (!request) return 0;
    const DataContent::Content content = DataContent::contentFromString(request->getAttribute("Content"));
    for (auto& informer : world.informers) answer(*informer, *request, content, size % 2 == 0);
    int index = 0;
    while (CvXMLElement* cls = request->getElement(index, "CLASS"))
        for (auto& informer : world.informers)
            if (informer->willHandleRequest(*cls)) {
                answer(*informer, *cls, content, size % 2 == 0);
                break;
            }
    return 0;
}
