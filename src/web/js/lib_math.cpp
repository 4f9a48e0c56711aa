// The Math object: its constants and functions over the C maths library, and the
// process-wide generator behind Math.random.

#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/scope.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

double argNum(Args args, size_t i) {
    return i < args.size() ? toNum(args[i]) : 0;
}

// A 64-bit seed from the kernel's random source, or from the clock and the address space
// layout when that is not ready yet (early in boot).
uint64_t randomSeed() {
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) {
        return seed;
    }
    const auto now =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    return now ^ reinterpret_cast<uintptr_t>(&seed);
}

// The generator every interpreter of the process draws from: splitmix64 over one atomic
// counter, so concurrent draws need no lock and never repeat a state. Not for secrets.
std::atomic<uint64_t> randState{randomSeed()};

// A uniformly spread number in [0, 1): the top 53 bits of the next output.
double randFloat() {
    uint64_t z = randState.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed) +
                 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// The one wrapper behind the one-argument members: convert the first argument, apply `fn`.
void setUnary(VM& vm, Object& math, std::string_view name, double (*fn)(double)) {
    setNative(vm, math, name, [fn](Args args) { return Value::Num(fn(argNum(args, 0))); });
}

double sign(double x) {
    if (std::isnan(x)) return x;
    if (x > 0) return 1;
    if (x < 0) return -1;
    return x;  // keeps the sign of a zero
}

// max (`greater`) or min: the first NaN wins; otherwise only a strictly better value
// replaces the current one, so of two equal zeros the first one's sign is kept.
Value minMax(Args args, bool greater) {
    double best = greater ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
    for (const Value& v : args) {
        const double d = toNum(v);
        if (std::isnan(d)) return Value::Num(d);
        if (greater ? d > best : d < best) best = d;
    }
    return Value::Num(best);
}

}  // namespace

void installMath(VM& vm) {
    Ref<Object> math = vm.heap().New<Object>();
    math->Set("E", Value::Num(2.718281828459045));
    math->Set("PI", Value::Num(3.141592653589793));
    math->Set("LN2", Value::Num(0.6931471805599453));
    math->Set("LN10", Value::Num(std::log(10.0)));
    math->Set("LOG2E", Value::Num(1.4426950408889634));
    math->Set("LOG10E", Value::Num(0.4342944819032518));
    math->Set("SQRT2", Value::Num(1.4142135623730951));
    math->Set("SQRT1_2", Value::Num(0.7071067811865476));

    Object& m = *math;
    setUnary(vm, m, "floor", [](double x) { return std::floor(x); });
    setUnary(vm, m, "ceil", [](double x) { return std::ceil(x); });
    setUnary(vm, m, "abs", [](double x) { return std::fabs(x); });
    setUnary(vm, m, "sqrt", [](double x) { return std::sqrt(x); });
    setUnary(vm, m, "cbrt", [](double x) { return std::cbrt(x); });
    setUnary(vm, m, "sin", [](double x) { return std::sin(x); });
    setUnary(vm, m, "cos", [](double x) { return std::cos(x); });
    setUnary(vm, m, "tan", [](double x) { return std::tan(x); });
    setUnary(vm, m, "asin", [](double x) { return std::asin(x); });
    setUnary(vm, m, "acos", [](double x) { return std::acos(x); });
    setUnary(vm, m, "atan", [](double x) { return std::atan(x); });
    setUnary(vm, m, "sinh", [](double x) { return std::sinh(x); });
    setUnary(vm, m, "cosh", [](double x) { return std::cosh(x); });
    setUnary(vm, m, "tanh", [](double x) { return std::tanh(x); });
    setUnary(vm, m, "log", [](double x) { return std::log(x); });
    setUnary(vm, m, "log2", [](double x) { return std::log2(x); });
    setUnary(vm, m, "log10", [](double x) { return std::log10(x); });
    setUnary(vm, m, "log1p", [](double x) { return std::log1p(x); });
    setUnary(vm, m, "exp", [](double x) { return std::exp(x); });
    setUnary(vm, m, "expm1", [](double x) { return std::expm1(x); });
    setUnary(vm, m, "trunc", [](double x) { return std::trunc(x); });
    setUnary(vm, m, "sign", sign);
    // The conversion to float rounds to the nearest, ties to even, and past the float
    // range gives an infinity.
    setUnary(vm, m, "fround", [](double x) { return static_cast<double>(static_cast<float>(x)); });
    setUnary(vm, m, "round", [](double x) { return std::floor(x + 0.5); });

    setNative(vm, m, "atan2",
              [](Args args) { return Value::Num(std::atan2(argNum(args, 0), argNum(args, 1))); });
    setNative(vm, m, "pow",
              [](Args args) { return Value::Num(std::pow(argNum(args, 0), argNum(args, 1))); });
    // In argument order and without scaling: squares may overflow, and NaN beats Infinity.
    setNative(vm, m, "hypot", [](Args args) {
        double sum = 0;
        for (const Value& v : args) {
            const double d = toNum(v);
            sum += d * d;
        }
        return Value::Num(std::sqrt(sum));
    });
    setNative(vm, m, "max", [](Args args) { return minMax(args, true); });
    setNative(vm, m, "min", [](Args args) { return minMax(args, false); });
    setNative(vm, m, "random", [](Args) { return Value::Num(randFloat()); });

    vm.global().set("Math", Value(math));
}

}  // namespace zelko::js
