// The maximum heap size: the meter, the measurement of what is live, and the runs that it
// ends. Programs that would take the machine's memory run in a child process, which stops
// itself past 2 GB (or two minutes) instead of growing on, so a fault fails the test alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "web/js/heap.h"
#include "web/js/js_testing.h"
#include "web/js/value.h"
#include "web/js/vm.h"

namespace zelko::js {
namespace {

using testing::childRun;
using testing::kChildRssCapKb;
using testing::runOn;

// Runs `src` on a new VM that `setup` prepares, in a child process.
childRun runInChild(std::string_view src, const std::function<void(VM&)>& setup = {}) {
    return testing::runInChild([&] {
        VM vm;
        if (setup) setup(vm);
        return runOn(vm, src);
    });
}

const std::string kHeapSize = "!js: script exceeded max heap size";
const std::string kStepBudget = "!js: script exceeded step budget";

struct limitCase {
    std::string src;
    std::string want;
    int64_t maxHeap = 0;  // 0: the default
    int64_t budget = 0;   // 0: the default
};

void runLimitTable(const std::vector<limitCase>& cases) {
    for (const limitCase& c : cases) {
        const childRun r = runInChild(c.src, [&c](VM& vm) {
            vm.MaxHeapBytes = c.maxHeap;
            vm.Budget = c.budget;
        });
        EXPECT_EQ(r.text, c.want) << c.src;
        EXPECT_LT(r.peakKb, kChildRssCapKb) << c.src;
    }
}

// The two pages that would take tens of GB under the default budget, and a bind chain, whose
// names grow with every link, end with the heap-size error under the default limits.
TEST(HeapSizeTest, KeepingWhatIsMadeEndsWithHeapSizeError) {
    runLimitTable({
        {"var k = []; for (;;) k.push(new Array(4000000));", kHeapSize},
        {"var s = 'x'.repeat(4000000); var k = []; for (;;) k.push(s + s);", kHeapSize},
        {"var f = function () {}; for (;;) f = f.bind(null);", kHeapSize},
    });
}

// Each way that one step makes much is charged, under a small limit: growth in place through
// "length", a far index and the growing array members, copying a large object, a long
// string, and thousands of cells with no storage of their own. The budget stops a fault at
// a few hundred MB.
TEST(HeapSizeTest, GrowthInPlaceIsCharged) {
    const int64_t mib16 = int64_t{16} << 20;
    runLimitTable({
        {"var k = []; for (;;) { var a = []; a.length = 100000; k.push(a); }", kHeapSize, mib16,
         2000},
        {"var k = []; for (;;) { var a = []; a[100000] = 1; k.push(a); }", kHeapSize, mib16, 2000},
        {"var b = new Array(100000); var k = [];"
         "for (;;) { var a = []; a.push.apply(a, b); k.push(a); }",
         kHeapSize, mib16, 2000},
        {"var b = new Array(100000); var k = [];"
         "for (;;) { var a = [1]; a.unshift.apply(a, b); k.push(a); }",
         kHeapSize, mib16, 2000},
        {"var b = [0, 0].concat(new Array(100000)); var k = [];"
         "for (;;) { var a = [1]; a.splice.apply(a, b); k.push(a); }",
         kHeapSize, mib16, 2000},
        {"var b = new Array(100000); var k = []; for (;;) k.push(b.concat([1]));", kHeapSize, mib16,
         2000},
        {"var o = {}; for (var i = 0; i < 2000; i++) o['k' + i] = i;"
         "var k = []; for (;;) k.push(Object.assign({}, o));",
         kHeapSize, mib16, 30000},
        {"var s = 'x'.repeat(100000); var k = []; for (;;) k.push(s + k.length);", kHeapSize, mib16,
         2000},
        {"var t = '[' + '{},'.repeat(4999) + '{}]'; var k = []; for (;;) k.push(JSON.parse(t));",
         kHeapSize, mib16, 2000},
        // A long array decoded, a large array cloned, a long pattern kept.
        {"var t = '[' + '0,'.repeat(99999) + '0]'; var k = []; for (;;) k.push(JSON.parse(t));",
         kHeapSize, mib16, 2000},
        {"var b = new Array(100000); var k = []; for (;;) k.push(structuredClone(b));", kHeapSize,
         mib16, 2000},
        {"var s = 'x'.repeat(100000); var k = []; for (;;) k.push(new RegExp(s + k.length));",
         kHeapSize, mib16, 2000},
    });
}

// Loops dropping what they make run to the end of their budget. The first makes more than
// the limit in all, which the counts free at once; the second makes arrays in cycles, which
// only a collection frees: without the collection of each measurement they would pass 2 GB.
TEST(HeapSizeTest, DroppingWhatIsMadeRunsToTheBudget) {
    runLimitTable({
        {"for (;;) { var a = new Array(4000000); }", kStepBudget, 0, 120},
        {"for (;;) { var a = new Array(4000000); a[0] = a; }", kStepBudget, 0, 400},
        {"var s = 'x'.repeat(4000000); for (;;) { var t = [s + s]; t[1] = t; }", kStepBudget, 0,
         2000},
    });
}

// A page holding about 100 MB is fine under the default limit, also when it makes garbage
// enough for many measurements; a string shared by many slots counts once.
TEST(HeapSizeTest, LivePagesWithinTheLimitRun) {
    VM vm;
    const uint64_t before = vm.heap().Collections();
    EXPECT_EQ(
        runOn(vm,
              "var k = [];"
              "for (var i = 0; i < 5; i++) k.push(new Array(1000000), 'x'.repeat(4000000) + i);"
              "for (var j = 0; j < 12; j++) { var g = new Array(4000000); g[0] = g; }"
              "k.length"),
        "=10");
    // Made in few cells: these collections are the measurements'.
    EXPECT_GE(vm.heap().Collections() - before, 4u);

    // Counted once per slot, the string would be 4 GB.
    EXPECT_EQ(runOn(vm,
                    "var s = 'y'.repeat(4000000); var a = new Array(1000).fill(s);"
                    "for (var j = 0; j < 4; j++) { var g = new Array(4000000); }"
                    "a.length"),
              "=1000");
}

// MaxHeapBytes sets the limit: a modest program passes it when set small, and runs under the
// default. It is read at the start of each run.
TEST(HeapSizeTest, MaxHeapBytesSetsTheLimit) {
    const std::string modest =
        "var k = []; for (var i = 0; i < 100; i++) k.push(new Array(10000)); k.length";
    struct limitRun {
        int64_t maxHeap;
        std::string want;
    };
    VM vm;
    for (const limitRun& c : std::vector<limitRun>{
             {int64_t{4} << 20, kHeapSize},  // 100 arrays of 160 KB
             {0, "=100"},
             {-1, "=100"},
             {int64_t{32} << 20, "=100"},
         }) {
        vm.MaxHeapBytes = c.maxHeap;
        EXPECT_EQ(runOn(vm, modest), c.want) << c.maxHeap;
    }
}

// Scripts cannot catch the heap-size error: not in a try statement, not with a finally,
// not in a callback, not in a promise executor.
TEST(HeapSizeTest, ScriptsCannotCatchIt) {
    const std::string fill = "var k = []; for (;;) k.push(new Array(100000));";
    for (const std::string& src : std::vector<std::string>{
             "try { " + fill + " } catch (e) { 'caught' }",
             "var r = 'none'; try { try { " + fill +
                 " } finally { r = 'finally' } } "
                 "catch (e) { r = 'caught' } r",
             "[1].forEach(function () { try { " + fill + " } catch (e) {} }); 'went on'",
             "new Promise(function () { " + fill + " }); 'went on'",
         }) {
        VM vm;
        vm.EnableEventLoop();
        vm.MaxHeapBytes = int64_t{8} << 20;
        vm.Budget = 100000;
        EXPECT_EQ(runOn(vm, src), kHeapSize) << src;
    }
}

// After the error the VM runs the next script; what the page still holds still counts, and
// once the page lets go of it the VM can make as much again.
TEST(HeapSizeTest, TheVMRunsOnAfterTheError) {
    VM vm;
    vm.MaxHeapBytes = int64_t{8} << 20;
    vm.Budget = 100000;
    EXPECT_EQ(runOn(vm, "var k = []; for (;;) k.push(new Array(100000));"), kHeapSize);
    EXPECT_EQ(runOn(vm, "1 + 1"), "=2");
    EXPECT_EQ(runOn(vm, "for (var i = 0; i < 10; i++) k.push(new Array(100000)); 'kept'"),
              kHeapSize);
    EXPECT_EQ(runOn(vm,
                    "k = null; var m = [];"
                    "for (var i = 0; i < 20; i++) { m.push(new Array(100000)); m.pop(); }"
                    "m.length"),
              "=0");
}

// A host callback under guard is measured like a run, strings made in it included.
TEST(HeapSizeTest, GuardedCallbacksAreMeasured) {
    VM vm;
    vm.MaxHeapBytes = int64_t{8} << 20;
    vm.Budget = 20000;
    EXPECT_EQ(runOn(vm,
                    "var s = 'x'.repeat(100000);"
                    "function fill() { var k = []; for (;;) k.push(s + k.length); } 'ok'"),
              "=ok");
    const Value fill = vm.global().get("fill").first;
    vm.guard([&] { vm.callValue(fill, {}); });
    ASSERT_TRUE(vm.Err().has_value());
    EXPECT_TRUE(vm.Err()->Is(ErrHeapSize()));
    EXPECT_EQ(vm.Err()->Message(), "js: script exceeded max heap size");
}

// Small objects grow uncharged, large ones are charged what their entry lists grow by; the
// cells themselves are charged in bulk when the collector runs. A page churning small
// objects and short strings thus measures once per million cells or so.
TEST(HeapSizeTest, ObjectGrowthAndCellsAreCharged) {
    Heap h;
    ByteMeter::Use use(h.Meter());
    Ref<Object> o = h.New<Object>();
    for (int i = 0; i < 16; ++i) o->Set("k" + std::to_string(i), Value::String("short"));
    EXPECT_EQ(h.Meter().Made(), 0u);
    for (int i = 16; i < 100; ++i) o->Set("k" + std::to_string(i), Value::Num(i));
    const size_t grown = h.Meter().Made();
    EXPECT_GE(grown, (100 - 16) * sizeof(PropMap::Entry));
    EXPECT_LE(grown, 2 * 100 * sizeof(PropMap::Entry));

    for (int i = 0; i < 10; ++i) Ref<Object> garbage = h.New<Object>();
    h.Collect();
    EXPECT_EQ(h.Meter().Made(), grown + 11 * Heap::kCellBytes);
}

// The meter: a cell's storage is charged when it is made; passing the threshold makes a
// measurement due and says so once until the next Reset; a threshold lowered below what
// was made falls due at once.
TEST(HeapSizeTest, MeterChargesAndFallsDue) {
    Heap h;
    int due = 0;
    h.Meter().onDue = [&due] { ++due; };
    h.Meter().SetThreshold(4000);
    Ref<Array> a = h.New<Array>(std::vector<Value>(100));
    EXPECT_EQ(h.Meter().Made(), 100 * sizeof(Value));
    Ref<Object> o = h.New<Object>();  // empty: nothing to charge
    EXPECT_EQ(h.Meter().Made(), 100 * sizeof(Value));
    EXPECT_FALSE(h.Meter().Due());

    h.Meter().Charge(2400);
    EXPECT_TRUE(h.Meter().Due());
    h.Meter().Charge(5000);
    EXPECT_EQ(due, 1);
    h.Meter().Reset();
    EXPECT_FALSE(h.Meter().Due());
    EXPECT_EQ(h.Meter().Made(), 0u);

    h.Meter().Charge(1000);
    h.Meter().SetThreshold(1000);
    EXPECT_TRUE(h.Meter().Due());
    EXPECT_EQ(due, 2);
}

// The current meter is set for a scope and restored after; strings of the metered size are
// charged to it, shorter ones and those made with no current meter are not.
TEST(HeapSizeTest, LargeStringsChargeTheCurrentMeter) {
    Heap outer, inner;
    const std::string big(kMeteredStringBytes, 'x');
    {
        ByteMeter::Use useOuter(outer.Meter());
        {
            ByteMeter::Use useInner(inner.Meter());
            EXPECT_EQ(ByteMeter::Current(), &inner.Meter());
            Str s(big);
            Str small(std::string(kMeteredStringBytes - 1, 'y'));
        }
        EXPECT_EQ(ByteMeter::Current(), &outer.Meter());
    }
    EXPECT_EQ(ByteMeter::Current(), nullptr);
    Str unmetered(big);
    EXPECT_GT(inner.Meter().Made(), kMeteredStringBytes);
    EXPECT_LT(inner.Meter().Made(), 2 * kMeteredStringBytes);
    EXPECT_EQ(outer.Meter().Made(), 0u);
}

// A measurement counts a string record once however many values hold it.
TEST(HeapSizeTest, TallyCountsEachStringOnce) {
    const Value one = Value::String(std::string(10000, 'x'));
    const Value other = Value::String(std::string(10000, 'x'));
    StringTally single;
    single.Add(one);
    StringTally shared;
    shared.Add(std::vector<Value>{one, one, one});
    shared.Add(one.strHandle());
    StringTally two;
    two.Add(std::vector<Value>{one, other, Value::Num(1), Value()});
    EXPECT_GE(single.Bytes(), 10000u);
    EXPECT_EQ(shared.Bytes(), single.Bytes());
    EXPECT_EQ(two.Bytes(), 2 * single.Bytes());
}

}  // namespace
}  // namespace zelko::js
