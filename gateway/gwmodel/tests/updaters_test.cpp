// Package updaters: append, replace and merge lists, identity of unchanged merged objects,
// key order, failures that leave the package alone, names in any case, the upload trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gwmodel/indexes.h"
#include "gwmodel/package.h"
#include "gwmodel/updaters.h"
#include "gwtest.h"
#include "kitext/exception.h"
#include "testing/capture.h"
#include "testing/program.h"

namespace {

using gwtest::why;

// A package of (k INT, v STRING) with a unique hashed index on k.
struct Keyed {
    CvPackage p{"P", nullptr};
    CvColumn* k = p.addAttributeColumn("k", INT);
    CvColumn* v = p.addAttributeColumn("v", STRING);

    explicit Keyed(bool indexed = true) {
        if (indexed) p.addIndex("byK", "unique", "hashed")->addField("k");
    }
    // New objects, not yet in the package.
    CvObjectList batch(const std::vector<std::pair<int, std::string>>& rows) {
        CvObjectList list;
        for (const auto& [key, text] : rows) {
            CvObjectBody* o = p.createObject();
            k->setUnknownType(o->rowRef(), std::to_string(key).c_str());
            v->setUnknownType(o->rowRef(), text.c_str());
            list.append(o);
        }
        return list;
    }
    void put(const char* updater, const std::vector<std::pair<int, std::string>>& rows) {
        CvObjectList list = batch(rows);
        std::unique_ptr<CvPackageUpdater> u(CvPackageUpdaterFactory::createUpdater(updater));
        u->update(p, list);
        p.buildIndexes();
    }
    std::string cell(CvColumn* c, CvObjectBody* o) const {
        CvDataSegment* s = c->segment(o->rowRef().segment);
        if (c == k) return std::to_string(s->intValue(o->rowRef().row));
        return s->stringValue(o->rowRef().row).data();
    }
    std::string content() const {
        std::string s;
        for (CvObjectBody* o : p.objects().objects()) s += cell(k, o) + ":" + cell(v, o) + " ";
        return s;
    }
};

TEST(Updaters, AppendKeepsCurrentAndAddsBatch) {
    Keyed kp;
    kp.put("append", {{1, "a"}});
    kp.put("APPEND", {{3, "c"}, {2, "b"}});
    EXPECT_EQ(kp.content(), "1:a 3:c 2:b ");
    EXPECT_EQ(kp.p.freeList().entries() % 1024, 1024 - 3);
}

TEST(Updaters, ReplaceFreesEverythingCurrent) {
    Keyed kp;
    kp.put("replace", {{1, "a"}, {2, "b"}});
    const int freeBefore = kp.p.freeList().entries();
    kp.put("Replace", {});
    EXPECT_EQ(kp.content(), "");
    EXPECT_EQ(kp.p.freeList().entries(), freeBefore + 2);
}

TEST(Updaters, MergeKeepsUnchangedReplacesChangedAndOrdersByKey) {
    Keyed kp;
    kp.put("merge", {{3, "c"}, {1, "a"}, {2, "b"}});  // empty package: as given
    EXPECT_EQ(kp.content(), "3:c 1:a 2:b ");
    CvObjectBody* two = kp.p.objects()[2];
    CvObjectBody* three = kp.p.objects()[0];
    const int freeBefore = kp.p.freeList().entries();
    kp.put("merge", {{4, "d"}, {3, "C"}, {2, "b"}});
    EXPECT_EQ(kp.content(), "2:b 3:C 4:d ");
    EXPECT_EQ(kp.p.objects()[0], two);
    EXPECT_NE(kp.p.objects()[1], three);
    // The batch took three free objects; 1, the old 3 and the batch's twin of 2 came back.
    EXPECT_EQ(kp.p.freeList().entries(), freeBefore);
}

TEST(Updaters, MergeOfIdenticalBatchKeepsEveryObject) {
    Keyed kp;
    kp.put("replace", {{1, "a"}, {2, "b"}});
    const std::vector<CvObjectBody*> before = kp.p.objects().objects();
    kp.put("merge", {{2, "b"}, {1, "a"}});
    EXPECT_EQ(kp.p.objects().objects(), before);
}

TEST(Updaters, FailuresLeaveThePackageAlone) {
    Keyed bare(false);
    bare.put("replace", {{1, "a"}});
    CvObjectList list = bare.batch({{2, "b"}});
    CvMergeUpdater merge;
    EXPECT_EQ(why([&] { merge.update(bare.p, list); }),
              "Cannot do Merge Update on package P. It has no unique indexes");
    EXPECT_EQ(bare.content(), "1:a ");

    Keyed kp;
    kp.put("replace", {{1, "a"}});
    CvObjectList twice = kp.batch({{2, "b"}, {2, "c"}});
    EXPECT_THROW(merge.update(kp.p, twice), CvException);
    EXPECT_EQ(kp.content(), "1:a ");

    EXPECT_EQ(why([] { delete CvPackageUpdaterFactory::createUpdater("bogus"); }),
              "Unknown package updater type: bogus");
    EXPECT_EQ(why([] { delete CvPackageUpdaterFactory::createUpdater(""); }),
              "Unknown package updater type: ");
    std::unique_ptr<CvPackageUpdater> d(CvPackageUpdaterFactory::createDefault());
    EXPECT_NE(dynamic_cast<CvReplaceUpdater*>(d.get()), nullptr);
}

TEST(Updaters, DiffHandlerPrintsKeys) {
    tvtest::CaptureStdout out;
    CvIntKey one(1, nullptr);
    CvIntKey two(2, nullptr);
    CvObjectDiffHandler h;
    h.added(&one);
    h.removed(&two);
    h.changed(&one, &two);
    EXPECT_EQ(out.take(), "ADDED: 1\nREMOVED: 2\nCHANGED: 1\n");
}

TEST(UpdaterTraceChild, Merge) {
    if (!std::getenv("GWMODEL_TRACE_CHILD")) GTEST_SKIP() << "run by UpdaterTrace";
    Keyed kp;
    kp.put("replace", {{1, "a"}, {2, "b"}, {3, "c"}});
    kp.put("merge", {{2, "b"}, {3, "C"}, {4, "d"}});
}

TEST(UpdaterTrace, MergeCounts) {
    const tvtest::ProgramRun run =
        gwtest::traceChild("CVG_UPLOAD_TRACE", "UpdaterTraceChild.Merge");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("CvReplaceUpdater::update()"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("P: Added/Changed=2, Removed=2, Freed=3, Current=3"), std::string::npos)
        << run.err;
}

}  // namespace
