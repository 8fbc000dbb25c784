// CvSaAlarmQueueSender: the delivery stage that hands every alarm of a batch of tasks to a
// database alarm queue, one call of the queue procedure per alarm and one commit per batch,
// on a database opened for the batch outside the pool; then it hands the tasks on. The
// tasks of a batch whose alarms were not all delivered are marked failed, so that they end
// "Task Failed". Switch: CV_SA_ALARM_QUEUE_TRACE.
#pragma once

#include <vector>

#include "alarmcore/taskproducer.h"
#include "dbext/dbconnectiondef.h"
#include "kitext/rwestring.h"

class CvSaTask;
class RWOrdered;

class CvSaAlarmQueueSender : public CvSaTaskProducer {
  public:
    CvSaAlarmQueueSender(CvSaTaskProducer& input, const RWEString& queueName, const RWEString& queueProcedureName,
                         const DbConnectionDef& connection);
    ~CvSaAlarmQueueSender() override;

    // Collects the alarms of the batch and sends them when there are any; false when some
    // were not delivered (raises CvException when the database fails).
    bool getAlarms(const std::vector<CvSaTask*>& tasks);
    // The calls and the commit; false when a call left the procedure object invalid.
    bool sendAlarms(const RWOrdered& alarms);

  protected:
    void run() override;

  private:
    CvSaTaskProducer& _input;
    const RWEString _queueName;
    const RWEString _procedureName;
    const DbConnectionDef _connection;
};
