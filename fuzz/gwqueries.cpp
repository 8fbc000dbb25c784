// Gateway queries as clients send them: the first byte chooses the special members, the
// automatic data members and the data separator; the rest is the query's XML, compiled by
// the query factory over a small BSC and CELL gateway, walked, and written as DATASET
// text. A clear CvException is the only failure allowed.
#include <memory>
#include <string>

#include "domtree/dataset.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "formula/functionnode.h"
#include "fuzzinput.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/stdrepositories.h"
#include "gwtools/extracterfactory.h"
#include "gwtools/hierarchyextracter.h"
#include "kitext/exception.h"

namespace {

const char* const definition = R"(<RESPONSE><DATASET Separator="|"><SCHEMA>
<CLASS Name="BSC"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="NAME" Type="STRING"/>
<INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX></CLASS>
<CLASS Name="CELL"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="NAME" Type="STRING"/>
<DATAMEMBER Name="BSCID" Type="INT"/><DATAMEMBER Name="T" Type="TIME"/>
<INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
<RELATIONDEF Name="bsc" To="BSC" Index="byId" Reverse="cells" Coupling="parent"><DATAMEMBER Name="BSCID"/></RELATIONDEF>
</CLASS></SCHEMA><REPOSITORY Type="XML"><CLASS Name="BSC"/><CLASS Name="CELL"/></REPOSITORY>
<DATA><OBJECT Class="BSC"><![CDATA[1|north]]></OBJECT><OBJECT Class="BSC"><![CDATA[2|south]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[3|c3|1|2020/01/02 03:04:05]]></OBJECT><OBJECT Class="CELL"><![CDATA[4|c4|1|]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[6|c6|2|]]></OBJECT></DATA></DATASET></RESPONSE>)";

struct Fixture {
    CvGateway gateway;
    CvGatewayLoader loader{gateway, CvRepositoryFactory(new CvStdRepositoryFactory)};
    Fixture() {
        CvExpFunctionTable table;
        loader.buildFromXML(definition, "fuzz");
        loader.loadGateway();
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;  // lives as long as the process
    return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Fixture& f = fixture();
    const unsigned options = data[0];
    const char separators[] = {'|', '\t', ';', ','};
    const RWEString separator(separators[(options >> 2) & 3]);
    const std::string text = fuzz::text(data + 1, size - 1);
    RWEString error;
    std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(text, &error));
    if (!query) return 0;
    try {
        HierarchyExtracterFactory factory(f.gateway, 0, options & 1, options & 2, separator, nullptr,
                                          nullptr);
        SmartPtr<HierarchyExtracter> extracter = factory.make(*query);
        extracter->run(f.gateway);
        SmartPtr<DataSetCreator> result = extracter->latestResult();
        if (result) {
            std::unique_ptr<CvXMLElement> dataset(result->generateElement());
            CvXMLio::writeToString(dataset.get());
        }
    } catch (const CvException&) {
    }
    return 0;
}
