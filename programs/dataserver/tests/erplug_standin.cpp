// A stand-in enterprise report plug-in under the key erplug: its controller has the query
// type ERM and answers "<ERM_STANDIN/>". Built as STANDIN_KIND "erm", or "noreg", which
// registers no creator.
#include <cstring>
#include <memory>

#include "hubcore/dataquery.h"
#include "hubcore/querycontroller.h"
#include "plugload/pluginentry.h"
#include "sysutil/formfile.h"

namespace {

class StandInQuery : public DataQuery {
  public:
    using DataQuery::DataQuery;
    int run(DataServerContext&) override {
        data().append("<ERM_STANDIN/>");
        return 1;
    }
};

class StandInController : public QueryController {
  public:
    StandInController() : QueryController("ERM") {}
    DataQuery* newQuery() override { return new StandInQuery(_type); }
    void contributeSyntax(FormFileEntry& syntax) override {
        auto entry = std::make_unique<FormFileEntry>();
        entry->readFromString("(ERM 0 0 0 1)");
        syntax.newentry(entry.release(), -1);
    }
};

class StandInCreator : public PluginCreator<StandInController, QueryController> {};

bool registers() {
    return std::strcmp(STANDIN_KIND, "noreg") != 0;
}

}  // namespace

extern "C" int registry(RWEResizeHashTable* creators) {
    return registers() ? plugentry::registerCreator<StandInCreator>(creators, "erplug") : 1;
}

extern "C" int unregistry(RWEResizeHashTable* creators) {
    return plugentry::unregisterCreator<StandInCreator>(creators, "erplug");
}
