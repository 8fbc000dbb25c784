// Helpers of the scenario query tests: a BSC and CELL gateway (2 and 5 objects, XML
// repositories) behind a gateway handler, reloaded with changed CELL rows by an XML
// update message; scenario queries made from request texts by the gateway query
// factory; results and queries counted while they live.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "domtree/dataset.h"
#include "domtree/xmlio.h"
#include "gwmodel/handler.h"
#include "gwmodel/package.h"
#include "gwmodel/stdrepositories.h"
#include "gwmodel/updaters.h"
#include "gwmodel/xmlupdater.h"
#include "gwtools/extracterfactory.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "scenq/scenarioquery.h"
#include "testing/scratch.h"

namespace scenq_test {

inline const char* const definition = R"(<RESPONSE><DATASET Separator="|">
<SCHEMA>
  <CLASS Name="BSC">
    <DATAMEMBER Name="Id" Type="INT"/>
    <DATAMEMBER Name="NAME" Type="STRING"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
  </CLASS>
  <CLASS Name="CELL">
    <DATAMEMBER Name="Id" Type="INT"/>
    <DATAMEMBER Name="NAME" Type="STRING"/>
    <DATAMEMBER Name="BSCID" Type="INT"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
    <RELATIONDEF Name="bsc" To="BSC" Index="byId" Reverse="cells" Coupling="parent">
      <DATAMEMBER Name="BSCID"/>
    </RELATIONDEF>
  </CLASS>
</SCHEMA>
<REPOSITORY Type="XML"><CLASS Name="BSC"/><CLASS Name="CELL"/></REPOSITORY>
<DATA>
<OBJECT Class="BSC"><![CDATA[1|north]]></OBJECT>
<OBJECT Class="BSC"><![CDATA[2|south]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[1|c1|1]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[2|c2|1]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[3|c3|1]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[4|c4|2]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[5|c5|2]]></OBJECT>
</DATA>
</DATASET></RESPONSE>)";

// A current parameter set with the given values, e.g. "(REAL ScenarioQuery 1)" under
// "Trace", while it lives.
class TraceSet {
  public:
    explicit TraceSet(const std::string& values) {
        const std::string file =
            _dir.write("ds.cfg", "(CONFIGURATIONS (DEFAULT ds) (CONFIGURATION ds (VALUES (Trace " +
                                     values + "))))\n");
        _ok = _manager.readFile(file.c_str(), 1) == 1;
        _manager.currentConfiguration("ds", 1);
        _ok = _ok && GlobalCurrentConfig != nullptr;
    }
    bool ok() const { return _ok; }

  private:
    tvtest::ScratchDir _dir;
    ConfigurationManager _manager;
    bool _ok = false;
};

inline std::unique_ptr<CvXMLElement> element(const std::string& xml) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(RWEString(xml.c_str()), &error));
    if (!e) throw CvException("bad test XML: " + error);
    return e;
}

struct Gateway {
    CvGatewayHandler handler{new CvGatewayHandlerImp(
        CvRepositoryFactory(new CvStdRepositoryFactory), SmartPtr<CvGatewayLoaderFactory>(),
        SmartPtr<CvPackageFactory>(), nullptr, CvPackageUpdaterFactory::_REPLACE)};
    unsigned long stamp = 3000000000UL;
    Gateway() {
        handler.implementation()->buildFromXML(definition, "scenq-test");
        handler.implementation()->loader().loadGateway();
        for (const char* name : {"BSC", "CELL"}) {
            RWTime t(stamp);
            gateway().findPackage(name)->setLoadTime(&t);
        }
    }
    CvGateway& gateway() { return handler.gateway(); }
    // CELL's rows replaced by `rows` ("id|name|bsc"), stamped a second later.
    void reloadCells(const std::vector<std::string>& rows) {
        std::string message =
            "<DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"CELL\"><DATAMEMBER Name=\"Id\"/>"
            "<DATAMEMBER Name=\"NAME\"/><DATAMEMBER Name=\"BSCID\"/></CLASS></SCHEMA><DATA>";
        for (const std::string& r : rows)
            message += "<OBJECT Class=\"CELL\"><![CDATA[" + r + "]]></OBJECT>";
        message += "</DATA></DATASET>";
        const std::unique_ptr<CvXMLElement> root = element(message);
        XMLGatewayUpdater(handler, *root, false).execute();
        RWTime t(++stamp);
        gateway().findPackage("CELL")->setLoadTime(&t);
    }
};

inline std::vector<std::string> cells(int first, int last, const char* tag = "c") {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i)
        out.push_back(std::to_string(i) + "|" + tag + std::to_string(i) + "|" +
                      (i < 4 ? "1" : "2"));
    return out;
}

// Results and queries counted while they live.
inline std::atomic<int> liveResults{0};
inline std::atomic<int> liveQueries{0};
inline std::atomic<int> walks{0};

struct CountedResult : DataSetDiffCreator {
    CountedResult(char separator, DataContent::Content content, bool special)
        : DataSetDiffCreator(separator, content, special) {
        ++liveResults;
    }
    ~CountedResult() override { --liveResults; }
};

// A scenario query that counts itself, its results and its walks, and whose next walk
// may be made to fail.
class CountedQuery : public ScenarioQuery {
  public:
    CountedQuery(DataContent::Content content, bool special) : ScenarioQuery(content, special) {
        ++liveQueries;
    }
    ~CountedQuery() override { --liveQueries; }
    std::atomic<bool> failNext{false};
    int doData(CvPackage& package, DeltaPackageQuery& query, RWOrdered& objects,
               RWOrdered& expressions) override {
        if (failNext.exchange(false)) throw CvException("walk failed");
        return ScenarioQuery::doData(package, query, objects, expressions);
    }
    int run(CvGateway& gateway) override {
        ++walks;
        return ScenarioQuery::run(gateway);
    }

  protected:
    SmartPtr<DataSetCreator> createResult() override {
        return SmartPtr<DataSetCreator>(
            new CountedResult(dataSeparator(), content(), specialMembers()));
    }
};

class Factory : public HierarchyExtracterFactory {
  public:
    Factory(CvGateway& gateway, int special, const char* separator)
        : HierarchyExtracterFactory(gateway, 0, special, 0, separator, nullptr, nullptr),
          _special(special) {}
    SmartPtr<HierarchyExtracter> hierarchyExtracter(DataContent::Content content) override {
        return SmartPtr<HierarchyExtracter>(new CountedQuery(content, _special != 0));
    }

  private:
    int _special;
};

// A scenario query of the request; its key is the request's text (the request identity
// without a valid time, as the gateway query gives it) unless `key` is given.
inline SmartPtr<ScenarioQuery> query(CvGateway& gateway, const std::string& request,
                                     const char* separator = "|", int special = 1,
                                     const char* key = nullptr) {
    Factory factory(gateway, special, separator);
    std::unique_ptr<CvXMLElement> e = element(request);
    SmartPtr<HierarchyExtracter> made = factory.make(*e);
    auto* q = dynamic_cast<ScenarioQuery*>(made.detach());
    if (!q) throw CvException("not a scenario query");
    SmartPtr<ScenarioQuery> out(q);
    out->requestKey(key ? RWEString(key) : RWEString(request.c_str()));
    return out;
}

inline const char* const cellQuery =
    R"(<QUERY><CLASS Name="CELL"><DATAMEMBER Name="Id">Id</DATAMEMBER><DATAMEMBER Name="NAME">NAME</DATAMEMBER></CLASS></QUERY>)";

// "id:values" of each row of the class, with "*" after a changed row.
inline std::vector<std::string> rows(const DataSetClass& cls) {
    std::vector<std::string> out;
    for (size_t i = 0; i < cls.rowCount(); ++i)
        out.push_back(cls.row(i).id().str() + ":" + cls.row(i).values().str() +
                      (cls.row(i).isChanged() ? "*" : ""));
    return out;
}

inline const DataSetClass* findClass(const DataSetCreator& set, const char* name) {
    for (size_t i = 0; i < set.classCount(); ++i)
        if (set.dataSetClass(i)->className() == name) return set.dataSetClass(i);
    return nullptr;
}

}  // namespace scenq_test

#include "gwinputs/eventinputprocessor.h"
#include "gwinputs/eventinternal.h"
#include "gwmodel/events.h"
#include "sockipc/dispatcher.h"

namespace scenq_test {

// The process's local event input with a processor that records the events' texts.
class Notices {
  public:
    Notices() : _input(new EventInputInternal(-11, _processor)) {}
    ~Notices() { delete _input; }
    // The events submitted since the last call, as XML texts.
    std::vector<std::string> take() {
        _input->readable();
        std::vector<std::string> out;
        out.swap(_processor.seen);
        return out;
    }

  private:
    class Recorder : public EventInputProcessor {
      public:
        using EventInputProcessor::EventInputProcessor;
        void updateReceived(const CvEvent* event) override {
            RWEString text;
            if (event) event->asString(text, DataContent::XML);
            seen.push_back(text.str());
            EventInputProcessor::updateReceived(event);
        }
        std::vector<std::string> seen;
    };
    Selector _dispatcher;
    Recorder _processor{_dispatcher, 10};
    EventInputInternal* _input;
};

}  // namespace scenq_test
