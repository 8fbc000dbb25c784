#include "domtree/dataset.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/tcollections.h"
#include "kitext/exception.h"

namespace {

// The indented text CvXMLio::writeToString makes of the same tree, written directly.
void openTag(std::string& out, int level, const char* name) {
    out.append(static_cast<size_t>(2 * level), ' ');
    out += '<';
    out += name;
}

void attribute(std::string& out, const RWEString& name, const RWEString& value) {
    out += ' ';
    out.append(name.data(), name.length());
    out += "=\"";
    CvXMLio::appendAttributeValue(out, value);
    out += '"';
}

void closeTag(std::string& out, int level, const char* name) {
    out.append(static_cast<size_t>(2 * level), ' ');
    out += "</";
    out += name;
    out += ">\n";
}

}  // namespace

// ---- DataSetClass

DataSetClass::DataSetClass(const RWEString& name, const char& separator)
    : name_(name), separator_(separator) {}

DataSetClass::~DataSetClass() = default;

void DataSetClass::addAttributeDef(const RWEString& name, DataType type) {
    columns_.push_back(Column{name, type, {}, false, RWEString()});
}

void DataSetClass::addRelationDef(const RWEString& name, const RWEString& relatedClass,
                                  DataType type) {
    columns_.push_back(Column{name, type, {}, true, relatedClass});
}

void DataSetClass::addId(const RWEString& typeName) {
    hasId_ = true;
    idType_ = typeName;
}

void DataSetClass::addParent(const RWEString& parentClass) {
    hasParent_ = true;
    parentClass_ = parentClass;
}

void DataSetClass::setXMLAttribute(const RWEString& name, const RWEString& value, int index) {
    const size_t at = index == -1 ? columns_.size() - 1 : static_cast<size_t>(index);
    if (index < -1 || at >= columns_.size())
        throw CvException("DataSetClass::setXMLAttribute(): class " + name_ + " has no column " +
                          std::to_string(index) + " for the attribute " + name);
    columns_[at].attributes.emplace_back(name, value);
}

void DataSetClass::startNewRow(const RWEString& id) {
    if (asText_) {
        // The open row is written out, and its buffers serve the next one.
        finishRow();
        open_.id_ = id;
        open_.values_.str().clear();
        open_.values_.capacity(lastLength_ + 16);
        open_.count_ = 0;
        open_.hasParent_ = false;
        open_.parent_.str().clear();
        open_.changed_ = false;
        isOpen_ = true;
        return;
    }
    // Rows of a class are alike: room for as much as the last one took.
    const size_t room = rows_.empty() ? 0 : rows_.back().values_.length();
    rows_.push_back(DataSetObject(id));
    if (room > 0) rows_.back().values_.capacity(room + 16);
}

void DataSetClass::startNewRow(const DataSetObject& row) {
    if (row.count_ > columns_.size())
        throw CvException("DataSetClass: a copied row of " + std::to_string(row.count_) +
                          " values for the " + std::to_string(columns_.size()) +
                          " columns of class " + name_ + " in row " + row.id_);
    if (asText_) {
        finishRow();
        open_ = row;
        isOpen_ = true;
    } else {
        rows_.push_back(row);
    }
    current("a copied row").changed_ = false;
}

DataSetObject& DataSetClass::current(const char* what) {
    if (asText_ ? !isOpen_ : rows_.empty())
        throw CvException("DataSetClass: " + std::string(what) + " of class " + name_ +
                          " before its first row");
    return asText_ ? open_ : rows_.back();
}

void DataSetClass::setObjectChanged() {
    current("a changed mark").changed_ = true;
}

void DataSetClass::setRowParent(const RWEString& parentId) {
    DataSetObject& row = current("a row parent");
    row.hasParent_ = true;
    row.parent_ = parentId;
}

size_t DataSetClass::rowCount() const {
    return asText_ ? ends_.size() + (isOpen_ ? 1 : 0) : rows_.size();
}

const DataSetObject& DataSetClass::row(size_t index) const {
    if (asText_)
        throw CvException("DataSetClass: the rows of class " + name_ + " were written as text");
    if (index >= rows_.size()) rwkit::indexError(index, rows_.size());
    return rows_[index];
}

void DataSetClass::copyDescription(const DataSetClass& other) {
    hasId_ = other.hasId_;
    idType_ = other.idType_;
    hasParent_ = other.hasParent_;
    parentClass_ = other.parentClass_;
    columns_ = other.columns_;
}

void DataSetClass::addValue(const RWEString& text) {
    DataSetObject& row = current("a value");
    if (row.count_ >= columns_.size())
        throw CvException("DataSetClass: more values than the " + std::to_string(columns_.size()) +
                          " columns of class " + name_ + " in row " + row.id_);
    if (row.count_++ > 0) row.values_ += separator_;
    row.values_ += text;
}

void DataSetClass::addData(const RWEString& text) {
    addValue(text);
}

void DataSetClass::addNull() {
    addValue(RWEString());
}

const char* DataSetClass::typeName(DataType type) {
    switch (type) {
        case INT:
            return "INT";
        case LONG:
            return "LONG";
        case FLOAT:
            return "DOUBLE";
        case DATE:
            return "DATE";
        case TIME:
            return "TIME";
        case STRING:
            return "STRING";
        case RELATION:
            return "RELATION";
        default:
            return "UNKNOWN";
    }
}

DataSetClass::DataType DataSetClass::typeForString(const RWEString& name) {
    static const std::pair<const char*, DataType> names[] = {
        {"INT", INT},       {"LONG", LONG},     {"DOUBLE", FLOAT},     {"REAL", FLOAT},
        {"FLOAT", FLOAT},   {"DATE", DATE},     {"TIME", TIME},        {"STRING", STRING},
        {"RELATION", RELATION}};
    for (const auto& [text, type] : names)
        if (name.compareTo(text, RWCString::ignoreCase) == 0) return type;
    return OTHER;
}

void DataSetClass::describe(CvXMLElement& schema) const {
    CvXMLElement* cls = schema.appendElement("CLASS");
    cls->setAttribute("Name", name_, 0);
    if (hasId_) cls->appendElement("ID")->setAttribute("Type", idType_, 0);
    if (hasParent_) cls->appendElement("PARENT")->setAttribute("Class", parentClass_, 0);
    for (const Column& c : columns_) {
        CvXMLElement* member = cls->appendElement(c.relation ? "RELATIONDEF" : "DATAMEMBER");
        member->setAttribute("Name", c.name, 0);
        if (c.relation) member->setAttribute("To", c.relatedClass, 0);
        member->setAttribute("Type", typeName(c.type), 0);
        for (const auto& [name, value] : c.attributes) member->setAttribute(name, value, 1);
    }
}

void DataSetClass::describeText(std::string& out) const {
    openTag(out, 2, "CLASS");
    attribute(out, "Name", name_);
    if (!hasId_ && !hasParent_ && columns_.empty()) {
        out += "/>\n";
        return;
    }
    out += ">\n";
    if (hasId_) {
        openTag(out, 3, "ID");
        attribute(out, "Type", idType_);
        out += "/>\n";
    }
    if (hasParent_) {
        openTag(out, 3, "PARENT");
        attribute(out, "Class", parentClass_);
        out += "/>\n";
    }
    std::vector<std::pair<RWEString, RWEString>> attributes;
    for (const Column& c : columns_) {
        // As the tree's attributes: the column's own replace one of the same name.
        attributes.clear();
        attributes.emplace_back("Name", c.name);
        if (c.relation) attributes.emplace_back("To", c.relatedClass);
        attributes.emplace_back("Type", typeName(c.type));
        for (const auto& own : c.attributes) {
            const RWEString& name = own.first;
            auto same = std::find_if(attributes.begin(), attributes.end(),
                                     [&](const auto& a) { return a.first == name; });
            if (same != attributes.end())
                same->second = own.second;
            else
                attributes.emplace_back(name, own.second);
        }
        openTag(out, 3, c.relation ? "RELATIONDEF" : "DATAMEMBER");
        for (const auto& [name, value] : attributes) attribute(out, name, value);
        out += "/>\n";
    }
    closeTag(out, 2, "CLASS");
}

void DataSetClass::writeObject(std::string& out, const DataSetObject& row, const std::string& ofClass) {
    openTag(out, 2, "OBJECT");
    attribute(out, "Id", row.id_);
    out += ofClass;
    if (row.hasParent_) attribute(out, "Parent", row.parent_);
    out += ">\n";
    CvXMLio::appendCDATALine(out, 6, row.values_);
    closeTag(out, 2, "OBJECT");
}

void DataSetClass::finishRow() {
    if (!isOpen_) return;
    if (ofClass_.empty()) attribute(ofClass_, "Class", name_);
    // Pieces of about a megabyte: the text grows without moving what it holds.
    constexpr size_t kPiece = 1 << 20;
    if (text_.empty() || text_.back().size() >= kPiece) {
        text_.emplace_back();
        text_.back().reserve(kPiece + 4096);
    }
    const size_t before = text_.back().size();
    writeObject(text_.back(), open_, ofClass_);
    textSize_ += text_.back().size() - before;
    ends_.push_back(textSize_);
    lastLength_ = open_.values_.length();
    isOpen_ = false;
}

size_t DataSetClass::writeRowsText(std::string& out, long limit) const {
    const size_t rows = rowCount();
    const size_t count = limit < 0 ? rows : std::min(rows, static_cast<size_t>(limit));
    std::string ofClass;
    attribute(ofClass, "Class", name_);
    if (asText_) {
        // The rows written so far, then the open one.
        const size_t written = std::min(count, ends_.size());
        size_t left = written > 0 ? ends_[written - 1] : 0;
        out.reserve(out.size() + left + (count > written ? open_.values_.length() + 256 : 0));
        for (const std::string& piece : text_) {
            if (left == 0) break;
            const size_t n = std::min(left, piece.size());
            out.append(piece, 0, n);
            left -= n;
        }
        if (count > written) writeObject(out, open_, ofClass);
        return count;
    }
    size_t room = 0;
    for (size_t i = 0; i < count; ++i)
        room += rows_[i].id_.length() + rows_[i].values_.length() + ofClass.size() + 48;
    out.reserve(out.size() + room);
    for (size_t i = 0; i < count; ++i) writeObject(out, rows_[i], ofClass);
    return count;
}

size_t DataSetClass::writeRows(CvXMLElement& data, long limit) const {
    if (asText_)
        throw CvException("DataSetClass: the rows of class " + name_ + " were written as text");
    const size_t count =
        limit < 0 ? rows_.size() : std::min(rows_.size(), static_cast<size_t>(limit));
    data.setChildNodeCapacity(static_cast<unsigned>(data.getChildCount() + count));
    for (size_t i = 0; i < count; ++i) {
        const DataSetObject& row = rows_[i];
        CvXMLElement* object = data.appendElement("OBJECT");
        object->setAttribute("Id", row.id_, 0);
        object->setAttribute("Class", name_, 0);
        if (row.hasParent_) object->setAttribute("Parent", row.parent_, 0);
        object->appendCharacterData(row.values_);
    }
    return count;
}

// ---- DataSetCreator

DataSetCreator::DataSetCreator(char separator, DataContent::Content content, bool specialMembers)
    : separator_(separator), content_(content), specialMembers_(specialMembers) {}

DataSetCreator::~DataSetCreator() = default;

void DataSetCreator::setDefaultClassName(const RWEString& name) {
    defaultClassName_ = name;
}

bool DataSetCreator::hasClass(const RWEString& name) const {
    for (const auto& c : classes_)
        if (c->className() == name) return true;
    return false;
}

DataSetClass* DataSetCreator::newClass(RWEString name) {
    if (name.isNull()) {
        name = defaultClassName_;
        for (int n = 2; hasClass(name); ++n) name = defaultClassName_ + "_" + std::to_string(n);
    }
    classes_.push_back(std::unique_ptr<DataSetClass>(new DataSetClass(name, separator_)));
    classes_.back()->asText_ = rowsAsText_;
    return classes_.back().get();
}

DataSetClass* DataSetCreator::newClass(const DataSetClass& description) {
    DataSetClass* cls = newClass(description.className());
    cls->copyDescription(description);
    return cls;
}

size_t DataSetCreator::objectCount() const {
    size_t n = 0;
    for (const auto& c : classes_) n += c->rowCount();
    return n;
}

bool DataSetCreator::isNull() const {
    return objectCount() == 0;
}

void DataSetCreator::recordUsedPackage(const RWEString& name) {
    for (const RWEString& n : usedPackages_)
        if (n == name) return;
    usedPackages_.push_back(name);
}

void DataSetCreator::setCompleted() {
    {
        std::lock_guard<std::mutex> lock(completionLock_);
        completed_ = true;
    }
    completion_.notify_all();
}

void DataSetCreator::setFailed(const RWEString& reason) {
    {
        std::lock_guard<std::mutex> lock(completionLock_);
        failed_ = true;
        failure_ = reason;
        completed_ = true;
    }
    completion_.notify_all();
}

void DataSetCreator::awaitCompletion() const {
    std::unique_lock<std::mutex> lock(completionLock_);
    completion_.wait(lock, [this] { return completed_; });
}

bool DataSetCreator::isCompleted() const {
    std::lock_guard<std::mutex> lock(completionLock_);
    return completed_;
}

bool DataSetCreator::failed() const {
    std::lock_guard<std::mutex> lock(completionLock_);
    return failed_;
}

RWEString DataSetCreator::failureText() const {
    std::lock_guard<std::mutex> lock(completionLock_);
    return failure_;
}

DataSetClass* DataSetCreator::dataSetClass(size_t index) const {
    if (index >= classes_.size()) rwkit::indexError(index, classes_.size());
    return classes_[index].get();
}

CvXMLElement* DataSetCreator::generateElement() const {
    return generate(-1);
}

RWEString DataSetCreator::generateData(int limit) const {
    std::string out;
    writeText(out, limit);
    return RWEString(RWCString(std::move(out)));
}

void DataSetCreator::writeText(std::string& out, long rowLimit) const {
    const bool schema = (content_ & DataContent::SCHEMA) != 0;
    const bool data = (content_ & DataContent::DATA) != 0;
    openTag(out, 0, "DATASET");
    attribute(out, "Separator", RWEString(separator_));
    if (!schema && !data) {
        out += "/>\n";
        return;
    }
    out += ">\n";
    if (schema) {
        openTag(out, 1, "SCHEMA");
        if (classes_.empty() && usedPackages_.empty()) {
            out += "/>\n";
        } else {
            out += ">\n";
            for (const auto& c : classes_) c->describeText(out);
            if (!usedPackages_.empty()) {
                RWEString names;
                for (const RWEString& n : usedPackages_) {
                    if (!names.isNull()) names += separator_;
                    names += n;
                }
                openTag(out, 2, "PACKAGES_USED");
                out += ">\n";
                CvXMLio::appendCDATALine(out, 6, names);
                closeTag(out, 2, "PACKAGES_USED");
            }
            closeTag(out, 1, "SCHEMA");
        }
    }
    if (data) {
        openTag(out, 1, "DATA");
        const size_t opened = out.size();
        out += ">\n";
        // The limit counts objects across the classes, in class order.
        long left = rowLimit;
        size_t written = 0;
        for (const auto& c : classes_) {
            const size_t n = c->writeRowsText(out, left);
            written += n;
            if (left >= 0) left -= static_cast<long>(n);
        }
        if (written == 0) {
            out.resize(opened);
            out += "/>\n";
        } else {
            closeTag(out, 1, "DATA");
        }
    }
    closeTag(out, 0, "DATASET");
}

CvXMLElement* DataSetCreator::generate(long rowLimit) const {
    auto dataset = std::make_unique<CvXMLElement>(nullptr, "DATASET");
    dataset->setAttribute("Separator", RWEString(separator_), 0);
    if (content_ & DataContent::SCHEMA) {
        CvXMLElement* schema = dataset->appendElement("SCHEMA");
        for (const auto& c : classes_) c->describe(*schema);
        if (!usedPackages_.empty()) {
            RWEString names;
            for (const RWEString& n : usedPackages_) {
                if (!names.isNull()) names += separator_;
                names += n;
            }
            schema->appendElement("PACKAGES_USED")->appendCharacterData(names);
        }
    }
    if (content_ & DataContent::DATA) {
        CvXMLElement* data = dataset->appendElement("DATA");
        // The limit counts objects across the classes, in class order.
        long left = rowLimit;
        for (const auto& c : classes_) {
            const size_t written = c->writeRows(*data, left);
            if (left >= 0) left -= static_cast<long>(written);
        }
    }
    return dataset.release();
}
