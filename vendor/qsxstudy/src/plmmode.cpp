#include "qsxstudy/plmmode.h"

#include <cstring>

#include "hubclient/bulkinstanceloader.h"
#include "hubclient/dsconnection.h"
#include "kit/leadingnumber.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/constraintchecker.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/networkentities.h"
#include "qsxstudy/plmdef.h"
#include "qsxstudy/qsxprocessor.h"
#include "qsxstudy/statusline.h"
#include "qsxstudy/stopcommandmaker.h"
#include "qsxstudy/valuecheck.h"

namespace {

RWEString decimal(int n) {
    return RWEString(n, RWEString::formatInt);
}

int number(const RWEString& text) {
    return rwLeadingInt(text.data());
}

// The echo that opens both branches' lines: an empty line and the host's time stamp.
const RWEString kThenEcho = "then " + qsxstatus::stampedEcho(true);
const RWEString kElseEcho = "else " + qsxstatus::stampedEcho(true);

void require(bool ok, const char* column, const RWEString& value) {
    if (!ok) throw CvException(RWEString("Invalid value for ") + column + ": " + value);
}

const char* columnOf(const char* option) {
    if (!std::strcmp(option, "-c") || !std::strcmp(option, "-a") || !std::strcmp(option, "-g"))
        return "localkey";
    if (!std::strcmp(option, "-v")) return "channel";
    if (!std::strcmp(option, "-b")) return "carrier";
    if (!std::strcmp(option, "-s")) return "serviceoption";
    if (!std::strcmp(option, "-G")) return "generationtype";
    return nullptr;
}

}  // namespace

namespace plm {

RWEString optionText(const Options& options) {
    RWEString text;
    for (const auto& [option, value] : options) {
        const char* column = columnOf(option);
        if (!column) throw CvException(RWEString("Unknown PLM option: ") + option);
        // Only the carrier, the service option and the generation type may be empty.
        const bool key = !std::strcmp(column, "localkey") || !std::strcmp(column, "channel");
        const int kind = key || !std::strcmp(column, "carrier") ? QSX_DIGITS : QSX_NAME;
        const bool ok = (!key && value.length() == 0) || qsxValidValue(value, kind);
        require(ok, column, value);
        text += RWEString(" ") + option + " " + value;
    }
    return text;
}

RWEString target(int mode) {
    return mode == 1 || mode == 2 || mode == 6 ? " study on VoiceLAF " : " study on Cell ";
}

RWEString startCommand(int mode, const Options& options, const RWEString& tag) {
    const RWEString text = optionText(options);
    require(qsxValidValue(tag, QSX_NAME), "tag", tag);
    return "/omp/bin/FTplmstart -w scoping3 -m " + decimal(mode) + text + " -t " + tag + ";\n";
}

RWEString startedLine(const RWEString& id, int mode, const RWEString& fullKey) {
    return id + ": Started PLM mode " + decimal(mode) + target(mode) + fullKey;
}

RWEString startBlock(const RWEString& startCommand, const RWEString& id, int mode,
                     const RWEString& fullKey) {
    require(qsxValidValue(id, QSX_NAME), "id", id);
    require(qsxValidValue(fullKey, QSX_NAME), "fullkey", fullKey);
    return "if " + startCommand + kThenEcho + startedLine(id, mode, fullKey) + "\";\n" + kElseEcho +
           id + ": Failed to start PLM mode " + decimal(mode) + target(mode) + fullKey +
           ".\"; status=1;\n" + "fi; \n";
}

RWEString stopCommand(int mode, const Options& options, int retrieveDelaySeconds,
                      const RWEString& dataFile, bool background) {
    const RWEString text = optionText(options);
    require(qsxValidValue(dataFile, QSX_NAME), "datafile", dataFile);
    return "/omp/bin/FTplmstop -w scoping4 -m " + decimal(mode) + text + " -s " +
           decimal(retrieveDelaySeconds) + " -P -D /omp-data/logs/plm -o " + dataFile +
           (background ? " &" : "");
}

RWEString stopBlock(const RWEString& stopCommand, const RWEString& id, int mode,
                    const RWEString& fullKey) {
    require(qsxValidValue(id, QSX_NAME), "id", id);
    require(qsxValidValue(fullKey, QSX_NAME), "fullkey", fullKey);
    const RWEString stopped = id + ": Stopped PLM mode " + decimal(mode) + target(mode) + fullKey;
    const RWEString failed =
        id + ": Failed to stop PLM mode " + decimal(mode) + target(mode) + fullKey;
    const size_t n = stopCommand.length();
    if (n >= 2 && std::strcmp(stopCommand.data() + n - 2, " &") == 0) {
        // "if cmd &" would test an asynchronous list, whose status is always 0: the
        // command runs in the foreground of a background subshell instead, and the stop
        // script waits for the pids collected in $stop_pids.
        return "( if " + RWEString(stopCommand.data(), n - 2) + "\n" + kThenEcho + stopped +
               "\";\n" + kElseEcho + failed + ".\";" + "exit 1;\n" +
               "fi ) & stop_pids=\"$stop_pids $!\";\n" + "sleep 2; \n";
    }
    return "if " + stopCommand + "\n" + kThenEcho + stopped + "\";\n" + kElseEcho + failed +
           ".\";" + "status=1;\n" + "fi; \n" + "sleep 2; \n";
}

}  // namespace plm

PLMMode::PLMMode(CvTokenizer& row) : RWCollectableInt(number(row.next())) {
    carrier = row.next();
    serviceoption = row.next();
    generationtype = row.next();
    selectionmethod = row.next();
    ampsdistribution = number(row.next());
    tdmadistribution = number(row.next());
    totaldistribution = number(row.next());
    distributionmethod = row.next();
    sortby = row.next();
    selectfromlist = row.next();
    rangefrom = number(row.next());
    rangeto = number(row.next());
    excludeace = number(row.next());
}

PLMMode::PLMMode(const PLMMode& row)
    : RWCollectableInt(row.value()),
      carrier(row.carrier),
      serviceoption(row.serviceoption),
      generationtype(row.generationtype),
      selectionmethod(row.selectionmethod),
      ampsdistribution(row.ampsdistribution),
      tdmadistribution(row.tdmadistribution),
      totaldistribution(row.totaldistribution),
      distributionmethod(row.distributionmethod),
      sortby(row.sortby),
      selectfromlist(row.selectfromlist),
      rangefrom(row.rangefrom),
      rangeto(row.rangeto),
      excludeace(row.excludeace) {}

PLMMode::~PLMMode() {
    _channels.clearAndDestroy();
    _records.clearAndDestroy();
    _cellRecords.clearAndDestroy();
}

void PLMMode::addChannel(RWCollectableInt* channel) {
    _channels.append(channel);
}

void PLMMode::startScript(ECP*, RWEString&, RWEString&, std::vector<RWEString>&, QSXProcessor*,
                          PLMDef*) {}

RWEString PLMMode::stopScript(ECP*, QSXProcessor*, PLMDef*) {
    return RWEString();
}

void PLMMode::storeStopCommands(RWEString ompHostName, QSXProcessor* processor,
                                PLMDef* definition) {
    storeRecords(_records, ompHostName, processor, definition);
}

void PLMMode::storeRecords(RWOrdered& records, const RWEString& ompHostName,
                           QSXProcessor* processor, PLMDef* definition) {
    if (!processor || !processor->dataServer)
        throw CvException("No data server to store the stop commands.");
    const RWTime expires = RWTime() + 60L * (definition->duration() + definition->retrieveDelay());
    PLMStopCommandMaker maker(definition->taskIdNumber(), expires, "plm", mode(), ompHostName,
                              processor, definition->shortStopScript());
    auto it = records.newIterator();
    BulkInstanceLoader(*processor->dataServer, maker).bulkInsert(*it);
    records.clearAndDestroy();
}

void PLMMode::message(QSXProcessor* processor, PLMDef* definition, const RWEString& text,
                      bool startMessage) {
    const size_t n = text.length();
    const bool ended = n > 0 && text[n - 1] == '\n';
    const RWEString bare = ended ? RWEString(text.data(), n - 1) : text;
    processor->log((processor->preamble() + bare + "\n").data(), 2);
    if (startMessage) definition->startMessage(bare);
}

bool PLMMode::refusedByConstraint(QSXProcessor* processor, const RWEString& instanceId,
                                  const char* function) const {
    ConstraintChecker checker(processor->localQuery, number(instanceId), decimal(mode()), function);
    return checker.check() == 1;
}

void PLMMode::invalidValue(QSXProcessor* processor, PLMDef* definition, ECP* ecp,
                           const char* column, const RWEString& value) {
    const RWEString text = "Task " + decimal(definition->taskIdNumber()) + ", ECP " +
                           ecp->fullKey() + ": Invalid value for " + column + ": " + value;
    message(processor, definition, text);
    processor->sendStatus(definition->taskIdNumber(), 1002, text);
}

RWEString PLMMode::frame(PLMDef* definition, RWEString& startScript, RWEString& startCommands,
                         std::vector<RWEString>& expectedLines, const plm::Options& startOptions,
                         const plm::Options& stopOptions, const RWEString& fullKey,
                         bool background) const {
    const int n = mode();
    const RWEString id = definition->Id();
    const RWEString start = plm::startCommand(n, startOptions, definition->tag());
    const RWEString block = plm::startBlock(start, id, n, fullKey);
    const RWEString stop = plm::stopCommand(n, stopOptions, definition->retrieveDelayInSeconds(),
                                            definition->dataFile(), background);
    const RWEString stopBlock = plm::stopBlock(stop, id, n, fullKey);
    startCommands += start;
    startScript += block;
    expectedLines.push_back(plm::startedLine(id, n, fullKey));
    definition->stopCommands().push_back(stop + "\n");
    definition->stopBlocks().push_back(stopBlock);
    return stop;
}

PLMMode1::PLMMode1(PLMMode& row, PLMDef* definition) : PLMMode(row), _definition(definition) {}

PLMMode1::~PLMMode1() = default;

void PLMMode1::startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                           std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                           PLMDef* definition) {
    // Records left by an earlier ECP (whose starts all failed) must not reach this ECP's
    // insert: its commands could be confirmed here under the other ECP's instances.
    _records.clearAndDestroy();
    _cellRecords.clearAndDestroy();
    const RWEString id = definition->Id();
    const RWSortedVector& cells = ecp->cellList();
    for (size_t c = 0; c < cells.entries(); ++c) {
        const auto* cell = static_cast<const Cell*>(cells(c));
        const RWEString cellKey(static_cast<const RWCString&>(*cell));
        if (cell->antennaList.entries() == 0) {
            message(processor, definition,
                    "ERROR: Task " + id + " cannot start PLM mode 1 on cell " + cellKey +
                        " because there is no antenna on this cell in this scenario.",
                    true);
            continue;
        }
        for (size_t a = 0; a < cell->antennaList.entries(); ++a) {
            const auto* antenna = static_cast<const Antenna*>(cell->antennaList(a));
            const RWSortedVector& lafs = antenna->voiceLAFs();
            if (lafs.entries() == 0) {
                message(processor, definition,
                        "ERROR: Task " + id + " cannot start PLM mode 1 on antenna " +
                            antenna->fullKey() +
                            " because there is no server group on this antenna in this scenario.");
                continue;
            }
            for (size_t v = 0; v < lafs.entries(); ++v) {
                const auto* laf = static_cast<const VoiceLAF*>(lafs(v));
                // Every value spliced into the script is checked before anything is asked.
                const std::pair<const char*, RWEString> values[4] = {
                    {"localkey", cell->localKey},
                    {"localkey", antenna->localKey()},
                    {"localkey", laf->localKey()},
                    {"fullkey", laf->fullKey()}};
                bool valid = true;
                for (int i = 0; i < 4 && valid; ++i) {
                    valid = qsxValidValue(values[i].second, i < 3 ? QSX_DIGITS : QSX_NAME);
                    if (!valid)
                        invalidValue(processor, definition, ecp, values[i].first, values[i].second);
                }
                if (!valid) continue;
                if (refusedByConstraint(processor, laf->instanceId())) {
                    message(processor, definition,
                            "Error: Task " + decimal(definition->taskIdNumber()) +
                                " PLM study for VoiceLAF: " + laf->fullKey() +
                                " PLM mode 1 Study is already running.\n");
                    continue;
                }
                const plm::Options options = {
                    {"-c", cell->localKey}, {"-a", antenna->localKey()}, {"-g", laf->localKey()}};
                const RWEString stop = frame(definition, startScript, startCommands, expectedLines,
                                             options, options, laf->fullKey());
                auto* record = new VoiceLAF(laf->instanceId());
                record->stopCommand(stop);
                _records.append(record);
            }
        }
    }
}
