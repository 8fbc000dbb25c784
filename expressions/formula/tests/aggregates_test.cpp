// Relation aggregates: list and accumulator forms, type checks, templates and rewriting.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "formula/aggregatefunctions.h"
#include "formula/attrnode.h"
#include "formulatest.h"
#include "kit/collections.h"

using ftest::D;
using ftest::I;
using ftest::S;
using ftest::show;

namespace {
CvValueList listOf(const std::vector<CvValue>& values) {
    CvValueList list;
    for (const CvValue& v : values) list.add(v);
    return list;
}

// A node over the argument texts given, each an attribute reference.
template <class Node>
std::unique_ptr<Node> over(Node* node, std::vector<const char*> paths) {
    RWOrdered args;
    for (const char* p : paths) args.insert(new CvExpFilterableAttrNode(p, nullptr));
    node->init(args);
    return std::unique_ptr<Node>(node);
}
}  // namespace

TEST(MinMax, ClonesKeepNameFlagAndArguments) {
    for (int flag : {0, 1}) {
        auto node =
            over(new CvExpMinMaxFunctionNode(flag ? "min" : "max", flag), {"cells", "load"});
        std::unique_ptr<CvExpNode> copy(node->clone());
        auto* m = dynamic_cast<CvExpMinMaxFunctionNode*>(copy.get());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->isMin(), flag);
        EXPECT_EQ(m->isA(), 534u);
        EXPECT_STREQ(m->asString().data(), flag ? "min(cells, load)" : "max(cells, load)");
        node.reset();  // the copy owns copies of the arguments
        EXPECT_STREQ(m->asString().data(), flag ? "min(cells, load)" : "max(cells, load)");
    }
}

TEST(MinMax, ListFormKeepsTheFirstExtreme) {
    CvExpMinMaxFunctionNode min("min", 1);
    CvExpMinMaxFunctionNode max("max", 0);
    const CvValue one = I(1);
    const CvValue otherOne = I(1);
    CvValueList ints = listOf({I(3), one, otherOne});
    EXPECT_TRUE(min.evaluateList(ints, nullptr).identical(one));
    CvValueList strings = listOf({S("b"), S("a")});
    EXPECT_EQ(show(max.evaluateList(strings, nullptr)), "STRING b");
    EXPECT_EQ(show(min.evaluateList(strings, nullptr)), "STRING a");
}
