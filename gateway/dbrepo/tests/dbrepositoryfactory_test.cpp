// The repository factory chain: which repository each type makes, the refusals, and the
// connection policy handed down.
#include "dbrepo/dbrepositoryfactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbrepo/dbrepository.h"
#include "kit/db.h"
#include "edsrepo/edsasciirepository.h"
#include "gwmodel/package.h"
#include "gwmodel/stdrepositories.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "testing/thrown.h"

namespace {

// Exposes the external-data-source factory alone.
class EdsFactory : public CvEDSRepositoryFactory {
  public:
    explicit EdsFactory(int policy) : CvEDSRepositoryFactory(policy) {}
};

TEST(DbRepositoryFactory, MakesEveryTypeAndRefusesOthers) {
    CvPackage package("EDS_42", nullptr);
    CvDbRepositoryFactory factory(1024, nullptr, 1, nullptr);
    auto make = [&](int type) {
        return std::unique_ptr<CvRepository>(
            factory.create(static_cast<CvRepository::Type>(type), &package));
    };
    EXPECT_NE(dynamic_cast<CvASCIIRepository*>(make(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<CvXMLRepository*>(make(2).get()), nullptr);
    EXPECT_NE(dynamic_cast<CvDbRepository*>(make(3).get()), nullptr);
    EXPECT_NE(dynamic_cast<CvEDSAsciiRepository*>(make(4).get()), nullptr);
    for (int type : {0, 6}) {
        const std::string message = tvtest::messageOf([&] { make(type); });
        EXPECT_EQ(message, "Unknown repository type: " + std::to_string(type));
    }

    // The middle of the chain hands the database type on to the standard factory.
    EdsFactory eds(0);
    const std::string refused = tvtest::messageOf(
        [&] { delete eds.create(CvRepository::DATABASE, &package); });
    EXPECT_EQ(refused, "Unknown repository type: 3");
}

TEST(DbRepositoryFactory, PolicyHandedDownUnlessConfigured) {
    CvPackage package("EDS_42", nullptr);
    for (int policy : {0, 1}) {
        CvDbRepositoryFactory factory(4096, nullptr, policy, nullptr);
        std::unique_ptr<CvRepository> db(factory.create(CvRepository::DATABASE, &package));
        std::unique_ptr<CvRepository> eds(factory.create(CvRepository::EDSASCII, &package));
        auto* dbRepo = dynamic_cast<CvDbRepository*>(db.get());
        auto* edsRepo = dynamic_cast<CvEDSRepository*>(eds.get());
        ASSERT_TRUE(dbRepo && edsRepo);
        EXPECT_EQ(dbRepo->connectionPolicy(), policy);
        EXPECT_EQ(edsRepo->policy(), policy);
        if (policy == 1) {
            CvNamedValuePairs pooled;
            pooled.add("ConnectionPolicy", "pooled");
            db->configure(pooled);
            eds->configure(pooled);
            EXPECT_EQ(dbRepo->connectionPolicy(), 0);
            EXPECT_EQ(edsRepo->policy(), 0);
        }
    }
}

TEST(DbRepositoryFactory, BadPackageNameLeavesNothing) {
    CvPackage package("EDS", nullptr);
    CvDbRepositoryFactory factory(1024, nullptr, 1, nullptr);
    const std::string message = tvtest::messageOf(
        [&] { delete factory.create(CvRepository::EDSASCII, &package); });
    EXPECT_EQ(message, "Badly formed package name: EDS");
}

}  // namespace
