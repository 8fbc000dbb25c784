// Database cookies: credentials and connection outcomes kept per owner and label.
#include "dbext/dbcookies.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbext/dbdescriptors.h"
#include "testing/capture.h"
#include "tracelog/trace.h"

namespace {

std::unique_ptr<DatabaseDescriptor> descriptor(const char* owner, const char* label,
                                               const char* user = "/", const char* password = "") {
    auto d = std::make_unique<DatabaseDescriptor>(owner);
    d->databaseLabel = label;
    d->userName = user;
    d->passWord = password;
    return d;
}

TEST(DatabaseCookies, SavedCredentialsReachTheNextDescriptorOfTheSameOwnerAndLabel) {
    DatabaseCookies store(13);
    auto first = descriptor("app", "main", "scott", "tiger");
    EXPECT_EQ(store.cookieExists(first.get()), 0);
    store.load(first.get());  // nothing to load
    EXPECT_EQ(first->userName, "scott");
    EXPECT_EQ(store.cookieExists(first.get()), 0);

    store.save(first.get());
    auto again = descriptor("app", "main");
    store.load(again.get());
    EXPECT_EQ(again->userName, "scott");
    EXPECT_EQ(again->passWord, "tiger");

    auto otherOwner = descriptor("tool", "main", "adams");
    store.load(otherOwner.get());
    EXPECT_EQ(otherOwner->userName, "adams");
    EXPECT_EQ(store.cookieExists(otherOwner.get()), 0);

    // The key is not escaped: "a$b" + "$" + "c" and "a" + "$" + "b$c" are one cookie.
    auto left = descriptor("a$b", "c", "shared", "pw");
    auto right = descriptor("a", "b$c");
    store.save(left.get());
    store.load(right.get());
    EXPECT_EQ(right->userName, "shared");
    EXPECT_EQ(store.findCookie(left.get(), 0), store.findCookie(right.get(), 0));
}

TEST(DatabaseCookies, OutcomesAreRecordedAndAFailureCreatesNoCredentials) {
    DatabaseCookies store(13);
    auto worked = descriptor("app", "ok", "scott", "tiger");
    EXPECT_EQ(store.failedConnection(worked.get()), 0);
    store.failedConnection(worked.get(), 0);  // success saves what worked
    auto reread = descriptor("app", "ok");
    store.load(reread.get());
    EXPECT_EQ(reread->userName, "scott");
    EXPECT_EQ(store.failedConnection(worked.get()), 0);

    store.failedConnection(worked.get(), 2);
    EXPECT_EQ(store.failedConnection(worked.get()), 2);
    store.load(reread.get());
    EXPECT_EQ(reread->passWord, "tiger");  // a later failure keeps the saved credentials

    // A failure recorded for a descriptor without a cookie: the cookie carries the flag
    // but no credentials, so a descriptor read later keeps its own.
    auto failed = descriptor("app", "bad", "adams", "secret");
    store.failedConnection(failed.get(), 1);
    EXPECT_EQ(store.cookieExists(failed.get()), 1);
    EXPECT_EQ(store.failedConnection(failed.get()), 1);
    auto fromFile = descriptor("app", "bad", "adams", "secret");
    store.load(fromFile.get());
    EXPECT_EQ(fromFile->userName, "adams");
    EXPECT_EQ(fromFile->passWord, "secret");
    store.failedConnection(fromFile.get(), 0);  // then it works: now it has credentials
    auto later = descriptor("app", "bad", "/", "");
    store.load(later.get());
    EXPECT_EQ(later->userName, "adams");
    EXPECT_EQ(store.failedConnection(later.get()), 0);
}

TEST(DatabaseCookies, ManyMoreCookiesThanBucketsAreAllFound) {
    DatabaseCookies store(3);
    std::vector<std::unique_ptr<DatabaseDescriptor>> ds;
    for (int i = 0; i < 200; ++i) {
        const std::string label = "db" + std::to_string(i);
        ds.push_back(descriptor("app", label.c_str(), label.c_str()));
        store.failedConnection(ds.back().get(), i % 7);
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(store.failedConnection(ds[i].get()), i % 7) << i;
        auto d = descriptor("app", ("db" + std::to_string(i)).c_str());
        store.load(d.get());
        EXPECT_EQ(d->userName, i % 7 == 0 ? ds[i]->userName : RWEString("/")) << i;
    }
}

TEST(DatabaseCookies, TraceLinesNameTheKeyAndUserButNeverThePassword) {
    CvEnvironment("CV_DBCOOKIES_TRACE").putEnv("1");
    DatabaseCookies store(13);
    auto d = descriptor("app", "main", "scott", "tiger");
    tvtest::captureStdout();
    store.load(d.get());  // no cookie: no line
    store.save(d.get());
    store.load(d.get());
    store.failedConnection(d.get(), 1);
    const std::string out = tvtest::capturedStdout();
    CvEnvironment("CV_DBCOOKIES_TRACE").putEnv(nullptr);
    EXPECT_EQ(out,
              "CV_DBCOOKIES_TRACE: Updated cookie app$main scott\n"
              "CV_DBCOOKIES_TRACE: Updated Descriptor app$main scott\n"
              "CV_DBCOOKIES_TRACE: Failed connection for cookie app$main scott\n");
}

}  // namespace
