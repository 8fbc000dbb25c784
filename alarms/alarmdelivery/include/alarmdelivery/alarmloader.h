// CvSaAlarmLoader: the pipeline stage behind the alarm generator. Every batch of tasks
// (all that are queued when it wakes) is archived with one query in one transaction: the
// archive partitions of the batch's job days, one bulk insert of all alarms into
// SA_ARCHIVE_TMP, sa_arc_tmp_postaction() and "Task Finished" per task. The tasks then go
// to its own queue, archived or not.
#pragma once

#include <memory>
#include <vector>

#include "alarmcore/taskproducer.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class CvSaAlarm;
class CvSaStateTable;
class CvSaTask;
class CvXMLBulkQuery;
class RWOrdered;
class XMLQueryInterface;

class CvSaAlarmLoader : public CvSaTaskProducer {
  public:
    // Takes the connection over.
    CvSaAlarmLoader(CvSaTaskProducer& input, XMLQueryInterface* connection);
    ~CvSaAlarmLoader() override;

    XMLQueryInterface* connection() const { return _connection.get(); }
    // The generator's state table (not owned): when a batch's archive fails, the state
    // changes of its tasks are taken back and their alarms are not delivered, so that the
    // managers and SA_STATE agree; the next job raises or clears them again.
    void stateTable(CvSaStateTable* table);

    // Archives one batch; a failing query is rolled back and raised again.
    void loadAlarms(const std::vector<CvSaTask*>& tasks);

    // The three parts of the archive query.
    void startQuery(CvXMLBulkQuery& query, const std::vector<CvSaTask*>& tasks);
    void addBulkInsert(CvXMLBulkQuery& query, const RWOrdered& alarms);
    void endQuery(CvXMLBulkQuery& query, const std::vector<CvSaTask*>& tasks);

    // The 13 "|"-separated values of the archive row; a "|" inside a text is written as
    // DEL (code 127), which the bulk-insert reader turns back into "|". An alarm without
    // definition or template raises CvException.
    static RWEString getAlarmAsString(const CvSaAlarm& alarm, const RWTime& generationTime);

  protected:
    void run() override;

  private:
    // Ends the transaction a failed archive query left open on the connection.
    void rollBack();

    CvSaTaskProducer& _input;
    std::unique_ptr<XMLQueryInterface> _connection;
    CvSaStateTable* _stateTable = nullptr;
};
