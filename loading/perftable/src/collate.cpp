// Building a table from its definition and collating the objects of the packages into
// rows: the per-object path of every load and report.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "formula/attrnode.h"
#include "formula/castnodes.h"
#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/expstateinitializer.h"
#include "formula/filterable.h"
#include "formula/literalnodes.h"
#include "formula/operatornodes.h"
#include "formula/traversal.h"
#include "kit/collections.h"
#include "perftable/columns.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/placeholder.h"
#include "perftable/row.h"
#include "perftable/tabledef.h"
#include "sysutil/loguser.h"
#include "tabletrace.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment tableDefTrace("CV_TRACE_PERFORM_TABLE");

// The key messages' %1, %2 and %3 filled in one pass, so that a marker inside an object's
// id or a name stays as it is.
RWEString keyMessage(const char* pattern, const RWEString& id, const RWEString& table,
                     const RWEString& column) {
    RWEString text;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '3') {
            text += p[1] == '1' ? id : (p[1] == '2' ? table : column);
            ++p;
        } else {
            text += *p;
        }
    }
    return text;
}

}  // namespace

int perftable::traceLevel() {
    return tableDefTrace.intValue();
}

int PerformTableDef::buildTable(NameValueManager*) {
    _tableHandle.reset();
    const bool trace = _build == CurrentBuild;
    if (trace) CvTraceStatic::output("PerformTableDef::buildTable", data(), _logUser.errorStream());

    auto* table = new PerformTable(*this, keyColumnCount());
    _tableHandle = std::make_unique<PerformTableHandle>(table);
    for (const auto& def : _columns) {
        const int placeholders = def->placeholderEntries();
        table->addColumn(new PerformColumn(table, def->name().data(), def->keyFlag(), placeholders,
                                           def->tsFlag(), def->idFlag(), def->dbKeyFlag(),
                                           def->uniqueFlag(), def->sqlStatement().data(),
                                           def->performColumnHeading(), def->attrType()));
        for (int i = 1; i < placeholders; ++i) {
            RWEString name = def->name();
            name += "[";
            name += RWEString(i);
            name += "]";
            table->addColumn(new PerformColumn(table, name.data()));
        }
    }

    RWOrdered packages;
    collectPackageSet(packages);
    if (trace)
        CvTraceStatic::output("PerformTableDef::buildTable", "collate tables...",
                              _logUser.errorStream());
    for (RWCollectable* package : packages.items())
        collateTable(static_cast<FilterableCollection*>(package));
    if (trace)
        CvTraceStatic::output("PerformTableDef::buildTable", "Build Table finished.",
                              _logUser.errorStream());
    return 1;
}

void PerformTableDef::collectPackageSet(RWOrdered& packages) const {
    for (const auto& def : _columns) def->collectionsUsed(packages);
}

void PerformTableDef::collateTable(FilterableCollection* package) {
    if (!_tableHandle) return;
    const bool trace = _build == CurrentBuild && perftable::traceLevel() >= 2;
    if (trace)
        CvTraceStatic::output("PerformTableDef::collateTable", package->collectionName().data(),
                              _logUser.errorStream());
    const int objects = package->nFilterables();
    if (_threads > 1 && _build == LoaderBuild && !_stateInitializer && objects >= _leastForThreads &&
        objects > 1) {
        collateThreaded(package);
    } else {
        for (int i = 0; i < objects; ++i) {
            Filterable object = package->filterable(i);
            collateObject(package, object);
        }
    }
    if (trace)
        CvTraceStatic::output("PerformTableDef::collateTable", "Collate finished.",
                              _logUser.errorStream());
}

void PerformTableDef::collateObject(FilterableCollection* package, Filterable& object) {
    if (_stateInitializer) _stateInitializer->initialiseRun(_expState, &object);
    PerformTableRow* row = nullptr;
    int k = -1;
    bool failed = false;
    for (const auto& def : _columns) {
        const int n = def->placeholderEntries();
        for (int p = 0; p < n && !failed; ++p) {
            const PerformPlaceholder* placeholder = def->placeholder(p);
            if (placeholder->isLiteral()) continue;
            ++k;
            if (placeholder->filterableCollection() != package) continue;
            if (!row) {
                row = getRow(&object, 1, nullptr);
                if (!row) {
                    if (_build == CurrentBuild) note("Create row failed.");
                    failed = true;
                    break;
                }
            }
            _value.str().clear();  // keeps its buffer
            if (placeholder->evaluate(_value, &object, nullptr)) row->setColumnValue(k, _value);
        }
        if (failed) break;
    }
    if (row) validateRow(row, object);
}

void PerformTableDef::validateRow(PerformTableRow* row, Filterable& object) {
    if (!_rowValidator || _rowValidator->isValid(*this, *row, &object)) return;
    _tableHandle->table()->removeRow(row);
    if (_build == CurrentBuild) ++_rejectedRowCount;
    delete row;
}

void PerformTableDef::collateOnThreads(int threads, OwnAttribute ownAttribute, int least) {
    _threads = threads > 1 && ownAttribute ? threads : 1;
    _ownAttribute = std::move(ownAttribute);
    _leastForThreads = least;
}

namespace {

// Accepts an expression whose evaluation on an object reads that object's own attributes
// only, through nodes that keep no state of their own: literals, operators, casts.
class OwnReads : public CvExpVisitorConst {
  public:
    OwnReads(const FilterableCollection* package, const PerformTableDef::OwnAttribute& own)
        : _package(package), _own(own) {}
    void visiting(const CvExpNode* node) override {
        if (const auto* attribute = dynamic_cast<const CvExpFilterableAttrNode*>(node)) {
            const TraversalSpec* spec = attribute->plainSpec();
            if (!spec || attribute->calculation() || spec->nAssociations() != 0 || spec->special() != 0 ||
                spec->isMultiple() || spec->filter() || spec->fromCollection() ||
                !_own(_package, spec->attrIndex()))
                ok = false;
            return;
        }
        if (dynamic_cast<const CvExpLiteralAttrNode*>(node) || dynamic_cast<const CvExpArithmeticNode*>(node) ||
            dynamic_cast<const CvExpLogicalNode*>(node) || dynamic_cast<const CvExpNegateNode*>(node) ||
            dynamic_cast<const CvExpNotNode*>(node) || dynamic_cast<const CvExpTernaryNode*>(node) ||
            dynamic_cast<const CvExpTypeCastNode*>(node))
            return;
        ok = false;
    }
    int descendPdcExpression(const CvExpNode*) override { return 0; }
    bool ok = true;

  private:
    const FilterableCollection* _package;
    const PerformTableDef::OwnAttribute& _own;
};

}  // namespace

bool PerformTableDef::threadable(FilterableCollection* package) const {
    const auto ownReads = [&](const PerformPlaceholder* placeholder) {
        OwnReads reads(package, _ownAttribute);
        static_cast<const CvExpression*>(placeholder->expression())->traverse(reads);
        return reads.ok;
    };
    for (const auto& def : _columns)
        for (int p = 0; p < def->placeholderEntries(); ++p) {
            const PerformPlaceholder* placeholder = def->placeholder(p);
            if (placeholder->isLiteral() || placeholder->filterableCollection() != package) continue;
            if (!ownReads(placeholder)) return false;
        }
    // The keys are worked out on the threads too.
    for (PerformColumnDef* def : _keyColumns) {
        const PerformPlaceholder* placeholder = def->placeholder(0);
        if (placeholder->isLiteral()) continue;
        if (placeholder->filterableCollection() != package || !ownReads(placeholder)) return false;
    }
    return true;
}

// Workers take blocks of objects in turn and evaluate their keys and values into one of a
// few slots; this thread takes the blocks in order and does, per object, what collateObject
// does with the texts already at hand. An object whose evaluation threw is collated again
// here, so that it fails (or not) as on one thread.
void PerformTableDef::collateThreaded(FilterableCollection* package) {
    const int n = package->nFilterables();
    std::vector<Filterable> objects;
    objects.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) objects.push_back(package->filterable(i));
    // The first object on this thread: an expression built on first use is built here.
    collateObject(package, objects[0]);
    if (!threadable(package)) {
        for (int i = 1; i < n; ++i) collateObject(package, objects[static_cast<size_t>(i)]);
        return;
    }
    struct Cell {
        int k;
        const PerformPlaceholder* placeholder;
        int own;  // the own attribute it only reads, else -1 (ownAttributeIndex)
    };
    std::vector<Cell> cells;
    int k = -1;
    for (const auto& def : _columns)
        for (int p = 0; p < def->placeholderEntries(); ++p) {
            const PerformPlaceholder* placeholder = def->placeholder(p);
            if (placeholder->isLiteral()) continue;
            ++k;
            if (placeholder->filterableCollection() == package)
                cells.push_back({k, placeholder, placeholder->ownAttributeIndex()});
        }
    if (cells.empty()) return;  // no object of the package gets a row
    const size_t keys = _keyColumns.size();
    std::vector<int> ownKeys(keys);
    for (size_t c = 0; c < keys; ++c) ownKeys[c] = _keyColumns[c]->placeholder(0)->ownAttributeIndex();
    constexpr int kBlock = 1024;
    constexpr int kAhead = 8;
    const int slots = 4 * _threads;
    struct Slot {
        int block = -1;  // the block the slot holds once evaluated
        std::vector<RWEString> keys;
        std::vector<KeyState> states;
        std::vector<RWEString> values;
        std::vector<char> has;
        std::vector<char> failed;
    };
    std::vector<Slot> slot(static_cast<size_t>(slots));
    for (Slot& s : slot) {
        s.keys.resize(keys * kBlock);
        s.states.resize(keys * kBlock);
        s.values.resize(cells.size() * kBlock);
        s.has.resize(cells.size() * kBlock);
        s.failed.resize(kBlock);
    }
    const int first = 1;
    const int blocks = (n - first + kBlock - 1) / kBlock;
    std::mutex lock;
    std::condition_variable changed;
    int next = 0;      // the next block a worker takes
    int consumed = 0;  // blocks taken in by this thread
    bool stop = false;
    auto work = [&] {
        for (;;) {
            int b;
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return stop || next >= blocks || next < consumed + slots; });
                if (stop || next >= blocks) return;
                b = next++;
            }
            Slot& s = slot[static_cast<size_t>(b % slots)];
            const int from = first + b * kBlock;
            const int to = std::min(n, from + kBlock);
            for (int i = from; i < to; ++i) {
                const size_t o = static_cast<size_t>(i - from);
                Filterable& object = objects[static_cast<size_t>(i)];
                s.failed[o] = 0;
                try {
                    for (size_t c = 0; c < keys; ++c) {
                        RWEString& key = s.keys[o * keys + c];
                        key.str().clear();
                        const int evaluated = _keyColumns[c]->placeholder(0)->evaluateOwn(ownKeys[c], key, &object);
                        s.states[o * keys + c] = keyState(evaluated, key);
                    }
                    for (size_t c = 0; c < cells.size(); ++c) {
                        RWEString& value = s.values[o * cells.size() + c];
                        value.str().clear();
                        s.has[o * cells.size() + c] =
                            static_cast<char>(cells[c].placeholder->evaluateOwn(cells[c].own, value, &object));
                    }
                } catch (...) {
                    s.failed[o] = 1;
                }
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                s.block = b;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    // Stops and joins the workers however this thread leaves (a validator may throw).
    struct Join {
        std::vector<std::thread>& workers;
        std::mutex& lock;
        std::condition_variable& changed;
        bool& stop;
        ~Join() {
            {
                std::lock_guard<std::mutex> guard(lock);
                stop = true;
            }
            changed.notify_all();
            for (std::thread& t : workers) t.join();
        }
    } join{workers, lock, changed, stop};
    for (int t = 0; t < std::min(_threads, blocks); ++t) workers.emplace_back(work);

    std::vector<RWEString> texts;
    for (int b = 0; b < blocks; ++b) {
        Slot& s = slot[static_cast<size_t>(b % slots)];
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return s.block == b; });
        }
        const int from = first + b * kBlock;
        const int to = std::min(n, from + kBlock);
        for (int i = from; i < to; ++i) {
            const size_t o = static_cast<size_t>(i - from);
            Filterable& object = objects[static_cast<size_t>(i)];
            // The validator reads the object next, last touched by a worker: its first lines
            // are fetched a few objects ahead.
            if (i + kAhead < n)
                if (const CvFilterableBody* ahead = objects[static_cast<size_t>(i + kAhead)].body())
                    for (int line = 0; line < 4; ++line)
                        __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 64 * line);
            if (s.failed[o]) {
                collateObject(package, object);
                continue;
            }
            int valid = 1;
            for (size_t c = 0; c < keys; ++c) valid &= reportKey(c, s.states[o * keys + c], &object);
            PerformTableRow* row = nullptr;
            if (valid && keys > 0) {
                texts.resize(keys);
                for (size_t c = 0; c < keys; ++c) texts[c].str().swap(s.keys[o * keys + c].str());
                row = rowForKeys(texts, 1);
            }
            if (!row) {
                if (_build == CurrentBuild) note("Create row failed.");
                continue;
            }
            for (size_t c = 0; c < cells.size(); ++c)
                if (s.has[o * cells.size() + c]) row->setColumnValue(cells[c].k, s.values[o * cells.size() + c]);
            validateRow(row, object);
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            s.block = -1;
            consumed = b + 1;
        }
        changed.notify_all();
    }
}

PerformTableDef::KeyState PerformTableDef::keyState(int evaluated, const RWEString& key) {
    if (!evaluated || key.isNull()) return KeyMissing;
    return key.length() == 1 && key(0) == ' ' ? KeySpace : KeyGood;
}

int PerformTableDef::reportKey(size_t i, KeyState state, Filterable* object) {
    const PerformColumnDef* def = _keyColumns[i];
    if (state == KeySpace)
        error(keyMessage("PKS: Warning - <space> found as primary key for object %1 in "
                         "table/column: %2/%3.\n",
                         object->idValue(), *this, def->name()));
    if (state != KeyMissing) return 1;
    if (!_quietNullKeys)
        error(keyMessage("PKN: Error - primary key is null for object %1 in "
                         "table/column: %2/%3.\n",
                         object->idValue(), *this, def->name()));
    return 0;
}

int PerformTableDef::evaluateKeys(std::vector<RWEString>& keys, Filterable* object,
                                  CvExpState* state) {
    if (_build == LoaderBuild) state = nullptr;
    int answer = 1;
    for (size_t i = 0; i < _keyColumns.size(); ++i) {
        keys.emplace_back();
        RWEString& key = keys.back();
        const int evaluated = _keyColumns[i]->placeholder(0)->evaluate(key, object, state);
        answer &= reportKey(i, keyState(evaluated, key), object);
    }
    return answer && !keys.empty() ? 1 : 0;
}

int PerformTableDef::fetchKeyFields(RWOrdered& keys, Filterable* object, CvExpState* state) {
    std::vector<RWEString> texts;
    texts.reserve(_keyColumns.size());
    const int answer = evaluateKeys(texts, object, state);
    for (const RWEString& text : texts) keys.insert(new RWCollectableString(text));
    return answer;
}

PerformTableRow* PerformTableDef::getRow(Filterable* object, int reportDuplicates,
                                         CvExpState* state) {
    if (!_tableHandle) return nullptr;
    std::vector<RWEString> texts;
    texts.reserve(_keyColumns.size());
    if (!evaluateKeys(texts, object, state)) return nullptr;
    return rowForKeys(texts, reportDuplicates);
}

PerformTableRow* PerformTableDef::rowForKeys(const std::vector<RWEString>& texts, int reportDuplicates) {
    // The new row, made from the key texts, is its own probe (rows are found by their keys
    // alone): a new key costs one row, a repeated one a row made and dropped.
    PerformTable* table = _tableHandle->table();
    auto made = std::make_unique<PerformTableRow>(*_tableHandle, texts, table->placeholderColumnCount());
    PerformTableRow* row = table->findRow(made.get());
    if (!row) {
        row = made.release();
        table->addRow(row);
        return row;
    }
    if (reportDuplicates) {
        RWEString text("DPK: Duplicate key evaluated in: ");
        text += table->tableActionId();
        text += "- ";
        for (int i = 0; i < made->keyCount(); ++i) {
            if (i > 0) text += ", ";
            text += made->keyValue(i);
        }
        text += "\n";
        note(text);
    }
    return row;
}
