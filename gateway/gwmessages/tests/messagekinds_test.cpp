#include "gwmessages/messagekinds.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "gwtest.h"
#include "kit/time.h"
#include "testing/capture.h"

namespace {

template <class K>
CvMessage* makeKind() {
    return new K;
}
template <class K>
CvMessage* buildKind(const RWEString& text) {
    return K::buildMessage(text);
}

// One row per kind: what it fixes and how its builder treats roots and legacy text.
struct Kind {
    const char* name;
    int type;
    const char* tag;
    RWClassID id;
    CvMessage* (*make)();
    CvMessage* (*build)(const RWEString&);
    bool checksRoot;      // another root name gives null
    bool needsAttribute;  // invalid without its own attribute
    bool legacy;          // builds from legacy text
    const char* xmlFailure;
};

const Kind kinds[] = {
    {"CvMessageError", 0, "ERROR", 0x4009, makeKind<CvMessageError>, buildKind<CvMessageError>,
     false, false, false, "ERROR: Failed to create xml message error object"},
    {"CvHeartbeat", 1, "HEARTBEAT", 0x4002, makeKind<CvHeartbeat>, buildKind<CvHeartbeat>, true,
     false, true, "ERROR: Failed to create XML heartbeat message object"},
    {"CvConnectAccept", 1, "CONNECTED", 0x4004, makeKind<CvConnectAccept>,
     buildKind<CvConnectAccept>, true, true, false,
     "ERROR: Failed to create xml connect accept message object"},
    {"CvConnectRequest", 2, "CONNECT", 0x4003, makeKind<CvConnectRequest>,
     buildKind<CvConnectRequest>, false, true, true,
     "ERROR: Failed to create xml connect request message object"},
    {"CvMessageLog", 7, "LOG", 0x4007, makeKind<CvMessageLog>, buildKind<CvMessageLog>, false,
     false, false, "ERROR: Failed to create xml message log object"},
    {"CvQueryRequest", 100, "QUERY", 0x4005, makeKind<CvQueryRequest>, buildKind<CvQueryRequest>,
     false, false, false, "ERROR: Failed to create xml query request message object"},
    {"CvQueryResponse", 101, "Response", 0x4006, makeKind<CvQueryResponse>,
     buildKind<CvQueryResponse>, false, false, false,
     "ERROR: Failed to create xml query response message object"},
    {"CvQueryError", 102, "ERROR", 0x4008, makeKind<CvQueryError>, buildKind<CvQueryError>, false,
     false, false, "ERROR: Failed to create xml query error message object"},
};

std::string labelOf(const Kind& k) {
    return std::string(k.name) + "::buildMessage(..)";
}

class KindsTest : public ::testing::Test {
  protected:
    TraceParameters trace;
};

// Installs a fixed local zone for its lifetime.
class LocalZone {
  public:
    LocalZone(long secondsWest, const char* name)
        : zone_(secondsWest, name), old_(RWZone::local(&zone_)) {}
    ~LocalZone() { RWZone::local(old_); }

  private:
    RWZoneSimple zone_;
    const RWZone* old_;
};

}  // namespace

TEST_F(KindsTest, EachKindFixesTypeTagAndClassId) {
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<CvMessage> m(k.make());
        EXPECT_EQ(m->getMessageType(), k.type);
        EXPECT_EQ(m->getMessageTag(), k.tag);
        EXPECT_EQ(m->getTagName(), k.tag);
        EXPECT_EQ(m->isA(), k.id);
        EXPECT_EQ(m->isValid(), !k.needsAttribute);
        EXPECT_STREQ(RWFactory::className(k.id), k.name);
        std::unique_ptr<RWCollectable> made(RWFactory::create(k.id));
        ASSERT_TRUE(made);
        EXPECT_EQ(made->isA(), k.id);

        std::unique_ptr<CvMessage> copy(m->clone());
        EXPECT_EQ(copy->isA(), k.id);
        EXPECT_EQ(copy->getMasterSequence(), m->getMasterSequence());
        EXPECT_EQ(copy->compareTo(m.get()), 0);
        EXPECT_TRUE(copy->isEqual(m.get()));
    }
    EXPECT_STREQ(RWFactory::className(0x4007), "CvMessageLog");
    std::unique_ptr<RWCollectable> heartbeat(RWFactory::create(0x4002));
    EXPECT_TRUE(dynamic_cast<CvHeartbeat*>(heartbeat.get()));
}

TEST_F(KindsTest, BuildersMakeTheirKindFromXmlAndCheckOnlyTheRootsTheyMust) {
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string own = "  <" + toLower(k.tag).str() +
                                " Hostname=\"h\" EventOutputId=\"1\">"
                                "<ROW n=\"1\"/></" +
                                toLower(k.tag).str() + ">";
        std::unique_ptr<CvMessage> m(k.build(own.c_str()));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->isA(), k.id);
        EXPECT_EQ(m->getMessageType(), k.type);
        EXPECT_EQ(m->getTagName(), toLower(k.tag)) << "the element is taken as it came";
        EXPECT_TRUE(m->isValid()) << "letter case of the root does not count";
        EXPECT_TRUE(m->getMessageObject().getNamedElement("ROW"));

        std::unique_ptr<CvMessage> other(k.build("<OTHER/>"));
        if (k.checksRoot) {
            EXPECT_FALSE(other);
        } else {
            ASSERT_TRUE(other);
            EXPECT_EQ(other->getMessageType(), k.type);
            EXPECT_FALSE(other->isValid());
            RWEString out = "kept";
            EXPECT_EQ(other->asString(out, DataContent::XML), 0);
            EXPECT_EQ(out, "kept");
        }
    }
}

TEST_F(KindsTest, BuildersRefuseFormatsAndBadTextWithTheirTraces) {
    const char* const texts[] = {"(LOG (x 1))", "<LOG><unclosed></LOG>", "plain words"};
    {
        tvtest::CaptureStderr err;
        for (const Kind& k : kinds)
            for (const char* text : texts)
                if (!k.legacy || text[0] != 'p') {
                    EXPECT_FALSE(std::unique_ptr<CvMessage>(k.build(text)));
                }
        EXPECT_EQ(err.text(), "") << "silent at level 0";
    }
    trace.set("CvMessage", 1);
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        trace.set(k.name, 1);
        tvtest::CaptureStderr err;
        EXPECT_FALSE(std::unique_ptr<CvMessage>(k.build(texts[0])));
        EXPECT_NE(err.text().find(labelOf(k)), std::string::npos) << err.text();
        EXPECT_NE(err.text().find("|ERROR: unsupported data format encountered\n"),
                  std::string::npos);
        err.take();
        EXPECT_FALSE(std::unique_ptr<CvMessage>(k.build(texts[1])));
        EXPECT_NE(err.text().find("CvMessage::extractMessageObject(..)"), std::string::npos);
        EXPECT_NE(err.text().find("|XML parse error: "), std::string::npos) << err.text();
        if (!k.legacy) {
            err.take();
            EXPECT_FALSE(std::unique_ptr<CvMessage>(k.build(texts[2])));
            EXPECT_NE(err.text().find("|ERROR: unsupported data format encountered\n"),
                      std::string::npos);
        }
        if (k.checksRoot) {
            err.take();
            EXPECT_FALSE(std::unique_ptr<CvMessage>(k.build("<OTHER/>")));
            EXPECT_NE(err.text().find(labelOf(k)), std::string::npos);
            EXPECT_NE(err.text().find(std::string("|") + k.xmlFailure + "\n"), std::string::npos)
                << err.text();
        }
        trace.set(k.name, 0);
    }
}

TEST_F(KindsTest, HeartbeatKeepsServiceAndHostAsFields) {
    const struct {
        const char* text;
        const char* service;
        const char* host;
        int renders;
    } cases[] = {
        {"svc@host@x", "svc", "host@x", 1}, {"svc@host", "svc", "host", 1}, {"svc@", "svc", "", 0},
        {"@host", "", "host", 0},           {"no at sign", "", "", 0},      {"", "", "", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<CvHeartbeat> hb(CvHeartbeat::buildMessage(c.text));
        ASSERT_TRUE(hb);
        EXPECT_EQ(hb->getService(), c.service);
        EXPECT_EQ(hb->getHostname(), c.host);
        RWEString out;
        EXPECT_EQ(hb->asString(out, CvLegacyFormat), c.renders);
        EXPECT_EQ(out, c.renders ? c.text : "");
    }

    std::unique_ptr<CvHeartbeat> xml(CvHeartbeat::buildMessage("<heartbeat/>"));
    ASSERT_TRUE(xml);
    EXPECT_TRUE(xml->isValid());
    EXPECT_EQ(xml->getService(), "");
    xml->setService("svc");
    xml->setHostname("host");
    EXPECT_TRUE(xml->serviceIsValid() && xml->hostnameIsValid());
    RWEString text;
    ASSERT_EQ(xml->asString(text, DataContent::XML), 1);
    EXPECT_EQ(text.index("svc"), RW_NPOS) << "the fields are not in the element: " << text;
    std::unique_ptr<CvHeartbeat> copy(xml->clone());
    EXPECT_EQ(copy->getService(), "svc");
    EXPECT_EQ(copy->getHostname(), "host");
    RWEString legacy = "prefix:";
    EXPECT_EQ(copy->asLegacyString(legacy), 1);
    EXPECT_EQ(legacy, "prefix:svc@host") << "the legacy text is appended";
}

TEST_F(KindsTest, ConnectAcceptIsBuiltFromWhatTheHeartbeatRefuses) {
    const RWEString text = "<CONNECTED EventOutputId=\"7\"/>";
    EXPECT_FALSE(std::unique_ptr<CvHeartbeat>(CvHeartbeat::buildMessage(text)));
    std::unique_ptr<CvConnectAccept> accept(CvConnectAccept::buildMessage(text));
    ASSERT_TRUE(accept);
    EXPECT_TRUE(accept->isValid());
    EXPECT_EQ(accept->getEventOutputId(), "7");
    accept->setEventOutputId("9");
    EXPECT_EQ(accept->getEventOutputId(), "9");
    EXPECT_EQ(accept->getMessageObject().getAttributeCount(), 1);

    std::unique_ptr<CvConnectAccept> bare(CvConnectAccept::buildMessage("<connected/>"));
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->isValid());
    std::unique_ptr<CvConnectAccept> empty(
        CvConnectAccept::buildMessage("<CONNECTED EventOutputId=\"\"/>"));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->isValid());
    RWEString out;
    EXPECT_EQ(accept->asString(out, CvLegacyFormat), 0) << "no legacy form";
}

TEST_F(KindsTest, ConnectRequestKeepsItsDataInAttributes) {
    std::unique_ptr<CvConnectRequest> request(
        CvConnectRequest::buildMessage("hostA 4242 SVC extra"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getHostname(), "hostA");
    EXPECT_EQ(request->getProcessId(), "4242");
    EXPECT_EQ(request->getService(), "SVC");
    EXPECT_TRUE(request->isValid());
    RWEString out = "replaced";
    ASSERT_EQ(request->asString(out, CvLegacyFormat), 1);
    EXPECT_EQ(out, "hostA 4242 SVC");

    std::unique_ptr<CvConnectRequest> shortText(CvConnectRequest::buildMessage("\thostB\n"));
    ASSERT_TRUE(shortText);
    EXPECT_EQ(shortText->getHostname(), "hostB");
    EXPECT_EQ(shortText->getProcessId(), "");
    EXPECT_EQ(shortText->getMessageObject().getAttributeCount(), 3);

    std::unique_ptr<CvConnectRequest> blank(CvConnectRequest::buildMessage(" \t "));
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->isValid()) << "no host name";
    out = "kept";
    EXPECT_EQ(blank->asString(out, CvLegacyFormat), 0);
    EXPECT_EQ(out, "kept");

    const struct {
        const char* value;
        bool on;
    } filters[] = {{"yes", true}, {"y", true}, {"Y", true},
                   {"N", false},  {"", false}, {"no", false}};
    for (const auto& f : filters) {
        const std::string xml =
            std::string("<CONNECT Hostname=\"h\" IdFilter=\"") + f.value + "\" Filter=\"cell*\"/>";
        std::unique_ptr<CvConnectRequest> r(CvConnectRequest::buildMessage(xml.c_str()));
        ASSERT_TRUE(r) << xml;
        EXPECT_EQ(r->getFilterOnId(), f.on) << f.value;
        EXPECT_EQ(r->getEventFilter(), "cell*");
    }
    request->setFilterOnId(true);
    EXPECT_TRUE(request->getFilterOnId());
    EXPECT_EQ(request->getAttributeValue("IdFilter"), "Y");
    request->setFilterOnId(false);
    EXPECT_FALSE(request->getFilterOnId());
    EXPECT_EQ(request->getAttributeValue("IdFilter"), "N");
    request->setHostname("hostC");
    EXPECT_EQ(request->getHostname(), "hostC");
    EXPECT_EQ(request->getMessageObject().getAttributeCount(), 4) << "setters replace";
}

TEST_F(KindsTest, QueryResponseStampsOneCompletedTimeInTheLocalZone) {
    std::unique_ptr<CvQueryResponse> response(CvQueryResponse::buildMessage("<RESPONSE/>"));
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->isValid());
    EXPECT_EQ(response->getMessageTag(), "Response");

    {
        LocalZone utc(0, "UTC");
        response->setCompletedTime(RWTime(RWDate(9, 4, 2007), 12, 34, 56));
        response->setCompletedTime(RWTime(RWDate(9, 4, 2007), 12, 35, 0));
    }
    EXPECT_EQ(response->getMessageObject().getAttributeCount(), 1);
    EXPECT_EQ(response->getAttributeValue("Completed"), "2007/04/09 12:35:00");

    LocalZone east(-2 * 3600, "EET");
    response->setCompletedTime(RWTime(RWDate(31, 12, 2007), 23, 0, 0, RWZone::utc()));
    EXPECT_EQ(response->getAttributeValue("Completed"), "2008/01/01 01:00:00");
}

TEST_F(KindsTest, ErrorKindsShareTheirTagAndDifferInKind) {
    const RWEString text = "<ERROR Code=\"3\">No such query</ERROR>";
    std::unique_ptr<CvMessageError> error(CvMessageError::buildMessage(text));
    std::unique_ptr<CvQueryError> queryError(CvQueryError::buildMessage(text));
    ASSERT_TRUE(error && queryError);
    EXPECT_TRUE(error->isValid() && queryError->isValid());
    EXPECT_EQ(error->getMessageType(), 0);
    EXPECT_EQ(queryError->getMessageType(), 102);
    EXPECT_FALSE(error->isEqual(queryError.get())) << "the headers differ in kind";
    EXPECT_EQ(error->getMessageObject().getCharacterDataString(), "No such query");

    std::unique_ptr<CvMessageLog> log(CvMessageLog::buildMessage("<OTHER/>"));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->getMessageType(), 7);
    EXPECT_FALSE(log->isValid());
}

TEST_F(KindsTest, KitStreamsRestoreTheKindAskedFor) {
    CvHeartbeat heartbeat;
    std::stringstream bytes;
    RWbostream out(bytes);
    out << &heartbeat;
    CvQueryRequest request;
    out << &request;

    RWbistream in(bytes);
    CvHeartbeat* restored = nullptr;
    in >> restored;
    ASSERT_TRUE(restored);
    std::unique_ptr<CvHeartbeat> owned(restored);
    EXPECT_EQ(restored->isA(), 0x4002);
    CvQueryError* wrong = nullptr;
    in >> wrong;
    EXPECT_EQ(wrong, nullptr) << "a query request is no query error";
}
