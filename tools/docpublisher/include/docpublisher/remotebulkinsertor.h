// One export table as a bulk insert into a remote server's temporary import tables:
// destination rows into EXP_DEST_TMP with their tags replaced for that server, table
// definitions into EXP_DEF_TMP. Values are joined by "|"; a "|" inside a value travels
// as DEL (0x7F), which the receiving bulk insert turns back.
#pragma once
#include <memory>

#include "kitext/rwestring.h"
#include "kitext/stringcollection.h"

class BulkInsertGenerator;
class CvEAExportTags;
class CvEAExportTagsManager;
class CvXMLElement;
class DSQueryResult;

class CvEARemoteBulkInsertor {
  public:
    explicit CvEARemoteBulkInsertor(DSQueryResult* rows);
    virtual ~CvEARemoteBulkInsertor();
    CvEARemoteBulkInsertor(const CvEARemoteBulkInsertor&) = delete;
    CvEARemoteBulkInsertor& operator=(const CvEARemoteBulkInsertor&) = delete;

    // The EXP_DEST_TMP request for one server; the rows themselves stay unchanged.
    void replaceTags(CvEAExportTagsManager& tags, CvEAExportTags* serverTags);
    // A new generator (the previous one is dropped) with the table's fields.
    void getBulkInsertorExpDest();
    void getBulkInsertorExpDef();
    RWEString getExportDataAsString(const RWEStringCollection& row);
    RWEString getExportDataAsString(const RWEStringCollection& row, RWEString data);
    // The finished request (the bare BULKINSERT element); null when none was built.
    CvXMLElement* giveQuery();

  private:
    DSQueryResult* _rows;
    std::unique_ptr<BulkInsertGenerator> _generator;
};
