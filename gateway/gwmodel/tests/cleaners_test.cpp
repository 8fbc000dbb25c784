// Package cleaners: segments without current objects go, free objects of surviving
// segments stay in order; names are matched exactly; traces in a child with the switch set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gwmodel/cleaners.h"
#include "gwmodel/package.h"
#include "gwtest.h"
#include "kitext/exception.h"
#include "testing/program.h"

namespace {

// Three full segments; the package keeps the objects of segment 1 except the first
// `freedInOne`, everything else is on the free list.
struct Spread {
    CvPackage p{"P", nullptr};
    CvColumn* x = p.addAttributeColumn("x", INT);
    std::vector<CvObjectBody*> freedOfOne;

    explicit Spread(int freedInOne) {
        for (int n = 0; n < 3 * 1024; ++n) p.createManagedObject();
        RWOrdered gone;
        for (CvObjectBody* o : p.objects().objects()) {
            if (o->rowRef().segment != 1) {
                gone.append(o);
            } else if (static_cast<int>(freedOfOne.size()) < freedInOne) {
                gone.append(o);
                freedOfOne.push_back(o);
            }
        }
        p.removeObjectsFast(gone);
    }
};

TEST(Cleaners, SegmentCleanerKeepsOnlySegmentsWithCurrentObjects) {
    Spread s(10);
    ASSERT_EQ(s.p.numDataSegments(), 3);
    std::unique_ptr<CvPackageCleaner> cleaner(CvPackageCleanerFactory::createCleaner("Segment"));
    cleaner->clean(s.p);
    EXPECT_EQ(s.p.numDataSegments(), 2);
    EXPECT_EQ(s.p.segmentMaster().freeNumbers(), std::vector<int>{0});
    EXPECT_EQ(s.x->dataHolder()->segment(0)->length(), 0);
    EXPECT_EQ(s.x->dataHolder()->segment(1)->length(), 1024);
    EXPECT_EQ(s.p.freeList().objects(), s.freedOfOne);
    EXPECT_EQ(s.p.nFilterables(), 1014);
    // Once the free list is used up, the freed number 0 is handed out again.
    for (int n = 0; n < 10; ++n) s.p.createManagedObject();
    EXPECT_EQ(s.p.createManagedObject()->rowRef().segment, 0);
}

TEST(Cleaners, EdgeCases) {
    {
        // Segments without any object all go.
        CvPackage p("P", nullptr);
        p.addAttributeColumn("x", INT);
        p.makeRoom(2048);
        p.clearFreeList();
        std::unique_ptr<CvPackageCleaner> cleaner(CvPackageCleanerFactory::createDefault());
        cleaner->clean(p);
        EXPECT_EQ(p.numDataSegments(), 0);
    }
    {
        // Every segment in use: nothing changes, the free list keeps its order.
        CvPackage p("P", nullptr);
        p.addAttributeColumn("x", INT);
        for (int n = 0; n < 2048; ++n) p.createManagedObject();
        RWOrdered gone;
        gone.append(p.objects()[1500]);
        gone.append(p.objects()[0]);
        p.removeObjectsFast(gone);
        CvObjectList before;
        p.getFreeList(before);
        CvSegmentCleaner().clean(p);
        EXPECT_EQ(p.numDataSegments(), 2);
        EXPECT_EQ(p.freeList().objects(), before.objects());
        EXPECT_EQ(p.freeList().entries(), 2);
    }
    {
        // No segments at all.
        CvPackage p("P", nullptr);
        CvSegmentCleaner().clean(p);
        EXPECT_EQ(p.numDataSegments(), 0);
    }
}

TEST(Cleaners, FactoryAndDefragmenting) {
    for (const char* bad : {"segment", "SEGMENT", "Defrag", ""}) {
        try {
            delete CvPackageCleanerFactory::createCleaner(bad);
            ADD_FAILURE() << bad;
        } catch (const CvException& e) {
            const std::string why = e.why();
            EXPECT_EQ(why.substr(why.size() - std::string(bad).size()), bad);
        }
    }
    std::unique_ptr<CvPackageCleaner> defrag(
        CvPackageCleanerFactory::createCleaner("DefragSegment"));
    CvPackage empty("P", nullptr);
    try {
        defrag->clean(empty);
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Package P doesn't have a column!");
    }
    Spread s(5);
    defrag->clean(s.p);
    EXPECT_EQ(s.p.numDataSegments(), 3);
    EXPECT_EQ(s.p.freeList().entries(), 2 * 1024 + 5);

    // A compound cleaner runs its cleaners in order and stops at a failure.
    CvCompoundCleaner compound(new CvDefragSegmentCleaner());
    compound.addCleaner(new CvSegmentCleaner());
    EXPECT_EQ(compound.entries(), 2);
    compound.clean(s.p);
    EXPECT_EQ(s.p.numDataSegments(), 2);
    CvPackage bare("Bare", nullptr);
    EXPECT_THROW(compound.clean(bare), CvException);
}

TEST(CleanerTraceChild, Clean) {
    if (!std::getenv("GWMODEL_TRACE_CHILD")) GTEST_SKIP() << "run by CleanerTrace";
    Spread s(0);
    CvSegmentCleaner().clean(s.p);
    CvDefragSegmentCleaner().clean(s.p);
}

TEST(CleanerTrace, Lines) {
    const tvtest::ProgramRun run =
        gwtest::traceChild("CVG_CLEANER_TRACE", "CleanerTraceChild.Clean");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string& err = run.err;
    const size_t first = err.find("Cleaning segments for package P");
    const size_t two = err.find("Deleting segment 2 in package P");
    const size_t zero = err.find("Deleting segment 0 in package P");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_NE(two, std::string::npos) << err;
    EXPECT_NE(zero, std::string::npos) << err;
    EXPECT_LT(two, zero);
    EXPECT_EQ(err.find("Deleting segment 1 "), std::string::npos);
    EXPECT_NE(err.find("CvDefragSegmentCleaner::clean"), std::string::npos);
}

}  // namespace
