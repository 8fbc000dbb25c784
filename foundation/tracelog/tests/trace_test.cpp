#include "tracelog/trace.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "trace_message.h"
#include "tracelog/namedvar.h"

namespace {

struct Switches {
    CvEnvironment hideThread{"CV_TRACE_HIDE_THREAD"};
    CvEnvironment hideDatetime{"CV_TRACE_HIDE_DATETIME"};
    CvEnvironment hideFunction{"CV_TRACE_HIDE_FUNCTION"};
    CvEnvironment showDate{"CV_TRACE_SHOW_DATE"};
    CvEnvironment showMs{"CV_TRACE_SHOW_MS"};
    void clear() {
        for (CvEnvironment* e : {&hideThread, &hideDatetime, &hideFunction, &showDate, &showMs})
            e->putEnv(nullptr);
    }
};

class TraceLayout : public ::testing::Test {
  protected:
    void SetUp() override { sw.clear(); }
    void TearDown() override { sw.clear(); }

    static std::string dump(const CvTraceMessage& m) {
        std::ostringstream os;
        m.dump(os);
        return os.str();
    }
    static CvTraceMessage sample() {
        CvTraceMessage m;
        m.function = "ReportEngine::checkExpression()";
        m.message = "bad expression";
        m.thread = 1;
        m.month = 3;
        m.day = 5;
        m.hour = 14;
        m.minute = 2;
        m.second = 7;
        m.millisecond = 45;
        return m;
    }
    Switches sw;
};

}  // namespace

TEST_F(TraceLayout, EachSwitchShapesTheLine) {
    CvTraceMessage m = sample();
    EXPECT_EQ(dump(m), "Tx1  |14:02:07|ReportEngine::checkExpression()         |bad expression\n");

    m.thread = 0x1a;
    sw.showDate.putEnv("1");
    sw.showMs.putEnv("yes");
    EXPECT_EQ(dump(m),
              "Tx1a | 3-5 14:02:07.045|ReportEngine::checkExpression()         |bad expression\n");

    sw.showMs.putEnv(nullptr);
    m.month = 12;
    m.day = 25;
    EXPECT_EQ(dump(m).substr(0, 20), "Tx1a |12-25 14:02:07");

    sw.hideThread.putEnv("1");
    sw.hideDatetime.putEnv("1");
    sw.hideFunction.putEnv("1");
    EXPECT_EQ(dump(m), "bad expression\n");
}

TEST_F(TraceLayout, AbsentPartsAndFieldWidths) {
    CvTraceMessage m = sample();
    m.message = nullptr;
    EXPECT_EQ(dump(m), "Tx1  |14:02:07|ReportEngine::checkExpression()         |\n");
    sw.hideFunction.putEnv("1");
    EXPECT_EQ(dump(m), "");  // no message and no function part: nothing at all
    sw.hideFunction.putEnv(nullptr);

    m = sample();
    m.function = nullptr;
    EXPECT_EQ(dump(m), "Tx1  |14:02:07|bad expression\n");

    m = sample();
    m.function = "A::functionNameThatIsLongerThanFortyChars()";
    EXPECT_EQ(dump(m),
              "Tx1  |14:02:07|A::functionNameThatIsLongerThanFortyChars()|bad expression\n");

    m = sample();
    m.thread = 0x123;
    EXPECT_EQ(dump(m).substr(0, 6), "Tx123|");
    m.thread = 0x1000;
    EXPECT_EQ(dump(m).substr(0, 7), "Tx1000|");

    sw.showMs.putEnv("1");
    m.millisecond = 7;
    EXPECT_NE(dump(m).find("14:02:07.007|"), std::string::npos);
    m.month = 1;
    m.day = 1;
    sw.showDate.putEnv("1");
    EXPECT_NE(dump(m).find("| 1-1 14:02:07"), std::string::npos);
}

// Lines short and long (around the size written in one piece) hold every part whole.
TEST_F(TraceLayout, LinesOfEveryLengthHoldEveryPart) {
    const std::string head = "Tx1  |14:02:07|ReportEngine::checkExpression()         |";
    for (const size_t length : {0ul, 1ul, 400ul, 455ul, 456ul, 457ul, 458ul, 600ul, 5000ul}) {
        SCOPED_TRACE(length);
        std::string text;
        for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
        CvTraceMessage m = sample();
        m.message = text.c_str();
        EXPECT_EQ(dump(m), head + text + "\n");
        m.newline = false;
        EXPECT_EQ(dump(m), head + text);
        m.function = nullptr;
        EXPECT_EQ(dump(m), "Tx1  |14:02:07|" + text);
    }
}

TEST_F(TraceLayout, OutputWritesOnlyWhenThereIsSomethingAndRestoresStreamState) {
    std::ostringstream os;
    CvTraceStatic::output("", "", os);
    CvTraceStatic::output(nullptr, nullptr, os);
    EXPECT_EQ(os.str(), "");

    os.fill('*');
    os.setf(std::ios::hex, std::ios::basefield);
    CvTraceStatic::output("F()", "msg", os);
    EXPECT_TRUE(std::regex_match(
        os.str(), std::regex("Tx[0-9a-f]+ *\\|\\d\\d:\\d\\d:\\d\\d\\|F\\(\\) {37}\\|msg\n")))
        << os.str();
    EXPECT_EQ(os.fill(), '*');
    EXPECT_EQ(os.flags() & std::ios::basefield, std::ios::hex);
    EXPECT_EQ(os.width(), 0);
}

// The head of a line is formatted again whenever one of its fields or switches changes,
// also within one second.
TEST_F(TraceLayout, HeadsFollowEveryFieldAndSwitchBetweenLines) {
    CvTraceMessage m = sample();
    EXPECT_EQ(dump(m).substr(0, 15), "Tx1  |14:02:07|");
    sw.showMs.putEnv("1");
    EXPECT_EQ(dump(m).substr(0, 19), "Tx1  |14:02:07.045|");
    m.millisecond = 46;
    EXPECT_EQ(dump(m).substr(0, 19), "Tx1  |14:02:07.046|");
    sw.showMs.putEnv(nullptr);
    EXPECT_EQ(dump(m).substr(0, 15), "Tx1  |14:02:07|");
    m.thread = 0xabc;
    EXPECT_EQ(dump(m).substr(0, 15), "Txabc|14:02:07|");
    sw.hideDatetime.putEnv("1");
    EXPECT_EQ(dump(m), "Txabc|ReportEngine::checkExpression()         |bad expression\n");
    sw.hideDatetime.putEnv(nullptr);
    m.second = 8;
    EXPECT_EQ(dump(m).substr(0, 15), "Txabc|14:02:08|");
    sw.hideThread.putEnv("1");
    EXPECT_EQ(dump(m).substr(0, 9), "14:02:08|");
}

namespace {
// A string buffer that counts its flushes.
class CountingBuffer : public std::stringbuf {
  public:
    int syncs = 0;

  protected:
    int sync() override {
        ++syncs;
        return std::stringbuf::sync();
    }
};
}  // namespace

TEST(TraceOutput, UnflushedLinesAreTheSameLinesWithoutAFlush) {
    CountingBuffer buffer;
    std::ostream os(&buffer);
    CvTraceStatic::outputUnflushed("F()", "one", os);
    CvTraceStatic::outputUnflushed("F()", "", os);
    CvTraceStatic::outputUnflushed("", "", os);  // nothing at all
    EXPECT_EQ(buffer.syncs, 0);
    CvTraceStatic::output("F()", "three", os);
    EXPECT_EQ(buffer.syncs, 1);
    const std::regex line("Tx[0-9a-f]+ *\\|\\d\\d:\\d\\d:\\d\\d\\|F\\(\\) {37}\\|(one|three|)");
    std::istringstream in(buffer.str());
    std::vector<std::string> messages;
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        messages.push_back(m[1].str());
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"one", "", "three"}));
}

TEST(TraceOutput, SixteenThreadsWriteWholeLines) {
    std::ostringstream os;
    constexpr int kThreads = 16, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&os, t] {
            const std::string msg = "thread " + std::to_string(t) + " " + std::string(60, 'a' + t);
            for (int i = 0; i < kLines; ++i)
                CvTraceStatic::output("Worker::run()", msg.c_str(), os);
        });
    for (auto& th : threads) th.join();

    std::istringstream in(os.str());
    std::string line;
    int count = 0;
    const std::regex whole(
        "Tx[0-9a-f]+ *\\|\\d\\d:\\d\\d:\\d\\d\\|Worker::run\\(\\) +\\|thread (\\d+) "
        "([a-p])\\2{59}");
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

namespace {
timeval fakeNow{};
void fakeClock(timeval* tv) {
    *tv = fakeNow;
}
}  // namespace

TEST(TraceTime, ClockSteppedBackKeepsTheLastShownTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    cvTraceSetClock(fakeClock);
    // Ten days ahead of the real clock (other tests may have traced already), 23:13:20 UTC.
    const time_t base = (time(nullptr) / 86400 + 10) * 86400 + 23 * 3600 + 13 * 60 + 20;
    fakeNow = {base, 120000};
    CvTraceMessage m;
    m.setTime();
    EXPECT_EQ(m.hour, 23);
    EXPECT_EQ(m.minute, 13);
    EXPECT_EQ(m.second, 20);

    fakeNow = {base - 3600, 456000};  // an hour back
    m.setTime();
    EXPECT_EQ(m.hour, 23);
    EXPECT_EQ(m.second, 20);
    EXPECT_EQ(m.millisecond, 456);  // milliseconds always follow the clock

    fakeNow = {base + 45, 0};  // forward within the minute: seconds advance
    m.setTime();
    EXPECT_EQ(m.minute, 14);  // 20 + 45 > 59 recomputes
    EXPECT_EQ(m.second, 5);

    fakeNow = {base + 50, 0};
    m.setTime();
    EXPECT_EQ(m.second, 10);
    cvTraceSetClock(nullptr);
}

TEST(TraceSwitch, ValuesThatSwitchOnAndOff) {
    struct Case {
        const char* text;
        bool on;
    } cases[] = {{"1", true},      {"TRUE", true},   {"y", true},  {"-1", true},
                 {"Yes", true},    {"Enable", true}, {"0", false}, {"no", false},
                 {"false", false}, {"on", false},    {"", false},  {"0x10", false}};
    CvEnvironment sw("TELVORA_TEST_SWITCH");
    for (const auto& c : cases) {
        sw.putEnv(c.text);
        EXPECT_EQ(sw.intValue() != 0, c.on) << c.text;
    }
}

TEST(TraceSwitch, SwitchesOfOneNameShareTheirValue) {
    setenv("TELVORA_SHARED_SWITCH", "1", 1);
    CvEnvironment a("TELVORA_SHARED_SWITCH");
    setenv("TELVORA_SHARED_SWITCH", "0", 1);
    CvEnvironment b("TELVORA_SHARED_SWITCH");  // the variable already has a text
    EXPECT_TRUE(b);
    a.putEnv("0");
    EXPECT_FALSE(b);
    EXPECT_EQ(&CvGlobalNamedVariable::create("Environment.TELVORA_SHARED_SWITCH"), &a.variable());

    unsetenv("TELVORA_SHARED_SWITCH");
    a.putEnv("1");
    b.getEnv();
    EXPECT_FALSE(a);
    EXPECT_FALSE(a.isSet());

    CvEnvironment withDefault("TELVORA_DEFAULTED", "7");
    EXPECT_EQ(withDefault.intValue(), 7);
    setenv("TELVORA_EMPTY_SET", "", 1);
    CvEnvironment empty("TELVORA_EMPTY_SET", "5");  // an empty value counts as set
    EXPECT_TRUE(empty.isSet());
    EXPECT_EQ(empty.text(), "");
}

TEST(TraceSwitch, DataTraceBits) {
    CvDataTrace::_traceflag = 0;
    CvDataTrace::override(3, 1);
    EXPECT_EQ(CvDataTrace::_traceflag, 8u);
    CvDataTrace::override(32, 1);
    CvDataTrace::override(-1, 1);
    EXPECT_EQ(CvDataTrace::_traceflag, 8u);
    CvDataTrace::override(3, 0);
    EXPECT_EQ(CvDataTrace::_traceflag, 0u);

    CvObjectTrace ot("Gateway");
    ot.override(4);
    EXPECT_EQ(CvGlobalNamedVariable::create("ObjectTrace.Gateway").text(), "4");
}

TEST(TraceTime, CurrentTimestampMatchesTheClock) {
    const time_t now = time(nullptr);
    std::tm expect{};
    localtime_r(&now, &expect);
    std::tm got = CvTraceStatic::getCurrentTimestamp();
    EXPECT_EQ(got.tm_year, expect.tm_year);
    EXPECT_EQ(got.tm_yday, expect.tm_yday);
    EXPECT_NEAR(got.tm_hour * 3600 + got.tm_min * 60 + got.tm_sec,
                expect.tm_hour * 3600 + expect.tm_min * 60 + expect.tm_sec, 2);
}
