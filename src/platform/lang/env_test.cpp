#include <gtest/gtest.h>

#include "platform/lang/env.h"

namespace zelko::lang {
namespace {

// A global scope with g, a function scope under it with f, a block scope under that.
struct Scopes {
    EnvRef global = NewEnv(nullptr);
    EnvRef fn = NewEnv(global);
    EnvRef block = NewEnv(fn);
    Scopes() {
        global->SetLocal("g", IntVal(1));
        fn->SetLocal("f", IntVal(2));
    }
    std::string get(const EnvRef& e, const std::string& name) {
        Lookup l = e->Get(name);
        return (l.found ? "" : "undefined ") + l.value->String();
    }
};

TEST(Env, LookupWalksOutwardAndUndefinedIsNil) {
    Scopes s;
    EXPECT_EQ(s.get(s.block, "g"), "1");
    EXPECT_EQ(s.get(s.block, "f"), "2");
    EXPECT_EQ(s.get(s.global, "f"), "undefined nil");
    EXPECT_EQ(s.block->Get("nope").value, Nil());
}

TEST(Env, SetReplacesTheNearestHolderElseDefinesInnermost) {
    Scopes s;
    s.block->Set("g", IntVal(10));  // changes the global
    s.block->Set("f", IntVal(20));  // changes the function's
    s.block->Set("n", IntVal(30));  // new: local to the block
    EXPECT_EQ(s.get(s.global, "g"), "10");
    EXPECT_EQ(s.get(s.fn, "f"), "20");
    EXPECT_EQ(s.get(s.block, "n"), "30");
    EXPECT_EQ(s.get(s.fn, "n"), "undefined nil");
}

TEST(Env, SetLocalShadowsWithoutTouchingTheOuterScope) {
    Scopes s;
    s.block->SetLocal("g", StringVal("inner"));
    EXPECT_EQ(s.get(s.block, "g"), "inner");
    EXPECT_EQ(s.get(s.global, "g"), "1");
    s.block->Set("g", StringVal("again"));  // now the block's own g is the nearest
    EXPECT_EQ(s.get(s.global, "g"), "1");
}

TEST(Env, ALongChainIsWalkedWithoutRecursion) {
    EnvRef root = NewEnv(nullptr);
    root->SetLocal("x", IntVal(7));
    EnvRef e = root;
    for (int i = 0; i < 200000; i++) e = NewEnv(e);
    EXPECT_EQ(e->Get("x").value->Int, 7);
    e->Set("x", IntVal(8));
    EXPECT_EQ(root->Get("x").value->Int, 8);
    // Releasing the chain from its innermost scope must not recurse either.
    e.reset();
}

}  // namespace
}  // namespace zelko::lang
