// Points, point lists, chains and integer polygons.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "geometry/points.h"

namespace {
Intpolygon polygon(std::vector<Point> vertices) {
    return Intpolygon(Points(vertices.data(), static_cast<int>(vertices.size()), 0));
}

struct InsideCase {
    Point p;
    int inside;
};

void expectInside(Intpolygon& shape, const std::vector<InsideCase>& cases, const char* what) {
    for (const InsideCase& c : cases)
        EXPECT_EQ(shape.inside(c.p), c.inside) << what << " (" << c.p.x << "," << c.p.y << ")";
}
}  // namespace

TEST(Polygon, SquareInsideOutsideAndOnTheBoundingBox) {
    Intpolygon square = polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    expectInside(square,
                 {{{5, 5}, 1},
                  {{1, 1}, 1},
                  {{9, 9}, 1},
                  {{0, 5}, 0},
                  {{10, 5}, 0},
                  {{5, 0}, 0},
                  {{5, 10}, 0},
                  {{11, 5}, 0},
                  {{-1, -1}, 0}},
                 "square");
    EXPECT_DOUBLE_EQ(square.area(), 100.0);
}

// The ray from (2,5) runs through the vertex (10,5), whose neighbours lie below and above.
TEST(Polygon, RayThroughAVertexCountsOnceWhenTheNeighboursAreOnOppositeSides) {
    Intpolygon diamond = polygon({{5, 0}, {10, 5}, {5, 10}, {0, 5}, {5, 0}});
    expectInside(diamond, {{{2, 5}, 1}, {{5, 5}, 1}, {{8, 1}, 0}, {{1, 9}, 0}}, "diamond");
    EXPECT_DOUBLE_EQ(diamond.area(), 50.0);
}

// A concave "U": the notch between the arms is outside; the ray from a point in the left arm
// passes a vertex that only touches it (both neighbours below) and a horizontal edge.
TEST(Polygon, ConcaveShapeWithTouchingVertexAndHorizontalEdges) {
    Intpolygon u = polygon(
        {{0, 0}, {30, 0}, {30, 20}, {20, 20}, {20, 10}, {10, 10}, {10, 20}, {0, 20}, {0, 0}});
    expectInside(u,
                 {{{5, 15}, 1},    // left arm: the ray crosses the notch and the right arm
                  {{25, 15}, 1},   // right arm
                  {{15, 15}, 0},   // in the notch
                  {{15, 5}, 1},    // the base below the notch
                  {{5, 10}, 1},    // on the line of the notch floor, inside the left arm
                  {{15, 10}, 1},   // on the notch floor: decided by the other edges alone
                  {{25, 20}, 0}},  // on the bounding box
                 "U");
    EXPECT_DOUBLE_EQ(u.area(), 500.0);

    // The valleys (15,5) and (5,5) touch the ray at y = 5 from above: no crossing.
    Intpolygon roof =
        polygon({{0, 0}, {20, 0}, {20, 10}, {15, 5}, {10, 10}, {5, 5}, {0, 10}, {0, 0}});
    expectInside(roof, {{{2, 5}, 1}, {{7, 5}, 1}, {{12, 5}, 1}, {{10, 8}, 1}, {{15, 7}, 0}},
                 "roof");
}

TEST(Polygon, OpenRingAndDegenerateLists) {
    Intpolygon open = polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    EXPECT_EQ(open.inside({5, 5}), 1);  // the missing closing edge lies left of every point
    Intpolygon openDiamond = polygon({{5, 0}, {10, 5}, {5, 10}, {0, 5}});
    EXPECT_DOUBLE_EQ(openDiamond.area(), 62.5);  // the closed diamond's 50 lacks its last term

    for (Intpolygon shape : {polygon({}), polygon({{5, 5}})}) {
        EXPECT_EQ(shape.inside({5, 5}), 0);
        EXPECT_DOUBLE_EQ(shape.area(), 0.0);
    }
}

TEST(Polygon, CachesFollowPointsAndTranslate) {
    Intpolygon square = polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    EXPECT_DOUBLE_EQ(square.area(), 100.0);
    EXPECT_EQ(square.max(), Dpoint(10, 10));
    square.translate(5, -5);
    EXPECT_EQ(square.min(), Dpoint(5, -5));  // shifted, not recomputed
    EXPECT_EQ(square.max(), Dpoint(15, 5));
    EXPECT_EQ(square.centre(), Dpoint(10, 0));
    EXPECT_DOUBLE_EQ(square.area(), 100.0);
    EXPECT_EQ(square.inside({10, 0}), 1);

    square.points()[2] = Point(30, 30);  // points() drops every cache
    EXPECT_EQ(square.max(), Dpoint(30, 30));
    EXPECT_GT(square.area(), 100.0);
}

TEST(Chain, CentreMidpointAndDistance) {
    const std::vector<Point> v{{0, 0}, {10, 0}, {10, 10}};
    Intchain chain(Points(v.data(), 3, 0));
    EXPECT_EQ(chain.centre(), Dpoint(20.0 / 3, 10.0 / 3));
    EXPECT_EQ(chain.midpoint(), Dpoint(5, 5));
    EXPECT_DOUBLE_EQ(chain.distance(Dpoint(5, 3)), 3.0);
    EXPECT_DOUBLE_EQ(chain.distance(Dpoint(13, 5)), 3.0);
    EXPECT_DOUBLE_EQ(chain.distance(Dpoint(13, 14)), 5.0);  // beyond the end of the last segment
    EXPECT_DOUBLE_EQ(Intchain().distance(Dpoint(0, 0)), 3.4028234663852886e38);
    EXPECT_TRUE(std::isnan(Intchain().centre().x));
}

TEST(Chain, DistanceToSlopedSegment) {
    const Dpoint a(0, 0), b(10, 10);
    EXPECT_NEAR(Dpoint(0, 10).distance(a, b), std::sqrt(50.0), 1e-9);
    EXPECT_NEAR(Dpoint(10, 10).distance(b, a), 0.0, 1e-9);
    EXPECT_NEAR(Dpoint(-3, -4).distance(a, b), 5.0, 1e-9);  // nearest to the end a
    EXPECT_DOUBLE_EQ(Dpoint(0, 0).distance(Dpoint(3, 4)), 5.0);
}

TEST(Chain, SieveKeepsVerticesWhereTheDirectionTurns) {
    const std::vector<Point> v{{0, 0}, {1, 0}, {2, 0}, {3, 1}};
    struct Case {
        double tolerance;
        std::vector<Point> kept;
    } cases[] = {{0.2, {{0, 0}, {2, 0}, {3, 1}}}, {0.5, {{0, 0}, {3, 1}}}};
    for (const Case& c : cases) {
        Intchain chain(Points(v.data(), 4, 0));
        chain.sieve(c.tolerance);
        std::vector<Point> kept;
        for (int i = 0; i < chain.count(); ++i)
            kept.push_back(static_cast<const Points&>(chain)[i]);
        EXPECT_EQ(kept, c.kept) << c.tolerance;
    }
}

TEST(PointList, IndexingPastTheEndGrowsInBlocksOfSixteen) {
    Points list;
    list.add(7, 8);
    list[list.count() + 20] = Point(1, 2);
    EXPECT_EQ(list.count(), 22);
    EXPECT_EQ(list.capacity() % 16, 0);
    EXPECT_EQ(static_cast<const Points&>(list)[10], Point(0, 0));
    EXPECT_EQ(static_cast<const Points&>(list)[0], Point(7, 8));
    EXPECT_EQ(list.maxx(), 7);
    EXPECT_EQ(list.miny(), 0);
    EXPECT_EQ(Points().maxx(), -2147483647 - 1);
    EXPECT_EQ(Points().minx(), 2147483647);
}

TEST(PointList, CopiesShareBorrowedArraysAndCopyOwnedOnes) {
    const Point src[] = {{1, 1}, {2, 2}};
    Points borrowed(src, 2, 1);
    Points shared(borrowed);
    EXPECT_TRUE(shared.borrowed());
    EXPECT_EQ(shared.data(), src);
    Points owned(src, 2, 0);
    Points copied = owned;
    EXPECT_FALSE(copied.borrowed());
    EXPECT_NE(copied.data(), owned.data());
    copied[0] = Point(9, 9);
    EXPECT_EQ(static_cast<const Points&>(owned)[0], Point(1, 1));
}

TEST(PointListDeathTest, BorrowedListsRefuseToGrowOrBeWritten) {
    const Point src[] = {{1, 1}};
    const Dpoint dsrc[] = {{1, 1}};
    EXPECT_DEATH(Points(src, 1, 1).add(2, 2), "trying to add to readonly Points");
    EXPECT_DEATH(Points(src, 1, 1)[1], "trying to extend readonly Points");
    EXPECT_DEATH(Dpoints(dsrc, 1, 1)[1], "trying to extend readonly Dpoints");
    EXPECT_DEATH(Dpoints(dsrc, 1, 1).add(2, 2), "trying to add to readonly Dpoints");
    EXPECT_DEATH(Dpoints(dsrc, 1, 1).allocate(4), "trying to allocate in readonly Dpoints");
    // Reading within the count is fine, through either form of the operator.
    EXPECT_EQ(static_cast<const Points&>(Points(src, 1, 1))[0], Point(1, 1));
    Points borrowed(src, 1, 1);
    EXPECT_EQ(borrowed[0], Point(1, 1));
    EXPECT_EQ(&borrowed[0], &src[0]);
    EXPECT_EQ(borrowed.count(), 1);
    Dpoints dborrowed(dsrc, 1, 1);
    EXPECT_EQ(dborrowed[0].x, 1.0);
}

TEST(Dpoints, FitAndConversion) {
    const Point src[] = {{0, 1}, {1, 3}, {2, 5}};
    Dpoints d{Points(src, 3, 0)};
    double intercept = 0, slope = 0;
    d.fit(intercept, slope);
    EXPECT_DOUBLE_EQ(slope, 2.0);
    EXPECT_DOUBLE_EQ(intercept, 1.0);
    d.reset();
    d.fit(intercept, slope);
    EXPECT_FALSE(std::isfinite(slope));

    std::ostringstream text;
    text << Dpoint(1.5, -2);
    EXPECT_EQ(text.str(), "(1.5,-2)");
}
