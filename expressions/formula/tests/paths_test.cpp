// Attribute paths: splitting path texts, path identity, filters, and expressions that read
// attributes through relations of the small cell model.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cellmodel.h"
#include "formula/attrnode.h"
#include "formula/expression.h"
#include "formula/literals.h"
#include "formula/traversal.h"
#include "formulatest.h"
#include "kitext/exception.h"
#include "kitext/ordered.h"
#include "testing/capture.h"

namespace {

using ftest::show;

using CellModel = ftest::CellModelTest;

TEST(PathText, TokenFindsTheEndOfTheFirstElement) {
    struct Case {
        const char* text;
        int at;  // -1: null
    } cases[] = {
        {"a.b.c", 1}, {"a[b.c].d", 6}, {"a[b]", -1}, {"a]b.c", 3},
        {"a", -1},    {"", -1},        {"a[x]y", 4}, {"a[b[c]].d", 7},
    };
    for (const auto& c : cases) {
        const char* p = TraversalSpec::token(c.text);
        EXPECT_EQ(p ? static_cast<int>(p - c.text) : -1, c.at) << c.text;
    }
}

TEST(PathText, ElementsSplitIntoNameAndFilter) {
    struct Case {
        const char* text;
        int result;
        const char* name;
        const char* filter;
        const char* title;
        const char* message;
    } cases[] = {
        {"rel[x > 1]", 1, "rel", "x > 1", "", ""},
        {"rel", 1, "rel", "", "", ""},
        {"rel[a[1]]", 1, "rel", "a[1]", "", ""},
        {"rel[]", 0, "rel", "", "Syntax Error", "Empty Filter specified in string rel[]"},
        {"[x]", 0, "", "", "Syntax Error",
         "Filter must be preceeded by a relation name in string [x]"},
        {"rel[(x]", 0, "", "", "Unbalanced parentheses", "Unbalanced () in string rel[(x]"},
        {"rel[x", 0, "", "", "Unbalanced square brackets", "Unbalanced [] in string rel[x"},
        {"", 0, "", "", "Syntax Error", "No attribute or relation name specified in string "},
        // Text after the filter is an error, not silently dropped.
        {"rel[x]y", 0, "rel", "", "Syntax Error",
         "Unexpected text \"y\" after filter in string rel[x]y"},
    };
    for (const auto& c : cases) {
        RWEString name("old"), filter("old"), title, message;
        EXPECT_EQ(TraversalSpec::getNameAndFilter(c.text, name, filter, &title, &message), c.result)
            << c.text;
        EXPECT_EQ(std::string(name.data()), c.name) << c.text;
        EXPECT_EQ(std::string(filter.data()), c.filter) << c.text;
        EXPECT_EQ(std::string(title.data()), c.title) << c.text;
        EXPECT_EQ(std::string(message.data()), c.message) << c.text;
    }
    RWEString name, filter;
    EXPECT_EQ(TraversalSpec::getNameAndFilter("[x]", name, filter, nullptr, nullptr), 0);
    EXPECT_TRUE(TraversalSpec::isBalanced("", '[', ']'));
    EXPECT_TRUE(TraversalSpec::isBalanced("][", '[', ']'));
}

TEST_F(CellModel, SpecsCompareByPathAndHashConsistently) {
    std::unique_ptr<TraversalSpec> a(
        cells->generateSpec("sectors[type = 2].load", nullptr, nullptr, 0, 0, 0));
    std::unique_ptr<TraversalSpec> b(
        cells->generateSpec("sectors[type = 2].load", nullptr, nullptr, 0, 0, 0));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_TRUE(a->isMultiple());
    EXPECT_EQ(a->attrType(), INT);
    EXPECT_EQ(a->endCollection(), sectors);

    TraversalSpec single(*a);
    single.isMultiple(0);
    EXPECT_FALSE(single.isEqual(a.get()));
    EXPECT_EQ(single.hash() * 2, a->hash());

    std::unique_ptr<TraversalSpec> other(
        cells->generateSpec("sectors[type = 1].load", nullptr, nullptr, 0, 0, 0));
    EXPECT_FALSE(other->isEqual(a.get()));

    TraversalSpec empty(cells, 0);
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.attrType(), INCOMPARABLE);
    EXPECT_THROW(empty.isTimeSeriesAttribute(), CvException);

    // A copy owns copies of the filters: destroying it leaves the original usable.
    { std::unique_ptr<TraversalSpec> copy(a->clone()); }
    CvValueList values;
    cell("c1").specAttrsGet(*a, values, 0, 1);
    EXPECT_EQ(values.entries(), 1);
}

TEST_F(CellModel, PrependJoinsTwoPaths) {
    std::unique_ptr<TraversalSpec> front(cells->generateSpec("sectors", nullptr, nullptr, 0, 0, 0));
    std::unique_ptr<TraversalSpec> back(sectors->generateSpec("load", nullptr, nullptr, 0, 0, 0));
    back->prepend(*front);
    EXPECT_EQ(back->text(), RWEString("sectors.load"));
    EXPECT_EQ(back->startCollection(), cells);
    EXPECT_TRUE(back->isMultiple());
    CvValueList values;
    EXPECT_EQ(cell("c1").specAttrsGet(*back, values, 0, 1), 2);
}

TEST_F(CellModel, FilterAnswersOneZeroOrInvalid) {
    struct Case {
        const char* text;
        const char* object;
        int answer;
    } cases[] = {
        {"load", "s3", 0},         // null
        {"load - 5", "s1", 0},     // 0.0
        {"load / 10.0", "s1", 1},  // 0.5
        {"type = 2", "s4", 1},    {"cell.traffic > 10", "s1", 1},
    };
    for (const auto& c : cases) {
        Filter f(*sectors, c.text, nullptr, 0, nullptr);
        RWEString message("x");
        EXPECT_TRUE(f.valid(message)) << c.text;
        EXPECT_EQ(message, RWEString());
        EXPECT_EQ(f.apply(sector(c.object)), c.answer) << c.text;
    }
    Filter text(*cells, "name", nullptr, 0, nullptr);
    RWEString message;
    EXPECT_FALSE(text.valid(message));
    EXPECT_EQ(message, RWEString("Filters must return an numeric value, not a STRING"));
    EXPECT_EQ(text.apply(cell("c1")), -1);
    std::unique_ptr<Filter> copy(text.clone());
    EXPECT_EQ(copy->apply(cell("c1")), -1);
}

TEST_F(CellModel, AttributesOfTheObject) {
    EXPECT_EQ(eval("traffic + 1", cells, cell("c1")), "DOUBLE 11.5");
    EXPECT_EQ(eval("traffic + 1", cells, cell("c2")), "null");
    EXPECT_EQ(eval("name", cells, cell("c1")), "STRING Cell one");
    EXPECT_EQ(eval("nosuch * 2", cells, cell("c1")),
              "error: Unable to generate attribute spec from nosuch.\n"
              "nosuch is not a valid attribute of cells");
    EXPECT_EQ(eval("traffic", cells, Filterable()), "null");
}

TEST_F(CellModel, PathsThroughRelations) {
    struct Case {
        const char* text;
        const char* object;  // a cell unless it starts with 's'
        const char* value;
    } cases[] = {
        {"sectors[type = 2].load", "c1", "STRING {5}"},
        {"sectors.load", "c1", "STRING {5, 7}"},
        {"sectors[load > 100].load", "c1", "STRING {}"},
        {"sectors.load", "c3", "STRING {}"},
        {"sectors", "c1", "STRING {s1, s2, s3}"},
        {"sectors[type = 2]", "c1", "STRING {s1, s3}"},
        {"cell.traffic * 2", "s1", "DOUBLE 21.0"},
        {"cell.name", "s4", "STRING two"},
        {"cell", "s2", "STRING c1"},
        // A first element naming another collection starts at each of its objects.
        {"cells[traffic > 5].name", "s4", "STRING {Cell one}"},
        {"cells.sectors[type = 1].load", "s4", "STRING {7}"},
        {"sectors[cell.traffic > 10].type", "c1", "STRING {2, 1, 2}"},
    };
    for (const auto& c : cases) {
        Filterable object = c.object[0] == 's' ? sector(c.object) : cell(c.object);
        EXPECT_EQ(eval(c.text, object.collection(), object), c.value) << c.text;
    }
}

TEST_F(CellModel, BareRelationResolvesAsAttributeUnlessKept) {
    for (int options : {0, 16}) {
        CvExpression e("cell", nullptr, sectors, nullptr, options);
        ASSERT_TRUE(e.isValid()) << e.errorString().data();
        FilterableCollection* target = nullptr;
        EXPECT_TRUE(e.isFilterableRelation(&target));
        EXPECT_EQ(target, cells);
        EXPECT_EQ(e.returnType(), STRING);
        auto* node = static_cast<CvExpFilterableAttrNode*>(e.root());
        EXPECT_EQ(node->spec()->specifiesAttr(), options == 0 ? 1 : 0);
        Filterable s1 = sector("s1");
        EXPECT_EQ(show(e.evaluate(&s1)), "STRING c1");
    }
}

TEST_F(CellModel, PathErrorsAreReported) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"sectors.nosuch",
         "Unable to generate attribute spec from sectors.nosuch.\n"
         "nosuch is not a valid attribute of sectors"},
        {"name.load",
         "Unable to generate attribute spec from name.load.\n"
         "name is not a relation of cells"},
        {"sectors[type = 2]load",
         "Unable to generate attribute spec from sectors[type = 2]load.\n"
         "Unexpected text \"load\" after filter in string sectors[type = 2]load"},
        {"sectors[type = 2]x.load",
         "Unable to generate attribute spec from sectors[type = 2]x.load.\n"
         "Unexpected text \"x\" after filter in string sectors[type = 2]x"},
        {"sectors[]",
         "Unable to generate attribute spec from sectors[].\n"
         "Empty Filter specified in string sectors[]"},
        {"sectors[name = 1].load",
         "Unable to generate attribute spec from sectors[name = 1].load.\n"
         "Invalid filter [name = 1] on sectors: Unable to generate attribute spec from name.\n"
         "name is not a valid attribute of sectors"},
        {"sectors[\"a\"].load",
         "Unable to generate attribute spec from sectors[\"a\"].load.\n"
         "Invalid filter [\"a\"] on sectors: Filters must return an "
         "numeric value, not a STRING"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.text, cells, cell("c1")), std::string("error: ") + c.error) << c.text;
}

// A filter that turns out invalid only at its first use (its collection was still loading
// when the path was resolved) keeps no object at all.
TEST_F(CellModel, InvalidFilterKeepsNothing) {
    sectors->postpone(1);
    tvtest::captureStdout();
    for (const char* text : {"sectors[nosuch].load", "sectors[\"a\"].load"}) {
        CvExpression e(text, nullptr, cells);
        ASSERT_TRUE(e.isValid()) << text << ": " << e.errorString().data();
        Filterable c1 = cell("c1");
        EXPECT_EQ(show(e.evaluate(&c1)), "STRING {}") << text;
        EXPECT_EQ(show(e.evaluate(&c1)), "STRING {}") << text;
    }
    tvtest::capturedStdout();

    // The same on a whole-collection path: the collection keeps nothing.
    Filter invalid(*cells, "name", nullptr, 0, nullptr);
    std::unique_ptr<TraversalSpec> spec(cells->generateSpec("traffic", nullptr, nullptr, 0, 0, 0));
    CvValueList values;
    EXPECT_EQ(cells->getAttrs(*spec, values, &invalid), 0);
    RWEOrdered objects;
    EXPECT_EQ(cells->getFilterables(*spec, objects, &invalid), 0);
}

// Gathering a whole-collection path leaves the compiled path as it was, so several
// threads may evaluate one expression together.
TEST_F(CellModel, WholeCollectionGatheringNeverChangesThePath) {
    CvExpression e("cells[traffic > 1].traffic", nullptr, sectors);
    ASSERT_TRUE(e.isValid()) << e.errorString().data();
    const auto* node = static_cast<CvExpFilterableAttrNode*>(e.root());
    std::unique_ptr<TraversalSpec> before(node->spec()->clone());
    std::vector<std::thread> threads;
    std::vector<std::string> results(4);
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            Filterable s1(sectors->object("s1"));
            for (int i = 0; i < 200; ++i) results[t] = show(e.evaluate(&s1, nullptr));
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "STRING {10.5, 3.0}");
    EXPECT_TRUE(node->spec()->fromCollection());
    EXPECT_TRUE(node->spec()->isEqual(before.get()));
}

TEST_F(CellModel, ExpressionsReportTheCollectionsTheyUse) {
    RWOrdered used;
    CvExpression e("sectors[type = 2].load", nullptr, cells, &used);
    ASSERT_TRUE(e.isValid());
    EXPECT_EQ(used.entries(), 2u);
    EXPECT_TRUE(used.find(cells) && used.find(sectors));
    RWOrdered later;
    e.collectionsUsed(later);
    EXPECT_EQ(later.entries(), 2u);
}

}  // namespace
