// The transient managers of the data-loading clients of cvpm: CvLoaderManager for a
// loader or the data-dependency client (the file it loads, its load dependencies and the
// conflict check), and CvNotificationManager for a client that listens for finished loads.
#pragma once

#include "procmgr/managedprocess.h"

class CvLoaderManager : public CvManagedProcess {
  public:
    // The tag is the connection tag (process name, "|", pid ...); the program name is
    // "loader" or "pmdeps".
    CvLoaderManager(const RWEString& tag, CvProcessManager& owner, const RWEString& programName);
    // Leaves none of its dependencies in the conflict table.
    ~CvLoaderManager() override;

    int transient() override { return 1; }
    // COMMAND Type "Conflict" answers the count, Type "File" records the file, other
    // types fail; a RESPONSE is a bulk insert of load dependencies, answered with nothing.
    void processMessage(SmartPtr<CvXMLElement> message) override;
    RWEString name() override;
    RWEString activity() override { return _activity; }
    RWEString program() override { return _programName; }
    // <RESPONSE Completed=".." Result="OK|FAIL" Blocked=".."/>, built as text.
    RWEString xmlResponse(int code, RWEString message) override;
    bool sendsDependTables() override { return true; }

    // The conflict check of this manager's load dependencies; stops the report tasks.
    int conflict();

  private:
    // Written whether or not the connection is still usable; a failed stream drops it.
    void answer(const RWEString& text);

    RWEString _programName;
    RWEString _activity;
};

class CvNotificationManager : public CvManagedProcess {
  public:
    CvNotificationManager(const RWEString& tag, CvProcessManager& owner);
    // Leaves the conflict table's notification clients.
    ~CvNotificationManager() override;

    int transient() override { return 1; }
    // COMMAND Action "Name" sets the activity; everything else is only logged.
    void processMessage(SmartPtr<CvXMLElement> message) override;
    RWEString name() override;
    RWEString activity() override { return _activity; }
    RWEString action() override { return program(); }
    void sendDone(RWEString message) override;
    RWEString program() override { return "notify"; }
    // A RESPONSE with Completed and Result (1 "OK", 0 "ERROR", else "DONE") and the
    // message as its content.
    RWEString xmlResponse(int code, RWEString message) override;

  private:
    RWEString _activity;
};
