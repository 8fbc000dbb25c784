// Calls of registered functions over arguments that are not constant, as attributes are:
// the test sets their values before each evaluation.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "formula/filterable.h"
#include "formula/functionnode.h"
#include "formulatest.h"
#include "nodetest.h"

namespace ctest {

class Call {
  public:
    // Arguments v0, v1, ... of the given declared types, pre-evaluated and optimised.
    Call(const char* function, std::vector<AttributeType> types) : values_(types.size()) {
        CvExpFunctionTable table;
        node_.reset(CvExpFunctionTable::cloneFunction(function));
        RWOrdered args;
        for (size_t i = 0; i < types.size(); ++i)
            args.insert(new ntest::Var(std::string("v").append(std::to_string(i)).c_str(), types[i],
                                       &values_[i]));
        node_->init(args);
        RWEString error;
        ok_ = node_->preeval(error, nullptr, nullptr, nullptr, 0);
        error_ = error.data();
        node_->optimise(nullptr);
    }

    // The shown value for these argument values.
    std::string operator()(std::vector<CvValue> values, Filterable* object = nullptr) {
        for (size_t i = 0; i < values.size() && i < values_.size(); ++i) values_[i] = values[i];
        return ftest::show(node_->evaluate(object, nullptr));
    }

    CvExpFunctionNode& node() { return *node_; }
    int ok() const { return ok_; }
    const std::string& error() const { return error_; }

  private:
    std::vector<CvValue> values_;
    std::unique_ptr<CvExpFunctionNode> node_;
    int ok_ = 0;
    std::string error_;
};

// An object that knows only its identifier.
class Named : public CvFilterableBody {
  public:
    explicit Named(const char* id) : id_(id) {}
    RWEString idValue() const override { return id_; }
    CvValueBody* idAttribute() const override { return nullptr; }
    CvValueBody* attrGet(const char*) override { return nullptr; }
    CvValueBody* attrGet(const int) override { return nullptr; }
    int attrIndex(const char*) override { return -1; }
    int attrExists(const char*) override { return 0; }
    int nAttributes() override { return 0; }
    FilterableCollection* collection() override { return nullptr; }
    CvValueBody* specAttrGet(TraversalSpec&, int, int) override { return nullptr; }
    int specAttrsGet(TraversalSpec&, CvValueCollection&, int, int) override { return 0; }

  private:
    RWEString id_;
};

inline const CvValue null;

// Expression texts with the value (or error text) each gives, writing nothing.
struct Case {
    const char* text;
    std::string value;
};
inline void expectValues(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const ftest::Outcome o = ftest::run(c.text);
        EXPECT_EQ(o.value, c.value) << c.text;
        EXPECT_EQ(o.output, "") << c.text;
    }
}

}  // namespace ctest
