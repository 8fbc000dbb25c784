// CvAgDataWriter: the last stage of the aggregation pipeline. Its thread takes every task
// whose post-aggregation is complete as one batch, writes each successful task's result
// gateway as an XML document into its result file in CV_AG_RESULTGATEWAY_DIR, reports the
// timings, publishes finished job files under their final names and destroys the tasks
// through their jobs (a job's last task ends the job, which sends its final status).
#pragma once

#include <set>
#include <string>

#include "aggcore/agjob.h"
#include "gwmodel/printers.h"
#include "gwmodel/sorter.h"
#include "kit/time.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"

class CvAgDataWriter : public CvAgTaskProducer,
                       public DictionarySorterProvider,
                       public CvColumnSequencer {
  public:
    // `input` (not owned) is the queue read; `jobFileMode` non-zero: one file per job under
    // a ".part" name until the job's last task with that name is tidied.
    CvAgDataWriter(CvAgTaskProducer& input, int jobFileMode);
    ~CvAgDataWriter() override;

    int jobFileMode() const { return jobFileMode_; }

    // One task's result data; false when its data could not be written (the task then
    // keeps its failed flag). Failures of the printing pass out as CvException.
    bool writeAggrData(CvAgTask* task);
    // Reports every task of the batch, publishes finished job files, destroys the tasks.
    void tidyTask(RWEOrdered& tasks);

    // The task's document appended to its result file; false when the file cannot be
    // opened (a symbolic link is never followed). A document is in the file whole or not at
    // all: a tail that is not a whole document is cut back to the last whole one before
    // appending, and a failed write truncates the file back to its length before it. In
    // job-file mode the job's first document starts its ".part" file afresh. CvException
    // when the load filter value is not one path component or the document cannot be
    // written whole.
    bool dumpGateway(CvAgTask* task);
    // <dir>/[<load filter value>.]<job or task id>.<local %Y%m%d%H%M%S>.<extension>[.part];
    // CvException "Load filter value not usable in a file name: " + value for a value
    // holding "/" or a NUL byte, or equal to "." or "..".
    RWEString createDumpFilename(CvAgTask* task, int jobFile);
    RWEString timeStamp(RWTime& time);
    // In job-file mode: renames the job's ".part" file to its final name when no other
    // task still in the job would write the same name and this run wrote it (a stale file
    // of an earlier run is never published). A failed rename is silent.
    void renameTempFile(CvAgTask* task);

    DictionarySorter* createSorter(CvPackage& package) override;
    RWOrdered sequenceColumns(CvPackage* package, RWOrdered& columns) override;

  protected:
    void run() override;

  private:
    CvAgTaskProducer& input_;
    int jobFileMode_;
    CvAgTask* currentTask_ = nullptr;
    // The ".part" files this writer started and has not published yet.
    std::set<std::string> startedParts_;
};
