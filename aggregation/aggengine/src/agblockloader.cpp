#include "aggengine/agblockloader.h"

#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "aggcore/agdef.h"
#include "aggcore/agserverpool.h"
#include "aggcore/agutils.h"
#include "aggcore/rules.h"
#include "agonexit.h"
#include "agownattribute.h"
#include "formula/attrnode.h"
#include "formula/expression.h"
#include "formula/filterable.h"
#include "formula/literals.h"
#include "formula/traversal.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/printers.h"
#include "kit/leadingnumber.h"
#include "kit/thread.h"
#include "lookups/lookupcontext.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"

namespace {

const bool loaderTrace = std::getenv("CV_AG_BLOCKLOADER_TRACE") != nullptr;
const bool timeTrace = std::getenv("CV_AG_BLOCKLOADER_TIME_TRACE") != nullptr;
const bool ruleTrace = std::getenv("CV_AG_BLOCKLOADER_RULE_TRACE") != nullptr;
const bool counterTrace = std::getenv("CV_AG_BLOCKLOADER_COUNTER_TRACE") != nullptr;
const bool filterCacheTrace = std::getenv("CV_AG_BLOCKLOADER_FILTERCACHE_TRACE") != nullptr;
const bool gatewayTrace = std::getenv("CV_AG_BLOCKLOADER_GATEWAY_TRACE") != nullptr;
const bool definitionTrace = std::getenv("CV_AG_LOADERGATEWAY_TRACE") != nullptr;

const char* const doLoadLabel = "CvAgBlockLoader::doLoad()";

void trace(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
}

// Sleeps `millis` in slices, passing the calling thread's cancellation point after each.
void pause(int millis) {
    while (millis > 0) {
        const int slice = millis < 500 ? millis : 500;
        rwSleep(static_cast<unsigned long>(slice));
        millis -= slice;
        rwServiceCancellation();
    }
}

// The timing line of a step, measured from the start of the attempt.
void timing(int blockId, const char* step, Stopwatch& watch) {
    if (!timeTrace) return;
    trace(doLoadLabel,
          RWEString::format("Block %d: ", blockId) + step + " in " + watch.minutesAndSeconds());
}

}  // namespace

struct CvAgBlockLoader::Computed {
    const char* function;        // the label of the lines
    bool traced;                 // the kind's switch
    const char* countFormat;     // "%d rules to calculate"
    const char* unknownPackage;  // the message lead without the package
    const char* invalidLead;     // "Rule ", "Counter "
    const char* builtLead;       // "Built rule ", "Built counter "
};

CvAgBlockLoader::CvAgBlockLoader(DbConnectionDef& connection, CvAgServerPool& pool,
                                 int retryPauseMillis)
    : pool_(pool), connection_(connection), retryPauseMillis_(retryPauseMillis) {
    const char* limit = std::getenv("CV_AG_FILTERCACHE_LIMIT");
    if (limit && *limit) {
        const int value = rwLeadingInt(limit);
        if (value >= 0) threshold_ = value;
    }
    trace("CvAgBlockLoader::CvAgBlockLoader()",
          RWEString::format("FilterCacheThreshold = %d", threshold_));
}

CvAgBlockLoader::~CvAgBlockLoader() {
    trace("CvAgBlockLoader::~CvAgBlockLoader()", "Shut down");
}

void CvAgBlockLoader::startup() {
    trace("CvAgBlockLoader::startup()", RWEString());
}

void CvAgBlockLoader::shutdown(int timeout) {
    trace("CvAgBlockLoader::shutdown()", RWEString());
    pool_.waitForDataLoad(timeout);
}

RWTIOUResult<CvAgBlockResult> CvAgBlockLoader::loadBlock(CvAgBlockDef* block) {
    if (loaderTrace) {
        const RWEString message = "Enqueuing block " + RWEString(block->blockId());
        trace("CvAgBlockLoader::loadBlock()", message);
        writeToTaskLog(block, message, "CvAgBlockLoader::loadBlock()");
    }
    auto runnable =
        RWTRunnableIOUFunction<CvAgBlockResult>::make([this, block] { return doLoad(block); });
    pool_.enqueueDataLoad(runnable, block);
    return runnable.result();
}

void CvAgBlockLoader::writeToTaskLog(CvAgBlockDef* block, RWEString message, RWEString function) {
    block->writeToTaskLog(message, function);
}

int CvAgBlockLoader::isRetryable(const CvException& e) {
    const int code = std::abs(rwLeadingInt(e.code().data()));
    return code == 4020 || code == 4021 || code == 60;
}

CvAgBlockResult CvAgBlockLoader::doLoad(CvAgBlockDef* block) {
    pool_.startedDataLoad(block);
    CvAgOnExit finished([this, block] { pool_.finishedDataLoad(block); });
    const int id = block->blockId();
    if (loaderTrace) {
        const RWEString message = "Running load for block " + RWEString(id);
        trace(doLoadLabel, message);
        writeToTaskLog(block, message, doLoadLabel);
    }
    CvAgBlockResult result;
    // The final failure of the load: set on the body when there is one, else a body with
    // the block and the failure alone.
    auto fail = [&](const CvException& e) {
        const RWEString message = "Exception caught while running loading data block " +
                                  RWEString(id) + "\nException:" + RWEString(e.why());
        trace(doLoadLabel, message);
        writeToTaskLog(block, message, doLoadLabel);
        CvException copy(e);
        if (result.isValid())
            result.setException(copy);
        else
            result = CvAgBlockResult(new CvAgBlockResultBody(block, new CvException(copy)));
    };
    int retries = 0;
    for (;;) {
        try {
            attempt(block, result);
            break;
        } catch (const RWCancellation&) {
            throw;
        } catch (CvException& e) {
            if (isRetryable(e)) {
                ++retries;
                if (retries < maxAttempts) {
                    const RWEString message = "Exception caught while running loading data block " +
                                              RWEString(id) + "\n" + e.asString() +
                                              "\nRetry count = " + RWEString(retries);
                    trace(doLoadLabel, message);
                    writeToTaskLog(block, message, doLoadLabel);
                    result = CvAgBlockResult();
                    pause(retryPauseMillis_);
                    continue;
                }
                e.context("Retried deadlock or timeout 3 times, giving up.");
            }
            fail(e);
            break;
        } catch (const RWxmsg& e) {
            fail(CvException(e));
            break;
        } catch (const std::exception& e) {
            // Not of the kit's family (an allocation failure, a library error): still the
            // load's failure, so the load ends in a result and its finish is reported.
            fail(CvException(e.what()));
            break;
        }
    }
    if (loaderTrace) {
        const RWEString message = "Finished data load block " + RWEString(id);
        trace(doLoadLabel, message);
        writeToTaskLog(block, message, doLoadLabel);
    }
    return result;
}

void CvAgBlockLoader::attempt(CvAgBlockDef* block, CvAgBlockResult& result) {
    const int id = block->blockId();
    if (definitionTrace) {
        // The generated definition has an empty Password: the repository's log-in takes the
        // process's own password from the collector.
        DbConnectionDef connection = connection_;
        const RWEString message =
            "Gateway definition generated\n" + block->getGatewayDefinition(connection);
        trace(doLoadLabel, message);
        writeToTaskLog(block, message, doLoadLabel);
    }
    Stopwatch watch(1);
    CvGatewayHandle handle;
    std::unique_ptr<CvGatewayLoader> loader(block->buildGateway(handle, connection_));
    timing(id, "Built gateway", watch);
    loader->loadGateway();
    timing(id, "Loaded gateway", watch);
    CvGateway* gateway = handle.gateway();
    populateRuleColumns(block, gateway);
    timing(id, "Populated rules", watch);
    populateCounterColumns(block, gateway);
    timing(id, "Populated Counters", watch);
    if (gatewayTrace) {
        CvXMLPrinterTarget target('|');
        CvGatewayPrinter printer(target, static_cast<CvGatewayPrinter::Content>(3));
        printer.print(gateway);
        trace(doLoadLabel, target.writeAsString(1));
    }
    auto* body = new CvAgBlockResultBody(block, handle);
    result = CvAgBlockResult(body);
    body->keepRowRefs(gateway ? gateway->findPackage(block->entity()) : nullptr);
    if (threshold_ != 0) {
        buildFilterCache(block, gateway, body);
        timing(id, "Built cached filters", watch);
    }
    const RWEString message = RWEString::format("Block %d: Loaded ", id) +
                              RWEString(gateway->nObjects()) + " objects in " +
                              RWEString(gateway->nPackages()) + " packages in " +
                              RWEString(watch.stop(), "%1.14G");
    if (timeTrace) trace(doLoadLabel, message);
    writeToTaskLog(block, message, doLoadLabel);
}

namespace {

// A computed value into its cell. A number computed unboxed goes to a plain column's
// cells (which only read it) through a literal body on the stack instead of a new one.
void storeValue(CvColumn& column, CvRowRef row, CvScalar& value) {
    if (!value.body && typeid(column) == typeid(CvColumn)) {
        if (value.kind == CvScalar::Int) {
            CvExpIntAttr number(value.i);
            column.setValue(row, &number);
            return;
        }
        if (value.kind == CvScalar::Double) {
            CvExpDoubleAttr number(value.d);
            column.setValue(row, &number);
            return;
        }
    }
    const CvValue boxed = value.release();
    column.setValue(row, boxed.body());
}

// A copy of the object's own plain INT or DOUBLE cell into a plain column of the same type,
// as the cell's value body would write it (null stays null); false where the value must be
// evaluated.
bool copyOwnCell(const Filterable& f, int index, CvColumn& column, CvRowRef row) {
    if (typeid(column) != typeid(CvColumn)) return false;
    int i;
    double d;
    switch (f.ownNumber(index, i, d)) {
        case CvScalar::Null:
            column.setValue(row, nullptr);
            return true;
        case CvScalar::Int:
            if (column.attributeType() != INT) return false;
            column.segment(row.segment)->setInt(row.row, i);
            return true;
        case CvScalar::Double:
            if (column.attributeType() != DOUBLE) return false;
            column.segment(row.segment)->setDouble(row.row, d);
            return true;
        default:
            return false;
    }
}

}  // namespace

void CvAgBlockLoader::populate(CvAgBlockDef* block, CvGateway* gateway, const Computed& kind,
                               const std::vector<std::pair<RWEString, RWEString>>& items) {
    if (items.empty()) return;
    if (kind.traced)
        trace(kind.function, RWEString::format(kind.countFormat, static_cast<int>(items.size())));
    CvPackage* package = gateway ? gateway->findPackage(block->entity()) : nullptr;
    if (!package) throw CvException(kind.unknownPackage + block->entity());
    CvExpLookupState state(block->getLookupContext());
    // The package's own list: no copy (and no reference per object) for each item.
    const CvObjectList& objects = package->objects();
    Stopwatch watch(1);
    for (const auto& [name, text] : items) {
        CvColumn* column = package->column(name);
        CvExpression e(text.data(), nullptr, package, nullptr, 0, nullptr, nullptr, nullptr);
        if (!e.isValid() || !e.root())
            throw CvException(kind.invalidLead + name + " is invalid\n" + e.errorString());
        if (!column) throw CvException(kind.invalidLead + name + " has no column");
        e.initialiseRun(&state);
        TraversalSpec* copied = ownAttribute(e);
        for (CvObjectBody* object : objects.objects()) {
            Filterable f(object);
            if (copied && copyOwnCell(f, copied->attrIndex(), *column, object->rowRef())) continue;
            CvScalar value;
            e.evaluateScalar(&f, &state, value);
            storeValue(*column, object->rowRef(), value);
        }
        if (kind.traced)
            trace(kind.function, kind.builtLead + name + " in " + watch.minutesAndSeconds());
    }
}

void CvAgBlockLoader::populateRuleColumns(CvAgBlockDef* block, CvGateway* gateway) {
    static const Computed kind{"CvAgBlockLoader::populateRuleColumns()",
                               ruleTrace,
                               "%d rules to calculate",
                               "Unable to build rule for unknown package ",
                               "Rule ",
                               "Built rule "};
    RWOrdered rules;
    block->getRules(rules, CvAgRule::EXPRESSION);
    std::vector<std::pair<RWEString, RWEString>> items;
    for (size_t i = 0; i < rules.entries(); ++i) {
        auto* rule = static_cast<CvAgRule*>(rules.at(i));
        items.emplace_back(rule->name(), rule->expression());
    }
    populate(block, gateway, kind, items);
}

void CvAgBlockLoader::populateCounterColumns(CvAgBlockDef* block, CvGateway* gateway) {
    static const Computed kind{"CvAgBlockLoader::populateCounterColumns()",
                               counterTrace,
                               "%d counters to calculate",
                               "Unable to build counter for unknown package ",
                               "Counter ",
                               "Built counter "};
    RWOrdered counters;
    block->getCounters(counters);
    std::vector<std::pair<RWEString, RWEString>> items;
    for (size_t i = 0; i < counters.entries(); ++i) {
        auto* counter = static_cast<CvAgCounterDef*>(counters.at(i));
        items.emplace_back(counter->name(), counter->initialValue());
    }
    populate(block, gateway, kind, items);
}

void CvAgBlockLoader::buildFilterCache(CvAgBlockDef* block, CvGateway* gateway,
                                       CvAgBlockResultBody* body) {
    const char* function = "CvAgBlockLoader::buildFilterCache()";
    try {
        RWOrdered filters;
        block->getFilters(filters, threshold_);
        if (filters.entries() == 0) return;
        if (filterCacheTrace)
            trace(function, RWEString::format("%d filters to calculate",
                                              static_cast<int>(filters.entries())));
        CvPackage* package = gateway ? gateway->findPackage(block->entity()) : nullptr;
        if (!package)
            throw CvException("Unable to evaluate filter for unknown package " + block->entity());
        CvExpLookupState state(block->getLookupContext());
        for (size_t i = 0; i < filters.entries(); ++i) {
            const RWEString text(*static_cast<RWCollectableString*>(filters.at(i)));
            Stopwatch watch(1);
            auto list = std::make_unique<CvObjectList>();
            CvAgUtils::getFilteredObjects(package, text, state, *list, nullptr);
            if (filterCacheTrace) {
                const RWEString message = "Filtered " + RWEString(list->entries()) + "/" +
                                          RWEString(package->nFilterables()) + " objects in " +
                                          watch.minutesAndSeconds() + " => " + text;
                trace(function, message);
                writeToTaskLog(block, message, function);
            }
            body->addFilteredObjects(text, list.release());
        }
    } catch (CvException& e) {
        e.context("BlockDef " + RWEString(block->blockId()));
        throw;
    }
}
