// Shared by the criteria tests: a column of each attribute type and a parse into a set.
#pragma once

#include <cstdlib>
#include <memory>

#include "perftable/columns.h"
#include "reportsupport/criteria.h"
#include "testing/scratch.h"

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

// Date literals are read through the getdate templates that DATEMSK names, as at a site
// configured for ISO dates: the whole run gets such a template file.
inline void useIsoDates() {
    static tvtest::ScratchDir* dir = [] {
        auto* d = new tvtest::ScratchDir;
        setenv("DATEMSK", d->write("templates", "%Y-%m-%d %H:%M:%S\n%Y-%m-%d\n").c_str(), 1);
        return d;
    }();
    (void)dir;
}

}  // namespace criteriatest
