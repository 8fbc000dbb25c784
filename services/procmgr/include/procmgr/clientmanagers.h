// The other managers of the programs that connect to cvpm: CvStatusManager (a status
// viewer, fed the status table through a bounded queue that never waits), CvSentryManager
// (the sentry "sn", started through sentry.sh and commanded over its own connection) and
// CvActivityManager with its labels CvAGPManager, CvEAPManager, CvDictImporterManager (task
// programs that report their activity), with the labels of the stored-procedure, report-file
// purge and study tasks CvRunProcManager, CvPurgeTaskManager and CvQsxManager.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "procmgr/managedprocess.h"

class CvStatusManager : public CvManagedProcess {
  public:
    // More than this many bytes waiting for a viewer drop its connection.
    static constexpr size_t kMaxQueued = 1024 * 1024;

    CvStatusManager(RWEString name, CvProcessManager& pm);

    int transient() override { return 1; }
    void processMessage(SmartPtr<CvXMLElement> message) override;
    RWEString name() override;
    RWEString action() override { return _action; }
    // Each answer is queued whole and written as far as the socket takes it now; never
    // waits and never leaves half a frame behind a newer one.
    void send(const RWEString& text) override;
    void sendFailure(const RWEString& text) override;
    void sendDone(RWEString text) override;
    RWEString program() override { return "pmlink"; }
    // <RESPONSE Completed=".." Result="OK|ERROR|DONE">text</RESPONSE>.
    RWEString xmlResponse(int code, RWEString text) override;

    // Writes what the socket takes of the queue now; the loop calls it each pass.
    void drain();
    size_t queuedBytes() const { return _queue.size() - _sent; }

  private:
    void enqueue(const RWEString& text);

    RWEString _action;
    std::string _queue;
    size_t _sent = 0;
};

class CvSentryManager : public CvManagedChildProcess {
  public:
    CvSentryManager(RWEString name, CvProcessManager& pm);

    // sentry.sh -exitWhenOrphaned along PATH; 0 when already running.
    int start() override;
    int stop() override { return CvManagedChildProcess::stop(); }
    int pause() override { return suspend(); }
    // 1 when the command was written on the sentry's connection, 0 without one.
    int halt() override;
    int resume() override;
    int suspend() override;
    RWEString program() override { return "sentry"; }

  private:
    int command(const char* text, int suspendedAfter);
};

// A task program that connects to report its activity: COMMAND Type="Name" sets it.
class CvActivityManager : public CvManagedProcess {
  public:
    CvActivityManager(RWEString name, CvProcessManager& pm, RWEString processName,
                      RWEString programLabel);

    int transient() override { return 1; }
    void processMessage(SmartPtr<CvXMLElement> message) override;
    RWEString name() override { return _processName; }
    RWEString activity() override { return _activity; }
    RWEString program() override { return _programLabel; }

  private:
    RWEString _processName;
    RWEString _programLabel;
    RWEString _activity;
};

class CvAGPManager : public CvActivityManager {
  public:
    CvAGPManager(RWEString name, CvProcessManager& pm)
        : CvActivityManager(std::move(name), pm, "agp", "agp") {}
};

class CvEAPManager : public CvActivityManager {
  public:
    CvEAPManager(RWEString name, CvProcessManager& pm)
        : CvActivityManager(std::move(name), pm, "eap", "eap") {}
};

class CvDictImporterManager : public CvActivityManager {
  public:
    CvDictImporterManager(RWEString name, CvProcessManager& pm)
        : CvActivityManager(std::move(name), pm, "eadd", "dictimporter") {}
};

class CvRunProcManager : public CvActivityManager {
  public:
    CvRunProcManager(RWEString name, CvProcessManager& pm)
        : CvActivityManager(std::move(name), pm, "runproc", "runproc") {}
};

class CvPurgeTaskManager : public CvActivityManager {
  public:
    CvPurgeTaskManager(RWEString name, CvProcessManager& pm)
        : CvActivityManager(std::move(name), pm, "purgetask", "purgetask") {}
};

// The report group program of a report-group job.
class CvReportGroupManager : public CvActivityManager {
  public:
    CvReportGroupManager(RWEString name, CvProcessManager& pm)
        : CvActivityManager(std::move(name), pm, "rgz", "rgz") {}
};

class CvQsxManager : public CvActivityManager {
  public:
    CvQsxManager(RWEString name, CvProcessManager& pm)
        : CvActivityManager(std::move(name), pm, "qsx", "qsx") {}
};
