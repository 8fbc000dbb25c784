#include "domtree/xmlelement.h"

#include <vector>

#include "domtree/xmlio.h"

RWDEFINE_NAMED_COLLECTABLE(CvXMLElement, 0x100, "CvXMLElement")
RWDEFINE_NAMED_COLLECTABLE(CvXMLAttr, 0x102, "CvXMLAttr")
RWDEFINE_NAMED_COLLECTABLE(CvXMLCharacterData, 0x103, "CvXMLCharacterData")
RWDEFINE_NAMED_COLLECTABLE(CvXMLText, 0x104, "CvXMLText")

namespace {

// The first capacity of a new element's lists; they grow by the shared policy as needed,
// so that the many small elements of a large document stay small.
constexpr size_t builtCapacity = 2;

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

CvXMLNode* node(RWCollectable* item) {
    return static_cast<CvXMLNode*>(item);
}
CvXMLAttr* attr(RWCollectable* item) {
    return static_cast<CvXMLAttr*>(item);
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
RWCollectable* nextChild(const RWOrdered& children, int& index, Match match) {
    const int count = static_cast<int>(children.entries());
    if (index < 0) index = 0;
    while (index < count) {
        RWCollectable* c = children.at(static_cast<size_t>(index++));
        if (match(c)) return c;
    }
    return nullptr;
}

// Each attribute is the element's own (made by setAttribute or a copy), so each is deleted
// once without the general collection's search for duplicates.
void destroyAttributes(RWOrdered& attributes) {
    for (RWCollectable* a : attributes) delete a;
    attributes.clear();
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

Incrementer* const CvXMLElement::_incrementer = MultiplyingIncrementer::global();

CvXMLElement::CvXMLElement() : attributes_(builtCapacity, _incrementer), children_(builtCapacity, _incrementer) {}

CvXMLElement::CvXMLElement(CvXMLNode* parent, const RWEString& name)
    : CvXMLNode(parent),
      name_(name),
      attributes_(builtCapacity, _incrementer),
      children_(builtCapacity, _incrementer) {}

CvXMLElement::CvXMLElement(const CvXMLElement& other)
    : CvXMLNode(other),
      name_(other.name_),
      attributes_(other.attributes_.entries(), _incrementer),
      children_(other.children_.entries(), _incrementer) {
    copyContentOf(other, attributes_, children_);
}

CvXMLElement& CvXMLElement::operator=(const CvXMLElement& other) {
    // Copy first: `other` may be this element or lie inside it.
    RWEString name = other.name_;
    RWEOrdered attributes(other.attributes_.entries(), _incrementer);
    RWEOrdered children(other.children_.entries(), _incrementer);
    copyContentOf(other, attributes, children);
    clearAndDestroy(1, 1);
    name_ = name;
    for (RWCollectable* a : attributes) attributes_.append(a);
    for (RWCollectable* c : children) appendChild(node(c));
    return *this;
}

void CvXMLElement::copyContentOf(const CvXMLElement& other, RWEOrdered& attributes,
                                 RWEOrdered& children) {
    for (RWCollectable* a : other.attributes_) attributes.append(a->copy());
    // Each element below is made with its attributes only and queued for its children,
    // so no copy descends further than one level.
    struct Pending {
        const CvXMLElement* from;
        CvXMLElement* parent;
        RWEOrdered* into;
    };
    std::vector<Pending> pending{{&other, this, &children}};
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        for (RWCollectable* c : p.from->children_) {
            CvXMLNode* copy;
            if (isElement(c)) {
                const auto* from = static_cast<const CvXMLElement*>(c);
                // Lists of the source's sizes: a copy reserves no more than it holds.
                auto* element = new CvXMLElement(nullptr, from->name_);
                element->attributes_.reshape(from->attributes_.entries());
                element->children_.reshape(from->children_.entries());
                for (RWCollectable* a : from->attributes_) element->attributes_.append(a->copy());
                pending.push_back({from, element, &element->children_});
                copy = element;
            } else {
                copy = node(c->copy());
            }
            copy->setParentNode(p.parent);
            p.into->append(copy);
        }
    }
}

CvXMLElement::~CvXMLElement() {
    destroyAttributes(attributes_);
    destroyNodes(children_);
}

void CvXMLElement::destroyNodes(RWOrdered& nodes) {
    // Each element's children are taken out before it is deleted, so no destructor
    // descends further than one level.
    std::vector<RWCollectable*> pending(nodes.begin(), nodes.end());
    nodes.clear();
    while (!pending.empty()) {
        RWCollectable* item = pending.back();
        pending.pop_back();
        if (isElement(item)) {
            RWEOrdered& grandchildren = static_cast<CvXMLElement*>(item)->children_;
            pending.insert(pending.end(), grandchildren.begin(), grandchildren.end());
            grandchildren.clear();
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
    attributes_.append(new CvXMLAttr(name, value));
}

RWEString CvXMLElement::getAttribute(const RWEString& name) const {
    return getAttribute(name, 0);
}

const RWEString& CvXMLElement::getAttribute(const RWEString& name, int) const {
    const CvXMLAttr* a = getAttributeNode(name);
    return a ? a->value() : RWEString::_nullString;
}

CvXMLAttr* CvXMLElement::getAttributeNode(const RWEString& name) const {
    for (RWCollectable* a : attributes_)
        if (attr(a)->name() == name) return attr(a);
    return nullptr;
}

CvXMLAttr* CvXMLElement::getAttributeNode(int index) const {
    return attr(attributes_.at(static_cast<size_t>(index)));
}

int CvXMLElement::getAttributeIndex(const RWEString& name) const {
    for (size_t i = 0; i < attributes_.entries(); ++i)
        if (attr(attributes_.at(i))->name() == name) return static_cast<int>(i);
    return -1;
}

CvXMLAttr* CvXMLElement::removeAttribute(const RWEString& name) {
    const int i = getAttributeIndex(name);
    return i < 0 ? nullptr : attr(attributes_.removeAt(static_cast<size_t>(i)));
}

CvXMLAttr* CvXMLElement::removeAttributeNode(CvXMLAttr* a) {
    return a ? attr(attributes_.remove(a)) : nullptr;
}

CvXMLNode* CvXMLElement::appendChild(CvXMLNode* n) {
    adopt(n);
    children_.append(n);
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
    const size_t count = children_.entries();
    const size_t at = index < 0 ? 0 : static_cast<size_t>(index);
    children_.insertAt(at > count ? count : at, n);
}

void CvXMLElement::insertBefore(CvXMLNode* n, CvXMLNode* ref) {
    const size_t i = ref ? children_.index(ref) : RW_NPOS;
    if (i == RW_NPOS) {
        appendChild(n);
        return;
    }
    adopt(n);
    children_.insertAt(i, n);
}

CvXMLNode* CvXMLElement::replaceChild(CvXMLNode* n, CvXMLNode* old) {
    const size_t i = old ? children_.index(old) : RW_NPOS;
    if (i == RW_NPOS) return nullptr;
    adopt(n);
    children_.at(i) = n;
    old->setParentNode(nullptr);
    return old;
}

CvXMLNode* CvXMLElement::removeChild(CvXMLNode* n) {
    if (!n || !children_.remove(n)) return nullptr;
    n->setParentNode(nullptr);
    return n;
}

size_t CvXMLElement::removeChildren(RWOrdered& nodes) {
    const size_t removed = children_.identityBlockRemove(nodes);
    for (size_t i = 0; i < nodes.entries(); ++i)
        if (CvXMLNode* n = node(nodes.at(i)); n && n->getParentNode() == this) n->setParentNode(nullptr);
    return removed;
}

CvXMLNode* CvXMLElement::getChildNode(int index) const {
    return node(children_.at(static_cast<size_t>(index)));
}

CvXMLElement* CvXMLElement::getElement(int& index, const char* name) const {
    return static_cast<CvXMLElement*>(nextChild(children_, index, [name](RWCollectable* c) {
        return isElement(c) && (!name || static_cast<CvXMLElement*>(c)->name_ == name);
    }));
}

CvXMLElement* CvXMLElement::getNamedElement(const RWEString& path) const {
    RWEString head, tail;
    splitPath(path, head, tail);
    for (RWCollectable* c : children_) {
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
    for (RWCollectable* c : children_) {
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
    if (name_ != o.name_ || attributes_.entries() != o.attributes_.entries() ||
        children_.entries() != o.children_.entries())
        return 0;
    for (size_t i = 0; i < attributes_.entries(); ++i) {
        const CvXMLAttr* a = attr(attributes_.at(i));
        const CvXMLAttr* b = attr(o.attributes_.at(i));
        if (a->name() != b->name() || a->value() != b->value()) return 0;
    }
    for (size_t i = 0; i < children_.entries(); ++i)
        if (!node(children_.at(i))->deepCompare(*node(o.children_.at(i)))) return 0;
    return 1;
}

unsigned CvXMLElement::getHashValue() const {
    unsigned h = mix(2166136261u, name_);
    for (RWCollectable* a : attributes_) h = mix(mix(h, attr(a)->name()), attr(a)->value());
    for (RWCollectable* c : children_) h = (h ^ node(c)->getHashValue()) * 16777619u;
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
