// Collation of one package on worker threads of the server pool "CvGateway": parts of the
// package's objects, one evaluation context and one task each, results collected through a
// completion trap in the order the tasks end.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "formula/expstate.h"
#include "formula/filterable.h"
#include "kitext/exception.h"
#include "perftable/columns.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/placeholder.h"
#include "perftable/row.h"
#include "perftable/thrtabledef.h"
#include "sysutil/loguser.h"
#include "threadkit/serverpool.h"
#include "threadkit/statusprovider.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

// Bound when the library loads; a program may override them before it collates.
CvEnvironment maxTaskThreads("CV_MAX_TASK_THREADS");
CvEnvironment threadPoolSize("CV_THREADPOOL_SIZE");

const char* const collateFunction = "ThrPerformTableDef::collateThr";

}  // namespace

const char* const ThrPerformTableDef::poolName = "CvGateway";

ThrPerformTableDef::ThrPerformTableDef(RWEString name, CvGateway* gateway, LogUser& logUser,
                                       PerformRowValidator* rowValidator,
                                       CvStatusProvider* statusProvider)
    : PerformTableDef(std::move(name), gateway, logUser, rowValidator, nullptr, nullptr),
      _statusProvider(statusProvider) {}

ThrPerformTableDef::ThrPerformTableDef(RWEString name, PerformPackageSource& packages,
                                       LogUser& logUser, PerformRowValidator* rowValidator,
                                       CvStatusProvider* statusProvider)
    : PerformTableDef(std::move(name), packages, logUser, CurrentBuild, rowValidator),
      _statusProvider(statusProvider) {}

ThrPerformTableDef::~ThrPerformTableDef() {
    // A task still running uses this definition and its contexts.
    for (; _pending > 0; --_pending) _trap.getNext();
}

int ThrPerformTableDef::taskCount() {
    const int tasks = maxTaskThreads.intValue();
    if (tasks >= 1) return tasks;
    // A size that reads as below 1 ("0", "-3", "abc") would leave no part: one part.
    const int size = threadPoolSize.isSet() ? rwLeadingInt(threadPoolSize.text().data()) : 1;
    return size >= 1 ? size : 1;
}

PerformEvaluationContext* ThrPerformTableDef::createContext(FilterableCollection*) {
    return nullptr;
}

void ThrPerformTableDef::checkStatus() {
    if (_statusProvider) _statusProvider->checkStatus(1);
}

PerformEvaluationContext* ThrPerformTableDef::newContext(FilterableCollection* collection) {
    PerformEvaluationContext* context = createContext(collection);
    if (!context)
        throw CvException(
            "ThrPerformTableDef::createContext made no evaluation context: a threaded table "
            "definition must override it");
    _contexts.emplace_back(context);
    return context;
}

void ThrPerformTableDef::collateTable(FilterableCollection* package) {
    if (!tableHandle()) return;
    const int n = package->nFilterables();
    const int parts = taskCount();
    auto addObjects = [package](PerformEvaluationContext* context, int from, int to) {
        for (int i = from; i < to; ++i) {
            Filterable object = package->filterable(i);
            context->add(const_cast<CvFilterableBody*>(object.body()));
        }
    };

    if (parts == 1) {
        PerformEvaluationContext* context = newContext(package);
        addObjects(context, 0, n);
        collateThr(context);
        return;
    }

    CvServerPoolManager pool = CvServerPoolManager::common();
    // The process may not have made the pool yet; without it no task could run.
    if (pool.threads(poolName) < 1) pool.allocate(poolName, parts);
    const int size = n / parts + (n % parts ? 1 : 0);
    try {
        for (int from = 0; from < n; from += size) {
            PerformEvaluationContext* context = newContext(package);
            addObjects(context, from, std::min(n, from + size));
            auto runnable = RWTRunnableIOUFunction<int>::make(
                [this, context] { return collateThr(context); });
            pool.enqueue(poolName, runnable);
            setTrap(runnable.result());
        }
    } catch (...) {
        // The tasks already handed out use the contexts: let them end first.
        try {
            wait();
        } catch (const CvException&) {
        }
        throw;
    }
    wait();
}

PerformTableRow* ThrPerformTableDef::getRow(Filterable* object, int reportDuplicates,
                                            CvExpState* state) {
    LockGuard guard(monitor());
    return PerformTableDef::getRow(object, reportDuplicates, state);
}

void ThrPerformTableDef::setTrap(const RWTIOUResult<int>& result) {
    _trap.setTrap(result);
    ++_pending;
}

void ThrPerformTableDef::trace(const char* message) {
    CvTraceStatic::output(collateFunction, message, logUser().errorStream());
}

int ThrPerformTableDef::collateThr(PerformEvaluationContext* context) {
    trace(std::to_string(context->nFilterables()).c_str());
    PerformTable* table = tableHandle()->table();
    FilterableCollection* collection = context->collection();
    CvExpState* state = context->theState();
    PerformRowValidator* validator = rowValidator();
    std::vector<std::pair<int, RWEString>> values;  // value cell, text
    RWEString text;
    const int objects = context->nFilterables();
    for (int i = 0; i < objects; ++i) {
        checkStatus();
        Filterable object(context->body(i));
        context->initialiseRun(state, &object);

        // The values are worked out without a lock; literal placeholders have no cell.
        values.clear();
        bool wanted = false;
        int k = -1;
        for (int c = 0; c < columnCount(); ++c) {
            const PerformColumnDef* def = column(c);
            const int n = def->placeholderEntries();
            for (int p = 0; p < n; ++p) {
                const PerformPlaceholder* placeholder = def->placeholder(p);
                if (placeholder->isLiteral()) continue;
                ++k;
                if (placeholder->filterableCollection() != collection) continue;
                wanted = true;
                if (placeholder->evaluate(text, &object, state)) values.emplace_back(k, text);
            }
        }
        if (!wanted) continue;

        std::lock_guard<std::mutex> rows(_rowLock);
        PerformTableRow* row = getRow(&object, 1, state);
        if (!row) continue;  // no key: not reported
        for (const auto& [cell, value] : values) row->setColumnValue(cell, value);
        if (validator) {
            // Under the monitor like getRow: a validator may report through the log user.
            LockGuard guard(monitor());
            if (!validator->isValid(*this, *row, &object)) {
                table->removeRow(row);
                countRejectedRow();
                delete row;
            }
        }
    }
    trace("Done.");
    return 1;
}

void ThrPerformTableDef::wait() {
    // Tasks still running report through the same log user from getRow, under the monitor;
    // the lines here take it too, so the log user is never entered twice at once.
    auto log = [this](const char* text) {
        LockGuard guard(monitor());
        logUser().log(text, 2);
    };
    RWEString failure;
    bool failed = false;
    for (int i = 0; i < _pending; ++i) {
        RWTIOUResult<int> result = _trap.getNext();
        try {
            result.redeem();
        } catch (const std::exception& e) {
            RWEString line("ThrPerformTableDef::wait - exception caught: ");
            line += e.what();
            line += "\n";
            log(line.data());
            if (!failed) failure = e.what();
            failed = true;
        } catch (...) {
            log("ThrPerformTableDef::wait - exception caught: unknown exception\n");
            if (!failed) failure = "unknown exception";
            failed = true;
        }
        RWEString line("ThrPerformTableDef::wait() - result ");
        line += RWEString(i);
        line += " ready\n";
        log(line.data());
    }
    log("ThrPerformTableDef::wait() - all done, now clearing contexts\n");
    _pending = 0;
    _contexts.clear();
    log("ThrPerformTableDef::wait() - cleanup complete\n");
    if (failed) throw CvException(failure.data());
}
