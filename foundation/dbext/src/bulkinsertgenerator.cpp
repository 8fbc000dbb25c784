#include "dbext/bulkinsertgenerator.h"

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"

namespace {

CvXMLElement* appendSetValue(CvXMLElement& query, const char* name, const RWEString& value) {
    CvXMLElement* e = query.appendElement("SET_VALUE");
    e->setAttribute("Name", name, 0);
    e->setAttribute("Value", value, 0);
    return e;
}

}  // namespace

BulkInsertGenerator::BulkInsertGenerator(const RWEString& className, int queryForm,
                                         const RWEString& queryType, const RWEString& dataSeparator,
                                         const RWEString& dateTimeFormat)
    : _object(std::make_unique<CvXMLElement>(nullptr, "OBJECT")) {
    _object->setAttribute("Class", className, 0);
    CvXMLElement* bulk = nullptr;
    if (queryForm) {
        _root = std::make_unique<CvXMLElement>(nullptr, "QUERY");
        _root->setAttribute("Type", queryType, 0);
        appendSetValue(*_root, "DB.DataSeparator", dataSeparator);
        appendSetValue(*_root, "DB.DateTimeFormat", dateTimeFormat);
        bulk = _root->appendElement("BULKINSERT");
    } else {
        _root = std::make_unique<CvXMLElement>(nullptr, "BULKINSERT");
        bulk = _root.get();
    }
    _class = bulk->appendElement("SCHEMA")->appendElement("CLASS");
    _class->setAttribute("Name", className, 0);
    _data = bulk->appendElement("DATA");
}

BulkInsertGenerator::~BulkInsertGenerator() = default;

void BulkInsertGenerator::checkHeld() const {
    if (!_root) throw CvException("BulkInsertGenerator: the request has been handed out");
}

void BulkInsertGenerator::addFieldDef(const RWEString& name, const RWEString& type) {
    checkHeld();
    CvXMLElement* member = _class->appendElement("DATAMEMBER");
    member->setAttribute("Name", name, 0);
    member->setAttribute("Type", type, 0);
}

void BulkInsertGenerator::addRow(const RWEString& row) {
    checkHeld();
    auto object = std::make_unique<CvXMLElement>(*_object);
    object->appendCharacterData(row);
    _data->appendChild(object.release());
    ++_entries;
}

RWEString BulkInsertGenerator::queryString() const {
    checkHeld();
    return CvXMLio::writeToString(_root.get());
}

std::unique_ptr<CvXMLElement> BulkInsertGenerator::giveQuery() {
    checkHeld();
    _data = nullptr;
    _class = nullptr;
    return std::move(_root);
}
