// The session memory of message queries with CPFM_HASH_AREA_SIZE=1000000 (set for this
// program, read once): 1000000 / 1024 kB, on a connection and on the message query's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "udrmaker/cpfailmessagegateway.h"
#include "cpfailenvfixture.h"

namespace {

class CPFailMemory : public udrtest::MessageEnvDb {};

TEST_F(CPFailMemory, TheSettingInKilobytes) {
    EXPECT_EQ(cpfmSessionMemoryStatement(), "SET work_mem = '976kB'");
    CvCPFailMessageGateway g(42, tvtest::envText("DBUSER"), "", tvtest::TestDatabase::instance().name());
    g.prepare(nullptr, nullptr, admin);
    EXPECT_EQ(rows(admin, "show work_mem"), (std::vector<std::string>{"976kB"}));
    EXPECT_EQ(udrtest::queryWorkMem(), (std::vector<std::string>{"976kB"}));
}

}  // namespace
