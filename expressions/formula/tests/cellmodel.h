// The small object model of the path, calculation and cache tests: cells with a to-many
// relation to sectors, and a to-one relation from each sector back to its cell.
#pragma once

#include <memory>
#include <sstream>

#include "fixture/fixturemodel.h"

namespace ftest {

inline const char* cellModelText() {
    return R"(# cells and their sectors
collection cells
attribute traffic DOUBLE
attribute name STRING
relation sectors many sectors
object c1 traffic=10.5 name="Cell one" sectors=s1,s2,s3
object c2 traffic=null name=two sectors=s4
object c3 traffic=3 name=three

collection sectors
attribute load INT
attribute type INT
relation cell one cells
object s1 load=5 type=2 cell=c1
object s2 load=7 type=1 cell=c1
object s3 load=null type=2 cell=c1
object s4 load=4 type=2 cell=c2
)";
}

inline std::unique_ptr<FixtureModel> cellModel() {
    auto model = std::make_unique<FixtureModel>();
    std::istringstream in(cellModelText());
    model->load(in);
    return model;
}

}  // namespace ftest
