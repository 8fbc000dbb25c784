// PLMDef: the study definition of a "PLM Study" task, read from its definition row, its
// mode rows and their channel rows (PLMDefReader), owning its PLM modes; and the reader.
//
//   PLMDef def("17", processor);
//   def.configure(processor.localQuery, 17, processor);   // rows, modes, channels
//   PLMMode* first = def.plmMode(1);
#pragma once

#include <iosfwd>
#include <set>
#include <vector>

#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "qsxstudy/qsxdef.h"

class CvTokenizer;
class PLMMode;
class QSXProcessor;
class QSXTask;
class XMLQueryInterface;

class PLMDef : public BaseQSXDef, public XMLResponseTarget {
  public:
    PLMDef(const RWEString& id, LogUser& log);
    PLMDef(const PLMDef&) = delete;
    PLMDef& operator=(const PLMDef&) = delete;
    // Destroys the modes.
    ~PLMDef() override;

    // Reads the three statements of PLMDefReader into this definition, then expands the
    // data file's placeholders (studyFileSubstitutions); 0. Exceptions of the reader pass out.
    int configure(XMLQueryInterface* query, int taskId, LogUser& log) override;
    RWEString type() const override { return "plm"; }

    // Starts the study, one framed script per ECP of the scenario on its host (plmrun.cpp):
    // 0 when the last ECP that ran a script had something confirmed (or nothing expected),
    // 4 when it had nothing confirmed, 1 when no script ran or a study value is refused,
    // the service configuration's result when no host is reachable.
    int run(QSXTask* task, QSXProcessor* processor) override;
    // Runs each started ECP's stop script in the same frame; a failed stop is reported
    // (1002) and remembered for retrieve. Every started ECP ends stopped; 1.
    int stop(QSXTask* task, QSXProcessor* processor) override;
    // Deletes the task's stop commands (keeping those of hosts whose stop failed), then
    // the base's retrieval of the data file.
    int retrieve(QSXTask* task, QSXProcessor* processor) override;
    // Reads the program's log once: a line holding ": TASK <id>: Started PLM mode " (any
    // case) confirms the first expected line it ends with (trailing blanks aside), each
    // line at most once; the confirmed entries of the stop-block and stop-command lists go
    // to the stop script and the short stop script. The count. The host is not used.
    int scanLogFile(QSXProcessor* processor, RWEString ompHostName,
                    std::vector<RWEString>& expectedLines);
    // The scan over an opened log: the count of confirmed expected lines.
    int confirmStarts(std::istream& log, const std::vector<RWEString>& expectedLines);
    // The frame around the modes' start script or an ECP's stop blocks.
    static RWEString startFrame(const RWEString& id, const RWEString& ecpKey,
                                const RWEString& script);
    static RWEString stopFrame(const RWEString& id, const RWEString& ecpKey,
                               const RWEString& stopBlocks);

    // The row callback: by the expected name "PLMDef", "Modes" or "Channels"; any other
    // name ignores the row.
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& values) override;
    void addPLMDef(CvTokenizer& values);
    void addPLMMode(CvTokenizer& values);
    void addChannel(CvTokenizer& values);

    // The first mode of that number, or null (the definition keeps it).
    PLMMode* plmMode(int mode) const;
    const RWOrdered& modes() const { return _modes; }

    // The scenario's ECPs, then their cells, antennas and voice LAFs (configureECPs, then
    // configureCells), from the session's scenario table. Failures are thrown.
    void configureInstances(QSXProcessor* processor);

    // harnex_generic.CCarr_Tech for the cell: its last "ReturnValue", 0 without one.
    // CvException (logged, with a context line) for an ERROR answer or a failed call.
    int checkTechType(XMLQueryInterface* query, const RWEString& cellInstanceId);

    RWEString tag() const { return _tag; }
    RWEString jobId() const { return _jobId; }
    RWEString scenarioIdText() const { return _scenarioId; }
    std::vector<RWEString>& stopBlocks() { return _stopBlocks; }
    std::vector<RWEString>& stopCommands() { return _stopCommands; }
    RWEString stopScript() const { return _stopScript; }
    RWEString shortStopScript() const { return _shortStopScript; }
    void stopScript(const RWEString& text) { _stopScript = text; }
    void shortStopScript(const RWEString& text) { _shortStopScript = text; }

  private:
    RWEString _tag;
    RWOrdered _modes;
    std::vector<RWEString> _stopBlocks;
    std::vector<RWEString> _stopCommands;
    RWEString _stopScript;
    RWEString _shortStopScript;

    // The study-level values every host's script holds; false (reported) on the first bad one.
    bool studyValuesValid(QSXProcessor* processor);
};

// Reads a PLM task's definition row, mode rows and channel rows into a PLMDef on one
// request (reset between the statements). With CV_LONG_LOGS set each answer goes to
// standard output. A CvException gets the context "processing: \"<last answer>\"".
class PLMDefReader {
  public:
    PLMDefReader(XMLQueryInterface* queryInterface, int qsxId);
    virtual ~PLMDefReader();
    int qsxId() const { return _qsxId; }
    RWEString plmDefSQL() const;
    RWEString modeSQL() const;
    RWEString channelSQL() const;
    void read(PLMDef& definition);

  private:
    XMLQueryInterface* _queryInterface;
    int _qsxId;
};
