#pragma once
// The evaluator's form of a program: the syntax tree with every name resolved, when the
// program is loaded, to a slot of its function's frame or to a cell of the global scope,
// operators decoded once, and literals carried as the evaluator carries values.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/lang/env.h"
#include "platform/lang/node.h"
#include "platform/lang/val.h"
#include "platform/lang/value.h"

namespace zelko::lang {
class Interpreter;
}

namespace zelko::lang::internal {

// The operators, decoded from their text once when the program is loaded.
enum class Op : uint8_t {
    Unknown,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Pow,
    Shl,
    Shr,
    BitAnd,
    BitOr,
    BitXor,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    Or,
    And,
    Neg,    // prefix "-"
    Not,    // prefix "not" and "!"
    Compl,  // prefix "~"
};

// The frame slots one scope owns: [first, first + count). A scope's slots are emptied when
// it starts, so each block, loop turn, call and catch begins with none of its names defined.
struct ScopeSlots {
    uint32_t first = 0;
    uint32_t count = 0;
};

// A name as one step uses it. Reading walks `slots` (the scopes around the step that can
// define the name, innermost first) and takes the first one defined, else the global cell;
// an assignment replaces it there, and where none holds it defines it in `define`, the
// slot of the step's own scope, or in the global cell when `define` is kGlobal.
struct NameRef {
    static constexpr uint32_t kGlobal = UINT32_MAX;
    std::vector<uint32_t> slots;
    // The innermost of `slots` is a parameter, a loop variable or a catch variable, bound
    // before any step of its scope runs: reading never goes past it.
    bool bound = false;
    uint32_t define = kGlobal;
    size_t global = 0;
};

// The frames of the running calls, in blocks of slots that never move: a frame stays where
// it is while the calls above it come and go.
class FrameStack {
  public:
    // Where the stack stood before a Push; Pop goes back to it.
    struct Mark {
        size_t block = 0;
        uint32_t top = 0;
    };

    // `size` slots, all unset.
    Val* Push(uint32_t size, Mark& before) {
        before = {current_, top_};
        if (blocks_.empty() || top_ + size > blocks_[current_].size) grow(size);
        Val* frame = blocks_[current_].slots.get() + top_;
        top_ += size;
        return frame;
    }
    // Unsets the frame's slots, releasing what they held, and gives its room back.
    void Pop(Val* frame, uint32_t size, Mark before) {
        for (uint32_t i = 0; i < size; ++i) {
            frame[i].ref.reset();
            frame[i].type = kUnset;
        }
        current_ = before.block;
        top_ = before.top;
    }

  private:
    struct block {
        std::unique_ptr<Val[]> slots;
        uint32_t size = 0;
    };
    static constexpr uint32_t kBlockSlots = 1024;
    void grow(uint32_t size);

    std::vector<block> blocks_;
    size_t current_ = 0;
    uint32_t top_ = 0;
};

// A frame pushed for one scope of the evaluator and popped on every way out of it.
class PushedFrame {
  public:
    PushedFrame(FrameStack& stack, uint32_t size)
        : stack_(stack), size_(size), frame_(stack.Push(size, before_)) {}
    ~PushedFrame() { stack_.Pop(frame_, size_, before_); }
    PushedFrame(const PushedFrame&) = delete;
    PushedFrame& operator=(const PushedFrame&) = delete;
    Val* get() const { return frame_; }

  private:
    FrameStack& stack_;
    uint32_t size_;
    FrameStack::Mark before_;
    Val* frame_;
};

struct FnCode;
struct Code;

// How a step is evaluated: chosen by its kind and shape when the program is loaded. The
// steps are the interpreter's (eval.cpp); `Steps` is its friend.
using Step = Val (*)(Interpreter& in, Val* frame, const Code& c);
struct Steps;
Step StepFor(const Code& c);

// A step that is a plain value: read without a call.
enum class Leaf : uint8_t { None, Literal, BoundSlot };

// One step: the node it came from (its name, operator and method texts) and its parts in
// the node's own layout. Which fields count follows the kind, as in Node.
struct Code {
    Step run = nullptr;
    Leaf leaf = Leaf::None;
    NodeKind kind = NodeLiteral;
    Op op = Op::Unknown;
    const Node* node = nullptr;
    Val lit;           // NodeLiteral
    NameRef name;      // identifiers, assignments, named definitions, loop and catch variables
    ScopeSlots scope;  // the scope of Body (a block, a branch, a loop turn, a try block)
    ScopeSlots other;  // the scope of Else (a branch, a catch block), or a loop's own scope
    std::unique_ptr<Code> left, right, init, cond, step, iter;
    std::vector<Code> args, body, els;
    std::shared_ptr<const FnCode> fn;  // NodeFnDef
};

// A function: its frame size, the slot of each parameter in order, its body. With
// `distinctParams` parameter i is slot i, so arguments can be evaluated into their slots.
struct FnCode {
    uint32_t frameSize = 0;
    std::vector<uint32_t> params;
    bool distinctParams = true;
    std::vector<Code> body;
};

// Resolves a program's names against `global` (whose cells it makes as needed, undefined
// until something defines them) and gives its top-level steps; `frameSize` is the size of
// the frame the top level's blocks use.
struct ProgramCode {
    uint32_t frameSize = 0;
    std::vector<Code> body;
};
ProgramCode Compile(const std::vector<Node>& program, Env& global);

}  // namespace zelko::lang::internal
