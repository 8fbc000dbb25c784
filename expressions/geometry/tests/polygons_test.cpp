// Named polygons, polygon files and the polygon provider.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "geometry/polygons.h"
#include "testing/capture.h"
#include "testing/scratch.h"

namespace {
Points points(std::vector<Point> v) {
    return Points(v.data(), static_cast<int>(v.size()), 0);
}
Points square(int x, int y, int side) {
    return points({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}});
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file name of this test's own, removed at the end.
class TempPath {
  public:
    TempPath() {
        char name[] = "/tmp/polygonsXXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
    }
    ~TempPath() { std::remove(path_.c_str()); }
    const char* c_str() const { return path_.c_str(); }
    const std::string& str() const { return path_; }

  private:
    std::string path_;
};

// Counts the announcements of a provider.
class Listener : public BusClient {
  public:
    int notification(Bus*, int event, void* data) override {
        ++calls;
        lastEvent = event;
        lastEntries = static_cast<RWOrdered*>(data)->entries();
        return 0;
    }
    int calls = 0;
    int lastEvent = -1;
    size_t lastEntries = 0;
};
}  // namespace

TEST(Namedintpolygon, OrderIsNameThenVertexCountThenVertexSums) {
    Namedintpolygon a(square(0, 0, 10), "A", 0);
    Namedintpolygon b(square(0, 0, 10), "B", 0);
    Namedintpolygon aShort(points({{0, 0}, {5, 5}, {0, 0}}), "A", 0);
    Namedintpolygon aFar(square(1, 0, 10), "A", 0);
    Namedintpolygon prefix(square(0, 0, 10), "AB", 0);
    EXPECT_LT(a.compareTo(&b), 0);
    EXPECT_LT(a.compareTo(&prefix), 0);
    EXPECT_GT(a.compareTo(&aShort), 0);
    EXPECT_LT(a.compareTo(&aFar), 0);
    EXPECT_EQ(a.compareTo(&a), 0);
}

TEST(Namedintpolylist, CopiesOwnTheirPolygons) {
    Namedintpolylist list;
    list.insert(new Namedintpolygon(square(0, 0, 10), "b", 0));
    list.insert(new Namedintpolygon(square(0, 0, 5), "a", 2));
    Namedintpolylist copy(list);
    ASSERT_EQ(copy.entries(), 2u);
    EXPECT_EQ(copy.polygon(0)->name(), "a");
    EXPECT_NE(copy.polygon(0), list.polygon(0));
    EXPECT_EQ(copy.polygon(0)->layer(), 2);
    auto& same = copy;
    copy = same;  // self-assignment leaves it alone
    EXPECT_EQ(copy.entries(), 2u);
    Namedintpolylist one;
    one.insert(new Namedintpolygon(square(0, 0, 1), "c", 0));
    copy = one;  // deletes its own polygons first
    ASSERT_EQ(copy.entries(), 1u);
    EXPECT_EQ(copy.polygon(0)->name(), "c");
    EXPECT_EQ(list.max(), Dpoint(10, 10));
    EXPECT_EQ(Namedintpolylist().min(), Dpoint(2147483647, 2147483647));
    for (Namedintpolylist* l : {&list, &copy, &one}) l->clearAndDestroy();
}

TEST(PolygonFile, WrittenAndReadBack) {
    Namedintpolylist list;
    list.insert(new Namedintpolygon(square(0, 0, 10), "cell 1", 0));
    list.insert(new Namedintpolygon(points({{-5, 7}, {3, 2}, {8, -1}, {-5, 7}}), "cell 2", 0));
    std::ostringstream out;
    ASSERT_EQ(list.write(out), 1);
    EXPECT_EQ(out.str(),
              "\"0\",\"cell 1\",5\n0,0\n10,0\n10,10\n0,10\n0,0\n"
              "\"1\",\"cell 2\",4\n-5,7\n3,2\n8,-1\n-5,7\n");

    std::istringstream in("\n  " + out.str() + "\n\n");  // blank lines are skipped
    Namedintpolylist back;
    ASSERT_EQ(back.read(in, 0, 3, -1), 1);
    ASSERT_EQ(back.entries(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.polygon(i)->name(), list.polygon(i)->name());
        EXPECT_EQ(back.polygon(i)->compareTo(list.polygon(i)), 0);
        EXPECT_EQ(back.polygon(i)->layer(), 3);
    }
    EXPECT_EQ(back.max(), Dpoint(10, 10));
    EXPECT_EQ(back.min(), Dpoint(-5, -1));
    list.clearAndDestroy();
    back.clearAndDestroy();
}

TEST(PolygonFile, ShortFilesHeadersWithoutVerticesAndHugeNumbers) {
    std::istringstream in("\"0\",\"cut\",4\n1,1\n2,2\n");  // ends after two of four vertices
    Namedintpolylist list;
    ASSERT_EQ(list.read(in, 0, 0, -1), 1);
    ASSERT_EQ(list.entries(), 1u);
    EXPECT_EQ(list.polygon(0)->count(), 2);
    list.clearAndDestroy();

    tvtest::captureStderr();
    std::istringstream stop("\"0\",\"a\",1\n1,1\n\"1\",\"empty\",0\n\"2\",\"b\",1\n2,2\n");
    ASSERT_EQ(list.read(stop, 0, 0, -1), 1);
    EXPECT_EQ(tvtest::capturedStderr(), "Error: Polygon empty in file has no vertices\n");
    ASSERT_EQ(list.entries(), 1u);
    EXPECT_EQ(list.polygon(0)->name(), "a");

    // Numbers beyond the int range are held at its ends instead of overflowing.
    std::istringstream huge("\"0\",\"h\",1\n99999999999,-99999999999\n");
    ASSERT_EQ(list.read(huge, 0, 0, -1), 1);  // without merge the earlier polygon goes
    ASSERT_EQ(list.entries(), 1u);
    EXPECT_EQ(static_cast<const Points&>(*list.polygon(0))[0], Point(2147483647, -2147483647 - 1));
    list.clearAndDestroy();

    std::istringstream empty("");
    EXPECT_EQ(list.read(empty, 0, 0, -1), 1);
    EXPECT_EQ(list.read(nullptr, 0, 0), 0);
    EXPECT_EQ(list.read("/nonexistent/polygons", 0, 0), 0);
}

class Provider : public ::testing::Test {
  protected:
    PolygonProvider provider{true};
};

TEST_F(Provider, IsTheGlobalOneWhileItLives) {
    EXPECT_EQ(PolygonProvider::global(), &provider);
    {
        PolygonProvider inner(false);
        EXPECT_EQ(PolygonProvider::global(), &inner);
    }
    EXPECT_EQ(PolygonProvider::global(), nullptr);
}

// Names added out of order are found without sortByName; the set keeps insertion order.
TEST_F(Provider, LooksUpNamesAddedOutOfOrder) {
    for (const char* name : {"m", "x", "c", "a", "q", "b"}) provider.add(square(0, 0, 10), name);
    provider.add(points({{0, 0}, {4, 0}, {0, 4}, {0, 0}}), "q");  // fewer vertices: found first
    for (const char* name : {"a", "b", "c", "m", "x"}) {
        Namedintpolygon* p = provider.lookup(name);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->name(), name);
    }
    EXPECT_EQ(provider.lookup("q")->count(), 4);
    EXPECT_EQ(provider.lookup("Q"), nullptr);  // exact case
    EXPECT_EQ(provider.lookup("zz"), nullptr);
    EXPECT_EQ(static_cast<Namedintpolygon*>(provider.polygons().first())->name(), "m");

    Namedintpolylist named;
    provider.getnamedpolys(named, "q");
    EXPECT_EQ(named.entries(), 2u);

    EXPECT_EQ(provider.inside("a", {5, 5}), 1);
    EXPECT_EQ(provider.inside("q", {3, 3}), 0);  // outside the small "q"
    EXPECT_EQ(provider.inside("none", {5, 5}), 0);

    provider.sortByName();
    EXPECT_EQ(static_cast<Namedintpolygon*>(provider.polygons().first())->name(), "a");
    EXPECT_EQ(provider.lookup("q")->count(), 4);
}

TEST_F(Provider, DoubleCoordinatesAreTruncatedTowardZero) {
    const Dpoint v[] = {{-1.9, 0.5}, {10.9, 0}, {10, 10.99}, {-1.9, 0.5}};
    Namedintpolygon* p = provider.add(Dpoints(v, 4, 1), "d");
    EXPECT_EQ(static_cast<const Points&>(*p)[0], Point(-1, 0));
    EXPECT_EQ(static_cast<const Points&>(*p)[2], Point(10, 10));
    EXPECT_EQ(p->layer(), 0);
}

TEST_F(Provider, SavesLayerZeroAndLoadsWithoutDuplicates) {
    provider.add(points({{0, 0}, {10, 0}, {0, 0}}), "A");
    TempPath layered;
    {
        std::ofstream b(layered.str());
        b << "\"0\",\"B\",2\n1,1\n2,2\n";
    }
    ASSERT_EQ(provider.loadPolygons(layered.c_str(), 0, 7), 1);
    provider.add(square(0, 0, 10), "C");

    TempPath saved;
    ASSERT_EQ(provider.savePolygons(saved.c_str()), 1);
    // The index counts B although only layer 0 is written.
    EXPECT_EQ(slurp(saved.str()),
              "\"0\",\"A\",3\n0,0\n10,0\n0,0\n"
              "\"2\",\"C\",5\n0,0\n10,0\n10,10\n0,10\n0,0\n");

    PolygonProvider other(false);
    ASSERT_EQ(other.loadPolygons(saved.c_str(), 0, 0), 1);
    EXPECT_NE(other.lookup("A"), nullptr);
    EXPECT_NE(other.lookup("C"), nullptr);

    tvtest::captureStdout();
    ASSERT_EQ(other.loadPolygons(saved.c_str(), 0, 0), 1);
    EXPECT_EQ(tvtest::capturedStdout(),
              "Warning: Duplicate polygon (A) will not be added from file " + saved.str() +
                  "\nWarning: Duplicate polygon (C) will not be added from file " + saved.str() +
                  "\n");
    EXPECT_EQ(other.polygons().entries(), 2u);

    EXPECT_EQ(other.loadPolygons(nullptr, 0, 0), 0);
    EXPECT_EQ(other.loadPolygons("/nonexistent/polygons", 0, 0), 0);
    EXPECT_EQ(other.savePolygons("/nonexistent/dir/polygons"), 0);
}

// A last polygon cut short before its vertices used to be kept with none; saved first, it
// made the next load stop at once and answer success with nothing loaded.
TEST_F(Provider, PolygonsWithoutVerticesAreNeitherLoadedNorSaved) {
    // Made without vertices, or with a name the file cannot carry: saving leaves them out
    // with an error, although they come first.
    provider.add(Points(), "empty");
    provider.add(square(0, 0, 10), "a,b");

    tvtest::ScratchDir dir;
    const std::string cut = dir.write("cut", "\"0\",\"A\",3\n0,0\n10,0\n0,0\n\"1\",\"Z\",4\n");
    {
        tvtest::CaptureStderr err;
        ASSERT_EQ(provider.loadPolygons(cut.c_str(), 0, 0), 1);
        EXPECT_EQ(err.text(), "Error: Polygon Z in file ends before its vertices\n");
    }
    EXPECT_NE(provider.lookup("A"), nullptr);
    EXPECT_EQ(provider.lookup("Z"), nullptr);
    provider.add(square(0, 0, 5), "C");

    const std::string saved = dir.file("saved");
    {
        tvtest::CaptureStderr err;
        ASSERT_EQ(provider.savePolygons(saved.c_str()), 1);
        EXPECT_EQ(err.text(),
                  "Error: Polygon empty has no vertices and is not written\n"
                  "Error: Polygon a,b has a name that cannot be read back and is not written\n");
    }
    PolygonProvider other(false);
    ASSERT_EQ(other.loadPolygons(saved.c_str(), 0, 0), 1);
    EXPECT_EQ(other.polygons().entries(), 2u);
    EXPECT_NE(other.lookup("A"), nullptr);
    EXPECT_NE(other.lookup("C"), nullptr);
}

TEST_F(Provider, ClearAndDestroyRemovesOneLayerAndTheCachedLookUp) {
    Listener listener;
    provider.hopOn(&listener);
    TempPath file;
    {
        std::ofstream f(file.str());
        f << "\"0\",\"L7\",3\n0,0\n10,10\n0,0\n";
    }
    ASSERT_EQ(provider.loadPolygons(file.c_str(), 0, 7), 1);
    provider.add(square(0, 0, 10), "L0");
    EXPECT_EQ(listener.calls, 2);
    ASSERT_NE(provider.lookup("L7"), nullptr);  // now cached
    provider.clearAndDestroy(7);
    EXPECT_EQ(listener.calls, 3);
    EXPECT_EQ(listener.lastEvent, 0);
    EXPECT_EQ(listener.lastEntries, 1u);
    EXPECT_EQ(provider.lookup("L7"), nullptr);
    EXPECT_NE(provider.lookup("L0"), nullptr);
    provider.lookup("L0");
    EXPECT_EQ(listener.calls, 3);  // look-ups announce nothing

    const Namedintpolygon same(square(0, 0, 10), "L0", 0);
    EXPECT_EQ(provider.findSimilarPolygon(same), nullptr);  // every held one compares equal
    const Namedintpolygon other(square(0, 0, 10), "L1", 0);
    EXPECT_EQ(provider.findSimilarPolygon(other), provider.lookup("L0"));

    Namedintpolylist copies;
    provider.getCopy(copies);
    ASSERT_EQ(copies.entries(), 1u);
    EXPECT_NE(copies.polygon(0), provider.lookup("L0"));
    copies.clearAndDestroy();
    provider.hopOff(&listener);
}

// Threads adding and looking up at the same time each find their own polygons.
TEST_F(Provider, ServesSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<int> found(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t, &found] {
            for (int i = 0; i < 50; ++i) {
                const std::string name = std::string("t")
                                             .append(std::to_string(t))
                                             .append("-")
                                             .append(std::to_string(i));
                provider.add(square(i, t, 10), name.c_str());
                found[t] += provider.inside(name.c_str(), {i + 5, t + 5});
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(found, std::vector<int>(4, 50));
    EXPECT_EQ(provider.polygons().entries(), 200u);
}
