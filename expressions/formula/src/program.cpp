#include "program.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>
#include <unordered_set>

#include "formula/operatornodes.h"
#include "formula/traversal.h"
#include "kit/collections.h"
#include "scalarread.h"
#include "unboxedops.h"

namespace {

// The binary operations, in the order of their instruction codes.
enum BinaryOp : uint8_t { Add, Sub, Mul, Div, Mod, Pow, Eq, Ne, Lt, Le, Gt, Ge, binaryOps };
// Where a binary instruction finds its right operand: in the next register (computed by
// the instructions before it), a constant, an attribute read in place, or a node called.
enum Operand : uint8_t { InRegister, Constant, Attribute, Called, operandKinds };

enum Code : uint8_t {
    LoadConst,
    LoadAttr,
    Call,
    JumpIfNull,       // an arithmetic operand: a null left skips the right and gives null
    JumpIfNullFalse,  // a comparison: a null left skips the right and gives false
    Jump,
    Negate,
    Not,
    JunctionTest,  // AND, OR: an operand whose truth is `flag` decides
    ToTruth,       // their last operand decides alone
    TernaryTest,   // null: to jump2 (null); false: to jump (the second branch)
    TernaryEnd,    // the conditional's result as its type (flag: INT, DOUBLE or UNKNOWN)
    End,           // the last instruction of every program
    FirstBinary
};
static_assert(int(FirstBinary) + int(binaryOps) * int(operandKinds) <= 256);

constexpr uint8_t binaryCode(BinaryOp op, Operand where) {
    return static_cast<uint8_t>(FirstBinary + int(op) * int(operandKinds) + int(where));
}

// The class identifier of a comparison (what the nodes' unboxed comparison takes).
constexpr RWClassID comparisonId(BinaryOp op) {
    switch (op) {
        case Eq:
            return CvExpClassId::EqualityNode;
        case Ne:
            return CvExpClassId::InequalityNode;
        case Lt:
            return CvExpClassId::LessThanNode;
        case Le:
            return CvExpClassId::LessThanEqualNode;
        case Gt:
            return CvExpClassId::GreaterThanNode;
        default:
            return CvExpClassId::GreaterThanEqualNode;
    }
}

// The register limit: a deeper subtree is left to the nodes.
constexpr int maxRegisters = 32;

// A value scalar's kind, number and body, without its reference.
CV_EXP_INLINE void assign(CvScalar& to, const CvScalar& from) {
    static_assert(sizeof(from.d) >= sizeof(from.seconds) && sizeof(from.d) >= sizeof(from.i));
    to.kind = from.kind;
    // An INT or DATE was just written as 4 bytes: reading 8 would stall the store buffer.
    if (from.kind == CvScalar::Int || from.kind == CvScalar::Date)
        std::memcpy(&to.i, &from.i, sizeof to.i);
    else
        std::memcpy(&to.d, &from.d, sizeof to.d);
    to.body = from.body;
}

// A null result of an operator: no body (the node's own scalar stays fresh).
CV_EXP_INLINE void setNull(CvScalar& x) {
    x.kind = CvScalar::Null;
    x.body = nullptr;
}

// Made ready for a node's evaluateScalar(), which expects a fresh scalar.
CV_EXP_INLINE void clear(CvScalar& x) {
    setNull(x);
    if (!x.held.isEmpty()) x.held = CvValue();
}

CV_EXP_INLINE void readAttribute(CvScalar& x, Filterable* object, const void* spec) {
    if (!object) return setNull(x);
    x.read(object->specAttrBody(*static_cast<TraversalSpec*>(const_cast<void*>(spec)), 0, 1));
}

CV_EXP_INLINE void call(CvScalar& x, const void* node, Filterable* object, CvExpState* state) {
    clear(x);
    static_cast<CvExpNode*>(const_cast<void*>(node))->evaluateScalar(object, state, x);
}

}  // namespace

// --- compiling ---------------------------------------------------------------------------

class CvExpProgram::Builder {
  public:
    Builder() {
        code_.reserve(16);
        covered_.reserve(16);
        constants_.reserve(8);
        constantUses_.reserve(8);
    }

    // The whole subtree under `root`, its result in register 0. The constants' scalars
    // are made when the program is assembled.
    bool build(CvExpNode& root) {
        if (!structural(root) || root.isConstant()) return false;
        if (!node(root, 0)) return false;
        emit(End, 0);
        return code_.size() <= UINT16_MAX;  // what the jumps can address
    }

    // The operator nodes below the root whose programs the new one replaces.
    const std::vector<CvExpNode*>& covered() const { return covered_; }

    // The exact classes whose evaluateScalar() the instructions reproduce: the binary
    // operations in their order, then the others.
    enum Shape { AndShape = binaryOps, OrShape, NegateShape, NotShape, TernaryShape, Opaque };
    static int shapeOf(const CvExpNode& n) {
        // By the address of the type information, unique for each node class (their key
        // functions are in this library); comparing type_info objects may compare names.
        static const std::type_info* const classes[Opaque] = {
            &typeid(CvExpAdditionNode),       &typeid(CvExpSubtractionNode),
            &typeid(CvExpMultiplicationNode), &typeid(CvExpDivisionNode),
            &typeid(CvExpModulusNode),        &typeid(CvExpPowerNode),
            &typeid(CvExpEqualityNode),       &typeid(CvExpInequalityNode),
            &typeid(CvExpLessThanNode),       &typeid(CvExpLessThanEqualNode),
            &typeid(CvExpGreaterThanNode),    &typeid(CvExpGreaterThanEqualNode),
            &typeid(CvExpAndNode),            &typeid(CvExpOrNode),
            &typeid(CvExpNegateNode),         &typeid(CvExpNotNode),
            &typeid(CvExpTernaryNode)};
        const std::type_info* t = &typeid(n);
        for (int shape = 0; shape < Opaque; ++shape)
            if (classes[shape] == t) return shape;
        return Opaque;
    }
    static bool structural(const CvExpNode& n) { return shapeOf(n) != Opaque; }

    // Whether the compiled code of `n` leaves one of the shared truth bodies' values.
    static bool givesTruth(const CvExpNode& n) {
        const int shape = shapeOf(n);
        if (shape == Opaque || n.isConstant()) return false;
        return (shape >= Eq && shape < binaryOps) || shape == AndShape || shape == OrShape ||
               shape == NotShape;
    }

    // How an operand that is not compiled inline is read: a constant (a literal, a folded
    // operator), an attribute in place, or a call; InRegister for an inline subtree.
    static Operand kindOf(CvExpNode& n) {
        if (structural(n)) return n.isConstant() ? Constant : InRegister;
        switch (n.readAs()) {
            case CvExpNode::readLiteral:
                return Constant;
            case CvExpNode::readAttribute:
                return Attribute;
            default:
                return Called;
        }
    }

    // The body of a constant operand: a folded operator's cached result or a literal's
    // value (both kept by the node).
    static const CvValueBody* constantBody(CvExpNode& n) {
        return structural(n) ? cached(&n).body()
                             : static_cast<CvExpLiteralAttrNode&>(n).value().body();
    }

    // The operands of an AND or OR: its collapsed chain, or its two sides; false where
    // one is missing.
    static bool operandsOf(CvExpJunctionNode& n, std::vector<CvExpNode*>& operands) {
        if (const RWOrdered* list = n.collapsedList()) {
            for (size_t i = 0; i < list->entries(); ++i)
                operands.push_back(static_cast<CvExpNode*>(list->at(i)));
            return true;
        }
        if (!n.left() || !n.right()) return false;
        operands = {n.left(), n.right()};
        return true;
    }

  private:
    const void* operandOf(CvExpNode& n, Operand kind) {
        switch (kind) {
            case Constant: {
                constants_.push_back(constantBody(n));
                constantUses_.push_back(code_.size());  // the instruction emitted next
                return nullptr;  // set by build()
            }
            case Attribute:
                return static_cast<CvExpFilterableAttrNode&>(n).plainSpec();
            default:
                return &n;
        }
    }

    size_t emit(uint8_t code, int reg, CvExpNode* n = nullptr, const void* operand = nullptr) {
        Instruction in;
        in.code = code;
        in.reg = static_cast<uint8_t>(reg);
        in.flag = 0;
        in.node = n;
        in.operand = operand;
        code_.push_back(in);
        return code_.size() - 1;
    }
    uint32_t here() const { return static_cast<uint32_t>(code_.size()); }

    bool use(int reg) {
        if (reg >= maxRegisters) return false;
        if (reg + 1 > registers_) registers_ = reg + 1;
        return true;
    }

    // The value of `n` into register `reg`.
    bool node(CvExpNode& n, int reg) {
        if (!use(reg)) return false;
        const Operand kind = kindOf(n);
        if (kind != InRegister) {
            const void* operand = operandOf(n, kind);
            emit(kind == Constant ? LoadConst : kind == Attribute ? LoadAttr : Call, reg, &n, operand);
            return true;
        }
        covered_.push_back(&n);
        const int shape = shapeOf(n);
        if (shape < binaryOps)
            return binary(static_cast<CvExpBinaryNode&>(n), static_cast<BinaryOp>(shape), reg);
        if (shape == AndShape || shape == OrShape)
            return junction(static_cast<CvExpJunctionNode&>(n), shape == OrShape, reg);
        if (shape == TernaryShape) return ternary(static_cast<CvExpTernaryNode&>(n), reg);
        auto& unary = static_cast<CvExpUnaryNode&>(n);
        if (!unary.operand() || !node(*unary.operand(), reg)) return false;
        emit(shape == NegateShape ? Negate : Not, reg, &n);
        return true;
    }

    bool binary(CvExpBinaryNode& n, BinaryOp op, int reg) {
        if (!n.left() || !n.right() || !node(*n.left(), reg)) return false;
        CvExpNode& right = *n.right();
        const Operand kind = kindOf(right);
        if (kind != InRegister) {
            // The instruction reads or calls its right operand itself, after the left's null
            // test; the register above holds what it reads.
            if (!use(reg + 1)) return false;
            emit(binaryCode(op, kind), reg, &n, operandOf(right, kind));
            return true;
        }
        const size_t test = emit(op >= Eq ? JumpIfNullFalse : JumpIfNull, reg);
        if (!node(right, reg + 1)) return false;
        emit(binaryCode(op, InRegister), reg, &n);
        code_[test].jump = here();
        return true;
    }

    bool junction(CvExpJunctionNode& n, bool decides, int reg) {
        std::vector<CvExpNode*> operands;
        if (!operandsOf(n, operands)) return false;
        if (n.collapsedList()) coverChain(n, operands);
        std::vector<size_t> tests;
        for (size_t i = 0; i < operands.size(); ++i) {
            if (!node(*operands[i], reg)) return false;
            if (i + 1 < operands.size()) {
                tests.push_back(emit(JunctionTest, reg, &n));
                code_.back().flag = decides;
            }
        }
        // A last operand that is itself a comparison, AND, OR or not already holds its truth.
        if (!givesTruth(*operands.back())) emit(ToTruth, reg, &n);
        for (size_t t : tests) code_[t].jump = here();
        return true;
    }

    // The inner nodes of a collapsed chain (between `n` and its flat operands) are
    // covered too: the program evaluates the chain without them.
    void coverChain(CvExpBinaryNode& n, const std::vector<CvExpNode*>& operands) {
        for (CvExpNode* child : {n.left(), n.right()}) {
            if (!child || std::find(operands.begin(), operands.end(), child) != operands.end())
                continue;
            covered_.push_back(child);
            coverChain(static_cast<CvExpBinaryNode&>(*child), operands);
        }
    }

    bool ternary(CvExpTernaryNode& n, int reg) {
        if (!n.test() || !n.first() || !n.second() || !node(*n.test(), reg)) return false;
        const size_t test = emit(TernaryTest, reg, &n);
        if (!node(*n.first(), reg)) return false;
        const size_t skip = emit(Jump, reg);
        code_[test].jump = here();
        if (!node(*n.second(), reg)) return false;
        code_[skip].jump = here();
        emit(TernaryEnd, reg, &n);
        const AttributeType type = n.returnType();
        code_.back().flag = static_cast<uint8_t>(type == INT || type == DOUBLE ? type : UNKNOWN);
        code_[test].jump2 = here();
        return true;
    }

    friend class CvExpProgram;  // assemble() lays out what was built
    std::vector<Instruction> code_;
    int registers_ = 1;
    std::vector<const CvValueBody*> constants_;
    // The instruction reading each constant, in the order of constants_.
    std::vector<size_t> constantUses_;
    std::vector<CvExpNode*> covered_;
};

// --- the typed form ----------------------------------------------------------------------
//
// A second, smaller program over the same subtree for the common case of numbers only: its
// operands are INT and DOUBLE attributes and constants, its operators arithmetic (not %
// and ^), comparisons, AND, OR, negation and not. The type of every register is known when
// it is compiled (from the attributes' declared types), so its instructions compute on
// plain ints and doubles, with no kinds, bodies, null tests or references. It runs first,
// and gives up wherever the generic program's result could differ: an attribute value
// that is not a literal INT or DOUBLE body of the declared type (nulls, other classes, a
// data model's own), an INT result that becomes a DOUBLE, a NaN result,
// a division by zero, a comparison for equality whose difference is a NaN. It only reads
// attributes, so the generic program then runs from the start as if it had not run; for
// the same reason it may compute the operands of a short AND or OR without jumping over
// them.

namespace {

enum TType : uint8_t { TInt, TDouble };
// Where a typed binary instruction finds its right operand.
enum TWhere : uint8_t { TInRegister, TConstant, TAttrInt, TAttrDouble, tWheres };
enum TOp : uint8_t { TAdd, TSub, TMul, TDiv, TEq, TNe, TLt, TLe, TGt, TGe, tOps };

enum TCode : uint8_t {
    TLoadConst,
    TLoadAttrInt,
    TLoadAttrDouble,
    TToDouble,  // the INT register as a DOUBLE, for an operation on DOUBLEs
    TJunctionInt,
    TJunctionDouble,
    TToTruthInt,
    TToTruthDouble,
    TAndTruths,  // the truths in the register and the one above combined
    TOrTruths,
    TNotInt,
    TNotDouble,
    TNegInt,
    TNegDouble,
    TEndTruth,  // the result is the shared truth body's value
    TEndInt,
    TEndDouble,
    TFirstBinary
};
constexpr int tCodes = TFirstBinary + tOps * 2 * tWheres;
static_assert(tCodes <= 256);

constexpr uint8_t typedBinaryCode(TOp op, TType type, TWhere where) {
    return static_cast<uint8_t>(TFirstBinary + (int(op) * 2 + int(type)) * tWheres + int(where));
}

union TReg {
    int i;
    double d;
};

// The own attributes a typed program reads from a model at once (the first ones), and the
// slot of one read alone.
constexpr int maxOwnSlots = 8;
constexpr uint8_t noOwnSlot = 0xff;

}  // namespace

struct CvExpProgram::TypedCode {
    struct Instruction {
        uint8_t code;
        uint8_t reg;
        // The deciding truth of a junction test; for an attribute read, 0 or, for one of the
        // object itself, 1 + its slot in ownIndexes (noOwnSlot past them).
        uint8_t flag;
        uint32_t jump = 0;
        union {
            int i;
            double d;
            const void* spec;  // an attribute's path
        } arg{};
    };
    const Instruction* code = nullptr;
    bool readsOwn = false;  // reads attributes of the object itself
    // The first own attributes the program reads, each once: read together
    // (CvFilterableBody::ownNumbers) from a model without a table of its values.
    int ownIndexes[maxOwnSlots] = {};
    uint8_t nOwn = 0;
    // Runs given up one after the other. A model whose values the typed form cannot read
    // (bodies of its own classes) would make every run read twice: after giveUpLimit in a
    // row the typed form is no longer tried. Shared by the threads running the program;
    // runs that succeed only write it when it is not 0.
    mutable std::atomic<unsigned> givenUp{0};
    static constexpr unsigned giveUpLimit = 64;
};

class CvExpProgram::TypedBuilder {
  public:
    TypedBuilder() { code_.reserve(16); }

    // The typed form of the subtree under `root`; false where it has none.
    bool build(CvExpNode& root) {
        TType type;
        if (!node(root, 0, type)) return false;
        emit(Builder::givesTruth(root) ? TEndTruth : type == TInt ? TEndInt : TEndDouble, 0);
        return true;
    }

    using Instruction = TypedCode::Instruction;
    std::vector<Instruction> code_;
    bool readsOwn_ = false;
    std::vector<int> ownIndexes_;

  private:
    Instruction& emit(uint8_t code, int reg) {
        Instruction in;
        in.code = code;
        in.reg = static_cast<uint8_t>(reg);
        in.flag = 0;
        code_.push_back(in);
        return code_.back();
    }
    uint32_t here() const { return static_cast<uint32_t>(code_.size()); }

    // A constant's number and type; false for other kinds.
    static bool constant(CvExpNode& n, Instruction& in, TType& type) {
        CvScalar k;
        k.borrow(Builder::constantBody(n));
        if (k.kind == CvScalar::Int) {
            in.arg.i = k.i;
            type = TInt;
        } else if (k.kind == CvScalar::Double) {
            in.arg.d = k.d;
            type = TDouble;
        } else {
            return false;
        }
        return true;
    }

    // The declared type of an attribute read in place; false for other types.
    static bool attribute(CvExpNode& n, TType& type) {
        const AttributeType declared = n.returnType();
        if (declared != INT && declared != DOUBLE) return false;
        type = declared == INT ? TInt : TDouble;
        return true;
    }

    // An attribute read in place as the instruction's operand; flag: of the object itself
    // (a path without steps, not starting at a collection).
    void attributeOperand(Instruction& in, CvExpNode& n) {
        TraversalSpec* spec = static_cast<CvExpFilterableAttrNode&>(n).plainSpec();
        in.arg.spec = spec;
        in.flag = 0;
        if (spec->nAssociations() != 0 || spec->fromCollection()) return;
        readsOwn_ = true;
        const int index = spec->attrIndex();
        const auto at = std::find(ownIndexes_.begin(), ownIndexes_.end(), index);
        if (at != ownIndexes_.end()) {
            in.flag = static_cast<uint8_t>(1 + (at - ownIndexes_.begin()));
        } else if (ownIndexes_.size() < maxOwnSlots) {
            ownIndexes_.push_back(index);
            in.flag = static_cast<uint8_t>(ownIndexes_.size());
        } else {
            in.flag = noOwnSlot;
        }
    }

    // The value of `n` into register `reg`, its type into `type`.
    bool node(CvExpNode& n, int reg, TType& type) {
        if (reg >= maxRegisters) return false;
        switch (Builder::kindOf(n)) {
            case Constant: {
                Instruction in;
                if (!constant(n, in, type)) return false;
                emit(TLoadConst, reg).arg = in.arg;
                return true;
            }
            case Attribute:
                if (!attribute(n, type)) return false;
                attributeOperand(emit(type == TInt ? TLoadAttrInt : TLoadAttrDouble, reg), n);
                return true;
            case Called:
                return false;
            default:
                break;
        }
        const int shape = Builder::shapeOf(n);
        switch (shape) {
            case Add:
            case Sub:
            case Mul:
            case Div:
                return binary(static_cast<CvExpBinaryNode&>(n), static_cast<TOp>(shape), reg, type);
            case Eq:
            case Ne:
            case Lt:
            case Le:
            case Gt:
            case Ge:
                return binary(static_cast<CvExpBinaryNode&>(n),
                              static_cast<TOp>(TEq + (shape - Eq)), reg, type);
            case Builder::AndShape:
            case Builder::OrShape:
                type = TInt;
                return junction(static_cast<CvExpJunctionNode&>(n), shape == Builder::OrShape, reg);
            case Builder::NegateShape:
            case Builder::NotShape: {
                auto& unary = static_cast<CvExpUnaryNode&>(n);
                TType operand;
                if (!unary.operand() || !node(*unary.operand(), reg, operand)) return false;
                if (shape == Builder::NotShape) {
                    emit(operand == TInt ? TNotInt : TNotDouble, reg);
                    type = TInt;
                } else {
                    emit(operand == TInt ? TNegInt : TNegDouble, reg);
                    type = operand;
                }
                return true;
            }
            default:
                return false;  // %, ^ and the conditional
        }
    }

    // The type `n` computes in, without compiling it; false where it has no typed form.
    static bool typeOf(CvExpNode& n, TType& type) {
        Instruction in;
        switch (Builder::kindOf(n)) {
            case Constant:
                return constant(n, in, type);
            case Attribute:
                return attribute(n, type);
            case Called:
                return false;
            default:
                break;
        }
        const int shape = Builder::shapeOf(n);
        if (shape <= Div) {
            auto& b = static_cast<CvExpBinaryNode&>(n);
            TType l, r;
            if (!b.left() || !b.right() || !typeOf(*b.left(), l) || !typeOf(*b.right(), r))
                return false;
            type = shape == Div || l == TDouble || r == TDouble ? TDouble : TInt;
            return true;
        }
        if ((shape >= Eq && shape <= Ge) || shape == Builder::AndShape ||
            shape == Builder::OrShape || shape == Builder::NotShape) {
            type = TInt;  // checked in full when compiled
            return true;
        }
        if (shape == Builder::NegateShape) {
            auto& unary = static_cast<CvExpUnaryNode&>(n);
            return unary.operand() && typeOf(*unary.operand(), type);
        }
        return false;
    }

    bool binary(CvExpBinaryNode& n, TOp op, int reg, TType& type) {
        TType left, rightType;
        if (!n.left() || !n.right() || !typeOf(*n.right(), rightType) ||
            !node(*n.left(), reg, left))
            return false;
        CvExpNode& right = *n.right();
        // An operation on two INTs stays on ints (a division never does); any DOUBLE makes
        // both operands DOUBLEs, as the bodies convert them.
        const TType opType = op == TDiv || left == TDouble || rightType == TDouble ? TDouble : TInt;
        if (opType == TDouble && left == TInt) emit(TToDouble, reg);
        const Operand kind = Builder::kindOf(right);
        Instruction rightIn;
        if (kind == Constant) {
            constant(right, rightIn, rightType);
            if (opType == TDouble && rightType == TInt)
                rightIn.arg.d = static_cast<double>(rightIn.arg.i);
        }
        if (kind == InRegister) {
            if (!node(right, reg + 1, rightType)) return false;
            if (opType == TDouble && rightType == TInt) emit(TToDouble, reg + 1);
        }
        const TWhere where = kind == InRegister  ? TInRegister
                             : kind == Constant  ? TConstant
                             : rightType == TInt ? TAttrInt
                                                 : TAttrDouble;
        Instruction& in = emit(typedBinaryCode(op, opType, where), reg);
        if (kind == Constant) in.arg = rightIn.arg;
        if (kind == Attribute) attributeOperand(in, right);
        type = op >= TEq ? TInt : opType;
        return true;
    }

    bool junction(CvExpJunctionNode& n, bool decides, int reg) {
        std::vector<CvExpNode*> operands;
        if (!Builder::operandsOf(n, operands)) return false;
        const size_t start = code_.size();
        if (eagerJunction(operands, decides, reg)) return true;
        code_.resize(start);
        std::vector<size_t> tests;
        for (size_t i = 0; i < operands.size(); ++i) {
            TType type;
            if (!node(*operands[i], reg, type)) return false;
            if (i + 1 < operands.size()) {
                tests.push_back(code_.size());
                emit(type == TInt ? TJunctionInt : TJunctionDouble, reg).flag = decides;
            } else if (!Builder::givesTruth(*operands[i])) {
                emit(type == TInt ? TToTruthInt : TToTruthDouble, reg);
            }
        }
        for (size_t t : tests) code_[t].jump = here();
        return true;
    }

    // The most instructions the operands after the first of an AND or OR may take for it
    // to be computed without jumps.
    static constexpr size_t eagerLimit = 8;

    // AND and OR over a few short operands: every operand computed and the truths combined,
    // without the jump whose direction depends on the data (mispredicted about half the
    // time on mixed data, which costs more than the operands). The result is the same: the
    // operands only read attributes and compute, and any operand that gives up (where
    // evaluation would have stopped before it, too) hands the whole run to the generic
    // program. False, leaving instructions to be dropped, where that does not apply.
    bool eagerJunction(const std::vector<CvExpNode*>& operands, bool decides, int reg) {
        size_t firstEnd = 0;
        for (size_t i = 0; i < operands.size(); ++i) {
            const int to = i == 0 ? reg : reg + 1;
            TType type;
            if (!node(*operands[i], to, type)) return false;
            if (!Builder::givesTruth(*operands[i]))
                emit(type == TInt ? TToTruthInt : TToTruthDouble, to);
            if (i == 0)
                firstEnd = code_.size();
            else
                emit(decides ? TOrTruths : TAndTruths, reg);
        }
        return code_.size() - firstEnd <= eagerLimit;
    }
};

CvExpProgram::~CvExpProgram() {
    for (uint16_t n = 0; n < _nConstants; ++n) _constants[n].~CvScalar();
    if (_typed) _typed->~TypedCode();
}

namespace {
constexpr size_t alignUp(size_t at, size_t alignment) {
    return (at + alignment - 1) / alignment * alignment;
}
}  // namespace

CvExpProgram* CvExpProgram::assemble(const Builder& generic, const TypedBuilder* typed) {
    using TypedInstruction = TypedCode::Instruction;
    const size_t codeAt = alignUp(sizeof(CvExpProgram), alignof(Instruction));
    const size_t constantsAt =
        alignUp(codeAt + generic.code_.size() * sizeof(Instruction), alignof(CvScalar));
    size_t size = constantsAt + generic.constants_.size() * sizeof(CvScalar);
    const size_t typedAt = alignUp(size, alignof(TypedCode));
    const size_t typedCodeAt = alignUp(typedAt + sizeof(TypedCode), alignof(TypedInstruction));
    if (typed) size = typedCodeAt + typed->code_.size() * sizeof(TypedInstruction);

    auto* block = static_cast<unsigned char*>(::operator new(size));
    CvExpProgram* p = ::new (block) CvExpProgram;
    std::unique_ptr<CvExpProgram> owner(p);  // destroys what was made if a constant throws
    auto* code = reinterpret_cast<Instruction*>(block + codeAt);
    std::uninitialized_copy(generic.code_.begin(), generic.code_.end(), code);
    p->_code = code;
    p->_size = static_cast<uint32_t>(generic.code_.size());
    p->_registers = static_cast<uint8_t>(generic.registers_);
    // The constants unboxed once, where the instructions that read them point.
    p->_constants = reinterpret_cast<CvScalar*>(block + constantsAt);
    for (const CvValueBody* body : generic.constants_) {
        CvScalar* k = ::new (p->_constants + p->_nConstants) CvScalar;
        ++p->_nConstants;  // made: the destructor destroys it
        k->borrow(body);
    }
    for (size_t n = 0; n < generic.constantUses_.size(); ++n)
        code[generic.constantUses_[n]].operand = &p->_constants[n];
    if (typed) {
        p->_typed = ::new (block + typedAt) TypedCode;
        auto* typedCode = reinterpret_cast<TypedInstruction*>(block + typedCodeAt);
        std::uninitialized_copy(typed->code_.begin(), typed->code_.end(), typedCode);
        p->_typed->code = typedCode;
        p->_typed->readsOwn = typed->readsOwn_;
        std::copy(typed->ownIndexes_.begin(), typed->ownIndexes_.end(), p->_typed->ownIndexes);
        p->_typed->nOwn = static_cast<uint8_t>(typed->ownIndexes_.size());
    }
    return owner.release();
}

bool CvExpOperatorNode::isTyped() const {
    return _program.get() && _program.get()->typed();
}

void CvExpProgramSlot::reset(CvExpProgram* program) {
    delete _program;
    _program = program;
}

CvValue CvExpProgram::apply(const CvExpNode* op, const CvValue& left, const CvValue& right) {
    return static_cast<const CvExpArithmeticNode*>(op)->apply(left, right);
}

CvValue CvExpProgram::compare(const CvExpNode* op, const CvValue& left, const CvValue& right) {
    return static_cast<const CvExpComparisonNode*>(op)->compare(left, right);
}

CvValue CvExpProgram::cached(const CvExpNode* constant) {
    if (&typeid(*constant) == &typeid(CvExpTernaryNode))
        return static_cast<const CvExpTernaryNode*>(constant)->_cachedResult;
    return static_cast<const CvExpOperatorNode*>(constant)->cachedResult();
}

CvExpProgramSlot* CvExpProgram::slotOf(CvExpNode* node) {
    if (&typeid(*node) == &typeid(CvExpTernaryNode))
        return &static_cast<CvExpTernaryNode*>(node)->_program;
    return &static_cast<CvExpOperatorNode*>(node)->_program;
}

thread_local int CvExpProgram::Scope::depth_ = 0;

void CvExpProgram::compileInto(CvExpNode& root, CvExpProgramSlot& slot,
                               std::unordered_set<CvExpNode*>& covered) {
    slot.reset();
    Builder builder;
    if (!builder.build(root)) return;
    for (CvExpNode* node : builder.covered()) {
        if (node != &root) slotOf(node)->reset();
        covered.insert(node);
    }
    TypedBuilder typed;
    slot.reset(assemble(builder, typed.build(root) ? &typed : nullptr));
}

void CvExpProgram::compileTree(CvExpNode* tree) {
    if (!tree || !CvExpNode::compiledEvaluation()) return;
    // Pre-order: the first compiled node of a branch is its top; the nodes its program
    // covers are passed over (a later compile would only replace theirs).
    struct Walk : CvExpVisitor {
        std::unordered_set<CvExpNode*> covered;
        void visiting(CvExpNode* node) override {
            if (covered.count(node) || !Builder::structural(*node) || node->isConstant()) return;
            compileInto(*node, *slotOf(node), covered);
        }
        int descendPdcExpression(CvExpNode*) override { return 1; }
    } walk;
    tree->traverse(walk);
}

// --- running -----------------------------------------------------------------------------

namespace {

// The right operand of a binary instruction, after the left's null test.
template <Operand where>
CV_EXP_INLINE const CvScalar& rightOperand(const CvExpProgram::Instruction& in, CvScalar* r,
                                           const CvExpProgram::Context& c) {
    CvScalar& next = r[in.reg + 1];
    if constexpr (where == Constant) {
        return *static_cast<const CvScalar*>(in.operand);
    } else if constexpr (where == Attribute) {
        readAttribute(next, c.readable, in.operand);
    } else if constexpr (where == Called) {
        call(next, in.operand, c.object, c.state);
    }
    return next;
}

}  // namespace

namespace {
// The registers of one run. Every instruction writes its register before it reads it, so
// only their handles are made (a cleared array costs more than the run of a small program).
template <int R>
class Registers {
  public:
    Registers() {
        for (int n = 0; n < R; ++n) new (&at(n)) CvScalar(CvScalar::scratch);
    }
    Registers(const Registers&) = delete;
    Registers& operator=(const Registers&) = delete;
    ~Registers() {
        for (int n = 0; n < R; ++n) at(n).~CvScalar();
    }
    CvScalar& at(int n) { return reinterpret_cast<CvScalar*>(raw_)[n]; }

  private:
    alignas(CvScalar) unsigned char raw_[R * sizeof(CvScalar)];
};
}  // namespace

template <int R>
void CvExpProgram::runWith(Filterable* object, CvExpState* state, CvScalar& out) const {
    Registers<R> registers;
    // The object's validity is tested once: attribute reads see no object for an invalid
    // handle, while called nodes get the handle as it is.
    Context context{object, object && object->isValid() ? object : nullptr, state};
    execute(&registers.at(0), context);
    CvScalar& result = registers.at(0);
    assign(out, result);
    if (!result.held.isEmpty() && result.held.body() == result.body) out.held = std::move(result.held);
}

void CvExpProgram::runGeneric(Filterable* object, CvExpState* state, CvScalar& out) const {
    if (_registers <= 2) return runWith<2>(object, state, out);
    if (_registers <= 4) return runWith<4>(object, state, out);
    if (_registers <= 8) return runWith<8>(object, state, out);
    if (_registers <= 16) return runWith<16>(object, state, out);
    return runWith<maxRegisters>(object, state, out);
}

namespace {
// The unboxed form of an arithmetic operation.
template <BinaryOp op>
CV_EXP_INLINE int arithmetic(const CvScalar& l, const CvScalar& r, CvScalar& out) {
    if constexpr (op == Add) return cvformula::ADDUnboxed(l, r, out);
    if constexpr (op == Sub) return cvformula::SUBUnboxed(l, r, out);
    if constexpr (op == Mul) return cvformula::MULUnboxed(l, r, out);
    if constexpr (op == Div) return cvformula::DIVUnboxed(l, r, out);
    if constexpr (op == Mod) return cvformula::MODUnboxed(l, r, out);
    return cvformula::POWUnboxed(l, r, out);
}
}  // namespace

// One binary instruction: `op` on the left operand in its register and the right one
// found as `where` says, the result into the left's register.
template <int op, int where>
CV_EXP_INLINE void CvExpProgram::binary(const Instruction& in, CvScalar* r, const Context& c) {
    constexpr auto o = static_cast<BinaryOp>(op);
    CvScalar& x = r[in.reg];
    if constexpr (o >= Eq) {
        if (x.isNull()) return x.setTruth(false);
        const CvScalar& y = rightOperand<static_cast<Operand>(where)>(in, r, c);
        if (y.isNull()) return x.setTruth(false);
        int answer = cvformula::compareUnboxed(comparisonId(o), x, y);
        if (answer < 0) answer = compare(in.node, x.box(), y.box()).getInt() == 1;
        x.setTruth(answer != 0);
    } else {
        if (x.isNull()) return setNull(x);
        const CvScalar& y = rightOperand<static_cast<Operand>(where)>(in, r, c);
        if (y.isNull()) return setNull(x);
        if (arithmetic<o>(x, y, x))
            x.body = nullptr;
        else
            x.take(apply(in.node, x.box(), y.box()));
    }
}

// Threaded dispatch: every handler ends in a jump of its own to the next instruction's
// handler, so that each jump is predicted from its own history (one shared switch jump is
// mispredicted nearly every time). Labels as values are a GNU extension, which g++ and
// clang++ both have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

#define CV_EXP_NEXT() goto* handlers[(++in)->code]
#define CV_EXP_JUMP(TO)           \
    do {                          \
        in = code + (TO);         \
        goto* handlers[in->code]; \
    } while (0)
#define CV_EXP_BINARY_LABELS(OP) &&OP##InRegister, &&OP##Constant, &&OP##Attribute, &&OP##Called,
#define CV_EXP_BINARY_HANDLER(OP, WHERE)                          \
    OP##WHERE : binary<OP, WHERE>(*in, r, c);                     \
    CV_EXP_NEXT();
#define CV_EXP_BINARY_HANDLERS(OP)         \
    CV_EXP_BINARY_HANDLER(OP, InRegister)  \
    CV_EXP_BINARY_HANDLER(OP, Constant)    \
    CV_EXP_BINARY_HANDLER(OP, Attribute)   \
    CV_EXP_BINARY_HANDLER(OP, Called)

void CvExpProgram::execute(CvScalar* r, const Context& c) const {
    // In the order of the instruction codes.
    static const void* const handlers[] = {
        &&LoadConst_, &&LoadAttr_, &&Call_, &&JumpIfNull_, &&JumpIfNullFalse_, &&Jump_,
        &&Negate_, &&Not_, &&JunctionTest_, &&ToTruth_, &&TernaryTest_, &&TernaryEnd_, &&End_,
        CV_EXP_BINARY_LABELS(Add) CV_EXP_BINARY_LABELS(Sub) CV_EXP_BINARY_LABELS(Mul)
        CV_EXP_BINARY_LABELS(Div) CV_EXP_BINARY_LABELS(Mod) CV_EXP_BINARY_LABELS(Pow)
        CV_EXP_BINARY_LABELS(Eq) CV_EXP_BINARY_LABELS(Ne) CV_EXP_BINARY_LABELS(Lt)
        CV_EXP_BINARY_LABELS(Le) CV_EXP_BINARY_LABELS(Gt) CV_EXP_BINARY_LABELS(Ge)};
    static_assert(sizeof handlers / sizeof handlers[0] ==
                  size_t(FirstBinary) + size_t(binaryOps) * size_t(operandKinds));
    const Instruction* const code = _code;
    const Instruction* in = code;
    goto* handlers[in->code];

LoadConst_:
    assign(r[in->reg], *static_cast<const CvScalar*>(in->operand));
    CV_EXP_NEXT();
LoadAttr_:
    readAttribute(r[in->reg], c.readable, in->operand);
    CV_EXP_NEXT();
Call_:
    call(r[in->reg], in->operand, c.object, c.state);
    CV_EXP_NEXT();
JumpIfNull_:
    if (r[in->reg].isNull()) {
        setNull(r[in->reg]);
        CV_EXP_JUMP(in->jump);
    }
    CV_EXP_NEXT();
JumpIfNullFalse_:
    if (r[in->reg].isNull()) {
        r[in->reg].setTruth(false);
        CV_EXP_JUMP(in->jump);
    }
    CV_EXP_NEXT();
Jump_:
    CV_EXP_JUMP(in->jump);
Negate_: {
    CvScalar& x = r[in->reg];
    if (x.isNull())
        setNull(x);
    else if (!cvformula::NEGUnboxed(x, x))
        x.take(x.box().negate());
    CV_EXP_NEXT();
}
Not_:
    r[in->reg].setTruth(!cvformula::isTrue(r[in->reg]));
    CV_EXP_NEXT();
JunctionTest_: {
    CvScalar& x = r[in->reg];
    const bool decides = in->flag != 0;
    if (cvformula::isTrue(x) == decides) {
        x.setTruth(decides);
        CV_EXP_JUMP(in->jump);
    }
    CV_EXP_NEXT();
}
ToTruth_:
    r[in->reg].setTruth(cvformula::isTrue(r[in->reg]));
    CV_EXP_NEXT();
TernaryTest_: {
    CvScalar& x = r[in->reg];
    if (x.isNull()) {
        setNull(x);
        CV_EXP_JUMP(in->jump2);
    }
    if (!cvformula::branchOf(x)) CV_EXP_JUMP(in->jump);
    CV_EXP_NEXT();
}
TernaryEnd_: {
    CvScalar& x = r[in->reg];
    if (x.isNull())
        setNull(x);
    else
        cvformula::convertBranch(static_cast<AttributeType>(in->flag), x, x);
    CV_EXP_NEXT();
}
    CV_EXP_BINARY_HANDLERS(Add)
    CV_EXP_BINARY_HANDLERS(Sub)
    CV_EXP_BINARY_HANDLERS(Mul)
    CV_EXP_BINARY_HANDLERS(Div)
    CV_EXP_BINARY_HANDLERS(Mod)
    CV_EXP_BINARY_HANDLERS(Pow)
    CV_EXP_BINARY_HANDLERS(Eq)
    CV_EXP_BINARY_HANDLERS(Ne)
    CV_EXP_BINARY_HANDLERS(Lt)
    CV_EXP_BINARY_HANDLERS(Le)
    CV_EXP_BINARY_HANDLERS(Gt)
    CV_EXP_BINARY_HANDLERS(Ge)
End_:
    return;
}
#pragma GCC diagnostic pop
#undef CV_EXP_BINARY_HANDLERS
#undef CV_EXP_BINARY_HANDLER
#undef CV_EXP_BINARY_LABELS
#undef CV_EXP_JUMP
#undef CV_EXP_NEXT

// --- running the typed form --------------------------------------------------------------

namespace {

// An attribute of the object itself (`own`, known when compiled) comes from the model's
// table of the object's values where it has one; without one, from the numbers the model
// read for all of the program's own attributes at once (`numbers`, null when not read).
struct TObject {
    Filterable* object;
    const CvValue* own;
    int ownCount;
    const CvOwnNumber* numbers;
};

// An attribute read as the declared INT or DOUBLE: false for any other body (null, another
// class, a model's own). An attribute of the object itself comes from the model's table, or
// as a number the model reads without a body (CvFilterableBody::ownNumber), before the
// body is asked. A body the model handed over (no references) is given back; the table's
// bodies are held by the table.
template <TType type, class Instruction>
CV_EXP_INLINE bool readTyped(const TObject& o, const Instruction& in, TReg& out) {
    constexpr CvScalar::Kind wanted = type == TInt ? CvScalar::Int : CvScalar::Double;
    auto& spec = *static_cast<TraversalSpec*>(const_cast<void*>(in.arg.spec));
    const int index = spec.attrIndex();
    if (in.flag && static_cast<unsigned>(index) < static_cast<unsigned>(o.ownCount)) {
        const CvValueBody* b = o.own[index].body();
        return b && literalNumber(*b, out.i, out.d) == wanted;
    }
    if (in.flag) {
        CvScalar::Kind number;
        if (o.numbers && in.flag != noOwnSlot) {
            const CvOwnNumber& n = o.numbers[in.flag - 1];
            number = n.kind;
            if (number == CvScalar::Int) out.i = n.i;
            if (number == CvScalar::Double) out.d = n.d;
        } else {
            number = o.object->ownNumber(index, out.i, out.d);
        }
        if (number != CvScalar::Boxed) return number == wanted;
    }
    CvValueBody* b = o.object->specAttrBody(spec, 0, 1);
    if (!b) return false;
    const CvScalar::Kind kind = literalNumber(*b, out.i, out.d);
    if (__builtin_expect(b->references() == 0, 0)) {
        CvValue owned(b);
    }
    return kind == wanted;
}

// An INT operation's result, computed in double as the bodies do: false where it becomes
// a DOUBLE.
CV_EXP_INLINE bool intResult(double v, TReg& x) {
    if (!cvformula::fitsIntResult(v)) return false;
    x.i = static_cast<int>(v);
    return true;
}

// A DOUBLE operation's result: false for a NaN (which NaN passes on, and comparisons of
// NaNs, are the bodies' to decide).
CV_EXP_INLINE bool doubleResult(double v, TReg& x) {
    if (std::isnan(v)) return false;
    x.d = v;
    return true;
}

// isTrue() of a register of the type.
template <TType type>
CV_EXP_INLINE int truthOf(const TReg& x) {
    if constexpr (type == TInt)
        return x.i != 0;
    else
        return x.d != 0.0;
}

// One typed binary instruction, in the operand order and conversions of the unboxed
// operators (unboxedops.h).
template <int op, int type, int where, class Instruction>
CV_EXP_INLINE bool typedBinary(const Instruction& in, TReg* r, const TObject& object) {
    TReg& x = r[in.reg];
    TReg y;
    if constexpr (where == TInRegister) {
        y = r[in.reg + 1];
    } else if constexpr (where == TConstant) {
        if constexpr (type == TInt)
            y.i = in.arg.i;
        else
            y.d = in.arg.d;
    } else if constexpr (where == TAttrInt) {
        if (!readTyped<TInt>(object, in, y)) return false;
        if constexpr (type == TDouble) y.d = static_cast<double>(y.i);
    } else {
        if (type == TInt || !readTyped<TDouble>(object, in, y)) return false;
    }
    if constexpr (type == TInt) {
        if constexpr (op >= TEq) {
            constexpr RWClassID id = comparisonId(static_cast<BinaryOp>(Eq + (op - TEq)));
            x.i = cvformula::holds(id, cvformula::threeWay(x.i, y.i));
            return true;
        } else if constexpr (op == TAdd) {
            return intResult(static_cast<double>(y.i) + x.i, x);
        } else if constexpr (op == TSub) {
            return intResult(x.i - static_cast<double>(y.i), x);
        } else if constexpr (op == TMul) {
            return intResult(static_cast<double>(y.i) * x.i, x);
        } else {
            return false;  // never compiled: a division is on DOUBLEs
        }
    } else {
        const double a = x.d, b = y.d;
        if constexpr (op == TAdd) return doubleResult(b + a, x);
        if constexpr (op == TSub) return doubleResult(a - b, x);
        if constexpr (op == TMul) return doubleResult(b * a, x);
        if constexpr (op == TDiv) return b != 0.0 && doubleResult(a / b, x);
        if constexpr (op == TEq || op == TNe) {
            // NaNs, and infinities of one sign, whose difference is a NaN: a value is equal
            // to itself, which only the bodies can tell.
            const double difference = a - b;
            if (std::isnan(difference)) return false;
            const bool near = std::fabs(difference) <= CvValue::equalityTolerance();
            x.i = op == TEq ? near : !near;
            return true;
        }
        if constexpr (op == TLt) x.i = a < b;
        if constexpr (op == TLe) x.i = a <= b;
        if constexpr (op == TGt) x.i = a > b;
        if constexpr (op == TGe) x.i = a >= b;
        return true;
    }
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

#define CV_T_NEXT() goto* handlers[(++in)->code]
// AND, OR: an operand whose truth is the flag decides, as that truth.
#define CV_T_JUNCTION(T)                          \
    do {                                          \
        if (truthOf<T>(r[in->reg]) == in->flag) { \
            r[in->reg].i = in->flag;              \
            in = code + in->jump;                 \
            goto* handlers[in->code];             \
        }                                         \
        CV_T_NEXT();                              \
    } while (0)
#define CV_T_WHERE_LABELS(OP, T) \
    &&OP##T##TInRegister, &&OP##T##TConstant, &&OP##T##TAttrInt, &&OP##T##TAttrDouble,
#define CV_T_LABELS(OP) CV_T_WHERE_LABELS(OP, TInt) CV_T_WHERE_LABELS(OP, TDouble)
#define CV_T_HANDLER(OP, T, WHERE)                                         \
    OP##T##WHERE : if (!typedBinary<OP, T, WHERE>(*in, r, o)) goto giveUp; \
    CV_T_NEXT();
#define CV_T_WHERE_HANDLERS(OP, T)   \
    CV_T_HANDLER(OP, T, TInRegister) \
    CV_T_HANDLER(OP, T, TConstant)   \
    CV_T_HANDLER(OP, T, TAttrInt)    \
    CV_T_HANDLER(OP, T, TAttrDouble)
#define CV_T_HANDLERS(OP) CV_T_WHERE_HANDLERS(OP, TInt) CV_T_WHERE_HANDLERS(OP, TDouble)

// The typed form's result where it can give it, else the generic program's.
void CvExpProgram::runTypedFirst(Filterable* object, CvExpState* state, CvScalar& out) const {
    static const void* const handlers[] = {
        &&TLoadConst_,
        &&TLoadAttrInt_,
        &&TLoadAttrDouble_,
        &&TToDouble_,
        &&TJunctionInt_,
        &&TJunctionDouble_,
        &&TToTruthInt_,
        &&TToTruthDouble_,
        &&TAndTruths_,
        &&TOrTruths_,
        &&TNotInt_,
        &&TNotDouble_,
        &&TNegInt_,
        &&TNegDouble_,
        &&TEndTruth_,
        &&TEndInt_,
        &&TEndDouble_,
        CV_T_LABELS(TAdd) CV_T_LABELS(TSub) CV_T_LABELS(TMul) CV_T_LABELS(TDiv) CV_T_LABELS(TEq)
            CV_T_LABELS(TNe) CV_T_LABELS(TLt) CV_T_LABELS(TLe) CV_T_LABELS(TGt) CV_T_LABELS(TGe)};
    static_assert(sizeof handlers / sizeof handlers[0] == size_t(tCodes));
    // Attribute reads see no object for an invalid handle: the generic program's case.
    TypedCode& typed = *_typed;
    const unsigned givenUp = typed.givenUp.load(std::memory_order_relaxed);
    if (!object || !object->isValid() || givenUp >= TypedCode::giveUpLimit)
        return runGeneric(object, state, out);
    TObject o{object, nullptr, 0, nullptr};
    CvOwnNumber numbers[maxOwnSlots];
    if (typed.readsOwn) {
        o.own = object->ownValues(o.ownCount);
        if (o.ownCount == 0 && typed.nOwn != 0) {
            object->ownNumbers(typed.ownIndexes, typed.nOwn, numbers);
            o.numbers = numbers;
        }
    }
    TReg r[maxRegisters];
    const TypedCode::Instruction* const code = typed.code;
    const TypedCode::Instruction* in = code;
    goto* handlers[in->code];

TLoadConst_:
    static_assert(sizeof in->arg == sizeof(TReg));
    std::memcpy(&r[in->reg], &in->arg, sizeof(TReg));
    CV_T_NEXT();
TLoadAttrInt_:
    if (!readTyped<TInt>(o, *in, r[in->reg])) goto giveUp;
    CV_T_NEXT();
TLoadAttrDouble_:
    if (!readTyped<TDouble>(o, *in, r[in->reg])) goto giveUp;
    CV_T_NEXT();
TToDouble_:
    r[in->reg].d = static_cast<double>(r[in->reg].i);
    CV_T_NEXT();
TJunctionInt_:
    CV_T_JUNCTION(TInt);
TJunctionDouble_:
    CV_T_JUNCTION(TDouble);
TToTruthInt_:
    r[in->reg].i = truthOf<TInt>(r[in->reg]);
    CV_T_NEXT();
TToTruthDouble_:
    r[in->reg].i = truthOf<TDouble>(r[in->reg]);
    CV_T_NEXT();
TAndTruths_:
    r[in->reg].i &= r[in->reg + 1].i;
    CV_T_NEXT();
TOrTruths_:
    r[in->reg].i |= r[in->reg + 1].i;
    CV_T_NEXT();
TNotInt_:
    r[in->reg].i = !truthOf<TInt>(r[in->reg]);
    CV_T_NEXT();
TNotDouble_:
    r[in->reg].i = !truthOf<TDouble>(r[in->reg]);
    CV_T_NEXT();
TNegInt_:
    if (r[in->reg].i == INT_MIN) goto giveUp;  // becomes a DOUBLE
    r[in->reg].i = -r[in->reg].i;
    CV_T_NEXT();
TNegDouble_:
    r[in->reg].d = -r[in->reg].d;
    CV_T_NEXT();
    CV_T_HANDLERS(TAdd)
    CV_T_HANDLERS(TSub)
    CV_T_HANDLERS(TMul)
    CV_T_HANDLERS(TDiv)
    CV_T_HANDLERS(TEq)
    CV_T_HANDLERS(TNe)
    CV_T_HANDLERS(TLt)
    CV_T_HANDLERS(TLe)
    CV_T_HANDLERS(TGt)
    CV_T_HANDLERS(TGe)
TEndTruth_:
    out.setTruth(r[0].i != 0);
    goto done;
TEndInt_:
    out.setInt(r[0].i);
    out.body = nullptr;
    goto done;
TEndDouble_:
    out.setDouble(r[0].d);
    out.body = nullptr;
done:
    if (givenUp != 0) typed.givenUp.store(0, std::memory_order_relaxed);
    return;
giveUp:
    typed.givenUp.fetch_add(1, std::memory_order_relaxed);
    runGeneric(object, state, out);
}
#pragma GCC diagnostic pop
#undef CV_T_HANDLERS
#undef CV_T_WHERE_HANDLERS
#undef CV_T_HANDLER
#undef CV_T_LABELS
#undef CV_T_WHERE_LABELS
#undef CV_T_JUNCTION
#undef CV_T_NEXT
