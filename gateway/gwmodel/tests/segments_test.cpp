// Data segments and the segment master: numbering, reuse, holders kept in step, typed
// cells, the string look-back and the trace lines (in a child with the switch set).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "testing/program.h"

namespace {

// A package with one column of each type and nothing else.
struct Storage {
    CvPackage package{"P", nullptr};
    CvColumn* i = package.addAttributeColumn("i", INT);
    CvColumn* d = package.addAttributeColumn("d", DOUBLE);
    CvColumn* s = package.addAttributeColumn("s", STRING);
    CvColumn* t = package.addAttributeColumn("t", TIME);
    CvSegmentMaster& master = package.segmentMaster();

    void addFive() {
        for (int n = 0; n < 5; ++n) ASSERT_EQ(master.addSegments(1024), n);
    }
    std::vector<int> lengths(CvColumn* c) const {
        std::vector<int> out;
        for (int n = 0; n < c->dataHolder()->nSegments(); ++n)
            out.push_back(c->dataHolder()->segment(n)->length());
        return out;
    }
};

TEST(SegmentMaster, NumbersAreReusedMostRecentlyFreedFirst) {
    struct Case {
        std::vector<int> deletes;
        std::vector<int> addsReturn;
        int countAfter;
    };
    const std::vector<Case> cases = {
        {{2}, {2}, 5},
        {{1, 3}, {3, 1}, 5},
        {{4}, {}, 4},
        {{3, 4}, {3}, 4},
        {{2, 2}, {2, 5}, 6},  // a second delete of a free number does nothing
    };
    for (const Case& c : cases) {
        Storage st;
        st.addFive();
        for (int n : c.deletes) st.master.deleteSegment(n);
        for (int expected : c.addsReturn) EXPECT_EQ(st.master.addSegments(1024), expected);
        EXPECT_EQ(st.master.numDataSegments(), c.countAfter);
        for (CvColumn* col : {st.i, st.d, st.s, st.t})
            EXPECT_EQ(col->dataHolder()->nSegments(), c.countAfter);
    }
}

TEST(SegmentMaster, DeletedInnerNumberLeavesEmptySegmentsEverywhere) {
    Storage st;
    st.addFive();
    st.master.deleteSegment(2);
    EXPECT_EQ(st.master.numDataSegments(), 5);
    EXPECT_EQ(st.master.freeNumbers(), std::vector<int>{2});
    for (CvColumn* col : {st.i, st.d, st.s, st.t}) {
        EXPECT_EQ(st.lengths(col), (std::vector<int>{1024, 1024, 0, 1024, 1024}));
        EXPECT_THROW(col->segment(2)->setNull(0), CvException);
    }
    EXPECT_THROW(st.i->segment(2)->intValue(0), CvException);
    // Beyond the handed-out numbers.
    EXPECT_THROW(st.i->segment(5), CvException);
}

TEST(SegmentMaster, RefusesBadLengthsAndTheNumberPast65535) {
    Storage st;
    for (int length : {0, -5}) {
        try {
            st.master.addSegments(length);
            ADD_FAILURE() << length;
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), "Cannot service request to add zero length segments.");
        }
    }
    EXPECT_EQ(st.master.numDataSegments(), 0);

    CvPackage wide("Wide", nullptr);
    CvColumn* c = wide.addAttributeColumn("x", INT);
    for (int n = 0; n < CvSegmentMaster::maxSegments; ++n) wide.segmentMaster().addSegments(1);
    EXPECT_EQ(wide.numDataSegments(), 65536);
    try {
        wide.segmentMaster().addSegments(1);
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_NE(std::string(e.why()).find("Wide"), std::string::npos) << e.why();
    }
    EXPECT_EQ(wide.numDataSegments(), 65536);
    EXPECT_EQ(c->dataHolder()->nSegments(), 65536);
    // A freed number is still handed out again.
    wide.deleteSegment(100);
    EXPECT_EQ(wide.segmentMaster().addSegments(1), 100);
}

TEST(SegmentMaster, NewColumnGetsTheSegmentsOfTheOthers) {
    Storage st;
    for (int n = 0; n < 3; ++n) st.master.addSegments(1024);
    st.master.deleteSegment(1);
    CvColumn* late = st.package.addAttributeColumn("late", INT);
    EXPECT_EQ(st.lengths(late), (std::vector<int>{1024, 0, 1024}));
    EXPECT_EQ(late->segment(0)->intValue(0), cvNullIntCell);
    EXPECT_EQ(late->segment(2)->intValue(1023), cvNullIntCell);
    // And the reused number gets a real segment in it too.
    EXPECT_EQ(st.master.addSegments(10), 1);
    EXPECT_EQ(late->segment(1)->length(), 10);
}

TEST(SegmentMaster, LastHolderGoneResetsTheMaster) {
    CvSegmentMaster master(nullptr);
    {
        CvIntData a(&master);
        CvStringData b(&master);
        master.addSegments(8);
        master.addSegments(8);
        master.deleteSegment(0);
        EXPECT_EQ(master.nHeads(), 2);
    }
    EXPECT_EQ(master.nHeads(), 0);
    EXPECT_EQ(master.numDataSegments(), 0);
    EXPECT_TRUE(master.freeNumbers().empty());
    // Without holders numbers are still counted.
    EXPECT_EQ(master.addSegments(4), 0);
    EXPECT_EQ(master.addSegments(4), 1);
}

TEST(Segments, CellsLoadFromTextAndCompareRaw) {
    Storage st;
    st.master.addSegments(4);
    for (CvColumn* col : {st.i, st.d, st.s, st.t}) {
        CvStringTokenizer f("|abc|2007/04/09 14:09:43|x", '|', 0, 0x7f);
        for (int row = 0; row < 4; ++row) col->segment(0)->read(row, f);
    }
    CvDataSegment* i = st.i->segment(0);
    EXPECT_EQ(i->intValue(0), cvNullIntCell);
    EXPECT_EQ(i->intValue(1), 0);     // "abc"
    EXPECT_EQ(i->intValue(2), 2007);  // leading integer
    EXPECT_EQ(st.d->segment(0)->doubleValue(0), cvNullDoubleCell);
    EXPECT_EQ(st.d->segment(0)->doubleValue(1), 0.0);
    EXPECT_TRUE(st.s->segment(0)->stringValue(0).isNull());
    EXPECT_EQ(st.s->segment(0)->stringValue(1), "abc");
    EXPECT_FALSE(st.t->segment(0)->timeValue(0).isValid());
    EXPECT_FALSE(st.t->segment(0)->timeValue(1).isValid());  // unreadable: null
    EXPECT_TRUE(st.t->segment(0)->timeValue(2).isValid());

    // Two null cells are equal for every type; type mismatches throw.
    st.master.addSegments(4);
    for (CvColumn* col : {st.i, st.d, st.s, st.t})
        EXPECT_EQ(col->rawCompare(CvRowRef{1, 0}, CvRowRef{1, 3}), 1);
    EXPECT_EQ(st.i->rawCompare(CvRowRef{0, 1}, CvRowRef{0, 2}), 0);
    EXPECT_THROW(st.i->segment(0)->setString(0, "x"), CvException);
    EXPECT_THROW(st.s->segment(0)->intValue(0), CvException);
    EXPECT_THROW(st.i->segment(0)->intValue(4), CvException);  // past the end
    EXPECT_THROW(st.i->segment(0)->setInt(-1, 1), CvException);
}

TEST(Segments, StringLookBackSharesTenRows) {
    CvStringSegment s(32);
    s.initialize();
    s.setString(9, RWEString("nine"));
    s.setString(11, RWEString("eleven"));
    s.setString(20, RWEString("eleven"));   // 9 rows back: shared
    s.setString(21, RWEString("nine"));     // 12 rows back: not found
    EXPECT_EQ(s.sharesText(20, 11), 1);
    EXPECT_EQ(s.sharesText(21, 9), 0);
    EXPECT_EQ(s.stringValue(21), "nine");
    // Changing one sharer leaves the other alone.
    s.setString(11, RWEString("other"));
    EXPECT_EQ(s.stringValue(20), "eleven");
    s.setString(12, static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.stringValue(12).isNull());
    s.setString(13, RWEString(""));
    EXPECT_TRUE(s.stringValue(13).isNull());
}

// Runs the child test of this program with the trace switch set; its standard error.
std::string tracedChild(const char* test) {
    tvtest::EnvVar on("CVG_SEGMENT_TRACE", "1");
    tvtest::EnvVar child("GWMODEL_TRACE_CHILD", "1");
    const tvtest::ProgramRun run = tvtest::runProgram(
        {"/proc/self/exe", std::string("--gtest_filter=SegmentTraceChild.") + test});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run.err;
}

TEST(SegmentTraceChild, AddAndDelete) {
    if (!std::getenv("GWMODEL_TRACE_CHILD")) GTEST_SKIP() << "run by SegmentTrace";
    Storage st;
    EXPECT_THROW(st.master.addSegments(0), CvException);
    st.addFive();
    st.master.deleteSegment(2);
    st.master.deleteSegment(2);
    st.master.deleteSegment(4);
    st.master.addSegments(1024);
}

TEST(SegmentTrace, LinesOfAddingAndDeleting) {
    const std::string err = tracedChild("AddAndDelete");
    for (const char* line :
         {"Creating segments of length 0", "New segmentIndex = 4, numDataSegments = 5",
          "Marking empty segment index = 2, numDataSegments = 5",
          "Deleting last data segment index = 4, numDataSegments = 4",
          "Using empty segment index 2", "CvSegmentMaster::deleteSegment()"})
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    // The second delete of 2 wrote nothing.
    size_t n = 0;
    for (size_t at = err.find("Deleting segmentIndex 2"); at != std::string::npos;
         at = err.find("Deleting segmentIndex 2", at + 1))
        ++n;
    EXPECT_EQ(n, 1u);
}

}  // namespace
