// The report stored-procedure agents: each runs one report procedure (rg_util's table
// preparation, resolution and clean-up, cv_date.setStartOfWeek) on the caller's connection
// and inside its transaction, pushing its values in the procedure's parameter order. Flags
// go as "Y" and "N"; dates and the job time go as local date-times. The procedure names
// are the callers' constants, never outside text.
#pragma once

#include "kit/time.h"
#include "taskagent/queueagent.h"

// One task id.
class CvRGTaskIdProc : public QueueAgent {
  public:
    CvRGTaskIdProc(const RWDBConnection& connection, int taskId, const RWEString& procedure);
    ~CvRGTaskIdProc() override;
    void prepareParameters(RWDBStoredProc& proc) override;

  private:
    int _taskId;
};

// A task id and the trending flag.
class CvRGPrepareTables : public QueueAgent {
  public:
    CvRGPrepareTables(const RWDBConnection& connection, int taskId, bool trending,
                      const RWEString& procedure);
    ~CvRGPrepareTables() override;
    void prepareParameters(RWDBStoredProc& proc) override;

  private:
    int _taskId;
    RWEString _trending;
};

// rg_util.prepareBusyHourTables: task id, first and last date, trending flag.
class CvRGPrepareBusyHourUpdate : public QueueAgent {
  public:
    CvRGPrepareBusyHourUpdate(const RWDBConnection& connection, int taskId, const RWDate& first,
                              const RWDate& last, bool trending);
    ~CvRGPrepareBusyHourUpdate() override;
    void prepareParameters(RWDBStoredProc& proc) override;

  private:
    int _taskId;
    RWDate _first;
    RWDate _last;
    RWEString _trending;
};

// A task id, with the parameter list declared here (an IN integer "task_id_in"), so the
// catalog is not asked for it.
class CvRGBusyHourUpdate : public QueueAgent {
  public:
    CvRGBusyHourUpdate(const RWDBConnection& connection, int taskId, const RWEString& procedure);
    ~CvRGBusyHourUpdate() override;
    void prepareParameters(RWDBStoredProc& proc) override;

  private:
    int _taskId;
};

// Task id, scenario id, job time (local), frequency id, trending flag.
class CvResolveReportDef : public QueueAgent {
  public:
    CvResolveReportDef(const RWDBConnection& connection, int taskId, int scenarioId,
                       const RWTime& jobTime, int frequencyId, bool trending,
                       const RWEString& procedure);
    ~CvResolveReportDef() override;
    void prepareParameters(RWDBStoredProc& proc) override;

  private:
    int _taskId;
    int _scenarioId;
    RWTime _jobTime;
    int _frequencyId;
    RWEString _trending;
};

// rg_util.resolveSBHReportDef: as CvResolveReportDef, then busy-hour id and entity id.
class CvResolveSBHReportDef : public QueueAgent {
  public:
    CvResolveSBHReportDef(const RWDBConnection& connection, int taskId, int scenarioId,
                          const RWTime& jobTime, int frequencyId, bool trending, int busyHourId,
                          int busyHourEntityId);
    ~CvResolveSBHReportDef() override;
    void prepareParameters(RWDBStoredProc& proc) override;

  private:
    int _taskId;
    int _scenarioId;
    RWTime _jobTime;
    int _frequencyId;
    RWEString _trending;
    int _busyHourId;
    int _busyHourEntityId;
};

// cv_date.setStartOfWeek: the first day of the week.
class CvSetStartOfWeek : public QueueAgent {
  public:
    CvSetStartOfWeek(const RWDBConnection& connection, int firstDay);
    ~CvSetStartOfWeek() override;
    void prepareParameters(RWDBStoredProc& proc) override;

  private:
    int _firstDay;
};
