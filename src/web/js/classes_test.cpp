#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/js/convert.h"
#include "web/js/js_testing.h"
#include "web/js/vm.h"

namespace zelko::js {
namespace {

using testing::evalCase;
using testing::run;
using testing::runOn;
using testing::runTable;

// `open` repeated n times, then `mid`, then `close` repeated n times.
std::string nested(std::string_view open, std::string_view mid, std::string_view close, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += mid;
    for (int i = 0; i < n; ++i) s += close;
    return s;
}

TEST(ClassTest, DeclarationsAndExpressions) {
    runTable({
        {"class A {} [typeof A, A.name]", "=function,A"},
        {"var C = class {}; [typeof C, C.name === '']", "=function,true"},
        // A named class expression binds its name where it is evaluated, and in its methods.
        {"var C = class N { who() { return N === C } }; [typeof N, new C().who()]",
         "=function,true"},
        {"class A {} var a = new A(); [a instanceof A, A.prototype.constructor === A]",
         "=true,true"},
        {"class A { hi() { return 'hi' } } var a = new A(); [a.hi(), a.hasOwnProperty('hi')]",
         "=hi,false"},
        // Methods live on the prototype object, shared by every instance.
        {"class A { m() {} } new A().m === new A().m", "=true"},
        {"var k = 'dyn'; class A { [k + 1]() { return 1 } } new A().dyn1()", "=1"},
        // The class is what the statement gives.
        {"var r = class A {}; r.name", "=A"},
    });
}

TEST(ClassTest, Constructors) {
    runTable({
        {"class P { constructor(x, y) { this.s = x + y } } new P(1, 2).s", "=3"},
        {"class P { constructor() { return [7] } } new P()[0]", "=7"},
        {"class P { constructor() { this.a = 1; return 5 } } new P().a", "=1"},
        {"class P { constructor() { this.n = arguments.length } } new P(1, 2, 3).n", "=3"},
        // A computed key that yields "constructor" counts; a second constructor replaces the
        // first.
        {"class P { ['constr' + 'uctor']() { this.v = 1 } } new P().v", "=1"},
        {"class P { constructor() { this.v = 1 } constructor() { this.v = 2 } } new P().v", "=2"},
        // A static "constructor" is an ordinary static method.
        {"class P { static constructor() { return 's' } } [P.constructor(), typeof new P()]",
         "=s,object"},
        // Constructor parameters have defaults, rest and patterns like any function.
        {"class P { constructor(a, b = a * 2, ...r) { this.v = [a, b, r.length] } } new P(3).v",
         "=3,6,0"},
        {"class P { constructor({x, y: [z]}) { this.v = x + z } } new P({x: 1, y: [2]}).v", "=3"},
        // Function declarations in the body are hoisted.
        {"class P { constructor() { this.v = f(); function f() { return 4 } } } new P().v", "=4"},
    });
}

TEST(ClassTest, CalledWithoutNew) {
    runTable({
        // No receiver: fields and constructor run on a fresh object linked to the prototype;
        // the result is what the constructor returns.
        {"class A { x = 1; constructor() { return this } } var o = A(); [o.x, o instanceof A]",
         "=1,true"},
        {"class A { constructor() { this.y = 2 } } A()", "=undefined"},
        // Called as a method it works on the receiver.
        {"class A { x = 1; constructor(v) { this.y = v } } var r = {f: A}; r.f(5); [r.x, r.y]",
         "=1,5"},
        {"class A { constructor() { this.z = 3 } } var r = {}; A.call(r); r.z", "=3"},
    });
}

TEST(ClassTest, FieldsAndStatics) {
    runTable({
        {"class A { x = 1; y; z = this.x + 1 } var a = new A(); [a.x, a.y, a.z]", "=1,,2"},
        // Each instance gets its own field values, evaluated per construction.
        {"var n = 0; class A { id = ++n } [new A().id, new A().id, n]", "=1,2,2"},
        {"class A { static s = 1; static t = this.s + 1 } [A.s, A.t]", "=1,2"},
        {"class A { static m() { return this === A } } A.m()", "=true"},
        {"class A { static #secret = 4; static peek() { return this.#secret } } A.peek()", "=4"},
        {"var k = 'f'; class A { [k] = 3; static [k + 's'] = 4 } [new A().f, A.fs]", "=3,4"},
        // A field's computed key is evaluated once, at definition.
        {"var n = 0; class A { [++n] = 'v' } new A(); new A(); [n, new A()[1]]", "=1,v"},
        // A field is written through setters on the prototype chain.
        {"var log = ''; class P { set f(v) { log += 'set' + v } } class C extends P { f = 9 } new "
         "C(); log",
         "=set9"},
        // Statics are not instance members and instance members are not statics.
        {"class A { static s = 1; i = 2 } [new A().s, A.i]", "=,"},
        // Fields are set before the constructor body runs.
        {"class A { f = 5; constructor() { this.seen = this.f } } new A().seen", "=5"},
    });
}

TEST(ClassTest, GettersAndSetters) {
    runTable({
        {"class A { get x() { return this._x } set x(v) { this._x = v * 2 } } var a = new A(); "
         "a.x = 2; a.x",
         "=4"},
        // Setter first: the getter joins the same accessor record.
        {"class A { set x(v) { this._x = v } get x() { return this._x + 1 } } var a = new A(); "
         "a.x = 1; a.x",
         "=2"},
        {"class A { get only() { return 1 } } var a = new A(); a.only = 5; a.only", "=1"},
        {"class A { static get g() { return 'sg' } static set g(v) { this.w = v } } A.g = 3; "
         "[A.g, A.w]",
         "=sg,3"},
        // A getter runs with the object read as this, not the prototype.
        {"class A { get me() { return this.tag } } var a = new A(); a.tag = 't'; a.me", "=t"},
    });
}

TEST(ClassTest, MethodScope) {
    runTable({
        // A method sees itself under its key, even when an outer variable has that name.
        {"var m = 5; class A { m(n) { return n > 0 ? m(n - 1) + 1 : 0 } } new A().m(3)", "=3"},
        {"class A { m() { return arguments.length } } new A().m(1, 2)", "=2"},
        // Called without a receiver, this is undefined.
        {"class A { m() { return this } } var f = new A().m; f()", "=undefined"},
        {"class A { m() { return () => this.v } } var a = new A(); a.v = 8; a.m()()", "=8"},
        {"class A { m(a, b = a + 1) { return b } } new A().m(1)", "=2"},
    });
}

TEST(ClassTest, ExtendsAndSuper) {
    runTable({
        {"class A { hi() { return 'A' } } class B extends A { hi() { return 'B' + super.hi() } } "
         "new B().hi()",
         "=BA"},
        {"class A { constructor(x) { this.x = x } } class B extends A { constructor(x) { super(x "
         "* 2); this.y = 1 } } var b = new B(3); [b.x, b.y]",
         "=6,1"},
        // Without a constructor of its own, the class passes all its arguments to the parent.
        {"class A { constructor(...a) { this.a = a } } class B extends A {} new B(1, 2, 3).a",
         "=1,2,3"},
        {"class A {} class B extends A {} class C extends B {} var c = new C(); [c instanceof "
         "C, c instanceof B, c instanceof A]",
         "=true,true,true"},
        {"class A {} class B {} new A() instanceof B", "=false"},
        // Inherited methods and getters.
        {"class A { m() { return 1 } get g() { return this.t } } class B extends A {} var b = "
         "new B(); b.t = 2; [b.m(), b.g]",
         "=1,2"},
        // The parent's fields and constructor run on the same this, before the child's body
        // continues; the child's fields are set before its body, and so before super.
        {"class P { pf = 1; constructor() { this.seen = this.f } } class C extends P { f = 7; "
         "constructor() { var before = this.f; super(); this.before = before } } var c = new "
         "C(); [c.before, c.seen, c.f, c.pf]",
         "=7,7,7,1"},
        // A super member read, and super calls of a method through a getter.
        {"class A { get v() { return 'av' } } class B extends A { m() { return super.v } } new "
         "B().m()",
         "=av"},
        {"class A { static s() { return 1 } } class B extends A { static t() { return 2 } } "
         "[B.t(), "
         "typeof B.s]",
         "=2,undefined"},
        // Extending a plain function: its prototype becomes the parent prototype.
        {"function F(v) { this.v = v } F.prototype.get = function() { return this.v }; class B "
         "extends F { constructor() { super(4) } } new B().get()",
         "=4"},
        // Extending a plain object: it is the prototype's prototype; nothing is called.
        {"var P = {hi() { return 'hi' }}; class B extends P {} var b = new B(); [b.hi(), "
         "B.prototype.__proto__ === P]",
         "=hi,true"},
        {"var P = {}; class B extends P { constructor() { this.r = super(1) } } new B().r",
         "=undefined"},
        // Without a parent, super calls nothing and super has only the plain-object members.
        {"var n = 0; class A { constructor() { this.r = super(n++) } } [new A().r, n]", "=,1"},
        {"class A { m() { return [typeof super.toString, typeof super.nope] } } new A().m()",
         "=function,undefined"},
        // A parent that is neither an object nor a function is ignored.
        {"var five = 5; class B extends five { m() { return 1 } } [new B().m(), new B() "
         "instanceof B]",
         "=1,true"},
        {"class B extends undefined {} typeof new B()", "=object"},
        // extends takes a member chain.
        {"var ns = {A: class { who() { return 'nsA' } }}; class B extends ns.A {} new B().who()",
         "=nsA"},
    });
}

TEST(ClassTest, Throws) {
    runTable({
        {"class A { constructor() { throw 'bad ctor' } } new A()", "!js: uncaught bad ctor"},
        {"class P { constructor() { throw 'bad parent' } } class C extends P {} new C()",
         "!js: uncaught bad parent"},
        {"class A { x = (() => { throw 'bad field' })() } new A()", "!js: uncaught bad field"},
        {"class A { static x = (() => { throw 'bad static' })() }", "!js: uncaught bad static"},
        {"class A { [(() => { throw 'bad key' })()]() {} }", "!js: uncaught bad key"},
        {"var t = {get p() { throw 'bad parent expr' }}; class A extends t.p {}",
         "!js: uncaught bad parent expr"},
        {"function f(a = (() => { throw 'bad default' })()) {} f()", "!js: uncaught bad default"},
        {"var {a = (() => { throw 'bad pattern default' })()} = {}",
         "!js: uncaught bad pattern default"},
        {"class A { m() { throw {name: 'TypeError', message: 'no'} } } try { new A().m() } catch "
         "(e) { e.name + ': ' + e.message }",
         "=TypeError: no"},
    });
}

TEST(ClassTest, InterruptedDefinitionIsNotDeclared) {
    VM vm;
    EXPECT_EQ(runOn(vm, "class A { static s = (() => { throw 'midway' })() } 1"),
              "!js: uncaught midway");
    EXPECT_EQ(runOn(vm, "typeof A"), "=undefined");
    EXPECT_EQ(runOn(vm,
                    "var C = 1; try { C = class { static s = (() => { throw 0 })() } } "
                    "catch (e) {} C"),
              "=1");
}

// Functions and classes made by code of an earlier script keep that script's tree alive
// after everything else of it is gone. Each case makes its value in a second script from
// code of the first, drops the first script's own values, and calls the value in a third.
TEST(ClassTest, MadeByAnEarlierScript) {
    struct tc {
        const char* define;
        const char* make;
        const char* use;
        const char* want;
    };
    const std::vector<tc> cases = {
        // An arrow made by a plain function.
        {"var mk = function() { return (a = 'fn') => a + 1 }", "var f = mk(); mk = null", "f()",
         "=fn1"},
        // An arrow made by a method (a key that binds no name; called without a receiver).
        {"var K = class { ['']() { return () => 'm' + 2 } }",
         "var g = new K()[''].call(null); K = null", "g()", "=m2"},
        // A class made by a constructor run on a plain receiver.
        {"var K = class { constructor() { this.inner = class { v = 'c' + 3 } } }",
         "var o = {}; K.call(o); var I = o.inner; K = null; o = null", "new I().v", "=c3"},
    };
    for (const tc& c : cases) {
        VM vm;
        ASSERT_EQ(runOn(vm, std::string(c.define) + "; 0"), "=0") << c.define;
        ASSERT_EQ(runOn(vm, std::string(c.make) + "; 0"), "=0") << c.make;
        vm.heap().Collect();
        EXPECT_EQ(runOn(vm, c.use), c.want) << c.define;
    }
}

TEST(ParamTest, DefaultsRestAndArity) {
    runTable({
        // Defaults apply to missing and undefined (also null) arguments and see earlier
        // parameters.
        {"function f(a, b = a + 1) { return b } [f(1), f(1, undefined), f(1, null), f(1, 5)]",
         "=2,2,2,5"},
        // Defaults are evaluated at each call, in the function's scope.
        {"var n = 0; function f(a = ++n) { return a } f(); f(); [f(), n]", "=3,3"},
        {"function f(a, b = () => a) { a = 5; return b() } f(1)", "=5"},
        {"function f(a = this) { return a } var o = {f}; o.f() === o", "=true"},
        {"function f(a = b, b = 2) { return [a, b] } f()", "=,2"},
        // Too few arguments give undefined; extra ones are only in arguments.
        {"function f(a, b) { return [typeof b, arguments.length] } [f(1), f(1, 2, 3)]",
         "=undefined,1,number,3"},
        {"function f(a, ...r) { return r.length + ':' + r } [f(1), f(1, 2, 3)]", "=0:,2:2,3"},
        {"function f(...[a, b = 9]) { return a + b } f(1)", "=10"},
        {"function f(...{length}) { return length } f(1, 2, 3)", "=3"},
        {"((a, ...r) => a + r.length)(1, 2, 3)", "=3"},
        {"function f({a, b = 2}, [c, ...d]) { return [a, b, c, d.length] } f({a: 1}, [3, 4, 5])",
         "=1,2,3,2"},
        {"function f({a} = {a: 'dflt'}) { return a } [f(), f({a: 'given'})]", "=dflt,given"},
        {"(([a, b]) => a * b)([3, 4])", "=12"},
    });
}

TEST(ParamTest, SpreadArguments) {
    runTable({
        {"function f() { return arguments.length } f(...[1, 2], 3, ...'ab', ...5)", "=5"},
        {"function f(a, b, c) { return a + b + c } f(...'xyz')", "=xyz"},
        {"function f(...r) { return r } f(...{length: 2, 0: 'a'}, ...[1])", "=a,,1"},
        {"var order = ''; function t(v) { order += v; return v } function f() {} f(t(1), "
         "...[t(2)], t(3)); order",
         "=123"},
        {"[0, ...[1, 2], , 3].length", "=5"},
    });
}

TEST(PatternTest, ArrayPatterns) {
    runTable({
        {"let [a, , b] = [1, 2, 3]; a + b", "=4"},
        {"let [a = 5, b = a * 2] = []; [a, b]", "=5,10"},
        {"let [a, ...r] = [1, 2, 3]; r.length + ':' + r", "=2:2,3"},
        {"let [a, ...r] = []; [typeof a, r.length]", "=undefined,0"},
        {"let [a, [b, [c]]] = [1, [2, [3]]]; a + b + c", "=6"},
        {"let [x, ...[y, z]] = [1, 2, 3]; [x, y, z]", "=1,2,3"},
        {"let [a, b] = 'hé'; b", "=é"},
        {"let [a, b] = {length: 2, 0: 'x'}; [a, typeof b]", "=x,undefined"},
        // Nothing to take apart: every target is undefined, defaults apply.
        {"let [a = 1, b] = 5; [a, typeof b]", "=1,undefined"},
        {"let [a] = undefined; typeof a", "=undefined"},
        // A default is evaluated only when needed.
        {"var n = 0; let [a = ++n] = [1]; let [b = ++n] = []; [a, b, n]", "=1,1,1"},
        {"var [a] = [1]; const [b] = [2]; a + b", "=3"},
        {"let [a] = [1], [b] = [2]; a + b", "=3"},
    });
}

// Maps and Sets made by the host: an array pattern takes their entries and keys in order,
// stopping where the pattern does.
TEST(PatternTest, MapAndSetValues) {
    VM vm;
    Ref<mapVal> m = vm.heap().New<mapVal>();
    m->set(Value::String("k1"), Value::Num(1));
    m->set(Value::String("gone"), Value::Num(0));
    m->set(Value::String("k2"), Value::Num(2));
    EXPECT_TRUE(m->remove(Value::String("gone")));
    Ref<setVal> s = vm.heap().New<setVal>();
    s->add(Value::Num(7));
    s->add(Value::Num(8));
    s->add(Value::Num(9));
    vm.global().set("m", Value(m));
    vm.global().set("s", Value(s));
    EXPECT_EQ(runOn(vm, "let [[k, v], [k2]] = m; k + v + k2"), "=k11k2");
    EXPECT_EQ(runOn(vm, "let [a, [b] = ['none']] = m; a + '|' + b"), "=k1,1|k2");
    EXPECT_EQ(runOn(vm, "let [x, , y, z] = s; [x, y, typeof z]"), "=7,9,undefined");
    EXPECT_EQ(runOn(vm, "let [first, ...others] = s; first + ':' + others"), "=7:8,9");
    EXPECT_EQ(runOn(vm, "var out = ''; for (const [key, val] of m) out += key + val; out"),
              "=k11k22");
}

TEST(PatternTest, ObjectPatterns) {
    runTable({
        {"let {a, b: {c}, d = 4} = {a: 1, b: {c: 3}}; [a, c, d]", "=1,3,4"},
        {"let {x: y = 2} = {}; y", "=2"},
        {"let {a: [b, c] = [5, 6]} = {}; b + c", "=11"},
        {"var k = 'q'; let {[k]: v, [k + 'r']: w = 9} = {q: 1}; [v, w]", "=1,9"},
        {"let {1: one, 0x10: hex} = {1: 'a', '0x10': 'b'}; one + hex", "=ab"},
        // Reads go through getMember: getters, inherited keys, members of other kinds.
        {"let {g} = {get g() { return 7 }}; g", "=7"},
        {"var p = {inh: 'i'}; var o = {__proto__: p}; let {inh} = o; inh", "=i"},
        {"let {length} = 'abc'; length", "=3"},
        {"let {length, 0: first} = [9, 8]; [length, first]", "=2,9"},
        {"let {a} = undefined; let {b = 'd'} = 5; [typeof a, b]", "=undefined,d"},
        // Rest leaves out the keys named before it and copies the others, integer keys
        // first by value, then the rest by bytes.
        {"const {a, ...rest} = {b: 2, a: 1, 10: 'x', 2: 'y'}; JSON.stringify(rest)",
         "={\"2\":\"y\",\"10\":\"x\",\"b\":2}"},
        {"var k = 'a'; const {[k]: v, ...rest} = {a: 1, b: 2}; JSON.stringify(rest)", "={\"b\":2}"},
        {"const {...r} = 5; JSON.stringify(r)", "={}"},
        {"const {...r} = [1, 2]; JSON.stringify(r)", "={}"},
        {"var src = {a: {deep: 1}}; const {...copy} = src; copy.a === src.a", "=true"},
        {"let {a: {b: {c: d}}} = {a: {b: {c: 'deep'}}}; d", "=deep"},
    });
}

TEST(PatternTest, LoopHeads) {
    runTable({
        {"var s = ''; for (const [k, v] of [['a', 1], ['b', 2]]) s += k + v; s", "=a1b2"},
        {"var s = 0; for (let {x, y = 10} of [{x: 1}, {x: 2, y: 3}]) s += x + y; s", "=16"},
        {"var s = ''; for (const [c] in {ab: 1, cd: 2}) s += c; s", "=ac"},
        // Each pass binds in its own scope.
        {"var fs = []; for (const [i] of [[0], [1]]) fs[i] = () => i; fs[0]() + fs[1]()", "=1"},
        {"var s = ''; for (let [i, n] = [0, 3]; i < n; i++) s += i; s", "=012"},
    });
}

TEST(PatternTest, CatchParameter) {
    runTable({
        {"var r; try { throw {m: 1, n: 2} } catch (e) { let {m, ...rest} = e; r = m + "
         "JSON.stringify(rest) } r",
         "=1{\"n\":2}"},
        {"var r; try { throw [1, 2] } catch (e) { const [a, b] = e; r = a + b } r", "=3"},
    });
}

TEST(PatternTest, Assignment) {
    runTable({
        {"var a = 1, b = 2; [a, b] = [b, a]; [a, b]", "=2,1"},
        {"var a, c; ({a, b: c = 5} = {a: 1}); [a, c]", "=1,5"},
        {"var a; var r = ([a] = [9, 8]); [a, r.length]", "=9,2"},
        {"var a, r; ({a, ...r} = {a: 1, b: 2, c: 3}); a + JSON.stringify(r)",
         "=1{\"b\":2,\"c\":3}"},
        {"var a, b; [a, , ...b] = [1, 2, 3, 4]; a + ':' + b", "=1:3,4"},
        {"var x, y; [[x], {y}] = [[1], {y: 2}]; x + y", "=3"},
        // Each name goes to the nearest scope holding it, else to the global scope.
        {"var x = 0; function f() { [x] = [5] } f(); x", "=5"},
        {"var x = 1; function f() { var x = 2; [x] = [3]; return x } [f(), x]", "=3,1"},
        {"function f() { [fresh] = [3] } f(); fresh", "=3"},
        {"var o = {}; function f() { ({a: o.z} = {a: 1}) } typeof o.z", "=undefined"},
        // Defaults see the enclosing variables and the names bound before them.
        {"var d = 4, a; [a = d] = []; a", "=4"},
        {"var a, b; [a, b = a * 10] = [2]; b", "=20"},
        {"var a, b = 1; function f() { [a = this.v] = []; return a } f.call({v: 'tv'})", "=tv"},
        // Targets that are not names give no assignment at all: the right side is not run.
        {"var n = 0, o = {}; [o.b] = [n++]; [n, typeof o.b]", "=0,undefined"},
        {"var n = 0, o = {}; ({x: o.y} = {x: n++}); [n, typeof o.y]", "=0,undefined"},
        {"var a = 5; ({a = 7} = {}); a", "=7"},
        {"var a = 5; [a] = 'z'; a", "=z"},
    });
}

TEST(PatternTest, HugeLengthStaysBounded) {
    runTable({
        // Only what the pattern reads is taken from a value claiming a huge length.
        {"var big = {length: 1e15, 0: 'x'}; var s = ''; for (var i = 0; i < 2000; i++) { let "
         "[a, b] = big; s = a + b } s",
         "=xundefined"},
        {"var big = []; big.length = 4000000; var n = 0; for (var i = 0; i < 2000; i++) { let "
         "[a] = big; n++ } n",
         "=2000"},
        // A rest element takes at most the items a "length" can give.
        {"let [...r] = {length: 1e15}; r.length", "=4194304"},
        {"let [a, ...r] = {length: -5}; r.length", "=0"},
    });
}

// A host object claiming a huge length, counting the reads made of it.
class countingHost final : public PropObject {
  public:
    std::pair<Value, bool> GetProp(std::string_view name) override {
        ++reads;
        if (name == "length") return {Value::Num(1e15), true};
        return {Value::String(name), true};
    }
    bool SetProp(std::string_view, Value) override { return false; }
    int reads = 0;
};

TEST(PatternTest, HostLengthReadOnlyAsFarAsThePattern) {
    VM vm;
    Ref<countingHost> h = vm.heap().New<countingHost>();
    vm.global().set("h", Value(h));
    EXPECT_EQ(runOn(vm, "let [a, , b] = h; a + b"), "=02");
    EXPECT_EQ(h->reads, 4);  // the length and the three positions
    h->reads = 0;
    EXPECT_EQ(runOn(vm, "let [] = h; 1"), "=1");
    EXPECT_EQ(h->reads, 1);
    h->reads = 0;
    EXPECT_EQ(runOn(vm, "let {length, x} = h; length + x"), "=1e+15x");
    EXPECT_EQ(h->reads, 2);
}

TEST(PatternTest, DeepNestingHitsCallDepth) {
    // Each level of a pattern counts against the depth limit.
    const std::string decl =
        "let " + nested("[", "a", "]", 200) + " = " + nested("[", "1", "]", 200);
    {
        VM vm;
        EXPECT_EQ(runOn(vm, decl + "; a"), "=1");
    }
    {
        VM vm;
        vm.MaxDepth = 100;
        EXPECT_EQ(runOn(vm, decl + "; a"), "!js: script exceeded call depth");
    }
    {
        VM vm;
        vm.MaxDepth = 100;
        const std::string assign =
            "var a; " + nested("[", "a", "]", 200) + " = " + nested("[", "1", "]", 200) + "; a";
        EXPECT_EQ(runOn(vm, assign), "!js: script exceeded call depth");
    }
    {
        VM vm;
        vm.MaxDepth = 100;
        const std::string obj = "let " + nested("{a: ", "b", "}", 150) + " = {}; b";
        EXPECT_EQ(runOn(vm, obj), "!js: script exceeded call depth");
    }
}

TEST(PatternTest, RecursionThroughPatternsStops) {
    runTable({
        {"function f([a]) { return f([a]) } f([1])", "!js: script exceeded call depth"},
        {"function f({a = f({})}) {} f({})", "!js: script exceeded call depth"},
        // A chain of classes without constructors calls each parent in turn.
        {"var C = class {}; for (var i = 0; i < 30000; i++) C = class extends C {}; new C()",
         "!js: script exceeded call depth"},
    });
}

TEST(ClassTest, CollectedWithoutLeaks) {
    VM vm;
    const size_t before = vm.heap().Live();
    EXPECT_EQ(runOn(vm,
                    "for (var i = 0; i < 3000; i++) { class A { x = 1; m() { return A } "
                    "get g() { return this } static s = this } let [a, {b}] = [new A(), "
                    "{b: A}]; } 1"),
              "=1");
    vm.heap().Collect();
    // Every class, its prototype, scopes and instances formed cycles; none may be left.
    EXPECT_LT(vm.heap().Live(), before + 50);
}

}  // namespace
}  // namespace zelko::js
