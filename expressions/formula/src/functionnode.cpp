#include "formula/functionnode.h"

#include "builtinfunctions.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "formula/literalnodes.h"
#include "formula/literals.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/ordered.h"
#include "sysutil/formfile.h"
#include "sysutil/random.h"
#include "sysutil/traffic.h"
#include "tracelog/trace.h"

namespace {
const CvEnvironment traceTable("CV_TRACE_FUNCTIONTABLE");
const CvEnvironment printTable("CV_EXP_PRINT_FUNCTION_TABLE");

// A message line on standard output under the output lock.
void message(const RWEString& text) {
    CvOutputStreamLock::lock().acquire();
    std::cout << text.data() << std::endl;
    CvOutputStreamLock::lock().release();
}

std::string upper(const char* s) {
    std::string u(s ? s : "");
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

const RWEString& orEmpty(const char* s, RWEString& out) {
    out = s ? s : "";
    return out;
}

// Table state: built once, never destroyed (threads may look functions up at any time).
struct TableState {
    std::mutex mutex;
    int initialised = 0;
    CvExpFunctionTable::Entries entries;  // by upper key
    std::unique_ptr<Traffic> traffic;
    // Shared with the rand nodes, so emptying the table never leaves them dangling.
    std::shared_ptr<CvRandom> random;
};
TableState& table() {
    static TableState* state = new TableState;
    return *state;
}
}  // namespace

// --- CvExpFunctionNode -------------------------------------------------------------------

CvExpFunctionNode::CvExpFunctionNode(const char* name, int minArgs, int optionalArgs,
                                     AttributeType returnType)
    : _minArgs(minArgs),
      _optionalArgs(optionalArgs),
      _returnType(returnType),
      _name(name ? name : "") {
    _args.reserve(3);
}

CvExpFunctionNode::CvExpFunctionNode(const CvExpFunctionNode& other)
    : CvExpNode(other),
      _minArgs(other._minArgs),
      _optionalArgs(other._optionalArgs),
      _strictArgs(other._strictArgs),
      _returnType(other._returnType),
      _name(other._name) {
    _args.reserve(other._args.size());
    for (const auto& a : other._args) _args.emplace_back(a ? a->clone() : nullptr);
}

CvExpFunctionNode::~CvExpFunctionNode() = default;

RWClassID CvExpFunctionNode::isA() const {
    return 541;
}

void CvExpFunctionNode::init(RWOrdered& args) {
    for (size_t i = 0; i < args.entries(); ++i)
        _args.emplace_back(static_cast<CvExpNode*>(args.at(i)));
}

void CvExpFunctionNode::setProtectedExpression() {
    CvExpNode::setProtectedExpression();
    for (auto& a : _args) a->setProtectedExpression();
}

namespace {
using TextForm = RWEString (CvExpNode::*)() const;
RWEString callText(const RWEString& name, const std::vector<std::unique_ptr<CvExpNode>>& args,
                   TextForm form) {
    RWEString text = name + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) text.append(", ");
        text.append(((*args[i]).*form)());
    }
    text.append(")");
    return text;
}
}  // namespace

RWEString CvExpFunctionNode::asString() const {
    return callText(name(), _args, &CvExpNode::asString);
}

RWEString CvExpFunctionNode::basicAsString() const {
    return callText(name(), _args, &CvExpNode::basicAsString);
}

CvExpNode* CvExpFunctionNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                 CvExpNode*) {
    CvExpIntAttrNode one("1");
    std::vector<std::unique_ptr<CvExpNode>> warped;
    for (auto& a : _args) warped.emplace_back(a->warpForAggregation(aggregator, RWEString(), &one));
    std::unique_ptr<CvExpFunctionNode> copy(static_cast<CvExpFunctionNode*>(clone()));
    copy->_args = std::move(warped);
    if (path.isNull() || !aggregator) return copy.release();
    return aggregator->cloneAggregator(path, copy.release());
}

void CvExpFunctionNode::traverse(CvExpVisitor& visitor) {
    CvExpNode::traverse(visitor);
    for (auto& a : _args) a->traverse(visitor);
}

void CvExpFunctionNode::traverse(CvExpVisitorConst& visitor) const {
    CvExpNode::traverse(visitor);
    for (const auto& a : _args) static_cast<const CvExpNode&>(*a).traverse(visitor);
}

void CvExpFunctionNode::initialiseRun(CvExpState* state) {
    for (auto& a : _args) a->initialiseRun(state);
}

int CvExpFunctionNode::optimise(CvExpState* state) {
    bool allConstant = true;
    for (auto& a : _args) {
        if (!a->optimise(state)) allConstant = false;
        if (a->isLinearPolynomial()) a->setMaxLinearPolynomial();
    }
    if (!allConstant) return isConstant();
    cacheResult(evaluate(nullptr, state));
    setConstant();
    return 1;
}

CvValue CvExpFunctionNode::evaluate(Filterable* object, CvExpState* state) {
    if (isConstant()) return _cachedResult;
    if (_strictArgs == 0) return evaluateCall(nullptr, object, state);
    CvValue args[maxStrictArgs];
    const int n = std::min(_strictArgs, entries());
    for (int i = 0; i < n; ++i) {
        args[i] = _args[static_cast<size_t>(i)]->evaluate(object, state);
        if (args[i].isNull()) return CvValue();
    }
    return evaluateCall(args, object, state);
}

CvValue CvExpFunctionNode::evaluateCall(const CvValue*, Filterable*, CvExpState*) {
    throw CvException(
        "CvExpFunctionNode::_cachedResult requested for a non constant function node.");
}

FormFileEntry* CvExpFunctionNode::asFormFileEntry(FormFileEntry* parent) {
    if (!parent) return parent;
    FormFileEntry* entry = parent->newentry("Function", name().data());
    entry->addEntry("MinNumArgs", _minArgs);
    if (_optionalArgs < 0)
        entry->addEntry("MaxNumArgs", RWEString("Infinite"));
    else
        entry->addEntry("MaxNumArgs", _minArgs + _optionalArgs);
    CvExpNode::asFormFileEntry(entry);
    for (auto& a : _args) a->asFormFileEntry(entry);
    return parent;
}

void CvExpFunctionNode::collectionsUsed(FilterableCollection& collection, RWOrdered& used) {
    for (auto& a : _args) a->collectionsUsed(collection, used);
}

int CvExpFunctionNode::preeval(RWEString& error, CvExpState* state,
                               FilterableCollection* collection, RWOrdered* used, int options) {
    if (!checkNumArgs(error)) return 0;
    return preevalArgs(error, state, collection, used, options);
}

RWEString CvExpFunctionNode::print(CvExpNodePrinter& printer) {
    return printThis(printer);
}

int CvExpFunctionNode::checkForNumericType(int index, RWEString& error, bool report) {
    const AttributeType type = _args.at(static_cast<size_t>(index))->returnType();
    if (CvValue::isNumericType(type)) return 1;
    if (report)
        error = RWEString("Argument Type Mismatch: Function ") + name() +
                "(). NUMBER expected, not " + CvValue::toString(type) + ".\n" + asString();
    return 0;
}

int CvExpFunctionNode::preevalArgs(RWEString& error, CvExpState* state,
                                   FilterableCollection* collection, RWOrdered* used, int options) {
    int result = 1;
    for (auto& a : _args) {
        result &= a->preeval(error, state, collection, used, options);
        if (!result) return 0;
    }
    return result;
}

int CvExpFunctionNode::preevalArg(int index, RWEString& error, CvExpState* state,
                                  FilterableCollection* collection, RWOrdered* used, int options) {
    if (index < 0 || index >= entries()) return 0;
    return arg(index)->preeval(error, state, collection, used, options);
}

int CvExpFunctionNode::checkNumArgs(RWEString& error) {
    const int n = entries();
    if (n >= _minArgs && (_optionalArgs < 0 || n <= _minArgs + _optionalArgs)) return 1;
    RWEString text = RWEString("Invalid number of arguments for function ") + name() +
                     "(). Expected " + RWEString(_minArgs);
    if (_optionalArgs != 0)
        text += RWEString("..") +
                (_optionalArgs < 0 ? RWEString("Infinity") : RWEString(_minArgs + _optionalArgs));
    text += " argument";
    if (!(_optionalArgs == 0 && _minArgs <= 1)) text += "s";
    text += RWEString(", not ") + RWEString(n) + ".\n" + asString();
    error = text;
    return 0;
}

CvValue CvExpFunctionNode::evaluateArg(int index, Filterable* object, CvExpState* state) {
    return arg(index)->evaluate(object, state);
}

int CvExpFunctionNode::checkArgType(int index, AttributeType type, RWEString& error, int report) {
    if (index < 0 || index >= entries()) {
        if (report)
            error = RWEString("Argument count mismatch. Argument( ") + RWEString(index) +
                    ") of function " + name() + "(). Expected " + CvValue::toString(type) + ".\n" +
                    asString();
        return 0;
    }
    const AttributeType actual = arg(index)->returnType();
    if (actual == type) return 1;
    if (report)
        error = RWEString("Argument Type Mismatch for arg(") + RWEString(index) + ") in function " +
                name() + "(). Expect " + CvValue::toString(type) + ", not " +
                CvValue::toString(actual) + ".\n" + asString();
    return 0;
}

CvValue CvExpFunctionNode::createAttr(AttributeType type) {
    switch (type) {
        case INT:
        case LONG:
            return CvValue(new CvExpIntAttr(0));
        case FLOAT:
        case DOUBLE:
            return CvValue(new CvExpDoubleAttr(0.0));
        case DATE:
            return CvValue(new CvExpDateAttr(RWDate()));
        case TIME:
            return CvValue(new CvExpTimeAttr(RWTime()));
        case STRING:
            return CvValue(new CvExpStringAttr(""));
        default:
            message(RWEString("Expression Error: Unable to create temporary attribute of type ") +
                    CvValue::toString(type));
            return CvValue();
    }
}

// --- CvExpFunctionTableEntry -------------------------------------------------------------

CvExpFunctionTableEntry::CvExpFunctionTableEntry(CvExpFunctionNode* node, const char* name,
                                                 const char* group, const char* signature,
                                                 const char* description)
    : RWCollectableString(name ? name : ""),
      _group(group ? group : ""),
      _signature(signature ? signature : ""),
      _description(description ? description : ""),
      _prototype(node) {}

CvExpFunctionTableEntry::~CvExpFunctionTableEntry() = default;

CvExpFunctionNode* CvExpFunctionTableEntry::clone() const {
    return _prototype ? static_cast<CvExpFunctionNode*>(_prototype->clone()) : nullptr;
}

int CvExpFunctionTableEntry::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const CvExpFunctionTableEntry*>(other);
    if (!o) return RWCollectableString::compareTo(other);
    const int byGroup = _group.compareTo(o->_group, RWCString::ignoreCase);
    if (byGroup) return byGroup;
    return RWCString::compareTo(static_cast<const RWCString&>(*o), RWCString::ignoreCase);
}

bool CvExpFunctionTableEntry::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const CvExpFunctionTableEntry*>(other);
    return o && upper(data()) == upper(o->data());
}

unsigned CvExpFunctionTableEntry::hash() const {
    return RWCollectableString(upper(data()).c_str()).hash();
}

// --- CvExpFunctionTable ------------------------------------------------------------------

CvExpFunctionTable::CvExpFunctionTable() {
    TableState& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.initialised) return;
    t.initialised = 1;
    buildFunctionTable();
    if (printTable) printFunctionTableUnsafe();
}

CvExpFunctionTable::~CvExpFunctionTable() = default;

void CvExpFunctionTable::buildFunctionTable() {
    std::vector<CvExpBuiltinFunction> builtins;
    cvExpSystemFunctions(builtins);
    cvExpPhoneFunctions(builtins);
    cvExpSelectionFunctions(builtins);
    cvExpRankFunctions(builtins);
    cvExpProtectFunctions(builtins);
    cvExpAggregateFunctions(builtins);
    cvExpVectorFunctions(builtins);
    cvExpBridgeFunctions(builtins);
    cvExpMathFunctions(builtins);
    cvExpPercentFunctions(builtins);
    cvExpTrigFunctions(builtins);
    cvExpStringFunctions(builtins);
    cvExpGeometryFunctions(builtins);
    cvExpTrafficFunctions(builtins);
    cvExpDateFunctions(builtins);
    cvExpTimeFunctions(builtins);
    cvExpBitFunctions(builtins);
    cvExpRandomFunctions(builtins);
    // Registered (and traced) in the table's documented order, whatever order the groups
    // were gathered in; a key not in the list comes after those that are.
    static const char* const order[] = {
        "isNull",
        "isNotNull",
        "nullValue",
        "getenv",
        "parameterAsString",
        "inGroup",
        "inRange",
        "sysdate",
        "systime",
        "nullInt",
        "nullFloat",
        "nullDate",
        "nullTime",
        "nullString",
        "toPhone",
        "rankAscending",
        "rankDescending",
        "decode",
        "protect",
        "elemprotect",
        "pi",
        "abs",
        "floor",
        "ceil",
        "round",
        "trunc",
        "log",
        "ln",
        "exp",
        "sqr",
        "sqrt",
        "numToString",
        "percent",
        "radians",
        "degrees",
        "sin",
        "cos",
        "tan",
        "arcSin",
        "arcCos",
        "arcTan",
        "concat",
        "toUpper",
        "toLower",
        "lpad",
        "rpad",
        "length",
        "firstIndex",
        "lastIndex",
        "reverse",
        "tokenize",
        "subString",
        "stringToInt",
        "stringToFloat",
        "inTokenizedString",
        "chain",
        "unescape",
        "DNToDigit",
        "substringRE",
        "replaceRE",
        "matchesRE",
        "count",
        "min",
        "max",
        "sum",
        "mean",
        "average",
        "variance",
        "stddev",
        "mode",
        "median",
        "vsum",
        "vmin",
        "vmax",
        "vmean",
        "vcount",
        "vector",
        "coalesce",
        "bridge",
        "bridgeList",
        "AGGR",
        "packageName",
        "inPolygon",
        "distance",
        "gos",
        "gosP",
        "circuits",
        "circuitsP",
        "capacityB",
        "capacity",
        "capacityP",
        "gosCarried",
        "gosCarriedP",
        "requiredCircuits",
        "requiredCircuitsP",
        "offTraffic",
        "offTrafficP",
        "delayProbabilityC",
        "notAcceptDelayProbabilityC",
        "avrgDelayAllCallsC",
        "avrgDelayDelayedCallsC",
        "criticalTrafficOfferedC",
        "criticalTrafficCarriedC",
        "numCircuitsC",
        "KaufmanMinC",
        "KaufmanAllC",
        "KaufmanPB",
        "KaufmanMaxPB",
        "dayOfYear",
        "dayOfMonth",
        "isLeapYear",
        "month",
        "monthName",
        "weekDayName",
        "weekDay",
        "year",
        "validDate",
        "getTimeFromDate",
        "firstDayOfMonth",
        "previousDate",
        "nextDate",
        "stringToDate",
        "dateToString",
        "hour",
        "minute",
        "hourGMT",
        "minuteGMT",
        "second",
        "validTime",
        "seconds",
        "getDateFromTime",
        "stringToTime",
        "timeToString",
        "truncTime",
        "utcTimeDifference",
        "motCDMATimeDifference",
        "hexToDec",
        "decToHex",
        "octToDec",
        "decToOct",
        "bitAND",
        "bitOR",
        "bitXOR",
        "bitNOT",
        "rand",
        "randPoisson",
    };
    const auto rank = [](const CvExpBuiltinFunction& f) {
        const RWEString key = f.node->name();
        const auto at = std::find_if(std::begin(order), std::end(order),
                                     [&](const char* k) { return key == k; });
        return at - std::begin(order);
    };
    std::stable_sort(builtins.begin(), builtins.end(),
                     [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    for (const CvExpBuiltinFunction& f : builtins)
        if (!addUnsafe(f.node, f.group, f.signature, f.description)) delete f.node;
}

const CvExpFunctionTable::Entries& CvExpFunctionTable::functionTable() {
    return table().entries;
}

CvExpFunctionTableEntry* CvExpFunctionTable::findFunction(const char* name) {
    std::lock_guard<std::mutex> lock(table().mutex);
    return findFunctionUnsafe(name);
}

CvExpFunctionNode* CvExpFunctionTable::cloneFunction(const char* name) {
    std::lock_guard<std::mutex> lock(table().mutex);
    CvExpFunctionTableEntry* entry = findFunctionUnsafe(name);
    return entry ? entry->clone() : nullptr;
}

CvExpFunctionTableEntry* CvExpFunctionTable::findFunctionUnsafe(const char* name) {
    TableState& t = table();
    if (!t.initialised) {
        message("Internal Expression Error: FunctionTable not initialised");
        return nullptr;
    }
    auto it = t.entries.find(upper(name));
    return it == t.entries.end() ? nullptr : it->second.get();
}

int CvExpFunctionTable::add(CvExpFunctionNode* node, const char* group, const char* signature,
                            const char* description) {
    std::lock_guard<std::mutex> lock(table().mutex);
    return addUnsafe(node, group, signature, description);
}

int CvExpFunctionTable::addUnsafe(CvExpFunctionNode* node, const char* group, const char* signature,
                                  const char* description) {
    if (!node) return 0;
    TableState& t = table();
    const RWEString key = node->name();
    RWEString g;
    orEmpty(group, g);
    auto& slot = t.entries[upper(key.data())];
    if (slot) {
        message(RWEString("Internal Expression Error: Function already in table \"") + g +
                "::" + key + "\"");
        return 0;
    }
    slot =
        std::make_unique<CvExpFunctionTableEntry>(node, key.data(), group, signature, description);
    if (traceTable)
        CvTraceStatic::output("CvExpFunctionTable::addUnsafe",
                              (RWEString("Adding: ") + key + ", " + g + ", " + slot->signature() +
                               ", " + slot->description())
                                  .data());
    return 1;
}

int CvExpFunctionTable::deRegister(const char* name, CvExpFunctionNode* node) {
    TableState& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(upper(name));
    if (it == t.entries.end() || it->second->prototype() != node) {
        message(RWEString("Internal Expression Error: Function ") + (name ? name : "") +
                " not in the function table \"");
        return 0;
    }
    t.entries.erase(it);
    return 1;
}

std::vector<CvExpFunctionTableEntry*> CvExpFunctionTable::sortedEntries(const char* group) {
    std::lock_guard<std::mutex> lock(table().mutex);
    return sortedEntriesUnsafe(group);
}

std::vector<CvExpFunctionTableEntry*> CvExpFunctionTable::sortedEntriesUnsafe(const char* group) {
    std::vector<CvExpFunctionTableEntry*> out;
    for (auto& [key, entry] : table().entries)
        if (!group || entry->group() == group) out.push_back(entry.get());
    std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->compareTo(b) < 0; });
    return out;
}

void CvExpFunctionTable::getSortedFunctionTable(RWESortedVector& out, const char* group) {
    for (CvExpFunctionTableEntry* entry : sortedEntries(group)) out.insert(entry);
}

void CvExpFunctionTable::getGroups(RWOrdered& out) {
    const RWEString* previous = nullptr;
    for (CvExpFunctionTableEntry* entry : sortedEntries()) {
        // A change of spelling starts a new group, so "package" after "Package" is listed
        // again.
        if (!previous || *previous != entry->group())
            out.append(new RWCollectableString(entry->group()));
        previous = &entry->group();
    }
}

void CvExpFunctionTable::asFormFileEntry(FormFileEntry* root) {
    std::lock_guard<std::mutex> lock(table().mutex);
    asFormFileEntryUnsafe(root);
}

void CvExpFunctionTable::asFormFileEntryUnsafe(FormFileEntry* root) {
    if (!root) return;
    const RWEString* previous = nullptr;
    FormFileEntry* group = nullptr;
    for (CvExpFunctionTableEntry* entry : sortedEntriesUnsafe(nullptr)) {
        if (!previous || *previous != entry->group())
            group = root->newentry("Group", entry->group().data());
        previous = &entry->group();
        FormFileEntry* function = group->newentry("Function", entry->data());
        function->addEntry("Prototype", entry->signature());
        function->addEntry("Description", entry->description());
    }
}

void CvExpFunctionTable::printFunctionTable() {
    std::lock_guard<std::mutex> lock(table().mutex);
    printFunctionTableUnsafe();
}

void CvExpFunctionTable::printFunctionTableUnsafe() {
    FormFileEntry root("Expression Function Table", 0, 0);
    asFormFileEntryUnsafe(&root);
    const std::string rule(60, '-');
    CvOutputStreamLock::lock().acquire();
    std::cout << rule << std::endl;
    root.write(std::cout, "  ", 1);
    std::cout << rule << std::endl;
    CvOutputStreamLock::lock().release();
}

Traffic* CvExpFunctionTable::traffic() {
    TableState& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.traffic) t.traffic = std::make_unique<Traffic>();
    return t.traffic.get();
}

CvRandom* CvExpFunctionTable::random() {
    std::lock_guard<std::mutex> lock(table().mutex);
    return unsafeRandom();
}

CvRandom* CvExpFunctionTable::unsafeRandom() {
    return cvExpSharedRandomUnsafe().get();
}

std::shared_ptr<CvRandom> cvExpSharedRandomUnsafe() {
    TableState& t = table();
    if (!t.random) t.random = std::make_shared<CvRandom>(0);
    return t.random;
}

void CvExpFunctionTable::tidy() {
    TableState& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries.clear();
    t.initialised = 0;
    t.traffic.reset();
    t.random.reset();
}
