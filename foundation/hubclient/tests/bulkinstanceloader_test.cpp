#include "hubclient/bulkinstanceloader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/collections.h"
#include "kitext/databuffer.h"
#include "kitext/exception.h"
#include "qiface/cvsender.h"

namespace {

class Sender : public CvSender {
  public:
    void send(RWEString text) override {
        sent.push_back(text.str());
        if (!refusal.empty()) throw CvException(refusal.c_str());
    }
    std::vector<std::string> sent;
    std::string refusal;
};

// Rows are the objects' strings, one line each.
class LineMaker : public BulkInstanceDataMaker {
  public:
    RWEString schema() override { return "S\n"; }
    void addObject(DataBuffer& rows, RWCollectable* object) override {
        const auto& s = static_cast<RWCollectableString&>(*object);
        rows.append(s.data(), static_cast<unsigned>(s.length()));
        rows.append('\n', 1);
    }
    RWEString tableName() override { return "cv_report_instance"; }
};

const std::string head = "<QUERY Type=\"DB\">\n <BULKINSERT>\nS\n  <DATA>\n";
const std::string tail = "  </DATA>\n </BULKINSERT>\n</QUERY>\n";

TEST(BulkInstanceLoader, AllObjectsGoInOneRequest) {
    Sender sender;
    LineMaker maker;
    RWCollectableString r1("r1"), r2("r2");
    RWOrdered objects;
    objects.append(&r1);
    objects.append(&r2);
    RWOrderedIterator it(objects);
    BulkInstanceLoader(sender, maker).bulkInsert(it);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0], head + "r1\nr2\n" + tail);

    RWOrdered none;
    RWOrderedIterator empty(none);
    BulkInstanceLoader(sender, maker).bulkInsert(empty);
    EXPECT_EQ(sender.sent[1], head + tail);
}

TEST(BulkInstanceLoader, AFailureNamesTheTable) {
    Sender sender;
    sender.refusal = "ORA-00001: unique constraint violated";
    LineMaker maker;
    RWOrdered none;
    RWOrderedIterator it(none);
    try {
        BulkInstanceLoader(sender, maker).bulkInsert(it);
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "ORA-00001: unique constraint violated");
        EXPECT_EQ(e.context(), "Bulk-inserting data into \"cv_report_instance\"\n");
    }
}

}  // namespace
