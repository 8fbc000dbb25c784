#include "scenq/scenarioquery.h"

#include <algorithm>
#include <exception>
#include <set>
#include <string_view>
#include <unordered_map>

#include "gwmodel/package.h"
#include "scenariotrace.h"

namespace {

// The result the calling thread's evaluation made (set by newResultObject).
thread_local DataSetCreator* madeHere = nullptr;

bool usable(const DataSetCreator* result) {
    return result && !result->failed();
}

std::string_view view(const RWEString& text) {
    return std::string_view(text.data(), text.length());
}

}  // namespace

// ---- ScenarioQuery

ScenarioQuery::ScenarioQuery(DataContent::Content content, bool specialMembers)
    : XMLHierarchyExtracter(content, specialMembers, nullptr) {}

ScenarioQuery::~ScenarioQuery() = default;

SmartPtr<DataSetCreator> ScenarioQuery::createResult() {
    return XMLHierarchyExtracter::newResultObject();
}

SmartPtr<DataSetCreator> ScenarioQuery::newResultObject() {
    SmartPtr<DataSetCreator> result = createResult();
    _results.push_back(Result{result, _nextSerial++});
    madeHere = result.get();
    return result;
}

int ScenarioQuery::run(CvGateway& gateway) {
    madeHere = nullptr;
    int answer = 0;
    try {
        answer = XMLHierarchyExtracter::run(gateway);
    } catch (...) {
        madeHere = nullptr;
        dropFailed();
        throw;
    }
    DataSetCreator* made = madeHere;
    madeHere = nullptr;
    if (!answer) {
        // A walk that gave up without throwing leaves a complete answer behind: it is
        // marked failed so that nobody takes it as a result.
        if (made && !made->failed()) made->setFailed(errorText());
        dropFailed();
    }
    return answer;
}

void ScenarioQuery::dropFailed() {
    LockGuard guard(monitor());
    std::erase_if(_results,
                  [](const Result& r) { return r.data->isCompleted() && r.data->failed(); });
}

uint64_t ScenarioQuery::serialOf(const DataSetCreator* result) const {
    for (const Result& r : _results)
        if (r.data.get() == result) return r.serial;
    return 0;
}

SmartPtr<DataSetCreator> ScenarioQuery::resultDiff(const SmartPtr<DataSetCreator>& older) {
    return resultDiff(older, latestResult());
}

SmartPtr<DataSetCreator> ScenarioQuery::resultDiff(const SmartPtr<DataSetCreator>& older,
                                                   const SmartPtr<DataSetCreator>& newer) {
    if (!older || !newer || older.get() == newer.get()) return SmartPtr<DataSetCreator>();
    older->awaitCompletion();
    newer->awaitCompletion();
    if (!usable(older.get()) || !usable(newer.get())) return SmartPtr<DataSetCreator>();
    SmartPtr<DataSetCreator> diff;
    bool build = false;
    uint64_t from = 0, to = 0;
    {
        LockGuard guard(monitor());
        from = serialOf(older.get());
        to = serialOf(newer.get());
        if (from && to)
            for (const Diff& d : _diffs)
                if (d.from == from && d.to == to) {
                    diff = d.diff;
                    break;
                }
        if (!diff) {
            diff = new ScenarioResultDiff(*older, *newer, true);
            build = true;
            // A result no longer listed gets a difference of its own, not shared.
            if (from && to) _diffs.push_back(Diff{from, to, diff});
        }
    }
    if (build) {
        // Built outside the monitor; others asking for the pair wait for its completion.
        try {
            static_cast<ScenarioResultDiff*>(diff.get())->build(*older, *newer);
        } catch (const std::exception& e) {
            diff->setFailed(e.what());
            LockGuard guard(monitor());
            std::erase_if(_diffs, [&](const Diff& d) { return d.diff.get() == diff.get(); });
            throw;
        }
    } else {
        diff->awaitCompletion();
        if (diff->failed()) return SmartPtr<DataSetCreator>();
    }
    return diff;
}

void ScenarioQuery::trim() {
    LockGuard guard(monitor());
    std::set<uint64_t> removed;
    size_t taken = 0;
    for (size_t i = _results.size(); i-- > 0;) {
        const Result& r = _results[i];
        // Held by this list alone: no client has it and it is not the latest result.
        if (r.data.references() == 1 || (r.data->isCompleted() && r.data->failed())) {
            removed.insert(r.serial);
            _results.erase(_results.begin() + static_cast<std::ptrdiff_t>(i));
            ++taken;
        }
    }
    if (!taken) return;
    size_t dropped = 0;
    for (size_t i = _diffs.size(); i-- > 0;) {
        if (removed.count(_diffs[i].from) || removed.count(_diffs[i].to)) {
            _diffs.erase(_diffs.begin() + static_cast<std::ptrdiff_t>(i));
            ++dropped;
        }
    }
    if (scenq::traceLevel()) {
        const RWEString text =
            RWEString::format("trim/remain: results(%d/%d) diffs(%d/%d)", static_cast<int>(taken),
                              static_cast<int>(_results.size()), static_cast<int>(dropped),
                              static_cast<int>(_diffs.size()));
        scenq::trace("ScenarioQuery::trim()", text.data());
    }
}

void ScenarioQuery::requestKey(const RWEString& key) {
    LockGuard guard(monitor());
    _requestKey = key;
}

RWEString ScenarioQuery::requestKey() const {
    LockGuard guard(monitor());
    return _requestKey;
}

bool ScenarioQuery::sharesWith(const ScenarioQuery& other) const {
    if (this == &other) return true;
    const RWEString mine = requestKey();
    const RWEString theirs = other.requestKey();
    return !mine.isNull() && mine == theirs && content() == other.content() &&
           dataSeparator() == other.dataSeparator() && specialMembers() == other.specialMembers();
}

std::vector<RWEString> ScenarioQuery::packageNames() {
    std::set<std::string> names;
    {
        // The used packages are computed on first need: under the monitor, as run does.
        LockGuard guard(monitor());
        for (RWCollectable* item : packagesUsed())
            if (auto* p = dynamic_cast<CvPackage*>(item)) names.insert(p->name().str());
    }
    std::vector<RWEString> out;
    out.reserve(names.size());
    for (const std::string& n : names) out.emplace_back(n.c_str());
    return out;
}

size_t ScenarioQuery::resultCount() const {
    LockGuard guard(monitor());
    return _results.size();
}

size_t ScenarioQuery::diffCount() const {
    LockGuard guard(monitor());
    return _diffs.size();
}

// ---- ScenarioResultDiff

ScenarioResultDiff::ScenarioResultDiff(const DataSetCreator& older, const DataSetCreator& newer,
                                       bool)
    : DataSetDiffCreator(older.separator(), older.getContent(), older.getSpecialMembers()),
      _diffTime(older.validTime()) {
    setValidTime(newer.validTime());
}

ScenarioResultDiff::ScenarioResultDiff(const DataSetCreator& older, const DataSetCreator& newer)
    : ScenarioResultDiff(older, newer, true) {
    build(older, newer);
}

ScenarioResultDiff::~ScenarioResultDiff() = default;

void ScenarioResultDiff::build(const DataSetCreator& older, const DataSetCreator& newer) {
    std::vector<bool> matched(older.classCount(), false);
    for (size_t i = 0; i < newer.classCount(); ++i) {
        const DataSetClass& cls = *newer.dataSetClass(i);
        // The results of one query hold their classes in the same order; a class only
        // one of them has is matched by name, or stands alone.
        const DataSetClass* old = nullptr;
        if (i < older.classCount() && older.dataSetClass(i)->className() == cls.className() &&
            !matched[i]) {
            old = older.dataSetClass(i);
            matched[i] = true;
        } else {
            for (size_t j = 0; j < older.classCount(); ++j)
                if (!matched[j] && older.dataSetClass(j)->className() == cls.className()) {
                    old = older.dataSetClass(j);
                    matched[j] = true;
                    break;
                }
        }
        diffClass(old, cls);
    }
    // A class the newer result no longer has: all its rows are gone.
    for (size_t j = 0; j < older.classCount(); ++j) {
        if (matched[j]) continue;
        const DataSetClass& gone = *older.dataSetClass(j);
        if (gone.rowCount() == 0) continue;
        for (size_t r = 0; r < gone.rowCount(); ++r) addDeleted(gone.row(r).id());
        createChangedDeleted(gone.className());
    }
    setCompleted();
}

void ScenarioResultDiff::diffClass(const DataSetClass* older, const DataSetClass& newer) {
    DataSetClass* out = newClass(older ? *older : newer);
    std::unordered_map<std::string_view, const DataSetObject*> index;
    if (older) {
        index.reserve(older->rowCount() / 2 + 1);
        for (size_t r = 0; r < older->rowCount(); ++r) {
            const DataSetObject& row = older->row(r);
            index.emplace(view(row.id()), &row);
        }
    }
    for (size_t r = 0; r < newer.rowCount(); ++r) {
        const DataSetObject& row = newer.row(r);
        auto it = index.find(view(row.id()));
        if (it == index.end()) {
            out->startNewRow(row);
            ++_changedObjects;
            continue;
        }
        if (!it->second->sameTexts(row)) {
            out->startNewRow(row);
            out->setObjectChanged();
            addChanged(row.id());
            ++_changedObjects;
        }
        index.erase(it);
    }
    if (older && !index.empty()) {
        // Listed in the older class's order.
        for (size_t r = 0; r < older->rowCount(); ++r) {
            const DataSetObject& row = older->row(r);
            if (index.count(view(row.id()))) addDeleted(row.id());
        }
    }
    createChangedDeleted(newer.className());
}
