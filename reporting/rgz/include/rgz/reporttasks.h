// The three kinds of report task: a child report program, a report query to a report
// data server, and a task handed to the enterprise application bridge.
#pragma once

#include "rgz/reporttask.h"

class ChildProcess;
class ChildProcessManager;
class CvXMLElement;
class ReportDef;

// Runs RG_Software.program as a child process; learns of its end only through
// processTaskTermination.
class ChildReportTask : public ReportTask {
  public:
    ChildReportTask(ChildProcessManager& manager, ReportGroupData& group, ReportTaskData data);
    ~ChildReportTask() override;

    void setDsString(RWEString text) override;
    RWEString dsString() override;
    // SIGTERM to a running child; nothing otherwise.
    void terminate() override;
    void processTaskTermination(int status) override;
    // The raw wait status; -1 until the end is reported.
    int status() override;
    int pid() override;
    // Raises CvException "failed to fork child repgen process: <program>".
    void run() override;
    int monitor() override;

  private:
    ChildProcessManager& _manager;
    ChildProcess* _child = nullptr;  // owned through the manager
    RWEString _dsString;
    int _status = -1;
};

// Sends the report definition as a query to the DDSQL service (once) or to the report
// data server, and polls for the answer without waiting.
class ServerReportTask : public ReportTask {
  public:
    ServerReportTask(ReportGroupData& group, ReportTaskData data, int bhUpdate);
    ~ServerReportTask() override;

    void terminate() override;
    // Reads the report definition.
    void configure(DSConnection& ds) override;
    void processTaskTermination(int status) override;
    // -1 before the end, 0 answered, 10 answered with a file past its limit.
    int status() override;
    int maxProcessSize() override;
    void run() override;
    int monitor() override;
    int usesServer() override;

    // The report query; the caller owns it.
    CvXMLElement* xmlReportDescription();
    bool checkLimit();
    void logElapsedTime();
    bool sendToDDSQL(const RWEString& address, const RWEString& query);
    bool sendToRSDS(const RWEString& address, const RWEString& query);
    // A new connection the caller owns.
    DSConnection* getDSConnection(const RWEString& address, int keep);

    const ReportDef* reportDef() const { return _reportDef; }
    // The definition's report name; empty before configure.
    RWEString reportName() const;
    // The query's Type for a program name: "UDR", "TRG" or empty (no Type).
    static RWEString queryType(const RWEString& program);

  protected:
    // Writes one line to the processor's log stream.
    void trace(const char* function, const RWEString& message);
    // Drops the connection.
    void dropConnection();
    // Raises when the connection broke while no answer came.
    void checkConnection();

    DSConnection* _connection = nullptr;  // owned
    int _status = -1;

  private:
    // Hands the run settings to the definition.
    void setTaskData();

    ReportDef* _reportDef = nullptr;  // owned
    int _bhUpdate;
    bool _ddsqlTried = false;
    bool _ddsqlPending = false;
    bool _resending = false;  // sending again after a DDSQL refusal
};

// Hands the task to the enterprise application bridge on the DDSQL address.
class EnterpriseReportTask : public ServerReportTask {
  public:
    EnterpriseReportTask(ReportGroupData& group, ReportTaskData data);
    ~EnterpriseReportTask() override;

    void configure(DSConnection& ds) override;
    void run() override;
    int monitor() override;

    RWEString getXMLReportTask();
    void sendToBridge(const RWEString& address, const RWEString& query);
};
