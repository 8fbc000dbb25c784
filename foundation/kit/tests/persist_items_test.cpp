// Item lists kept outside a collection, objects restored as a given class, and references
// back to an enclosing object, in recursive stores.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/exceptions.h"
#include "kit/vstream.h"

namespace {

// Stores its two strings as an item list, then the first one again.
class ListOwner : public RWCollectable {
  public:
    RWCollectableString a{"a"}, b{"b"};
    void saveGuts(RWvostream& s) const override {
        rwStoreItems(s, __RWORDERED, {&a, &b});
        s << static_cast<const RWCollectable*>(&a);
    }
};

// The same through a real collection.
class CollectionOwner : public RWCollectable {
  public:
    RWCollectableString a{"a"}, b{"b"};
    RWOrdered list;
    CollectionOwner() {
        list.insert(&a);
        list.insert(&b);
    }
    void saveGuts(RWvostream& s) const override {
        s << static_cast<const RWCollectable&>(list) << static_cast<const RWCollectable*>(&a);
    }
};

TEST(PersistItems, ItemListIsStoredAndNumberedAsTheCollectionWouldBe) {
    std::ostringstream viaItems, viaCollection;
    RWbostream s1(viaItems), s2(viaCollection);
    ListOwner items;
    CollectionOwner collection;
    s1 << static_cast<const RWCollectable&>(items);
    s2 << static_cast<const RWCollectable&>(collection);
    EXPECT_EQ(viaItems.str(), viaCollection.str());
    EXPECT_EQ(rwItemsStoreSize({&items.a, &items.b}), collection.list.recursiveStoreSize());
}

// A node stores its child, and the child names its parent as the enclosing object.
class Node : public RWCollectable {
    RWDECLARE_COLLECTABLE(Node)
  public:
    Node() = default;
    Node(const Node& other) : RWCollectable(other), parent(other.parent) {}  // no child
    std::unique_ptr<Node> child;
    const RWCollectable* parent = nullptr;
    void saveGuts(RWvostream& s) const override {
        s << parent << static_cast<const RWCollectable*>(child.get());
    }
    void restoreGuts(RWvistream& s) override {
        parent = rwRestoreEnclosing(s);
        child.reset(static_cast<Node*>(rwRestoreOwned(s, Node::classIsA())));
    }
};
RWDEFINE_NAMED_COLLECTABLE(Node, 0x7ff0, "KitTestNode")

TEST(PersistItems, EnclosingReferencesAndExpectedClasses) {
    Node top;
    top.child = std::make_unique<Node>();
    top.child->parent = &top;
    std::stringstream io;
    RWbostream out(io);
    out << static_cast<const RWCollectable&>(top);
    RWbistream in(io);
    std::unique_ptr<RWCollectable> back(rwRestoreOwned(in, Node::classIsA()));
    auto* node = dynamic_cast<Node*>(back.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->parent, nullptr);
    ASSERT_TRUE(node->child);
    EXPECT_EQ(node->child->parent, node);

    // Another class is refused before it is made; a reference that encloses nothing too.
    std::stringstream text;
    RWbostream textOut(text);
    textOut << static_cast<const RWCollectable&>(RWCollectableString("x"));
    RWbistream textIn(text);
    EXPECT_THROW(rwRestoreOwned(textIn, Node::classIsA()), RWxmsg);

    // Outside a restore nothing encloses: only nil is taken.
    std::stringstream refs(std::string("\xff\xff\xff\xff\x00\x00\x00\x00", 8));
    RWbistream refsIn(refs);
    EXPECT_EQ(rwRestoreEnclosing(refsIn), nullptr);
    EXPECT_THROW(rwRestoreEnclosing(refsIn), RWxmsg);
}

}  // namespace
