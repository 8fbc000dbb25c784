// PABHGenerator: projected busy hours. The report scope is read week by week in slices that
// never cross a week's end; every evaluated row goes to the data manager's projected
// busy-hour dataset (a PABHBuilder), and the dataset computes its projections once a week's
// last day was loaded. preProcess, analyze and postProcess are the hooks around each week
// (a subclass stores the finished week in postProcess).
#pragma once

#include "dictmodel/contextmanager.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "reportdefs/busyhourdeterminerdef.h"

class BHDataManager;
class CvStatusProvider;
class DateTimeScope;
class LogUser;
class ReportDef;
class ReportEngine;
class ReportOptions;
class ReportScenarioDef;

class PABHGenerator {
  public:
    // Copies the dictionary handle and the determiner definition; nothing else is owned
    // (scenario and status provider may be null).
    PABHGenerator(ReportEngine& engine, LogUser& logUser, ReportOptions& options, BHDataManager& bhDataManager,
                  PRContextManagerHandle ddHandle, ReportDef& reportDef, ReportScenarioDef* scenarioDef,
                  const BusyHourDeterminerDef& def, int slicesPerWeek, CvStatusProvider* statusProvider);
    PABHGenerator(const PABHGenerator&) = delete;
    PABHGenerator& operator=(const PABHGenerator&) = delete;
    virtual ~PABHGenerator();

    // Makes the dataset in the data manager when there is none yet.
    virtual void preProcess(const RWDate& weekStart);
    // The dataset's compute().
    virtual void analyze(const RWDate& weekStart);
    // Nothing here.
    virtual void postProcess(const RWDate& weekStart);

    // Every slice of the scope; a failing slice goes to the engine's status and reason log
    // and the loop goes on; afterwards the first failure is thrown as CvException.
    void generate(DateTimeScope* scope, bool useReparenting);
    // One slice's traffic rows into the dataset. A gateway that cannot be built or loaded
    // ends the slice without a failure.
    void loadInSlice(DateTimeScope* slice, bool useReparenting);
    void checkStatus();
    // 1 to 7 counted from the process's first day of the week (RWEDate::_startOfWeek).
    static int normalizedWeekDay(const RWDate& date);
    // 1 when the date is the last day of its week.
    static int lastDayOfWeek(const RWDate& date);
    // Days per slice: 7 / slicesPerWeek + 1 within 1 .. 7; a count below 1 gives 1.
    static int sliceLength(int slicesPerWeek);
    RWEString entityName(const RWEString& entityId);

  protected:
    void log(const RWEString& text);

    ReportEngine& _engine;
    LogUser& _logUser;
    ReportOptions& _options;
    BHDataManager& _bhDataManager;
    int _slicesPerWeek;
    BusyHourDeterminerDef _def;
    PRContextManagerHandle _ddHandle;
    ReportDef& _reportDef;
    ReportScenarioDef* _scenarioDef;
    CvStatusProvider* _statusProvider;
};
