#include "kitext/exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "tracelog/logstream.h"
#include "tracelog/trace.h"

TEST(CvException, DisplayFormLabelsEachFieldOnce) {
    CvException e("table missing");
    e.code("942");
    e.context("loading cell data");
    e.context("report 7\n");
    EXPECT_EQ(e.context(), "loading cell data\nreport 7\n");
    EXPECT_EQ(e.asString(),
              "Exception : table missing\n"
              "Code      : 942\n"
              "Context   : loading cell data\n"
              "report 7\n");

    EXPECT_EQ(CvException("only").asString(), "Exception : only\n");
    EXPECT_EQ(CvException("ends\n").asString(), "Exception : ends\n");
    EXPECT_EQ(CvException("").asString(), "Exception : \n");

    CvException all("m");
    all.originator("o");
    all.vendorMessage("v");
    all.traceMessage("t");
    EXPECT_EQ(all.asString(), "Exception : m\nOriginator: o\nVendor    : v\nTrace     : t\n");
}

TEST(CvException, WrapsKitErrors) {
    CvException e(RWBoundsErr("index out of range"));
    EXPECT_STREQ(e.why(), "index out of range");
    EXPECT_EQ(e.asString(), "Exception : index out of range\nOriginator: RogueWave\n");
}

TEST(CvException, RaiseAndCloneProduceCvException) {
    CvUsageException u("usage: prog -x");
    u.code("2");
    try {
        u.raise();
        FAIL() << "raise returned";
    } catch (CvUsageException&) {
        FAIL() << "raise must throw a plain CvException";
    } catch (CvException& e) {
        EXPECT_STREQ(e.why(), "usage: prog -x");
        EXPECT_EQ(e.code(), "2");
    }
    std::unique_ptr<RWTHRxmsg> c(u.clone());
    ASSERT_NE(dynamic_cast<CvException*>(c.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CvUsageException*>(c.get()), nullptr);
    EXPECT_STREQ(c->why(), "usage: prog -x");
}

TEST(CvException, ConstructionTracesWhenSwitchedOnButCopiesDoNot) {
    std::ostringstream log;
    CvLogStream::setstream(&log);
    CvEnvironment sw("CV_EXCEPTION_TRACE");
    CvException quiet("not traced");
    sw.putEnv("1");
    CvException traced("x");
    CvException copy(traced);
    sw.putEnv(nullptr);
    CvLogStream::setstream(nullptr);
    const std::string text = log.str();
    EXPECT_EQ(text.find("not traced"), std::string::npos);
    const std::string fn = "CvException::CvException()";
    EXPECT_NE(text.find("|" + fn + std::string(40 - fn.size(), ' ') + "|x\n"), std::string::npos);
    EXPECT_EQ(text.find('\n'), text.size() - 1);  // exactly one line
}
