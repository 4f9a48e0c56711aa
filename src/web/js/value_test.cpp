#include "web/js/value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "web/js/convert.h"
#include "web/js/heap.h"
#include "web/js/scope.h"

namespace zelko::js {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

std::vector<std::string> keysInOrder(const PropMap& m) {
    std::vector<std::string> out;
    for (const PropMap::Entry& e : m.entries()) out.emplace_back(e.key.view());
    return out;
}

TEST(StrTest, AppendInPlaceOnlyWhenUnshared) {
    Str s("ab");
    Str shared = s;
    s.Append("cd");
    EXPECT_EQ(s.view(), "abcd");
    EXPECT_EQ(shared.view(), "ab");

    // Building by appends keeps one record and grows it.
    Str built;
    for (int i = 0; i < 10000; ++i) built.Append("x");
    EXPECT_EQ(built.size(), 10000u);
    const uint32_t before = built.hash();
    built.Append("y");
    EXPECT_NE(built.hash(), before);  // the kept hash is dropped with the change
    EXPECT_EQ(built.hash(), HashBytes(built.view()));

    Value v(built);
    EXPECT_EQ(v.str().size(), 10001u);
    built = Str();
    // A value's string, taken out while nothing else holds it, grows in its own record.
    const char* bytes = v.str().data();
    Str taken = v.TakeStr();
    EXPECT_TRUE(v.isUndefined());
    taken.Append("z");
    EXPECT_EQ(taken.view().data(), bytes);
    EXPECT_EQ(taken.size(), 10002u);
    Value copy(taken);
    Value alias = copy;
    Str out = copy.TakeStr();
    out.Append("!");  // alias still holds the record: a copy is made
    EXPECT_EQ(alias.str().size(), 10002u);
    EXPECT_EQ(out.size(), 10003u);
    EXPECT_EQ(Value::String("").str(), "");
    EXPECT_EQ(Value().str(), "");
    EXPECT_EQ(Value::String(std::string_view("a\0b", 3)).str().size(), 3u);
}

// Every key is found past the point where the hash index takes over, after overwrites, and
// after removals, which move the last entry into the hole (key order is not kept).
TEST(PropMapTest, KeysWithIndexAndRemovals) {
    PropMap m;
    std::vector<std::string> want;
    for (int i = 0; i < 40; ++i) {
        const std::string k = "k" + std::to_string((i * 7) % 40);
        m.Set(k, Value::Num(i));
        want.push_back(k);
    }
    EXPECT_EQ(keysInOrder(m), want);
    m.Set("k7", Value::String("again"));  // an overwrite keeps the place
    EXPECT_EQ(keysInOrder(m), want);
    EXPECT_EQ(m.Find("k7")->str(), "again");
    EXPECT_TRUE(m.Remove("k0"));
    EXPECT_FALSE(m.Remove("k0"));
    want.erase(want.begin());
    EXPECT_THAT(keysInOrder(m), UnorderedElementsAreArray(want));
    for (const std::string& k : want) ASSERT_NE(m.Find(k), nullptr) << k;
    EXPECT_EQ(m.Find("k0"), nullptr);
    m.Set("k0", Value());
    EXPECT_EQ(keysInOrder(m).back(), "k0");
    EXPECT_EQ(m.Find(Str("k13"))->number(), 19);  // 19 * 7 % 40

    // Removing down into the linear range still finds everything that is left.
    const size_t kept = want.size() - 3;
    for (size_t i = 0; i < kept; ++i) EXPECT_TRUE(m.Remove(want[i])) << want[i];
    EXPECT_THAT(keysInOrder(m),
                UnorderedElementsAre(want[kept], want[kept + 1], want[kept + 2], "k0"));
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(m.Find(want[i]) != nullptr, i >= kept);
}

// Many removals between insertions: removed slots of the index do not pile up.
TEST(PropMapTest, ChurnKeepsLookupsWorking) {
    PropMap m;
    for (int i = 0; i < 20000; ++i) {
        m.Set("k" + std::to_string(i), Value::Num(i));
        if (i % 2 == 1) {
            ASSERT_TRUE(m.Remove("k" + std::to_string(i - 1)));
        }
    }
    EXPECT_EQ(m.size(), 10000u);
    for (int i = 1; i < 20000; i += 2) ASSERT_EQ(m.Find("k" + std::to_string(i))->number(), i);
    EXPECT_EQ(m.Find("k0"), nullptr);
}

TEST(MapValTest, SameValueZeroKeys) {
    Heap h;
    auto m = h.New<mapVal>();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Value obj = NewObject(h);
    Value other = NewObject(h);
    Value native = Value(NewNative(h, [](Args) { return Value(); }));
    m->set(Value::Num(nan), Value::String("nan"));
    m->set(Value::Num(-0.0), Value::String("zero"));
    m->set(Value::String("1"), Value::String("string one"));
    m->set(Value::Num(1), Value::String("number one"));
    m->set(obj, Value::String("obj"));
    m->set(Value(), Value::String("undef"));
    m->set(Value::Bool(true), Value::String("true"));
    m->set(native, Value::String("native"));
    m->set(native, Value::String("native again"));  // equal to nothing: a second entry

    struct tc {
        Value key;
        const char* want;  // null: absent
    } cases[] = {
        {Value::Num(nan), "nan"},
        {Value::Num(0), "zero"},
        {Value::Num(-0.0), "zero"},
        {Value::String("1"), "string one"},
        {Value::Num(1), "number one"},
        {Value::Int(1), "number one"},
        {obj, "obj"},
        {other, nullptr},
        {Value(), "undef"},
        {Value::Bool(true), "true"},
        {Value::Bool(false), nullptr},
        {native, nullptr},
        {Value::Num(2), nullptr},
    };
    for (const tc& c : cases) {
        auto [v, found] = m->get(c.key);
        EXPECT_EQ(found, c.want != nullptr) << toStr(c.key);
        if (c.want != nullptr) {
            EXPECT_EQ(v.str(), c.want) << toStr(c.key);
        }
    }
    EXPECT_EQ(m->size(), 9u);
    m->set(Value::Num(nan), Value::String("nan 2"));
    EXPECT_EQ(m->size(), 9u);
    EXPECT_TRUE(m->remove(Value::Num(0)));
    EXPECT_FALSE(m->has(Value::Num(-0.0)));
    EXPECT_EQ(m->get(Value::Num(nan)).first.str(), "nan 2");
    EXPECT_EQ(m->get(obj).first.str(), "obj");
    EXPECT_EQ(toStr(m->keys.Live()[1]), "1");  // order kept past the removal
    m->clear();
    EXPECT_EQ(m->size(), 0u);
    EXPECT_FALSE(m->has(obj));
}

TEST(MapValTest, ManyKeys) {
    Heap h;
    auto m = h.New<mapVal>();
    for (int i = 0; i < 100000; ++i) m->set(Value::String("k" + std::to_string(i)), Value::Num(i));
    for (int i = 0; i < 100000; i += 997) {
        auto [v, found] = m->get(Value::String("k" + std::to_string(i)));
        ASSERT_TRUE(found);
        EXPECT_EQ(v.number(), i);
    }
    EXPECT_EQ(toStr(m->keys.Live()[99999]), "k99999");

    // Removing half the keys costs a lookup each; the rest keep their values and order.
    for (int i = 1; i < 100000; i += 2)
        ASSERT_TRUE(m->remove(Value::String("k" + std::to_string(i))));
    EXPECT_EQ(m->size(), 50000u);
    EXPECT_FALSE(m->has(Value::String("k1")));
    for (int i = 0; i < 100000; i += 2) {
        auto [v, found] = m->get(Value::String("k" + std::to_string(i)));
        ASSERT_TRUE(found) << i;
        ASSERT_EQ(v.number(), i);
    }
    m->set(Value::String("k1"), Value::Num(-1));  // a removed key comes back last
    std::vector<Value> live = m->keys.Live();
    ASSERT_EQ(live.size(), 50001u);
    EXPECT_EQ(toStr(live[0]), "k0");
    EXPECT_EQ(toStr(live[1]), "k2");
    EXPECT_EQ(toStr(live.back()), "k1");
    std::vector<Value> entries = iterate(h, Value(m));
    ASSERT_EQ(entries.size(), 50001u);
    EXPECT_EQ(toStr(entries[1]), "k2,2");
    EXPECT_EQ(toStr(entries.back()), "k1,-1");
}

// While a walk is on, removals leave holes in place, so positions stay valid.
TEST(MapValTest, WalkKeepsPositions) {
    Heap h;
    auto m = h.New<mapVal>();
    for (int i = 0; i < 100; ++i) m->set(Value::Num(i), Value::Num(i * 10));
    {
        keyList::Walk walk(m->keys);
        for (size_t i = 0; i < m->keys.slots(); ++i) {
            if (m->keys.alive(i) && i % 4 != 0) m->remove(m->keys.at(i));
        }
        EXPECT_EQ(m->keys.slots(), 100u);
        EXPECT_EQ(m->size(), 25u);
        EXPECT_EQ(toStr(m->vals[96]), "960");
        EXPECT_FALSE(m->keys.alive(97));
    }
    m->remove(Value::Num(0));  // packs now
    EXPECT_EQ(m->keys.slots(), 24u);
    EXPECT_EQ(toStr(m->keys.at(0)), "4");
    EXPECT_EQ(toStr(m->vals[0]), "40");
    EXPECT_EQ(m->get(Value::Num(96)).first.number(), 960);
}

TEST(SetValTest, MembersOnceInOrder) {
    Heap h;
    auto s = h.New<setVal>();
    for (double d : {3.0, 1.0, 3.0, 2.0, 1.0}) s->add(Value::Num(d));
    s->add(Value::String("3"));
    std::vector<std::string> got;
    for (const Value& k : s->keys.Live()) got.push_back(toStr(k));
    EXPECT_THAT(got, ElementsAre("3", "1", "2", "3"));
    EXPECT_TRUE(s->remove(Value::Num(1)));
    EXPECT_FALSE(s->has(Value::Num(1)));
    EXPECT_TRUE(s->has(Value::Num(2)));
}

TEST(ScopeTest, GetSetAssign) {
    Heap h;
    Ref<Scope> global = newScope(h, nullptr);
    Ref<Scope> fn = newScope(h, global);
    Ref<Scope> block = newScope(h, fn);
    global->set("g", Value::Num(1));
    fn->set("x", Value::Num(2));
    block->set("x", Value::Num(3));  // shadows fn's x

    EXPECT_EQ(block->get("x").first.number(), 3);
    EXPECT_EQ(fn->get("x").first.number(), 2);
    EXPECT_EQ(block->get("g").first.number(), 1);
    auto [missing, found] = block->get("nope");
    EXPECT_FALSE(found);
    EXPECT_TRUE(missing.isUndefined());
    // A binding that holds undefined is found.
    block->set("u", Value());
    EXPECT_TRUE(block->get("u").second);

    block->assign("g", Value::Num(10));  // the innermost scope that has it
    EXPECT_EQ(global->get("g").first.number(), 10);
    EXPECT_FALSE(block->vars.Find("g"));
    block->assign("x", Value::Num(30));
    EXPECT_EQ(fn->get("x").first.number(), 2);
    EXPECT_EQ(block->get("x").first.number(), 30);
    block->assign("fresh", Value::Num(5));  // none has it: the global scope gets it
    EXPECT_EQ(global->vars.Find("fresh")->number(), 5);
    EXPECT_EQ(fn->vars.Find("fresh"), nullptr);
    global->assign("top", Value::Num(6));
    EXPECT_EQ(global->get("top").first.number(), 6);
    EXPECT_EQ(block->lookup(Str("x"))->number(), 30);
    EXPECT_EQ(block->lookup(Str("none")), nullptr);
    ASSERT_NE(block->lookup("top"), nullptr);
    *block->lookup("top") = Value::Num(7);
    EXPECT_EQ(global->get("top").first.number(), 7);
}

}  // namespace
}  // namespace zelko::js
