// VCSADef: the study definition of a "VCSA Study" task: its definition row, its cells with
// their ECPs and, when the study asks for them, the antenna and the carrier chosen per cell
// (VCSADefReader); the start and stop times fixed at configure; per ECP one scheduling
// program with a verification per cell, the failed cells dropped by the task log, and one
// stop-command row per started cell. The host ends the study itself, so stop only deletes
// the stored rows.
//
//   VCSADef def("17", log);
//   def.configure(processor.localQuery, 17, log);   // rows, times, duration + wait
//   def.run(&task, &processor);                      // 0 when an ECP started cells
#pragma once

#include "hubclient/xmlresponse.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "qsxstudy/qsxdef.h"

class Cell;
class CvTokenizer;
class ECP;
class QSXProcessor;
class QSXTask;
class XMLQueryInterface;

class VCSADef : public BaseQSXDef, public XMLResponseTarget {
  public:
    VCSADef(const RWEString& id, LogUser& log);
    ~VCSADef() override;

    // Reads the definition (VCSADefReader), expands the data file, fixes the times and
    // adds the wait until the start to the duration; 0. Reader failures pass out.
    int configure(XMLQueryInterface* query, int taskId, LogUser& log) override;
    // Starts the study on every ECP's host: 0 when an ECP has started cells, else 1.
    int run(QSXTask* task, QSXProcessor* proc) override;
    // Deletes the task's stored stop commands: 1 when deleted, else 0. Runs nothing remote.
    int stop(QSXTask* task, QSXProcessor* proc) override;
    RWEString type() const override { return "vcsa"; }

    // The cell's scheduling command (replaces `out`); startedBefore 0 gives " -N ", else " -A ".
    virtual void startCommand(Cell* cell, int startedBefore, RWEString& out);
    // Appends the cell's verification branch to `out`.
    virtual void verifyCommand(Cell* cell, RWEString& out);
    // startTime, stopTime and minutesToStart from the clock now.
    virtual void startStopTime();
    // The letters of the selected events A to M.
    virtual RWEString eventList() const;
    virtual RWEString stopScript() const { return RWEString(); }
    // The row callback, by the expected section "VCSADef", "Cells", "Antennas" or
    // "Carriers"; any other section ignores the row.
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& row) override;
    void addVCSADef(CvTokenizer& row);
    void addAntenna(CvTokenizer& row);
    void addCarrier(CvTokenizer& row);

    int directionalSetup() const { return _directionalSetupFlag; }
    int carrierData() const { return _carrierDataFlag; }
    RWEString singleDN() const { return _singleDN; }
    int pollingInterval() const { return _pollingInterval; }
    RWEString jobId() const { return _jobId; }
    RWTime startTime() const { return _startTime; }
    RWTime stopTime() const { return _stopTime; }
    int minutesToStart() const { return _minutesToStart; }

    // One "N/A" stop-command row per started cell of the ECP, through the data server.
    void storeStopCommands(int taskId, ECP* ecp, QSXProcessor* proc);
    // Drops from the ECP's started cells those the task log reports as failed.
    void removeFailedCells(QSXProcessor* proc, ECP* ecp);

  private:
    // The antenna (carrier false) or carrier of a listed cell; other rows are dropped.
    void addChoice(CvTokenizer& row, bool antenna);
    // The per-cell values spliced into the ECP's program pass the value checks.
    bool cellValuesValid(QSXProcessor* proc, ECP* ecp, Cell* cell);

    int _eventFlags[13] = {};
    int _directionalSetupFlag = 0;
    int _carrierDataFlag = 0;
    RWEString _singleDN;
    int _pollingInterval = 0;
    RWTime _startTime;
    RWTime _stopTime;
    int _minutesToStart = 0;
};

// Reads a VCSA task's definition row, its cell rows and (by the definition's flags) its
// antenna and carrier rows on one request, reset between the passes. With CV_LONG_LOGS
// set each answer goes to standard output. A CvException gets the context
// "processing: \"<last answer>\"".
class VCSADefReader {
  public:
    VCSADefReader(XMLQueryInterface* queryInterface, int taskId);
    virtual ~VCSADefReader();
    int qsxId() const { return _taskId; }
    RWEString vcsaDefSQL() const;
    RWEString cellsSQL() const;
    RWEString antennasSQL() const;
    RWEString carriersSQL() const;
    void read(VCSADef& definition);

  private:
    XMLQueryInterface* _queryInterface;
    int _taskId;
};
