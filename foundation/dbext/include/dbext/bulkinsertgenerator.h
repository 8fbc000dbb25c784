// BulkInsertGenerator: builds a BULKINSERT request for one table as an XML element tree,
// to be sent to a data server or an in-process query server:
//
//   <BULKINSERT>
//     <SCHEMA><CLASS Name="table"> <DATAMEMBER Name="col" Type="INT"/> ... </CLASS></SCHEMA>
//     <DATA> <OBJECT Class="table">row text</OBJECT> ... </DATA>
//   </BULKINSERT>
//
// In the query form the root is <QUERY Type="type">, holding a SET_VALUE for the data
// separator ("DB.DataSeparator") and one for the date-time format ("DB.DateTimeFormat")
// before the BULKINSERT element. Texts arrive in the tree unchanged; the writer escapes them.
#pragma once

#include <memory>

#include "kitext/rwestring.h"

class CvXMLElement;

class BulkInsertGenerator {
  public:
    // With queryForm 0 the plain form; the last three texts are then not used.
    BulkInsertGenerator(const RWEString& className, int queryForm = 0,
                        const RWEString& queryType = RWEString(),
                        const RWEString& dataSeparator = RWEString(),
                        const RWEString& dateTimeFormat = RWEString());
    virtual ~BulkInsertGenerator();
    BulkInsertGenerator(const BulkInsertGenerator&) = delete;
    BulkInsertGenerator& operator=(const BulkInsertGenerator&) = delete;

    // A column: its name and its bulk column type name (not checked).
    void addFieldDef(const RWEString& name, const RWEString& type);
    // A row: the values of the columns in order, joined by the separator of the executing
    // side (not split or checked).
    void addRow(const RWEString& row);
    // The rows added so far.
    int entries() const { return _entries; }

    // The request as XML text.
    RWEString queryString() const;
    // Hands the request over; the generator holds none afterwards, and addFieldDef, addRow
    // and queryString then throw CvException.
    std::unique_ptr<CvXMLElement> giveQuery();

  private:
    void checkHeld() const;

    std::unique_ptr<CvXMLElement> _object;  // the row template
    std::unique_ptr<CvXMLElement> _root;
    CvXMLElement* _data = nullptr;   // in _root
    CvXMLElement* _class = nullptr;  // in _root
    int _entries = 0;
};
