// A thread's line gate: trace and message lines written on that thread ask it, other
// threads' lines do not, a line it writes ahead goes first, and the gate the thread had
// before is restored when the scope ends.
#include "tracelog/linegate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

// Admits `most` lines, then holds back the rest; the first line after a held one is
// preceded by the count.
struct CountingGate : CvLineGate {
    explicit CountingGate(int most) : most(most) {}
    bool admit(size_t bytes, std::string& before) override {
        asked += bytes > 0 ? 1 : 0;
        if (most-- <= 0) {
            ++held;
            return false;
        }
        if (held > 0) before = std::to_string(held) + " held";
        held = 0;
        // A line written while deciding is not asked about again.
        std::ostringstream inner;
        cvWriteLine(inner, "inside");
        return true;
    }
    int most;
    int asked = 0;
    int held = 0;
};

TEST(LineGate, LinesOfTheThreadAskItsGateAndOtherThreadsDoNot) {
    std::ostringstream out;
    CountingGate gate(1);
    {
        CvLineGateScope scope(&gate);
        cvWriteLine(out, "first");
        cvWriteLine(out, "second");
        CvTraceStatic::output("f()", "third", out);
        std::thread other([&out] { cvWriteLine(out, "other"); });
        other.join();
        gate.most = 1;
        cvWriteLine(out, "fourth");
    }
    cvWriteLine(out, "after");
    EXPECT_EQ(gate.asked, 4);
    const std::string text = out.str();
    EXPECT_EQ(text.find("second"), std::string::npos) << text;
    EXPECT_EQ(text.find("third"), std::string::npos) << text;
    EXPECT_NE(text.find("first\nother\n2 held\nfourth\nafter\n"), std::string::npos) << text;
}

TEST(LineGate, ATraceLineWrittenAheadHasTheLinesLayoutAndLiftRestoresThePreviousGate) {
    std::ostringstream out;
    CountingGate outer(10);
    CvLineGateScope outerScope(&outer);
    {
        CountingGate inner(0);
        CvLineGateScope scope(&inner);
        CvTraceStatic::output("f()", "held", out);
        inner.most = 1;
        CvTraceStatic::output("f()", "shown", out);
        scope.lift();
        cvWriteLine(out, "outer's");
        EXPECT_EQ(inner.asked, 2);
    }
    EXPECT_EQ(outer.asked, 1);
    const std::string text = out.str();
    EXPECT_EQ(text.find("|held"), std::string::npos) << text;
    EXPECT_NE(text.find("|1 held\n"), std::string::npos) << text;
    EXPECT_LT(text.find("|1 held\n"), text.find("|shown\n")) << text;
    EXPECT_NE(text.find("outer's\n"), std::string::npos) << text;
}

}  // namespace
