// The file user repository over user files in scratch folders: loading, the rewrite after
// each change (hashed passwords, a fresh digest, 0600), failed rewrites that keep the old
// file and the old list, clear passwords hashed when the file is read, a second process
// on the directory's lock, and a writer killed in the middle of a rewrite.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "hubcore/userrepositories.h"
#include "kitext/exception.h"
#include "passwordhash.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/peer.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

std::unique_ptr<FileUserRepository> repository(const tvtest::ScratchDir& dir, const std::string& extra = "") {
    FormFileEntry clients;
    const std::string text = "(CLIENTS (DIRECTORY \"" + dir.str() + "\") (IDFILE \"" + dir.file("users") +
                             "\") (PASSWORD)" + extra + ")";
    EXPECT_EQ(clients.readFromString(text.c_str()), 1);
    return std::make_unique<FileUserRepository>(clients, 1);
}

DSUser user(const char* name, std::initializer_list<std::pair<const char*, const char*>> values) {
    DSUser u(name);
    for (const auto& v : values) u.setValue(v.first, v.second);
    return u;
}

const char* const twoUsers =
    "(CLIENTS\n"
    "  (CLIENT anna (Password a1) (UserType admin) (Password a2))\n"
    "  (CLIENT bob (Password b1) (CONFIG bob.cfg))\n"
    "  (DIGEST \"not the digest\"))\n";

TEST(FileUserRepository, LoadsClientEntriesInFileOrderWithoutCheckingTheDigest) {
    tvtest::ScratchDir dir;
    dir.write("users", twoUsers);
    auto r = repository(dir);
    ASSERT_TRUE(r->isValid());
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    RWTPtrOrderedVector<RWEString> names = r->getIdList(context);
    ASSERT_EQ(names.entries(), 2u);
    EXPECT_EQ(*names[0], "anna");
    EXPECT_EQ(*names[1], "bob");
    names.clearAndDestroy();
    const DSUser anna = r->getUser(context, "anna");
    ASSERT_EQ(anna.valueCount(), 2);
    EXPECT_EQ(anna.name(0), "Password");
    EXPECT_TRUE(hubcore::passwordMatches("a2", anna.value(0)));  // the later value, hashed
    EXPECT_EQ(tvtest::messageOf([&] { r->getUser(context, "ANNA"); }), "User not found: ANNA");
}

TEST(FileUserRepository, ADamagedFileLoadsTheUsersBeforeTheDamage) {
    tvtest::ScratchDir dir;
    // carol's entry is cut off before her password's value: she is not loaded (her
    // password would read as empty).
    dir.write("users", "(CLIENTS (CLIENT anna (Password a)) (CLIENT bob (Password b)) (CLIENT carol (Password");
    tvtest::CaptureStderr errors;
    auto r = repository(dir);
    ASSERT_TRUE(r->isValid());
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    EXPECT_TRUE(hubcore::passwordMatches("b", r->getUser(context, "bob").getValue("Password")));
    EXPECT_THROW(r->getUser(context, "carol"), CvException);
}

TEST(FileUserRepository, WithoutDirectoryOrIdFileTheRepositoryIsInvalid) {
    tvtest::ScratchDir dir;
    dir.write("users", twoUsers);
    for (const std::string& text : {"(CLIENTS (IDFILE \"" + dir.file("users") + "\"))",
                                   "(CLIENTS (DIRECTORY \"" + dir.str() + "\"))"}) {
        FormFileEntry clients;
        clients.readFromString(text.c_str());
        FileUserRepository r(clients, 0);
        EXPECT_FALSE(r.isValid()) << text;
    }
    // A missing file gives a valid, empty repository; the first creation makes the file.
    tvtest::ScratchDir empty;
    auto r = repository(empty);
    ASSERT_TRUE(r->isValid());
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    r->createUser(context, DSUser("first"));
    EXPECT_TRUE(std::filesystem::exists(empty.file("users")));
}

TEST(FileUserRepository, CreationAppendsTheUserWithAHashAndAFreshDigest) {
    tvtest::ScratchDir dir;
    dir.write("users", twoUsers);
    auto r = repository(dir);
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    const DSUser answered = r->createUser(context, user("bob2", {{"Password", "b1"}, {"UserType", "user"}}));
    EXPECT_EQ(answered.getValue("Password").view().substr(0, 3), "$6$");

    const std::string written = tvtest::readText(dir.file("users"));
    EXPECT_EQ(written.find("b1\""), std::string::npos);
    FormFileEntry top;
    ASSERT_EQ(top.readFromString(written.c_str()), 1) << written;
    ASSERT_EQ(top.numberOfNodes(), 4);
    FormFileEntry* last = top.entry(2);
    EXPECT_EQ(last->name(), "CLIENT");
    EXPECT_EQ(RWEString(last->string(0)), "bob2");
    EXPECT_EQ(RWEString(last->entry(0)->string(0)).view().substr(0, 3), "$6$");
    EXPECT_TRUE(hubcore::passwordMatches("b1", RWEString(last->entry(0)->string(0))));
    EXPECT_EQ(top.entry(3)->name(), "DIGEST");
    EXPECT_EQ(top.verifyDigest("DIGEST"), 1);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("users").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(tvtest::messageOf([&] { r->createUser(context, DSUser("bob2")); }),
              "Creation failure.  User already exists: bob2");
    EXPECT_EQ(tvtest::readText(dir.file("users")), written);
    // Nothing of the rewrite is left beside the user file.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2);  // users and .lock
}

TEST(FileUserRepository, ModificationReplacesEveryAttributeAndDeletionRemoves) {
    tvtest::ScratchDir dir;
    dir.write("users", twoUsers);
    auto r = repository(dir);
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    r->modifyUser(context, user("bob", {{"Password", "b2"}}));
    const DSUser bob = r->getUser(context, "bob");
    ASSERT_EQ(bob.valueCount(), 1);
    EXPECT_TRUE(hubcore::passwordMatches("b2", bob.getValue("Password")));
    EXPECT_EQ(tvtest::messageOf([&] { r->modifyUser(context, DSUser("nobody")); }),
              "Modification failure.  User doesn't exist: nobody");
    EXPECT_EQ(tvtest::messageOf([&] { r->deleteUser(context, DSUser("nobody")); }),
              "Deletion failure.  User doesn't exist: nobody");
    r->deleteUser(context, DSUser("anna"));
    r->deleteUser(context, DSUser("bob"));
    FormFileEntry top;
    ASSERT_EQ(top.readFromString(tvtest::readText(dir.file("users")).c_str()), 1);
    ASSERT_EQ(top.numberOfNodes(), 1);
    EXPECT_EQ(top.entry(0)->name(), "DIGEST");
    EXPECT_EQ(tvtest::messageOf([&] { r->getUser(context, "bob"); }), "User not found: bob");
}

// A rewrite that cannot complete (a read-only folder, a file-size limit that cuts the
// text short) fails the change, leaves the file as it was and the list too: the user
// that was not created does not exist.
TEST(FileUserRepository, AFailedRewriteKeepsTheFileAndTheList) {
    tvtest::ScratchDir dir;
    dir.write("users", twoUsers);
    auto r = repository(dir);
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    const std::string before = tvtest::readText(dir.file("users"));
    const std::string failure = "User Configuration - couldn't write file: " + dir.file("users");

    ASSERT_EQ(::chmod(dir.str().c_str(), 0555), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    const std::string readOnly = tvtest::messageOf([&] { r->createUser(context, user("carol", {{"Password", "c"}})); });
    const std::string modified = tvtest::messageOf([&] { r->modifyUser(context, DSUser("bob")); });
    if (root) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    ::chmod(dir.str().c_str(), 0700);
    EXPECT_EQ(readOnly, failure);
    EXPECT_EQ(modified, failure);
    EXPECT_EQ(tvtest::readText(dir.file("users")), before);
    EXPECT_EQ(tvtest::messageOf([&] { r->getUser(context, "carol"); }), "User not found: carol");
    EXPECT_EQ(r->getUser(context, "bob").getValue("CONFIG"), "bob.cfg");

    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 16;
    auto old = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string cut = tvtest::messageOf([&] { r->deleteUser(context, DSUser("anna")); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old);
    EXPECT_EQ(cut, failure);
    EXPECT_EQ(tvtest::readText(dir.file("users")), before);
    EXPECT_EQ(r->getUser(context, "anna").getValue("UserType"), "admin");
    // The next change writes the list as it stands.
    r->createUser(context, DSUser("dave"));
    auto again = repository(dir);
    EXPECT_EQ(again->getUser(context, "anna").getValue("UserType"), "admin");
    EXPECT_EQ(again->getUser(context, "dave").username(), "dave");
}

TEST(FileUserRepository, ClearPasswordsAreHashedWhenTheFileIsRead) {
    tvtest::ScratchDir dir;
    dir.write("users", twoUsers);
    auto r = repository(dir);
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    const RWEString stored = r->getUser(context, "bob").getValue("Password");
    EXPECT_TRUE(hubcore::isPasswordHash(stored));
    EXPECT_TRUE(hubcore::passwordMatches("b1", stored));
    EXPECT_EQ(r->getUser(context, "bob").getValue("CONFIG"), "bob.cfg");
    // On disk before anyone logged in; the hash itself may hold "b1" by chance.
    const std::string written = tvtest::readText(dir.file("users"));
    EXPECT_EQ(written.find("(Password b1)"), std::string::npos) << written;
    EXPECT_EQ(written.find("(Password a2)"), std::string::npos) << written;
    EXPECT_NE(written.find(stored.data()), std::string::npos);
    // Read again: the hashes are kept as they are.
    auto again = repository(dir);
    EXPECT_EQ(again->getUser(context, "bob").getValue("Password"), stored);
}

TEST(FileUserRepository, ASecondProcessHoldingTheLockMakesTheRepositoryInvalid) {
    tvtest::ScratchDir dir;
    dir.write("users", twoUsers);
    tvtest::PythonPeer holder(LOCK_HOLDER, {dir.file(".lock")});
    ASSERT_EQ(holder.readLine(30), "LOCKED");
    tvtest::CaptureStderr trace;
    auto r = repository(dir);
    EXPECT_FALSE(r->isValid());
    holder.stop();
}

// A process rewriting a user file of 10,000 users, killed at some moment after its first
// rewrite: the file is the last whole one (its digest holds).
TEST(FileUserRepository, AWriterKilledInARewriteLeavesAWholeFile) {
    tvtest::ScratchDir dir;
    std::string text = "(CLIENTS\n";
    for (int i = 0; i < 10000; ++i)
        text += "  (CLIENT u" + std::to_string(i) + " (Password \"$6$x$y\") (UserType user))\n";
    text += ")\n";
    dir.write("users", text);
    for (int round = 0; round < 3; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            auto r = repository(dir);
            DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
            if (!r->isValid()) ::_exit(3);
            // Ready once its first rewrite is done: the kill then comes in a later one,
            // however slow the machine.
            for (int i = 0;; ++i) {
                try {
                    r->createUser(context, DSUser("n" + std::to_string(round) + "_" + std::to_string(i)));
                } catch (...) {
                    ::_exit(4);
                }
                if (i == 0) ::write(ready[1], "R", 1);
            }
        }
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 110 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string after = tvtest::readText(dir.file("users"));
        FormFileEntry top;
        ASSERT_EQ(top.readFromString(after.c_str()), 1) << round;
        EXPECT_EQ(top.verifyDigest("DIGEST"), 1) << round;
        EXPECT_GE(top.numberOfNodes(), 10001);
        ::unlink(dir.file(".lock").c_str());
    }
}

}  // namespace
