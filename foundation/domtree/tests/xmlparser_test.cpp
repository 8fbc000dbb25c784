// The XML event parser's meter: what it holds while it reads is counted as it is made and
// given back as it goes, a refused count stops the parse, and the parser says which bound
// stopped it and where.
#include "domtree/xmlparser.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kitext/stringcollection.h"

namespace {

// Counts what it is given; refuses past `limit` (0: no limit).
class Meter : public CvXMLParserMeter {
  public:
    explicit Meter(size_t limit = 0) : limit_(limit) {}
    bool take(size_t bytes) override {
        if (limit_ && held + bytes > limit_) return false;
        held += bytes;
        peak = std::max(peak, held);
        return true;
    }
    void give(size_t bytes) override {
        EXPECT_LE(bytes, held);
        held -= std::min(bytes, held);
    }
    size_t held = 0;
    size_t peak = 0;

  private:
    size_t limit_;
};

class Names : public CvXMLParserClient {
  public:
    void startElement(const RWEString& name, const CvNamedValuePairs& attributes) override {
        names.push_back(name.str());
        for (int i = 0; i < attributes.entries(); ++i) longest = std::max(longest, attributes.valueAt(i).length());
    }
    void endElement(const RWEString&) override {}
    void text(const RWEString& t) override { longest = std::max(longest, t.length()); }
    void CData(const RWEString& t) override { longest = std::max(longest, t.length()); }
    std::vector<std::string> names;
    size_t longest = 0;
};

constexpr int kFlags = CvXMLParser::ELEMENTS | CvXMLParser::TEXT | CvXMLParser::CDATA;

// Documents of each kind of long content: what the parser held at most is more than the
// content it copied for its client, and all of it is given back once the parser goes.
TEST(XMLParserMeter, WhatTheParserHoldsIsCountedAndGivenBack) {
    const std::string big(3000000, 'v');
    const std::string documents[] = {
        "<Q a=\"" + big + "\"/>",
        "<Q>" + big + "</Q>",
        "<Q><![CDATA[" + big + "]]></Q>",
        "<Q><" + big.substr(0, 1000000) + "/></Q>",
        "<Q><!--" + big + "--><X/></Q>",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text.substr(0, 20));
        Meter meter;
        Names names;
        {
            CvXMLParser parser(names, kFlags, &meter);
            ASSERT_EQ(parser.parse(text.data(), text.size(), 1), 1) << parser.errorMessage();
            EXPECT_EQ(parser.stopReason(), CvXMLParser::NotStopped);
            EXPECT_EQ(parser.stopLine(), 0);
            EXPECT_GT(meter.held, 0u);  // expat's own blocks, until the parser goes
        }
        EXPECT_EQ(meter.held, 0u);
        EXPECT_GT(meter.peak, std::max<size_t>(names.longest, 1000000));
    }
}

// A meter that refuses stops the parse wherever it refuses (making the parser, feeding
// expat, copying for the client), and the parser says so.
TEST(XMLParserMeter, ARefusalStopsTheParse) {
    const std::string text = "<Q>\n<A b=\"" + std::string(100000, 'x') + "\"/>\n</Q>";
    for (const size_t limit : {size_t{100}, size_t{20000}, size_t{150000}, size_t{300000}}) {
        SCOPED_TRACE(limit);
        Meter meter(limit);
        Names names;
        {
            CvXMLParser parser(names, kFlags, &meter);
            EXPECT_EQ(parser.parse(text.data(), text.size(), 1), 0);
            EXPECT_EQ(parser.stopReason(), CvXMLParser::Refused);
            EXPECT_GE(parser.stopLine(), 1);
            EXPECT_EQ(parser.errorMessage().index("the parser's memory was refused at line "), 0u)
                << parser.errorMessage();
            EXPECT_LE(meter.peak, limit);
        }
        EXPECT_EQ(meter.held, 0u);
        // The element whose copies were refused is not given to the client.
        EXPECT_EQ(std::count(names.names.begin(), names.names.end(), "A"), 0);
    }
    // Enough room: read.
    Meter meter(2000000);
    Names names;
    CvXMLParser parser(names, kFlags, &meter);
    EXPECT_EQ(parser.parse(text.data(), text.size(), 1), 1) << parser.errorMessage();
    EXPECT_EQ(names.names, (std::vector<std::string>{"Q", "A"}));
}

// Which bound stopped a parse, and at which line, without reading its message.
TEST(XMLParserMeter, TheStopReasonNamesTheBound) {
    const struct {
        std::string text;
        CvXMLParser::StopReason reason;
        long line;
    } cases[] = {
        {"<Q>\n<A/><B/><C/>\n</Q>", CvXMLParser::TooManyNodes, 2},
        {"\n<!DOCTYPE Q><Q/>", CvXMLParser::Doctype, 2},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Q>\xc4\x80</Q>", CvXMLParser::NotLatin1, 2},
        {"<Q>\n\n<A></Q>", CvXMLParser::Malformed, 3},
        {"<Q/>", CvXMLParser::NotStopped, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Names names;
        CvXMLParser parser(names, kFlags);
        parser.nodeLimit(3);
        EXPECT_EQ(parser.parse(RWEString(c.text), 1), c.reason == CvXMLParser::NotStopped ? 1 : 0);
        EXPECT_EQ(parser.stopReason(), c.reason) << parser.errorMessage();
        EXPECT_EQ(parser.stopLine(), c.line) << parser.errorMessage();
    }
    CvXMLParser::maxDepth(2);
    Names names;
    CvXMLParser parser(names, kFlags);
    EXPECT_EQ(parser.parse(RWEString("<a>\n<b>\n<c/></b></a>"), 1), 0);
    CvXMLParser::maxDepth(1000);
    EXPECT_EQ(parser.stopReason(), CvXMLParser::TooDeep);
    EXPECT_EQ(parser.stopLine(), 3);
}

// A text fed in pieces reads as it does whole, whatever the pieces cut: names, values and
// texts longer than a piece included.
TEST(XMLParserMeter, TextsLongerThanAPieceReadWhole) {
    const std::string value(700000, 'a');
    const std::string text = "<Q x=\"" + value + "\"><" + std::string(600000, 'N') + "/>" + value + "</Q>";
    Names names;
    CvXMLParser parser(names, kFlags);
    ASSERT_EQ(parser.parse(text.data(), text.size(), 1), 1) << parser.errorMessage();
    ASSERT_EQ(names.names.size(), 2u);
    EXPECT_EQ(names.names[1], std::string(600000, 'N'));
    EXPECT_EQ(names.longest, value.size());
}

// What the formulas say a block and a string's text take is what the allocator gives:
// the usable size of the block it returns and its 8-byte header; a string kept in place
// takes no block. The sanitizers' allocator is another one: there the test skips itself.
TEST(XMLParserMeter, HeapBytesFollowTheAllocator) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator is not the one the formulas describe";
#endif
    for (const size_t size : {size_t{1}, size_t{8}, size_t{24}, size_t{25}, size_t{96}, size_t{100}, size_t{1000},
                              size_t{4095}, size_t{65536}}) {
        SCOPED_TRACE(size);
        void* block = std::malloc(size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(CvXMLParser::blockBytes(size), malloc_usable_size(block) + 8);
        std::free(block);
    }
    for (const size_t length : {size_t{0}, size_t{15}, size_t{16}, size_t{100}, size_t{5000}}) {
        SCOPED_TRACE(length);
        const std::string text(length, 't');
        // A string kept in place holds its text inside its own object.
        const auto* self = reinterpret_cast<const char*>(&text);
        const bool inPlace = text.data() >= self && text.data() < self + sizeof text;
        const size_t held = inPlace ? 0 : malloc_usable_size(const_cast<char*>(text.data())) + 8;
        EXPECT_EQ(CvXMLParser::heapBytes(length), held);
    }
}

}  // namespace
