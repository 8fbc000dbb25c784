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
#include <vector>

#include "kit/time.h"
#include "kitext/rwestring.h"
#include "sysutil/doublevalue.h"

class CvXMLElement;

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
    size_t rowCount() const { return rows_.size(); }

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
    void addData(const RWEString& text);
    void addNull();
    // The parent id of the current row; without a row it throws CvException.
    void setRowParent(const RWEString& parentId);

    // "INT", "LONG", "DOUBLE", "DATE", "TIME", "STRING", "RELATION"; "UNKNOWN" otherwise.
    static const char* typeName(DataType type);

  private:
    friend class DataSetCreator;
    // The separator is the data set's, read when values are joined.
    DataSetClass(const RWEString& name, const char& separator);
    void addValue(const RWEString& text);
    void describe(CvXMLElement& schema) const;
    // At most `limit` rows; every row for a negative limit.
    void writeRows(CvXMLElement& data, long limit) const;

    struct Column {
        RWEString name;
        DataType type;
        std::vector<std::pair<RWEString, RWEString>> attributes;
        bool relation = false;
        RWEString relatedClass;
    };
    struct Row {
        RWEString id;
        RWEString values;
        size_t count = 0;
        bool hasParent = false;
        RWEString parent;
    };

    RWEString name_;
    const char& separator_;
    bool hasId_ = false;
    RWEString idType_;
    bool hasParent_ = false;
    RWEString parentClass_;
    std::vector<Column> columns_;
    std::vector<Row> rows_;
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

    // Appends a class, owned by the data set. An empty name takes the default class name;
    // when a class of that name exists already, the name followed by "_2", "_3" ... keeps
    // the classes apart.
    DataSetClass* newClass(RWEString name);
    size_t classCount() const { return classes_.size(); }
    // Bounds-checked (RWBoundsErr).
    DataSetClass* dataSetClass(size_t index) const;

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
    // `rows` rows of each class.
    RWEString generateData(int rows) const;

  private:
    bool hasClass(const RWEString& name) const;
    CvXMLElement* generate(long rowLimit) const;

    char separator_;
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
