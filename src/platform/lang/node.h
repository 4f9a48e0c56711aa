#pragma once
// The Tarvesh syntax tree: one record for all node kinds; `Kind` says which fields count.

#include <memory>
#include <string>
#include <vector>

#include "platform/lang/value.h"

namespace zelko::lang {

// The kind numbers are what the evaluator switches on; they never change.
enum NodeKind : int {
    NodeLiteral = 0,         // Value
    NodeIdent = 1,           // Name
    NodeBinary = 2,          // Op, Left, Right
    NodeUnary = 3,           // Op ("-", "not", "~"), Left
    NodeAssign = 4,          // Name, Right
    NodeCompoundAssign = 5,  // Name, Op, Right
    NodeIf = 6,              // Cond, Body, Else (an elif is the one NodeIf in Else)
    NodeWhile = 7,           // Cond, Body
    NodeFor = 8,             // Init, Cond, Step, Body
    NodeForIn = 9,           // Name, Iter, Body
    NodeFnDef = 10,          // Name (empty when anonymous), Params, Body
    NodeReturn = 11,         // Left (none for a bare return)
    NodeCall = 12,           // Left (callee or receiver), Name (method or empty), Args
    NodeIndex = 13,          // Left, Right
    NodeIndexAssign = 14,    // Left, Args (the index), Right
    NodeMember = 15,         // Left, Name
    NodeBlock = 16,          // Body
    NodeBreak = 17,
    NodeContinue = 18,
    NodeArray = 19,     // Args
    NodeMap = 20,       // Args: key, value, key, value, ...
    NodeTryCatch = 21,  // Name (catch variable), Body, Else (the catch block)
    NodeThrow = 22,     // Left
    NodeImport = 23,    // Name
};

// A node owns its children: every node has exactly one parent. The only thing trees share
// is the nil literal's Value, the one shared nil value.
struct Node {
    NodeKind Kind = NodeLiteral;
    ValueRef Value;  // literals only
    std::string Name;
    std::string Op;
    std::unique_ptr<Node> Left, Right;
    std::vector<Node> Args;
    std::vector<std::string> Params;
    std::vector<Node> Body, Else;
    std::unique_ptr<Node> Init, Cond, Step, Iter;

    // A one-line text form for reading trees: "(kind field...)", children nested, e.g.
    // (binary + (ident a) (lit 1)); literals show their value, strings quoted.
    std::string String() const;
};

}  // namespace zelko::lang
