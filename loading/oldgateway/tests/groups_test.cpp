// Packages and groups: member lists, group references expanded with their derivation,
// the by-name index and its duplicate records, and relation definitions.
#include <gtest/gtest.h>

#include <sstream>

#include "gatewaytest.h"
#include "oldgateway/attgroupdef.h"
#include "oldgateway/attributerelationdef.h"
#include "testing/capture.h"

namespace {

using gwtest::package;

// Fills a group reference with copies of x and y, as the package list does.
void fill(AttributeDef& reference, std::initializer_list<const char*> names) {
    for (const char* n : names)
        reference.insertAt(reference.entries(), new AttributeDef(1, ATT_TYPE_INT, n, nullptr));
}

TEST(Groups, ReferencesExpandInPlaceWithTheirDerivation) {
    auto p = package("p { INT a GROUP g INT b }");
    ASSERT_EQ(p->entries(), 3u);
    AttributeDef& g = *(*p)[1];
    EXPECT_EQ(g.type(), ATT_TYPE_GROUP);
    fill(g, {"x", "y"});
    p->expand();
    ASSERT_EQ(p->entries(), 4u);
    const char* names[] = {"a", "x", "y", "b"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ((*p)[i]->name(), RWEString(names[i]));
        EXPECT_EQ((*p)[i]->position(), i + 1);
    }
    const AttGroupDerivation* root = p->inheritance();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name(), RWEString("p"));
    ASSERT_EQ(root->numParents(), 1);
    EXPECT_EQ(root->parent(0)->name(), RWEString("g"));
    int depth = 0;
    EXPECT_TRUE(p->inDerivation("g", depth));
    EXPECT_EQ(depth, 1);
    depth = 0;
    EXPECT_FALSE(p->inDerivation("h", depth));
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(p->find((*p)[2])->name(), RWEString("y"));

    tvtest::CaptureStderr err;
    EXPECT_EQ(root->parent(1), nullptr);
    EXPECT_EQ(err.text(), "Internal Error: AttGroupDerivation::parent( int )\n"
                          "                Index out of range : 1\n");
}

TEST(Groups, EmptyReferencesStayAndTakeAPosition) {
    auto p = package("p { INT a GROUP g INT b }");
    p->expand();
    ASSERT_EQ(p->entries(), 3u);
    EXPECT_EQ((*p)[1]->type(), ATT_TYPE_GROUP);
    EXPECT_EQ((*p)[2]->position(), 3);
}

TEST(Groups, MemberListsEndAtTheFirstWordThatIsNoType) {
    RWETokenizer tokens{RWCString("p DATABASE db TRANSIENT { INT a } GROUP next")};
    AttributeDef p(tokens);
    EXPECT_EQ(p.entries(), 1u);
    EXPECT_EQ(p.databaseName(), RWEString("db"));
    EXPECT_TRUE(p.transient());
    EXPECT_EQ(RWEString(RWCString(tokens())), RWEString("GROUP"));
    auto noBrace = package("p INT a INT b }");  // the token after the header is skipped
    EXPECT_EQ(noBrace->entries(), 0u);
}

TEST(Groups, DuplicatesInTheIndexAndInRemoval) {
    auto p = package("p { INT a STRING a }");
    Status::ErrorHandler saved = Status::_errorHandler;
    Status::_errorHandler = [](const Status&) {};
    p->expand();
    EXPECT_EQ(p->status().code(), Status::ERROR);
    EXPECT_EQ(p->status().text(), RWCString("Attempt to enter duplicate entry in attributes set "
                                            "failed, attribute=a, group=p"));
    AttributeDef* second = (*p)[1];
    EXPECT_EQ(p->find(second), (*p)[0]);
    AttributeDef* removed = p->remove(second);
    EXPECT_NE(removed, second);  // the first of the name went
    EXPECT_EQ(p->status().code(), Status::FATAL);
    EXPECT_EQ(p->status().heading(), RWCString("AttGroupDef::remove"));
    Status::_errorHandler = saved;
    delete removed;
}

TEST(Groups, InsertionBeyondTheEndIsRefused) {
    auto p = package("p { INT a }");
    auto* b = new AttributeDef(1, ATT_TYPE_INT, "b", nullptr);
    p->insertAt(1, b);
    EXPECT_EQ((*p)[1], b);
    AttributeDef c(1, ATT_TYPE_INT, "c", nullptr);
    tvtest::CaptureStderr err;
    p->insertAt(5, &c);
    EXPECT_EQ(p->entries(), 2u);
    EXPECT_EQ(err.text(),
              "Internal Error: AttGroupDef::insertAt( size_t index, AttributeDef* )\n"
              "                insertAt beyond collection.\n"
              "                index = 5 entries() = 2\n");
}

TEST(Groups, RecursionStopsAfterFiveHundredCalls) {
    auto p = package("p { INT a }");
    // References nested deeper than one expansion may go, as a group that includes
    // itself produces.
    AttributeDef* inner = new AttributeDef(1, ATT_TYPE_INT, "leaf", nullptr);
    for (int i = 0; i < 600; ++i) {
        RWETokenizer ref{RWCString("GROUP g")};
        auto* r = new AttributeDef(1, ref);
        r->insertAt(0, inner);
        inner = r;
    }
    p->insertAt(1, inner);
    tvtest::CaptureStderr err;
    p->expand();
    EXPECT_NE(err.text().find("Internal Error: AttGroupDef::expandGroup()\n"
                              "                Internal recursion Package definition reached. "
                              "500 hits.\n"),
              std::string::npos);
    EXPECT_EQ((*p)[0]->name(), RWEString("a"));
}

TEST(Groups, WrittenMembersLeaveOutGroupMembers) {
    auto p = package("p { INT a FLOAT b }");
    (*p)[1]->group(nullptr, "g");
    std::ostringstream out;
    p->writeTemplateDefinitions(out, 2);
    EXPECT_EQ(out.str(), "  INT\ta\n");
    EXPECT_EQ((*p)[1]->attributeDefAsString(), RWEString("GROUP g"));
}

TEST(RelationDefinitions, TailsOfRelationLines) {
    auto p = package(
        "p { RELATION owner Site PARENT PROPAGATEDELETE LABEL Owner REVERSE sites LABEL Sites "
        "RELATION plain Site RELATION lost INT count "
        "RELATION named Site REVERSE LABEL Local RELATION last Site LABEL }");
    ASSERT_EQ(p->entries(), 6u);
    const AttributeDef& owner = *(*p)[0];
    EXPECT_EQ(owner.relatedName(), RWEString("Site"));
    EXPECT_TRUE(owner.parentRelation());
    EXPECT_TRUE(owner.propagateDelete());
    EXPECT_FALSE(owner.propagateCopy());
    EXPECT_EQ(owner.remoteLabelName(), RWEString("Owner"));
    EXPECT_EQ(owner.reverseName(), RWEString("sites"));
    EXPECT_EQ(owner.localLabelName(), RWEString("Sites"));
    const AttributeDef& plain = *(*p)[1];
    EXPECT_EQ(plain.remoteLabelName(), RWEString("Default"));
    EXPECT_EQ(plain.reverseName(), RWEString("plain(rev)"));
    EXPECT_EQ((*p)[2]->relatedName(), RWEString("* UNDEFINED *"));
    EXPECT_EQ((*p)[3]->name(), RWEString("count"));
    EXPECT_EQ((*p)[4]->reverseName(), RWEString("named(rev)"));
    EXPECT_EQ((*p)[4]->localLabelName(), RWEString("Local"));
    EXPECT_EQ((*p)[5]->remoteLabelName(), RWEString("Default"));

    // A relation copied through a group keeps PARENT.
    auto q = package("p { GROUP g }");
    (*q)[0]->insertAt(0, new AttributeDef(owner));
    q->expand();
    EXPECT_TRUE((*q)[0]->parentRelation());
    EXPECT_EQ((*q)[0]->relatedName(), RWEString("Site"));
}

}  // namespace
