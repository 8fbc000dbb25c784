#include "oldgateway/attdictionary.h"

#include <algorithm>
#include <string_view>
#include <iostream>

#include "dictionarybody.h"
#include "formula/expression.h"
#include "kitext/tokenizer.h"
#include "oldgateway/attribute.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/filterlabel.h"
#include "oldgateway/repository.h"
#include "settings.h"

RWDEFINE_NAMED_COLLECTABLE(AttributeDictionary, 0x7005, "AttributeDictionary")

namespace {

// The key of an object given the id `text`: a string id outside its permitted values is
// stored as the first of them, and the object must be held (and found) under what it keeps
// and writes. Numbers keep the text (an id made as "%09d" stays so).
RWEString keyOf(const AttributeDef& def, const Attribute& stored, const RWEString& text) {
    return def.type() == ATT_TYPE_STRING ? stored.valueAsString() : text;
}

}  // namespace

const RWEString AttributeDictionary::_idAttributeName("Id");

AttributeDictionary::AttributeDictionary() = default;

AttributeDictionary::AttributeDictionary(const RWEString& id) : _idValueText(id) {}

AttributeDictionary::AttributeDictionary(const AttributeDictionary& other)
    : CvFilterableBody(), _package(other._package) {
    _values.reserve(other._values.size());
    setEqualTo(other);
}

AttributeDictionary& AttributeDictionary::operator=(const AttributeDictionary& other) {
    if (this != &other) setEqualTo(other);
    return *this;
}

AttributeDictionary::~AttributeDictionary() {
    dropValues();
}

void AttributeDictionary::detach() {
    _package.reset();
    dropValues();
}

void AttributeDictionary::presize() {
    const size_t n = factory()->entries();
    const size_t virtuals = static_cast<size_t>(factory()->numVirtuals());
    _values.reserve(n > virtuals ? n - virtuals : 0);
}

template <class Make>
void AttributeDictionary::fill(Make make, int& transients, int& virtuals, RWEString& message) {
    AttributeFactory& package = *factory();
    for (size_t i = 0; i < package.entries() && isValid(); ++i) {
        AttributeDef* def = package[i];
        if (!def) continue;
        if (def->transient()) {
            ++transients;
            continue;
        }
        if (def->type() == ATT_TYPE_VIRTUAL) {
            ++virtuals;
            continue;
        }
        Attribute* value = make(*def);
        if (value && value->valid()) {
            insert(def, value);
        } else {
            setFlag(valid, false);
            message = RWEString::format("Attribute value at column %d (%s) has unexpected null value.",
                                        static_cast<int>(i) + 1, def->name().data());
            delete value;
        }
    }
}

AttributeDictionary::AttributeDictionary(AttributeFactory& package, RWEString& line)
    : _package(package.cell()) {
    presize();
    RWETokenizer tokens{RWCString(line)};
    int transients = 0;
    int virtuals = 0;
    RWEString message;
    fill([&](AttributeDef& def) { return def.newValue(tokens); }, transients, virtuals, message);
    finish(transients, virtuals, message);
}

AttributeDictionary::AttributeDictionary(AttributeFactory& package, Repository& repository)
    : _package(package.cell()) {
    presize();
    repository.preRead(*this);
    int transients = 0;
    int virtuals = 0;
    RWEString message;
    fill([&](AttributeDef& def) { return def.newValue(repository); }, transients, virtuals, message);
    repository.postRead(*this);
    finish(transients, virtuals, message);
}

void AttributeDictionary::finish(int transients, int virtuals, RWEString& message) {
    const size_t defs = factory()->entries();
    if (static_cast<size_t>(transients) + _values.size() + static_cast<size_t>(virtuals) != defs) {
        if (!message.isNull()) message += "\n";
        message += factory()->name() +
                   RWEString::format(" has %d definitions. %d are transient definitions and  %d "
                                     "are virtual.  %d attribute values were found.",
                                     static_cast<int>(defs), transients, virtuals,
                                     static_cast<int>(_values.size()));
        setFlag(valid, false);
    }
    if (isValid())
        extractDetails();
    else
        _status.error(Status::OK, message.data(), nullptr);
}

AttributeDictionary::AttributeDictionary(AttributeFactory& package, const RWEString& id)
    : AttributeDictionary(package, Unnumbered{}) {
    number(id);
}

AttributeDictionary::AttributeDictionary(AttributeFactory& package, Unnumbered) : _package(package.cell()) {
    presize();
    for (size_t i = 0; i < package.entries(); ++i) {
        AttributeDef* def = package[i];
        if (!def || def->transient() || def->type() == ATT_TYPE_VIRTUAL) continue;
        Attribute* value = def->newValue();
        if (!value || !value->valid()) {
            setFlag(valid, false);
            delete value;
            return;
        }
        _values.push_back(value);
    }
}

void AttributeDictionary::number(const RWEString& id) {
    AttributeFactory* package = factory();
    if (!isValid() || !package) return;
    AttributeDef* idDef = package->idAttributeDef();
    // A set id's text is replaced below; an unset one takes the automatic id first.
    const Attribute* held = idDef ? const_fetch(idDef) : nullptr;
    if (!held || held->isNull()) extractDetails();
    if (idDef) {
        if (Attribute* idValue = fetch(idDef)) {
            idValue->stringVal(*idDef, id);
            _idValueText = keyOf(*idDef, *idValue, id);
        }
    }
}

// --- Values --------------------------------------------------------------------------------

Attribute* AttributeDictionary::fetch(const AttributeDef* def) {
    const int i = def ? def->dictionaryIndex() : -1;
    if (i < 0 || static_cast<size_t>(i) >= _values.size()) {
        std::cerr << "Error: AttributeDictionary::fetch(def) - def has no dictionary index"
                  << std::endl;
        return nullptr;
    }
    return _values[static_cast<size_t>(i)];
}

const Attribute* AttributeDictionary::const_fetch(const AttributeDef* def) const {
    const int i = def ? def->dictionaryIndex() : -1;
    if (i < 0 || static_cast<size_t>(i) >= _values.size()) {
        if (gatewaySettings().trace)
            std::cout << "TRACE: internal failure: attDef's dictIndex wrong/unset!\n";
        return nullptr;
    }
    return _values[static_cast<size_t>(i)];
}

Attribute* AttributeDictionary::attribute(const char* name) {
    if (!factory()) return nullptr;
    AttributeDef* def = factory()->findAttributeDef(name ? name : "");
    return def ? fetch(def) : nullptr;
}

void AttributeDictionary::addAttribute(AttributeDef* def) {
    if (def) addAttribute(def, def->newValue());
}

void AttributeDictionary::addAttribute(AttributeDef*, Attribute* value) {
    if (value && value->valid())
        _values.push_back(value);
    else
        delete value;
}

void AttributeDictionary::loadAttribute(AttributeDef&, Attribute* value) {
    if (value) _values.push_back(value);
}

Attribute* AttributeDictionary::insert(AttributeDef*, Attribute* value) {
    if (!value) {
        _status.error(Status::ERROR, "Attempting to insert a Null Attribute.\n",
                      "AttributeDictionary::insert( Attribute* )");
        return nullptr;
    }
    _values.push_back(value);
    return value;
}

void AttributeDictionary::dropValue(size_t slot) {
    Attribute* value = _values[slot];
    if (_bodies && slot < _bodies->size() && !(*_bodies)[slot].isEmpty()) {
        auto* body = static_cast<DictionaryValueBody*>((*_bodies)[slot].body());
        if (body->references() > 1) {
            body->adopt();
            value = nullptr;
        }
        (*_bodies)[slot] = CvValue();
    }
    delete value;
}

void AttributeDictionary::dropValues() {
    for (size_t i = 0; i < _values.size(); ++i) dropValue(i);
    _values.clear();
    _bodies.reset();
}

CvValueBody* AttributeDictionary::body(AttributeDef& def) const {
    const auto slot = static_cast<size_t>(def.dictionaryIndex());
    if (slot >= _values.size() || !_values[slot]) return nullptr;
    if (!_bodies) _bodies = std::make_unique<std::vector<CvValue>>();
    if (_bodies->size() < _values.size()) _bodies->resize(_values.size());
    CvValue& held = (*_bodies)[slot];
    if (held.isEmpty()) held = CvValue(new DictionaryValueBody(*_values[slot], &def, *this));
    return held.body();
}

// --- The engine's view ---------------------------------------------------------------------

CvValueBody* AttributeDictionary::idAttribute() const {
    if (!factory()) return nullptr;
    AttributeDef* def = factory()->idAttributeDef();
    if (!def || !const_fetch(def)) return nullptr;
    return body(*def);
}

CvValueBody* AttributeDictionary::attrGet(const char* name) {
    if (!factory()) return nullptr;
    AttributeDef* def = factory()->findAttributeDef(name ? name : "");
    if (!def || !const_fetch(def)) return nullptr;
    return body(*def);
}

CvValueBody* AttributeDictionary::attrGet(const int column) {
    if (!factory() || column < 0 || static_cast<size_t>(column) >= factory()->entries()) return nullptr;
    AttributeDef* def = (*factory())[static_cast<size_t>(column)];
    if (!def || !const_fetch(def)) return nullptr;
    return body(*def);
}

int AttributeDictionary::ownText(int column, RWEString& out) {
    if (!factory() || column < 0 || static_cast<size_t>(column) >= factory()->entries()) return 0;
    AttributeDef* def = (*factory())[static_cast<size_t>(column)];
    if (!def) return 0;
    if (def->type() == ATT_TYPE_VIRTUAL) return -1;
    // What attrGet(column)'s body would say: the body made before, else the slot's value.
    const Attribute* value = const_fetch(def);
    if (!value) return 0;
    const auto slot = static_cast<size_t>(def->dictionaryIndex());
    if (_bodies && slot < _bodies->size() && !(*_bodies)[slot].isEmpty()) {
        const CvValueBody* made = (*_bodies)[slot].body();
        if (made->isNull()) return 0;
        made->valueAsString(out);
        return 1;
    }
    if (!value->valid() || value->isNull()) return 0;
    value->valueAsString(out);
    return 1;
}

int AttributeDictionary::attrIndex(const char* name) {
    return factory() ? factory()->index(name ? name : "") : -1;
}

int AttributeDictionary::attrExists(const char* name) {
    return attrGet(name) != nullptr;
}

int AttributeDictionary::nAttributes() {
    return factory() ? static_cast<int>(factory()->entries()) : 0;
}

FilterableCollection* AttributeDictionary::collection() {
    return factory();
}

// --- Identity ------------------------------------------------------------------------------

int AttributeDictionary::compareTo(const RWCollectable* other) const {
    if (!other) return 1;
    const auto* o = dynamic_cast<const AttributeDictionary*>(other);
    if (!o) return 1;
    const std::string_view a(_idValueText.data(), _idValueText.length());
    const std::string_view b(o->_idValueText.data(), o->_idValueText.length());
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool AttributeDictionary::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const AttributeDictionary*>(other);
    return o && _idValueText == o->_idValueText;
}

unsigned AttributeDictionary::hash() const {
    if (!_idValueText.isNull()) return _idValueText.hash();
    if (factory()) {
        if (const Attribute* id = const_fetch(factory()->idAttributeDef())) return id->valueAsString().hash();
    }
    return 0;
}

// --- Content -------------------------------------------------------------------------------

void AttributeDictionary::setEqualTo(const AttributeDictionary& other) {
    if (this == &other) return;
    _stateFlags = other._stateFlags;
    const RWEString id = other._idValueText;
    _status = other._status;
    dropValues();
    _values.reserve(other._values.size());
    if (factory()) {
        for (size_t i = 0; i < factory()->entries(); ++i) {
            AttributeDef* def = (*factory())[i];
            if (!def) continue;
            const Attribute* v = other.const_fetch(def);
            if (v) _values.push_back(static_cast<Attribute*>(v->clone()));
        }
    }
    extractDetails();
    // A copy keeps its source's id text: an automatic id of an INT id prints otherwise
    // ("0" for "000000000"), and the indexes find objects by that text.
    if (!id.isNull()) _idValueText = id;
}

int AttributeDictionary::valuesAreEqual(const AttributeDictionary& other, int includeId) const {
    const Attribute* id = factory() ? const_fetch(factory()->idAttributeDef()) : nullptr;
    const size_t n = std::min(_values.size(), other._values.size());
    for (size_t i = 0; i < n; ++i) {
        if (!includeId && _values[i] == id) continue;
        if (!_values[i]->valueIsEqual(other._values[i])) return 0;
    }
    return _values.size() == other._values.size() ? 1 : 0;
}

namespace {

// printf's "%09d" of an automatic id, without the format machinery for the usual case.
RWEString autoIdText(int id) {
    if (id < 0) return RWEString::format("%09d", id);
    char text[16];
    char* end = text + sizeof text;
    char* p = end;
    unsigned v = static_cast<unsigned>(id);
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (end - p < 9) *--p = '0';
    return RWEString(RWCString(std::string(p, static_cast<size_t>(end - p))));
}

}  // namespace

void AttributeDictionary::extractDetails() {
    if (!factory()) return;
    AttributeDef* def = factory()->idAttributeDef();
    if (!def) return;
    Attribute* id = const_cast<Attribute*>(const_fetch(def));
    if (!id) return;
    if (id->isNull()) {
        const RWEString text = autoIdText(factory()->autoId());
        id->stringVal(*def, text);
        id->isNull(0);
        _idValueText = keyOf(*def, *id, text);
    } else {
        _idValueText = id->valueAsString();
    }
}

// --- Output --------------------------------------------------------------------------------

int AttributeDictionary::valuesIntoRepository(Repository& repository, int bracket) {
    if (!isCreated() && !isUpdated()) return 0;
    if (bracket && factory()) repository.preWrite(*factory());
    repository.preWrite(*this);
    if (!factory()) {
        std::cerr << "Internal Error: attributedictionary::valuesIntoRepository(Repository& os)\n"
                  << "                Attempting to output an AttributeDictionary that has no "
                     "AttributeFactory.\n"
                  << "                No AttributeFactory for AttributeDictionary "
                  << _idValueText << "." << std::endl;
    } else {
        for (size_t i = 0; i < factory()->entries(); ++i) {
            AttributeDef* def = (*factory())[i];
            // Transient and NOREAD definitions are not written, so that what is written
            // reads back field for field.
            if (!def || def->type() == ATT_TYPE_VIRTUAL || def->noWriteApplies() ||
                def->transient() || def->noReadApplies())
                continue;
            valueIntoRepository(repository, def);
        }
    }
    const int result = repository.postWrite(*this);
    if (bracket && factory()) repository.postWrite(*factory());
    return result;
}

void AttributeDictionary::valueIntoRepository(Repository& repository, AttributeDef* def) {
    Attribute* value = const_cast<Attribute*>(const_fetch(def));
    if (value) {
        if (value->valid() && !value->isNull())
            value->valueIntoRepository(*def, repository);
        else
            repository.writeNull();
        return;
    }
    if (def->transient()) {
        repository.writeNull();
        return;
    }
    const RWEString text = "Attempting to output an Attribute that has no value.\n"
                           "       No Attribute for AttributeDef " +
                           def->name() + " in AttributeDictionary " + _idValueText + ".";
    _status.error(Status::ERROR, text.data(),
                  "AttributeDictionary::valueIntoRepository(Repository& os, AttributeDef* "
                  "attributeDef)");
}

int AttributeDictionary::lockForWrite(Repository& repository) {
    return repository.lockDictionaryForWrite(this);
}

RWEString AttributeDictionary::label(const RWOrdered& expressions) {
    RWEString out;
    Filterable self(this);
    for (size_t i = 0; i < expressions.entries(); ++i) {
        if (i) out += " : ";
        auto* e = dynamic_cast<CvExpression*>(expressions[i]);
        const CvValue v = e ? e->evaluate(&self) : CvValue();
        if (v.isNull()) {
            out += "<NULL>";
        } else {
            RWEString text;
            v.body()->valueAsString(text);
            out += text;
        }
    }
    return out;
}

RWEString AttributeDictionary::label(const RWEString& labelName) {
    AttributeFactory* p = factory();
    if (LabelDefinition* def = p ? p->findLabelDefinition(labelName) : nullptr) return label(*def);
    if (gatewaySettings().trace)
        std::cout << "TRACE: AttributeDictionary::label(labelDefName = \"" << labelName
                  << "\") LabelDef not found" << std::endl;
    return label();
}

RWEString AttributeDictionary::label(LabelDefinition& definition) {
    return label(definition.labelExpressions());
}

RWEString AttributeDictionary::label() {
    AttributeFactory* p = factory();
    if (LabelDefinition* def = p ? p->findLabelDefinition("Default") : nullptr) return label(*def);
    return idValue();
}

RWEString AttributeDictionary::attributeLabel(Attribute* value) {
    if (!value) return RWEString();
    if (value->type() == ATT_TYPE_RELATIONMANY) return "{" + value->valueAsString() + "}";
    return value->valueAsString();
}

void AttributeDictionary::dump(std::ostream& out, int indent, int all) const {
    const AttributeDef* idDef = factory() ? factory()->idAttributeDef() : nullptr;
    const Attribute* id = idDef ? const_fetch(idDef) : nullptr;
    if (id)
        id->dump(out, *idDef, indent);
    else
        out << std::string(static_cast<size_t>(indent > 0 ? indent : 0), ' ')
            << "** NO Id ** attribute 'Id' must exist.\n";
    if (!all || !factory()) return;
    for (size_t i = 0; i < factory()->entries(); ++i) {
        const AttributeDef* def = (*factory())[i];
        if (!def || def == idDef) continue;
        const Attribute* v = const_fetch(def);
        if (!v) continue;
        // Error reports dump refused rows: a password attribute shows as the mask.
        if (toLower(RWCString(def->name().data())) == "password" && !v->valueAsString().isNull())
            out << std::string(static_cast<size_t>(indent > 0 ? indent : 0), ' ') << def->name() << ": ******\n";
        else
            v->dump(out, *def, indent);
    }
}

RWTime AttributeDictionary::lastUpdateTime() const {
    return RWTime(0UL);
}
