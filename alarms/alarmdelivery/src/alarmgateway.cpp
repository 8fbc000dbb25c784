#include "alarmdelivery/alarmgateway.h"

#include <cstdlib>
#include <fstream>

#include "gwmodel/package.h"
#include "gwmodel/printers.h"
#include "gwmodel/relations.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "sysutil/uniquename.h"
#include "tracelog/trace.h"

namespace {

const RWEString dumpDirectory = [] {
    const char* dir = std::getenv("CV_SA_ALARMGATEWAY_DIR");
    return RWEString(dir ? dir : "");
}();

CvPackage* required(CvGateway& gateway, const char* name) {
    CvPackage* package = gateway.findPackage(name);
    if (!package) throw CvException(RWEString("Alarm gateway has no package \"") + name + "\"");
    return package;
}

void relate(CvPackage* package, const char* reverseName) {
    for (const CvRelationSpec& spec : package->relationSpecs())
        if (spec.name() == "Instance") return;
    CvRelationSpec spec("Instance", "Instance", "InstanceId", reverseName, 0, 0);
    spec.addColumnName("InstanceId");
    package->addRelation(spec);
}

}  // namespace

CvSaGateway::CvSaGateway() : CvGateway(SmartPtr<CvPackageFactory>(), nullptr) {}

CvSaGateway::~CvSaGateway() {
    clearAndDeleteRelationColumns();
    while (nPackages() > 0) {
        CvPackage* p = package(0);
        p->packageManager(nullptr);
        removePackage(p);
    }
}

CvPackage* CvSaGateway::addPackage(const RWEString& name) {
    throw CvException("CvSaGateway does not create packages: " + name);
}

void CvSaGateway::addPackage(CvPackage* package) {
    package->packageManager(this);
    CvGateway::addPackage(package);
}

void CvSaGateway::addPackages(const RWOrdered& packages) {
    for (size_t i = 0; i < packages.entries(); ++i) addPackage(static_cast<CvPackage*>(packages.at(i)));
}

void CvSaGateway::startup() {
    CvPackage* instance = required(*this, "Instance");
    CvPackage* current = required(*this, "Current");
    if (!instance->findIndex("InstanceId")) {
        CvPackageIndex* index = instance->addIndex("InstanceId", "Unique", "Hashed");
        index->addField("InstanceId");
    }
    relate(current, "cValues");
    if (CvPackage* historical = findPackage("Historical")) relate(historical, "hValues");
    createRelationColumns();
    buildIndexes();
    buildRelations();
    if (!dumpDirectory.isNull()) dumpGateway();
}

void CvSaGateway::dumpGateway() {
    UniqueFilename file(dumpDirectory, "SA_");
    CvXMLPrinterTarget target('|');
    CvGatewayPrinter printer(target, static_cast<CvGatewayPrinter::Content>(CvGatewayPrinter::Schema |
                                                                            CvGatewayPrinter::Data));
    printer.print(this);
    std::ofstream out(file.filename().data());
    if (out) out << target.writeAsString(1).data() << "\n";
    CvTraceStatic::output("CvSaGateway::dumpGateway()", ("Dumped Gateway to " + file.filename()).data());
}
