#include "kitext/model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/exceptions.h"

namespace {
// Records what it was told; optionally deregisters another client when told.
class Client : public RWEModelClient {
  public:
    explicit Client(std::vector<std::string>* log, const char* name) : log_(log), name_(name) {}
    void updateFrom(RWEModel* model, RWEModelChangeType type) override {
        log_->push_back(name_ + ":" + RWEModel::typeNames()[type]);
        if (victim_) victim_->deregisterFrom(model);
        RWEModelClient::updateFrom(model, type);
    }
    Client* victim_ = nullptr;

  private:
    std::vector<std::string>* log_;
    std::string name_;
};
}  // namespace

TEST(RWEModel, TypeNames) {
    EXPECT_STREQ(RWEModel::typeNames()[0], "PRE_CLEAR");
    EXPECT_STREQ(RWEModel::typeNames()[DESTROYING], "DESTROYING");
}

TEST(RWEModel, RegistrationsAreCounted) {
    std::vector<std::string> log;
    RWEModel m;
    Client c(&log, "c");
    c.registerWith(&m);
    c.registerWith(&m);
    EXPECT_EQ(m.dependentCount(), 1);
    EXPECT_EQ(c.modelCount(), 1);
    EXPECT_EQ(c.model(0), &m);
    EXPECT_THROW(c.model(1), RWBoundsErr);
    c.deregisterFrom(&m);
    EXPECT_EQ(m.dependentCount(), 1);
    EXPECT_TRUE(c.isRegistered(&m));
    c.deregisterFrom(&m);
    EXPECT_EQ(m.dependentCount(), 0);
    EXPECT_FALSE(c.isRegistered(&m));

    RWEModel other;
    other.addDependent(&c);
    c.deregisterFrom(&other);  // never registered: still removed from the model
    EXPECT_EQ(other.dependentCount(), 0);
    EXPECT_EQ(c.modelCount(), 0);
}

TEST(RWEModel, ReferenceCountsAloneLeaveDependentsAlone) {
    std::vector<std::string> log;
    RWEModel m;
    Client c(&log, "c");
    EXPECT_EQ(c.addModel(&m), 1);
    EXPECT_EQ(c.addModel(&m), 2);
    EXPECT_EQ(m.dependentCount(), 0);
    EXPECT_EQ(c.removeModel(&m), 1);
    EXPECT_EQ(c.removeModel(&m), 0);
    EXPECT_EQ(c.removeModel(&m), 0);
}

TEST(RWEModel, ClientDeregisteringAnotherDuringAChange) {
    std::vector<std::string> log;
    RWEModel m;
    Client a(&log, "A"), b(&log, "B"), c(&log, "C");
    for (Client* x : {&a, &b, &c}) x->registerWith(&m);
    a.victim_ = &b;
    m.changed(CHANGED);
    EXPECT_EQ(log, (std::vector<std::string>{"A:CHANGED", "C:CHANGED"}));
    EXPECT_EQ(m.dependentCount(), 2);
    EXPECT_FALSE(b.isRegistered(&m));
}

TEST(RWEModel, DestroyingDropsEveryReference) {
    std::vector<std::string> log;
    RWEModel m;
    Client a(&log, "A"), b(&log, "B");
    a.registerWith(&m);
    a.registerWith(&m);
    b.registerWith(&m);
    m.changed(DESTROYING);
    EXPECT_EQ(m.dependentCount(), 0);
    EXPECT_EQ(a.modelCount(), 0);
    EXPECT_EQ(b.modelCount(), 0);
}

TEST(RWEModel, DestroyedModelTellsItsClients) {
    std::vector<std::string> log;
    Client a(&log, "A");
    class Deaf : public RWEModelClient {
        void updateFrom(RWEModel*, RWEModelChangeType) override {}  // ignores DESTROYING
    } deaf;
    {
        RWEModel m;
        a.registerWith(&m);
        deaf.registerWith(&m);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"A:DESTROYING"}));
    EXPECT_EQ(a.modelCount(), 0);
    EXPECT_EQ(deaf.modelCount(), 0);
    // Nothing dangles: dropping everything touches no freed model.
    a.deregisterAll();
    deaf.deregisterAll();
}

TEST(RWEModel, DestroyedClientLeavesEveryModel) {
    RWEModel m1, m2;
    {
        std::vector<std::string> log;
        Client c(&log, "c");
        c.registerWith(&m1);
        c.registerWith(&m2);
        c.registerWith(&m2);
        EXPECT_EQ(c.model(0) == &m1 || c.model(1) == &m1, true);
    }
    EXPECT_EQ(m1.dependentCount(), 0);
    EXPECT_EQ(m2.dependentCount(), 0);
}
