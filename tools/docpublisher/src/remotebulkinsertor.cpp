#include "docpublisher/remotebulkinsertor.h"

#include "dbext/bulkinsertgenerator.h"
#include "docpublisher/exporttags.h"
#include "domtree/xmlelement.h"
#include "qiface/xmlquery.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment eapTrace("CV_EAP_TRACE");

constexpr char kSeparator = '|';
constexpr char kEscapedSeparator = '\x7f';

// A value as one field of a row: a separator inside it travels as DEL.
RWEString field(const RWEString& value) { return value.transpose(kSeparator, kEscapedSeparator); }

RWEString column(const RWEStringCollection& row, int i) {
    return i < row.entries() ? row.getString(i) : RWEString();
}

}  // namespace

CvEARemoteBulkInsertor::CvEARemoteBulkInsertor(DSQueryResult* rows) : _rows(rows) {
    if (eapTrace) CvTraceStatic::output("CvEARemoteBulkInsertor::CvEARemoteBulkInsertor()", "");
}

CvEARemoteBulkInsertor::~CvEARemoteBulkInsertor() = default;

void CvEARemoteBulkInsertor::replaceTags(CvEAExportTagsManager& tags, CvEAExportTags* serverTags) {
    if (eapTrace) CvTraceStatic::output("CvEARemoteBulkInsertor::replaceTags()", "");
    getBulkInsertorExpDest();
    if (!_rows) return;
    for (int i = 0; i < _rows->entries(); ++i) {
        const RWEStringCollection& row = _rows->row(i);
        RWEString data = column(row, 3);
        if (column(row, 4) == "1") tags.replaceTagValues(serverTags, data);
        _generator->addRow(getExportDataAsString(row, data));
    }
}

void CvEARemoteBulkInsertor::getBulkInsertorExpDest() {
    _generator = std::make_unique<BulkInsertGenerator>("EXP_DEST_TMP", 0, "DB", "|", "RWTime");
    _generator->addFieldDef("ID", "STRING");
    _generator->addFieldDef("P_ID", "STRING");
    _generator->addFieldDef("TABLE_NAME", "STRING");
    _generator->addFieldDef("DATA", "STRING");
}

void CvEARemoteBulkInsertor::getBulkInsertorExpDef() {
    _generator = std::make_unique<BulkInsertGenerator>("EXP_DEF_TMP", 0, "DB", "|", "RWTime");
    _generator->addFieldDef("TABLE_NAME", "STRING");
    _generator->addFieldDef("COLUMN_NAME", "STRING");
    _generator->addFieldDef("ORDINAL", "INT");
    if (!_rows) return;
    for (int i = 0; i < _rows->entries(); ++i) _generator->addRow(getExportDataAsString(_rows->row(i)));
}

RWEString CvEARemoteBulkInsertor::getExportDataAsString(const RWEStringCollection& row) {
    return field(column(row, 0)) + "|" + field(column(row, 1)) + "|" + field(column(row, 2));
}

RWEString CvEARemoteBulkInsertor::getExportDataAsString(const RWEStringCollection& row,
                                                        RWEString data) {
    return getExportDataAsString(row) + "|" + field(data);
}

CvXMLElement* CvEARemoteBulkInsertor::giveQuery() {
    if (!_generator) return nullptr;
    CvXMLElement* query = _generator->giveQuery().release();
    _generator.reset();
    return query;
}
