// The small object model of the path, calculation and cache tests: cells with a to-many
// relation to sectors, and a to-one relation from each sector back to its cell.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "fixture/cellmodeltext.h"
#include "fixture/fixturemodel.h"
#include "formula/expression.h"
#include "formulatest.h"

namespace ftest {

using ::cellModelText;

inline std::unique_ptr<FixtureModel> cellModel() {
    auto model = std::make_unique<FixtureModel>();
    std::istringstream in(cellModelText());
    model->load(in);
    return model;
}

// A fresh cell model per test, with its objects by id.
class CellModelTest : public ::testing::Test {
  protected:
    std::unique_ptr<FixtureModel> model = cellModel();
    FixtureCollection* cells = model->collection("cells");
    FixtureCollection* sectors = model->collection("sectors");

    Filterable cell(const char* id) { return Filterable(cells->object(id)); }
    Filterable sector(const char* id) { return Filterable(sectors->object(id)); }

    // The value (or "error: " and the error text) of `text` compiled against `c` with the
    // model's calculations.
    std::string eval(const char* text, FilterableCollection* c, Filterable object,
                     int options = 0) {
        CvExpression e(text, nullptr, c, nullptr, options, model->pdcTable());
        if (!e.isValid()) return std::string("error: ") + e.errorString().data();
        return show(e.evaluate(&object));
    }
};

}  // namespace ftest
