#include "web/js/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "web/js/convert.h"
#include "web/js/scope.h"
#include "web/js/value.h"

namespace zelko::js {
namespace {

// A function whose call keeps the scope it was made in, as script closures do.
class closureFn : public nativeFn {
  public:
    explicit closureFn(Ref<Scope> scope) : scope_(std::move(scope)) {}
    Value Call(Args) override { return scope_ ? scope_->get("x").first : Value(); }
    void Trace(Tracer& t) const override { t.Visit(scope_.get()); }
    void ClearRefs() override { scope_.reset(); }
    Scope* scope() const { return scope_.get(); }

  private:
    Ref<Scope> scope_;
};

// Counts its destructions, to prove a cell was freed exactly once.
class countedCell : public Cell {
  public:
    explicit countedCell(int* frees) : frees_(frees) {}
    ~countedCell() override { ++*frees_; }
    void Trace(Tracer& t) const override { t.Visit(peer.get()); }
    void ClearRefs() override { peer.reset(); }
    Ref<countedCell> peer;

  private:
    int* frees_;
};

TEST(HeapTest, CountsFreeAcyclicRecordsAtOnce) {
    Heap h;
    int frees = 0;
    {
        Ref<countedCell> a = h.New<countedCell>(&frees);
        a->peer = h.New<countedCell>(&frees);
        EXPECT_EQ(h.Live(), 2u);
    }
    EXPECT_EQ(frees, 2);
    EXPECT_EQ(h.Live(), 0u);
}

TEST(HeapTest, CollectFreesUnreachableCycles) {
    Heap h;
    int frees = 0;
    {
        Ref<countedCell> a = h.New<countedCell>(&frees);
        Ref<countedCell> b = h.New<countedCell>(&frees);
        a->peer = b;
        b->peer = a;
        Ref<countedCell> self = h.New<countedCell>(&frees);
        self->peer = self;
    }
    EXPECT_EQ(frees, 0);
    EXPECT_EQ(h.Live(), 3u);
    h.Collect();
    EXPECT_EQ(frees, 3);
    EXPECT_EQ(h.Live(), 0u);
}

// Objects, arrays, a scope and a closure stored in the scope it captures: while anything of
// the cycle is held from outside the whole of it survives a collection unchanged; once the
// last outside reference goes, a collection frees it all.
TEST(HeapTest, CycleHeldFromOutsideSurvivesIntact) {
    Heap h;
    Ref<Scope> global = newScope(h, nullptr);
    {
        Ref<Scope> inner = newScope(h, global);
        Value fn = Value(h.New<closureFn>(inner));
        Value obj = NewObject(h);
        Value arr = NewArray(h, {obj, fn});
        obj.as<Object>()->Set("self", obj);
        obj.as<Object>()->Set("arr", arr);
        inner->set("x", Value::String("kept"));
        inner->set("f", fn);
        inner->set("o", obj);
        global->set("g", fn);  // the outside reference, through a binding
    }
    const size_t live = h.Live();
    EXPECT_EQ(live, 5u);
    h.Collect();
    EXPECT_EQ(h.Live(), live);

    Value fn = global->get("g").first;
    auto* closure = dynamic_cast<closureFn*>(fn.as<nativeFn>());
    ASSERT_NE(closure, nullptr);
    EXPECT_EQ(toStr(closure->Call({})), "kept");
    Scope* inner = closure->scope();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->outer.get(), global.get());
    Value obj = inner->get("o").first;
    ASSERT_NE(obj.as<Object>(), nullptr);
    EXPECT_TRUE(strictEq(obj.as<Object>()->Get("self"), obj));
    Value arr = obj.as<Object>()->Get("arr");
    ASSERT_NE(arr.as<Array>(), nullptr);
    ASSERT_EQ(arr.as<Array>()->Elems.size(), 2u);
    EXPECT_TRUE(strictEq(arr.as<Array>()->Elems[0], obj));
    EXPECT_EQ(arr.as<Array>()->Elems[1].cell(), fn.cell());

    global->set("g", Value());
    fn = obj = arr = Value();
    h.Collect();
    EXPECT_EQ(h.Live(), 1u);  // the global scope alone
}

// The contents of a reached cell, and of what the unreached held, stay as they were.
TEST(HeapTest, GarbageLetsGoOfLiveRecordsWithoutEmptyingThem) {
    Heap h;
    Value kept = NewObject(h);
    kept.as<Object>()->Set("n", Value::Num(42));
    kept.as<Object>()->Set("child", NewArray(h, {Value::String("c")}));
    {
        Value a = NewObject(h), b = NewObject(h);
        a.as<Object>()->Set("b", b);
        b.as<Object>()->Set("a", a);
        a.as<Object>()->Set("kept", kept);
        // A Map and a Set in the garbage, keyed by members of the cycle.
        auto m = h.New<mapVal>();
        m->set(a, b);
        m->extraProps = h.New<Object>();
        m->extraProps->Set("m", Value(m));
        auto s = h.New<setVal>();
        s->add(Value(s));
        s->add(a);
        b.as<Object>()->Set("map", Value(m));
        b.as<Object>()->Set("set", Value(s));
        auto acc = h.New<accessor>();
        acc->get = Value(acc);
        auto p = h.New<promiseVal>();
        p->result = a;
        p->reactions.push_back(Value(p));
        auto f = h.New<natObj>();
        f->call = NewBoundNative(h, {Value(f), Value(p), Value(acc)},
                                 [](std::span<Value>, Args) { return Value(); });
        f->EnsureProps(h).Set("prototype", Value(f));
        a.as<Object>()->Set("f", Value(f));
    }
    h.Collect();
    EXPECT_EQ(h.Live(), 2u);
    EXPECT_EQ(toStr(kept.as<Object>()->Get("n")), "42");
    EXPECT_EQ(toStr(kept.as<Object>()->Get("child")), "c");
}

// A million cyclic pairs, dropped one after the other, are collected as they go: the count
// of live records stays bounded by the collection threshold.
TEST(HeapTest, MillionCyclicPairsStayBounded) {
    Heap h;
    size_t most = 0;
    for (int i = 0; i < 1000000; ++i) {
        Value a = NewObject(h);
        Value b = NewObject(h);
        a.as<Object>()->Set("peer", b);
        b.as<Object>()->Set("peer", a);
        most = std::max(most, h.Live());
    }
    EXPECT_LE(most, 2 * Heap::kMinThreshold + 2);
    EXPECT_GT(h.Collections(), 100u);
    h.Collect();
    EXPECT_EQ(h.Live(), 0u);
}

// With many records live, the threshold grows with them, so collections stay rare.
TEST(HeapTest, ThresholdGrowsWithTheLiveCount) {
    Heap h;
    Value keep = NewArray(h);
    for (int i = 0; i < 100000; ++i) keep.as<Array>()->Elems.push_back(NewObject(h));
    const uint64_t before = h.Collections();
    EXPECT_LE(before, 5u);  // 8192, 16384, 32768, 65536: the threshold doubles
    EXPECT_EQ(h.Live(), 100001u);
}

TEST(HeapTest, NoCollectHoldsOffAutomaticCollection) {
    Heap h;
    {
        Heap::NoCollect hold(h);
        for (size_t i = 0; i < 3 * Heap::kMinThreshold; ++i) {
            Value a = NewObject(h);
            a.as<Object>()->Set("self", a);
        }
        EXPECT_EQ(h.Collections(), 0u);
        EXPECT_EQ(h.Live(), 3 * Heap::kMinThreshold);
    }
    Value next = NewObject(h);  // the first record made after the hold collects
    EXPECT_EQ(h.Collections(), 1u);
    EXPECT_EQ(h.Live(), 1u);
}

// Random graphs of objects and arrays, some nodes held from outside: after each collection
// exactly the nodes reachable from the held ones are live, with every edge as it was.
TEST(HeapTest, RandomGraphsKeepExactlyWhatIsReachable) {
    uint64_t seed = 12345;
    auto rnd = [&seed](uint64_t n) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return (seed >> 33) % n;
    };
    for (int round = 0; round < 5; ++round) {
        Heap h;
        const size_t n = 1500;
        std::vector<Value> nodes;
        std::vector<std::vector<size_t>> edges(n);
        for (size_t i = 0; i < n; ++i) nodes.push_back(i % 3 == 0 ? NewArray(h) : NewObject(h));
        for (size_t i = 0; i < n; ++i) {
            const size_t k = rnd(4);
            for (size_t j = 0; j < k; ++j) {
                const size_t to = rnd(n);
                edges[i].push_back(to);
                if (Array* a = nodes[i].as<Array>()) {
                    a->Elems.push_back(nodes[to]);
                } else {
                    nodes[i].as<Object>()->Set("e" + std::to_string(j), nodes[to]);
                }
            }
        }
        std::vector<Cell*> cells;
        for (const Value& v : nodes) cells.push_back(v.cell());
        std::vector<size_t> held;
        for (size_t i = 0; i < n; ++i) {
            if (rnd(50) == 0) held.push_back(i);
        }
        std::vector<Value> roots;
        for (size_t i : held) roots.push_back(nodes[i]);
        nodes.clear();

        for (int drop = 0; drop < 3; ++drop) {
            std::vector<uint8_t> reach(n, 0);
            std::vector<size_t> work = held;
            for (size_t i : held) reach[i] = 1;
            while (!work.empty()) {
                const size_t i = work.back();
                work.pop_back();
                for (size_t to : edges[i]) {
                    if (reach[to] == 0) {
                        reach[to] = 1;
                        work.push_back(to);
                    }
                }
            }
            h.Collect();
            size_t want = 0;
            for (size_t i = 0; i < n; ++i) want += reach[i];
            ASSERT_EQ(h.Live(), want) << "round " << round << " drop " << drop;
            for (size_t i = 0; i < n; ++i) {
                if (reach[i] == 0) continue;
                for (size_t j = 0; j < edges[i].size(); ++j) {
                    const Cell* c = cells[i];
                    Value got;
                    if (auto* a = dynamic_cast<const Array*>(c)) {
                        got = a->Elems[j];
                    } else {
                        got = dynamic_cast<const Object*>(c)->Get("e" + std::to_string(j));
                    }
                    ASSERT_EQ(got.cell(), cells[edges[i][j]]);
                }
            }
            // Let go of half the held nodes for the next pass.
            held.resize(held.size() / 2);
            roots.resize(held.size());
        }
    }
}

// A conversion that makes records (iterate over a Map) never collects part way through.
TEST(HeapTest, ConversionsDoNotCollect) {
    Heap h;
    auto m = h.New<mapVal>();
    for (size_t i = 0; i < Heap::kMinThreshold + 100; ++i) {
        m->set(Value::Num(static_cast<double>(i)), Value::Num(0));
    }
    h.Collect();
    const uint64_t before = h.Collections();
    std::vector<Value> entries = iterate(h, Value(m));
    EXPECT_EQ(entries.size(), Heap::kMinThreshold + 100);
    EXPECT_EQ(h.Collections(), before);
    Value after = NewObject(h);  // the next record made outside collects
    EXPECT_EQ(h.Collections(), before + 1);
}

// Freeing a long chain by counts works through a queue, not by recursion.
TEST(HeapTest, LongChainFreesWithoutDeepRecursion) {
    Heap h;
    int frees = 0;
    {
        Ref<countedCell> head = h.New<countedCell>(&frees);
        for (int i = 0; i < 1000000; ++i) {
            Ref<countedCell> next = h.New<countedCell>(&frees);
            next->peer = std::move(head);
            head = std::move(next);
        }
    }
    EXPECT_EQ(frees, 1000001);
    EXPECT_EQ(h.Live(), 0u);
}

// A value that outlives its heap is emptied, not left dangling.
TEST(HeapTest, ValuesOutlivingTheHeap) {
    Value survivor;
    int frees = 0;
    {
        Heap h;
        survivor = NewObject(h);
        survivor.as<Object>()->Set("self", survivor);
        survivor.as<Object>()->Set("s", Value::String("text"));
        Ref<countedCell> c = h.New<countedCell>(&frees);
        c->peer = c;
    }
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(survivor.as<Object>()->props.size(), 0u);
    survivor = Value();
}

}  // namespace
}  // namespace zelko::js
