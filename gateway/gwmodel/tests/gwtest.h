// Helpers of the gwmodel tests: the text of the CvException a call throws, and an object
// made from cell texts.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gwmodel/package.h"
#include "kitext/exception.h"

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

}  // namespace gwtest
