// The XML element model: elements with ordered attributes and ordered children, plain
// text and CDATA nodes, a parent link, and the document that owns a root element.
//
// Nodes and attributes are collectables that keep the kit's identity semantics (equality
// is the address), so searching a child or attribute list finds that very object. An
// element owns its attributes and children; removal hands a node to the caller.
#pragma once

#include <vector>

#include "kit/collections.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"

class CvXMLioBase;
class CvXMLElement;

class CvXMLNode : public RWCollectable {
  public:
    enum NodeType { ELEMENT_NODE = 0, CDATA_SECTION_NODE = 1, TEXT_NODE = 2 };

    CvXMLNode() = default;
    explicit CvXMLNode(CvXMLNode* parent) : parent_(parent) {}
    // A copy belongs to no tree.
    CvXMLNode(const CvXMLNode&) : RWCollectable() {}
    CvXMLNode& operator=(const CvXMLNode&) {
        parent_ = nullptr;
        return *this;
    }
    ~CvXMLNode() override;

    // Calls the writer's overload for the node's own class.
    virtual void output(CvXMLioBase& io, int level) const;
    virtual int getNodeType() const = 0;
    // Non-zero when the two subtrees have the same content.
    virtual int deepCompare(const CvXMLNode& other) const = 0;
    // A content hash: subtrees that compare equal hash equal.
    virtual unsigned getHashValue() const = 0;

    CvXMLNode* getParentNode() const { return parent_; }
    void setParentNode(CvXMLNode* parent) { parent_ = parent; }

  private:
    CvXMLNode* parent_ = nullptr;
};

// One CDATA section's content, unescaped.
class CvXMLCharacterData : public CvXMLNode {
    RWDECLARE_COLLECTABLE(CvXMLCharacterData)
  public:
    CvXMLCharacterData() = default;
    explicit CvXMLCharacterData(CvXMLNode* parent) : CvXMLNode(parent) {}
    CvXMLCharacterData(CvXMLNode* parent, const RWEString& data) : CvXMLNode(parent), data_(data) {}
    CvXMLCharacterData(const CvXMLCharacterData& other) : CvXMLNode(other), data_(other.data_) {}
    ~CvXMLCharacterData() override;

    const RWEString& getData() const { return data_; }
    void setData(const RWEString& data) { data_ = data; }
    void appendData(const RWEString& data) { data_ += data; }

    int getNodeType() const override { return CDATA_SECTION_NODE; }
    void output(CvXMLioBase& io, int level) const override;
    int deepCompare(const CvXMLNode& other) const override;
    unsigned getHashValue() const override;

  private:
    RWEString data_;
};

// Plain text content, unescaped; accepted wherever character data is.
class CvXMLText : public CvXMLCharacterData {
    RWDECLARE_COLLECTABLE(CvXMLText)
  public:
    CvXMLText() = default;
    explicit CvXMLText(CvXMLNode* parent) : CvXMLCharacterData(parent) {}
    CvXMLText(CvXMLNode* parent, const RWEString& data) : CvXMLCharacterData(parent, data) {}
    CvXMLText(const CvXMLText& other) : CvXMLCharacterData(other) {}
    ~CvXMLText() override;

    int getNodeType() const override { return TEXT_NODE; }
    void output(CvXMLioBase& io, int level) const override;
};

class CvXMLAttr : public RWCollectable {
    RWDECLARE_COLLECTABLE(CvXMLAttr)
  public:
    CvXMLAttr() = default;
    CvXMLAttr(const RWEString& name, const RWEString& value) : name_(name), value_(value) {}
    CvXMLAttr(const CvXMLAttr& other) = default;
    CvXMLAttr& operator=(const CvXMLAttr& other) = default;
    ~CvXMLAttr() override;

    const RWEString& name() const { return name_; }
    void name(const RWEString& name) { name_ = name; }
    const RWEString& value() const { return value_; }
    void value(const RWEString& value) { value_ = value; }

  private:
    RWEString name_;
    RWEString value_;
};

class CvXMLElement : public CvXMLNode {
    RWDECLARE_COLLECTABLE(CvXMLElement)
  public:
    CvXMLElement();
    // Does not insert itself into the parent's children.
    CvXMLElement(CvXMLNode* parent, const RWEString& name);
    // A deep copy without a parent (without recursion, so any depth is safe).
    CvXMLElement(const CvXMLElement& other);
    // Takes the source's name and deep copies of its attributes and children; keeps its
    // own parent. Copying from itself or from a descendant is safe.
    CvXMLElement& operator=(const CvXMLElement& other);
    // Destroys the attributes and the whole subtree (without recursion, so any depth is
    // safe). Does not unlink itself from a parent.
    ~CvXMLElement() override;

    int getNodeType() const override { return ELEMENT_NODE; }
    const RWEString& getNodeName() const { return name_; }
    void setNodeName(const RWEString& name) { name_ = name; }

    // With `replace` non-zero the first attribute of that name gets the value; otherwise,
    // or when there is none, a new attribute is appended.
    void setAttribute(const RWEString& name, const RWEString& value, int replace);
    // The value of the first attribute of that name; empty when absent.
    RWEString getAttribute(const RWEString& name) const;
    // The same as a reference that stays valid while the attribute exists (the second
    // argument is not used).
    const RWEString& getAttribute(const RWEString& name, int) const;
    CvXMLAttr* getAttributeNode(const RWEString& name) const;
    CvXMLAttr* getAttributeNode(int index) const;  // bounds-checked
    int getAttributeCount() const { return static_cast<int>(attributes_.size()); }
    int getAttributeIndex(const RWEString& name) const;
    // Detach the attribute and hand it to the caller; null when absent.
    CvXMLAttr* removeAttribute(const RWEString& name);
    CvXMLAttr* removeAttributeNode(CvXMLAttr* attr);

    // The insertions take ownership of the node and make this element its parent.
    CvXMLNode* appendChild(CvXMLNode* node);
    CvXMLElement* appendElement(const RWEString& name);
    CvXMLText* appendText(const RWEString& text);
    CvXMLCharacterData* appendCharacterData(const RWEString& data);
    // A position past the end appends.
    void insertAt(int index, CvXMLNode* node);
    // Appends when `ref` is not a child.
    void insertBefore(CvXMLNode* node, CvXMLNode* ref);
    // Puts `node` in `old`'s place and hands `old` back; null (nothing changed) when
    // `old` is not a child.
    CvXMLNode* replaceChild(CvXMLNode* node, CvXMLNode* old);
    // Hands the node back; null when it is not a child.
    CvXMLNode* removeChild(CvXMLNode* node);
    // Removes the children listed (by identity, in their order among the children) in one
    // pass; they then belong to the caller. The number removed.
    size_t removeChildren(RWOrdered& nodes);
    CvXMLNode* getChildNode(int index) const;  // bounds-checked
    int getChildCount() const { return static_cast<int>(children_.size()); }
    // Makes room for n more children at once.
    void setChildNodeCapacity(unsigned n) { children_.reserve(children_.size() + n); }

    // The next child element from position `index` on (of that name unless null);
    // `index` moves past every child looked at. Null at the end.
    CvXMLElement* getElement(int& index, const char* name = nullptr) const;
    // Dotted paths relative to this element: only the first child matching each step
    // is followed.
    CvXMLElement* getNamedElement(const RWEString& path) const;
    // Appends every element at the path to `out` (not owned); returns out's count.
    int getNamedElements(RWOrdered& out, const RWEString& path) const;
    RWOrdered getNamedElements(const RWEString& path) const;

    // The next text or CDATA child from position `index` on; null at the end.
    CvXMLCharacterData* getCharacterData(int& index) const;
    CvXMLCharacterData* getCharacterData() const;
    RWEString getCharacterDataString() const;

    void clearAndDestroy(int attributes, int children);

    void output(CvXMLioBase& io, int level) const override;
    int deepCompare(const CvXMLNode& other) const override;
    unsigned getHashValue() const override;
    int operator==(const CvXMLElement& other) const { return deepCompare(other); }

  private:
    using Attributes = std::vector<CvXMLAttr*>;
    using Children = std::vector<CvXMLNode*>;

    void adopt(CvXMLNode* node) { node->setParentNode(this); }
    void copyContentOf(const CvXMLElement& other, Attributes& attributes, Children& children);
    static void destroyNodes(Children& nodes);

    // Plain vectors, empty ones without storage: a large document holds many elements
    // that have no attributes or no children.
    RWEString name_;
    Attributes attributes_;
    Children children_;
};

// Holds and owns the document element.
class CvXMLDocument {
  public:
    explicit CvXMLDocument(CvXMLElement* element = nullptr) : element_(element) {}
    CvXMLDocument(const CvXMLDocument&) = delete;
    CvXMLDocument& operator=(const CvXMLDocument&) = delete;
    ~CvXMLDocument();

    CvXMLElement* getDocumentElement() const { return element_; }
    // Replaces the pointer only: the previous element is neither destroyed nor returned.
    void setDocumentElement(CvXMLElement* element) { element_ = element; }

  private:
    CvXMLElement* element_;
};

// The elements at a dotted path under a root, grouped by the value of one attribute.
// Elements without the attribute are left out; values are enumerated in the order in
// which they were first met.
class CvXMLElementsByAttr {
  public:
    CvXMLElementsByAttr(const CvXMLElement& root, const RWEString& path,
                        const RWEString& attribute);
    CvXMLElementsByAttr(const CvXMLElementsByAttr&) = delete;
    CvXMLElementsByAttr& operator=(const CvXMLElementsByAttr&) = delete;
    ~CvXMLElementsByAttr();

    // The elements (not owned) whose attribute has that value; empty when none.
    RWOrdered elements(const RWEString& value) const;
    unsigned stringValueCount() const { return static_cast<unsigned>(values_.entries()); }
    // Value i as a collectable string; bounds-checked.
    const RWCollectableString& stringValue(unsigned i) const;

  private:
    RWHashDictionary groups_;  // value (RWCollectableString) -> RWOrdered, both owned
    RWOrdered values_;         // the keys of groups_, first met first
};
