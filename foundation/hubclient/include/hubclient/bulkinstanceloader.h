// BulkInstanceLoader: stores many rows of one table through the data server as one
// BULKINSERT request. What a row looks like is the BulkInstanceDataMaker's business.
#pragma once

#include "kitext/rwestring.h"

class CvSender;
class DataBuffer;
class RWCollectable;
class RWIterator;

class BulkInstanceDataMaker {
  public:
    virtual ~BulkInstanceDataMaker();
    // The schema part of the request, placed before the DATA element.
    virtual RWEString schema() = 0;
    // Appends the text of one object's row.
    virtual void addObject(DataBuffer& rows, RWCollectable* object) = 0;
    // The table's name, for failure reports.
    virtual RWEString tableName() = 0;
};

class BulkInstanceLoader {
  public:
    BulkInstanceLoader(CvSender& sender, BulkInstanceDataMaker& maker)
        : sender_(sender), maker_(maker) {}
    ~BulkInstanceLoader();

    // Sends every object from the iterator's position to its end in one request (also
    // when there is none). A failure gets a context line naming the table.
    void bulkInsert(RWIterator& objects);

  private:
    CvSender& sender_;
    BulkInstanceDataMaker& maker_;
};
