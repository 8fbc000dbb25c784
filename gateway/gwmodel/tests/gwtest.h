// Helpers of the gwmodel tests: the text of the CvException a call throws, and an object
// made from cell texts.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "testing/program.h"

namespace gwtest {

inline std::string why(const std::function<void()>& f) {
    try {
        f();
    } catch (const CvException& e) {
        return e.why();
    }
    return "(no exception)";
}

// A package object whose named cells are loaded from their texts.
inline CvObjectBody* add(CvPackage& p,
                         const std::vector<std::pair<const char*, std::string>>& cells) {
    CvObjectBody* o = p.createManagedObject();
    for (const auto& [column, text] : cells)
        p.column(column)->setUnknownType(o->rowRef(), text.c_str());
    return o;
}

// Runs one test of this program in a child with the trace switch set (trace switches are
// read once when the library loads); the child test skips unless GWMODEL_TRACE_CHILD is set.
inline tvtest::ProgramRun traceChild(const char* traceSwitch, const std::string& test) {
    tvtest::EnvVar on(traceSwitch, "1");
    tvtest::EnvVar child("GWMODEL_TRACE_CHILD", "1");
    return tvtest::runProgram({"/proc/self/exe", "--gtest_filter=" + test});
}

}  // namespace gwtest
