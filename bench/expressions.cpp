// Compiled expressions: texts compiled per second, and evaluating a 7-node arithmetic and
// comparison tree, ((a + b) * c) > d, against the same formula written in plain C++ over
// the same values. The tree's leaves read their values either from slots the benchmark
// sets (a node class of its own, called like any other node) or as attribute references
// to one object of an in-memory model (the reads compiled expressions make). The
// NodeByNode variants evaluate the same trees without compiled programs, node by node.
#include <benchmark/benchmark.h>

#include <memory>

#include "fixture/fixturemodel.h"
#include "formula/attrnode.h"
#include "formula/expression.h"
#include "formula/literalnodes.h"
#include "formula/literals.h"
#include "formula/operatornodes.h"

namespace {

// A leaf reading a value the benchmark sets, as an attribute reference would.
class Slot : public CvExpAttrNode {
  public:
    explicit Slot(const CvValue* value) : value_(value) {}
    int nodeType() const override { return 55; }
    RWEString asString() const override { return "v"; }
    CvExpNode* clone() const override { return new Slot(*this); }
    AttributeType returnType() const override { return value_->type(); }
    CvValue evaluate(Filterable*, CvExpState*) override { return *value_; }
    // Attribute references read the object's value body without a reference of their own.
    void evaluateScalar(Filterable*, CvExpState*, CvScalar& out) override {
        out.borrow(value_->body());
    }
    RWEString print(CvExpNodePrinter& printer) override { return printThis(printer); }

  private:
    const CvValue* value_;
};

template <class Op>
CvExpNode* bin(CvExpNode* l, CvExpNode* r) {
    auto* node = new Op;
    node->init(l, r);
    return node;
}

void Compile(benchmark::State& state) {
    for (auto _ : state) {
        CvExpression e("(1 + 2 * 3.5) > 4 AND 7 % 3 = 1 ? 2 ^ 3 : -1");
        benchmark::DoNotOptimize(e.isValid());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Compile);

void evaluateTree(benchmark::State& state, bool compiled) {
    CvExpNode::compiledEvaluation(compiled);
    CvValue a(new CvExpIntAttr(3)), b(new CvExpDoubleAttr(4.5)), c(new CvExpIntAttr(2)),
        d(new CvExpDoubleAttr(10.0));
    std::unique_ptr<CvExpNode> root(bin<CvExpGreaterThanNode>(
        bin<CvExpMultiplicationNode>(bin<CvExpAdditionNode>(new Slot(&a), new Slot(&b)),
                                     new Slot(&c)),
        new Slot(&d)));
    RWEString error;
    if (!root->preeval(error, nullptr, nullptr, nullptr, 0)) state.SkipWithError(error.data());
    root->optimise(nullptr);
    CvExpNode::compiledEvaluation(true);
    int64_t trues = 0;
    for (auto _ : state) trues += root->evaluate(nullptr, nullptr).getInt();
    benchmark::DoNotOptimize(trues);
}

void EvaluateTree(benchmark::State& state) {
    evaluateTree(state, true);
}
BENCHMARK(EvaluateTree);

void EvaluateTreeNodeByNode(benchmark::State& state) {
    evaluateTree(state, false);
}
BENCHMARK(EvaluateTreeNodeByNode);

void evaluateTreeOverModel(benchmark::State& state, bool compiled) {
    CvExpNode::compiledEvaluation(compiled);
    FixtureModel model;
    FixtureCollection* cells = model.addCollection("cells");
    const int ia = cells->addAttribute("a", INT), ib = cells->addAttribute("b", DOUBLE);
    const int ic = cells->addAttribute("c", INT), id = cells->addAttribute("d", DOUBLE);
    FixtureObject* o = cells->addObject("1");
    o->set(ia, CvValue(new CvExpIntAttr(3)));
    o->set(ib, CvValue(new CvExpDoubleAttr(4.5)));
    o->set(ic, CvValue(new CvExpIntAttr(2)));
    o->set(id, CvValue(new CvExpDoubleAttr(10.0)));
    Filterable object = cells->filterable(0);
    auto attr = [](const char* name) { return new CvExpFilterableAttrNode(name, nullptr); };
    std::unique_ptr<CvExpNode> root(bin<CvExpGreaterThanNode>(
        bin<CvExpMultiplicationNode>(bin<CvExpAdditionNode>(attr("a"), attr("b")), attr("c")),
        attr("d")));
    RWEString error;
    if (!root->preeval(error, nullptr, cells, nullptr, 0)) state.SkipWithError(error.data());
    root->optimise(nullptr);
    CvExpNode::compiledEvaluation(true);
    int64_t trues = 0;
    for (auto _ : state) trues += root->evaluate(&object, nullptr).getInt();
    benchmark::DoNotOptimize(trues);
}

void EvaluateTreeOverModel(benchmark::State& state) {
    evaluateTreeOverModel(state, true);
}
BENCHMARK(EvaluateTreeOverModel);

void EvaluateTreeOverModelNodeByNode(benchmark::State& state) {
    evaluateTreeOverModel(state, false);
}
BENCHMARK(EvaluateTreeOverModelNodeByNode);

void EvaluatePlain(benchmark::State& state) {
    int a = 3, c = 2;
    double b = 4.5, d = 10.0;
    int64_t trues = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        trues += ((a + b) * c) > d ? 1 : 0;
    }
    benchmark::DoNotOptimize(trues);
}
BENCHMARK(EvaluatePlain);

}  // namespace
