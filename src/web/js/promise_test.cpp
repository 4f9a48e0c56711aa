#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {
namespace {

// Collects console output, one line per call, the lines joined by spaces.
class logWriter : public base::Writer {
  public:
    base::Result<void> Write(std::string_view b) override {
        for (char c : b) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (!text.empty()) text += ' ';
            text += line;
            line.clear();
        }
        return {};
    }
    std::string text;
    std::string line;
};

// A VM with its event loop whose console.log (also the global `log`) writes to `out`.
struct loopVM {
    loopVM() {
        vm.Out = &out;
        vm.EnableEventLoop();
        vm.Eval("var log = console.log");
    }
    // Runs a script: "!" and the error when it fails, else toStr of its value.
    std::string eval(std::string_view src) {
        Value v = vm.Eval(src);
        if (vm.Err()) return "!" + vm.Err()->Message();
        return toStr(v);
    }
    // The error the VM records, or "".
    std::string err() const { return vm.Err() ? vm.Err()->Message() : ""; }
    VM vm;
    logWriter out;
};

struct loopCase {
    const char* src;
    const char* want;  // the log after the script and one RunTasks, then " !" and any error
};

// Runs each script on a new VM with a loop, then one RunTasks.
void runTable(const std::vector<loopCase>& cases) {
    for (const loopCase& c : cases) {
        loopVM l;
        Value v = l.vm.Eval(c.src);
        std::string got;
        if (l.vm.Err()) got = " !" + l.vm.Err()->Message();
        l.vm.RunTasks();
        if (l.vm.Err() && got.empty()) got = " !" + l.vm.Err()->Message();
        EXPECT_EQ(l.out.text + got, c.want) << c.src;
    }
}

TEST(PromiseTest, ReactionOrder) {
    runTable({
        // A handler on a settled promise waits for the next drain, never the then call.
        {"log('a'); Promise.resolve(1).then(v => log('then' + v)); log('b')", "a b then1"},
        {"setTimeout(() => log('t'), 0); Promise.resolve().then(() => log('m'));"
         "queueMicrotask(() => log('q')); log('s')",
         "s m q t"},
        {"Promise.resolve(1).then(v => log('a1')).then(() => log('a2'));"
         "Promise.resolve(2).then(v => log('b1')).then(() => log('b2'))",
         "a1 b1 a2 b2"},
        {"Promise.resolve(1).then(v => v + 1).then(v => { log(v); throw 'x' })"
         ".then(() => log('no'), e => log('caught ' + e))",
         "2 caught x"},
        // Adoption copies the outcome as the adopted promise settles, with no microtask
        // between: p's reaction is queued before q's own.
        {"var r; var q = new Promise(res => r = res); var p = new Promise(res => res(q));"
         "p.then(v => log('p' + v)); q.then(v => log('q' + v)); r(5)",
         "p5 q5"},
        // A promise as the reason of a rejection is the reason itself.
        {"var q = Promise.resolve(1); Promise.reject(q).catch(e => e.then(v => log('r', v)));"
         "new Promise((res, rej) => rej(q)).catch(e => e.then(v => log('n', v)))",
         "r 1 n 1"},
        {"new Promise((res, rej) => { res(1); res(2); rej(3); throw 4 })"
         ".then(v => log(v), e => log('e' + e))",
         "1"},
        {"new Promise(() => { throw 'boom' }).catch(e => log('c' + e))", "cboom"},
        {"Promise.resolve(1).then(() => new Promise(r => setTimeout(() => r('late'), 0)))"
         ".then(v => log(v))",
         "late"},
        {"Promise.reject('r').then().then(5, null).catch(e => log('c' + e))", "cr"},
        {"Promise.resolve(7).catch(() => log('no')).then(v => log(v))", "7"},
        {"Promise.resolve(1).finally(function () { log(arguments.length); return 9 })"
         ".then(v => log(v))",
         "0 1"},
        {"Promise.reject('x').finally(() => log('f')).catch(e => log('c' + e))", "f cx"},
        {"Promise.resolve(1).finally(() => { throw 'f' }).then(() => log('no'), e => log(e))", "f"},
        {"Promise.resolve(2).finally(3).then(v => log(v))", "2"},
        // The executor and handlers run with no receiver.
        {"new Promise(function (r) { log(this === undefined); r() })"
         ".then(function () { log(this === undefined) })",
         "true true"},
        {"var t = {then(r) { r(1) }}; Promise.resolve(t).then(v => log(v === t))", "true"},
        {"Promise.reject().catch(e => log(e === undefined)); Promise.resolve().then(log)",
         "true undefined"},
        {"log(typeof Promise, typeof Promise.resolve, typeof Promise.race,"
         "typeof Promise.any, typeof queueMicrotask(5))",
         "function function function undefined undefined"},
        // Unhandled rejections are recorded nowhere and report nothing.
        {"Promise.reject('x'); new Promise(() => { throw 'y' }); log('s')", "s"},
    });
}

TEST(PromiseTest, Combinators) {
    runTable({
        {"Promise.all([]).then(v => log('[' + v + ']', v.length))", "[] 0"},
        {"Promise.all([1, Promise.resolve(2), new Promise(r => setTimeout(() => r(3)))])"
         ".then(v => log(v))",
         "1,2,3"},
        {"var r; Promise.all([new Promise(res => r = res), Promise.reject('no'), 3])"
         ".then(v => log('f' + v), e => log('r' + e)); r(1)",
         "rno"},
        {"var a, b; Promise.all([new Promise((res, rej) => a = rej), new Promise(res => b = res)])"
         ".then(v => log('f' + v), e => log('r' + e)); a('first'); b(2)",
         "rfirst"},
        {"Promise.allSettled([Promise.resolve(1), Promise.reject('x'), 3]).then(rs => {"
         "  for (var r of rs) log(r.status + ':' + (r.status == 'fulfilled' ? r.value : r.reason))"
         "})",
         "fulfilled:1 rejected:x fulfilled:3"},
        {"Promise.all(5).then(v => log('all', v.length));"
         "Promise.allSettled().then(v => log('settled', v.length))",
         "all 0 settled 0"},
        {"Promise.race([]).then(() => log('no')); log('s')", "s"},
        {"Promise.race([new Promise(r => setTimeout(() => r('slow'), 0)), Promise.reject('fast')])"
         ".then(v => log(v), e => log('c' + e))",
         "cfast"},
        {"var r; Promise.race([new Promise(res => r = res), new Promise(() => {})])"
         ".then(v => log(v)); r('one')",
         "one"},
    });
}

TEST(PromiseTest, SettledDuringTheCall) {
    // Combinators over values and settled promises, and async bodies without a pending
    // await, settle before they return.
    struct outcome {
        const char* src;
        promiseVal::State state;
        const char* value;
    };
    const outcome cases[] = {
        {"Promise.all([1, 2])", promiseVal::State::kFulfilled, "1,2"},
        {"Promise.race([3, new Promise(() => {})])", promiseVal::State::kFulfilled, "3"},
        {"Promise.race([])", promiseVal::State::kPending, "undefined"},
        {"new Promise(5)", promiseVal::State::kPending, "undefined"},
        {"Promise(function (r) { r(4) })", promiseVal::State::kFulfilled, "4"},
        {"(async function () { return 7 })()", promiseVal::State::kFulfilled, "7"},
        {"(async () => { throw 'x' })()", promiseVal::State::kRejected, "x"},
        {"(async () => await new Promise(r => setTimeout(() => r(8), 50)))()",
         promiseVal::State::kFulfilled, "8"},
        {"var r; var q = new Promise(res => r = res); var p = Promise.resolve(q); r(1); p",
         promiseVal::State::kFulfilled, "1"},
    };
    for (const outcome& c : cases) {
        loopVM l;
        Value v = l.vm.Eval(c.src);
        ASSERT_FALSE(l.vm.Err()) << c.src << ": " << l.vm.Err()->Message();
        const promiseVal* p = v.as<promiseVal>();
        ASSERT_NE(p, nullptr) << c.src;
        EXPECT_EQ(p->state, c.state) << c.src;
        EXPECT_EQ(toStr(p->result), c.value) << c.src;
    }
}

TEST(PromiseTest, ResolveKeepsPromisesAndReasons) {
    loopVM l;
    Value p = l.vm.Eval("var p = Promise.resolve(1); p");
    Value same = l.vm.Eval("Promise.resolve(p)");
    EXPECT_EQ(same.cell(), p.cell());
    Value rejected = l.vm.Eval("Promise.reject(p)");
    const promiseVal* r = rejected.as<promiseVal>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->state, promiseVal::State::kRejected);
    EXPECT_EQ(r->result.cell(), p.cell());
}

TEST(PromiseTest, AsyncAndAwait) {
    runTable({
        // An await of a plain value runs no task; nothing suspends.
        {"async function a() { log('a1'); await null; log('a2'); return 'A' }"
         "a().then(v => log(v)); log('s')",
         "a1 a2 s A"},
        {"async function f() {"
         "  log('f1'); var v = await new Promise(r => setTimeout(() => r(2), 10));"
         "  log('f' + v); return v * 2 }"
         "var p = f(); log('after'); p.then(v => log('then' + v))",
         "f1 f2 after then4"},
        // An await of a settled promise runs nothing queued; of a pending one, runs the
        // queue only until it settles.
        {"Promise.resolve().then(() => log('m')); (async () => { await Promise.resolve();"
         "log('g') })(); log('s')",
         "g s m"},
        {"var r; var q = new Promise(res => r = res); queueMicrotask(() => log('m1'));"
         "queueMicrotask(() => r(1)); queueMicrotask(() => log('m3'));"
         "(async () => log('w' + await q))(); log('s')",
         "m1 w1 s m3"},
        {"async function h() { try { await Promise.reject('no') } catch (e) { log('c' + e) } }"
         "h()",
         "cno"},
        {"async function t() { throw 'x' } t().catch(e => log('e' + e))", "ex"},
        {"var o = {then: 5}; log(await 5, await 'five', (await o) === o)", "5 five true"},
        {"log(await {then(res) { res(3) }})", "3"},
        {"log(await {then(res, rej) { rej('no') }})", " !js: uncaught no"},
        {"try { await {then() { throw 'bad' }} } catch (e) { log('c' + e) }", "cbad"},
        {"log(await new Promise(() => {}))", "undefined"},
        {"var f = async x => x + 1; f(1).then(log)", "2"},
        {"var o = {v: 5, async m() { return this.v }}; o.m().then(log)", "5"},
        {"async function n(i) { return i ? n(i - 1) : 'done' } n(3).then(log)", "done"},
        {"class A { constructor() { this.v = 7 } async m() { return this.v }"
         " static async s() { throw 'S' } }"
         "new A().m().then(log); A.s().catch(e => log('c' + e))",
         "7 cS"},
        {"await Promise.reject({name: 'E', message: 'm'})", " !js: uncaught [object Object]"},
        // A throw from a task the await runs leaves the await as a throw.
        {"setTimeout(() => { throw 't' }, 1); try { await new Promise(r => setTimeout(r, 5)) }"
         " catch (e) { log('c' + e) }",
         "ct"},
    });
}

TEST(PromiseTest, TimersInVirtualTime) {
    // Each script waits on a timer far enough ahead that every earlier one fires first.
    runTable({
        {"setTimeout(() => log('b'), 20); setTimeout(() => log('a'), 10);"
         "setTimeout(() => log('c'), 20); setTimeout(() => log('z'), 0);"
         "await new Promise(r => setTimeout(r, 100)); log('end')",
         "z a b c end"},
        {"setTimeout(() => log('big'), 1e9); setTimeout(() => log('half'), 0.5);"
         "setTimeout(() => log('one'), 1); setTimeout(() => log('neg'), -5);"
         "setTimeout(() => log('nan'), 'x'); setTimeout(() => log('inf'), Infinity);"
         "await new Promise(r => setTimeout(r, 5))",
         "big half neg nan inf one"},
        {"var n = 0; var id = setInterval(() => { n++; log('i' + n); if (n == 3) clearInterval(id) "
         "},"
         " 10); await new Promise(r => setTimeout(r, 100)); log('end ' + n)",
         "i1 i2 i3 end 3"},
        // An interval is never shorter than 4 ms: three runs by 13 ms.
        {"var n = 0; var id = setInterval(() => n++, 0); await new Promise(r => setTimeout(r, 13));"
         "clearInterval(id); log(n)",
         "3"},
        {"setTimeout((a, b) => log(a, b), 5, 'x', 'y'); setInterval(function () {"
         "log(arguments.length); clearInterval(2) }, 1, 1, 2, 3);"
         "await new Promise(r => setTimeout(r, 10))",
         "3 x y"},
        {"var base; requestAnimationFrame(t => base = t);"
         "await new Promise(r => setTimeout(r, 5000));"
         "var t = await new Promise(r => requestAnimationFrame(r));"
         "log(t - base, t % 1, t > 1.6e12)",
         "5000 0 true"},
        // The clock stays ahead after the await: a zero delay then waits for wall time.
        {"await new Promise(r => setTimeout(r, 5000)); setTimeout(() => log('later'), 0);"
         "log('s')",
         "s"},
        {"var a = setTimeout(() => log('a')); await new Promise(r => setTimeout(r));"
         "clearTimeout(a); clearTimeout(99); clearTimeout(); clearTimeout('x');"
         "var c = setTimeout(() => log('no')); cancelAnimationFrame('' + c);"
         "var f = requestAnimationFrame(() => log('no')); clearInterval(f);"
         "setTimeout(() => log('b'))",
         "a b"},
        // Far enough ahead, the clock stops at its largest time and timers still fire.
        {"for (var i = 0; i < 12000; i++) await new Promise(r => setTimeout(r, 999999999));"
         "setTimeout(() => log('end'), 5); await new Promise(r => setTimeout(r, 10)); log('after')",
         "end after"},
        {"log(setTimeout(), setTimeout('log(1)', 0), setTimeout(5), setInterval({}),"
         "requestAnimationFrame(), requestAnimationFrame('f'))",
         "0 0 0 0 0 0"},
        {"var f = () => {}; log(setTimeout(f), setInterval(f, 5), requestAnimationFrame(f),"
         "setTimeout(), setTimeout(f, 1)); clearInterval(2)",
         "1 2 3 0 4"},
    });
}

TEST(PromiseTest, HostRuns) {
    runTable({
        {"setTimeout(() => { log('t1'); Promise.resolve().then(() => log('m1')) });"
         "setTimeout(() => log('t2'))",
         "t1 m1 t2"},
        {"setTimeout(() => { log('a'); setTimeout(() => log('b')) })", "a b"},
        {"setTimeout(() => log('later'), 100000); log('s')", "s"},
        {"setTimeout(() => { throw {name: 'Error', message: 'x'} }); setTimeout(() => log('b'))",
         " !js: uncaught Error: x"},
        {"setTimeout(() => { throw 'plain' })", " !js: uncaught plain"},
        {"setTimeout(() => { while (true) {} })", " !js: script exceeded step budget"},
        {"queueMicrotask(function r() { r() })", " !js: script exceeded call depth"},
    });
}

TEST(PromiseTest, RunTasksHoldsTheClock) {
    // The clock stands still during a run: an interval fires at most once per run, and a
    // timer armed during the run fires in it only with no delay.
    loopVM l;
    l.eval(
        "setInterval(() => { log('i'); setTimeout(() => log('z'), 0); setTimeout(() => log('w'), "
        "1) }, 0)");
    for (int run = 0; run < 2; ++run) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        l.vm.RunTasks();
    }
    // The second run: the 1 ms timer of the first, due before the interval, then the interval.
    EXPECT_EQ(l.out.text, "i z w i z");
    EXPECT_EQ(l.vm.liveTimers(), 2u);
}

TEST(PromiseTest, RunTasksNCounts) {
    loopVM l;
    ASSERT_EQ(l.eval("queueMicrotask(() => log('a')); queueMicrotask(() => {"
                     "  log('b'); queueMicrotask(() => log('c')) });"
                     "setTimeout(() => { log('t1'); queueMicrotask(() => log('d')) });"
                     "setTimeout(() => log('t2'))"),
              "2");
    const struct {
        int64_t n;
        const char* want;
        bool pending;
    } runs[] = {
        {1, "a", true},
        {2, "a b c", true},  // a microtask queued during the run counts as well
        {1, "a b c t1", true},
        {0, "a b c t1", true},
        {5, "a b c t1 d t2", false},
        {5, "a b c t1 d t2", false},
    };
    for (const auto& r : runs) {
        l.vm.RunTasksN(r.n);
        EXPECT_EQ(l.out.text, r.want) << r.n;
        EXPECT_EQ(l.vm.HasPendingWork(), r.pending) << r.want;
        EXPECT_EQ(l.err(), "");
    }
}

TEST(PromiseTest, FailingTaskEndsTheBatch) {
    loopVM l;
    l.vm.Budget = 100000;
    l.eval(
        "queueMicrotask(() => { throw 'm' }); queueMicrotask(() => log('q'));"
        "setTimeout(() => { while (true) {} }); setTimeout(() => log('next'))");
    l.vm.RunTasks();
    EXPECT_EQ(l.err(), "js: uncaught m");
    EXPECT_EQ(l.out.text, "");
    l.vm.RunTasks();
    EXPECT_EQ(l.err(), "js: script exceeded step budget");
    EXPECT_EQ(l.out.text, "q");
    // A batch that ends normally leaves the recorded error as it was.
    l.vm.RunTasks();
    EXPECT_EQ(l.err(), "js: script exceeded step budget");
    EXPECT_EQ(l.out.text, "q next");
    EXPECT_FALSE(l.vm.HasPendingWork());
}

TEST(PromiseTest, EndlessWorkStops) {
    {
        // Microtasks that queue themselves: the count ends a run, the budget a long one.
        loopVM l;
        l.vm.Budget = 100000;
        l.eval("function f() { queueMicrotask(f) } f()");
        l.vm.RunTasks();
        EXPECT_EQ(l.err(), "");
        EXPECT_TRUE(l.vm.HasPendingWork());
        l.vm.RunTasksN(INT64_MAX);
        EXPECT_EQ(l.err(), "js: script exceeded step budget");
    }
    {
        loopVM l;
        l.vm.Budget = 100000;
        EXPECT_EQ(
            l.eval("Promise.resolve().then(function f() { return Promise.resolve().then(f) });"
                   "await new Promise(() => {})"),
            "!js: script exceeded step budget");
    }
    {
        // Awaits that only host functions keep busy still count against the budget.
        loopVM l;
        l.vm.Budget = 100000;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(
            l.eval("setInterval(queueMicrotask, 0); while (true) await new Promise(() => {})"),
            "!js: script exceeded step budget");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
    {
        // An await that nothing can settle gives up when the loop runs dry.
        loopVM l;
        EXPECT_EQ(l.eval("var r = await new Promise(() => {}); typeof r"), "undefined");
    }
}

TEST(PromiseTest, AwaitTakesNoWallTime) {
    loopVM l;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(l.eval("await new Promise(r => setTimeout(() => r('v'), 5000))"), "v");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(PromiseTest, HasPendingWork) {
    VM bare;
    EXPECT_FALSE(bare.HasPendingWork());
    bare.RunTasks();
    EXPECT_FALSE(bare.Err());
    EXPECT_EQ(toStr(bare.Eval("typeof Promise + typeof setTimeout + typeof queueMicrotask")),
              "undefinedundefinedundefined");

    loopVM l;
    const struct {
        const char* src;
        bool pending;
    } steps[] = {
        {"1", false},
        {"var p = new Promise(() => {}); p.then(() => {})", false},
        {"queueMicrotask(() => {})", true},
        {"", false},  // after the run below
        {"var id = setTimeout(() => {}, 100000)", true},
        {"clearTimeout(id)", false},
        {"var iv = setInterval(() => {}, 100000)", true},
        {"clearInterval(iv)", false},
        {"requestAnimationFrame(() => {})", true},
    };
    for (const auto& s : steps) {
        if (*s.src == '\0') {
            l.vm.RunTasks();
        } else {
            l.eval(s.src);
        }
        EXPECT_EQ(l.vm.HasPendingWork(), s.pending) << s.src;
    }
    EXPECT_EQ(l.vm.liveTimers(), 1u);
    // A second call keeps the loop and its timers.
    l.vm.EnableEventLoop();
    EXPECT_EQ(l.vm.liveTimers(), 1u);
}

TEST(PromiseTest, Guard) {
    const struct {
        const char* fn;  // a script function the host calls inside guard
        const char* want;
    } cases[] = {
        {"() => { throw {name: 'TypeError', message: 'bad'} }", "js: uncaught TypeError: bad"},
        {"() => { throw {message: 'only'} }", "js: uncaught only"},
        {"() => { throw {name: 'N', message: ''} }", "js: uncaught N"},
        {"() => { throw {} }", "js: uncaught [object Object]"},
        {"() => { throw 5 }", "js: uncaught 5"},
        {"() => { while (true) {} }", "js: script exceeded step budget"},
        {"function r() { return r() }", "js: script exceeded call depth"},
        {"() => { var s = 'x'; while (true) s += s }", "js: script exceeded max string length"},
        {"() => 1", ""},
    };
    for (const auto& c : cases) {
        loopVM l;
        Value fn = l.vm.Eval(std::string("(") + c.fn + ")");
        ASSERT_FALSE(l.vm.Err()) << c.fn;
        l.vm.guard([&] { l.vm.callValue(fn, {}); });
        EXPECT_EQ(l.err(), c.want) << c.fn;
    }

    loopVM l;
    l.vm.guard([] { throw jsFault{base::Error::New("host: gone")}; });
    EXPECT_EQ(l.err(), "host: gone");
    l.vm.guard([] { throw std::runtime_error("boom"); });
    EXPECT_EQ(l.err(), "js: internal error: boom");
    l.vm.guard([] {});
    EXPECT_EQ(l.err(), "js: internal error: boom");
}

TEST(PromiseTest, GuardBudget) {
    loopVM l;
    l.vm.Budget = 2000;
    Value fn = l.vm.Eval("(function () { for (var i = 0; i < 100; i++) {} })");
    // Each guarded call gets the whole budget.
    for (int i = 0; i < 20; ++i) l.vm.guard([&] { l.vm.callValue(fn, {}); });
    EXPECT_EQ(l.err(), "");

    // Called back from inside a run, guard shares that run's budget, so a script cannot
    // outrun it by making the host call back.
    l.vm.global().set("hostCall", Value(NewNative(l.vm.heap(), [&l](Args args) {
                          Value f = first(args);
                          l.vm.guard([&] { l.vm.callValue(f, {}); });
                          return Value();
                      })));
    EXPECT_EQ(l.eval("while (true) hostCall(function () {})"), "!js: script exceeded step budget");
}

TEST(PromiseTest, NoLoop) {
    // Without a loop, promise values from the host still work, with reactions run at once.
    VM vm;
    logWriter out;
    vm.Out = &out;
    Ref<promiseVal> p = vm.newPromise();
    vm.global().set("p", Value(p));
    vm.Eval(
        "p.then(v => console.log('then', v)); p.finally(() => console.log('fin'));"
        "console.log('after')");
    ASSERT_FALSE(vm.Err());
    EXPECT_EQ(out.text, "after");
    vm.settle(*p, promiseVal::State::kFulfilled, Value::Num(3));
    EXPECT_EQ(out.text, "after then 3 fin");
    vm.settle(*p, promiseVal::State::kRejected, Value::Num(4));
    EXPECT_EQ(p->state, promiseVal::State::kFulfilled);
    vm.Eval("p.then(v => console.log('now', v)); console.log('end')");
    EXPECT_EQ(out.text, "after then 3 fin now 3 end");
    EXPECT_TRUE(p->handled);
    // An await of a pending promise gives up at once.
    Ref<promiseVal> q = vm.newPromise();
    vm.global().set("q", Value(q));
    EXPECT_EQ(toStr(vm.Eval("typeof (await q)")), "undefined");
}

TEST(PromiseTest, HostSettlesWithAdoption) {
    loopVM l;
    Ref<promiseVal> p = l.vm.newPromise();
    Ref<promiseVal> q = l.vm.newPromise();
    l.vm.global().set("p", Value(p));
    l.vm.settle(*p, promiseVal::State::kFulfilled, Value(q));
    EXPECT_EQ(p->state, promiseVal::State::kPending);
    EXPECT_TRUE(q->handled);
    l.vm.settle(*q, promiseVal::State::kRejected, Value::String("why"));
    EXPECT_EQ(p->state, promiseVal::State::kRejected);
    EXPECT_EQ(toStr(p->result), "why");
    EXPECT_EQ(l.eval("p.catch(e => log(e)); 1"), "1");
    l.vm.RunTasks();
    EXPECT_EQ(l.out.text, "why");

    // A promise that adopts itself stays pending.
    EXPECT_EQ(l.eval("var r; var s = new Promise(res => r = res); r(s); typeof (await s)"),
              "undefined");
}

TEST(PromiseTest, DeepAdoptionChainStopsSafely) {
    // Settling the first promise of a chain of adoptions settles the whole chain at once,
    // recursively: running short of stack is the depth error, never a crash.
    loopVM l;
    std::vector<Ref<promiseVal>> chain{l.vm.newPromise()};
    for (int i = 0; i < 100000; ++i) {
        chain.push_back(l.vm.newPromise());
        l.vm.settle(*chain.back(), promiseVal::State::kFulfilled, Value(chain[chain.size() - 2]));
    }
    l.vm.guard([&] { l.vm.settle(*chain[0], promiseVal::State::kFulfilled, Value::Num(1)); });
    if (chain.back()->state == promiseVal::State::kPending) {
        EXPECT_EQ(l.err(), "js: script exceeded call depth");
    } else {
        EXPECT_EQ(l.err(), "");
        EXPECT_EQ(toStr(chain.back()->result), "1");
    }
}

TEST(PromiseTest, MemoryStaysBounded) {
    loopVM l;
    l.eval("1");
    l.vm.heap().Collect();
    const size_t base = l.vm.heap().Live();
    const struct {
        const char* src;
        size_t most;  // cells beyond the base after the script, its tasks and a collection
    } cases[] = {
        {"var p = Promise.resolve(0);"
         "for (var round = 0; round < 50; round++) {"
         "  for (var i = 0; i < 200; i++) p = p.then(v => v + 1);"
         "  await p }",
         200},
        {"var p = Promise.resolve(0); for (var i = 0; i < 20000; i++) p = p.then(v => v + 1)", 200},
        // Promises that never settle, in cycles through their own reactions.
        {"for (var i = 0; i < 5000; i++) { let q = new Promise(() => {}); q.then(() => q) }", 200},
        {"var id = setInterval(() => { var x = Promise.all([Promise.resolve(1), 2]) }, 0)", 200},
        {"clearInterval(id); for (var i = 0; i < 3000; i++) clearTimeout(setTimeout(() => {}, 50))",
         200},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(l.eval(std::string(c.src) + "; 0"), "0") << c.src;
        l.vm.RunTasksN(1000000);
        ASSERT_EQ(l.err(), "") << c.src;
        l.vm.heap().Collect();
        EXPECT_LT(l.vm.heap().Live(), base + c.most) << c.src;
    }
    EXPECT_EQ(l.eval("p.then(log); 0"), "0");
    l.vm.RunTasks();
    EXPECT_EQ(l.out.text, "20000");
}

TEST(PromiseTest, ClearedTimerDropsItsCallback) {
    loopVM l;
    l.eval("1");
    l.vm.heap().Collect();
    const size_t base = l.vm.heap().Live();
    l.eval(
        "function holder() { var big = []; for (var i = 0; i < 2000; i++) big[i] = {};"
        "  return function () { return big.length } }"
        "var id = setTimeout(holder(), 100000); queueMicrotask(holder()); holder = null");
    // Queued work keeps what it will run alive.
    l.vm.heap().Collect();
    EXPECT_GT(l.vm.heap().Live(), base + 4000);
    l.vm.RunTasks();  // runs the microtask, leaves the timer
    l.vm.heap().Collect();
    EXPECT_GT(l.vm.heap().Live(), base + 2000);
    EXPECT_LT(l.vm.heap().Live(), base + 3000);
    l.eval("clearTimeout(id)");
    l.vm.heap().Collect();
    EXPECT_LT(l.vm.heap().Live(), base + 100);
}

TEST(PromiseTest, FunctionsMadeInCallbacksOutliveThem) {
    // A function made while another runs belongs to the other's program; it must keep
    // that program alive after the script, the timer and the maker are gone.
    loopVM l;
    l.eval("setTimeout(function () { g = function () { return 'from timer' } }, 0)");
    l.vm.RunTasks();
    l.eval("function mk() { return function () { return 'from maker' } }");
    l.eval("var h = mk(); mk = null");
    l.vm.heap().Collect();
    l.eval("var junk = []; for (var i = 0; i < 20000; i++) junk[i] = {a: [i]}; junk = null");
    l.vm.heap().Collect();
    EXPECT_EQ(l.eval("g() + ', ' + h()"), "from timer, from maker");
}

}  // namespace
}  // namespace zelko::js
