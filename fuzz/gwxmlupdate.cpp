// XML update messages: the text, when it is XML, is applied to a small gateway (P unique
// on Id, Cell related to P, Q without an index); a clear CvException is the only failure
// allowed. After a successful update P's unique index finds each of P's objects by its Id.
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "gwmodel/handler.h"
#include "gwmodel/indexes.h"
#include "gwmodel/package.h"
#include "gwmodel/stdrepositories.h"
#include "gwmodel/updaters.h"
#include "gwmodel/xmlupdater.h"
#include "kitext/exception.h"

namespace {

const char* const definition = R"(<RESPONSE><DATASET Separator="|"><SCHEMA>
  <CLASS Name="P"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="Name" Type="STRING"/>
    <DATAMEMBER Name="T" Type="TIME"/><DATAMEMBER Name="V" Type="DOUBLE"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX></CLASS>
  <CLASS Name="Cell"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="PId" Type="INT"/>
    <INDEX Name="byId" Method="sorted" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
    <RELATIONDEF Name="p" To="P" Index="byId" Reverse="cells" Coupling="parent">
      <DATAMEMBER Name="PId"/></RELATIONDEF></CLASS>
  <CLASS Name="Q"><DATAMEMBER Name="Id" Type="INT"/></CLASS>
</SCHEMA><DATA><OBJECT Class="P"><![CDATA[1|one]]></OBJECT>
<OBJECT Class="Cell"><![CDATA[10|1]]></OBJECT></DATA></DATASET></RESPONSE>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::text(data, size);
    const std::unique_ptr<CvXMLElement> message(
        CvXMLio::elementFromString(RWEString(text.data(), text.size())));
    if (!message) return 0;
    CvGatewayHandler handler(new CvGatewayHandlerImp(
        CvRepositoryFactory(new CvStdRepositoryFactory), SmartPtr<CvGatewayLoaderFactory>(),
        SmartPtr<CvPackageFactory>(), nullptr, CvPackageUpdaterFactory::_REPLACE));
    handler.implementation()->buildFromXML(definition, "fuzz");
    handler.gateway().buildIndexes();
    handler.gateway().buildRelations();
    try {
        XMLGatewayUpdater updater(handler, *message, false);
        RWTValSortedVector<RWEString> names;
        updater.packagesAffected(names, 1);
        RWTPtrOrderedVector<CvPackage> packages;
        updater.packagesAffected(packages, 0);
        updater.execute();
    } catch (const CvException&) {
        return 0;
    }
    CvPackage* p = handler.gateway().findPackage("P");
    CvPackageIndex* index = p->getUniqueIndex();
    for (CvObjectBody* o : p->objects().objects()) {
        const CvRowRef r = o->rowRef();
        const int id = p->column("Id")->segment(r.segment)->intValue(r.row);
        fuzz::check(index->find(index->makeKeyFromString(RWEString(id)).get()) == o,
                    "the unique index lost an object");
    }
    return 0;
}
