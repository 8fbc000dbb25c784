// Shared by the criteria tests: a column of each attribute type and a parse into a set.
#pragma once

#include <memory>

#include "perftable/columns.h"
#include "reportsupport/criteria.h"

namespace criteriatest {

inline std::unique_ptr<PerformColumnDef> column(AttributeType type) {
    return std::make_unique<PerformColumnDef>("C", 0, 0, 0, 0, 0, "", type, nullptr);
}

// A set of field ordinal 1 holding text in slot 0.
inline std::unique_ptr<CriteriaSet> parsed(const char* text) {
    auto set = std::make_unique<CriteriaSet>(1);
    CriteriaTokenParser(set.get()).parse(text, 0);
    return set;
}

}  // namespace criteriatest
