#include "docpublisher/tasklogmanager.h"

#include <cstdlib>

#include "docpublisher/publisher.h"
#include "entbridge/remoteserver.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "tracelog/trace.h"

bool CvEATaskLogManager::createTaskLogs(CvDocPublisher& publisher, DSQueryResult* rows,
                                        RWOrdered& connections, RWEString jobId) {
    static const char* const function = "CvEATaskLogManager::createTaskLogs";
    bool answer = true;
    if (!rows) return answer;
    for (int i = 0; i < rows->entries(); ++i) {
        const RWEStringCollection& row = rows->row(i);
        const RWEString taskId = row.getString(0);
        const RWCollectableString serverId(row.entries() > 3 ? row.getString(3) : RWEString());
        auto* connection = static_cast<CvRemoteServerConnection*>(connections.find(&serverId));
        if (!connection) {
            publisher.sendStatus(rwLeadingInt(taskId.data()), 5,
                                 "Document export failed: Remote server document does not exist");
            CvTraceStatic::output(function, ("Unable to find remote server document with id of " +
                                             RWEString(serverId) + ". Was it deleted?")
                                                .data());
            answer = false;
            continue;
        }
        if (taskId.length() == 0 || !CvTaskLog::safeName(taskId)) {
            // An odd task id never names a file: that task fails alone.
            publisher.sendStatus(rwLeadingInt(taskId.data()), 5,
                                 "Document export failed: Invalid task id " + taskId);
            CvTraceStatic::output(function, ("Invalid task id " + taskId).data());
            answer = false;
            continue;
        }
        // A log that cannot be opened fails the run.
        auto log = std::make_unique<CvTaskLog>(publisher.logDirectory(), "EAP", jobId, taskId);
        connection->taskId(taskId);
        CvTaskLog* held = log.release();
        add(held);
        CvTraceStatic::output("", held->writeLogPreamble(RWEString()).data(), held->logStream);
    }
    return answer;
}
