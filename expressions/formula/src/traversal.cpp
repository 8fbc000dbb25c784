#include "formula/traversal.h"

#include <cstring>

#include "formula/expnode.h"
#include "formula/filterable.h"
#include "kit/collections.h"
#include "kit/regexp.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

RWEString notNumericText(const CvExpression& e) {
    return RWEString("Filters must return an numeric value, not a ") + e.returnTypeAsString();
}

// The text of a filter for comparison and hashing; empty without one.
RWEString filterText(const Filter* f) {
    return f ? f->asString(0) : RWEString();
}

int compareTexts(const RWEString& a, const RWEString& b) {
    const int c = std::strcmp(a.data(), b.data());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareAddresses(const void* a, const void* b) {
    return a == b ? 0 : (std::less<const void*>()(a, b) ? -1 : 1);
}

}  // namespace

// ---- Filter

Filter::Filter(FilterableCollection& collection, const RWEString& text, RWOrdered* used,
               int buildOptions, CvExpState* state)
    : CvExpression(text.data(), nullptr, &collection, used, buildOptions, nullptr, nullptr, state) {
    if (isValid() && !postponed()) checkNumeric();
}

Filter::Filter(const Filter& other) = default;

Filter::~Filter() = default;

int Filter::checkNumeric() {
    if (CvValue::isNumericType(returnType())) return 1;
    invalidate(notNumericText(*this));
    return 0;
}

int Filter::apply(Filterable object) {
    if (!isValid()) return -1;
    if (postponed()) {
        if (!preevalAndOptimiseIfPostponed(nullptr)) return -1;
        if (!checkNumeric()) {
            CvTraceStatic::output("Filter::apply() Warning", errorString().data());
            return -1;
        }
    }
    const CvValue v = evaluate(&object);
    if (v.isNull()) return 0;
    return v.getDouble() != 0.0 ? 1 : 0;
}

int Filter::valid(RWEString& message) {
    message = errorString();
    if (isValid()) message = RWEString();
    return isValid();
}

// ---- FilteredAssociation

FilteredAssociation::FilteredAssociation(int relationIndex, Filter* filter)
    : RWCollectableInt(relationIndex), _filter(filter) {}

FilteredAssociation::FilteredAssociation(const FilteredAssociation& other)
    : RWCollectableInt(other), _filter(other._filter ? other._filter->clone() : nullptr) {}

FilteredAssociation::~FilteredAssociation() = default;

void FilteredAssociation::collectionsUsed(RWOrdered& used) {
    if (_filter) _filter->collectionsUsed(used);
}

// ---- TraversalSpec

TraversalSpec::TraversalSpec(FilterableCollection* collection, int capacity)
    : _special(0),
      _isMultiple(0),
      _numeric(0),
      _fromCollection(0),
      _type(0),
      _startCollection(collection),
      _endCollection(collection) {
    if (capacity > 0) _associations = std::make_unique<RWOrdered>(static_cast<size_t>(capacity));
}

TraversalSpec::TraversalSpec(const TraversalSpec& other)
    : RWCollectable(other), _special(0), _isMultiple(0), _numeric(0), _fromCollection(0), _type(0) {
    copyFrom(other);
}

TraversalSpec& TraversalSpec::operator=(const TraversalSpec& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

TraversalSpec::~TraversalSpec() {
    destroySteps();
}

void TraversalSpec::destroySteps() {
    if (_associations) _associations->clearAndDestroy();
    _associations.reset();
}

void TraversalSpec::copyFrom(const TraversalSpec& other) {
    _attrName = other._attrName;
    _attrIndex = other._attrIndex;
    _special = other._special;
    _isMultiple = other._isMultiple;
    _numeric = other._numeric;
    _fromCollection = other._fromCollection;
    _type = other._type;
    _text = other._text;
    _startCollection = other._startCollection;
    _endCollection = other._endCollection;
    _filter.reset(other._filter ? other._filter->clone() : nullptr);
    destroySteps();
    if (other._associations) {
        _associations = std::make_unique<RWOrdered>(other._associations->entries());
        copyAssociations(other._associations.get());
    }
}

void TraversalSpec::addAssociationIndex(int relationIndex, Filter* filter, int atFront) {
    if (!_associations) _associations = std::make_unique<RWOrdered>(3);
    auto* step = new FilteredAssociation(relationIndex, filter);
    if (atFront)
        _associations->prepend(step);
    else
        _associations->append(step);
}

void TraversalSpec::specifyAttr(const RWEString& name, int index) {
    if (name.isNull()) {
        _attrName = RWEString();
        return;
    }
    _attrName = name;
    _attrIndex = index;
}

FilteredAssociation* TraversalSpec::association(int i) const {
    return static_cast<FilteredAssociation*>(_associations->at(static_cast<size_t>(i)));
}

void TraversalSpec::filter(Filter* filter) {
    _filter.reset(filter);
}

AttributeType TraversalSpec::attrType() const {
    if (!_startCollection || _type == 0) return INCOMPARABLE;
    return _startCollection->attrType(static_cast<int>(_type));
}

int TraversalSpec::isValid() const {
    return specifiesAttr() || nAssociations() > 0 || (_fromCollection && _startCollection);
}

RWEString TraversalSpec::endCollectionName() const {
    return _endCollection ? _endCollection->collectionName() : RWEString();
}

void TraversalSpec::prepend(const TraversalSpec& front) {
    const int n = front.nAssociations();
    if (n > 0 && !_associations) _associations = std::make_unique<RWOrdered>(3);
    for (int i = n - 1; i >= 0; --i)
        _associations->prepend(new FilteredAssociation(*front.association(i)));
    if (!front._text.isNull()) _text = front._text + "." + _text;
    _startCollection = front._startCollection;
    if (front._isMultiple) _isMultiple = 1;
}

void TraversalSpec::copyAssociations(RWOrdered* steps) {
    if (!steps) return;
    for (RWCollectable* step : *steps)
        _associations->append(new FilteredAssociation(*static_cast<FilteredAssociation*>(step)));
}

void TraversalSpec::initialiseRun(CvExpState* state) {
    if (_filter) _filter->initialiseRun(state);
    for (int i = 0; i < nAssociations(); ++i)
        if (Filter* f = association(i)->filter()) f->initialiseRun(state);
}

void TraversalSpec::traverse(CvExpVisitor& visitor) {
    if (_filter) _filter->traverse(visitor);
    for (int i = 0; i < nAssociations(); ++i)
        if (Filter* f = association(i)->filter()) f->traverse(visitor);
}

void TraversalSpec::traverse(CvExpVisitorConst& visitor) const {
    if (_filter) static_cast<const Filter&>(*_filter).traverse(visitor);
    for (int i = 0; i < nAssociations(); ++i)
        if (const Filter* f = association(i)->filter()) f->traverse(visitor);
}

int TraversalSpec::isTimeSeriesAttribute() {
    throw CvException("TraversalSpec::isTimeSeriesAttribute() not supported in base class.");
}

int TraversalSpec::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const TraversalSpec*>(other);
    if (!o) return RWCollectable::compareTo(other);
    if (int c = compareTexts(_text, o->_text)) return c;
    if (int c = compareAddresses(_startCollection, o->_startCollection)) return c;
    if (int c = compareAddresses(_endCollection, o->_endCollection)) return c;
    if (int c = compareTexts(_attrName, o->_attrName)) return c;
    if (int c = static_cast<int>(_special) - static_cast<int>(o->_special)) return c;
    if (int c = static_cast<int>(_fromCollection) - static_cast<int>(o->_fromCollection)) return c;
    if (int c = compareTexts(filterText(_filter.get()), filterText(o->_filter.get()))) return c;
    const int n = nAssociations();
    if (int c = n - o->nAssociations()) return c;
    for (int i = 0; i < n; ++i) {
        const FilteredAssociation* a = association(i);
        const FilteredAssociation* b = o->association(i);
        if (int c = a->relationIndex() - b->relationIndex()) return c;
        if (a->filter() && b->filter())
            if (int c = compareTexts(filterText(a->filter()), filterText(b->filter()))) return c;
    }
    return static_cast<int>(_isMultiple) - static_cast<int>(o->_isMultiple);
}

bool TraversalSpec::isEqual(const RWCollectable* other) const {
    return dynamic_cast<const TraversalSpec*>(other) && compareTo(other) == 0;
}

unsigned TraversalSpec::hash() const {
    const unsigned n = static_cast<unsigned>(nAssociations());
    uint32_t h =
        static_cast<uint32_t>(_attrIndex) * 37u + n * 53u + _special * 59u + _fromCollection * 71u;
    if (_filter) h ^= RWCString::hash(filterText(_filter.get()));
    for (unsigned i = 0; i < n; ++i) {
        const FilteredAssociation* a = association(static_cast<int>(i));
        if (a->filter()) h += RWCString::hash(filterText(a->filter()));
        h += static_cast<uint32_t>(a->relationIndex());
    }
    if (_isMultiple) h *= 2u;
    return h;
}

const char* TraversalSpec::token(const char* s) {
    if (!s || !*s) return nullptr;
    int depth = 0;
    for (const char* p = s; *p; ++p) {
        switch (*p) {
            case '[':
                ++depth;
                break;
            case ']':
                if (depth == 0) {
                    depth = -1;
                } else if (--depth == 0) {
                    return p[1] ? p + 1 : nullptr;
                }
                break;
            case '.':
                if (depth <= 0) return p;
                break;
            default:
                break;
        }
    }
    return nullptr;
}

char* TraversalSpec::token(char* s) {
    return const_cast<char*>(token(static_cast<const char*>(s)));
}

int TraversalSpec::isBalanced(const RWEString& text, char open, char close) {
    int opens = 0;
    int closes = 0;
    for (size_t i = 0; i < text.length(); ++i) {
        if (text[i] == open) ++opens;
        if (text[i] == close) ++closes;
    }
    return opens == closes;
}

int TraversalSpec::getNameAndFilter(const RWEString& text, RWEString& name, RWEString& filter,
                                    RWEString* title, RWEString* message) {
    // Made once; a function-local static is initialised safely under concurrent first use.
    static const RWCRegexp namePattern("[^\\[]*");
    static const RWCRegexp bracketPattern("\\[.*]$");
    auto fail = [&](const char* heading, const char* reason) {
        if (title) *title = heading;
        if (message) *message = RWEString(reason) + text;
        return 0;
    };
    auto clear = [&] {
        name = RWEString();
        filter = RWEString();
    };
    if (!isBalanced(text, '(', ')')) {
        clear();
        return fail("Unbalanced parentheses", "Unbalanced () in string ");
    }
    if (!isBalanced(text, '[', ']')) {
        clear();
        return fail("Unbalanced square brackets", "Unbalanced [] in string ");
    }
    if (!text.isNull() && text[0] == '[') {
        clear();
        return fail("Syntax Error", "Filter must be preceeded by a relation name in string ");
    }
    size_t len = 0;
    const size_t at = namePattern.index(text, &len);
    name = at == RW_NPOS ? RWEString() : RWEString(text.data() + at, len);
    if (name.isNull()) {
        filter = RWEString();
        return fail("Syntax Error", "No attribute or relation name specified in string ");
    }
    const size_t open = bracketPattern.index(text, &len);
    if (open == RW_NPOS) {
        filter = RWEString();
        // Text after the closing bracket is neither part of the filter nor of a path.
        if (text.length() > name.length()) {
            const size_t close = text.last(']');
            if (close != RW_NPOS && close + 1 < text.length()) {
                if (title) *title = "Syntax Error";
                if (message)
                    *message = RWEString("Unexpected text \"") + (text.data() + close + 1) +
                               "\" after filter in string " + text;
                return 0;
            }
        }
        return 1;
    }
    if (len == 2) {
        filter = RWEString();
        return fail("Syntax Error", "Empty Filter specified in string ");
    }
    filter = RWEString(text.data() + open + 1, len - 2);
    return 1;
}
