#include "domtree/xmlelement.h"

#include <gtest/gtest.h>

#include <memory>

#include "kit/exceptions.h"

namespace {

// A with children A (without B), then A holding B; as in a document where only the
// second A has the B that a path looks for.
std::unique_ptr<CvXMLElement> twoAs() {
    auto root = std::make_unique<CvXMLElement>(nullptr, "R");
    root->appendElement("A")->appendElement("C");
    root->appendElement("A")->appendElement("B")->setAttribute("n", "second", 0);
    return root;
}

TEST(XMLElementPaths, OnlyTheFirstMatchingChildIsFollowed) {
    const auto root = twoAs();
    EXPECT_EQ(root->getNamedElement("A.B"), nullptr);
    EXPECT_EQ(root->getNamedElement("A.C")->getNodeName(), "C");
    EXPECT_EQ(root->getNamedElement("A"), root->getChildNode(0));
    // A path ending in a dot names the element itself.
    EXPECT_EQ(root->getNamedElement("A."), root->getChildNode(0));
}

TEST(XMLElementPaths, AllMatchesAreCollectedAndAddedToWhatTheListHeld) {
    const auto root = twoAs();
    RWOrdered found;
    EXPECT_EQ(root->getNamedElements(found, "A.B"), 1);
    EXPECT_EQ(static_cast<CvXMLElement*>(found[0])->getAttribute("n"), "second");
    EXPECT_EQ(root->getNamedElements(found, "A.B"), 2);
    EXPECT_EQ(root->getNamedElements("A").entries(), 2u);
    EXPECT_EQ(root->getNamedElements("X.Y").entries(), 0u);
}

TEST(XMLElementPaths, EmptyHeadLooksForAnElementWithAnEmptyName) {
    CvXMLElement root(nullptr, "R");
    EXPECT_EQ(root.getNamedElement(""), nullptr);
    EXPECT_EQ(root.getNamedElement(".A"), nullptr);
    CvXMLElement* unnamed = root.appendElement("");
    unnamed->appendElement("A");
    EXPECT_EQ(root.getNamedElement(""), unnamed);
    EXPECT_EQ(root.getNamedElement(".A")->getParentNode(), unnamed);
}

TEST(XMLElementIteration, GetElementSkipsOtherNodesAndAdvancesPastEachChildLookedAt) {
    CvXMLElement root(nullptr, "R");
    CvXMLElement* x1 = root.appendElement("X");
    root.appendText("t");
    root.appendElement("Y");
    CvXMLElement* x2 = root.appendElement("X");
    int i = 0;
    EXPECT_EQ(root.getElement(i, "X"), x1);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(root.getElement(i, "X"), x2);
    EXPECT_EQ(root.getElement(i, "X"), nullptr);
    EXPECT_EQ(i, 4);
    i = 0;
    int elements = 0;
    while (root.getElement(i)) ++elements;
    EXPECT_EQ(elements, 3);
}

TEST(XMLElementIteration, CharacterDataIncludesCDATAAndText) {
    CvXMLElement root(nullptr, "R");
    EXPECT_EQ(root.getCharacterDataString(), "");
    root.appendElement("E");
    root.appendCharacterData("cdata first");
    root.appendText("text second");
    EXPECT_EQ(root.getCharacterDataString(), "cdata first");
    int i = 0;
    EXPECT_EQ(root.getCharacterData(i)->getNodeType(), CvXMLNode::CDATA_SECTION_NODE);
    EXPECT_EQ(root.getCharacterData(i)->getNodeType(), CvXMLNode::TEXT_NODE);
    EXPECT_EQ(root.getCharacterData(i), nullptr);
}

TEST(XMLElementAttributes, AppendUnlessReplacingAndLookUpTheFirst) {
    CvXMLElement e(nullptr, "E");
    e.setAttribute("a", "1", 0);
    e.setAttribute("a", "2", 0);
    EXPECT_EQ(e.getAttributeCount(), 2);
    EXPECT_EQ(e.getAttribute("a"), "1");
    e.setAttribute("a", "3", 1);
    EXPECT_EQ(e.getAttributeNode(0)->value(), "3");
    EXPECT_EQ(e.getAttributeNode(1)->value(), "2");
    e.setAttribute("b", "4", 1);
    EXPECT_EQ(e.getAttributeIndex("b"), 2);
    EXPECT_EQ(e.getAttributeIndex("zz"), -1);
    EXPECT_EQ(e.getAttribute("zz"), "");
    EXPECT_EQ(e.getAttribute("zz", 0), "");
    EXPECT_THROW(e.getAttributeNode(3), RWBoundsErr);

    std::unique_ptr<CvXMLAttr> removed(e.removeAttribute("a"));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->value(), "3");
    EXPECT_EQ(e.getAttribute("a"), "2");
    EXPECT_EQ(e.removeAttribute("zz"), nullptr);
    CvXMLAttr stranger("b", "4");
    EXPECT_EQ(e.removeAttributeNode(&stranger), nullptr);
    EXPECT_EQ(e.getAttributeCount(), 2);
}

TEST(XMLElementChildren, InsertionsSetTheParentAndRemovalsHandTheNodeBack) {
    CvXMLElement root(nullptr, "R");
    CvXMLNode* a = root.appendElement("A");
    root.appendElement("B");
    root.appendElement("C");
    auto* late = new CvXMLText(nullptr, "late");
    root.insertAt(99, late);
    EXPECT_EQ(root.getChildNode(3), late);
    EXPECT_EQ(late->getParentNode(), &root);

    auto* front = new CvXMLElement(nullptr, "F");
    root.insertBefore(front, a);
    EXPECT_EQ(root.getChildNode(0), front);
    CvXMLText notAChild(nullptr, "x");
    auto* tail = new CvXMLElement(nullptr, "T");
    root.insertBefore(tail, &notAChild);
    EXPECT_EQ(root.getChildNode(root.getChildCount() - 1), tail);

    std::unique_ptr<CvXMLElement> fresh(new CvXMLElement(nullptr, "N"));
    EXPECT_EQ(root.replaceChild(fresh.get(), &notAChild), nullptr);
    EXPECT_EQ(fresh->getParentNode(), nullptr);
    std::unique_ptr<CvXMLNode> old(root.replaceChild(fresh.get(), a));
    CvXMLElement* placed = fresh.release();
    EXPECT_EQ(old.get(), a);
    EXPECT_EQ(old->getParentNode(), nullptr);
    EXPECT_EQ(placed->getParentNode(), &root);
    EXPECT_EQ(root.getChildNode(1), placed);

    std::unique_ptr<CvXMLNode> removed(root.removeChild(late));
    EXPECT_EQ(removed->getParentNode(), nullptr);
    EXPECT_EQ(root.removeChild(late), nullptr);
    EXPECT_EQ(root.removeChild(nullptr), nullptr);
    EXPECT_THROW(root.getChildNode(root.getChildCount()), RWBoundsErr);
}

TEST(XMLElementCopy, CopiesAreDeepAndBelongToNoTree) {
    CvXMLElement root(nullptr, "R");
    CvXMLElement* e = root.appendElement("E");
    e->setAttribute("k", "v", 0);
    e->appendElement("Child")->appendText("t");
    e->appendCharacterData("c");

    CvXMLElement copy(*e);
    EXPECT_EQ(copy.getParentNode(), nullptr);
    EXPECT_TRUE(copy.deepCompare(*e));
    EXPECT_TRUE(copy == *e);
    EXPECT_EQ(copy.getHashValue(), e->getHashValue());
    EXPECT_NE(copy.getAttributeNode(0), e->getAttributeNode(0));
    for (int i = 0; i < copy.getChildCount(); ++i) {
        EXPECT_NE(copy.getChildNode(i), e->getChildNode(i));
        EXPECT_EQ(copy.getChildNode(i)->getParentNode(), &copy);
    }
    // Text and CDATA are different content.
    CvXMLElement other(*e);
    static_cast<CvXMLElement*>(other.getChildNode(0))->clearAndDestroy(0, 1);
    static_cast<CvXMLElement*>(other.getChildNode(0))->appendCharacterData("t");
    EXPECT_FALSE(other.deepCompare(*e));

    std::unique_ptr<RWCollectable> viaKit(e->copy());
    EXPECT_TRUE(static_cast<CvXMLElement&>(*viaKit).deepCompare(*e));
}

TEST(XMLElementCopy, AssignmentFromItselfOrADescendantKeepsACorrectCopy) {
    CvXMLElement root(nullptr, "R");
    CvXMLElement* e = root.appendElement("E");
    e->setAttribute("k", "v", 0);
    CvXMLElement* inner = e->appendElement("I");
    inner->appendElement("Deep")->appendText("d");

    const CvXMLElement before(*e);
    *e = *e;
    EXPECT_TRUE(e->deepCompare(before));
    EXPECT_EQ(e->getParentNode(), &root);

    inner = e->getNamedElement("I");  // the children are new objects now
    const CvXMLElement innerBefore(*inner);
    *e = *inner;  // inner is destroyed on the way
    EXPECT_TRUE(e->deepCompare(innerBefore));
    EXPECT_EQ(e->getNodeName(), "I");
    EXPECT_EQ(e->getAttributeCount(), 0);
    EXPECT_EQ(e->getNamedElement("Deep")->getCharacterDataString(), "d");
    EXPECT_EQ(e->getParentNode(), &root);
}

TEST(XMLElementLifetime, AVeryDeepTreeIsDestroyedWithoutRecursion) {
    auto root = std::make_unique<CvXMLElement>(nullptr, "R");
    CvXMLElement* e = root.get();
    for (int i = 0; i < 300000; ++i) e = e->appendElement("N");
    e->appendText("bottom");
    root.reset();
    SUCCEED();
}

TEST(XMLElementCopy, AVeryDeepTreeIsCopiedAndAssignedWithoutRecursion) {
    CvXMLElement root(nullptr, "R");
    CvXMLElement* e = &root;
    for (int i = 0; i < 200000; ++i) e = e->appendElement("N");
    e->setAttribute("i", "last", 0);
    e->appendText("bottom");
    CvXMLElement copy(root);
    CvXMLElement assigned(nullptr, "other");
    assigned = root;
    for (CvXMLElement* tree : {&copy, &assigned}) {
        int depth = 0;
        const CvXMLElement* walk = tree;
        bool parentsRight = true;
        for (int index = 0; const CvXMLElement* next = walk->getElement(index); index = 0) {
            parentsRight = parentsRight && next->getParentNode() == walk;
            walk = next;
            ++depth;
        }
        EXPECT_TRUE(parentsRight);
        EXPECT_EQ(depth, 200000);
        EXPECT_EQ(walk->getAttribute("i"), "last");
        EXPECT_EQ(walk->getCharacterDataString(), "bottom");
    }
}

TEST(XMLElementLifetime, TheDocumentOwnsItsElementButNotOneItLetGoOf) {
    auto* first = new CvXMLElement(nullptr, "first");
    {
        CvXMLDocument doc(first);
        doc.setDocumentElement(new CvXMLElement(nullptr, "second"));
    }
    EXPECT_EQ(first->getNodeName(), "first");  // still alive: ASan would object otherwise
    delete first;
}

TEST(XMLElementKit, ClassIdsAndFactoryNames) {
    struct Row {
        const char* name;
        RWClassID id;
        int nodeType;
    };
    for (const Row& row : {Row{"CvXMLElement", 0x100, 0}, Row{"CvXMLCharacterData", 0x103, 1},
                           Row{"CvXMLText", 0x104, 2}, Row{"CvXMLAttr", 0x102, -1}}) {
        std::unique_ptr<RWCollectable> made(RWFactory::create(row.name));
        ASSERT_TRUE(made) << row.name;
        EXPECT_EQ(made->isA(), row.id) << row.name;
        EXPECT_EQ(RWFactory::classId(row.name), row.id);
        if (row.nodeType >= 0) {
            EXPECT_EQ(static_cast<CvXMLNode&>(*made).getNodeType(), row.nodeType) << row.name;
        }
    }
    // Nodes keep identity equality, so list searches find the very object.
    CvXMLText a(nullptr, "same"), b(nullptr, "same");
    EXPECT_FALSE(a.isEqual(&b));
    EXPECT_TRUE(a.deepCompare(b));
}

TEST(XMLElementsByAttr, GroupsElementsByValueInFirstSeenOrder) {
    CvXMLElement query(nullptr, "ROOT");
    CvXMLElement* cls = query.appendElement("QUERY")->appendElement("CLASS");
    const char* names[] = {"Unlinked", "Linked", "Unlinked"};
    for (const char* n : names) cls->appendElement("DATAMEMBER")->setAttribute("Name", n, 0);
    cls->appendElement("DATAMEMBER");  // without the attribute

    const CvXMLElementsByAttr index(query, "QUERY.CLASS.DATAMEMBER", "Name");
    ASSERT_EQ(index.stringValueCount(), 2u);
    EXPECT_EQ(index.stringValue(0), "Unlinked");
    EXPECT_EQ(index.stringValue(1), "Linked");
    const RWOrdered unlinked = index.elements("Unlinked");
    ASSERT_EQ(unlinked.entries(), 2u);
    EXPECT_EQ(unlinked[0], cls->getChildNode(0));
    EXPECT_EQ(unlinked[1], cls->getChildNode(2));
    EXPECT_EQ(index.elements("nothing").entries(), 0u);
    EXPECT_EQ(index.elements("").entries(), 0u);
}

}  // namespace
