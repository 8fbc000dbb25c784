#include "qsxstudy/plmmodes.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/channelreader.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/networkentities.h"
#include "qsxstudy/plmdef.h"
#include "qsxstudy/qsxprocessor.h"
#include "qsxstudy/valuecheck.h"

namespace {

RWEString decimal(int n) {
    return RWEString(n, RWEString::formatInt);
}

RWEString messageOf(const CvException& e) {
    const char* why = e.why();
    return why ? RWEString(why) : RWEString();
}

RWEString keyOf(const RWCollectable* item) {
    return RWEString(static_cast<const RWCString&>(*static_cast<const RWCollectableString*>(item)));
}

// A sorted channel list that destroys its channels however the scope is left.
struct OwnedChannels {
    RWSortedVector list;
    OwnedChannels() = default;
    OwnedChannels(const OwnedChannels&) = delete;
    OwnedChannels& operator=(const OwnedChannels&) = delete;
    ~OwnedChannels() { list.clearAndDestroy(); }
};

// One value spliced into the script: its column, its text and its class.
struct Value {
    const char* column;
    RWEString text;
    int kind;
};

// The first value that fails its check, or null.
const Value* invalid(const std::vector<Value>& values) {
    for (const Value& v : values)
        if (!qsxValidValue(v.text, v.kind)) return &v;
    return nullptr;
}

// The channel reader's two statements on one request for the voice LAF, into `first` and
// `second` with the given selection method.
void readChannels(const PLMMode& mode, const VoiceLAF& laf, RWSortedVector& first,
                  RWSortedVector& second, const RWEString& method, QSXProcessor* processor) {
    ChannelReader reader(first, second, mode.excludeace, laf.instanceId(), mode.sortby,
                         laf.seqth(), laf.seqthT(), mode.selectfromlist, method, mode.rangefrom,
                         mode.rangeto);
    XMLResponse response(&reader);
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    XMLQueryInterface* query = processor ? processor->localQuery : nullptr;
    for (int i = 0; i < 2; ++i) {
        request.addSql(i == 0 ? reader.sqlVIC() : reader.sqlVIS(), RWEString());
        if (!query) throw CvException("No database connection to ask.");
        SmartPtr<CvXMLElement> answer(query->executeQuery(request));
        if (!answer.get()) throw CvException("No response from the database.");
        if (answer->getNodeName() == "ERROR")
            throw CvException("Failed executing XML/SQL query: " + answer->getAttribute("Message"));
        response.parse(CvXMLio::writeToString(answer.get()), FlatXMLResponse::START);
        if (i == 0) request.reset();
    }
}

// Whether either list holds a channel of number n.
bool holds(const RWSortedVector& first, const RWSortedVector& second, int n) {
    const Channel probe(n);
    return first.find(&probe) || second.find(&probe);
}

}  // namespace

// ---- modes 2 and 5 ----

PLMMode2::PLMMode2(PLMMode& row, PLMDef* definition) : PLMMode(row), _definition(definition) {}

PLMMode2::~PLMMode2() = default;

int PLMMode2::configureChannels(VoiceLAF* voiceLAF, QSXProcessor* processor) {
    RWSortedVector& amps = voiceLAF->ampsChannels();
    RWSortedVector& tdma = voiceLAF->tdmaChannels();
    amps.clearAndDestroy();
    tdma.clearAndDestroy();
    readChannels(*this, *voiceLAF, amps, tdma, selectionmethod, processor);
    if (selectionmethod != "Manual") return 0;
    int missing = 0;
    std::vector<int> kept;
    for (size_t i = 0; i < _channels.entries(); ++i) {
        const int n = static_cast<const RWCollectableInt*>(_channels(i))->value();
        if (holds(amps, tdma, n)) {
            kept.push_back(n);
            continue;
        }
        message(processor, _definition,
                "WARNING: Channel " + decimal(n) + " is not equipped on VoiceLAF " +
                    voiceLAF->fullKey() + ".\nThis channel will not be included in PLM Mode " +
                    decimal(mode()));
        ++missing;
    }
    amps.clearAndDestroy();
    tdma.clearAndDestroy();
    std::stable_sort(kept.begin(), kept.end());
    for (int n : kept) amps.insert(new Channel(n));
    return missing;
}

void PLMMode2::startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                           std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                           PLMDef* definition) {
    _records.clearAndDestroy();
    _cellRecords.clearAndDestroy();
    const int n = mode();
    const RWEString id = definition->Id();
    const RWEString taskId = decimal(definition->taskIdNumber());
    if (n == 5 && !ecp->f368()) {
        message(processor, definition,
                "ERROR: Task " + id + " cannot start PLM mode 5 on system " + ecp->fullKey() +
                    " because PLM Mode 5 Feature is not active on this ECP.",
                true);
        return;
    }
    const bool all = selectionmethod == "All";
    const RWSortedVector& cells = ecp->cellList();
    for (size_t c = 0; c < cells.entries(); ++c) {
        const auto* cell = static_cast<const Cell*>(cells(c));
        if (cell->antennaList.entries() == 0) {
            message(processor, definition,
                    "ERROR: Task " + id + " cannot start PLM mode " + decimal(n) + " on cell " +
                        keyOf(cell) + " because there is no antenna on this cell in this scenario.",
                    true);
            continue;
        }
        for (size_t a = 0; a < cell->antennaList.entries(); ++a) {
            const auto* antenna = static_cast<const Antenna*>(cell->antennaList(a));
            const RWSortedVector& lafs = antenna->voiceLAFs();
            if (lafs.entries() == 0) {
                message(processor, definition,
                        "ERROR: Task " + id + " cannot start PLM mode " + decimal(n) +
                            " on antenna " + antenna->fullKey() +
                            " because there is no server group on this antenna in this scenario.");
                continue;
            }
            for (size_t v = 0; v < lafs.entries(); ++v) {
                auto* laf = static_cast<VoiceLAF*>(lafs(v));
                if (const Value* bad = invalid({{"localkey", cell->localKey, QSX_DIGITS},
                                                {"localkey", antenna->localKey(), QSX_DIGITS},
                                                {"localkey", laf->localKey(), QSX_DIGITS},
                                                {"instanceid", laf->instanceId(), QSX_DIGITS},
                                                {"fullkey", laf->fullKey(), QSX_NAME}})) {
                    invalidValue(processor, definition, ecp, bad->column, bad->text);
                    continue;
                }
                if (refusedByConstraint(processor, laf->instanceId())) {
                    message(processor, definition,
                            "Error: Task " + taskId + ": PLM study for VoiceLAF: " +
                                laf->fullKey() + ", mode" + decimal(n) + " is already running.\n");
                    continue;
                }
                if (!all && configureChannels(laf, processor) != 0)
                    message(processor, definition,
                            "WARNING: Task " + id + " unable to start PLM mode " + decimal(n) +
                                " on " + laf->fullKey() +
                                " for some channels because one or more channels in the list are "
                                "not equipped.");
                const RWSortedVector& ampsList = laf->ampsChannels();
                const RWSortedVector& tdmaList = laf->tdmaChannels();
                if (!all && ampsList.entries() == 0 && tdmaList.entries() == 0) {
                    message(processor, definition,
                            "Task " + taskId + ": Mode " + decimal(n) +
                                " - no channels found for VoiceLAF: " + laf->fullKey());
                    continue;
                }
                int ampsCount = ampsdistribution;
                int tdmaCount = tdmadistribution;
                if (distributionmethod == "Expand") {
                    // Compared as unsigned: a negative count is greater than any list.
                    if (static_cast<uint32_t>(ampsCount) > ampsList.entries())
                        tdmaCount = totaldistribution - static_cast<int>(ampsList.entries());
                    if (static_cast<uint32_t>(tdmaCount) > tdmaList.entries())
                        ampsCount = totaldistribution - static_cast<int>(tdmaList.entries());
                }
                const plm::Options element = {
                    {"-c", cell->localKey}, {"-a", antenna->localKey()}, {"-g", laf->localKey()}};
                plm::Options start = element;
                if (!all) {
                    std::set<int> taken;
                    const auto pass = [&](const RWSortedVector& list, int wanted) {
                        int used = 0;
                        for (size_t i = 0; i < list.entries() && used < wanted; ++i) {
                            const int ch = static_cast<const Channel*>(list(i))->channelNumber();
                            if (!taken.insert(ch).second) continue;
                            start.emplace_back("-v", decimal(ch));
                            ++used;
                        }
                    };
                    pass(ampsList, ampsCount);
                    pass(tdmaList, tdmaCount);
                }
                const RWEString stop = frame(definition, startScript, startCommands,
                                             expectedLines, start, element, laf->fullKey());
                auto* record = new VoiceLAF(laf->instanceId());
                record->stopCommand(stop);
                _records.append(record);
            }
        }
    }
}

// ---- mode 6 ----

PLMMode6::PLMMode6(PLMMode& row, PLMDef* definition) : PLMMode(row), _definition(definition) {}

PLMMode6::~PLMMode6() = default;

int PLMMode6::configureChannels(VoiceLAF* voiceLAF, RWOrdered& chosen, QSXProcessor* processor) {
    OwnedChannels first, second;
    readChannels(*this, *voiceLAF, first.list, second.list, "Manual", processor);
    int missing = 0;
    std::vector<int> kept;
    for (size_t i = 0; i < _channels.entries(); ++i) {
        const int n = static_cast<const RWCollectableInt*>(_channels(i))->value();
        if (holds(first.list, second.list, n)) {
            kept.push_back(n);
            continue;
        }
        message(processor, _definition,
                "WARNING: Channel " + decimal(n) + " is not equipped on VoiceLAF " +
                    voiceLAF->fullKey() + ".\nThis channel will not be included in PLM Mode 6.");
        ++missing;
    }
    chosen.clearAndDestroy();
    std::stable_sort(kept.begin(), kept.end());
    for (int n : kept) chosen.append(new Channel(n));
    return missing;
}

void PLMMode6::startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                           std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                           PLMDef* definition) {
    _records.clearAndDestroy();
    _cellRecords.clearAndDestroy();
    const RWEString id = definition->Id();
    const RWEString taskId = decimal(definition->taskIdNumber());
    if (!ecp->f121()) {
        message(processor, definition,
                "ERROR: Task " + id + " cannot start PLM mode 6 on system " + ecp->fullKey() +
                    " because Series 2 SAT SINAD Induced Handoff (SAT SINAD IHO) Feature is not "
                    "active on this ECP.",
                true);
        return;
    }
    const bool all = selectionmethod == "All";
    const RWSortedVector& cells = ecp->cellList();
    for (size_t c = 0; c < cells.entries(); ++c) {
        const auto* cell = static_cast<const Cell*>(cells(c));
        if (cell->antennaList.entries() == 0) {
            message(processor, definition,
                    "ERROR: Task " + id + " cannot start PLM mode 6 on cell " + keyOf(cell) +
                        " because there is no antenna on this cell in this scenario.",
                    true);
            continue;
        }
        for (size_t a = 0; a < cell->antennaList.entries(); ++a) {
            const auto* antenna = static_cast<const Antenna*>(cell->antennaList(a));
            const RWSortedVector& lafs = antenna->voiceLAFs();
            if (lafs.entries() == 0) {
                message(processor, definition,
                        "ERROR: Task " + id + " cannot start PLM mode 6 on antenna " +
                            antenna->fullKey() +
                            " because there is no server group on this antenna in this scenario.");
                continue;
            }
            for (size_t v = 0; v < lafs.entries(); ++v) {
                auto* laf = static_cast<VoiceLAF*>(lafs(v));
                if (const Value* bad = invalid({{"localkey", cell->localKey, QSX_DIGITS},
                                                {"localkey", antenna->localKey(), QSX_DIGITS},
                                                {"localkey", laf->localKey(), QSX_DIGITS},
                                                {"instanceid", laf->instanceId(), QSX_DIGITS},
                                                {"fullkey", laf->fullKey(), QSX_NAME}})) {
                    invalidValue(processor, definition, ecp, bad->column, bad->text);
                    continue;
                }
                if (refusedByConstraint(processor, laf->instanceId())) {
                    message(processor, definition,
                            "Task " + taskId + " PLM study for VoiceLAF: " + laf->fullKey() +
                                " mode 6 PLM Study is already running.\n");
                    continue;
                }
                RWOrdered chosen;
                struct Drop {
                    RWOrdered& list;
                    ~Drop() { list.clearAndDestroy(); }
                } drop{chosen};
                if (!all && configureChannels(laf, chosen, processor) != 0)
                    message(processor, definition,
                            "WARNING: Task " + id + " can not start PLM mode 6 on " +
                                laf->fullKey() +
                                " for some channels because one or more channels in the list are "
                                "not equipped.");
                if (!all && chosen.entries() == 0) {
                    message(processor, definition,
                            "Task " + taskId + ": Mode 6 - no channels found for VoiceLAF: " +
                                laf->fullKey());
                    continue;
                }
                const plm::Options element = {
                    {"-c", cell->localKey}, {"-a", antenna->localKey()}, {"-g", laf->localKey()}};
                plm::Options start = element;
                if (!all)
                    for (size_t i = 0; i < chosen.entries(); ++i)
                        start.emplace_back(
                            "-v",
                            decimal(static_cast<const Channel*>(chosen(i))->channelNumber()));
                const RWEString stop = frame(definition, startScript, startCommands,
                                             expectedLines, start, element, laf->fullKey());
                auto* record = new VoiceLAF(laf->instanceId());
                record->stopCommand(stop);
                _records.append(record);
            }
        }
    }
}

// ---- mode 3 ----

PLMMode3::PLMMode3(PLMMode& row, PLMDef* definition) : PLMMode(row), _definition(definition) {}

PLMMode3::~PLMMode3() = default;

void PLMMode3::startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                           std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                           PLMDef* definition) {
    _records.clearAndDestroy();
    _cellRecords.clearAndDestroy();
    const RWEString id = definition->Id();
    const RWEString taskId = decimal(definition->taskIdNumber());
    const RWSortedVector& cells = ecp->cellList();
    for (size_t c = 0; c < cells.entries(); ++c) {
        const auto* cell = static_cast<const Cell*>(cells(c));
        const RWEString key = keyOf(cell);
        if (const Value* bad = invalid({{"localkey", cell->localKey, QSX_DIGITS},
                                        {"fullkey", key, QSX_NAME}})) {
            invalidValue(processor, definition, ecp, bad->column, bad->text);
            continue;
        }
        if (refusedByConstraint(processor, cell->instanceId)) {
            message(processor, definition,
                    "Error: Task " + taskId + " cannot start PLM mode 3 on: " + key +
                        " because a mode 3 study is already running on that cell.",
                    true);
            continue;
        }
        if (_channels.entries() == 0) {
            message(processor, definition,
                    "Task " + id + " - unable to start PLM mode 3 on " + key +
                        " because there are no channels in the PLM Mode 3 study definition.",
                    true);
            continue;
        }
        plm::Options element = {{"-c", cell->localKey}};
        if (cell->kivarro()) {
            if (cell->antennaList.entries() == 0) {
                message(processor, definition,
                        "ERROR: Task " + id + " cannot start PLM mode 3 on " + key +
                            " because there is no antenna on this kivarro cell in the scenario.",
                        true);
                continue;
            }
            const auto* first = static_cast<const Antenna*>(cell->antennaList(0));
            if (!qsxValidValue(first->localKey(), QSX_DIGITS)) {
                invalidValue(processor, definition, ecp, "localkey", first->localKey());
                continue;
            }
            element.emplace_back("-a", first->localKey());
        }
        plm::Options start = element;
        std::vector<Value> channels;
        for (size_t i = 0; i < _channels.entries(); ++i) {
            const RWEString ch = decimal(static_cast<const RWCollectableInt*>(_channels(i))->value());
            start.emplace_back("-v", ch);
            channels.push_back({"channel", ch, QSX_DIGITS});
        }
        // A listed channel is a number of the row; a negative one is no option value.
        if (const Value* bad = invalid(channels)) {
            invalidValue(processor, definition, ecp, bad->column, bad->text);
            continue;
        }
        const RWEString stop =
            frame(definition, startScript, startCommands, expectedLines, start, element, key);
        auto* record = new Cell(key, cell->instanceId, cell->localKey);
        record->command = stop;
        _cellRecords.append(record);
    }
}

void PLMMode3::storeStopCommands(RWEString ompHostName, QSXProcessor* processor,
                                 PLMDef* definition) {
    storeRecords(_cellRecords, ompHostName, processor, definition);
}

int PLMMode3::checkChannels(Cell* cell, RWOrdered& equippedChannels, QSXProcessor* processor) {
    std::vector<const VoiceLAF*> lafs;
    const size_t antennas = cell->antennaList.entries();
    if (cell->kivarro() && antennas == 0) return 0;
    for (size_t a = 0; a < (cell->kivarro() ? 1 : antennas); ++a) {
        const auto* antenna = static_cast<const Antenna*>(cell->antennaList(a));
        for (size_t v = 0; v < antenna->voiceLAFs().entries(); ++v)
            lafs.push_back(static_cast<const VoiceLAF*>(antenna->voiceLAFs()(v)));
    }
    OwnedChannels first, second;
    for (const VoiceLAF* laf : lafs)
        readChannels(*this, *laf, first.list, second.list, "Manual", processor);
    std::vector<int> equipped;
    int warnings = 0;
    for (size_t i = 0; i < _channels.entries(); ++i) {
        const int n = static_cast<const RWCollectableInt*>(_channels(i))->value();
        if (holds(first.list, second.list, n)) {
            equipped.push_back(n);
            continue;
        }
        message(processor, _definition,
                "WARNING: Channel " + decimal(n) + " is not equipped on cell " + keyOf(cell) +
                    ".\nThis channel will not be included in PLM Mode 3.\n");
        ++warnings;
    }
    std::stable_sort(equipped.begin(), equipped.end());
    equippedChannels.clearAndDestroy();
    for (int n : equipped) equippedChannels.append(new Channel(n));
    return warnings;
}

// ---- mode 4 ----

PLMMode4::PLMMode4(PLMMode& row, PLMDef* definition) : PLMMode(row), _definition(definition) {}

PLMMode4::~PLMMode4() = default;

void PLMMode4::startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                           std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                           PLMDef* definition) {
    _records.clearAndDestroy();
    _cellRecords.clearAndDestroy();
    const RWEString taskId = decimal(definition->taskIdNumber());
    const RWSortedVector& cells = ecp->cellList();
    for (size_t c = 0; c < cells.entries(); ++c) {
        const auto* cell = static_cast<const Cell*>(cells(c));
        const RWEString key = keyOf(cell);
        if (const Value* bad = invalid({{"localkey", cell->localKey, QSX_DIGITS},
                                        {"fullkey", key, QSX_NAME}})) {
            invalidValue(processor, definition, ecp, bad->column, bad->text);
            continue;
        }
        if (refusedByConstraint(processor, cell->instanceId)) {
            message(processor, definition,
                    "Error: Task " + taskId + " cannot start PLM mode 4 on " + key +
                        " because a mode 4 Study is already running on that cell.",
                    true);
            continue;
        }
        std::vector<plm::Options> forms;
        if (cell->dsetup == "y") {
            for (size_t a = 0; a < cell->antennaList.entries(); ++a) {
                const auto* antenna = static_cast<const Antenna*>(cell->antennaList(a));
                if (!qsxValidValue(antenna->localKey(), QSX_DIGITS)) {
                    invalidValue(processor, definition, ecp, "localkey", antenna->localKey());
                    continue;
                }
                forms.push_back({{"-c", cell->localKey}, {"-a", antenna->localKey()}});
            }
        } else {
            forms.push_back({{"-c", cell->localKey}});
        }
        for (const plm::Options& options : forms) {
            const RWEString stop = frame(definition, startScript, startCommands, expectedLines,
                                         options, options, key, false);
            auto* record = new Cell(key, cell->instanceId, cell->localKey);
            record->command = stop;
            _cellRecords.append(record);
        }
    }
}

void PLMMode4::storeStopCommands(RWEString ompHostName, QSXProcessor* processor,
                                 PLMDef* definition) {
    storeRecords(_cellRecords, ompHostName, processor, definition);
}

// ---- modes 7 to 15 ----

PLMMode7::PLMMode7(PLMMode& row, PLMDef* definition) : PLMMode(row), _definition(definition) {}

PLMMode7::~PLMMode7() = default;

int PLMMode7::checkCarrier(RWEString, QSXProcessor* processor) {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.startProcedure("harnex_generic.CCarr_Eq");
    // The argument carries its value: one without it would ask about no carrier.
    request.addProcedureArg("INT", carrier, "carrierId", true);
    request.endNode();
    try {
        XMLQueryInterface* query = processor ? processor->localQuery : nullptr;
        if (!query) throw CvException("No database connection to ask.");
        SmartPtr<CvXMLElement> answer(query->executeQuery(request));
        if (!answer.get()) throw CvException("No response from the database.");
        if (answer->getNodeName() == "ERROR") {
            const RWEString text =
                "Failed executing XML/SQL query: " + answer->getAttribute("Message");
            message(processor, _definition, text);
            throw CvException(text);
        }
        int result = 0;
        const RWOrdered args = answer->getNamedElements("DATASET.ARG");
        for (size_t i = 0; i < args.entries(); ++i) {
            const auto* arg = static_cast<const CvXMLElement*>(args.at(i));
            if (arg->getAttribute("Name") != "ReturnValue") continue;
            const RWEString value = arg->getAttribute("Value");
            result = rwLeadingInt(value.data());
            message(processor, _definition, "Equipped Carrier ReturnValue = " + value + "\n");
        }
        return result;
    } catch (CvException& e) {
        const RWEString text =
            "Failed calling stored function harnex_generic.CCarr_Eq " + messageOf(e);
        e.context(text);
        message(processor, _definition, text);
        throw;
    }
}

void PLMMode7::startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                           std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                           PLMDef* definition) {
    _records.clearAndDestroy();
    _cellRecords.clearAndDestroy();
    const int n = mode();
    const RWEString id = definition->Id();
    const RWEString taskId = decimal(definition->taskIdNumber());
    if (!ecp->f545()) {
        message(processor, definition,
                "ERROR: Task " + id + " cannot start PLM CDMA mode " + decimal(n) +
                    " on system " + ecp->fullKey() +
                    " because CDMA FER/PLM Feature is not active on this ECP.",
                true);
        return;
    }
    const RWSortedVector& cells = ecp->cellList();
    for (size_t c = 0; c < cells.entries(); ++c) {
        const auto* cell = static_cast<const Cell*>(cells(c));
        const RWEString key = keyOf(cell);
        if (const Value* bad = invalid({{"localkey", cell->localKey, QSX_DIGITS},
                                        {"instanceid", cell->instanceId, QSX_DIGITS},
                                        {"fullkey", key, QSX_NAME}})) {
            invalidValue(processor, definition, ecp, bad->column, bad->text);
            continue;
        }
        if (definition->checkTechType(processor->localQuery, cell->instanceId) != 0) {
            message(processor, definition,
                    "ERROR: Cannot start PLM mode " + decimal(n) + " on " + key +
                        " not a CDMA type.",
                    true);
            continue;
        }
        bool withCarrier = carrier.length() != 0;
        if (withCarrier && checkCarrier(cell->instanceId, processor) == 0) {
            message(processor, definition,
                    "WARNING: Task " + id + " Carrier " + carrier + " specified in plm mode " +
                        decimal(n) + " does not match for cell " + key +
                        ". PLM study will collect data on all carriers.\n");
            withCarrier = false;
        }
        if (refusedByConstraint(processor, cell->instanceId, "qsx.PLM7_15_Constraint")) {
            message(processor, definition,
                    "Error: Task " + taskId + " cannot start PLM mode " + decimal(n) +
                        " on cell " + key +
                        " because 2 CDMA modes are already running on this cell.",
                    true);
            continue;
        }
        plm::Options stopOptions = {{"-c", cell->localKey}};
        if (withCarrier) stopOptions.emplace_back("-b", carrier);
        plm::Options start = stopOptions;
        if (n == 7 || n == 8) start.emplace_back("-s", serviceoption);
        if (n >= 11 && n <= 15 && generationtype.length() != 0)
            start.emplace_back("-G", generationtype);
        const RWEString stop =
            frame(definition, startScript, startCommands, expectedLines, start, stopOptions, key);
        auto* record = new Cell(key, cell->instanceId, cell->localKey);
        record->command = stop;
        _cellRecords.append(record);
    }
}

void PLMMode7::storeStopCommands(RWEString ompHostName, QSXProcessor* processor,
                                 PLMDef* definition) {
    storeRecords(_cellRecords, ompHostName, processor, definition);
}
