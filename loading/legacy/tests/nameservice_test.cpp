// The name-service client's own files: the server list and the registry copies of
// registered services.
#include "legacy/nameservice.h"

#include "internal.h"
#include "legacyroot.h"

#include "testing/socket.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using tvtest::EnvVar;
using tvtest::readText;

namespace {

struct NameService : LegacyRoot {
    void TearDown() override {
        legacy::resetNameService();
        LegacyRoot::TearDown();
    }
    std::string registryFile(int kind) const {
        return root.file(".registry/" + std::to_string(getpid()) + "." + std::to_string(kind));
    }
};

TEST_F(NameService, ARegistrationLeavesACopyThatReadsBackEqual) {
    service_node r{};
    r.kind = CVCNS_DISPLAYS;
    r.name = strdup("d1");
    r.text = strdup("some text");
    r.count = 7;
    EXPECT_EQ(cvcns_register(&r), 6);  // no domain: nobody answers, the copy is kept
    std::string path = registryFile(CVCNS_DISPLAYS);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(root.file(".registry").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    service_node* back = load_svc(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->kind, r.kind);
    EXPECT_STREQ(back->name, "d1");
    EXPECT_STREQ(back->host, myNodeName());
    EXPECT_STREQ(back->root, root.str().c_str());
    EXPECT_STREQ(back->text, "some text");
    EXPECT_EQ(back->count, 7);
    EXPECT_EQ(back->uid, static_cast<int>(getuid()));
    EXPECT_EQ(back->pid, static_cast<int>(getpid()));
    freeService(back);

    // A withdrawal removes the copy.
    r.status = 1;
    cvcns_register(&r);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    emptyService(&r);
}

TEST_F(NameService, ASymlinkPlantedAtTheCopysNameIsReplacedNotFollowed) {
    ::mkdir(root.file(".registry").c_str(), 0755);
    root.write("victim", "untouched");
    std::string path = registryFile(CVCNS_SYSTEMS);
    ASSERT_EQ(::symlink(root.file("victim").c_str(), path.c_str()), 0);
    service_node r{};
    r.kind = CVCNS_SYSTEMS;
    r.name = strdup("sys1");
    r.pid = static_cast<int>(getpid());
    EXPECT_EQ(save_svc(&r), 0);
    EXPECT_EQ(readText(root.file("victim")), "untouched");
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    service_node* back = load_svc(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->name, "sys1");
    freeService(back);
    emptyService(&r);

    // Nothing to read from a file that is not a record.
    root.write("garbage", "xy");
    EXPECT_EQ(load_svc(root.file("garbage").c_str()), nullptr);
}

TEST_F(NameService, ServerNamesLongerThanASlotAreSkipped) {
    tvtest::DeadPort dead;
    EnvVar ports("CVC_RPC_PORTS", "0x22400001/1/tcp=" + dead.text());
    root.write("DistNS", "# servers\nabcdefghij more\n127.0.0.1\n");
    EXPECT_EQ(cvcns_is_local(), 0);
    EXPECT_EQ(cvcns_down(), 1);
    std::string log = readText(root.file("statlog"));
    EXPECT_NE(log.find("Name server abcdefghij is longer than 9 characters: skipped"),
              std::string::npos);
    EXPECT_EQ(log.find("not found in hosts database"), std::string::npos);
}

}  // namespace
