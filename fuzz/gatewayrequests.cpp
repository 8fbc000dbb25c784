// Gateway query requests as clients send them to a GATEWAY controller: read (normalised:
// CLASS names expanded over the packages, ID and PARENT made data members, parameters
// split out), identified (which builds the scenario query) and run through a private
// reference. A clear CvException is the only failure allowed.
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "formula/functionnode.h"
#include "fuzzinput.h"
#include "gwmodel/handler.h"
#include "gwmodel/xmlupdater.h"
#include "gwquery/gatewaycontroller.h"
#include "gwquery/gatewayquery.h"
#include "hubcore/dscontext.h"
#include "kitext/exception.h"
#include "sysutil/formfile.h"

namespace {

const char* const definition = R"(<RESPONSE><DATASET Separator="|"><SCHEMA>
<CLASS Name="BSC"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="NAME" Type="STRING"/>
<INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX></CLASS>
<CLASS Name="CELL"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="NAME" Type="STRING"/>
<DATAMEMBER Name="BSCID" Type="INT"/>
<INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
<RELATIONDEF Name="bsc" To="BSC" Index="byId" Reverse="cells" Coupling="parent"><DATAMEMBER Name="BSCID"/></RELATIONDEF>
</CLASS></SCHEMA></DATASET></RESPONSE>)";

// The objects, applied by name (the controller's packages carry an update time column).
const char* const objects = R"(<DATASET Separator="|"><SCHEMA>
<CLASS Name="BSC"><DATAMEMBER Name="Id"/><DATAMEMBER Name="NAME"/></CLASS>
<CLASS Name="CELL"><DATAMEMBER Name="Id"/><DATAMEMBER Name="NAME"/><DATAMEMBER Name="BSCID"/></CLASS>
</SCHEMA><DATA><OBJECT Class="BSC"><![CDATA[1|north]]></OBJECT><OBJECT Class="BSC"><![CDATA[2|south]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[3|c3|1]]></OBJECT><OBJECT Class="CELL"><![CDATA[4|c4|2]]></OBJECT>
</DATA></DATASET>)";

struct Fixture {
    FormFileEntry entry;
    std::unique_ptr<GatewayQueryController> controller;
    Fixture() {
        CvExpFunctionTable table;
        // The definition file does not exist: the controller starts without packages, and
        // the gateway is built from the text above instead.
        entry.readFromString("(GATEWAY.F /nonexistent/fuzz-definition)");
        controller = std::make_unique<GatewayQueryController>(entry);
        CvGatewayHandlerImp* handler = controller->gatewayHandler().implementation();
        handler->buildFromXML(definition, "fuzz");
        std::unique_ptr<CvXMLElement> rows(CvXMLio::elementFromString(objects, nullptr));
        XMLGatewayUpdater(controller->gatewayHandler(), *rows, false).execute();
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;  // lives as long as the process
    return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    const std::string text = fuzz::text(data, size);
    std::unique_ptr<CvXMLElement> request(CvXMLio::elementFromString(text, nullptr));
    if (!request) return 0;
    request->setAttribute("Type", "GATEWAY.F", 1);
    // A connection of its own: its registrations end with it.
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    GatewayQuery query(*f.controller, "GATEWAY.F");
    try {
        query.readEntry(*request);
        query.id(context);
        query.data(CacheData(RWEString("fuzz"), CacheData::New, 0, nullptr));
        query.run(context);
    } catch (const CvException&) {
    }
    return 0;
}
