#include "oldgateway/attributefactory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "dbext/dbdescriptors.h"
#include "formula/traversal.h"
#include "kitext/sortfunctions.h"
#include "oldgateway/appgateway.h"
#include "oldgateway/attribute.h"
#include "oldgateway/replayconfiguration.h"
#include "errorstream.h"
#include "settings.h"
#include "sysutil/errorhandler.h"

RWDEFINE_NAMED_COLLECTABLE(AttributeFactory, 0x7006, "AttributeFactory")

const RWEString AttributeFactory::_nameAttributeName("Name");
const RWEString AttributeFactory::_userKey("_USER_KEY_");

namespace {
std::string_view idOf(const AttributeDictionary* o) {
    return std::string_view(o->idValueText().data(), o->idValueText().length());
}
bool byId(const AttributeDictionary* a, const AttributeDictionary* b) {
    return idOf(a) < idOf(b);
}

// Sorts objects by id. Each is keyed by its id's first eight bytes as one number
// (`bytePrefix`): most comparisons are decided by the keys, in one array, without touching
// the objects; only ids whose keys agree are compared whole.
void sortById(std::vector<AttributeDictionary*>& objects) {
    struct Keyed {
        uint64_t prefix;
        AttributeDictionary* object;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(objects.size());
    for (AttributeDictionary* o : objects) keyed.push_back({CvSortFunctions::bytePrefix(idOf(o)), o});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : byId(a.object, b.object);
    });
    for (size_t i = 0; i < keyed.size(); ++i) objects[i] = keyed[i].object;
}
}  // namespace

// --- Construction --------------------------------------------------------------------------

void AttributeFactory::construct(std::ostream& errors) {
    _cell = std::make_shared<AttributeFactory*>(this);
    _errorStream = &errors;
    _status = Status(&errors);
    _objects.reserve(2048);
    Errorhandler::childBus().getOn(this);
}

AttributeFactory::AttributeFactory() : _packageDef(std::make_unique<AttributeDef>()) {
    construct(std::cerr);
}

AttributeFactory::AttributeFactory(const AttributeDef& packageDef)
    : _packageDef(std::make_unique<AttributeDef>(packageDef)) {
    construct(std::cerr);
    recalculateAttDefDictIndices();
    countVirtuals();
}

AttributeFactory::AttributeFactory(RWETokenizer& tokens, std::ostream& errors)
    : _packageDef(std::make_unique<AttributeDef>(tokens)) {
    construct(errors);
    recalculateAttDefDictIndices();
    countVirtuals();
}

AttributeFactory::AttributeFactory(const AttributeFactory& other)
    : FilterableCollection(), ChildBusClient(), _packageDef(std::make_unique<AttributeDef>()) {
    construct(*other._errorStream);
    setEqualTo(other);
}

AttributeFactory& AttributeFactory::operator=(const AttributeFactory& other) {
    if (this != &other) setEqualTo(other);
    return *this;
}

void AttributeFactory::setEqualTo(const AttributeFactory& other) {
    dropAll();
    _packageDef = std::make_unique<AttributeDef>(*other._packageDef);
    _idDefCache = nullptr;
    _factoryType = other._factoryType;
    _dataFileName = other._dataFileName;
    _condition = other._condition;
    _replayCondition = other._replayCondition;
    _replayEntry = other._replayEntry;
    _databaseDescriptors = other._databaseDescriptors;
    _status = other._status;
    _validAttributes.clearAndDestroy();
    for (size_t i = 0; i < other._validAttributes.entries(); ++i)
        _validAttributes.append(other._validAttributes[i]->copy());
    // Each package owns its definitions: the copy takes copies of its own.
    _repositoryDefinitions.clear();
    for (const auto& def : other._repositoryDefinitions)
        _repositoryDefinitions.push_back(std::make_unique<RepositoryDefinition>(*def));
    copyDefinitionsOf(other);
    recalculateAttDefDictIndices();
    countVirtuals();
}

AttributeFactory::~AttributeFactory() {
    Errorhandler::childBus().getOff(this);
    *_cell = nullptr;
    dropAll();
    _validAttributes.clearAndDestroy();
    destroyDefinitions();
    releaseErrorStream(_errorStream);
}

int AttributeFactory::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const AttributeFactory*>(other);
    if (!o) return 1;
    return std::string_view(name().data(), name().length())
        .compare(std::string_view(o->name().data(), o->name().length()));
}

unsigned AttributeFactory::hash() const {
    return name().hash();
}

bool AttributeFactory::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const AttributeFactory*>(other);
    return o && name() == o->name();
}

bool AttributeFactory::operator==(const AttributeFactory& other) const {
    return *_packageDef == *other._packageDef;
}

// --- Definitions ---------------------------------------------------------------------------

AttributeDef* AttributeFactory::findAttributeDef(const RWEString& n) const {
    for (size_t i = 0; i < entries(); ++i) {
        AttributeDef* def = (*this)[i];
        if (def && def->name() == n) return def;
    }
    return nullptr;
}

int AttributeFactory::index(const RWEString& n) const {
    for (size_t i = 0; i < entries(); ++i) {
        const AttributeDef* def = (*this)[i];
        if (def && def->name() == n) return static_cast<int>(i);
    }
    return -1;
}

AttributeDef* AttributeFactory::idAttributeDef() const {
    if (!_idDefCache) _idDefCache = findAttributeDef(AttributeDictionary::_idAttributeName);
    return _idDefCache;
}

AttributeDef* AttributeFactory::addAttributeDefinition(AttributeDefType type, const char* name, const char* text) {
    if (type == ATT_TYPE_GROUP) {
        std::cerr << "Internal Error: AttributeFactory::addAttributeDefinition( AttributeType, const char*, const char* )\n"
                  << "                AttributeType = ATT_TYPE_GROUP.  Cannot extend attribute definitions with GROUPs.\n";
        return nullptr;
    }
    // A definition without a type holds no value; two of one name cannot be told apart.
    if (type == ATT_TYPE_UNKNOWN) return nullptr;
    const RWEString wanted(name ? name : "");
    if (!wanted.isNull() && findAttributeDef(wanted)) {
        std::cerr << "Internal Error: AttributeFactory::addAttributeDefinition( AttributeType, const char*, const char* )\n"
                  << "                Attribute " << wanted << " is already defined in " << this->name() << ".\n";
        return nullptr;
    }
    const char* more = type == ATT_TYPE_AGGREGATE ? "{  }" : text;
    auto def = std::make_unique<AttributeDef>(static_cast<short>(entries()), type, name, more);
    AttributeDef* added = def.get();
    // An aggregate holds no value: objects neither read nor write one for it.
    if (type == ATT_TYPE_AGGREGATE) {
        added->transient(1);
        added->noReadApplies(1);
        added->noWriteApplies(1);
    }
    const size_t before = entries();
    _packageDef->insertAt(before, def.get());
    // A package definition without members (no body) takes none.
    if (entries() != before + 1) return nullptr;
    def.release();
    if (added->type() == ATT_TYPE_VIRTUAL) ++_numVirtuals;
    recalculateAttDefDictIndices();
    if (!added->transient() && added->type() != ATT_TYPE_VIRTUAL)
        _idIndex.forEach([&](DictionaryRef& object) { object->addAttribute(added); });
    return added;
}

std::unique_ptr<AttributeDef> AttributeFactory::removeAttributeDefinition(AttributeDef* def) {
    bool held = false;
    for (size_t i = 0; def && i < entries() && !held; ++i) held = (*this)[i] == def;
    if (!held) return nullptr;
    if (!def->transient() && def->type() != ATT_TYPE_VIRTUAL)
        _idIndex.forEach([&](DictionaryRef& object) { object->dropAttribute(def); });
    std::unique_ptr<AttributeDef> removed(_packageDef->remove(def));
    if (_idDefCache == def) _idDefCache = nullptr;
    if (def->type() == ATT_TYPE_VIRTUAL && _numVirtuals > 0) --_numVirtuals;
    recalculateAttDefDictIndices();
    return removed;
}

void AttributeFactory::recalculateAttDefDictIndices() {
    int next = 0;
    for (size_t i = 0; i < entries(); ++i) {
        AttributeDef* def = (*this)[i];
        if (def && !def->transient() && def->type() != ATT_TYPE_VIRTUAL) def->dictionaryIndex(next++);
    }
}

int AttributeFactory::countVirtuals() {
    _numVirtuals = 0;
    for (size_t i = 0; i < entries(); ++i) {
        const AttributeDef* def = (*this)[i];
        if (def && def->type() == ATT_TYPE_VIRTUAL) ++_numVirtuals;
    }
    if (gatewaySettings().trace)
        std::cout << "TRACE: AttributeFactory::countVirtuals( void )\n"
                  << "TRACE: " << name() << " : numVirtuals = " << _numVirtuals << "\n";
    return _numVirtuals;
}

void AttributeFactory::expandAttributeFactory() {
    _packageDef->expand();
    _idDefCache = nullptr;
    recalculateAttDefDictIndices();
    _expanded = 1;
}

// --- The engine's collection ---------------------------------------------------------------

Filterable AttributeFactory::filterable(int i) {
    if (i < 0 || static_cast<size_t>(i) >= _objects.size()) return Filterable();
    return Filterable(_objects[static_cast<size_t>(i)]);
}

AttributeType AttributeFactory::attrType(int type) {
    switch (type) {
        case ATT_TYPE_DATE:
            return DATE;
        case ATT_TYPE_FLOAT:
            return DOUBLE;
        case ATT_TYPE_INT:
            return INT;
        case ATT_TYPE_RELATION:
        case ATT_TYPE_RELATIONMANY:
            return RELATION;
        case ATT_TYPE_STRING:
            return STRING;
        case ATT_TYPE_TIME:
            return TIME;
        default:
            return INCOMPARABLE;
    }
}

RWEString AttributeFactory::getAttrName(int column) {
    const AttributeDef* def = attrGet(column);
    return def ? def->name() : RWEString();
}

AttributeDef* AttributeFactory::attrGet(int column) {
    if (column < 0 || static_cast<size_t>(column) >= entries()) return nullptr;
    return (*this)[static_cast<size_t>(column)];
}

FilterableCollection* AttributeFactory::findCollection(const char* name) {
    AppGateWay* g = appGateWay();
    return g ? g->findByName(name ? name : "") : nullptr;
}

void AttributeFactory::buildValidAttributes() {
    for (size_t i = 0; i < entries(); ++i)
        _validAttributes.append(new RWCollectableString(getAttrName(static_cast<int>(i))));
}

TraversalSpec* AttributeFactory::generateSpec(const char* path, RWEString* title,
                                              RWEString* message, int, int, int) {
    const char* n = path ? path : "";
    const int column = index(n);
    if (column < 0) {
        if (title) *title = "Attribute Spec Invalid";
        if (message) *message = RWEString(n) + " is not a valid attribute";
        return nullptr;
    }
    auto* spec = new TraversalSpec(this, 0);
    spec->text(n);
    spec->specifyAttr(n, column);
    const AttributeDef* def = (*this)[static_cast<size_t>(column)];
    AttributeDefType type = def->type();
    for (const AttributeDef* v = def; type == ATT_TYPE_VIRTUAL && v->virtualAttributeDef();) {
        v = v->virtualAttributeDef();
        type = v->type();
    }
    spec->type(static_cast<AttributeType>(type));
    spec->numeric(AttributeDef::isAttributeNumeric(type));
    spec->endCollection(this);
    return spec;
}

// --- Objects -------------------------------------------------------------------------------

AttributeDictionary* AttributeFactory::create() {
    return new AttributeDictionary();
}
AttributeDictionary* AttributeFactory::create(const AttributeDictionary& other) {
    return new AttributeDictionary(other);
}
AttributeDictionary* AttributeFactory::create(AttributeFactory& package, RWEString& line) {
    return new AttributeDictionary(package, line);
}
AttributeDictionary* AttributeFactory::create(AttributeFactory& package, const RWEString& id) {
    return new AttributeDictionary(package, id);
}
AttributeDictionary* AttributeFactory::create(AttributeFactory& package, Repository& repository) {
    return new AttributeDictionary(package, repository);
}

AttributeDictionary* AttributeFactory::create(const RWEString& id) {
    // The index slot is fetched while the object is made.
    _idIndex.prefetch(std::string_view(id.data(), id.length()));
    const DictionaryRef object(create(*this, id));
    return insert(object.get()) ? object.get() : nullptr;
}

AttributeDictionary* AttributeFactory::createUnnumbered(AttributeFactory& package) {
    return new AttributeDictionary(package, AttributeDictionary::Unnumbered{});
}

AttributeDictionary* AttributeFactory::adopt(AttributeDictionary* object, const RWEString& id) {
    if (!object) return nullptr;
    _idIndex.prefetch(std::string_view(id.data(), id.length()));
    const DictionaryRef held(object);
    object->number(id);
    return insert(object) ? object : nullptr;
}

void AttributeFactory::report(AttributeDictionary& object, const char* prefix, const char* context) {
    std::ostringstream text;
    text << prefix;
    object.dump(text, 2, 1);
    _status.error(Status::ERROR, text.str().c_str(), context);
}

int AttributeFactory::admit(AttributeDictionary* object, bool unique, const char* context) {
    if (object->idValueText().isNull()) {
        report(*object,
               "Attempting to insert an AttributeDictionary that has no ID defined.\n"
               "       AttributeDictionary Ignored.\n",
               "AttributeFactory::insert( AttributeDictionary*, RWESortedVector& )");
        return 0;
    }
    if (!unique) {
        if (!gatewaySettings().ignoreDuplicates)
            report(*object,
                   "Id Attribute values must be unique for AttributeDictionary instances.\n"
                   "       Ignoring Duplicate AttributeDictionary.\n",
                   context);
        return 0;
    }
    if (_insertCallBack && _insertData) _insertCallBack(this, object, _insertData);
    return 1;
}

namespace {
// The entries a factory's index holds before it is sized for the expected objects: few
// factories grow that large, so the others keep their small indexes.
constexpr size_t kSizeIndexAt = 4096;
std::atomic<size_t> expectedObjects{0};
}  // namespace

void AttributeFactory::expectObjects(size_t count) {
    expectedObjects = count;
}

int AttributeFactory::insert(AttributeDictionary* object) {
    if (!object) return 0;
    if (!_indexSized && _idIndex.size() >= kSizeIndexAt) {
        _indexSized = true;
        const size_t expected = expectedObjects.load();
        if (expected > _idIndex.size()) _idIndex.reserve(expected);
    }
    const std::string_view key = idOf(object);
    // One look-up for the check and the entry: the entry is made at once and taken back
    // when the object is refused.
    const bool fresh = !key.empty() && _idIndex.insert(key, object);
    if (!admit(object, fresh, "AttributeFactory::insert( AttributeDictionary* , RWESortedVector& )")) {
        if (fresh) _idIndex.take(key, object);
        return 0;
    }
    _pending.push_back(object);
    return 1;
}

DictionaryRef AttributeFactory::unindex(AttributeDictionary* object) {
    if (!object) return DictionaryRef();
    DictionaryRef held = _idIndex.take(idOf(object), object);
    if (!held) return DictionaryRef();
    const auto at = std::lower_bound(_objects.begin(), _objects.end(), object, byId);
    if (at != _objects.end() && *at == object) {
        _objects.erase(at);
        if (_removeCallBack && _removeData) _removeCallBack(this, object, _removeData);
    } else {
        _pending.erase(std::remove(_pending.begin(), _pending.end(), object), _pending.end());
    }
    return held;
}

void AttributeFactory::remove(AttributeDictionary* object) {
    unindex(object);
}

DictionaryList AttributeFactory::releaseObjects() {
    DictionaryList out;
    out.reserve(_objects.size() + _pending.size());
    for (AttributeDictionary* o : _objects) out.emplace_back(o);
    for (AttributeDictionary* o : _pending) out.emplace_back(o);
    _objects.clear();
    _pending.clear();
    _idIndex.clear();
    return out;
}

int AttributeFactory::takeOutBlock(const std::vector<AttributeDictionary*>& objects, DictionaryList& taken) {
    std::unordered_set<const AttributeDictionary*> gone;
    for (AttributeDictionary* o : objects) {
        if (!o) continue;
        DictionaryRef held = _idIndex.take(idOf(o), o);
        if (!held) continue;
        taken.push_back(std::move(held));
        gone.insert(o);
    }
    if (gone.empty()) return 0;
    int removed = 0;
    auto kept = std::remove_if(_objects.begin(), _objects.end(), [&](AttributeDictionary* o) {
        if (!gone.count(o)) return false;
        ++removed;
        if (_removeCallBack && _removeData) _removeCallBack(this, o, _removeData);
        return true;
    });
    _objects.erase(kept, _objects.end());
    _pending.erase(std::remove_if(_pending.begin(), _pending.end(),
                                  [&](AttributeDictionary* o) { return gone.count(o) != 0; }),
                   _pending.end());
    return removed;
}

void AttributeFactory::endOfDictionaryBuild() {
    if (_pending.empty()) return;
    // Sort the batch, then place it from the back: each new object finds its place by
    // binary search, and the held ones after it move up in one block.
    sortById(_pending);
    size_t held = _objects.size();
    _objects.resize(held + _pending.size());
    auto out = _objects.end();
    for (auto k = _pending.rbegin(); k != _pending.rend(); ++k) {
        const auto end = _objects.begin() + static_cast<long>(held);
        const auto at = std::upper_bound(_objects.begin(), end, *k, byId);
        out = std::move_backward(at, end, out);
        *--out = *k;
        held = static_cast<size_t>(at - _objects.begin());
    }
    _pending.clear();
}

AttributeDictionary* AttributeFactory::findById(const RWEString& id) const {
    return _idIndex.find(std::string_view(id.data(), id.length()));
}

int AttributeFactory::find(const RWEString& attributeName, const RWEString& value,
                           DictionaryList& out) const {
    const AttributeDef* def = findAttributeDef(attributeName);
    if (!def) return 0;
    bool any = false;
    for (AttributeDictionary* o : _objects) {
        const Attribute* v = o->const_fetch(def);
        if (!v || v->valueAsString() != value) continue;
        if (!any) out.clear();
        any = true;
        out.emplace_back(o);
    }
    return any;
}

AttributeDictionary* AttributeFactory::findByName(const RWEString& value) const {
    const AttributeDef* def = findAttributeDef(_nameAttributeName);
    if (!def) return nullptr;
    for (AttributeDictionary* o : _objects) {
        const Attribute* v = o->const_fetch(def);
        if (v && v->valueAsString() == value) return o;
    }
    return nullptr;
}

void AttributeFactory::dropAll() {
    _objects.clear();
    _pending.clear();
    // The index is emptied before any object goes: letting an object go may take others
    // out of their packages (this one included).
    auto index = std::move(_idIndex);
    _idIndex.clear();
    index.forEach([](DictionaryRef& ref) { ref->detach(); });
}

void AttributeFactory::clear() {
    AppGateWay* g = appGateWay();
    if (g) g->gatePreClearEvents(this);
    _objects.clear();
    _pending.clear();
    {
        // Emptied before the references go: an object whose last one goes may look
        // objects up in this package.
        auto index = std::move(_idIndex);
        _idIndex.clear();
    }
    clearResultCache();
    if (g) g->gateClearEvents(this);
}

void AttributeFactory::clearAndDestroy() {
    AppGateWay* g = appGateWay();
    if (g) g->gatePreClearEvents(this);
    dropAll();
    clearResultCache();
    _loadTime = RWTime(0UL);
    _loadMarker = 0;
    if (g) g->gateClearEvents(this);
}

AttributeFactory::HeldObjects AttributeFactory::clearAndHold() {
    AppGateWay* g = appGateWay();
    if (g) g->gatePreClearEvents(this);
    HeldObjects held{releaseObjects(), _loadTime, _loadMarker};
    clearResultCache();
    _loadTime = RWTime(0UL);
    _loadMarker = 0;
    if (g) g->gateClearEvents(this);
    return held;
}

void AttributeFactory::endHold(HeldObjects& held, bool restore) {
    if (restore) {
        dropAll();
        for (const DictionaryRef& o : held.objects) insert(o.get());
        endOfDictionaryBuild();
        clearResultCache();
        _loadTime = held.loadTime;
        _loadMarker = held.loadMarker;
    } else {
        for (const DictionaryRef& o : held.objects) o->detach();
    }
    held.objects.clear();
}

void AttributeFactory::preUpdateDeleteDictionaries(const std::vector<RWEString>* ids) {
    if (ids) {
        for (const RWEString& id : *ids) {
            DictionaryRef held = unindex(findById(id));
            if (held) held->detach();
        }
        return;
    }
    const std::vector<AttributeDictionary*> all = _objects;
    for (AttributeDictionary* o : all) {
        DictionaryRef held = unindex(o);
        if (held) held->detach();
    }
}

// --- Child bus and suppression -------------------------------------------------------------

int AttributeFactory::childHasDied(Bus*, int pid, int) {
    const std::string key = std::to_string(pid);
    if (_suppressedKeys.erase(key) && gatewaySettings().alarmTrace)
        std::cout << "CV_ALARM_TRACE: Child Death Removing Suppression for " << name()
                  << " key = " << pid << std::endl;
    return 0;
}

int AttributeFactory::addSuppressedUpdate(const RWEString& key) {
    if (gatewaySettings().alarmTrace)
        std::cout << "CV_ALARM_TRACE: Add Suppression for " << name() << " key = " << key << std::endl;
    _suppressedKeys.insert(key.data());
    return suppressedUpdates();
}

int AttributeFactory::removeSuppressedUpdate(const RWEString& key) {
    if (gatewaySettings().alarmTrace)
        std::cout << "CV_ALARM_TRACE: Removing Suppression for " << name() << " key = " << key
                  << std::endl;
    _suppressedKeys.erase(key.data());
    return suppressedUpdates();
}

void AttributeFactory::userSuppressed(int on) {
    if (on)
        addSuppressedUpdate(_userKey);
    else
        removeSuppressedUpdate(_userKey);
}

// --- Settings ------------------------------------------------------------------------------

void AttributeFactory::hideAttribute(const RWEString& n) {
    if (findAttributeDef(n)) {
        insertHidden(n);
        return;
    }
    for (size_t i = 0; i < entries(); ++i) {
        const AttributeDef* def = (*this)[i];
        if (!def) continue;
        const RWEString& group = def->group() ? def->group()->name() : def->groupName();
        if (group == n) insertHidden(def->name());
    }
}

void AttributeFactory::setUpdateEventList(const std::vector<RWEString>& events) {
    _updateEvents = events;
    std::sort(_updateEvents.begin(), _updateEvents.end(), [](const RWEString& a, const RWEString& b) {
        return std::string_view(a.data(), a.length()) < std::string_view(b.data(), b.length());
    });
}

bool AttributeFactory::updateOnEvent(const RWEString& event) const {
    if (_updateEvents.empty()) return event == name();
    return std::find(_updateEvents.begin(), _updateEvents.end(), event) != _updateEvents.end();
}

bool AttributeFactory::updateOnEvent(const std::vector<RWEString>& events) const {
    return std::any_of(events.begin(), events.end(),
                       [this](const RWEString& e) { return updateOnEvent(e); });
}

void AttributeFactory::insertAttributeFactory(AttributeFactory* group) {
    if (group && std::find(_includedGroups.begin(), _includedGroups.end(), group) == _includedGroups.end())
        _includedGroups.push_back(group);
}

void AttributeFactory::addRepositoryDefinition(std::unique_ptr<RepositoryDefinition> def) {
    if (def) _repositoryDefinitions.push_back(std::move(def));
    setDictionaryWritability();
}

std::unique_ptr<RepositoryDefinition> AttributeFactory::removeRepositoryDefinition(
    RepositoryDefinition* def) {
    for (auto it = _repositoryDefinitions.begin(); it != _repositoryDefinitions.end(); ++it) {
        if (it->get() != def) continue;
        std::unique_ptr<RepositoryDefinition> out = std::move(*it);
        _repositoryDefinitions.erase(it);
        setDictionaryWritability();
        return out;
    }
    return nullptr;
}

RepositoryDefinition* AttributeFactory::repositoryDefinition(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= _repositoryDefinitions.size()) return nullptr;
    return _repositoryDefinitions[static_cast<size_t>(i)].get();
}

int AttributeFactory::selectRepositoryDefinition(RepositoryDefinition* def) {
    for (auto it = _repositoryDefinitions.begin(); it != _repositoryDefinitions.end(); ++it) {
        if (it->get() != def) continue;
        std::rotate(_repositoryDefinitions.begin(), it, it + 1);
        return 1;
    }
    return 0;
}

int AttributeFactory::format() const {
    return _repositoryDefinitions.empty() ? 0 : _repositoryDefinitions.front()->type();
}

RWEString AttributeFactory::databaseName(const RepositoryDefinition* def) const {
    if (def && def->type() == REPOSITORY_DATABASE) return def->path();
    if (_packageDef->databaseNameApplies()) return _packageDef->databaseName();
    return "DEFAULT";
}

DatabaseDescriptor* AttributeFactory::getDatabaseDescriptor(const DatabaseDescriptors& descriptors,
                                                            int forReplay) const {
    const RepositoryDefinition* chosen = firstDefinition();
    if (forReplay && chosen && !chosen->replayOnly()) {
        const RepositoryDefinition* replay = nullptr;
        const RepositoryDefinition* database = nullptr;
        for (const auto& def : _repositoryDefinitions) {
            if (!replay && def->replayOnly()) replay = def.get();
            if (!database && def->type() == REPOSITORY_DATABASE) database = def.get();
        }
        chosen = replay ? replay : (database ? database : chosen);
    }
    return descriptors.find(databaseName(chosen));
}

int AttributeFactory::replayOnly() const {
    return _repositoryDefinitions.empty() ? 0 : _repositoryDefinitions.front()->replayOnly();
}

void AttributeFactory::replayOnly(int on) {
    if (!_repositoryDefinitions.empty()) _repositoryDefinitions.front()->replayOnly(on);
}
