#include "domtree/xmlelement.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "domtree/xmlio.h"
#include "kit/exceptions.h"

RWDEFINE_NAMED_COLLECTABLE(CvXMLElement, 0x100, "CvXMLElement")
RWDEFINE_NAMED_COLLECTABLE(CvXMLAttr, 0x102, "CvXMLAttr")
RWDEFINE_NAMED_COLLECTABLE(CvXMLCharacterData, 0x103, "CvXMLCharacterData")
RWDEFINE_NAMED_COLLECTABLE(CvXMLText, 0x104, "CvXMLText")

namespace {

// Hash steps over the bytes of a text (FNV-1a, the kit's string hash, continued).
unsigned mix(unsigned h, const RWCString& s) {
    for (size_t i = 0; i < s.length(); ++i) {
        h ^= static_cast<unsigned char>(s.data()[i]);
        h *= 16777619u;
    }
    // A separator, so that "ab"+"c" and "a"+"bc" differ.
    h ^= 0xffu;
    return h * 16777619u;
}

// The path's first step and what follows the "." after it.
void splitPath(const RWEString& path, RWEString& head, RWEString& tail) {
    const size_t dot = path.first('.');
    if (dot == RW_NPOS) {
        head = path;
        tail = RWEString();
        return;
    }
    head = RWEString(path.data(), dot);
    tail = RWEString(path.data() + dot + 1, path.length() - dot - 1);
}

[[noreturn]] void indexError(const char* what, size_t i, size_t n) {
    throw RWBoundsErr(std::string(what) + ": index " + std::to_string(i) + " out of range [0," +
                      std::to_string(n) + ")");
}

template <class T>
T* itemAt(const std::vector<T*>& items, size_t i) {
    if (i >= items.size()) indexError("CvXMLElement", i, items.size());
    return items[i];
}

// The position of that very object, or RW_NPOS.
template <class T>
size_t positionOf(const std::vector<T*>& items, const RWCollectable* item) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == item) return i;
    return RW_NPOS;
}

CvXMLNode* node(RWCollectable* item) {
    return static_cast<CvXMLNode*>(item);
}
bool isElement(const RWCollectable* item) {
    return item->isA() == CvXMLElement::classIsA();
}
bool isCharacterData(const RWCollectable* item) {
    const RWClassID id = item->isA();
    return id == CvXMLCharacterData::classIsA() || id == CvXMLText::classIsA();
}

// The next child from position `index` on that `match` accepts, or null; `index` moves
// past every child looked at.
template <class Match>
CvXMLNode* nextChild(const std::vector<CvXMLNode*>& children, int& index, Match match) {
    const int count = static_cast<int>(children.size());
    if (index < 0) index = 0;
    while (index < count) {
        CvXMLNode* c = children[static_cast<size_t>(index++)];
        if (match(c)) return c;
    }
    return nullptr;
}

// Each attribute is the element's own (made by setAttribute or a copy), so each is deleted
// once without the general collection's search for duplicates.
void destroyAttributes(std::vector<CvXMLAttr*>& attributes) {
    for (CvXMLAttr* a : attributes) delete a;
    attributes.clear();
    attributes.shrink_to_fit();
}

}  // namespace

// ---- CvXMLNode ----

CvXMLNode::~CvXMLNode() = default;

void CvXMLNode::output(CvXMLioBase& io, int level) const {
    io.outputNode(this, level);
}

// ---- CvXMLCharacterData, CvXMLText, CvXMLAttr ----

CvXMLCharacterData::~CvXMLCharacterData() = default;

void CvXMLCharacterData::output(CvXMLioBase& io, int level) const {
    io.outputNode(this, level);
}

int CvXMLCharacterData::deepCompare(const CvXMLNode& other) const {
    return other.getNodeType() == getNodeType() &&
           static_cast<const CvXMLCharacterData&>(other).data_ == data_;
}

unsigned CvXMLCharacterData::getHashValue() const {
    return mix(2166136261u + static_cast<unsigned>(getNodeType()), data_);
}

CvXMLText::~CvXMLText() = default;

void CvXMLText::output(CvXMLioBase& io, int level) const {
    io.outputNode(this, level);
}

CvXMLAttr::~CvXMLAttr() = default;

// ---- CvXMLElement ----

CvXMLElement::CvXMLElement() = default;

CvXMLElement::CvXMLElement(CvXMLNode* parent, const RWEString& name) : CvXMLNode(parent), name_(name) {}

CvXMLElement::CvXMLElement(const CvXMLElement& other) : CvXMLNode(other), name_(other.name_) {
    copyContentOf(other, attributes_, children_);
}

CvXMLElement& CvXMLElement::operator=(const CvXMLElement& other) {
    // Copy first: `other` may be this element or lie inside it.
    RWEString name = other.name_;
    Attributes attributes;
    Children children;
    copyContentOf(other, attributes, children);
    clearAndDestroy(1, 1);
    name_ = name;
    attributes_ = std::move(attributes);
    children_ = std::move(children);
    for (CvXMLNode* c : children_) adopt(c);
    return *this;
}

void CvXMLElement::copyContentOf(const CvXMLElement& other, Attributes& attributes,
                                 Children& children) {
    attributes.reserve(other.attributes_.size());
    for (CvXMLAttr* a : other.attributes_) attributes.push_back(new CvXMLAttr(*a));
    // Each element below is made with its attributes only and queued for its children,
    // so no copy descends further than one level.
    struct Pending {
        const CvXMLElement* from;
        CvXMLElement* parent;
        Children* into;
    };
    std::vector<Pending> pending{{&other, this, &children}};
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        // Lists of the source's sizes: a copy reserves no more than it holds.
        p.into->reserve(p.from->children_.size());
        for (CvXMLNode* c : p.from->children_) {
            CvXMLNode* copy;
            if (isElement(c)) {
                const auto* from = static_cast<const CvXMLElement*>(c);
                auto* element = new CvXMLElement(nullptr, from->name_);
                element->attributes_.reserve(from->attributes_.size());
                for (CvXMLAttr* a : from->attributes_) element->attributes_.push_back(new CvXMLAttr(*a));
                pending.push_back({from, element, &element->children_});
                copy = element;
            } else {
                copy = node(c->copy());
            }
            copy->setParentNode(p.parent);
            p.into->push_back(copy);
        }
    }
}

CvXMLElement::~CvXMLElement() {
    destroyAttributes(attributes_);
    destroyNodes(children_);
}

void CvXMLElement::destroyNodes(Children& nodes) {
    // Each element's children are taken out before it is deleted, so no destructor
    // descends further than one level.
    Children pending;
    pending.swap(nodes);
    while (!pending.empty()) {
        CvXMLNode* item = pending.back();
        pending.pop_back();
        if (isElement(item)) {
            Children& grandchildren = static_cast<CvXMLElement*>(item)->children_;
            pending.insert(pending.end(), grandchildren.begin(), grandchildren.end());
            Children().swap(grandchildren);
        }
        delete item;
    }
}

void CvXMLElement::setAttribute(const RWEString& name, const RWEString& value, int replace) {
    if (replace) {
        if (CvXMLAttr* a = getAttributeNode(name)) {
            a->value(value);
            return;
        }
    }
    attributes_.push_back(new CvXMLAttr(name, value));
}

RWEString CvXMLElement::getAttribute(const RWEString& name) const {
    return getAttribute(name, 0);
}

const RWEString& CvXMLElement::getAttribute(const RWEString& name, int) const {
    const CvXMLAttr* a = getAttributeNode(name);
    return a ? a->value() : RWEString::_nullString;
}

CvXMLAttr* CvXMLElement::getAttributeNode(const RWEString& name) const {
    for (CvXMLAttr* a : attributes_)
        if (a->name() == name) return a;
    return nullptr;
}

CvXMLAttr* CvXMLElement::getAttributeNode(int index) const {
    return itemAt(attributes_, static_cast<size_t>(index));
}

int CvXMLElement::getAttributeIndex(const RWEString& name) const {
    for (size_t i = 0; i < attributes_.size(); ++i)
        if (attributes_[i]->name() == name) return static_cast<int>(i);
    return -1;
}

CvXMLAttr* CvXMLElement::removeAttribute(const RWEString& name) {
    const int i = getAttributeIndex(name);
    if (i < 0) return nullptr;
    CvXMLAttr* a = attributes_[static_cast<size_t>(i)];
    attributes_.erase(attributes_.begin() + i);
    return a;
}

CvXMLAttr* CvXMLElement::removeAttributeNode(CvXMLAttr* a) {
    const size_t i = a ? positionOf(attributes_, a) : RW_NPOS;
    if (i == RW_NPOS) return nullptr;
    attributes_.erase(attributes_.begin() + static_cast<std::ptrdiff_t>(i));
    return a;
}

CvXMLNode* CvXMLElement::appendChild(CvXMLNode* n) {
    adopt(n);
    children_.push_back(n);
    return n;
}

CvXMLElement* CvXMLElement::appendElement(const RWEString& name) {
    return static_cast<CvXMLElement*>(appendChild(new CvXMLElement(this, name)));
}

CvXMLText* CvXMLElement::appendText(const RWEString& text) {
    return static_cast<CvXMLText*>(appendChild(new CvXMLText(this, text)));
}

CvXMLCharacterData* CvXMLElement::appendCharacterData(const RWEString& data) {
    return static_cast<CvXMLCharacterData*>(appendChild(new CvXMLCharacterData(this, data)));
}

void CvXMLElement::insertAt(int index, CvXMLNode* n) {
    adopt(n);
    const size_t count = children_.size();
    const size_t at = index < 0 ? 0 : static_cast<size_t>(index);
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(at > count ? count : at), n);
}

void CvXMLElement::insertBefore(CvXMLNode* n, CvXMLNode* ref) {
    const size_t i = ref ? positionOf(children_, ref) : RW_NPOS;
    if (i == RW_NPOS) {
        appendChild(n);
        return;
    }
    adopt(n);
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(i), n);
}

CvXMLNode* CvXMLElement::replaceChild(CvXMLNode* n, CvXMLNode* old) {
    const size_t i = old ? positionOf(children_, old) : RW_NPOS;
    if (i == RW_NPOS) return nullptr;
    adopt(n);
    children_[i] = n;
    old->setParentNode(nullptr);
    return old;
}

CvXMLNode* CvXMLElement::removeChild(CvXMLNode* n) {
    const size_t i = n ? positionOf(children_, n) : RW_NPOS;
    if (i == RW_NPOS) return nullptr;
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
    n->setParentNode(nullptr);
    return n;
}

size_t CvXMLElement::removeChildren(RWOrdered& nodes) {
    // One pass: each listed object takes out one entry of itself, the first ones.
    std::unordered_map<const RWCollectable*, size_t> wanted;
    for (const RWCollectable* n : nodes) ++wanted[n];
    size_t write = 0;
    size_t removed = 0;
    for (CvXMLNode* c : children_) {
        const auto it = wanted.find(c);
        if (it != wanted.end() && it->second > 0) {
            --it->second;
            ++removed;
            continue;
        }
        children_[write++] = c;
    }
    children_.resize(write);
    for (size_t i = 0; i < nodes.entries(); ++i)
        if (CvXMLNode* n = node(nodes.at(i)); n && n->getParentNode() == this) n->setParentNode(nullptr);
    return removed;
}

CvXMLNode* CvXMLElement::getChildNode(int index) const {
    return itemAt(children_, static_cast<size_t>(index));
}

CvXMLElement* CvXMLElement::getElement(int& index, const char* name) const {
    return static_cast<CvXMLElement*>(nextChild(children_, index, [name](CvXMLNode* c) {
        return isElement(c) && (!name || static_cast<CvXMLElement*>(c)->name_ == name);
    }));
}

CvXMLElement* CvXMLElement::getNamedElement(const RWEString& path) const {
    RWEString head, tail;
    splitPath(path, head, tail);
    for (CvXMLNode* c : children_) {
        if (!isElement(c)) continue;
        auto* e = static_cast<CvXMLElement*>(c);
        // Only the first element of that name is followed.
        if (e->name_ == head) return tail.isNull() ? e : e->getNamedElement(tail);
    }
    return nullptr;
}

int CvXMLElement::getNamedElements(RWOrdered& out, const RWEString& path) const {
    RWEString head, tail;
    splitPath(path, head, tail);
    for (CvXMLNode* c : children_) {
        if (!isElement(c)) continue;
        auto* e = static_cast<CvXMLElement*>(c);
        if (e->name_ != head) continue;
        if (tail.isNull())
            out.append(e);
        else
            e->getNamedElements(out, tail);
    }
    return static_cast<int>(out.entries());
}

RWOrdered CvXMLElement::getNamedElements(const RWEString& path) const {
    RWOrdered out;
    getNamedElements(out, path);
    return out;
}

CvXMLCharacterData* CvXMLElement::getCharacterData(int& index) const {
    return static_cast<CvXMLCharacterData*>(nextChild(children_, index, isCharacterData));
}

CvXMLCharacterData* CvXMLElement::getCharacterData() const {
    int i = 0;
    return getCharacterData(i);
}

RWEString CvXMLElement::getCharacterDataString() const {
    const CvXMLCharacterData* d = getCharacterData();
    return d ? d->getData() : RWEString();
}

void CvXMLElement::clearAndDestroy(int attributes, int children) {
    if (attributes) destroyAttributes(attributes_);
    if (children) destroyNodes(children_);
}

void CvXMLElement::output(CvXMLioBase& io, int level) const {
    io.outputNode(this, level);
}

int CvXMLElement::deepCompare(const CvXMLNode& other) const {
    if (other.getNodeType() != ELEMENT_NODE) return 0;
    const auto& o = static_cast<const CvXMLElement&>(other);
    if (this == &o) return 1;
    if (name_ != o.name_ || attributes_.size() != o.attributes_.size() ||
        children_.size() != o.children_.size())
        return 0;
    for (size_t i = 0; i < attributes_.size(); ++i) {
        const CvXMLAttr* a = attributes_[i];
        const CvXMLAttr* b = o.attributes_[i];
        if (a->name() != b->name() || a->value() != b->value()) return 0;
    }
    for (size_t i = 0; i < children_.size(); ++i)
        if (!children_[i]->deepCompare(*o.children_[i])) return 0;
    return 1;
}

unsigned CvXMLElement::getHashValue() const {
    unsigned h = mix(2166136261u, name_);
    for (const CvXMLAttr* a : attributes_) h = mix(mix(h, a->name()), a->value());
    for (const CvXMLNode* c : children_) h = (h ^ c->getHashValue()) * 16777619u;
    return h;
}

// ---- CvXMLDocument ----

CvXMLDocument::~CvXMLDocument() {
    delete element_;
}

// ---- CvXMLElementsByAttr ----

CvXMLElementsByAttr::CvXMLElementsByAttr(const CvXMLElement& root, const RWEString& path,
                                         const RWEString& attribute) {
    RWOrdered found;
    root.getNamedElements(found, path);
    for (RWCollectable* item : found) {
        auto* e = static_cast<CvXMLElement*>(item);
        const CvXMLAttr* a = e->getAttributeNode(attribute);
        if (!a) continue;
        RWCollectableString key(a->value());
        auto* group = static_cast<RWOrdered*>(groups_.findValue(&key));
        if (!group) {
            auto* value = new RWCollectableString(a->value());
            group = new RWOrdered;
            groups_.insertKeyAndValue(value, group);
            values_.append(value);
        }
        group->append(e);
    }
}

CvXMLElementsByAttr::~CvXMLElementsByAttr() {
    groups_.clearAndDestroy();
}

RWOrdered CvXMLElementsByAttr::elements(const RWEString& value) const {
    RWCollectableString key(value);
    const auto* group = static_cast<const RWOrdered*>(groups_.findValue(&key));
    return group ? *group : RWOrdered();
}

const RWCollectableString& CvXMLElementsByAttr::stringValue(unsigned i) const {
    return *static_cast<const RWCollectableString*>(values_.at(i));
}
