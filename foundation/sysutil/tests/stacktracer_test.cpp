#include "sysutil/stacktracer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tracelog/trace.h"

TEST(StackTracer, NestedScopesWhileSwitchedOn) {
    std::ostringstream out;
    __stackTracer.logStream(&out);
    CvEnvironment sw("CV_STACKTRACER");
    { StackTrack quiet("quiet"); }
    EXPECT_EQ(out.str(), "");

    sw.putEnv("");  // any value switches it on
    {
        StackTrack a("a");
        StackTrack b("b");
        __stackTracer.indentedWrite("note");
    }
    sw.putEnv(nullptr);
    EXPECT_EQ(out.str(), ">a\n||>b\n||||>note\n||<b\n<a\n");
    __stackTracer.logStream(nullptr);
}

TEST(StackTracer, UnmatchedExitIsReportedAtDepthZero) {
    std::ostringstream out;
    StackTracer tracer;
    tracer.logStream(&out);
    tracer.traceOut("f");
    tracer.traceIn("g");
    EXPECT_EQ(out.str(),
              " ***Program Error! StackTracer::traceOut has negative stack depth.\n<f\n>g\n");
}
