// Named filters and labels: checking, splitting and writing label texts, comparison, the
// package's lists and the labels of objects.
#include <gtest/gtest.h>

#include <sstream>

#include "formula/expression.h"
#include "gatewaytest.h"
#include "oldgateway/filterlabel.h"

namespace {

using gwtest::makePackage;

std::vector<std::string> partTexts(const char* text) {
    RWOrdered parts;
    LabelDefinition::tokenise(text, parts);
    std::vector<std::string> out;
    for (size_t i = 0; i < parts.entries(); ++i)
        out.emplace_back(static_cast<RWCollectableString*>(parts[i])->data());
    parts.clearAndDestroy();
    return out;
}

using RecordedStatus = gwtest::RecordedStatus;

class FiltersAndLabels : public ::testing::Test {
  protected:
    std::ostringstream errors;
    std::unique_ptr<AttributeFactory> p = makePackage("p { STRING Id INT a INT b INT c STRING s }", errors);
    std::unique_ptr<AttributeFactory> q = makePackage("q { STRING Id INT a }", errors);
};

TEST(LabelText, SplitsAtBlanksOutsideParentheses) {
    const struct {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {"(a) : (b + c)", {"a", "b + c"}},
        {"a b", {"a", "b"}},
        {"a + b", {"a", "+", "b"}},
        {"(substr(s, 1, 2))", {"substr(s, 1, 2)"}},
        {"f(x) (y)", {"f(x)", "y"}},
        {"  :  ", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(partTexts(c.text), c.parts) << c.text;
}

TEST_F(FiltersAndLabels, LabelPartsWriteBackTheSameText) {
    LabelDefinition l(p.get(), "L", "(a) : (b + c)", 1);
    ASSERT_EQ(l.entries(), 2);
    EXPECT_TRUE(l.valid());
    EXPECT_EQ(l.asString(), RWEString("(a) : (b + c)"));
    LabelDefinition again(p.get(), "L", l.asString().data(), 1);
    EXPECT_TRUE(again.isEqual(&l));
    EXPECT_EQ(again.compareTo(&l), 0);

    LabelDefinition two(p.get(), "T", "a b", 1);
    EXPECT_EQ(two.entries(), 2);
    // Unbracketed blanks split an expression into words that are no expressions.
    // valid() tells only of the last part, set() of all.
    RecordedStatus recorded;
    LabelDefinition split(p.get(), "S", errors, 1);
    EXPECT_FALSE(split.set("a + b", nullptr, nullptr, 0));
    EXPECT_EQ(split.entries(), 2);
    EXPECT_TRUE(split.valid());
}

TEST_F(FiltersAndLabels, AnInvalidPartGivesItsErrorToTheCallerOrTheStatus) {
    LabelDefinition l(p.get(), "L", errors, 0);
    RWEString title, text;
    EXPECT_FALSE(l.set("(a) (nosuch)", &title, &text, 0));
    EXPECT_EQ(title, RWEString("Label Error"));
    EXPECT_FALSE(text.isNull());
    EXPECT_EQ(l.entries(), 1);
    EXPECT_EQ(l.status().code(), Status::OK);

    RecordedStatus recorded;
    EXPECT_FALSE(l.addLabel("nosuch", nullptr, nullptr, 0));
    EXPECT_EQ(l.status().code(), Status::ERROR);
    EXPECT_EQ(l.status().heading(), RWCString("LabelDefinition::addLabel"));
    EXPECT_TRUE(l.set("a", nullptr, nullptr, 0));
    EXPECT_EQ(l.entries(), 1);

    LabelDefinition orphan(nullptr, "O", errors, 0);
    EXPECT_FALSE(orphan.addLabel("a", nullptr, nullptr, 0));
    EXPECT_EQ(orphan.status().code(), Status::FATAL);
    EXPECT_EQ(orphan.status().text(), RWCString("internal pointer _attributeFactory does not exist!"));
}

TEST_F(FiltersAndLabels, CopiesCloneTheirPartsAndMovingPackageDropsThem) {
    auto l = std::make_unique<LabelDefinition>(p.get(), "L", "(a) : (b + c)", 0);
    LabelDefinition copy(*l);
    l.reset();
    ASSERT_EQ(copy.entries(), 2);
    EXPECT_EQ(copy.asString(), RWEString("(a) : (b + c)"));
    copy.attributeFactory(p.get());
    EXPECT_EQ(copy.entries(), 2);
    copy.attributeFactory(q.get());
    EXPECT_EQ(copy.entries(), 0);
    EXPECT_EQ(copy.attributeFactory(), q.get());
}

TEST_F(FiltersAndLabels, LabelsOrderByPackageNameThenPartsAndInvalidOnesNeverMatch) {
    LabelDefinition a(p.get(), "L", "(a)", 1), b(p.get(), "L", "(a) (b)", 1), c(q.get(), "L", "(a)", 1);
    EXPECT_LT(a.compareTo(&b), 0);
    EXPECT_GT(b.compareTo(&a), 0);
    EXPECT_LT(a.compareTo(&c), 0);
    EXPECT_FALSE(a.isEqual(&c));
    LabelDefinition empty(p.get(), "L", errors, 1);
    EXPECT_EQ(empty.compareTo(&a), -1);
    EXPECT_EQ(a.compareTo(&empty), -1);
    EXPECT_FALSE(empty.isEqual(&empty));
}

TEST_F(FiltersAndLabels, FiltersAreCheckedOverTheirPackage) {
    FilterDefinition good(p.get(), "f", "a > 1", errors, 1);
    EXPECT_EQ(good.validateFilter(), 1);
    FilterDefinition other(p.get(), "f", "b < 2", errors, 0);
    ASSERT_EQ(other.validateFilter(), 1);
    // Same package and name: equal, whatever the texts.
    EXPECT_TRUE(good.isEqual(&other));
    EXPECT_EQ(good.compareTo(&other), 0);
    FilterDefinition g(p.get(), "g", "a > 1", errors, 0);
    g.validateFilter();
    EXPECT_LT(good.compareTo(&g), 0);

    RecordedStatus recorded;
    for (const char* text : {"nosuch > 1", "s", "a >"}) {
        FilterDefinition bad(p.get(), "f", text, errors, 1);
        EXPECT_EQ(bad.validateFilter(), 0) << text;
        EXPECT_EQ(bad.valid(), 0);
        EXPECT_EQ(bad.status().code(), Status::ERROR);
        EXPECT_EQ(bad.status().heading(), RWCString("FilterDefinition::validateFilter"));
        EXPECT_FALSE(bad.status().text().isNull()) << text;
        EXPECT_FALSE(bad.isEqual(&good));
        EXPECT_EQ(bad.compareTo(&good), -1);
    }
    FilterDefinition none(nullptr, "f", "a > 1", errors, 1);
    EXPECT_EQ(none.validateFilter(), 0);
    FilterDefinition copy(good);
    EXPECT_TRUE(copy.isEqual(&good));
    EXPECT_EQ(copy.filter(), RWEString("a > 1"));
}

TEST_F(FiltersAndLabels, PackageHoldsDefinitionsOnceAndReplacesOnlyUserOnes) {
    auto* fixed = new FilterDefinition(p.get(), "f", "a > 1", errors, 1);
    EXPECT_TRUE(p->addFilterDefinition(fixed));
    EXPECT_FALSE(p->addFilterDefinition(fixed));
    EXPECT_FALSE(p->addFilterDefinition(nullptr));
    RWOrdered more;
    more.append(new FilterDefinition(p.get(), "u", "a > 2", errors, 0));
    more.append(fixed);
    p->addFilters(more);
    EXPECT_EQ(more.entries(), 0u);
    ASSERT_EQ(p->filterDefinitions().entries(), 2u);
    EXPECT_EQ(p->findFilterDefinition("u")->filter(), RWEString("a > 2"));

    // Only the user definitions after the last read-only one are replaced.
    EXPECT_TRUE(p->updateFilterDefinition(FilterDefinition(p.get(), "u", "b > 3", errors, 0)));
    EXPECT_EQ(p->findFilterDefinition("u")->filter(), RWEString("b > 3"));
    EXPECT_FALSE(p->updateFilterDefinition(FilterDefinition(p.get(), "f", "b > 3", errors, 0)));
    EXPECT_EQ(fixed->filter(), RWEString("a > 1"));

    p->removeUserFilters();
    EXPECT_EQ(p->findFilterDefinition("u"), nullptr);
    std::unique_ptr<FilterDefinition> out(p->removeFilterDefinition(fixed));
    EXPECT_EQ(out.get(), fixed);
    EXPECT_EQ(p->filterDefinitions().entries(), 0u);

    // Labels: replaced by the one a match equals, keeping the name; removed by equality.
    p->addLabelDefinition(new LabelDefinition(p.get(), "ro", "(a)", 1));
    p->addLabelDefinition(new LabelDefinition(p.get(), "mine", "(b)", 0));
    EXPECT_TRUE(p->updateLabelDefinition(LabelDefinition(p.get(), "mine", "(b)", 0),
                                         LabelDefinition(p.get(), "x", "(c) (a)", 0)));
    LabelDefinition* mine = p->findLabelDefinition("mine");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->asString(), RWEString("(c) : (a)"));
    RWOrdered gone;
    gone.append(new LabelDefinition(p.get(), "mine", "(c) (a)", 0));
    p->removeLabels(gone);
    EXPECT_EQ(gone.entries(), 0u);
    EXPECT_EQ(p->findLabelDefinition("mine"), nullptr);
    EXPECT_NE(p->findLabelDefinition("ro"), nullptr);

    // A copied package owns copies bound to itself.
    AttributeFactory copy(*p);
    LabelDefinition* ro = copy.findLabelDefinition("ro");
    ASSERT_NE(ro, nullptr);
    EXPECT_NE(ro, p->findLabelDefinition("ro"));
    EXPECT_EQ(ro->attributeFactory(), &copy);
    EXPECT_EQ(ro->asString(), RWEString("(a)"));
}

TEST_F(FiltersAndLabels, ObjectsAreLabelledByNamedOrDefaultLabels) {
    RWEString line("x1\t4\t5\t6\ttext");
    AttributeDictionary* o = p->create(*p, line);
    ASSERT_EQ(p->insert(o), 1);
    p->endOfDictionaryBuild();
    EXPECT_EQ(o->label(), RWEString("x1"));
    p->addLabelDefinition(new LabelDefinition(p.get(), "sum", "(s) : (b + c)", 1));
    EXPECT_EQ(o->label(RWEString("sum")), RWEString("text : 11"));
    EXPECT_EQ(o->label(RWEString("nope")), RWEString("x1"));
    p->addLabelDefinition(new LabelDefinition(p.get(), "Default", "(a) (Id)", 1));
    EXPECT_EQ(o->label(), RWEString("4 : x1"));
    EXPECT_EQ(o->label(RWEString("nope")), RWEString("4 : x1"));
}

}  // namespace
