// Users and the user repository base: the directory lock against an independent process,
// configuration names, and the per-user texts in scratch folders.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <functional>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "hubcore/dsuser.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/peer.h"
#include "testing/scratch.h"

namespace {

class Repository : public UserRepository {
  public:
    using UserRepository::UserRepository;
    DSUser getUser(DataServerContext&, RWEString name) const override { return DSUser(name); }
};

std::unique_ptr<Repository> repository(const std::string& directory) {
    FormFileEntry clients;
    clients.readFromString(directory.empty() ? "(CLIENTS)"
                                             : ("(CLIENTS (DIRECTORY \"" + directory + "\"))").c_str());
    return std::make_unique<Repository>(clients);
}

std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const CvException& e) {
        return e.why();
    }
    return "";
}

TEST(DSUser, AttributesKeepTheirFirstPositionAndAdminIsExact) {
    DSUser user("u");
    user.setValue("A", "1");
    user.setValue("B", "2");
    user.setValue("A", "3");
    ASSERT_EQ(user.valueCount(), 2);
    EXPECT_EQ(user.name(0), "A");
    EXPECT_EQ(user.value(0), "3");
    EXPECT_EQ(user.name(1), "B");
    EXPECT_THROW(user.name(2), RWBoundsErr);
    EXPECT_THROW(user.value(-1), RWBoundsErr);
    EXPECT_EQ(user.getValue("missing"), "");
    EXPECT_EQ(user.id(), "DSUser");
    const struct {
        const char* type;
        bool admin;
    } cases[] = {{"admin", true}, {"AdMiN", true}, {"administrator", false}, {" admin", false},
                 {"admin ", false}, {"", false}};
    for (const auto& c : cases) {
        DSUser u("x");
        u.setValue("UserType", c.type);
        EXPECT_EQ(u.adminUser(), c.admin) << c.type;
    }
    EXPECT_FALSE(DSUser("Anna") == DSUser("anna"));
    EXPECT_TRUE(DSUser("anna") == DSUser("anna"));
}

TEST(UserRepository, ALockHeldByAnotherProcessMakesTheRepositoryInvalidAndLeavesTheFile) {
    tvtest::ScratchDir dir;
    const std::string lock = dir.file(".lock");
    {
        tvtest::PythonPeer holder(LOCK_HOLDER, {lock});
        ASSERT_EQ(holder.readLine(30), "LOCKED");
        tvtest::CaptureStderr trace;
        auto r = repository(dir.str());
        EXPECT_FALSE(r->isValid());
        EXPECT_NE(trace.text().find("User config directory lock file locked by another DataServer, "
                                    "or cannot be created"),
                  std::string::npos);
        r.reset();
        EXPECT_TRUE(std::filesystem::exists(lock));
        holder.stop();
    }
    {
        auto r = repository(dir.str());
        EXPECT_TRUE(r->isValid());
        struct stat st {};
        ASSERT_EQ(::stat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(lock));
}

// A repository removes only its own lock file: when the path has meanwhile become another
// server's lock file, that one stays.
TEST(UserRepository, TheEndRemovesOnlyTheOwnLockFile) {
    tvtest::ScratchDir dir;
    const std::string lock = dir.file(".lock");
    auto r = repository(dir.str());
    ASSERT_TRUE(r->isValid());
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    tvtest::PythonPeer holder(LOCK_HOLDER, {lock});
    ASSERT_EQ(holder.readLine(30), "LOCKED");
    r.reset();
    EXPECT_TRUE(std::filesystem::exists(lock));
    auto second = repository(dir.str());
    EXPECT_FALSE(second->isValid());
    holder.stop();
}

TEST(UserRepository, WithoutADirectoryNoTextIsStored) {
    auto r = repository("");
    EXPECT_TRUE(r->isValid());
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    DSUser user("u");
    EXPECT_EQ(message([&] { r->setUserConfig(context, user, "x"); }),
              "Not configured for user configuration storage");
    EXPECT_EQ(message([&] { r->getUserConfig(context, user); }),
              "Not configured for user configuration retrieval");
    EXPECT_EQ(message([&] { r->createUser(context, user); }), "User creation not implemented");
    EXPECT_EQ(message([&] { r->getIdList(context); }), "Obtaining list of users not implemented");
}

TEST(UserRepository, ConfigurationTextsRoundTripAndNamesStayInsideTheDirectory) {
    tvtest::ScratchDir dir;
    auto r = repository(dir.str());
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    DSUser user("anna");
    EXPECT_EQ(r->getUserConfig(context, user), "");
    const std::string text = std::string("no line end \x01\xff", 15);
    r->setUserConfig(context, user, text);
    EXPECT_EQ(r->getUserConfig(context, user).str(), text);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("anna").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // CONFIG names where to write, ConfigFile where to read.
    DSUser split("bob");
    split.setValue("CONFIG", "bob.cfg");
    r->setUserConfig(context, split, "written");
    EXPECT_EQ(tvtest::readText(dir.file("bob.cfg")), "written");
    EXPECT_EQ(r->getUserConfig(context, split), "");
    split.setValue("ConfigFile", dir.file("bob.cfg"));  // absolute, inside the directory
    EXPECT_EQ(r->getUserConfig(context, split), "written");

    for (const char* name : {"../x", "/etc/x", "a/b", "..", ".lock", "/etc/../x"}) {
        DSUser bad("u");
        bad.setValue("CONFIG", name);
        bad.setValue("ConfigFile", name);
        EXPECT_EQ(message([&] { r->setUserConfig(context, bad, "x"); }),
                  std::string("Invalid user configuration name: ") + name);
        EXPECT_EQ(message([&] { r->getUserConfig(context, bad); }),
                  std::string("Invalid user configuration name: ") + name);
    }
    EXPECT_EQ(message([&] { r->setUserConfig(context, DSUser("../up"), "x"); }),
              "Invalid user configuration name: ../up");
}

// A write that fails part-way (the file-size limit stops it, which binds root too) or a
// folder that refuses new files leaves the previous text whole.
TEST(UserRepository, AFailedWriteLeavesTheOldText) {
    tvtest::ScratchDir dir;
    auto r = repository(dir.str());
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    DSUser user("anna");
    r->setUserConfig(context, user, "old text");
    {
        const auto old = ::signal(SIGXFSZ, SIG_IGN);
        rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 4;
        ::setrlimit(RLIMIT_FSIZE, &small);
        const std::string failure = message([&] { r->setUserConfig(context, user, "new and longer text"); });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, old);
        EXPECT_EQ(failure, "Couldn't open config file: " + dir.file("anna"));
    }
    EXPECT_EQ(r->getUserConfig(context, user), "old text");
    if (::geteuid() != 0) {
        ::chmod(dir.str().c_str(), 0500);
        EXPECT_EQ(message([&] { r->setUserConfig(context, user, "new text"); }),
                  "Couldn't open config file: " + dir.file("anna"));
        ::chmod(dir.str().c_str(), 0700);
        EXPECT_EQ(r->getUserConfig(context, user), "old text");
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename() == "anna" || entry.path().filename() == ".lock")
            << entry.path();
}

}  // namespace
