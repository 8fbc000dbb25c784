// Object handles, and expressions compiled against a collection: deferred type checks,
// name look-up through the collection, and the collection in the description.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "formula/attrnode.h"
#include "formula/expression.h"
#include "formula/filterable.h"
#include "formula/literals.h"
#include "formula/traversal.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/incrementer.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"

namespace {

// An object that reports its own destruction.
class Cell : public CvFilterableBody {
  public:
    explicit Cell(int* deleted) : _deleted(deleted) {}
    ~Cell() override { ++*_deleted; }
    RWEString idValue() const override { return "cell"; }
    CvValueBody* idAttribute() const override { return nullptr; }
    CvValueBody* attrGet(const char*) override { return nullptr; }
    CvValueBody* attrGet(const int) override { return nullptr; }
    int attrIndex(const char*) override { return -1; }
    int attrExists(const char*) override { return 0; }
    int nAttributes() override { return 0; }
    FilterableCollection* collection() override { return nullptr; }
    CvValueBody* specAttrGet(TraversalSpec&, int, int) override { return nullptr; }
    int specAttrsGet(TraversalSpec&, CvValueCollection&, int, int) override { return 0; }

  private:
    int* _deleted;
};

// A collection that knows no names and may still be loading.
class Cells : public FilterableCollection {
  public:
    int loading = 0;
    RWEString postponedText;
    int lookups = 0;

    RWEString collectionName() const override { return "Cells"; }
    int nFilterables() const override { return 0; }
    Filterable filterable(int) override { return Filterable(); }
    int attrIndex(const char*) override { return -1; }
    AttributeType attrType(int type) override { return static_cast<AttributeType>(type); }
    int attrExists(const char*) override { return 0; }
    int nAttributes() override { return 0; }
    RWEString getAttrName(int) override { return RWEString(); }
    FilterableCollection* findCollection(const char*) override { return nullptr; }
    const RWOrdered& validAttributes() const override { return _valid; }
    void buildValidAttributes() override {}
    TraversalSpec* generateSpec(const char* path, RWEString* title, RWEString* message, int, int,
                                int) override {
        ++lookups;
        if (title) *title = "Attribute Spec Invalid";
        if (message) *message = RWEString(path) + " is not a valid attribute of Cells";
        return nullptr;
    }
    FilterableCollection* followSpec(TraversalSpec&, int, RWOrdered*, int) override {
        return nullptr;
    }
    int postponeExpressionBuild(RWEString text, int) override {
        postponedText = text;
        return loading;
    }

  private:
    RWOrdered _valid;
};

TEST(FilterableHandle, LastHandleDeletesTheBody) {
    int deleted = 0;
    {
        Filterable first(new Cell(&deleted));
        auto second = std::make_unique<Filterable>(first);
        auto& same = first;
        first = same;  // self-assignment keeps the body
        EXPECT_TRUE(first.isValid());
        Filterable third;
        third = *second;
        second.reset();
        EXPECT_EQ(deleted, 0);
        first = Filterable();  // dropping one of two handles
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(third.idValue(), RWEString("cell"));
    }
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(Filterable(nullptr).isValid());
}

TEST(FilterableHandle, BaseObjectReachesNoObject) {
    int deleted = 0;
    Filterable cell(new Cell(&deleted));
    auto* spec = reinterpret_cast<TraversalSpec*>(&deleted);  // never read by the base
    struct NoInsert : RWEUniqueInsertor {
        RWCollectable* insertunique(RWCollectable* item) override { return item; }
        size_t entries() const override { return 0; }
    } out;
    try {
        cell.filterableGet(*spec, 0, 1);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Error CvFilterableBody::filterableGet() called.");
    }
    try {
        cell.filterablesGet(*spec, out, 0, 1);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Error CvFilterableBody::filterablesGet() called.");
    }
}

TEST(ExpressionCollection, NamesAreLookedUpInTheCollection) {
    struct Case {
        const char* text;
        bool withCollection;
        const char* error;
    } cases[] = {
        {"x + 1", false, "No FilterableCollection to get attribute spec for x"},
        {"x + 1", true,
         "Unable to generate attribute spec from x.\nx is not a valid attribute of Cells"},
        {"1 + 2", true, ""},
    };
    for (const auto& c : cases) {
        Cells cells;
        CvExpression e(c.text, nullptr, c.withCollection ? &cells : nullptr);
        EXPECT_EQ(std::string(e.errorString().data()), c.error) << c.text;
        EXPECT_EQ(e.isValid(), *c.error == 0) << c.text;
        EXPECT_EQ(cells.lookups, c.withCollection && *c.error ? 1 : 0) << c.text;
    }
}

TEST(ExpressionCollection, EmptyNameIsRefusedBeforeAnyLookUp) {
    Cells cells;
    CvExpFilterableAttrNode node("", nullptr);
    RWEString error;
    EXPECT_EQ(node.preeval(error, nullptr, &cells, nullptr, 0), 0);
    EXPECT_EQ(error, RWEString("Empty Attribute Specifier String"));
    EXPECT_EQ(cells.lookups, 0);
}

TEST(ExpressionCollection, LoadingCollectionDefersChecksToFirstUse) {
    Cells cells;
    cells.loading = 1;
    CvExpression bad("x * 2", nullptr, &cells, nullptr, 5);
    EXPECT_EQ(cells.postponedText, RWEString("x * 2"));
    EXPECT_EQ(cells.lookups, 0);
    EXPECT_TRUE(bad.isValid());  // parsed; not yet checked
    tvtest::captureStdout();
    EXPECT_TRUE(bad.evaluate(nullptr).isNull());
    bad.evaluate(nullptr);  // checked once only
    const std::string out = tvtest::capturedStdout();
    EXPECT_EQ(out,
              "Expression Warning: Unable to generate attribute spec from x.\n"
              "x is not a valid attribute of Cells\n");
    EXPECT_EQ(cells.lookups, 1);
    EXPECT_FALSE(bad.isValid());

    CvExpression good("1 + 2", nullptr, &cells);
    EXPECT_FALSE(good.isConstant());
    RWEString three;
    good.evaluate(nullptr).valueAsString(three);
    EXPECT_EQ(three, RWEString("3"));
    EXPECT_TRUE(good.isConstant());
}

TEST(ExpressionCollection, DescriptionNamesTheCollection) {
    Cells cells;
    CvExpression with("1", "one", &cells);
    CvExpression without("1", "one");
    FormFileEntry a("ROOT", 0, 0);
    FormFileEntry b("ROOT", 0, 0);
    with.asFormFileEntry(&a);
    without.asFormFileEntry(&b);
    const std::string withText = a.writeToString("").data();
    EXPECT_NE(withText.find("FilterableCollection"), std::string::npos) << withText;
    EXPECT_NE(withText.find("Cells"), std::string::npos) << withText;
    EXPECT_EQ(std::string(b.writeToString("").data()).find("FilterableCollection"),
              std::string::npos);
}

// The base behaviour of objects and collections that know plain attributes only.
class Tower : public CvFilterableBody {
  public:
    RWEString idValue() const override { return "t1"; }
    CvValueBody* idAttribute() const override { return nullptr; }
    CvValueBody* attrGet(const char*) override { return attrGet(0); }
    CvValueBody* attrGet(const int index) override { return index == 0 ? height.body() : nullptr; }
    int attrIndex(const char* name) override { return std::string(name) == "height" ? 0 : -1; }
    int attrExists(const char* name) override { return attrIndex(name) == 0; }
    int nAttributes() override { return 1; }
    FilterableCollection* collection() override { return nullptr; }
    CvValue height{new CvExpIntAttr(30)};
};

class Towers : public Cells {
  public:
    RWEString collectionName() const override { return "Towers"; }
    int attrIndex(const char* name) override { return std::string(name) == "height" ? 0 : -1; }
    int attrExists(const char* name) override { return attrIndex(name) == 0; }
    TraversalSpec* generateSpec(const char* path, RWEString* title, RWEString* message, int r,
                                int o, int d) override {
        return FilterableCollection::generateSpec(path, title, message, r, o, d);
    }
    FilterableCollection* followSpec(TraversalSpec& spec, int depth, RWOrdered* used,
                                     int flag) override {
        return FilterableCollection::followSpec(spec, depth, used, flag);
    }
};

TEST(FilterableBase, PlainAttributesOnly) {
    Towers towers;
    RWEString title("untouched"), message;
    EXPECT_EQ(towers.generateSpec("width", &title, &message, 0, 0, 0), nullptr);
    EXPECT_EQ(title, RWEString("Attribute Spec Invalid"));
    EXPECT_EQ(message, RWEString("width is not a valid attribute of Towers"));
    title = "untouched";
    EXPECT_EQ(towers.generateSpec("width", &title, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(title, RWEString("untouched"));

    std::unique_ptr<TraversalSpec> spec(towers.generateSpec("height", nullptr, nullptr, 0, 0, 0));
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->text(), RWEString("height"));
    EXPECT_EQ(spec->attrIndex(), 0);
    RWOrdered used;
    used.append(&towers);
    EXPECT_EQ(towers.followSpec(*spec, 0, &used, 1), &towers);
    EXPECT_EQ(used.entries(), 1u);
    EXPECT_EQ(towers.followSpec(*spec, 1, nullptr, 1), nullptr);

    Filterable tower(new Tower);
    EXPECT_EQ(tower.specAttrGet(*spec, 0, 1).getInt(), 30);
    EXPECT_TRUE(tower.specAttrGet(*spec, 1, 1).isEmpty());
    CvValueList values;
    EXPECT_EQ(tower.specAttrsGet(*spec, values, 0, 1), 1);
    EXPECT_THROW(tower.specAttrsGet(*spec, values, 1, 1), CvException);

    // Whole-collection paths of a collection that does not make them: nothing.
    EXPECT_EQ(towers.getAttrs(*spec, values, nullptr), 0);
}

}  // namespace
