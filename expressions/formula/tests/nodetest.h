// Small node kinds for the tests of the node base: an attribute-like variable, a sum, a
// negation, an aggregate that wraps what it is given, and a printer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "formula/castnodes.h"
#include "formula/expnode.h"
#include "formula/literalnodes.h"
#include "sysutil/formfile.h"

namespace ntest {

// A leaf that is not constant: it reads a value the test sets, like an attribute.
class Var : public CvExpAttrNode {
  public:
    Var(const char* name, AttributeType type, CvValue* value = nullptr)
        : name_(name), type_(type), value_(value) {}
    int nodeType() const override { return 55; }
    RWEString asString() const override { return name_; }
    CvExpNode* clone() const override { return new Var(*this); }
    AttributeType returnType() const override { return type_; }
    int optimise(CvExpState* state) override {
        setLinearPolynomial();
        return CvExpAttrNode::optimise(state);
    }
    CvValue evaluate(Filterable*, CvExpState*) override { return value_ ? *value_ : CvValue(); }
    int preeval(RWEString& error, CvExpState*, FilterableCollection*, RWOrdered*, int) override {
        ++*preevals_;
        if (fail_.empty()) return 1;
        error = fail_.c_str();
        return 0;
    }
    RWEString print(CvExpNodePrinter& printer) override { return printThis(printer); }
    FormFileEntry* asFormFileEntry(FormFileEntry* parent) override {
        CvExpNode::asFormFileEntry(parent->newentry(name_.data(), nullptr));
        return parent;
    }

    std::string fail_;
    std::shared_ptr<int> preevals_ = std::make_shared<int>(0);

  private:
    RWEString name_;
    AttributeType type_;
    CvValue* value_;
};

// Addition through the addition promoter, folded when both sides are constant.
class Plus : public CvExpBinaryNode {
  public:
    Plus(CvExpNode* l, CvExpNode* r) { init(l, r); }
    Plus(const Plus&) = default;
    int nodeType() const override { return 102; }
    CvExpNode* clone() const override { return new Plus(*this); }
    AttributeType returnType() const override { return left()->returnType(); }
    RWEString operatorSymbol() const override { return "+"; }
    CvValue evaluate(Filterable* object, CvExpState* state) override {
        if (isConstant()) return _cachedResult;
        ++*computations_;
        const CvValue a = left()->evaluate(object, state);
        const CvValue b = right()->evaluate(object, state);
        if (a.isNull() || b.isNull()) return CvValue();
        const CvExpAdditionTypePromoter p(a, b);
        return p.left.ADD(p.right);
    }
    std::shared_ptr<int> computations_ = std::make_shared<int>(0);  // shared by copies
};

// A binary node that leaves evaluation to the operator base.
class Raw : public CvExpBinaryNode {
  public:
    Raw(CvExpNode* l, CvExpNode* r) { init(l, r); }
    Raw(const Raw&) = default;
    int nodeType() const override { return 0; }
    CvExpNode* clone() const override { return new Raw(*this); }
    AttributeType returnType() const override { return INT; }
    RWEString operatorSymbol() const override { return "?"; }
};

class Neg : public CvExpUnaryNode {
  public:
    explicit Neg(CvExpNode* operand) { init(operand); }
    Neg(const Neg&) = default;
    int nodeType() const override { return 300; }
    CvExpNode* clone() const override { return new Neg(*this); }
    RWEString operatorSymbol() const override { return "-"; }
    CvValue evaluate(Filterable* object, CvExpState* state) override {
        if (isConstant()) return _cachedResult;
        const CvValue v = operand()->evaluate(object, state);
        return v.isNull() ? CvValue() : v.negate();
    }
};

// What an aggregate function makes of a warped node: sum(path, argument).
class Aggregate : public CvExpAttrNode {
  public:
    Aggregate(RWEString path, CvExpNode* argument) : path_(path), argument_(argument) {}
    Aggregate(const Aggregate& o)
        : CvExpAttrNode(o),
          path_(o.path_),
          argument_(o.argument_ ? o.argument_->clone() : nullptr) {}
    int nodeType() const override { return 56; }
    RWEString asString() const override {
        return RWEString("sum(") + path_ + ", " + (argument_ ? argument_->asString() : "") + ")";
    }
    CvExpNode* clone() const override { return new Aggregate(*this); }
    AttributeType returnType() const override { return DOUBLE; }
    CvValue evaluate(Filterable*, CvExpState*) override { return CvValue(); }
    RWEString print(CvExpNodePrinter& printer) override { return printThis(printer); }
    CvExpNode* cloneAggregator(const RWEString& path, CvExpNode* argument) override {
        ++*calls_;
        return new Aggregate(path, argument);
    }
    std::shared_ptr<int> calls_ = std::make_shared<int>(0);

  private:
    RWEString path_;
    std::unique_ptr<CvExpNode> argument_;
};

class Brackets : public CvExpNodePrinter {
  public:
    RWEString printNode(CvExpNode*, const RWEString& text) override {
        return RWEString("[") + text + "]";
    }
};

// Records the text of every node visited.
class Recorder : public CvExpVisitor, public CvExpVisitorConst {
  public:
    void visiting(CvExpNode* node) override { seen.push_back(node->asString().data()); }
    void visiting(const CvExpNode* node) override { seen.push_back(node->asString().data()); }
    std::vector<std::string> seen;
};

// The form-file description of a node, on one line.
inline std::string described(CvExpNode& node) {
    FormFileEntry root("ROOT", 0, 0);
    EXPECT_EQ(node.asFormFileEntry(&root), &root);
    return root.writeToString("").data();
}

inline CvExpNode* lit(int v) {
    return new CvExpIntAttrNode(CvValue(new CvExpIntAttr(v)));
}

}  // namespace ntest
