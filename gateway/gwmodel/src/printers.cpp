#include "gwmodel/printers.h"

#include <algorithm>
#include <cstdio>

#include "fieldtext.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwmodel/sorter.h"

CvColumnSequencer::~CvColumnSequencer() = default;
CvGatewayPrinterTarget::~CvGatewayPrinterTarget() = default;

// --- CvGatewayPrinter ---------------------------------------------------------------------

CvGatewayPrinter::CvGatewayPrinter(CvGatewayPrinterTarget& target, Content content,
                                   DictionarySorterProvider* sorterProvider,
                                   CvColumnSequencer* columnSequencer)
    : content_(content), target_(target), sorterProvider_(sorterProvider),
      columnSequencer_(columnSequencer) {}

CvGatewayPrinter::~CvGatewayPrinter() = default;

void CvGatewayPrinter::print(CvGateway* gateway) {
    target_.startGateway(gateway, content_);
    if (content_ & Schema) printSchema(gateway);
    if (content_ & Data) printData(gateway);
    target_.endGateway(gateway);
}

void CvGatewayPrinter::printSchema(CvGateway* gateway) {
    target_.startSchema(gateway);
    for (int i = 0; i < gateway->nPackages(); ++i) printSchema(gateway->package(i));
    target_.endSchema(gateway);
}

void CvGatewayPrinter::printData(CvGateway* gateway) {
    target_.startData(gateway);
    for (int i = 0; i < gateway->nPackages(); ++i) printData(gateway->package(i));
    target_.endData(gateway);
}

RWOrdered CvGatewayPrinter::columnsToPrint(CvPackage* package) const {
    RWOrdered columns;
    package->getColumns(columns);
    if (columnSequencer_) return columnSequencer_->sequenceColumns(package, columns);
    return columns;
}

void CvGatewayPrinter::printSchema(CvPackage* package) {
    target_.startSchema(package);
    const RWOrdered columns = columnsToPrint(package);
    for (size_t i = 0; i < columns.entries(); ++i)
        target_.printAttribute(static_cast<CvColumn*>(columns.at(i)));
    for (int i = 0; i < package->nIndexes(); ++i) target_.printIndex(package->index(i));
    for (int i = 0; i < package->nRelations(); ++i) target_.printRelation(package->relationColumn(i));
    target_.endSchema(package);
}

void CvGatewayPrinter::printData(CvPackage* package) {
    RWOrdered columns = columnsToPrint(package);
    target_.startData(package, columns);
    RWOrdered objects(static_cast<size_t>(package->nFilterables()));
    for (CvObjectBody* o : package->objects().objects()) objects.append(o);
    if (sorterProvider_) {
        const std::unique_ptr<DictionarySorter> sorter(sorterProvider_->createSorter(*package));
        if (sorter) sorter->sort(objects, nullptr);
    }
    for (size_t i = 0; i < objects.entries(); ++i) {
        auto* object = static_cast<CvObjectBody*>(objects.at(i));
        target_.printObject(package, object);
        target_.endObject(package, object);
    }
    target_.endData(package);
}

// --- CvTablePrinterTarget -----------------------------------------------------------------

CvTablePrinterTarget::CvTablePrinterTarget(char separator) : separator_(separator) {}

CvTablePrinterTarget::~CvTablePrinterTarget() = default;

void CvTablePrinterTarget::startSchema(CvPackage*) {
    header_ = RWEString();
    headerStarted_ = 0;
}

void CvTablePrinterTarget::printAttribute(CvColumn* column) {
    const char separator[2] = {separator_, '\0'};
    if (headerStarted_) header_ += separator;
    header_ += column->name();
    headerStarted_ = 1;
}

void CvTablePrinterTarget::endSchema(CvPackage* package) {
    headers_[package->collectionName().data()] = header_;
}

void CvTablePrinterTarget::startData(CvPackage* package, RWOrdered& columns) {
    columns_ = columns;
    const RWEString name = package->collectionName();
    output_.append(name.data(), static_cast<unsigned>(name.length()));
    output_.append('\n', 1);
    const auto header = headers_.find(name.data());
    if (header != headers_.end())
        output_.append(header->second.data(), static_cast<unsigned>(header->second.length()));
    output_.append('\n', 1);
}

void CvTablePrinterTarget::printObject(CvPackage*, CvObjectBody* object) {
    appendObjectLine(output_, columns_, object, separator_);
}

void CvTablePrinterTarget::endObject(CvPackage*, CvObjectBody*) {
    output_.append('\n', 1);
}

void CvTablePrinterTarget::endData(CvPackage*) {
    columns_.clear();
    output_.append('\n', 1);
}

RWEString CvTablePrinterTarget::writeAsString() const {
    return RWEString(output_.toString());
}

// --- CvGatewayReportTarget ----------------------------------------------------------------

CvGatewayReportTarget::CvGatewayReportTarget() : many_(new int[histogramSize]()) {}

CvGatewayReportTarget::~CvGatewayReportTarget() = default;

void CvGatewayReportTarget::startSchema(CvPackage*) {
    ++packageCount_;
}

void CvGatewayReportTarget::startData(CvPackage*, RWOrdered& columns) {
    columns_ = columns;
}

void CvGatewayReportTarget::printObject(CvPackage* package, CvObjectBody* object) {
    ++objectCount_;
    const CvRowRef row = object->rowRef();
    for (int i = 0; i < package->nRelations(); ++i) {
        CvRelationColumn* relation = package->relationColumn(i);
        const int cardinality = relation->cardinality(row);
        if (relation->isSingle()) {
            ++one_[std::clamp(cardinality, 0, 1)];
            continue;
        }
        cardinalityTotal_ += cardinality;
        ++relationCount_;
        maxCardinality_ = std::max(maxCardinality_, cardinality);
        ++many_[std::clamp(cardinality, 0, histogramSize - 1)];
    }
    for (size_t i = 0; i < columns_.entries(); ++i) {
        auto* column = static_cast<CvColumn*>(columns_.at(i));
        if (column->attributeType() != STRING) continue;
        const RWEString& text = column->segment(row.segment)->stringValue(row.row);
        if (!text.isNull()) stringWaste_ += static_cast<int>(text.capacity() - text.length());
    }
}

double CvGatewayReportTarget::averageCardinality() const {
    return static_cast<double>(cardinalityTotal_) / static_cast<double>(relationCount_);
}

RWEString CvGatewayReportTarget::output() const {
    char line[128];
    RWEString text;
    auto add = [&](const char* label, int value) {
        std::snprintf(line, sizeof line, "%s%d", label, value);
        text += line;
    };
    add("\n    RELATION COUNT:          ", relationCount_);
    add("\nMAX RELATION CARDINALITY:    ", maxCardinality_);
    std::snprintf(line, sizeof line, "\nAVG RELATION CARDINALITY:    %1.14G", averageCardinality());
    text += line;
    add("\n    OBJECT COUNT:            ", objectCount_);
    add("\n    PACKAGE COUNT:           ", packageCount_);
    add("\n    STRING WASTE:            ", stringWaste_);
    text += "\n\n";
    for (int i = 0; i < histogramSize; ++i) {
        std::snprintf(line, sizeof line, "RELATION MANY:   %3d: %7d\n", i, many_[i]);
        text += line;
    }
    text += "\n";
    for (int i = 0; i < 2; ++i) {
        std::snprintf(line, sizeof line, "RELATION ONE :   %3d: %7d\n", i, one_[i]);
        text += line;
    }
    return text;
}

// --- CvRestrictedGatewayPrinter -----------------------------------------------------------

CvRestrictedGatewayPrinter::CvRestrictedGatewayPrinter(CvGatewayPrinterTarget& target,
                                                       Content content)
    : CvGatewayPrinter(target, content) {
    names_.reserve(1024);
}

void CvRestrictedGatewayPrinter::addPackage(const RWEString& name) {
    names_.insert(name.data());
}

void CvRestrictedGatewayPrinter::printSchema(CvGateway* gateway) {
    CvGatewayPrinter::printSchema(gateway);
}

void CvRestrictedGatewayPrinter::printData(CvGateway* gateway) {
    CvGatewayPrinter::printData(gateway);
}

void CvRestrictedGatewayPrinter::printSchema(CvPackage* package) {
    if (names_.count(package->collectionName().data())) CvGatewayPrinter::printSchema(package);
}

void CvRestrictedGatewayPrinter::printData(CvPackage* package) {
    if (names_.count(package->collectionName().data())) CvGatewayPrinter::printData(package);
}
