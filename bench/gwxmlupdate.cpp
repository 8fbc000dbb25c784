// XML update messages: 100,000 object lines replacing a package with a unique index that
// another package relates to (the message is parsed untimed; the index and relation
// rebuilds are part of each update).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/handler.h"
#include "gwmodel/package.h"
#include "gwmodel/stdrepositories.h"
#include "gwmodel/updaters.h"
#include "gwmodel/xmlupdater.h"

namespace {

constexpr int kLines = 100000;

// Site (unique on Id) and Cell with the relation Cell.site to Site, reversed as Site.cells.
const char* const definition = R"(<RESPONSE><DATASET Separator="|"><SCHEMA>
  <CLASS Name="Site"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="Name" Type="STRING"/>
    <DATAMEMBER Name="Load" Type="DOUBLE"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX></CLASS>
  <CLASS Name="Cell"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="SiteId" Type="INT"/>
    <RELATIONDEF Name="site" To="Site" Index="byId" Reverse="cells">
      <DATAMEMBER Name="SiteId"/></RELATIONDEF></CLASS>
</SCHEMA><DATA>
<OBJECT Class="Cell"><![CDATA[1|1]]></OBJECT><OBJECT Class="Cell"><![CDATA[2|99999]]></OBJECT>
</DATA></DATASET></RESPONSE>)";

std::unique_ptr<CvXMLElement> message() {
    std::string text =
        "<DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"Site\"><DATAMEMBER Name=\"Id\"/>"
        "<DATAMEMBER Name=\"Name\"/><DATAMEMBER Name=\"Load\"/></CLASS></SCHEMA><DATA>";
    for (int i = 0; i < kLines; ++i)
        text += "<OBJECT Class=\"Site\"><![CDATA[" + std::to_string(i) + "|site " +
                std::to_string(i) + "|" + std::to_string(i % 97) + ".5]]></OBJECT>";
    text += "</DATA></DATASET>";
    return std::unique_ptr<CvXMLElement>(CvXMLio::elementFromString(RWEString(text.data(), text.size())));
}

void replaceHundredThousandLines(benchmark::State& state) {
    CvGatewayHandler handler(new CvGatewayHandlerImp(
        CvRepositoryFactory(new CvStdRepositoryFactory), SmartPtr<CvGatewayLoaderFactory>(),
        SmartPtr<CvPackageFactory>(), nullptr, CvPackageUpdaterFactory::_REPLACE));
    handler.implementation()->buildFromXML(definition, "bench");
    const std::unique_ptr<CvXMLElement> root = message();
    for (auto _ : state) {
        XMLGatewayUpdater updater(handler, *root, false);
        updater.execute();
    }
    if (handler.gateway().findPackage("Site")->nFilterables() != kLines)
        state.SkipWithError("the update lost lines");
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(replaceHundredThousandLines)->Unit(benchmark::kMillisecond);

}  // namespace
