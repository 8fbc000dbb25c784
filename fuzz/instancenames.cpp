// Instance-name answers of a data server fed to the instance name reader over a package of
// three instances: either the input as the whole answer text (first byte odd) or its lines
// as the rows "id|name" of a data set. The package keeps its objects, and each keeps a name.
#include <memory>
#include <string>

#include "formula/value.h"
#include "fuzzinput.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "hubclient/xmlresponse.h"
#include "kitext/exception.h"
#include "reportcore/instancenamereader.h"

namespace {

std::string escapedRows(const std::string& rows) {
    std::string text = "<RESPONSE><DATASET Separator=\"|\"><DATA>";
    for (const std::string& row : fuzz::split(rows, '\n', 64)) {
        std::string safe;
        for (char c : row) safe += (c == '<' || c == '&' || c == '>') ? '_' : c;
        text += "<OBJECT Class=\"Names\">" + safe + "</OBJECT>";
    }
    return text + "</DATA></DATASET></RESPONSE>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const std::string raw = fuzz::text(data, size);
    CvGateway gateway(SmartPtr<CvPackageFactory>(), nullptr);
    CvPackage* package = gateway.addPackage("Instance");
    CvColumn* id = package->addAttributeColumn("instance_id", CvValue::toType("INT"));
    CvColumn* name = package->addAttributeColumn("reportName", CvValue::toType("STRING"));
    package->addIndex("Id", "unique", "hashed")->addField("instance_id");
    for (int i : {0, 7, 8}) {
        CvObjectBody* o = package->createManagedObject();
        id->segment(o->rowRef().segment)->setInt(o->rowRef().row, i);
        name->segment(o->rowRef().segment)->setString(o->rowRef().row, "");
    }
    package->buildIndexes();
    const std::string answer = (data[0] & 1) ? raw.substr(1) : escapedRows(raw.substr(1));
    try {
        InstanceNameReader reader(package);
        XMLResponse parser(&reader);
        parser.parse(RWEString(answer.data(), answer.size()), FlatXMLResponse::START);
    } catch (const CvException&) {
    }
    fuzz::check(package->nFilterables() == 3, "the package's objects changed");
    return 0;
}
