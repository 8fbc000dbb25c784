// ReportEngineConfiguration: the data-server connections of one report, picked by their
// exact address text.
#pragma once

#include <memory>
#include <vector>

#include "kitext/rwestring.h"

class CvXMLElement;
class DSConnection;
class LogUser;
class ReportEngine;

class ReportEngineConfiguration {
  public:
    // The engine is kept for the caller's sake and may be null.
    ReportEngineConfiguration(ReportEngine* engine, RWEString reportId, LogUser& log);
    ~ReportEngineConfiguration();
    ReportEngineConfiguration(const ReportEngineConfiguration&) = delete;
    ReportEngineConfiguration& operator=(const ReportEngineConfiguration&) = delete;

    // Connects and logs in to the data server at `address` ("port@host") with a reply
    // time-out in seconds; a failure passes out and nothing is noted.
    void noteConnection(RWEString address, int timeoutSeconds, int keep);
    // The first noted connection of exactly that address; CvException when none.
    DSConnection* connection(RWEString address);
    // The reply as a tree the caller owns, or as text.
    CvXMLElement* fetchXML(RWEString query, RWEString address);
    RWEString fetchXMLString(RWEString query, RWEString address);
    // Kept for callers; each answers 0 and does nothing.
    int fetchReportDef(RWEString);
    int fetchReportTemplate(RWEString);
    int fetchDateTimeScope(RWEString);
    int fetchScenarioDef(RWEString);

    RWEString reportId() const { return _reportId; }
    ReportEngine* engine() const { return _engine; }

  private:
    ReportEngine* _engine;
    LogUser& _log;
    RWEString _reportId;
    std::vector<std::unique_ptr<DSConnection>> _connections;
};
