#include "oldgateway/filterlabel.h"

#include <string_view>

#include "errorstream.h"
#include "formula/expression.h"
#include "formula/traversal.h"
#include "oldgateway/attributefactory.h"

namespace {
int sign(int c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
// Byte order: the gateway's collation.
int collate(const RWEString& a, const RWEString& b) {
    return sign(std::string_view(a.data(), a.length()).compare(std::string_view(b.data(), b.length())));
}
RWEString packageName(const AttributeFactory* p) {
    return p ? p->name() : RWEString();
}
}  // namespace

// --- FilterDefinition ----------------------------------------------------------------------

RWDEFINE_NAMED_COLLECTABLE(FilterDefinition, 0x999, "FilterDefinition")

FilterDefinition::FilterDefinition() = default;

FilterDefinition::FilterDefinition(AttributeFactory* package, const char* name, const char* filter,
                                   std::ostream& statusStream, int readOnly)
    : _package(package),
      _name(name ? name : ""),
      _filter(filter ? filter : ""),
      _status(&statusStream),
      _readOnly(readOnly),
      _errors(&statusStream) {}

FilterDefinition::FilterDefinition(const FilterDefinition& other) = default;
FilterDefinition& FilterDefinition::operator=(const FilterDefinition& other) = default;

FilterDefinition::~FilterDefinition() {
    releaseErrorStream(_errors);
}

int FilterDefinition::validateFilter() {
    _valid = 0;
    RWEString message;
    if (_package) {
        Filter f(*_package, _filter, nullptr, 0, nullptr);
        _valid = f.valid(message) ? 1 : 0;
    }
    if (!_valid) _status.error(Status::ERROR, message.data(), "FilterDefinition::validateFilter");
    return _valid;
}

int FilterDefinition::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const FilterDefinition*>(other);
    if (!o || !_valid || !o->_valid) return -1;
    if (const int c = collate(packageName(_package), packageName(o->_package))) return c;
    return collate(_name, o->_name);
}

bool FilterDefinition::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const FilterDefinition*>(other);
    return o && _valid && o->_valid && _package == o->_package && _name == o->_name;
}

// --- LabelDefinition -----------------------------------------------------------------------

RWDEFINE_NAMED_COLLECTABLE(LabelDefinition, 0x878, "LabelDefinition")

LabelDefinition::LabelDefinition() = default;

LabelDefinition::LabelDefinition(AttributeFactory* package, const char* name, const char* text,
                                 int readOnly)
    : _package(package), _name(name ? name : ""), _readOnly(readOnly) {
    set(RWEString(text ? text : ""), nullptr, nullptr, 0);
}

LabelDefinition::LabelDefinition(AttributeFactory* package, const char* name,
                                 std::ostream& statusStream, int readOnly)
    : _package(package),
      _name(name ? name : ""),
      _status(&statusStream),
      _readOnly(readOnly),
      _errors(&statusStream) {}

LabelDefinition::LabelDefinition(const LabelDefinition& other) : RWCollectable() {
    copyFrom(other);
}

LabelDefinition& LabelDefinition::operator=(const LabelDefinition& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

LabelDefinition::~LabelDefinition() {
    clearAndDestroy();
    releaseErrorStream(_errors);
}

void LabelDefinition::copyFrom(const LabelDefinition& other) {
    clearAndDestroy();
    _package = other._package;
    _name = other._name;
    _valid = other._valid;
    _status = other._status;
    _readOnly = other._readOnly;
    _errors = other._errors;
    for (size_t i = 0; i < other._parts.entries(); ++i)
        _parts.append(static_cast<CvExpression*>(other._parts[i])->clone());
    initialiseRun(nullptr);
}

void LabelDefinition::clearAndDestroy() {
    _state->reset();
    _parts.clearAndDestroy();
}

void LabelDefinition::attributeFactory(AttributeFactory* package) {
    if (package == _package) return;
    clearAndDestroy();
    _package = package;
}

CvExpression* LabelDefinition::operator[](int i) const {
    return static_cast<CvExpression*>(_parts.at(static_cast<size_t>(i)));
}

int LabelDefinition::tokenise(RWEString text, RWOrdered& parts) {
    RWEString part;
    auto finish = [&] {
        if (!part.isNull() && part != ":") {
            const size_t n = part.length();
            if (n > 1 && part[0] == '(' && part[n - 1] == ')') part = RWCString(part.data() + 1, n - 2);
            parts.append(new RWCollectableString(part));
        }
        part = RWEString();
    };
    int depth = 0;
    for (size_t i = 0; i < text.length(); ++i) {
        const char c = text[i];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ' ' && depth == 0) {
            finish();
            continue;
        }
        part += c;
    }
    finish();
    return static_cast<int>(parts.entries());
}

bool LabelDefinition::set(const RWEString& text, RWEString* errorTitle, RWEString* errorText,
                          int flag) {
    clearAndDestroy();
    RWOrdered texts;
    tokenise(text, texts);
    bool all = true;
    for (size_t i = 0; i < texts.entries(); ++i) {
        const auto* part = static_cast<const RWCollectableString*>(texts[i]);
        if (!addLabel(RWEString(part->data()), errorTitle, errorText, flag)) all = false;
    }
    texts.clearAndDestroy();
    return all;
}

bool LabelDefinition::addLabel(const RWEString& expression, RWEString* errorTitle,
                               RWEString* errorText, int flag) {
    if (!_package) {
        _status.error(Status::FATAL, "internal pointer _attributeFactory does not exist!",
                      "LabelDefinition::addLabel");
        _valid = 0;
        return false;
    }
    auto e = std::make_unique<CvExpression>(expression.data(), nullptr, _package, nullptr, flag);
    if (e->isValid()) {
        _parts.append(e.release());
        _valid = 1;
        return true;
    }
    if (errorTitle) *errorTitle = "Label Error";
    if (errorText)
        *errorText = e->errorString();
    else
        _status.error(Status::ERROR, e->errorString().data(), "LabelDefinition::addLabel");
    _valid = 0;
    return false;
}

RWEString LabelDefinition::asString() const {
    RWEString out;
    for (size_t i = 0; i < _parts.entries(); ++i) {
        if (i) out += " : ";
        out += "(" + static_cast<const CvExpression*>(_parts[i])->asString(0) + ")";
    }
    return out;
}

void LabelDefinition::initialiseRun(CvExpState* state) {
    if (!state) {
        _state->reset();
        state = _state.get();
    }
    for (size_t i = 0; i < _parts.entries(); ++i) static_cast<CvExpression*>(_parts[i])->initialiseRun(state);
}

int LabelDefinition::collectionsUsed(RWOrdered& out) {
    for (size_t i = 0; i < _parts.entries(); ++i) static_cast<CvExpression*>(_parts[i])->collectionsUsed(out);
    return static_cast<int>(out.entries());
}

int LabelDefinition::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const LabelDefinition*>(other);
    if (!o || !_valid || !o->_valid) return -1;
    if (const int c = collate(packageName(_package), packageName(o->_package))) return c;
    if (const int c = collate(_name, o->_name)) return c;
    if (entries() != o->entries()) return entries() - o->entries();
    for (int i = 0; i < entries(); ++i)
        if (const int c = collate((*this)[i]->asString(0), (*o)[i]->asString(0))) return c;
    return 0;
}

bool LabelDefinition::isEqual(const RWCollectable* other) const {
    return dynamic_cast<const LabelDefinition*>(other) && compareTo(other) == 0;
}
