// Fingerprints of trending functions and of KCI limits.
#include <gtest/gtest.h>

#include <memory>

#include "formula/literalnodes.h"
#include "formula/trending.h"
#include "kit/collections.h"
#include "kitext/exception.h"

namespace {
CvExpFunctionFingerprint withParts(const char* kci, const char* busyHour, const char* entity,
                                   const char* days) {
    CvExpFunctionFingerprint f;
    RWEString k(kci), b(busyHour), e(entity), d(days);
    f.setKCIName(k);
    f.setBusyHourName(b);
    f.setBusyHourClusterEntity(e);
    f.setDaysRegression(d);
    return f;
}

// A trending function over five string arguments.
CvExpTrendingFunctionNode trendOf(std::initializer_list<const char*> texts) {
    CvExpTrendingFunctionNode node("trendAt", 5, 0, DOUBLE);
    RWOrdered args;
    for (const char* t : texts) args.insert(new CvExpStringAttrNode(t));
    node.init(args);
    return node;
}
}  // namespace

TEST(Fingerprint, KeyBuiltFromTheParts) {
    CvExpFunctionFingerprint empty;
    EXPECT_STREQ(empty.asString().data(), "no fingerprint");
    CvExpTrendingFunctionNode node("trendAt", 5, 0, DOUBLE);
    CvExpFunctionFingerprint f = node.getFunctionFingerprint();
    EXPECT_EQ(f.classId(), 675);
    EXPECT_STREQ(f.asString().data(), "no fingerprint");
    RWEString calls("CALLS");
    f.setKCIName(calls);
    EXPECT_STREQ(f.key().data(), "CALLS-#--#--#-");
    EXPECT_STREQ(f.asString().data(), "trendAt - CALLS-#--#--#-");
    RWEString nothing;
    CvExpFunctionFingerprint g;
    g.setBusyHourName(nothing);  // even an empty part makes a key
    EXPECT_STREQ(g.key().data(), "-#--#--#-");

    const CvExpFunctionFingerprint quoted = withParts("\"CALLS\"", "\"BH\"", "\"cell\"", "\"30\"");
    EXPECT_STREQ(quoted.key().data(), "CALLS-#-BH-#-cell-#-\"30\"");
    CvExpFunctionFingerprint fromKey("K");
    EXPECT_STREQ(fromKey.asString().data(), "0 - K");
}

TEST(Fingerprint, ReadBackFromAKey) {
    CvExpFunctionFingerprint f;
    RWEString key("A-#-B-#-C-#-30");
    f.setKey(key);
    EXPECT_STREQ(f.kciName().data(), "A");
    EXPECT_STREQ(f.busyHourName().data(), "B");
    EXPECT_STREQ(f.busyHourClusterEntity().data(), "C");
    EXPECT_STREQ(f.daysRegression().data(), "30");
    EXPECT_STREQ(f.key().data(), "A-#-B-#-C-#-30");
    RWEString longer("A-#-B-#-C-#-3-#-0");
    f.setKey(longer);
    EXPECT_STREQ(f.daysRegression().data(), "3-#-0");
    for (const char* bad : {"A-#-B-#-C", "A-#-B-#-C-#-", "plain"}) {
        RWEString text(bad);
        f.setKey(text);
        EXPECT_STREQ(f.key().data(), "A-#-B-#-C-#-3-#-0") << bad;
    }
}

TEST(Fingerprint, EqualityOrderAndHash) {
    const CvExpFunctionFingerprint a = withParts("K", "B", "E", "30");
    const CvExpFunctionFingerprint b = withParts("K", "B", "E", "30");
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_EQ(a.compareTo(&b), 0);
    EXPECT_EQ(a.hash(), b.hash());
    const CvExpFunctionFingerprint ab("AB");
    const CvExpFunctionFingerprint abc("ABC");
    EXPECT_LT(ab.compareTo(&abc), 0);
    EXPECT_GT(abc.compareTo(&ab), 0);
    CvExpFunctionFingerprint e1, e2;
    EXPECT_FALSE(e1.isEqual(&e2));
    EXPECT_TRUE(e1.isEqual(&e1));
    RWCollectableString other("x");
    for (const RWCollectable* item :
         {static_cast<const RWCollectable*>(&other), static_cast<const RWCollectable*>(nullptr)}) {
        EXPECT_THROW(a.isEqual(item), CvException);
        try {
            a.compareTo(item);
            ADD_FAILURE();
        } catch (const CvException& ex) {
            EXPECT_STREQ(ex.why(), "Invalid argument type in CvExpFunctionFingerprint (1)");
        }
    }
    std::unique_ptr<CvExpFunctionFingerprint> copy(a.clone());
    EXPECT_TRUE(copy->isEqual(&a));
}

TEST(Fingerprint, TrendingNodeCarriesItsFingerprint) {
    CvExpTrendingFunctionNode node = trendOf({"CALLS", "BH \"main\"", "cell", "ignored", "30"});
    EXPECT_STREQ(node.getStringArg(1).data(), "BH main");
    EXPECT_STREQ(node.getStringArg(5).data(), "");
    CvExpTrendingFunctionNode shortCall("trendAt", 5, 0, DOUBLE);
    shortCall.updateFingerprint();
    EXPECT_STREQ(shortCall.getFunctionFingerprint().asString().data(), "no fingerprint");
    node.updateFingerprint();
    EXPECT_STREQ(node.getFunctionFingerprint().key().data(), "CALLS-#-BH main-#-cell-#-\"30\"");

    CvExpFunctionFingerprint given = withParts("X", "Y", "Z", "7");
    given.setFunctionName("other");
    given.setClassId(676);
    node.setFunctionFingerprint(given);
    const CvExpFunctionFingerprint back = node.getFunctionFingerprint();
    EXPECT_STREQ(back.functionName().data(), "other");
    EXPECT_EQ(back.classId(), 676);
    EXPECT_STREQ(back.key().data(), "X-#-Y-#-Z-#-7");
    EXPECT_STREQ(back.kciName().data(), "X");
    EXPECT_STREQ(back.daysRegression().data(), "7");
    std::unique_ptr<CvExpNode> copy(node.clone());
    EXPECT_STREQ(
        dynamic_cast<CvExpTrendingFunctionNode&>(*copy).getFunctionFingerprint().asString().data(),
        "other - X-#-Y-#-Z-#-7");
}

TEST(Fingerprint, LimitsKeyIgnoresTheInstance) {
    RWEString e("E"), k("K"), l("L");
    CvExpFunctionGetLimitsFingerprint f(e, k, l);
    EXPECT_STREQ(f.key().data(), "E-#-K-#-L");
    f.setInstanceId(42);
    EXPECT_STREQ(f.key().data(), "E-#-K-#-L");
    EXPECT_STREQ(f.asString().data(),
                 "KCI Entity Name: E KCI name: K Limit name: L instanceId: 42");
}

TEST(TrendingFingerprint, IdIsZeroUntilSetAndTravelsWithCopies) {
    CvExpFunctionFingerprint fp("k-#-bh-#-Cell-#-7");
    EXPECT_EQ(0, fp.spare());
    fp.setSpare(9);
    CvExpFunctionFingerprint copy(fp);
    EXPECT_EQ(9, copy.spare());
    std::unique_ptr<CvExpFunctionFingerprint> cloned(fp.clone());
    EXPECT_EQ(9, cloned->spare());
}
