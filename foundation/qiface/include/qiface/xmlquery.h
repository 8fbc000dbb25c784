// Data-server requests built as XML, and the result tables of their answers.
//
//   CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
//   q.addSql("select ...", "");                 <SQL Query="select ..."/>
//   q.startOSQL("... :1 ...", ""); q.addBindVariable(CvXMLQuery::_STRING, v, "");
//   q.endNode();                                <OSQL Query=".."><BIND Type="STRING" Value=".."/></OSQL>
//   q.startProcedure("f"); q.addProcedureArg(CvXMLQuery::_INT, "42", "", true);
//   q.endNode();                                <PROCEDURE Name="f"><ARG Type="INT" Value="42"/></PROCEDURE>
//   q.startTransaction(); ... q.endTransaction();
//                                               <TRANSACTION Action="begin"/> ... Action="commit"
//
// The request is `QUERY Type="DB"` and starts with the data separator the answer's rows are
// to be joined by (SET_VALUE DB.DataSeparator). Every value travels as an attribute, never
// inside the SQL text. DSQueryResult reads one result table of an answer as rows of column
// texts: each row is split at the separator and DEL (code 127) turned back into it (the
// data server writes a separator inside a value as DEL).
#pragma once

#include <vector>

#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"

class CvXMLElement;

// Builds a tree of elements: a root of the request kind and a stack of open elements into
// which new children go.
class CvXMLQueryBuilder {
  public:
    static const RWEString _QUERY;  // "QUERY"

    explicit CvXMLQueryBuilder(const RWEString& requestKind);
    CvXMLQueryBuilder(const CvXMLQueryBuilder&) = delete;
    CvXMLQueryBuilder& operator=(const CvXMLQueryBuilder&) = delete;
    virtual ~CvXMLQueryBuilder();

    // The request element, owned by the builder.
    CvXMLElement& element() { return *_root; }
    operator CvXMLElement&() { return *_root; }  // NOLINT: passed to executeQuery as is
    // The element that new children go into: the last one opened and not closed.
    CvXMLElement& current();
    // Appends an element to the current one; with `open` it becomes the current one.
    CvXMLElement& addNode(const RWEString& name, bool open);
    // Closes the element opened last; nothing when only the root is open.
    void endNode();
    // <TRANSACTION Action="begin"/> and <TRANSACTION Action="commit"/>: the requests added
    // between them run in one transaction, in the order added.
    void startTransaction();
    void endTransaction();
    // The request as XML text.
    RWEString asString() const;

  protected:
    // Removes every child of the request; the request is the open element again.
    void clearRequest();

  private:
    CvXMLElement* _root;
    std::vector<CvXMLElement*> _open;
};

class CvXMLQuery : public CvXMLQueryBuilder {
  public:
    static const RWEString _DB;      // "DB": a database query
    static const RWEString _STRING;  // value types of binds and arguments
    static const RWEString _INT;
    static const RWEString _FLOAT;   // "FLOAT": a number, sent as written (a whole number
                                     // too large for INT keeps every digit)
    static const RWEString _DOUBLE;
    static const RWEString _DATE;
    static const RWEString _EMPTY;  // the empty text: no name

    CvXMLQuery(char separator, const RWEString& requestKind, const RWEString& queryType);

    char separator() const { return _separator; }
    // Empties the query: only its data separator stays, and new statements go into it.
    void reset();

    // One SQL statement; a non-empty name is the class of the rows it answers (else the
    // first table is "Table1").
    void addSql(const RWEString& sql, const RWEString& name);
    // Opens a statement with bind placeholders (":1", ":name"); the binds follow in order.
    void startOSQL(const RWEString& statement, const RWEString& name);
    void addBindVariable(const RWEString& type, const RWEString& value, const RWEString& name);
    // Opens a stored-procedure call; its arguments follow in order.
    void startProcedure(const RWEString& name);
    // An input argument carries its value (and a name when given); an output argument
    // carries only its name.
    void addProcedureArg(const RWEString& type, const RWEString& value, const RWEString& name,
                         bool input);
    // <SET_VALUE Name="DB.DateTimeFormat" Value=".."/>: how dates in the answer are written.
    void addDateTimeFormat(const RWEString& format);
    // <SET_VALUE Name="DB.ConnectionPolicy" Value="virgin"/>: the query runs on a new
    // connection (a transaction left open on the old one is rolled back).
    void addVirginConnectionPolicy();

  private:
    char _separator;
};

// A request that inserts rows into one table:
//   <BULKINSERT><SCHEMA><CLASS Name="table"><DATAMEMBER Name="col" Type="INT"/>...</CLASS>
//   </SCHEMA><DATA><OBJECT>v1|v2</OBJECT>...</DATA></BULKINSERT>
// Each row is the fields' values joined by the request's separator (a separator inside a
// value written as DEL, code 127). Other requests may precede or follow it in the same QUERY.
class CvXMLBulkQuery : public CvXMLQuery {
  public:
    explicit CvXMLBulkQuery(char separator = '|');

    // Opens the insert into `table`; the fields follow, then the rows.
    void startBulkInsert(const RWEString& table);
    void addBulkField(const RWEString& name, const RWEString& type);
    // One row: the fields' values in order, joined by the separator.
    void addRow(const RWEString& row);
    // Closes the insert (a DATA without rows when none was added).
    void endBulkInsert();

  private:
    enum Stage { Idle, Fields, Rows };
    Stage _stage = Idle;
};

// The common reading of result tables.
class XMLQueryResult {
  public:
    static const RWEString _TABLE1;  // "Table1": the first table of a data set

    XMLQueryResult(char separator, RWEStringCollection::StripType strip);
    virtual ~XMLQueryResult();

    // The element that holds the table (its DATASET), null when the answer has none.
    const CvXMLElement* table() const { return _table; }
    int entries() const { return static_cast<int>(_rows.size()); }
    // Row i (from 0) as column texts; an index outside the rows raises CvException.
    const RWEStringCollection& row(int i) const;
    // The same row, to be changed in place.
    RWEStringCollection& row(int i);

    // The columns the answer describes for the table, in order.
    int columns() const { return static_cast<int>(_columns.size()); }
    // The name of column i as the answer gives it; an index outside raises CvException.
    const RWEString& columnName(int i) const;
    // The index of the column of that name, compared without regard to case; -1 when absent.
    int findColumnIndex(const RWEString& name) const;
    // Puts each column name with the value of row `rowIndex` into the map; -1 is the
    // first row. Nothing for a table without that row. Answers the map's entries.
    int createStringMap(RWEStringMap& map, int rowIndex) const;

  protected:
    // Finds the table `name` below `where` and splits its rows.
    void read(const CvXMLElement& where, const RWEString& name);

  private:
    char _separator;
    RWEStringCollection::StripType _strip;
    const CvXMLElement* _table = nullptr;
    std::vector<RWEString> _columns;
    std::vector<RWEStringCollection> _rows;
};

// One result table of a data-server answer. The answer is held for the result's life.
class DSQueryResult : public XMLQueryResult {
  public:
    // Looks in `element` when not null, else in the answer. `table` is a class name of
    // the answer's data sets; _TABLE1 is the first table whatever its name.
    DSQueryResult(const SmartPtr<CvXMLElement>& answer, CvXMLElement* element,
                  const RWEString& table, char separator, RWEStringCollection::StripType strip);
    ~DSQueryResult() override;

  private:
    SmartPtr<CvXMLElement> _answer;
};
