#include "qiface/xmlquery.h"

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"

namespace {

constexpr char kDel = '\177';

// The class name that a data set's first table carries: its description's first class,
// else its first row's class; empty for a data set without either.
RWEString firstClass(const CvXMLElement& dataSet) {
    if (const CvXMLElement* schema = dataSet.getNamedElement("SCHEMA")) {
        if (const CvXMLElement* cls = schema->getNamedElement("CLASS"))
            return cls->getAttribute("Name");
    }
    if (const CvXMLElement* data = dataSet.getNamedElement("DATA")) {
        if (const CvXMLElement* object = data->getNamedElement("OBJECT"))
            return object->getAttribute("Class");
    }
    return RWEString();
}

// Whether the data set describes or holds rows of the class.
bool holdsClass(const CvXMLElement& dataSet, const RWEString& name) {
    if (const CvXMLElement* schema = dataSet.getNamedElement("SCHEMA")) {
        int position = 0;
        while (const CvXMLElement* cls = schema->getElement(position, "CLASS"))
            if (cls->getAttribute("Name") == name) return true;
    }
    if (const CvXMLElement* data = dataSet.getNamedElement("DATA")) {
        int position = 0;
        while (const CvXMLElement* object = data->getElement(position, "OBJECT"))
            if (object->getAttribute("Class") == name) return true;
    }
    return false;
}

// The row text cut at the separator, empty fields kept, DEL turned back into the separator.
void splitRow(RWEStringCollection& row, const std::string& text, char separator,
              RWEStringCollection::StripType strip) {
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        std::string field = text.substr(start, end == std::string::npos ? end : end - start);
        for (char& c : field)
            if (c == kDel) c = separator;
        RWEString value(field.c_str(), field.size());
        if (strip != RWEStringCollection::noStrip)
            value = value.stripWhiteSpace(static_cast<RWCString::stripType>(strip));
        row.insert(value);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace

// ---- CvXMLQueryBuilder

const RWEString CvXMLQueryBuilder::_QUERY("QUERY");

CvXMLQueryBuilder::CvXMLQueryBuilder(const RWEString& requestKind)
    : _root(new CvXMLElement(nullptr, requestKind)) {
    _open.push_back(_root);
}

CvXMLQueryBuilder::~CvXMLQueryBuilder() {
    delete _root;
}

CvXMLElement& CvXMLQueryBuilder::current() {
    return *_open.back();
}

CvXMLElement& CvXMLQueryBuilder::addNode(const RWEString& name, bool open) {
    CvXMLElement* child = current().appendElement(name);
    if (open) _open.push_back(child);
    return *child;
}

void CvXMLQueryBuilder::endNode() {
    if (_open.size() > 1) _open.pop_back();
}

void CvXMLQueryBuilder::startTransaction() {
    addNode("TRANSACTION", false).setAttribute("Action", "begin", 0);
}

void CvXMLQueryBuilder::endTransaction() {
    addNode("TRANSACTION", false).setAttribute("Action", "commit", 0);
}

void CvXMLQueryBuilder::clearRequest() {
    _root->clearAndDestroy(0, 1);
    _open.assign(1, _root);
}

RWEString CvXMLQueryBuilder::asString() const {
    return CvXMLio::writeToString(_root);
}

// ---- CvXMLQuery

const RWEString CvXMLQuery::_DB("DB");
const RWEString CvXMLQuery::_STRING("STRING");
const RWEString CvXMLQuery::_INT("INT");
const RWEString CvXMLQuery::_FLOAT("FLOAT");
const RWEString CvXMLQuery::_DOUBLE("DOUBLE");
const RWEString CvXMLQuery::_DATE("DATE");
const RWEString CvXMLQuery::_EMPTY("");

CvXMLQuery::CvXMLQuery(char separator, const RWEString& requestKind, const RWEString& queryType)
    : CvXMLQueryBuilder(requestKind), _separator(separator) {
    element().setAttribute("Type", queryType, 0);
    reset();
}

void CvXMLQuery::reset() {
    clearRequest();
    CvXMLElement& set = addNode("SET_VALUE", false);
    set.setAttribute("Name", "DB.DataSeparator", 0);
    set.setAttribute("Value", RWEString(_separator), 0);
}

void CvXMLQuery::addSql(const RWEString& sql, const RWEString& name) {
    CvXMLElement& statement = addNode("SQL", false);
    statement.setAttribute("Query", sql, 0);
    if (!name.isNull()) statement.setAttribute("ClassName", name, 0);
}

void CvXMLQuery::startOSQL(const RWEString& statement, const RWEString& name) {
    CvXMLElement& osql = addNode("OSQL", true);
    osql.setAttribute("Query", statement, 0);
    if (!name.isNull()) osql.setAttribute("ClassName", name, 0);
}

void CvXMLQuery::addBindVariable(const RWEString& type, const RWEString& value,
                                 const RWEString& name) {
    CvXMLElement& bind = addNode("BIND", false);
    bind.setAttribute("Type", type, 0);
    bind.setAttribute("Value", value, 0);
    if (!name.isNull()) bind.setAttribute("Name", name, 0);
}

void CvXMLQuery::startProcedure(const RWEString& name) {
    addNode("PROCEDURE", true).setAttribute("Name", name, 0);
}

void CvXMLQuery::addProcedureArg(const RWEString& type, const RWEString& value,
                                 const RWEString& name, bool input) {
    CvXMLElement& arg = addNode("ARG", false);
    arg.setAttribute("Type", type, 0);
    if (input) arg.setAttribute("Value", value, 0);
    if (!name.isNull()) arg.setAttribute("Name", name, 0);
}

void CvXMLQuery::addDateTimeFormat(const RWEString& format) {
    CvXMLElement& set = addNode("SET_VALUE", false);
    set.setAttribute("Name", "DB.DateTimeFormat", 0);
    set.setAttribute("Value", format, 0);
}

void CvXMLQuery::addVirginConnectionPolicy() {
    CvXMLElement& set = addNode("SET_VALUE", false);
    set.setAttribute("Name", "DB.ConnectionPolicy", 0);
    set.setAttribute("Value", "virgin", 0);
}

// ---- CvXMLBulkQuery

CvXMLBulkQuery::CvXMLBulkQuery(char separator)
    : CvXMLQuery(separator, CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB) {}

void CvXMLBulkQuery::startBulkInsert(const RWEString& table) {
    if (_stage != Idle) endBulkInsert();
    addNode("BULKINSERT", true);
    addNode("SCHEMA", true);
    addNode("CLASS", true).setAttribute("Name", table, 0);
    _stage = Fields;
}

void CvXMLBulkQuery::addBulkField(const RWEString& name, const RWEString& type) {
    if (_stage != Fields)
        throw CvException("CvXMLBulkQuery: a field outside a bulk insert's fields");
    CvXMLElement& member = addNode("DATAMEMBER", false);
    member.setAttribute("Name", name, 0);
    member.setAttribute("Type", type, 0);
}

void CvXMLBulkQuery::addRow(const RWEString& row) {
    if (_stage == Idle) throw CvException("CvXMLBulkQuery: a row outside a bulk insert");
    if (_stage == Fields) {
        endNode();  // CLASS
        endNode();  // SCHEMA
        addNode("DATA", true);
        _stage = Rows;
    }
    addNode("OBJECT", false).appendCharacterData(row);
}

void CvXMLBulkQuery::endBulkInsert() {
    if (_stage == Idle) return;
    if (_stage == Fields) {
        endNode();
        endNode();
        addNode("DATA", true);
    }
    endNode();  // DATA
    endNode();  // BULKINSERT
    _stage = Idle;
}

// ---- XMLQueryResult

const RWEString XMLQueryResult::_TABLE1("Table1");

XMLQueryResult::XMLQueryResult(char separator, RWEStringCollection::StripType strip)
    : _separator(separator), _strip(strip) {}

XMLQueryResult::~XMLQueryResult() = default;

const RWEStringCollection& XMLQueryResult::row(int i) const {
    if (i < 0 || i >= entries())
        throw CvException("XMLQueryResult: no row " + RWEString(i) + " in a table of " +
                          RWEString(entries()) + " rows");
    return _rows[static_cast<size_t>(i)];
}

RWEStringCollection& XMLQueryResult::row(int i) {
    return const_cast<RWEStringCollection&>(static_cast<const XMLQueryResult&>(*this).row(i));
}

const RWEString& XMLQueryResult::columnName(int i) const {
    if (i < 0 || i >= columns())
        throw CvException("XMLQueryResult: no column " + RWEString(i) + " in a table of " +
                          RWEString(columns()) + " columns");
    return _columns[static_cast<size_t>(i)];
}

int XMLQueryResult::findColumnIndex(const RWEString& name) const {
    for (size_t i = 0; i < _columns.size(); ++i)
        if (_columns[i].compareTo(name, RWCString::ignoreCase) == 0) return static_cast<int>(i);
    return -1;
}

int XMLQueryResult::createStringMap(RWEStringMap& map, int rowIndex) const {
    const int at = rowIndex < 0 ? 0 : rowIndex;
    if (at >= entries()) return map.numValues();
    const RWEStringCollection& values = _rows[static_cast<size_t>(at)];
    for (int i = 0; i < columns() && i < values.entries(); ++i)
        map.addValue(_columns[static_cast<size_t>(i)], values.getString(i));
    return map.numValues();
}

void XMLQueryResult::read(const CvXMLElement& where, const RWEString& name) {
    std::vector<const CvXMLElement*> dataSets;
    if (where.getNodeName() == "DATASET") dataSets.push_back(&where);
    int position = 0;
    while (const CvXMLElement* dataSet = where.getElement(position, "DATASET"))
        dataSets.push_back(dataSet);

    RWEString className;
    for (const CvXMLElement* dataSet : dataSets) {
        if (name == _TABLE1) {
            className = firstClass(*dataSet);
            if (className.isNull()) continue;
        } else if (holdsClass(*dataSet, name)) {
            className = name;
        } else {
            continue;
        }
        _table = dataSet;
        break;
    }
    if (!_table) return;

    if (const CvXMLElement* schema = _table->getNamedElement("SCHEMA")) {
        int at = 0;
        while (const CvXMLElement* cls = schema->getElement(at, "CLASS")) {
            if (cls->getAttribute("Name") != className) continue;
            int member = 0;
            while (const CvXMLElement* column = cls->getElement(member, "DATAMEMBER"))
                _columns.push_back(column->getAttribute("Name"));
            break;
        }
    }

    const CvXMLElement* data = _table->getNamedElement("DATA");
    if (!data) return;
    position = 0;
    while (const CvXMLElement* object = data->getElement(position, "OBJECT")) {
        if (object->getAttribute("Class") != className) continue;
        RWEStringCollection row;
        int index = 0;
        const CvXMLCharacterData* text = object->getCharacterData(index);
        splitRow(row, text ? text->getData().str() : std::string(), _separator, _strip);
        _rows.push_back(row);
    }
}

// ---- DSQueryResult

DSQueryResult::DSQueryResult(const SmartPtr<CvXMLElement>& answer, CvXMLElement* element,
                             const RWEString& table, char separator,
                             RWEStringCollection::StripType strip)
    : XMLQueryResult(separator, strip), _answer(answer) {
    const CvXMLElement* where = element ? element : _answer.get();
    if (where) read(*where, table);
}

DSQueryResult::~DSQueryResult() = default;
