// RFCTDef: the study definition of an "RF Call Trace Study" task: traces the calls of one
// directory number on whole ECPs or on selected cells for the study's duration, after the
// feature and the scheduling and bandwidth checks; stores one stop command per started ECP;
// at the end (or at the user's stop) dumps the trace data so that the base retrieves it.
// RFCTDefReader reads the definition row and then the ECP list or the cell list.
//
//   RFCTDef def("17", processor);
//   def.configure(processor.localQuery, 17, processor);   // row, then ECPs or cells
//   def.run(&task, &processor);                           // 0 when one ECP started
#pragma once

#include "hubclient/xmlresponse.h"
#include "kitext/rwestring.h"
#include "qsxstudy/qsxdef.h"

class CvTokenizer;
class ECP;
class QSXProcessor;
class QSXTask;
class XMLQueryInterface;

class RFCTDef : public BaseQSXDef, public XMLResponseTarget {
  public:
    RFCTDef(const RWEString& id, LogUser& log);
    RFCTDef(const RFCTDef&) = delete;
    RFCTDef& operator=(const RFCTDef&) = delete;
    ~RFCTDef() override;

    // Reads the definition row, then the ECPs (useEcp) or the cells, then expands the data
    // file's placeholders; 0. Exceptions of the reader pass out.
    int configure(XMLQueryInterface* query, int taskId, LogUser& log) override;
    // Starts the trace on each eligible ECP; 0 when one started, else non-zero.
    int run(QSXTask* task, QSXProcessor* proc) override;
    // Dumps each started ECP and deletes the stop commands; 1 when an ECP had started.
    int stop(QSXTask* task, QSXProcessor* proc) override;
    RWEString type() const override { return "rfcall"; }
    // is_stop_command for this task: its last ReturnValue, 0 without one. CvException
    // (logged) for an ERROR answer or a failed call.
    int isStopCommand(QSXProcessor& proc) override;
    // The duration becomes seconds / 60, truncated.
    void updateDuration(int seconds) override;
    // Runs the stop program on each started ECP, then dumps it as stop does.
    int userStop(QSXTask* task, QSXProcessor* proc) override;

    // The row callback, by the expected name "RFCTDef", "ECPs" or "Cells"; any other name
    // ignores the row.
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& row) override;
    void addRFCTDef(CvTokenizer& row);
    void addECPs(CvTokenizer& row);
    int useECP() const { return _useEcp; }

    // The texts run on an ECP's operations host. startScript and stopScript append to
    // `script`; dumpScript replaces it. `command` gets the bare command line.
    RWEString clearScript(ECP* ecp) const;
    RWEString stopScriptForOMP(ECP* ecp) const;
    void startScript(ECP* ecp, RWEString& script, RWEString& command) const;
    void stopScript(ECP* ecp, RWEString& script) const;
    void dumpScript(ECP* ecp, RWEString& script, RWEString& command) const;
    // One qsx_stopcommands row per started ECP, expiring after the duration.
    void storeStopCommands(int taskId, QSXProcessor* proc);

    RWEString tag() const { return _tag; }
    RWEString dn() const { return _dn; }
    RWEString jobId() const { return _jobId; }
    int dbm() const { return _dbm; }
    int clearLog() const { return _clearLog; }
    int multipleDns() const { return _multipleDns; }
    int pollingInterval() const { return _pollingInterval; }
    int r() const { return _r; }
    int f() const { return _f; }

  private:
    // The dump of one started ECP; fills stoppedEcps when its status is 0.
    void dump(ECP* ecp, QSXProcessor* proc);

    RWEString _tag;
    int _dbm = 0;
    int _clearLog = 0;
    int _multipleDns = 0;
    int _useEcp = 0;
    int _pollingInterval = 0;
    RWEString _dn;
    int _r = 0;
    int _f = 0;
};

// Reads an RF call trace task's definition row, then its ECP list or its cell list, on one
// request (reset between). With CV_LONG_LOGS set each answer goes to standard output. A
// CvException gets the context "processing: \"<last answer>\"".
class RFCTDefReader {
  public:
    RFCTDefReader(XMLQueryInterface* queryInterface, int taskId);
    virtual ~RFCTDefReader();
    int qsxId() const { return _qsxId; }
    RWEString rfctDefSQL() const;
    RWEString cellsSQL() const;
    RWEString ecpsSQL() const;
    void read(RFCTDef& definition);

  private:
    XMLQueryInterface* _queryInterface;
    int _qsxId;
};
