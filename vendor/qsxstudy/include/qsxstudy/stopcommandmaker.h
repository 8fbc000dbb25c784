// The rows of qsx_stopcommands that a study stores while it runs, made for the data
// server's bulk loader: the schema text, one object text per ECP (or cell), and on standard
// output the time at which the stop commands will run.
//
//   StopCommandMaker maker(taskId, RWTime() + duration * 60, stopScript, "hom", &processor);
//   BulkInstanceLoader(*processor.dataServer, maker).bulkInsert(iteratorOverStartedEcps);
//
// An object text is " <OBJECT> <![CDATA[" + the values joined by tabs + "]]> </OBJECT>\n".
// A tab inside a value is written as DEL (the data server turns it back into the tab); a
// value that holds DEL or "]]>" cannot travel and raises CvException "Invalid character in
// stop command field: " + the column name, so nothing is sent.
#pragma once

#include <utility>
#include <vector>

#include "hubclient/bulkinstanceloader.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class QSXProcessor;

// The HOM study's maker, and the base of the others: one row per ECP (the item is taken as
// an ECP) with TASK_ID, INSTANCE_ID, EXPIRES, OMP_HOSTNAME, COMMAND and STUDY_TYPE. Every
// row is announced (the announce flag is not read here).
class StopCommandMaker : public BulkInstanceDataMaker {
  public:
    // How EXPIRES is written, in local time: "%Y/%m/%d %H:%M:%S".
    static const char* const _dsTimeFormat;

    // The processor gives the long-logs flag and the log-line prefix; it is not owned.
    StopCommandMaker(int taskId, RWTime expires, RWEString command, RWEString studyType,
                     QSXProcessor* processor);
    ~StopCommandMaker() override;

    RWEString schema() override;
    void addObject(DataBuffer& buffer, RWCollectable* item) override;
    // "qsx_stopcommands".
    RWEString tableName() override;
    virtual void setAnnounce(bool announce);

  protected:
    using Values = std::vector<std::pair<const char*, RWEString>>;

    // The schema's column lines: Type and Name of each DATAMEMBER.
    static RWEString schemaOf(const std::vector<std::pair<const char*, const char*>>& columns);
    // The object text of the values (column name, value); CvException for a value that
    // cannot travel.
    static RWEString objectText(const Values& values);
    RWEString expiresText() const;
    // On standard output: with long logs "DATASOURCE: " and the object text, else an
    // empty line and the stop-time line for the host.
    void announce(const RWEString& object, const RWEString& host) const;
    bool longLogs() const;

    int _taskId;
    RWTime _expires;
    RWEString _command;
    RWEString _studyType;
    QSXProcessor* _processor;
    bool _announce = true;
};

// The VCSA study's maker: one row per started cell (the item is taken as a Cell) with the
// cell's instance id and the ECP's host given here. Without long logs only the first row
// is announced.
class VCSAStopCommandMaker : public StopCommandMaker {
  public:
    VCSAStopCommandMaker(int taskId, RWTime expires, RWEString command, RWEString studyType,
                         RWEString ompHostName, QSXProcessor* processor);
    ~VCSAStopCommandMaker() override;

    void addObject(DataBuffer& buffer, RWCollectable* item) override;

  private:
    RWEString _ompHostName;
};

// The RF call trace study's maker: one row per ECP with the ECP's own stop script as
// COMMAND, and the DN and the polling interval after STUDY_TYPE.
class RFCTStopCommandMaker : public StopCommandMaker {
  public:
    RFCTStopCommandMaker(int taskId, RWTime expires, RWEString studyType, RWEString dn,
                         int pollingInterval, QSXProcessor* processor);
    ~RFCTStopCommandMaker() override;

    RWEString schema() override;
    void addObject(DataBuffer& buffer, RWCollectable* item) override;

  private:
    RWEString _dn;
    int _pollingInterval;
};

// A PLM mode's maker for one host: one row per record (a Cell for modes 3, 4 and 7 to 15,
// whose `command` is taken, else a VoiceLAF with its stopCommand()) whose command followed
// by a line end occurs in the ECP's short stop script, that is whose start was confirmed;
// the others are skipped. The rows carry PLMMODE after STUDY_TYPE. Without long logs the
// first stored row is announced once ("Stop command(s) for PLM mode n ...").
class PLMStopCommandMaker : public StopCommandMaker {
  public:
    PLMStopCommandMaker(int taskId, RWTime expires, RWEString studyType, int plmMode,
                        RWEString ompHostName, QSXProcessor* processor,
                        RWEString startedStopCommands);
    ~PLMStopCommandMaker() override;

    RWEString schema() override;
    void addObject(DataBuffer& buffer, RWCollectable* record) override;

    // True for the modes whose records are cells.
    static bool cellMode(int plmMode);

  private:
    int _plmMode;
    RWEString _ompHostName;
    RWEString _startedStopCommands;
};
