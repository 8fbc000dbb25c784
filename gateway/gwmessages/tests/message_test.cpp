#include "gwmessages/message.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlio.h"
#include "gwtest.h"
#include "kitext/exception.h"
#include "kitext/ordered.h"
#include "kitext/resizehash.h"
#include "testing/capture.h"
#include "testing/clock.h"

namespace {

class MessageTest : public ::testing::Test {
  protected:
    TraceParameters trace;
};

std::unique_ptr<CvXMLElement> parse(const char* text) {
    return std::unique_ptr<CvXMLElement>(CvXMLio::elementFromString(text));
}

}  // namespace

TEST_F(MessageTest, DefaultMessageIsUnsetAndValidUntilItsChecksumIsSet) {
    CvMessage m;
    EXPECT_EQ(m.getMessageType(), -1);
    EXPECT_EQ(m.getMessageTag(), "UNKNOWN");
    EXPECT_EQ(m.getTagName(), "UNKNOWN");
    EXPECT_EQ(m.getRevision(), 0);
    EXPECT_EQ(m.getChecksum(), 0);
    EXPECT_EQ(m.getInstances(), 1);
    EXPECT_EQ(m.getMessageHeader().length, 0);
    EXPECT_TRUE(m.isValid());
    EXPECT_TRUE(m.getUpdateTime().isValid());

    RWEString out = "untouched";
    EXPECT_EQ(m.asXMLString(out), 1);
    EXPECT_EQ(out, m.writeToString());
    EXPECT_NE(out.index("<UNKNOWN"), RW_NPOS);

    EXPECT_EQ(m.setChecksum(5), 1);
    EXPECT_EQ(m.getChecksum(), 5);
    EXPECT_FALSE(m.isValid());
    out = "untouched";
    EXPECT_EQ(m.asXMLString(out), 0);
    EXPECT_EQ(m.asString(out, DataContent::XML), 0);
    EXPECT_EQ(out, "untouched");
}

TEST_F(MessageTest, MessageTypesAndRevisionsOutsideTheKnownRangesThrow) {
    CvMessage m;
    for (int type : {-1, 0, 19, 100, 102}) {
        EXPECT_EQ(m.setMessageType(type), 1) << type;
        EXPECT_EQ(m.getMessageType(), type);
    }
    for (int type : {-2, 20, 99, 103, 255}) {
        try {
            m.setMessageType(type);
            ADD_FAILURE() << type << " accepted";
        } catch (const CvException& e) {
            EXPECT_EQ(std::string(e.why()),
                      "CvMessage::setMessageType(..),ERROR: unrecognized message type - " +
                          std::to_string(type));
        }
        EXPECT_EQ(m.getMessageType(), 102) << "unchanged after " << type;
    }
    EXPECT_EQ(m.setRevision(0), 1);
    try {
        m.setRevision(3);
        ADD_FAILURE() << "revision 3 accepted";
    } catch (const CvException& e) {
        EXPECT_EQ(std::string(e.why()),
                  "CvMessage::setRevision(..),ERROR: unrecognized revision - 3");
    }
    EXPECT_EQ(m.getRevision(), 0);
    EXPECT_TRUE(m.isValid());
}

TEST_F(MessageTest, DecipherFormatLooksAtTheFirstCharacterAfterBlanks) {
    const struct {
        const char* text;
        int format;
    } cases[] = {{"   <A/>", 0}, {"\t\r\n\v\f<A/>", 0}, {"(x", 1},    {"  (x y)", 1}, {"", 2},
                 {"   ", 2},     {"svc host", 2},       {"svc<x>", 2}};
    for (const auto& c : cases) EXPECT_EQ(CvMessage::decipherFormat(c.text), c.format) << c.text;
}

TEST_F(MessageTest, UnsupportedFormatsAndLegacyTextAreTracedAtLevelOne) {
    CvMessage m;
    RWEString out;
    {
        tvtest::CaptureStderr err;
        EXPECT_EQ(m.asString(out, DataContent::FFE), 0);
        EXPECT_EQ(m.asString(out, CvLegacyFormat), 0);
        EXPECT_EQ(err.text(), "");
    }
    trace.set("CvMessage", 1);
    tvtest::CaptureStderr err;
    EXPECT_EQ(m.asString(out, DataContent::FFE), 0);
    EXPECT_EQ(out, "");
    const std::string line = err.text();
    EXPECT_NE(line.find("CvMessage::asString(..)"), std::string::npos) << line;
    EXPECT_NE(line.find("|ERROR: unsupported data output format\n"), std::string::npos) << line;
    err.take();
    EXPECT_EQ(m.asString(out, CvLegacyFormat), 0);
    EXPECT_NE(err.text().find("CvMessage::asLegacyString(..)"), std::string::npos);
    EXPECT_NE(err.text().find("|ERROR: This object does not support legacy format\n"),
              std::string::npos);

    // "Trace.All" counts as well: the larger value wins.
    trace.set("CvMessage", 0);
    trace.set("All", 1);
    err.take();
    EXPECT_EQ(m.asString(out, DataContent::FFE), 0);
    EXPECT_NE(err.text().find("ERROR: unsupported data output format"), std::string::npos);
}

TEST_F(MessageTest, ExtractMessageObjectParsesOrTracesTheParserError) {
    std::unique_ptr<CvXMLElement> e(CvMessage::extractMessageObject("  <A x=\"1\"><B/></A>"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getNodeName(), "A");
    EXPECT_EQ(e->getAttribute("x"), "1");
    EXPECT_TRUE(e->getNamedElement("B"));

    RWEString parserError;
    EXPECT_FALSE(
        std::unique_ptr<CvXMLElement>(CvXMLio::elementFromString("<A><B></A>", &parserError)));
    ASSERT_FALSE(parserError.isNull());
    {
        tvtest::CaptureStderr err;
        EXPECT_FALSE(CvMessage::extractMessageObject("<A><B></A>"));
        EXPECT_EQ(err.text(), "");
    }
    trace.set("CvMessage", 1);
    tvtest::CaptureStderr err;
    EXPECT_FALSE(CvMessage::extractMessageObject("<A><B></A>"));
    const std::string line = err.text();
    EXPECT_NE(line.find("CvMessage::extractMessageObject(..)"), std::string::npos) << line;
    EXPECT_NE(line.find("|XML parse error: " + parserError.str() + "\n"), std::string::npos)
        << line;
}

TEST_F(MessageTest, AttributesAreCheckedForPresenceAndValue) {
    CvMessage m;
    m.setAttribute("Empty", "", false);
    m.setAttribute("Name", "a", false);
    m.setAttribute("Name", "b", false);  // appended: the first one still answers
    EXPECT_EQ(m.getAttributeValue("Name"), "a");
    m.setAttribute("Name", "c", true);
    EXPECT_EQ(m.getAttributeValue("Name"), "c");
    EXPECT_EQ(m.getMessageObject().getAttributeCount(), 3);
    EXPECT_EQ(m.getAttributeValue("Missing"), "");

    trace.set("CvMessage", 1);
    tvtest::CaptureStderr err;
    EXPECT_TRUE(m.checkAttribute("Name"));
    EXPECT_EQ(err.text(), "");
    EXPECT_FALSE(m.checkAttribute("Missing"));
    EXPECT_NE(err.text().find("CvMessage::checkAttribute(..)"), std::string::npos);
    EXPECT_NE(err.text().find("|Attribute not found - Missing\n"), std::string::npos) << err.text();
    err.take();
    EXPECT_FALSE(m.checkAttribute("Empty"));
    EXPECT_NE(err.text().find("|ERROR: Invalid value for Attribute - Empty\n"), std::string::npos)
        << err.text();
}

TEST_F(MessageTest, ContentReplacesTheElementAndDecidesValidity) {
    CvMessage m("QUERY");
    EXPECT_EQ(m.setMessageObject(m.getMessageObject()), 0);
    auto other = parse("<query Id=\"7\"><SQL>select 1</SQL></query>");
    EXPECT_EQ(m.setMessageObject(*other), 1);
    EXPECT_EQ(m.getTagName(), "query");
    EXPECT_TRUE(m.isValid()) << "tag and element name compare without regard to case";

    RWEString out;
    ASSERT_EQ(m.asString(out, DataContent::XML), 1);
    auto back = parse(out.data());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->deepCompare(*other));

    auto wrong = parse("<RESPONSE/>");
    m.setMessageObject(*wrong);
    EXPECT_FALSE(m.isValid());
    out = "kept";
    EXPECT_EQ(m.asXMLString(out), 0);
    EXPECT_EQ(out, "kept");
}

TEST_F(MessageTest, EqualityAndHashFollowElementAndHeaderNotSequence) {
    CvMessage a("Event"), b("Event");
    for (CvMessage* m : {&a, &b}) {
        m->setAttribute("Id", "cell 7", false);
        m->getMessageObject().appendElement("DATASET")->setAttribute("n", "1", 0);
    }
    ASSERT_NE(a.getMasterSequence(), b.getMasterSequence());
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_TRUE(a.isEqual(&a));
    EXPECT_FALSE(a.isEqual(nullptr));
    RWCollectableString notAMessage("Event");
    EXPECT_FALSE(a.isEqual(&notAMessage));

    b.setMessageType(19);
    EXPECT_FALSE(a.isEqual(&b)) << "headers differ";
    a.setMessageType(19);
    EXPECT_TRUE(a.isEqual(&b));
    b.setAttribute("Id", "cell 8", true);
    EXPECT_FALSE(a.isEqual(&b)) << "elements differ";
}

TEST_F(MessageTest, CollectionsMergeEqualMessagesAndOrderBySequence) {
    auto make = [](const char* id) {
        auto* m = new CvMessage("Event");
        m->setAttribute("Id", id, false);
        return m;
    };
    RWEResizeSet set(3);
    CvMessage* first = make("x");
    std::unique_ptr<CvMessage> again(make("x"));
    EXPECT_EQ(set.insert(first), first);
    EXPECT_EQ(set.insert(again.get()), first) << "an equal message is already there";
    EXPECT_EQ(set.entries(), 1u);

    RWESortedVector sorted;
    std::unique_ptr<CvMessage> later(make("a")), earlier(first->clone());
    sorted.insert(later.get());
    sorted.insert(again.get());
    sorted.insert(earlier.get());
    ASSERT_EQ(sorted.entries(), 3u);
    EXPECT_EQ(sorted[0], earlier.get());
    EXPECT_EQ(sorted[1], again.get());
    EXPECT_EQ(sorted[2], later.get());
    set.clearAndDestroy();
}

TEST_F(MessageTest, UpdatesCountInstancesAndStampTheTime) {
    tvtest::FakeClock clock(2007, 4, 9, 12, 0, 0);
    CvMessage m;
    const RWTime made = m.getUpdateTime();
    EXPECT_EQ(made, RWTime::now());
    clock.advance(5);
    m.updated(2);
    EXPECT_EQ(m.getInstances(), 3);
    EXPECT_EQ(m.getUpdateTime(), made + 5);
    m.setInstances(INT_MAX - 1);
    m.updated(5);
    EXPECT_EQ(m.getInstances(), INT_MAX) << "the count stops at the end of its range";
    std::unique_ptr<CvMessage> copy(m.clone());
    EXPECT_EQ(copy->getInstances(), INT_MAX);
    EXPECT_EQ(copy->getUpdateTime(), m.getUpdateTime());

    trace.set("CvMessage", 2);
    tvtest::CaptureStderr log;
    m.updated(-1);
    EXPECT_NE(log.text().find("CvMessage::updated(..)"), std::string::npos);
    EXPECT_NE(log.text().find(";Instances=2147483646\n"), std::string::npos) << log.text();
}

TEST_F(MessageTest, RegisteredWithTheFactoryAndRestoredFromKitStreams) {
    EXPECT_STREQ(RWFactory::className(0x4000), "CvMessage");
    std::unique_ptr<RWCollectable> made(RWFactory::create(0x4000));
    ASSERT_TRUE(dynamic_cast<CvMessage*>(made.get()));
    EXPECT_EQ(made->isA(), 0x4000);

    CvMessage stored("LOG");
    stored.setAttribute("Text", "not written to the stream", false);
    std::stringstream bytes;
    RWbostream out(bytes);
    out << &stored;
    out << static_cast<const RWCollectable*>(nullptr);
    RWCollectableString other("text");
    out << &other;

    RWbistream in(bytes);
    CvMessage* restored = nullptr;
    in >> restored;
    ASSERT_TRUE(restored);
    std::unique_ptr<CvMessage> owned(restored);
    EXPECT_EQ(restored->getTagName(), "UNKNOWN") << "nothing of a message is stored";
    in >> restored;
    EXPECT_EQ(restored, nullptr);
    in >> restored;
    EXPECT_EQ(restored, nullptr) << "a string is no message";
}

TEST_F(MessageTest, UpdatesFromSeveralThreadsAllCount) {
    CvMessage m("Event");
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&m] {
            RWEString out;
            for (int i = 0; i < kEach; ++i) {
                m.updated(1);
                m.asXMLString(out);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(m.getInstances(), 1 + kThreads * kEach);
}
