// The transient managers of the report programs: CvReportManager (the conflict answer of
// "BlockOnDataLoad", the program's database sessions ended when it leaves them behind,
// the report name as its activity, the report dependencies of a data-set QUERY) and
// CvTrafficReportManager, the same with the label of the traffic report programs.
#pragma once

#include <utility>

#include "kitext/ordered.h"
#include "procmgr/managedprocess.h"

class CvConnectionId;

class CvReportManager : public CvManagedProcess {
  public:
    CvReportManager(RWEString name, CvProcessManager& pm, RWEString programLabel);
    // Deletes the session entries without ending them; leaves nothing in the conflict table.
    ~CvReportManager() override;

    int transient() override { return 1; }
    void processMessage(SmartPtr<CvXMLElement> message) override;
    // With null: ends every session still recorded, then forgets them.
    void setConnection(CvProcessConnection* connection) override;
    RWEString name() override;
    RWEString activity() override { return _reportName; }
    RWEString program() override { return _programLabel; }
    // <RESPONSE Completed=".." Result="OK|FAIL" Blocked=".."/>.
    RWEString xmlResponse(int code, RWEString text) override;
    bool sendsDependTables() override { return true; }

    // The overlaps of this program's report dependencies with the running loads.
    int conflict();
    // Records the pair unless it is recorded already.
    void addOracleConnection(int sessionId, int serialNumber);
    size_t oracleConnections() const { return _sessions.entries(); }
    const CvConnectionId* oracleConnection(size_t i) const;

    // The answer text shared with the loader manager's conflict answer.
    static RWEString blockedResponse(int code, const RWEString& text);

  private:
    void clearSessions();

    RWEString _programLabel;
    RWESortedVector _sessions{64};
    RWEString _reportName;
};

class CvTrafficReportManager : public CvReportManager {
  public:
    CvTrafficReportManager(RWEString name, CvProcessManager& pm, RWEString programLabel)
        : CvReportManager(std::move(name), pm, std::move(programLabel)) {}
};
