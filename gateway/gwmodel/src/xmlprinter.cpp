#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fieldtext.h"
#include "gwmodel/gateway.h"
#include "gwmodel/indexes.h"
#include "gwmodel/package.h"
#include "gwmodel/printers.h"
#include "gwmodel/relations.h"

namespace {

RWEString coupling(const CvRelationSpec& spec) {
    if (spec.parentRelation() && spec.oneToOne()) return "parent|symmetric";
    if (spec.parentRelation()) return "parent";
    if (spec.oneToOne()) return "symmetric";
    return RWEString();
}

}  // namespace

CvXMLPrinterTarget::CvXMLPrinterTarget(char separator) : separator_(separator) {}

CvXMLPrinterTarget::~CvXMLPrinterTarget() {
    // Every root still stacked (a second print stacks a second one); the other stacked
    // elements belong to their parents.
    for (CvXMLElement* e : stack_)
        if (!e->getParentNode()) delete e;
}

void CvXMLPrinterTarget::startGateway(CvGateway* gateway, CvGatewayPrinter::Content) {
    auto* root = new CvXMLElement(nullptr, "DATASET");
    const char separator[2] = {separator_, '\0'};
    root->setAttribute("Separator", separator, 0);
    root->setChildNodeCapacity(static_cast<unsigned>(gateway->nPackages()));
    push(root);
}

void CvXMLPrinterTarget::startSchema(CvGateway*) {
    push(topOfStack()->appendElement("SCHEMA"));
}

void CvXMLPrinterTarget::startSchema(CvPackage* package) {
    CvXMLElement* c = topOfStack()->appendElement("CLASS");
    c->setAttribute("Name", package->collectionName(), 0);
    c->setChildNodeCapacity(static_cast<unsigned>(package->nColumns()));
    push(c);
}

void CvXMLPrinterTarget::printAttribute(CvColumn* column) {
    CvXMLElement* member = topOfStack()->appendElement("DATAMEMBER");
    member->setAttribute("Name", column->name(), 0);
    // The declared type (UINT, FLOAT), which index keys follow, not the stored one.
    member->setAttribute("Type", CvValue::toString(column->declaredType()), 0);
}

void CvXMLPrinterTarget::printIndex(CvPackageIndex* index) {
    CvXMLElement* e = topOfStack()->appendElement("INDEX");
    e->setAttribute("Name", index->name(), 0);
    e->setAttribute("Method", index->methodType(), 0);
    if (index->unique()) e->setAttribute("Constraint", "Unique", 0);
    const RWOrdered columns = index->getColumns();
    for (size_t i = 0; i < columns.entries(); ++i)
        e->appendElement("DATAMEMBER")->setAttribute("Name", static_cast<CvColumn*>(columns.at(i))->name(), 0);
}

void CvXMLPrinterTarget::printRelation(CvRelationColumn* column) {
    // A mirror is declared by its forward relation's Reverse.
    if (column->isMirror()) return;
    const CvRelationSpec& spec = column->relationSpec();
    CvXMLElement* e = topOfStack()->appendElement("RELATIONDEF");
    e->setAttribute("Name", column->name(), 0);
    e->setAttribute("Type", CvValue::toString(column->attributeType()), 0);
    e->setAttribute("To", column->toPackage() ? column->toPackage()->collectionName() : RWEString(), 0);
    e->setAttribute("Index", column->toPackageIndex() ? column->toPackageIndex()->name() : RWEString(), 0);
    e->setAttribute("Reverse", spec.reverseName(), 0);
    e->setAttribute("Coupling", coupling(spec), 0);
    for (const RWEString& name : spec.columnNames())
        e->appendElement("DATAMEMBER")->setAttribute("Name", name, 0);
}

void CvXMLPrinterTarget::endSchema(CvPackage*) {
    pop();
}

void CvXMLPrinterTarget::endSchema(CvGateway*) {
    pop();
}

void CvXMLPrinterTarget::startData(CvGateway* gateway) {
    CvXMLElement* data = topOfStack()->appendElement("DATA");
    unsigned columns = 0;
    for (int i = 0; i < gateway->nPackages(); ++i)
        columns += static_cast<unsigned>(gateway->package(i)->nColumns());
    data->setChildNodeCapacity(columns);
    push(data);
}

void CvXMLPrinterTarget::startData(CvPackage*, RWOrdered& columns) {
    columns_ = columns;
}

void CvXMLPrinterTarget::printObject(CvPackage*, CvObjectBody* object) {
    line_.clear();
    appendObjectLine(line_, columns_, object, separator_);
    CvXMLElement* e = topOfStack()->appendElement("OBJECT");
    e->setAttribute("Class", object->collection()->collectionName(), 0);
    e->appendCharacterData(RWEString(line_.toString()));
    push(e);
}

void CvXMLPrinterTarget::endObject(CvPackage*, CvObjectBody*) {
    pop();
}

void CvXMLPrinterTarget::endData(CvPackage*) {
    columns_.clear();
}

void CvXMLPrinterTarget::endData(CvGateway*) {
    pop();
}

void CvXMLPrinterTarget::endGateway(CvGateway*) {}

CvXMLElement* CvXMLPrinterTarget::writeAsElement(int wrap) {
    CvXMLElement* top = pop();
    if (!wrap) return top;
    auto* response = new CvXMLElement(nullptr, "RESPONSE");
    if (top) response->appendChild(top);
    return response;
}

RWEString CvXMLPrinterTarget::writeAsString(int wrap) {
    const std::unique_ptr<CvXMLElement> element(writeAsElement(wrap));
    // Without indentation: the indented layout puts blanks and line ends beside each
    // object's CDATA, which every other reader takes as part of the object line.
    return element ? CvXMLio::writeToString(element.get(), CvXMLio::XMLCompact) : RWEString();
}

CvXMLElement* CvXMLPrinterTarget::topOfStack() const {
    return stack_.empty() ? nullptr : stack_.back();
}

CvXMLElement* CvXMLPrinterTarget::pop() {
    if (stack_.empty()) return nullptr;
    CvXMLElement* top = stack_.back();
    stack_.pop_back();
    return top;
}

void CvXMLPrinterTarget::push(CvXMLElement* element) {
    stack_.push_back(element);
}
