// The compiled form of an operator subtree: the operators (arithmetic, comparisons, AND,
// OR, negation, not, the conditional) flattened into one array of instructions over a few
// scalar registers, run by one loop without a virtual call per node. Literals and folded
// constants are unboxed once, at compile time; plain attribute references are read in
// place; any other node (functions, casts, calculations, paths) is called as an operand.
// Each instruction keeps the null, short-circuit, overflow, division, NaN and warning rules
// of its node: where the node would go to the value bodies, so does the instruction.
//
// Where every operand is an INT or DOUBLE attribute or constant and every operator one of
// the arithmetic ones (not % and ^), a comparison, AND, OR, negation or not, the program
// has a typed form as well, which computes on plain numbers and runs first (see TypedCode
// in program.cpp).
//
// A program is made by the node at the top of the subtree when it is optimised and is
// never changed afterwards; its registers live on the stack of each run, so one program
// may run in many threads at once. It is one heap block: the program, then its
// instructions, its constants and its typed form.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "formula/value.h"

class CvExpNode;
class CvExpProgramSlot;
class CvExpState;
class Filterable;

class CvExpProgram {
  public:
    CvExpProgram(const CvExpProgram&) = delete;
    CvExpProgram& operator=(const CvExpProgram&) = delete;
    ~CvExpProgram();
    // The block the program was laid out in (see assemble).
    static void operator delete(void* block) { ::operator delete(block); }

    // Programs for the top-most compilable operator nodes of a whole tree, when compiled
    // evaluation is on; the operator nodes a program covers keep none of their own.
    static void compileTree(CvExpNode* tree);

    // Marks an operator node's optimise() under way in this thread: only the outermost
    // compiles (once for the whole tree, rather than each level its subtree again).
    class Scope {
      public:
        Scope() { ++depth_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { --depth_; }
        bool outermost() const { return depth_ == 1; }

      private:
        static thread_local int depth_;
    };

    // The subtree's evaluateScalar() result into the fresh scalar `out`: from the typed
    // form where there is one and it can give the result, else from the generic program.
    // Inline, both calls tail calls, so that a node's evaluateScalar() reaches the program
    // without a frame of its own.
    void run(Filterable* object, CvExpState* state, CvScalar& out) const {
        if (_typed) return runTypedFirst(object, state, out);
        return runGeneric(object, state, out);
    }

    size_t instructions() const { return _size; }
    int registers() const { return _registers; }
    // Whether the program has a typed form: see TypedCode in program.cpp.
    bool typed() const { return _typed != nullptr; }

    struct Instruction {
        uint8_t code;
        uint8_t reg;   // the register the instruction works on (its right operand: reg + 1)
        uint8_t flag;  // the deciding truth of a junction test; the conditional's result
        // Instruction indexes: a subtree that would take more instructions is left to the nodes.
        uint16_t jump = 0;
        uint16_t jump2 = 0;
        CvExpNode* node = nullptr;        // the operator (for the body operators), or the node called
        const void* operand = nullptr;  // a constant scalar, an attribute path or a called node
    };

    // What one run reads from: the object (for called nodes), the same when attributes can
    // be read from it (else null), the run state.
    struct Context {
        Filterable* object;
        Filterable* readable;
        CvExpState* state;
    };

  private:
    class Builder;
    class TypedBuilder;
    struct TypedCode;
    CvExpProgram() = default;
    // The built program in one block.
    static CvExpProgram* assemble(const Builder& generic, const TypedBuilder* typed);
    template <int R>
    void runWith(Filterable* object, CvExpState* state, CvScalar& out) const;
    void runGeneric(Filterable* object, CvExpState* state, CvScalar& out) const;
    void runTypedFirst(Filterable* object, CvExpState* state, CvScalar& out) const;
    void execute(CvScalar* r, const Context& c) const;
    template <int op, int where>
    static void binary(const Instruction& in, CvScalar* r, const Context& c);
    // The program of the subtree under `root` into `slot` (emptied first) when root is one
    // of the compiled classes; the operator nodes it covers are added to `covered`.
    static void compileInto(CvExpNode& root, CvExpProgramSlot& slot,
                            std::unordered_set<CvExpNode*>& covered);
    // The body operators behind an instruction (friends of the operator classes).
    static CvValue apply(const CvExpNode* op, const CvValue& left, const CvValue& right);
    static CvValue compare(const CvExpNode* op, const CvValue& left, const CvValue& right);
    static CvValue cached(const CvExpNode* constant);
    static CvExpProgramSlot* slotOf(CvExpNode* node);

    // All in the program's own block, after it.
    const Instruction* _code = nullptr;
    CvScalar* _constants = nullptr;
    TypedCode* _typed = nullptr;  // null without a typed form
    uint32_t _size = 0;
    uint16_t _nConstants = 0;
    uint8_t _registers = 1;
};
