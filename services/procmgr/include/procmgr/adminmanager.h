// CvAdminManager: the operators' command path of cvpm. A "pmlink" client's COMMAND
// elements (start, stop, resume, suspend on a set; status; check) become action groups on
// the process manager's queue, answered at once and again with DONE when the group's
// close action runs.
#pragma once

#include "procmgr/managedprocess.h"

class CvAdminManager : public CvManagedProcess {
  public:
    // `tag`: the connection tag ("pmlink|pid[|task]").
    CvAdminManager(const RWEString& tag, CvProcessManager& owner);

    int transient() override { return 1; }
    void processMessage(SmartPtr<CvXMLElement> message) override;
    // The client's process name: the tag up to its first "|".
    RWEString name() override;
    // The last start, stop, resume or suspend command ("start all").
    RWEString activity() override { return _command; }
    // Logs "sending DONE to client..." and answers DONE while the connection is usable.
    void sendDone(RWEString message) override;
    RWEString program() override { return "pmlink"; }
    // <RESPONSE Completed=".." Result="OK|ERROR|DONE">message</RESPONSE>.
    RWEString xmlResponse(int code, RWEString message) override;

    void runStart(const RWEString& set);
    void runStop(const RWEString& set, int immediate);
    void runResume(const RWEString& set);
    void runSuspend(const RWEString& set);

  private:
    // One queued command: finds the set, runs its operation, closes the group and answers.
    template <class Table, class Call>
    void runCommand(const char* verb, const RWEString& set, const Table& table, Call call,
                    const char* failurePrefix, bool okLines);
    void check();
    void status();
    bool usable() const;

    RWEString _command;
};
