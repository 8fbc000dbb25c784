// Repositories: loads between cancellation points with tidying on every failure kind, the
// completion told once, configuration, upload, type names and counted factory handles.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/repository.h"
#include "gwmodel/updaters.h"
#include "gwtest.h"
#include "kit/exceptions.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "threadkit/completion.h"

namespace {

// Reads `count` objects, then fails as told (or waits for cancellation).
class Scripted : public CvRepository {
  public:
    enum Ending { Fine, Kit, Waits };
    Scripted(CvPackage* p, int count, Ending ending)
        : CvRepository(p), count_(count), ending_(ending) {}
    void xmlSchema(CvXMLElement*, int) override {}
    int read() override {
        for (int i = 0; i < count_; ++i) objectList().append(package()->createObject());
        if (ending_ == Kit) throw RWxmsg("disk gone");
        while (ending_ == Waits) {
            reading = true;
            rwServiceCancellation();
        }
        return objectList().entries();
    }
    std::atomic<bool> reading{false};

  private:
    int count_;
    Ending ending_;
};

struct Fixture {
    CvPackage p{"P", nullptr};
    CvColumn* x = p.addAttributeColumn("x", INT);
    CvThrCompletion done;
};

TEST(Repository, LoadsAndUploadsWithTheCompletionTold) {
    Fixture f;
    Scripted r(&f.p, 3, Scripted::Fine);
    EXPECT_EQ(r.load(&f.done), 3);
    EXPECT_EQ(f.done.notified(), 1);
    EXPECT_EQ(f.p.nFilterables(), 0);  // read never adds to the package
    r.uploadObjects(nullptr);
    EXPECT_EQ(f.p.nFilterables(), 3);
    EXPECT_EQ(r.objectList().entries(), 0);
    EXPECT_EQ(r.load(nullptr), 3);
    r.uploadObjects(nullptr);  // replace by default
    EXPECT_EQ(f.p.nFilterables(), 3);
}

// An upload hands the batch's references to the package where the batch becomes its
// content: the same content, free list and reference counts as an update that copies the
// batch and a clear of it after.
TEST(Repository, UploadsEndAsAnUpdateAndAClearOfTheBatch) {
    auto counts = [](const CvObjectList& list) {
        std::vector<std::pair<const CvObjectBody*, unsigned>> out;
        for (const CvObjectBody* o : list.objects()) out.emplace_back(o, o->referenceCount());
        return out;
    };
    CvAppendUpdater append;
    CvReplaceUpdater replace;
    for (CvPackageUpdater* updater : {static_cast<CvPackageUpdater*>(&append),
                                      static_cast<CvPackageUpdater*>(&replace)}) {
        Fixture uploaded, copied;
        Scripted r(&uploaded.p, 3, Scripted::Fine);
        Scripted s(&copied.p, 3, Scripted::Fine);
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(r.load(nullptr), 3);
            ASSERT_EQ(s.load(nullptr), 3);
            r.uploadObjects(updater);
            updater->update(copied.p, s.objectList());
            s.objectList().clear();
            EXPECT_EQ(r.objectList().entries(), 0);
            EXPECT_EQ(uploaded.p.nFilterables(), copied.p.nFilterables()) << round;
            EXPECT_EQ(uploaded.p.freeList().entries(), copied.p.freeList().entries()) << round;
            auto a = counts(uploaded.p.objects());
            auto b = counts(copied.p.objects());
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].second, b[i].second) << round << " " << i;
        }
        EXPECT_EQ(uploaded.p.nFilterables(), updater == &append ? 9 : 3);
    }
}

TEST(Repository, KitErrorComesBackAsCvExceptionNamingThePackage) {
    Fixture f;
    Scripted r(&f.p, 5, Scripted::Kit);
    try {
        r.load(&f.done);
        FAIL() << "no exception";
    } catch (const CvException& e) {
        EXPECT_NE(std::string(e.why()).find("disk gone"), std::string::npos);
        EXPECT_NE(std::string(e.context().data()).find("P"), std::string::npos);
    }
    EXPECT_EQ(r.objectList().entries(), 0);
    EXPECT_EQ(f.p.freeList().entries(), 1024);  // the five are back with their segment
    EXPECT_EQ(f.done.notified(), 1);
}

TEST(Repository, CancellingTheLoadingThreadTidiesAndTellsTheCompletion) {
    Fixture f;
    Scripted r(&f.p, 4, Scripted::Waits);
    bool cancelled = false;
    RWThread t = RWThreadFunction::make([&] {
        try {
            r.load(&f.done);
        } catch (const RWCancellation&) {
            cancelled = true;
            throw;
        }
    });
    t.start();
    while (!r.reading) std::this_thread::yield();
    EXPECT_EQ(t.requestCancellation(60000), RW_THR_COMPLETED);
    t.join();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(t.canceled());
    EXPECT_EQ(r.objectList().entries(), 0);
    EXPECT_EQ(f.done.notified(), 1);
}

TEST(Repository, ConfigurationTakesTheLastUploader) {
    Fixture f;
    Scripted r(&f.p, 0, Scripted::Fine);
    CvNamedValuePairs pairs;
    pairs.add("Uploader", "append");
    pairs.add("Comment", "hello");
    pairs.add("Other", "ignored");
    pairs.add("Uploader", "MERGE");
    r.configure(pairs);
    EXPECT_NE(dynamic_cast<CvMergeUpdater*>(r.updater()), nullptr);
    EXPECT_EQ(r.comment(), "hello");
    CvNamedValuePairs bad;
    bad.add("Uploader", "bogus");
    EXPECT_EQ(gwtest::why([&] { r.configure(bad); }), "Unknown package updater type: bogus");
}

TEST(Repository, TypeNamesAndOrder) {
    EXPECT_EQ(CvRepository::getType("ASCII"), CvRepository::ASCII);
    EXPECT_EQ(CvRepository::getType("XML"), CvRepository::XML);
    EXPECT_EQ(CvRepository::getType("EDSODBC"), CvRepository::EDSODBC);
    EXPECT_EQ(CvRepository::getType("ascii"), CvRepository::UNKNOWN);
    EXPECT_EQ(CvRepository::getType("ASCII "), CvRepository::UNKNOWN);
    EXPECT_EQ(CvRepository::getTypeString(static_cast<CvRepository::Type>(7)), "UNKNOWN");
    EXPECT_EQ(CvRepository::getTypeString(CvRepository::DATABASE), "DATABASE");
    CvPackage a("Ab", nullptr), b("Abc", nullptr);
    Scripted ra(&a, 0, Scripted::Fine), rb(&b, 0, Scripted::Fine);
    EXPECT_LT(ra.compareTo(&rb), 0);
    EXPECT_GT(rb.compareTo(&ra), 0);
    EXPECT_EQ(ra.hash(), RWEString("Ab").hash(RWCString::exact));
}

struct Counted : CvRepositoryFactoryImp {
    static inline int alive = 0;
    Counted() { ++alive; }
    ~Counted() override { --alive; }
    CvRepository* create(CvRepository::Type type, CvPackage* p) override {
        return type == CvRepository::ASCII ? new Scripted(p, 0, Scripted::Fine) : nullptr;
    }
};

TEST(Repository, FactoryHandlesShareTheImplementation) {
    {
        auto first = std::make_unique<CvRepositoryFactory>(new Counted);
        CvRepositoryFactory second(*first);
        second = second;
        EXPECT_EQ(Counted::alive, 1);
        first.reset();
        EXPECT_EQ(Counted::alive, 1);
        CvPackage p("P", nullptr);
        std::unique_ptr<CvRepository> r(second.create(CvRepository::ASCII, &p));
        EXPECT_EQ(r->name(), "P");
    }
    EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
