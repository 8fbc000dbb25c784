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
#include "perftable/collationdriver.h"
#include "perftable/columns.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/placeholder.h"
#include "perftable/row.h"
#include "perftable/thrtabledef.h"
#include "sysutil/loguser.h"
#include "threadkit/statusprovider.h"
#include "tracelog/trace.h"

namespace {

const char* const collateFunction = "ThrPerformTableDef::collateThr";

}  // namespace

const char* const ThrPerformTableDef::poolName = PerformCollationDriver::poolName;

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

ThrPerformTableDef::~ThrPerformTableDef() = default;

int ThrPerformTableDef::taskCount() { return PerformCollationDriver::taskCount(); }

PerformEvaluationContext* ThrPerformTableDef::createContext(FilterableCollection*) {
    return nullptr;
}

void ThrPerformTableDef::checkStatus() {
    if (_statusProvider) _statusProvider->checkStatus(1);
}

void ThrPerformTableDef::collateTable(FilterableCollection* package) {
    if (!tableHandle()) return;
    PerformCollationDriver::Part part;
    part.createContext = [this](FilterableCollection* c, unsigned) { return createContext(c); };
    part.collate = [this](PerformEvaluationContext* context) { return collateThr(context); };
    part.wait = [this] { wait(); };
    _driver.collate(package, part);
}

PerformTableRow* ThrPerformTableDef::getRow(Filterable* object, int reportDuplicates,
                                            CvExpState* state) {
    LockGuard guard(monitor());
    return PerformTableDef::getRow(object, reportDuplicates, state);
}

void ThrPerformTableDef::setTrap(const RWTIOUResult<int>& result) { _driver.setTrap(result); }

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
    _driver.wait([this](const char* text) {
        LockGuard guard(monitor());
        logUser().log(text, 2);
    });
}
