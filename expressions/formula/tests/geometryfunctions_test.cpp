// inPolygon and distance over grid and latitude/longitude points.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "formula/expression.h"
#include "formula/filterable.h"
#include "formula/functionnode.h"
#include "formulatest.h"
#include "geometry/polygons.h"
#include "geometry/utm.h"

namespace {
// The value (or the error text) of an expression on one object. inPolygon is never folded, so
// it needs an object; the functions read no attribute, so an empty handle stands for it.
std::string value(const char* text) {
    CvExpression e(text);
    if (!e.isValid()) return e.errorString().data();
    Filterable object;
    return ftest::show(e.evaluate(&object));
}

Points ring(std::vector<Point> v) {
    return Points(v.data(), static_cast<int>(v.size()), 0);
}
Points square(int x, int y, int side) {
    return ring({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}});
}

std::string valueOf(CvExpression& e) {
    Filterable object;
    return ftest::show(e.evaluate(&object));
}

// A provider with a square, a polygon around the origin and a 2 km cell around 9 E 45 N in
// the zone of that point.
class Geometry : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CvExpFunctionTable table; }
    void SetUp() override {
        utm = UTMconvert();
        ASSERT_EQ(utm.setzone(Dpoint(9, 45)), 1);
        provider = std::make_unique<PolygonProvider>(false);
        provider->add(square(0, 0, 10), "square");
        provider->add(square(-5, -5, 10), "origin");
        double e = 0, n = 0;
        ASSERT_EQ(utm.convert("9", "45", e, n, UTM_LATLONG), 0);
        provider->add(square(int(e) - 1000, int(n) - 1000, 2000), "cell");
    }
    void TearDown() override {
        provider.reset();
        utm = UTMconvert();
    }
    std::unique_ptr<PolygonProvider> provider;
};
}  // namespace

TEST_F(Geometry, GridPoints) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"distance(0, 0, 3, 4)", "DOUBLE 5.0"},
        {"distance(0, 0, 1.9, 0.5)", "DOUBLE 1.0"},  // whole metres
        {"distance(500000, 5000000, 500030, 5000040)", "DOUBLE 50.0"},
        {"distance(nullInt(), 0, 3, 4)", "null"},
        {"distance(0, 0, 3, nullInt())", "null"},
        {"inPolygon(5, 5, \"square\")", "INT 1"},
        {"inPolygon(5.9, 5.9, \"square\")", "INT 1"},
        {"inPolygon(0, 5, \"square\")", "INT 0"},  // on the bounding box
        {"inPolygon(15, 5, \"square\")", "INT 0"},
        {"inPolygon(nullInt(), 5, \"square\")", "INT 0"},
        {"inPolygon(5, 5, nullString())", "INT 0"},
        {"inPolygon(5, 5, \"Square\")", "INT 0"},  // names are exact
    };
    for (const Case& c : cases) EXPECT_EQ(value(c.text), c.value) << c.text;
}

TEST_F(Geometry, LatitudeLongitudePoints) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"inPolygon(\"9\", \"45\", \"cell\")", "INT 1"},
        {"inPolygon(\"9 00 30\", \"45 00 30N\", \"cell\")", "INT 1"},  // about 650 m off
        {"inPolygon(\"9 01\", \"45\", \"cell\")", "INT 0"},            // about 1.3 km east
        {"inPolygon(\"12W\", \"45\", \"cell\")", "INT 0"},
        // A text that cannot be projected is a missing point, not the point (0, 0).
        {"inPolygon(\"9\", \"95\", \"origin\")", "INT 0"},
        {"distance(\"9\", \"95\", \"9\", \"45\")", "null"},
        {"distance(\"9\", \"45\", \"181\", \"45\")", "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(value(c.text), c.value) << c.text;

    // One second of longitude at 45 N: 21.903 m on the Clarke 1866 ellipsoid, scaled by 0.9996.
    CvExpression nearby("distance(\"9\", \"45\", \"9 00 01\", \"45\")");
    ASSERT_TRUE(nearby.isValid()) << nearby.errorString().data();
    EXPECT_NEAR(nearby.evaluate(nullptr).getDouble(), 21.894, 0.002);
}

TEST_F(Geometry, PreparationRefusals) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"distance(1, 2.0, 3, 4)",
         "Argument Type Mismatch: Function distance(). Arguments 1 and 2 must be of the same "
         "type, not INT and DOUBLE.\ndistance(1, 2.0, 3, 4)"},
        {"distance(1, 2, \"3\", 4)",
         "Argument Type Mismatch: Function distance(). Arguments 3 and 4 must be of the same "
         "type, not STRING and INT.\ndistance(1, 2, \"3\", 4)"},
        {"inPolygon(sysdate(), 1, \"square\")",
         "Argument Type Mismatch: Function inPolygon(). NUMBER or STRING expected, not "
         "DATE.\ninPolygon(sysdate(), 1, \"square\")"},
        {"inPolygon(1, 1, 2)",
         "Argument Type Mismatch for arg(2) in function inPolygon(). Expect STRING, not "
         "INT.\ninPolygon(1, 1, 2)"},
        {"distance(1, 2, 3)",
         "Invalid number of arguments for function distance(). Expected 4 arguments, not "
         "3.\ndistance(1, 2, 3)"},
    };
    for (const Case& c : cases) EXPECT_EQ(value(c.text), c.error) << c.text;

    utm = UTMconvert();
    EXPECT_EQ(value("distance(\"9\", \"45\", \"9\", \"45\")"),
              "Function distance(): UTM conversion is unavailable.\n"
              "distance(\"9\", \"45\", \"9\", \"45\")");
    provider.reset();
    EXPECT_EQ(value("inPolygon(5, 5, \"square\")"),
              "Function inPolygon(): Internal error: Polygon Provider is unavailable.\n"
              "inPolygon(5, 5, \"square\")");
}

TEST_F(Geometry, DistanceFoldsAndInPolygonNever) {
    EXPECT_TRUE(CvExpression("distance(0, 0, 3, 4)").isConstant());
    CvExpression inside("inPolygon(5, 5, \"square\")");
    ASSERT_TRUE(inside.isValid());
    EXPECT_FALSE(inside.isConstant());
    // Not folded: a polygon removed after preparation is no longer found.
    EXPECT_EQ(valueOf(inside), "INT 1");
    provider->clearAndDestroy(0);
    EXPECT_EQ(valueOf(inside), "INT 0");
}

// A zone lost after preparation: the texts are refused at evaluation with a message.
TEST_F(Geometry, ZoneLostAfterPreparation) {
    CvExpression inside("inPolygon(\"9\", \"45\", \"cell\")");
    ASSERT_TRUE(inside.isValid()) << inside.errorString().data();
    EXPECT_EQ(utm.setzone(Dpoint(9, 90)), 0);
    ftest::Stdout out;
    EXPECT_EQ(valueOf(inside), "INT 0");
    EXPECT_EQ(out.text(),
              "Function inPolygon(): UTM conversion is unavailable.\n"
              "inPolygon(\"9\", \"45\", \"cell\")");
}
