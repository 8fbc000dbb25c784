#include "reportsupport/reportdiskusage.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "qiface/transactionquery.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "reportsupport/filetypes.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "sysutil/statinfo.h"
#include "kit/leadingnumber.h"

namespace {

constexpr unsigned long kRowLimit = 65536;

// Runs one statement as its own request; the reply is discarded.
void run(XMLQueryInterface& query, CvXMLQuery& request) {
    const std::unique_ptr<CvXMLElement> reply(query.executeQuery(request));
}

// The text rows of class Table1 in the reply, split at '|' with DEL turned back into '|'.
// A row without text ends the reading when `stopAtEmpty`, else it is skipped.
template <class Each>
void eachRow(const CvXMLElement& reply, bool stopAtEmpty, Each each) {
    RWOrdered objects = reply.getNamedElements("DATASET.DATA.OBJECT");
    for (size_t i = 0; i < objects.entries(); ++i) {
        const auto* object = static_cast<const CvXMLElement*>(objects.at(i));
        if (object->getAttribute("Class") != "Table1") continue;
        const CvXMLCharacterData* text = object->getCharacterData();
        if (!text) {
            if (stopAtEmpty) return;
            continue;
        }
        RWEStringCollection fields;
        fields.split(text->getData(), RWEStringCollection::noStrip, '|');
        for (int f = 0; f < fields.entries(); ++f)
            for (char& c : fields(f).str())
                if (c == '\177') c = '|';
        each(fields);
    }
}

// The field, or the empty text when the row is shorter.
RWEString field(const RWEStringCollection& fields, int i) {
    return i < fields.entries() ? fields.getString(i) : RWEString();
}

}  // namespace

ReportDiskUsage::~ReportDiskUsage() = default;

void ReportDiskUsage::updateUsage(int taskId, int userId, bool countRows) {
    RWOrdered files;
    TransactionQuery transaction(_query, 0);
    bool overQuota = false;
    try {
        findFiles(files, taskId);
        updateQuota(files, countRows);
        try {
            checkQuota(userId);
        } catch (ReportMessageException&) {
            overQuota = true;
            throw;
        }
        transaction.commit();
    } catch (CvException& e) {
        e.context("Checking server spool area");
        // Only the quota decision removes the task's files: a failure to measure or record
        // them (a missing file, a database outage) leaves them where they are.
        if (overQuota) destroyFiles(files);
        files.clearAndDestroy();
        throw;
    } catch (...) {
        files.clearAndDestroy();
        throw;
    }
    files.clearAndDestroy();
}

void ReportDiskUsage::findFiles(RWOrdered& files, int taskId) {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    findFilesSelect(request, taskId);
    const std::unique_ptr<CvXMLElement> reply(_query.executeQuery(request));
    if (!reply) return;
    eachRow(*reply, true, [&files](const RWEStringCollection& fields) {
        files.insert(new TaskFileEntry(rwLeadingInt(field(fields, 0).data()), field(fields, 1)));
    });
}

void ReportDiskUsage::findFilesSelect(CvXMLQuery& query, int taskId) {
    query.addSql("select Id, filename from task_filename where taskId = " + RWEString(taskId),
                 CvXMLQuery::_EMPTY);
}

void ReportDiskUsage::updateQuota(RWOrdered& files, bool countRows) {
    for (size_t i = 0; i < files.entries(); ++i) {
        const auto* file = static_cast<const TaskFileEntry*>(files.at(i));
        const RWEString name = file->filename();
        unsigned long rows = 0;
        const char* limit = "N";
        const StatInfo info(name.data());
        if (countRows) {
            if (!info.count(rows))
                throw ReportMessageException("Error calling count to get number of lines for: " +
                                             name);
            if (rows > kRowLimit) limit = "Y";
        }
        unsigned long size = 0;
        if (!info.size(size))
            throw ReportMessageException("Error calling stat to get file size for: " + name);
        // "limit" is a reserved word: the column is quoted.
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.addSql(RWEString::format("UPDATE task_filename SET SizeInBytes = %lu, "
                                         "SizeInRows=%lu, \"limit\"='%s' WHERE Id = %d",
                                         size, rows, limit, file->Id()),
                       CvXMLQuery::_EMPTY);
        run(_query, request);
    }
}

void ReportDiskUsage::checkQuota(int userId) {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.addSql(
        "select MAXUSAGEMB, rg_usage_vw.CURUSAGEMB from pm_user, rg_usage_vw where pm_user.id "
        "= rg_usage_vw.userId AND pm_user.id = " +
            RWEString(userId),
        CvXMLQuery::_EMPTY);
    const std::unique_ptr<CvXMLElement> reply(_query.executeQuery(request));
    if (!reply) return;
    eachRow(*reply, false, [](const RWEStringCollection& fields) {
        const double maximum = std::atof(field(fields, 0).data());
        const double current = std::atof(field(fields, 1).data());
        if (current > maximum)
            throw ReportMessageException("Report file(s) would exceed user's usage quota of: " +
                                         RWEString::format("%g Mb", maximum));
    });
}

void ReportDiskUsage::destroyFiles(RWOrdered& files) {
    for (size_t i = 0; i < files.entries(); ++i) {
        const RWEString name = static_cast<const TaskFileEntry*>(files.at(i))->filename();
        // unlink only: a name that is a folder fails like any removal.
        while (::unlink(name.data()) != 0 && errno == EINTR) {
        }
    }
}
