// AdminDef: the study definition of an "ADMIN" task. It starts no study: each run sets the
// job's purge time, surveys the feature activation of every ECP with a qsx_faf row on its
// operations host (the fastat script) and stores the seven flags, then runs, logs and
// deletes the stop commands that studies left behind once they expired, marking their
// tasks terminated.
//
//   AdminDef def("12", processor);
//   def.configure(processor.localQuery, 12, processor);  // the qsx_faf ECPs
//   def.run(task, &processor);                            // 0
#pragma once

#include <istream>
#include <string>

#include "kitext/rwestring.h"
#include "qsxstudy/qsxdef.h"

class ECP;
class QSXProcessor;
class QSXTask;
class StopCommand;
class XMLQueryInterface;

class AdminDef : public BaseQSXDef {
  public:
    AdminDef(const RWEString& id, LogUser& log);
    ~AdminDef() override;

    // Replaces the ECP list by one ECP per qsx_faf row (flags 0); the answer goes to
    // standard output. 0; failures of the request pass out.
    int configure(XMLQueryInterface* query, int taskId, LogUser& log) override;
    // The whole administrative run; 0. A failed flag update or task update passes out.
    int run(QSXTask* task, QSXProcessor* proc) override;
    // Nothing to fetch: 1.
    int retrieve(QSXTask* task, QSXProcessor* proc) override;
    RWEString type() const override { return "admin"; }

    // The survey program for the ECP: its marker line, then fastat for the seven features.
    RWEString script(ECP* ecp);
    // Sets (never clears) the ECP's flags from every block of its marker in the job log.
    void setFAF(QSXProcessor* proc, ECP* ecp);
    // The same over any text: every block of "FAF for ECP <key>" (leading blanks passed
    // over, empty lines not counted) sets the flag of the k-th feature when the k-th line
    // after it says "ACTIVE" at its characters 15 to 20.
    static void readFAF(std::istream& in, ECP& ecp);
    // Writes the seven flags to the ECP's qsx_faf row in a transaction of its own.
    void updateFAF(ECP* ecp, QSXProcessor* proc);
    // RG_SetJobPurgeTime for the job (1/12 day); a failure is logged.
    void purgeJob(XMLQueryInterface* ds, int jobId);

    // The expired stop commands: has the database mark them, answers its count.
    int checkExpiredCommands(XMLQueryInterface* ds, int gracePeriod);
    // The marked rows into the stop-command list.
    void loadStopCommands(QSXProcessor* proc);
    // Runs the listed commands on their hosts, deletes their rows and terminates their
    // tasks (in the reverse order of their first appearance).
    void executeStopCommands(QSXProcessor* proc);
    void removeCommand(XMLQueryInterface* ds, StopCommand* command);
    void updateExpiredJobStatus(XMLQueryInterface* ds, int taskId);

    // The grace period of CV_QSX_GRACEPERIOD in minutes: its leading digits, 5 when unset.
    static int gracePeriod();
    // True for the stored texts this program makes itself (and so may run): "N/A", the HOM
    // stop, the RF call trace stop with or without " -d <digits>", and the PLM forms.
    static bool isKnownStopCommand(const std::string& text);
    static const char* const kAdvice;
    static const char* const kTable;
};
