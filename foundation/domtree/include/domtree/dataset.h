// The data-set builder: one answer data set of named classes, each with a description of
// its columns and rows of values, written as the DATASET element that the data server's
// clients read:
//
//   <DATASET Separator="|">
//     <SCHEMA><CLASS Name="Table1"><DATAMEMBER Name="id" Type="INT"/> ...</CLASS></SCHEMA>
//     <DATA><OBJECT Id="0" Class="Table1"><![CDATA[7|north]]></OBJECT> ...</DATA>
//   </DATASET>
//
// A row's values are joined by the separator; a null value is the empty field. Callers
// write a separator inside a value as the DEL character (code 127). The content kind
// decides whether SCHEMA, DATA or both are written.
//
// A class may also describe an object id (<ID Type="INT"/>), a parent class
// (<PARENT Class="BSC"/>) and relation columns (<RELATIONDEF Name="up" To="BSC"
// Type="RELATION"/>, in column order among the DATAMEMBERs); a row's parent id is the
// OBJECT's Parent attribute. The packages an answer was built from follow the classes as
// <PACKAGES_USED><![CDATA[BSC|CELL]]></PACKAGES_USED>, joined by the separator.
//
// One thread builds a data set; others may wait in awaitCompletion until the builder
// calls setCompleted (or setFailed).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/time.h"
#include "kitext/rwestring.h"
#include "sysutil/doublevalue.h"

class CvXMLElement;

// One row of a class: its id, its values joined by the data set's separator, and its
// parent id. A row copied into another class (DataSetClass::startNewRow) keeps the three
// texts; the changed mark belongs to the class it was appended to.
class DataSetObject {
  public:
    const RWEString& id() const { return id_; }
    const RWEString& values() const { return values_; }
    const RWEString& parent() const { return parent_; }
    bool hasParent() const { return hasParent_; }
    size_t valueCount() const { return count_; }
    bool isChanged() const { return changed_; }
    // Id, values and parent compared exactly.
    bool sameTexts(const DataSetObject& other) const {
        return id_ == other.id_ && values_ == other.values_ && parent_ == other.parent_;
    }

  private:
    friend class DataSetClass;
    explicit DataSetObject(const RWEString& id) : id_(id) {}

    RWEString id_;
    RWEString values_;
    size_t count_ = 0;
    bool hasParent_ = false;
    RWEString parent_;
    bool changed_ = false;
};

class DataSetClass {
  public:
    // Column kinds. A description names them as the attribute types do (typeName).
    enum DataType {
        INT = 0,
        LONG = 1,
        FLOAT = 2,
        DATE = 3,
        TIME = 4,  // date and time of day
        STRING = 5,
        RELATION = 6,
        OTHER = 9
    };

    DataSetClass(const DataSetClass&) = delete;
    DataSetClass& operator=(const DataSetClass&) = delete;
    ~DataSetClass();

    const RWEString& className() const { return name_; }
    size_t attributeCount() const { return columns_.size(); }
    size_t rowCount() const;

    // The next column; call order is column order.
    void addAttributeDef(const RWEString& name, DataType type);
    // The next column, a reference to objects of `relatedClass`.
    void addRelationDef(const RWEString& name, const RWEString& relatedClass, DataType type);
    // Rows carry an id of that type name, respectively a parent id in that class.
    void addId(const RWEString& typeName);
    void addParent(const RWEString& parentClass);
    // A named attribute of a column's description: column `index` from 0, or the column
    // described last for -1. Throws CvException when there is no such column.
    void setXMLAttribute(const RWEString& name, const RWEString& value, int index);

    // Begins a row; each addData or addNull gives its next value, in column order. A value
    // outside a row or beyond the last column throws CvException.
    void startNewRow(const RWEString& id);
    // Appends a copy of a row of a class with the same columns (the values are taken as
    // they are, joined by the other data set's separator); a row with more values than
    // this class has columns throws CvException. The copy is not marked changed.
    void startNewRow(const DataSetObject& row);
    // Marks the row appended last as changed; without a row it throws CvException.
    void setObjectChanged();
    void addData(const RWEString& text);
    void addNull();
    // The parent id of the current row; without a row it throws CvException.
    void setRowParent(const RWEString& parentId);

    // Bounds-checked (RWBoundsErr); CvException for a class whose rows were written as
    // text (DataSetCreator::setRowsAsText).
    const DataSetObject& row(size_t index) const;

    // "INT", "LONG", "DOUBLE", "DATE", "TIME", "STRING", "RELATION"; "UNKNOWN" otherwise.
    static const char* typeName(DataType type);
    // The kind of a type name, ignoring case: the names of typeName, and "REAL" and
    // "FLOAT" (the parameter sets' and attributes' names of reals) for FLOAT; OTHER for
    // anything else.
    static DataType typeForString(const RWEString& name);

  private:
    friend class DataSetCreator;
    // The separator is the data set's, read when values are joined.
    DataSetClass(const RWEString& name, const char& separator);
    void addValue(const RWEString& text);
    // The other class's id, parent and columns, no rows.
    void copyDescription(const DataSetClass& other);
    void describe(CvXMLElement& schema) const;
    // At most `limit` rows; every row for a negative limit. Returns the number written.
    size_t writeRows(CvXMLElement& data, long limit) const;
    // The same as text at the depth of a data set's text (describe, writeRows).
    void describeText(std::string& out) const;
    size_t writeRowsText(std::string& out, long limit) const;
    static void writeObject(std::string& out, const DataSetObject& row, const std::string& ofClass);
    // The row values go to: the open row of a class written as text, else the last row.
    DataSetObject& current(const char* what);
    // Writes the open row of a class written as text.
    void finishRow();

    struct Column {
        RWEString name;
        DataType type;
        std::vector<std::pair<RWEString, RWEString>> attributes;
        bool relation = false;
        RWEString relatedClass;
    };
    RWEString name_;
    const char& separator_;
    bool hasId_ = false;
    RWEString idType_;
    bool hasParent_ = false;
    RWEString parentClass_;
    std::vector<Column> columns_;
    std::vector<DataSetObject> rows_;
    // Rows written as text: the finished rows' OBJECT texts in pieces, where each ends, the row
    // being filled, the length of the last row's values, and the escaped Class attribute.
    bool asText_ = false;
    std::vector<std::string> text_;
    size_t textSize_ = 0;
    std::vector<size_t> ends_;
    DataSetObject open_{RWEString()};
    bool isOpen_ = false;
    size_t lastLength_ = 0;
    std::string ofClass_;
};

class DataSetCreator {
  public:
    // specialMembers is kept for data sets derived from this one.
    DataSetCreator(char separator, DataContent::Content content, bool specialMembers);
    DataSetCreator(const DataSetCreator&) = delete;
    DataSetCreator& operator=(const DataSetCreator&) = delete;
    virtual ~DataSetCreator();

    // The name of classes made without one ("Table1" at first).
    void setDefaultClassName(const RWEString& name);
    const RWEString& defaultClassName() const { return defaultClassName_; }

    // Rows of the classes made from now on are written as text as they are made, not kept:
    // such a data set is written only with generateData or writeText (row() and
    // generateElement throw CvException). For answers that are only sent.
    void setRowsAsText() { rowsAsText_ = true; }

    // Appends a class, owned by the data set. An empty name takes the default class name;
    // when a class of that name exists already, the name followed by "_2", "_3" ... keeps
    // the classes apart.
    DataSetClass* newClass(RWEString name);
    // Appends a class with the other class's name, id, parent and columns and no rows.
    DataSetClass* newClass(const DataSetClass& description);
    size_t classCount() const { return classes_.size(); }
    // Bounds-checked (RWBoundsErr).
    DataSetClass* dataSetClass(size_t index) const;

    // The number of rows over all classes.
    size_t objectCount() const;
    // True when the data set carries nothing: no row in any class. Data sets that carry
    // more than rows (changed and deleted ids) add theirs.
    virtual bool isNull() const;

    char separator() const { return separator_; }
    // Values joined after the change take the new separator.
    void setSeparator(char separator) { separator_ = separator; }
    // A time the data set was computed for, kept unchanged.
    const RWTime& validTime() const { return validTime_; }
    void setValidTime(RWTime time) { validTime_ = time; }
    // Notes a package the answer was built from (each name once).
    void recordUsedPackage(const RWEString& name);
    const std::vector<RWEString>& usedPackages() const { return usedPackages_; }

    // The builder marks the data set complete; waiting threads go on. setFailed also
    // completes it, keeping the reason.
    void setCompleted();
    void setFailed(const RWEString& reason);
    // Blocks until the data set is complete, then returns at once; any thread.
    void awaitCompletion() const;
    bool isCompleted() const;
    bool failed() const;
    RWEString failureText() const;
    DataContent::Content getContent() const { return content_; }
    bool getSpecialMembers() const { return specialMembers_; }

    // A new DATASET element holding every class; the caller owns it.
    CvXMLElement* generateElement() const;
    // The data set as XML text: every row for -1 (or any negative count), else at most
    // `limit` OBJECTs in all, counted across the classes in class order (the schema
    // still describes every class).
    RWEString generateData(int limit) const;
    // The text of generateData appended to `out`, made without the element tree.
    void writeText(std::string& out, long limit) const;

  private:
    bool hasClass(const RWEString& name) const;
    CvXMLElement* generate(long rowLimit) const;

    char separator_;
    bool rowsAsText_ = false;
    DataContent::Content content_;
    bool specialMembers_;
    RWEString defaultClassName_ = "Table1";
    std::vector<std::unique_ptr<DataSetClass>> classes_;
    RWTime validTime_{0UL};  // unset
    std::vector<RWEString> usedPackages_;
    mutable std::mutex completionLock_;
    mutable std::condition_variable completion_;
    bool completed_ = false;
    bool failed_ = false;
    RWEString failure_;
};
