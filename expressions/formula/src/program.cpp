#include "program.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <typeinfo>
#include <unordered_set>

#include "formula/operatornodes.h"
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
    explicit Builder(CvExpProgram& program) : p_(program) {
        covered_.reserve(16);
        constants_.reserve(8);
        constantUses_.reserve(8);
    }

    // The whole subtree under `root`, its result in register 0.
    bool build(CvExpNode& root) {
        if (!structural(root) || root.isConstant()) return false;
        p_._code.reserve(16);
        if (!node(root, 0)) return false;
        emit(End, 0);
        // The constants unboxed once, where the instructions that read them point.
        p_._constants = std::make_unique<CvScalar[]>(constants_.size());
        for (size_t n = 0; n < constants_.size(); ++n) p_._constants[n].borrow(constants_[n]);
        for (size_t n = 0; n < constantUses_.size(); ++n)
            p_._code[constantUses_[n]].operand = &p_._constants[n];
        return true;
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

  private:
    // Whether the compiled code of `n` leaves one of the shared truth bodies' values.
    static bool givesTruth(const CvExpNode& n) {
        const int shape = shapeOf(n);
        if (shape == Opaque || n.isConstant()) return false;
        return (shape >= Eq && shape < binaryOps) || shape == AndShape || shape == OrShape ||
               shape == NotShape;
    }

    // How an operand that is not compiled inline is read: a constant (a literal, a folded
    // operator), an attribute in place, or a call; InRegister for an inline subtree.
    Operand kindOf(CvExpNode& n) const {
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

    const void* operandOf(CvExpNode& n, Operand kind) {
        switch (kind) {
            case Constant: {
                const CvValueBody* body =
                    structural(n) ? cached(&n).body()
                                  : static_cast<CvExpLiteralAttrNode&>(n).value().body();
                constants_.push_back(body);
                constantUses_.push_back(p_._code.size());  // the instruction emitted next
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
        p_._code.push_back(in);
        return p_._code.size() - 1;
    }
    uint32_t here() const { return static_cast<uint32_t>(p_._code.size()); }

    bool use(int reg) {
        if (reg >= maxRegisters) return false;
        if (reg + 1 > p_._registers) p_._registers = reg + 1;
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
        p_._code[test].jump = here();
        return true;
    }

    bool junction(CvExpJunctionNode& n, bool decides, int reg) {
        std::vector<CvExpNode*> operands;
        if (const RWOrdered* list = n.collapsedList()) {
            for (size_t i = 0; i < list->entries(); ++i)
                operands.push_back(static_cast<CvExpNode*>(list->at(i)));
            coverChain(n, operands);
        } else {
            if (!n.left() || !n.right()) return false;
            operands = {n.left(), n.right()};
        }
        std::vector<size_t> tests;
        for (size_t i = 0; i < operands.size(); ++i) {
            if (!node(*operands[i], reg)) return false;
            if (i + 1 < operands.size()) {
                tests.push_back(emit(JunctionTest, reg, &n));
                p_._code.back().flag = decides;
            }
        }
        // A last operand that is itself a comparison, AND, OR or not already holds its truth.
        if (!givesTruth(*operands.back())) emit(ToTruth, reg, &n);
        for (size_t t : tests) p_._code[t].jump = here();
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
        p_._code[test].jump = here();
        if (!node(*n.second(), reg)) return false;
        p_._code[skip].jump = here();
        emit(TernaryEnd, reg, &n);
        const AttributeType type = n.returnType();
        p_._code.back().flag = static_cast<uint8_t>(type == INT || type == DOUBLE ? type : UNKNOWN);
        p_._code[test].jump2 = here();
        return true;
    }

    CvExpProgram& p_;
    std::vector<const CvValueBody*> constants_;
    std::vector<size_t> constantUses_;
    std::vector<CvExpNode*> covered_;
};

CvExpProgram::~CvExpProgram() = default;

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
    std::unique_ptr<CvExpProgram> program(new CvExpProgram);
    Builder builder(*program);
    if (!builder.build(root)) return;
    for (CvExpNode* node : builder.covered()) {
        if (node != &root) slotOf(node)->reset();
        covered.insert(node);
    }
    program->_code.shrink_to_fit();
    slot.reset(program.release());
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

void CvExpProgram::run(Filterable* object, CvExpState* state, CvScalar& out) const {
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
    const Instruction* const code = _code.data();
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
