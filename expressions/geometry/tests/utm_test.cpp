// UTM zones, the projection both ways, and degree/minute/second angles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry/utm.h"

namespace {
constexpr double a = UTMconvert::clarkeA;
constexpr double e2 = UTMconvert::clarkeE2;
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

UTMconvert zoneAt(double lon, double lat) {
    UTMconvert c;
    c.setzone(Dpoint(lon, lat));
    return c;
}
}  // namespace

TEST(UTMZone, FromAReferencePoint) {
    UTMconvert c = zoneAt(10.5, 45);
    EXPECT_EQ(c.valid, 1);
    EXPECT_EQ(c.zone, 32);
    EXPECT_EQ(c.letter, 'T');
    EXPECT_EQ(c.centralMeridian, 9);
    EXPECT_EQ(c.reference, Dpoint(10.5, 45));

    EXPECT_EQ(zoneAt(10.5, 84).letter, 'X');
    EXPECT_EQ(zoneAt(-72, 10).zone, 19);
    EXPECT_EQ(zoneAt(-72, 10).centralMeridian, -75);  // the meridian the projection uses

    struct Case {
        double lon, lat;
    } refused[] = {{10.5, 84.1}, {180, 0}, {0, -80.5}, {-180.5, 0},
                   {NaN, 0},     {0, NaN}, {Inf, 0},   {1e300, 0}};
    for (const Case& r : refused) {
        UTMconvert z = zoneAt(10.5, 45);
        EXPECT_EQ(z.setzone(Dpoint(r.lon, r.lat)), 0) << r.lon << " " << r.lat;
        EXPECT_EQ(z.valid, 0);
        EXPECT_EQ(z.zone, 32);  // band and zone stay
    }
}

// The transverse-Mercator worked example on the Clarke 1866 ellipsoid: 40.5 N, 73.5 W with
// central meridian 75 W gives x = 127106.5 m, y = 4484124.4 m.
TEST(UTMProjection, KnownPointAndBackToTheMillimetre) {
    UTMconvert c = zoneAt(-73.5, 40.5);
    ASSERT_EQ(c.centralMeridian, -75);
    double e = 0, n = 0;
    ASSERT_EQ(c.LLtoUTM(&e, &n, -73.5, 40.5, a, e2), 0);
    EXPECT_NEAR(e, 627106.5, 0.05);
    EXPECT_NEAR(n, 4484124.4, 0.05);

    double lon = 0, lat = 0;
    ASSERT_EQ(c.UTMtoLL(e, n, &lon, &lat, a, e2), 0);
    double e2nd = 0, n2nd = 0;
    ASSERT_EQ(c.LLtoUTM(&e2nd, &n2nd, lon, lat, a, e2), 0);
    EXPECT_NEAR(e2nd, e, 0.001);
    EXPECT_NEAR(n2nd, n, 0.001);
    EXPECT_NEAR(lon, -73.5, 1e-7);
    EXPECT_NEAR(lat, 40.5, 1e-7);
}

TEST(UTMProjection, CentralMeridianAndTheSouthernMirror) {
    UTMconvert c = zoneAt(10.5, 45);
    double e = 1, n = 1;
    ASSERT_EQ(c.LLtoUTM(&e, &n, 9, 0, a, e2), 0);
    EXPECT_DOUBLE_EQ(e, 500000);
    EXPECT_DOUBLE_EQ(n, 0);
    double eN = 0, nN = 0, eS = 0, nS = 0;
    ASSERT_EQ(c.LLtoUTM(&eN, &nN, 10, 10, a, e2), 0);
    ASSERT_EQ(c.LLtoUTM(&eS, &nS, 10, -10, a, e2), 0);
    EXPECT_DOUBLE_EQ(eS, eN);
    EXPECT_DOUBLE_EQ(nS, 10000000 - nN);

    // In a southern band the inverse gives southern latitudes.
    UTMconvert south = zoneAt(10.5, -10);
    double lon = 0, lat = 0;
    ASSERT_EQ(south.UTMtoLL(eS, nS, &lon, &lat, a, e2), 0);
    EXPECT_NEAR(lat, -10, 1e-7);
    EXPECT_NEAR(lon, 10, 1e-7);
}

// Refused input leaves the outputs as they were.
TEST(UTMProjection, RefusesWhatItCannotProject) {
    UTMconvert c = zoneAt(10.5, 45);
    struct Case {
        double e, n;
    } inverse[] = {{500000, -1},   {500000, 10000001}, {NaN, 0},    {500000, NaN},
                   {Inf, 5000000}, {1e12, 5000000},    {-6e5, 5e6}, {1.6e6, 5e6}};
    for (const Case& r : inverse) {
        double lon = 7, lat = 7;
        EXPECT_EQ(c.UTMtoLL(r.e, r.n, &lon, &lat, a, e2), -1) << r.e << " " << r.n;
        EXPECT_EQ(lon, 7);
        EXPECT_EQ(lat, 7);
    }
    struct LL {
        double lon, lat;
    } forward[] = {{9, 84.5}, {9, -80.5}, {181, 0}, {NaN, 0}, {9, NaN}, {9, 91}};
    for (const LL& r : forward) {
        double e = 7, n = 7;
        EXPECT_EQ(c.LLtoUTM(&e, &n, r.lon, r.lat, a, e2), -1) << r.lon << " " << r.lat;
        EXPECT_EQ(e, 7);
        EXPECT_EQ(n, 7);
    }
}

TEST(UTMText, GridAndLatitudeLongitudeTexts) {
    UTMconvert c = zoneAt(10.5, 45);
    RWEString x, y;
    ASSERT_EQ(c.convert(499999.5, -0.4, x, y, UTM_GRID, LL_DEFAULT), 0);
    EXPECT_EQ(x, " 500000");
    EXPECT_EQ(y, "      0");

    double e = 0, n = 0;
    ASSERT_EQ(c.convert("9", "0", e, n, UTM_LATLONG), 0);
    EXPECT_DOUBLE_EQ(e, 500000);
    ASSERT_EQ(c.convert("123.9", "99999999999", e, n, UTM_DEFAULT), 0);  // the default: grid
    EXPECT_EQ(e, 123);
    EXPECT_EQ(n, 2147483647);  // held at the int range
    e = n = 3;
    EXPECT_EQ(c.convert("9", "95", e, n, UTM_LATLONG), -1);
    EXPECT_EQ(e, 3);

    ASSERT_EQ(c.convert(500000, 0, x, y, UTM_LATLONG, LL_DECIMAL), 0);
    EXPECT_EQ(x, "9.000000");
    EXPECT_EQ(y, "0.000000");
    ASSERT_EQ(c.convert(500000, 0, x, y, UTM_LATLONG, LL_DEFAULT), 0);
    EXPECT_EQ(x, "  9'00'00.00\"E");
    EXPECT_EQ(y, "  0'00'00.00\"N");
    x = "kept";
    EXPECT_EQ(c.convert(NaN, 0, x, y, UTM_LATLONG, LL_DMS), -1);
    EXPECT_EQ(x, "kept");
    EXPECT_EQ(c.easting(UTM_DEFAULT), "Easting");
    EXPECT_EQ(c.northing(UTM_LATLONG), "Latitude");
}

TEST(Latlongangle, ParsesDegreeMinuteSecondTexts) {
    struct Case {
        const char* text;
        int defaultSign;
        double degrees;
    } cases[] = {
        {"10.5", 1, 10.5},
        {"10 30", -1, -10.5},  // no sign, no letter: the western default
        {" -10 30", 1, -10.5},
        {"+10 30", -1, 10.5},
        {"45 30 36", 1, 45.51},
        {"45 30 36.5", 1, 45 + 30 / 60.0 + 36.5 / 3600},
        {"45 30.5", 1, 45 + 30.5 / 60},
        {"45 30 36 S", 1, -45.51},
        {"12.25W", 1, -12.25},
        {"45 30 36 N", -1, -45.51},  // 'N' does not override a southern default
        {"12.25E", -1, -12.25},      // nor 'E' a western one
        {"45 30 36 N", 1, 45.51},
        {"", 1, 0},
        {"abc", 1, 0},
        {"99999999999999999999999999", 1, 1e26},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Latlongangle(RWEString(c.text), c.defaultSign).degrees(), c.degrees,
                    1e-9 * std::max(1.0, std::fabs(c.degrees)))
            << c.text;
    EXPECT_DOUBLE_EQ(Latlongangle(10, 30, 36, 'S').degrees(), -10.51);
    EXPECT_DOUBLE_EQ(Latlongangle(10, 30, 36, 's').degrees(), 10.51);
}

TEST(Latlongangle, FormatsAndSplitsSafely) {
    EXPECT_EQ(Latlongangle(-75.5).angle('W', 'E'), " 75'30'00.00\"W");
    EXPECT_EQ(Latlongangle(0.00001).angle('S', 'N'), "  0'00'00.04\"N");
    EXPECT_EQ(Latlongangle(NaN).angle('S', 'N'), "  0'00'00.00\"N");
    int negative = 0, degrees = 0, minutes = 0;
    double seconds = 0;
    Latlongangle(-1e30).dms(negative, degrees, minutes, seconds);
    EXPECT_EQ(negative, 1);
    EXPECT_EQ(degrees, 5965);  // held at the int range of hundredths of a second
    Latlongangle(Inf).dms(negative, degrees, minutes, seconds);
    EXPECT_EQ(negative, 0);
    EXPECT_EQ(degrees, 0);
}
