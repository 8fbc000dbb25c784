// HOMDef: the study definition of a "HOM Study" task: the handoff matrix collected on each
// ECP of the scenario by the operations host's PFhostaton, stopped by PFhodisp; and the
// reader of its qsx_homstudy row.
//
//   HOMDef def("17", processor);
//   def.configure(processor.localQuery, 17, processor);  // the row, file names expanded
//   def.run(task, &processor);                            // 0 once started on an ECP
#pragma once

#include "hubclient/xmlresponse.h"
#include "kitext/rwestring.h"
#include "qsxstudy/qsxdef.h"

class CvTokenizer;
class ECP;
class QSXLogStudy;
class QSXProcessor;
class QSXTask;
class XMLQueryInterface;

class HOMDef : public BaseQSXDef, public XMLResponseTarget {
  public:
    // The handoff types that need the CDMA handoff matrix feature (430), and those that
    // need none.
    static const int FAF430;  // 1008
    static const int NOFAFS;  // 1039

    HOMDef(const RWEString& id, LogUser& log);
    HOMDef(const HOMDef&) = delete;
    HOMDef& operator=(const HOMDef&) = delete;
    ~HOMDef() override;

    // Reads the row (HOMDefReader), then expands the data file's and curstddatafile's
    // placeholders; 0. Reader exceptions pass out.
    int configure(XMLQueryInterface* query, int taskId, LogUser& log) override;
    // 0 when started on at least one ECP, else non-zero.
    int run(QSXTask* task, QSXProcessor* proc) override;
    // 1 when the stop succeeded on at least one ECP; the task's stop commands are deleted.
    int stop(QSXTask* task, QSXProcessor* proc) override;
    RWEString type() const override { return "hom"; }

    virtual void startScript(ECP* ecp, RWEString& script, RWEString& command);
    virtual void stopScript(ECP* ecp, RWEString& script);
    virtual RWEString stopScriptPlain();
    virtual void addHOMDef(RWEString id, CvTokenizer& row);
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& row) override;

    void currentStudyStopScript(ECP* ecp, RWEString& script, RWEString& command);
    void currentStudyFileSubstitutions();
    // True when the ECP has what the mode needs; otherwise the reason goes to the log.
    bool fafCheck(const RWEString& prefix, ECP* ecp, QSXLogStudy& writer);
    void storeStopCommands(int taskId, QSXProcessor* proc);

    int hommode() const { return _hommode; }
    int handoffTypeMask() const { return _handoffTypeMask; }
    int collectdata() const { return _collectdata; }
    int startonfail() const { return _startonfail; }
    RWEString curstddatafile() const { return _curstddatafile; }
    RWEString curstdpath() const { return _curstdpath; }

  private:
    // The wrapper program: runs `command`, echoes the status line of `phrase`, exits with
    // the status.
    RWEString wrapped(const RWEString& command, bool newlineEcho, const char* phrase, ECP* ecp,
                      const char* ending) const;
    // The values spliced into the host's program text; false (with the failure sent) when
    // one is not plain.
    bool valuesValid(QSXProcessor* proc);

    int _hommode = 0;
    int _toamps = 0;
    int _fromamps = 0;
    int _totdmaamps = 0;
    int _totdma = 0;
    int _semisoft = 0;
    int _hard = 0;
    int _tocdmaamps = 0;
    int _semisoftprimary = 0;
    int _softprimary = 0;
    int _softadd = 0;
    int _softdrop = 0;
    int _collectdata = 0;
    int _startonfail = 0;
    int _handoffTypeMask = 0;
    RWEString _curstddatafile;
    RWEString _curstdpath;
};

// Reads one task's HOM study row into a HOMDef. With CV_LONG_LOGS set the answer goes to
// standard output. A CvException gets the context "processing: \"<answer>\"".
class HOMDefReader {
  public:
    HOMDefReader(XMLQueryInterface* queryInterface, int qsxId);
    virtual ~HOMDefReader();
    int qsxId() const { return _qsxId; }
    RWEString homDefSQL() const;
    void read(HOMDef& definition);

  private:
    XMLQueryInterface* _queryInterface;
    int _qsxId;
};
