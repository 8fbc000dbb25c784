// ERFileHarvester: brings a finished remote report's result file and a remote job's log
// home. The file's name comes from the remote server's database, its contents from the
// remote data server's SYSTEM query `download` (the answer's data text, byte for byte);
// the file is written under ZANDOR_HOME (or ".") and registered in the local database.
// Neither harvest raises CvException: a failure fails the task (or every task of the
// remote job) with the exception's message.
#pragma once

#include "kitext/rwestring.h"

class ERManager;
class ERRemoteJob;
class ERTask;

class ERFileHarvester {
  public:
    explicit ERFileHarvester(ERManager& manager);
    virtual ~ERFileHarvester();
    ERFileHarvester(const ERFileHarvester&) = delete;
    ERFileHarvester& operator=(const ERFileHarvester&) = delete;

    void harvestReportResult(ERTask* task);
    // Sets gotLogFile(1) only once the log is written and registered.
    void harvestReportLogFile(ERRemoteJob* remoteJob);

    // The named remote file's contents; CvException for an ERROR answer, a refused name
    // (control characters) and an empty file ("File was empty: " + name).
    RWEString readRemoteFile(ERRemoteJob* remoteJob, const RWEString& fileName);
    // Creates or truncates the file (no link followed, close-on-exec) and writes it whole.
    void writeLocalFile(const RWEString& path, const RWEString& contents);
    // RG_UpdateSpoolFile, then the size, in one request.
    void registerSpoolFile(const RWEString& taskId, const RWEString& path, long long size);
    // Task_AddFile for every task of the remote job, in one transaction.
    void registerLogFile(ERRemoteJob* remoteJob, const RWEString& path);

    // ZANDOR_HOME, or "." when it is not set.
    static RWEString home();
    // The file text of a data-server answer: its CDATA sections joined; CvException with
    // the message of an ERROR answer.
    static RWEString answerData(const RWEString& answer);

  private:
    ERManager& manager_;
};
