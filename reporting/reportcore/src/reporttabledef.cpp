// Report table definitions and their collation on the server pool "CvGateway".
#include "reportcore/reporttabledef.h"

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/filterable.h"
#include "gwmodel/gateway.h"
#include "kitext/exception.h"
#include "perftable/columns.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/placeholder.h"
#include "perftable/row.h"
#include "reportcore/reportevaluationcontext.h"
#include "reportfn/reportfunctionaccess.h"
#include "reportfn/reportfunctions.h"
#include "sysutil/loguser.h"
#include "threadkit/statusprovider.h"
#include "tracelog/trace.h"

namespace {

const char* const collateFunction = "ReportPerformTableDef::collateThr";

// Objects between two questions to the status provider.
constexpr int statusInterval = 100;

// Copies the value cells the private row has into the table's row of the same keys.
void mergeInto(PerformTableRow& target, const PerformTableRow& source) {
    const int n = std::min(target.valueCount(), source.valueCount());
    for (int v = 0; v < n; ++v)
        if (!source.isNull(v)) target.setColumnValue(v, source.columnValue(v));
}

// A placeholder whose whole expression is one "rgSubKey"(instance, key) call: its cells
// ask the function access directly, without a string value made and read back per cell.
// The answers are the call's: no text when an argument is null, else the access's text
// (also the empty one). The trace of placeholders keeps every cell on the expression.
class SubKeyCall {
  public:
    SubKeyCall(const PerformPlaceholder* placeholder, CvExpState* state) {
        static CvEnvironment trace("CV_TRACE_PERFORM_PLACEHOLDER");
        CvExpression* expression = placeholder->expression();
        if (!expression || trace.intValue() != 0 || typeid(*expression) != typeid(CvExpression)) return;
        expression->preevalAndOptimiseIfPostponed(nullptr);
        if (!expression->isValid() || expression->isConstant()) return;
        CvExpNode* root = expression->root();
        if (!root || typeid(*root) != typeid(CvExpReportFunctionNode)) return;
        auto* call = static_cast<CvExpReportFunctionNode*>(root);
        if (call->op() != CvExpReportFunctionNode::RgSubKey || call->isConstant() || call->entries() != 2) return;
        try {
            _access = &ReportFunctionAccessState::from(state, call->name());
        } catch (const CvException&) {
            return;  // the expression's own evaluation reports it
        }
        _call = call;
    }
    bool applies() const { return _call != nullptr; }
    int evaluate(RWEString& result, Filterable* object, CvExpState* state) const {
        const CvValue instance = _call->evaluateArg(0, object, state);
        if (instance.isNull()) return 0;
        // A constant key (the usual literal) is read once per task: its value is shared by
        // every task, and counting references to it per cell makes the tasks contend.
        int key = _constantKey;
        if (!_keyIsConstant) {
            const CvValue value = _call->evaluateArg(1, object, state);
            if (value.isNull()) return 0;
            key = value.getInt();
            if (_call->arg(1)->isConstant()) {
                _constantKey = key;
                _keyIsConstant = true;
            }
        }
        result = _access->rgSubKeyForInstance(instance.getInt(), key);
        return 1;
    }

  private:
    CvExpReportFunctionNode* _call = nullptr;
    ReportFunctionAccess* _access = nullptr;
    mutable int _constantKey = 0;
    mutable bool _keyIsConstant = false;
};

}  // namespace

const char* const ReportPerformTableDef::poolName = PerformCollationDriver::poolName;

ReportPerformTableDef::ReportPerformTableDef(RWEString name, CvGateway* gateway, LogUser& log,
                                             PerformRowValidator* validator,
                                             CvStatusProvider* status)
    : PerformTableDef(std::move(name), gateway, log, validator, nullptr, nullptr),
      _status(status) {}

ReportPerformTableDef::~ReportPerformTableDef() = default;

PerformEvaluationContext* ReportPerformTableDef::createContext(FilterableCollection*, unsigned) {
    return nullptr;
}

void ReportPerformTableDef::checkStatus() {
    if (_status) _status->checkStatus(1);
}

void ReportPerformTableDef::setTrap(const RWTIOUResult<int>& result) { _driver.setTrap(result); }

PerformTableRow* ReportPerformTableDef::getRow(Filterable* object, int create, CvExpState* state) {
    LockGuard guard(monitor());
    return PerformTableDef::getRow(object, create, state);
}

void ReportPerformTableDef::collateTable(FilterableCollection* package) {
    if (!tableHandle()) return;
    if (PerformCollationDriver::taskCount() > 1) {
        // The tasks add their rows in turn under the table lock: the row index is sized
        // for all of them first, so that no task rehashes the whole table while the others
        // wait. (The order of the rows varies with the finishing order of the tasks anyway;
        // one task keeps the growth of a table filled row by row.)
        PerformTable* table = tableHandle()->table();
        LockGuard guard(monitor());
        table->reserveRows(static_cast<unsigned>(table->rowCount() + package->nFilterables()));
    }
    PerformCollationDriver::Part part;
    part.createContext = [this](FilterableCollection* c, unsigned capacity) {
        return createContext(c, capacity);
    };
    part.collate = [this](PerformEvaluationContext* context) { return collateThr(context); };
    part.wait = [this] { wait(); };
    _driver.collate(package, part);
}

void ReportPerformTableDef::wait() {
    _driver.wait([this](const char* text) {
        LockGuard guard(monitor());
        logUser().log(text, 2);
    });
}

int ReportPerformTableDef::collateThr(PerformEvaluationContext* context) {
    const int objects = context->nFilterables();
    CvTraceStatic::output(collateFunction, std::to_string(objects).c_str(),
                          logUser().errorStream());
    PerformTableHandle& handle = *tableHandle();
    PerformTable* table = handle.table();
    const int valueCount = table->placeholderColumnCount();
    FilterableCollection* collection = context->collection();
    CvExpState* state = context->theState();
    PerformRowValidator* validator = rowValidator();

    std::vector<std::unique_ptr<PerformTableRow>> rows;
    rows.reserve(static_cast<size_t>(objects));
    int rejected = 0;
    RWEString text;
    // The key texts of the current object and the string items its row is made from,
    // reused from object to object: no string object is made per key.
    std::vector<RWEString> keyTexts;
    std::vector<RWCollectableString> keyItems;
    RWOrdered keyList;  // the items of keyItems, not owned
    // The split-key calls among the placeholders, by placeholder number (k below).
    std::vector<std::unique_ptr<SubKeyCall>> subKeys;
    for (int c = 0, k = 0; c < columnCount(); ++c) {
        const PerformColumnDef* def = column(c);
        for (int p = 0; p < def->placeholderEntries(); ++p) {
            const PerformPlaceholder* placeholder = def->placeholder(p);
            if (placeholder->isLiteral()) continue;
            auto call = std::make_unique<SubKeyCall>(placeholder, state);
            subKeys.resize(static_cast<size_t>(k) + 1);
            if (call->applies()) subKeys[static_cast<size_t>(k)] = std::move(call);
            ++k;
        }
    }
    for (int i = 0; i < objects; ++i) {
        if (i % statusInterval == 0) checkStatus();
        Filterable object(context->body(i));
        context->initialiseRun(state, &object);

        std::unique_ptr<PerformTableRow> row;
        bool keyless = false;
        int k = -1;
        for (int c = 0; c < columnCount() && !keyless; ++c) {
            const PerformColumnDef* def = column(c);
            const int n = def->placeholderEntries();
            for (int p = 0; p < n; ++p) {
                const PerformPlaceholder* placeholder = def->placeholder(p);
                if (placeholder->isLiteral()) continue;
                ++k;
                if (placeholder->filterableCollection() != collection) continue;
                if (!row) {
                    keyTexts.clear();
                    if (!evaluateKeys(keyTexts, &object, state)) {
                        keyless = true;  // no row, nothing more evaluated
                        break;
                    }
                    if (keyItems.size() != keyTexts.size()) {
                        keyList.clear();
                        keyItems.resize(keyTexts.size());
                        for (RWCollectableString& item : keyItems) keyList.insert(&item);
                    }
                    for (size_t j = 0; j < keyTexts.size(); ++j)
                        keyItems[j].str().swap(keyTexts[j].str());
                    RWOrderedIterator it(keyList);
                    row = std::make_unique<PerformTableRow>(handle, it, valueCount);
                }
                const SubKeyCall* subKey = subKeys[static_cast<size_t>(k)].get();
                if (subKey ? subKey->evaluate(text, &object, state) : placeholder->evaluate(text, &object, state))
                    row->setColumnValue(k, text);
            }
        }
        if (!row) continue;
        if (validator && !validator->isValid(*this, *row, &object)) {
            ++rejected;
            continue;
        }
        rows.push_back(std::move(row));
    }

    {
        // Once per task. A key already in the table (from another chunk or an earlier
        // object of this one) takes the new values into its row: one row per key.
        LockGuard guard(monitor());
        for (auto& row : rows) {
            PerformTableRow* existing = table->findRow(row.get());
            if (existing)
                mergeInto(*existing, *row);
            else
                table->addRow(row.release());
        }
        for (int r = 0; r < rejected; ++r) countRejectedRow();
    }
    CvTraceStatic::output(collateFunction, "Done.", logUser().errorStream());
    return 1;
}

ReportTableDef::ReportTableDef(RWEString name, CvGateway* gateway, LogUser& log,
                               ReportFunctionAccess& access, PerformRowValidator* validator,
                               RWEString packageName, CvStatusProvider* status)
    : ReportPerformTableDef(std::move(name), gateway, log, validator, status),
      _packageName(std::move(packageName)),
      _state(new CvExpState()),
      _access(access) {
    RWEString first("(");
    first += _packageName;
    first += ", NUMHOURS)";
    RWEString second("(TimeAndElement.");
    second += _packageName;
    second += ", NUMHOURS)";
    auto compile = [gateway](const RWEString& text, const char* collection) {
        FilterableCollection* target = gateway ? gateway->findCollection(collection) : nullptr;
        return new CvExpression(text.data(), nullptr, target, nullptr, 0, nullptr, nullptr,
                                nullptr);
    };
    _packageHours = compile(RWEString("NUMHOURS"), _packageName.data());
    _allHours = compile(RWEString("mean") + second, "All");
    _timeAndElementHours = compile(RWEString("max") + first, "TimeAndElement");
    _elementAndTimeHours = compile(RWEString("mean") + first, "ElementAndTime");
    _state->add(RWEString(ReportFunctionAccessState::entryName),
                new ReportFunctionAccessState(access), 1);
}

ReportTableDef::~ReportTableDef() {
    delete _state;
    delete _packageHours;
    delete _allHours;
    delete _timeAndElementHours;
    delete _elementAndTimeHours;
}

PerformEvaluationContext* ReportTableDef::createContext(FilterableCollection* collection,
                                                        unsigned capacity) {
    auto* context = new ReportEvaluationContext(collection, _packageName, _packageHours,
                                                _allHours, _timeAndElementHours,
                                                _elementAndTimeHours, capacity);
    context->init(_state, _access);
    return context;
}
