// CvPMCommand: the operator's command client of the process manager (pmlink). It connects
// as a transient client and carries out the command-line options one after the other:
// start, stop, resume, suspend or pause a service set, the check, the status screen and
// listening for notifications. Answers go to standard output, failures to standard error.
#pragma once

#include <iosfwd>

#include "kitext/rwestring.h"
#include "pmlink/pmlink.h"

class Args;

class CvPMCommand : public PMLink {
  public:
    CvPMCommand(RWEString process, RWEString service, int immediate);
    ~CvPMCommand() override;

    // Connects and carries out every option in command-line order; a failure is written
    // to standard error and makes returnCode() -1.
    void process(Args& args);
    int returnCode() const { return exitCode; }

    void commandResponse(int ok, RWEString message) override;
    void commandDone(RWEString message) override;

    void listenUntilDone();
    void watch();
    void notify();
    void check();

    // The attribute texts of COMMAND: Immediate="0|1", QCTrace="0|1", Set="<written set>".
    RWEString immediate() const;
    RWEString trace() const;
    // Raises "Unrecognised action: <name>" for a name that is no service set.
    static RWEString setXML(const RWEString& name);

  private:
    void sendAndListen(const RWEString& command);

    int done = 0;
    int exitCode = 0;
    int immediateFlag;
    int qcTraceLevel = 0;
    int clearScreen = 0;
    int once = 0;
    int connecting = 0;
};

// The process name of the client for a command line: "pmtop" with -watch, else "notify"
// with -notify, else "pmlink".
RWEString pmlinkProcessName(const Args& args);
// The usage text on `os`, preceded by "\npmlink: <message>\n\n" when the message is not empty.
void pmlinkUsage(std::ostream& os, const RWEString& message);
