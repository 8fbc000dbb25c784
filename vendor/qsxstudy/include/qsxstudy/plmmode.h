// The PLM modes of a study definition: the mode row with its channels and stop-command
// records, the script frame every mode builds its blocks with, and mode 1 (every voice LAF
// of every antenna of every cell of an ECP).
//
// The frame splices network and study values into the script the operations host's shell
// parses, so each value is checked first (qsxValidValue: local keys, channels and the carrier
// of the digit class, the other values of the name class); the frame functions refuse any
// value that fails with CvException "Invalid value for <column>: <value>".
#pragma once

#include <utility>
#include <vector>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class CvTokenizer;
class ECP;
class PLMDef;
class QSXProcessor;

namespace plm {

// Element options in order: the option ("-c", "-a", "-g", "-v", "-b", "-s", "-G") and its
// value, written " -c 12". Local keys, channels and the carrier are digits (the carrier
// may be empty); the service option and the generation type words or empty.
using Options = std::vector<std::pair<const char*, RWEString>>;
RWEString optionText(const Options& options);

// " study on VoiceLAF " for modes 1, 2 and 6, " study on Cell " otherwise.
RWEString target(int mode);
// "/omp/bin/FTplmstart -w scoping3 -m " + n + options + " -t " + tag + ";\n".
RWEString startCommand(int mode, const Options& options, const RWEString& tag);
// The if / then / else / fi block around a start command.
RWEString startBlock(const RWEString& startCommand, const RWEString& id, int mode,
                     const RWEString& fullKey);
// Id + ": Started PLM mode " + n + target + full key.
RWEString startedLine(const RWEString& id, int mode, const RWEString& fullKey);
// "/omp/bin/FTplmstop -w scoping4 -m " + n + options + " -s " + seconds +
// " -P -D /omp-data/logs/plm -o " + data file, with " &" unless `background` is false.
RWEString stopCommand(int mode, const Options& options, int retrieveDelaySeconds,
                      const RWEString& dataFile, bool background = true);
// The stop block of a stop command (without its line end). A background command runs in a
// subshell of its own whose pid joins $stop_pids, so that its status is seen.
RWEString stopBlock(const RWEString& stopCommand, const RWEString& id, int mode,
                    const RWEString& fullKey);

}  // namespace plm

// One PLM mode: a collectable integer (the mode number) with the row's values.
class PLMMode : public RWCollectableInt {
  public:
    // The 14 columns: plmmode, carrier, serviceoption, generationtype, selectionmethod,
    // ampsdistribution, tdmadistribution, totaldistribution, distributionmethod, sortby,
    // selectfromlist, rangefrom, rangeto, excludeace (numbers as atoi reads them).
    explicit PLMMode(CvTokenizer& row);
    // The row values only: the lists of the copy start empty.
    PLMMode(const PLMMode& row);
    PLMMode& operator=(const PLMMode&) = delete;
    ~PLMMode() override;

    int mode() const { return value(); }
    // Takes the channel over; kept in arrival order.
    void addChannel(RWCollectableInt* channel);
    const RWOrdered& channels() const { return _channels; }
    RWOrdered& stopCommandRecords() { return _records; }
    RWOrdered& cellStopCommandRecords() { return _cellRecords; }

    virtual void startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                             std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                             PLMDef* definition);
    // Always empty.
    virtual RWEString stopScript(ECP* ecp, QSXProcessor* processor, PLMDef* definition);
    // Stores the stop-command records through a PLMStopCommandMaker for the host, expiring
    // after the duration and the retrieve delay, then destroys them. Exceptions pass out
    // and leave the records.
    virtual void storeStopCommands(RWEString ompHostName, QSXProcessor* processor,
                                   PLMDef* definition);

    RWEString carrier;
    RWEString serviceoption;
    RWEString generationtype;
    RWEString selectionmethod;
    int ampsdistribution = 0;
    int tdmadistribution = 0;
    int totaldistribution = 0;
    RWEString distributionmethod;
    RWEString sortby;
    RWEString selectfromlist;
    int rangefrom = 0;
    int rangeto = 0;
    int excludeace = 0;

  protected:
    // Preamble + text to the log at level 2, with a line end unless it has one; the
    // text without that line end becomes the start message when asked.
    static void message(QSXProcessor* processor, PLMDef* definition, const RWEString& text,
                        bool startMessage = false);
    // The study's constraint function answers 1 for the instance and this mode.
    bool refusedByConstraint(QSXProcessor* processor, const RWEString& instanceId,
                             const char* function = "qsx.PLM1_6_Constraint") const;
    // The frame for one element that passed its checks: every text is built (and its
    // values checked) first, then the start command, the start block, the expected line,
    // the stop-command list entry and the stop block are appended. Answers the stop
    // command, which the caller's record carries.
    RWEString frame(PLMDef* definition, RWEString& startScript, RWEString& startCommands,
                    std::vector<RWEString>& expectedLines, const plm::Options& startOptions,
                    const plm::Options& stopOptions, const RWEString& fullKey,
                    bool background = true) const;
    // Logs and sends (1002) "Task <id>, ECP <key>: Invalid value for <column>: <value>".
    static void invalidValue(QSXProcessor* processor, PLMDef* definition, ECP* ecp,
                             const char* column, const RWEString& value);
    // What storeStopCommands does, over one record list (the voice LAF or the cell records).
    void storeRecords(RWOrdered& records, const RWEString& ompHostName, QSXProcessor* processor,
                      PLMDef* definition);

    RWOrdered _channels;
    RWOrdered _records;
    RWOrdered _cellRecords;
};

// Mode 1: one block per voice LAF, options " -c cell -a antenna -g voice LAF".
class PLMMode1 : public PLMMode {
  public:
    PLMMode1(PLMMode& row, PLMDef* definition);
    ~PLMMode1() override;
    void startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                     std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                     PLMDef* definition) override;

  private:
    [[maybe_unused]] PLMDef* _definition;
};
