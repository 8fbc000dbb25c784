// Test helpers: a small translator over tables, and a model whose collection "Cell" holds
// stored counters and predefined calculations that stand for calculated fields.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dicttrans/udcexpparser.h"
#include "dicttrans/udctranslator.h"
#include "fixture/fixturemodel.h"
#include "formula/expression.h"

namespace udctest {

inline const char* modelText() {
    return R"(collection Cell
attribute drops INT
attribute calls INT
attribute name STRING
calculation calcS "drops * 2"
calculation calcA "calls + 1"
calculation calcU "calcA * 2"
calculation calcX "drops - 1"
object c1 drops=3 calls=10 name=one
)";
}

// Answers from tables; keys are "Entity!Field".
class TableTranslator : public UdcTranslator {
  public:
    std::map<std::string, std::string> expansions;
    std::map<std::string, std::string> notPegCounts;  // key -> reason
    std::map<std::string, std::string> aggregated;    // key + "!" + function -> name
    std::map<std::string, std::string> emits;         // key -> letter
    std::vector<std::string> focalNames;              // the collections asked for

    static std::string key(const RWEString& entity, const RWEString& field) {
        return std::string(entity.data()) + "!" + field.data();
    }

    RWEString translateField(const RWEString& collection, const RWEString& entity,
                             const RWEString& field) override {
        focalNames.emplace_back(collection.data());
        auto it = expansions.find(key(entity, field));
        return it == expansions.end() ? RWEString() : RWEString(it->second);
    }
    int isSimplePegCout(const RWEString& entity, const RWEString& field,
                        RWEString& error) override {
        auto it = notPegCounts.find(key(entity, field));
        if (it == notPegCounts.end()) return 1;
        error = it->second;
        return 0;
    }
    int createAggregatedFieldName(const RWEString& entity, const RWEString& field,
                                  RWEString& name, const RWEString& function,
                                  RWEString& error) override {
        auto it = aggregated.find(key(entity, field) + "!" + function.data());
        if (it == aggregated.end()) {
            error = RWEString("No ") + function + " field for " + field;
            return 0;
        }
        name = it->second;
        return 1;
    }
    RWEString emitsAggregator(const RWEString& entity, const RWEString& field) override {
        auto it = emits.find(std::string(entity.data()) + "." + field.data());
        return it == emits.end() ? RWEString("U") : RWEString(it->second);
    }
};

// A fresh model and translator per test; D and C stand for Cell/Drops and Cell/Calls.
class UdcTest : public ::testing::Test {
  protected:
    UdcTest() {
        translator.expansions = {{"Cell!Drops", "drops"}, {"Cell!Calls", "calls"}};
    }

    // The formula compiled as the translator compiles a UDC: with a UdcExpParser, against
    // the focal collection, with no other collections, options or state.
    std::unique_ptr<CvExpression> compile(const char* text, bool withFocal = true) {
        UdcExpParser parser(model->pdcTable(), &translator);
        return std::make_unique<CvExpression>(text, nullptr, withFocal ? cell : nullptr, nullptr,
                                              0, nullptr, &parser, nullptr);
    }

    static std::unique_ptr<FixtureModel> loadedModel() {
        auto model = std::make_unique<FixtureModel>();
        std::istringstream in(modelText());
        model->load(in);
        return model;
    }

    std::unique_ptr<FixtureModel> model = loadedModel();
    FixtureCollection* cell = model->collection("Cell");
    TableTranslator translator;
};

}  // namespace udctest
