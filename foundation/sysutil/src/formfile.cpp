// FormFileEntry: construction, structure, ordering and persistence.
#include "sysutil/formfile.h"

#include <memory>
#include <unordered_set>
#include <vector>

#include "kit/exceptions.h"
#include "kit/vstream.h"

RWDEFINE_COLLECTABLE(FormFileEntry, 1)

FormFileEntry::FormFileEntry() : _strings(2), _entries(8) {}

FormFileEntry::FormFileEntry(const char* name, int valueCapacity, int childCapacity)
    : _name(name),
      _strings(valueCapacity > 0 ? static_cast<size_t>(valueCapacity) : 0),
      _entries(childCapacity > 0 ? static_cast<size_t>(childCapacity) : 0) {}

FormFileEntry::FormFileEntry(std::istream& is) : FormFileEntry() {
    readStream(is);
}

FormFileEntry::FormFileEntry(std::istream& is, int) : FormFileEntry() {
    shallowRead(is);
}

FormFileEntry::FormFileEntry(const FormFileEntry& other)
    : RWCollectable(other),
      CVTreeNode(other),
      _name(other._name),
      _nodeTag(other._nodeTag),
      _strings(other._strings.entries()),
      _entries(other._entries.entries()) {
    // Each entry below is made with its name, tag and values and queued for its
    // children, so no copy descends further than one level: any depth is safe.
    std::vector<std::pair<const FormFileEntry*, FormFileEntry*>> pending{{&other, this}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        for (RWCollectable* v : from->_strings)
            to->_strings.insert(new RWCollectableString(*static_cast<RWCollectableString*>(v)));
        for (RWCollectable* c : from->_entries) {
            const auto* child = static_cast<const FormFileEntry*>(c);
            auto* made = new FormFileEntry();
            made->_name = child->_name;
            made->_nodeTag = child->_nodeTag;
            to->_entries.insert(made);
            pending.emplace_back(child, made);
        }
    }
}

FormFileEntry& FormFileEntry::operator=(const FormFileEntry& other) {
    copy(other);
    return *this;
}

FormFileEntry::~FormFileEntry() {
    clear();
}

void FormFileEntry::copy(const FormFileEntry& other) {
    if (this == &other) return;
    // Copy first: `other` may live inside this tree.
    FormFileEntry copied(other);
    clear();
    _name = copied._name;
    for (RWCollectable* v : copied._strings) _strings.insert(v);
    for (RWCollectable* e : copied._entries) newentry(static_cast<FormFileEntry*>(e), -1);
    copied._strings.clear();
    copied._entries.clear();
}

FormFileEntry* FormFileEntry::clone() const {
    return new FormFileEntry(*this);
}

namespace {

// An entry holds each of its values and children once, so they are deleted directly.
void destroyItems(RWOrdered& items) {
    for (RWCollectable* item : items) delete item;
    items.clear();
}

}  // namespace

void FormFileEntry::clear() {
    destroyItems(_strings);
    // Each entry's children are taken out before it is deleted, so no destructor
    // descends further than one level: any depth is safe.
    std::vector<RWCollectable*> pending(_entries.begin(), _entries.end());
    _entries.clear();
    while (!pending.empty()) {
        auto* e = static_cast<FormFileEntry*>(pending.back());
        pending.pop_back();
        pending.insert(pending.end(), e->_entries.begin(), e->_entries.end());
        e->_entries.clear();
        delete e;
    }
}

void FormFileEntry::clearStrings() {
    destroyItems(_strings);
}

RWCollectableString& FormFileEntry::string(int i) {
    return *static_cast<RWCollectableString*>(_strings.at(static_cast<size_t>(i)));
}

const RWCollectableString& FormFileEntry::string(int i) const {
    return *static_cast<RWCollectableString*>(_strings.at(static_cast<size_t>(i)));
}

FormFileEntry* FormFileEntry::entry(int i) const {
    return static_cast<FormFileEntry*>(_entries.at(static_cast<size_t>(i)));
}

CVTreeNode* FormFileEntry::childNode(int i) {
    return entry(i);
}

RWCString FormFileEntry::compoundNodeLabel(char separator) const {
    RWCString label = _name;
    for (RWCollectable* v : _strings) {
        if (!label.isNull()) label += separator;
        label += *static_cast<RWCollectableString*>(v);
    }
    return label;
}

FormFileEntry* FormFileEntry::removeentry(FormFileEntry* child) {
    if (!child) return nullptr;
    const auto& items = _entries.items();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == child) return static_cast<FormFileEntry*>(_entries.removeAt(i));
    return nullptr;
}

CVTreeNode* FormFileEntry::remove(CVTreeNode* child) {
    return removeentry(dynamic_cast<FormFileEntry*>(child));
}

CVTreeNode* FormFileEntry::getNext(CVTreeNode* child) {
    auto* e = dynamic_cast<FormFileEntry*>(child);
    const auto& items = _entries.items();
    for (size_t i = 0; e && i + 1 < items.size(); ++i)
        if (items[i] == e) return static_cast<FormFileEntry*>(items[i + 1]);
    return nullptr;
}

void FormFileEntry::addvalue(const RWCString& text) {
    _strings.insert(new RWCollectableString(text));
}

void FormFileEntry::addvalue(const char* text) {
    _strings.insert(new RWCollectableString(text));
}

void FormFileEntry::appendValue(RWCString&& text) {
    auto* value = new RWCollectableString;
    static_cast<RWCString&>(*value) = std::move(text);
    _strings.insert(value);
}

void FormFileEntry::readValue(RWCString&& text) {
    appendValue(std::move(text));
}

FormFileEntry* FormFileEntry::newentry(const char* name, const char* value) {
    auto* child = new FormFileEntry(name, 1, 0);
    if (value) child->addvalue(value);
    return newentry(child, -1);
}

FormFileEntry* FormFileEntry::newentry(FormFileEntry* child, int position) {
    if (!child) return nullptr;
    if (position < 0 || static_cast<size_t>(position) > _entries.entries())
        _entries.insert(child);
    else
        _entries.insertAt(static_cast<size_t>(position), child);
    return child;
}

int FormFileEntry::isASubFile() const {
    return _strings.entries() >= 2 && string(0) == "%%formFile" ? 1 : 0;
}

int FormFileEntry::nameAndStringCompare(const FormFileEntry* other) const {
    const int byName = _name.compareTo(other->_name);
    if (byName != 0) return byName;
    const size_t mine = _strings.entries(), theirs = other->_strings.entries();
    if (mine != theirs) return static_cast<int>(mine) - static_cast<int>(theirs);
    for (size_t i = 0; i < mine; ++i) {
        const int c = string(static_cast<int>(i)).compareTo(other->string(static_cast<int>(i)));
        if (c != 0) return c;
    }
    return 0;
}

int FormFileEntry::compareTo(const RWCollectable* other) const {
    const auto* e = dynamic_cast<const FormFileEntry*>(other);
    return e ? nameAndStringCompare(e) : RWCollectable::compareTo(other);
}

bool FormFileEntry::isEqual(const RWCollectable* other) const {
    const auto* e = dynamic_cast<const FormFileEntry*>(other);
    return e && _name == e->_name;
}

unsigned FormFileEntry::hash() const {
    return _name.hash(RWCString::exact);
}

unsigned FormFileEntry::binaryStoreSize() const {
    return static_cast<unsigned>(_name.length()) + 4 + _strings.recursiveStoreSize() +
           _entries.recursiveStoreSize();
}

void FormFileEntry::saveGuts(RWvostream& s) const {
    RWCollectable::saveGuts(s);
    s << _name;
    s << _strings;
    s << _entries;
}

// The values and children are taken from the stream as owned, each checked as it comes,
// so that a failure part way leaves only items of the right kind to delete, and the kit
// refuses a child that is the entry itself or belongs to another entry. A failed restore
// leaves the entry empty.
void FormFileEntry::restoreGuts(RWvistream& s) {
    clear();
    try {
        RWCollectable::restoreGuts(s);
        s >> _name;
        rwRestoreOwnedItems(s, _strings, [this](RWCollectable* c) {
            std::unique_ptr<RWCollectable> item(c);
            if (!dynamic_cast<RWCollectableString*>(c))
                throw RWxmsg("FormFileEntry: a value that is not a string");
            _strings.insert(item.release());
        });
        rwRestoreOwnedItems(s, _entries, [this](RWCollectable* c) {
            std::unique_ptr<RWCollectable> item(c);
            if (!dynamic_cast<FormFileEntry*>(c))
                throw RWxmsg("FormFileEntry: a child that is not an entry");
            _entries.insert(item.release());
        });
    } catch (...) {
        clear();
        throw;
    }
}
