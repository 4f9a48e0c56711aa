// The Tarvesh built-ins: whatever the argument list, each call gives a value, and neither
// the call nor the text form of its result crashes or runs away.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/lang/builtins.h"

using namespace zelko::lang;

namespace {

// Output is only counted, so a run that prints a lot keeps no text. The one instance is static, so
// the random state carries over from one input to the next.
class Host : public BuiltinHost {
  public:
    void Emit(std::string_view text) override { written += text.size(); }
    void WriteStdout(std::string_view text) override { written += text.size(); }
    // An xorshift step: each of the three lines can be undone, so a nonzero state never turns into
    // zero. A zero seed would return zero forever.
    uint64_t NextRandom() override {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t written = 0;
    uint64_t state = 88172645463325252u;
};

// A byte modulo the table size picks from here, both for the call under test and for built-ins
// passed as values. Each name has to be registered, because the lookup is dereferenced unchecked.
// Adding or moving a name changes what saved inputs mean.
const char* const kNames[] = {
    "print", "println", "printf", "sprint",  "sprintf", "int",     "float", "str",    "bool",
    "type",  "len",     "range",  "append",  "sort",    "reverse", "keys",  "values", "abs",
    "min",   "max",     "floor",  "ceil",    "round",   "sqrt",    "pow",   "log",    "sin",
    "cos",   "tan",     "random", "randint", "chr",     "ord",     "hex",   "bin",    "join",
    "split", "time",    "clock",  "assert",  "error",   "input",   "exit",
};

// Reads the input front to back; past its end every read is zero.
struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint64_t Word() {
        uint64_t w = 0;
        for (int k = 0; k < 8; ++k) w = w << 8 | Byte();
        return w;
    }
    std::string Text() {
        // std::min takes size by reference and so compares with what is left after Byte() took the
        // length. With 3 bytes left and a first byte of 9, size is 2 and n becomes 2.
        const size_t n = std::min<size_t>(Byte(), size);
        std::string s(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return s;
    }
};

ValueRef makeValue(Reader& r, std::vector<ValueRef>& made, Env& global) {
    const uint8_t kind = r.Byte();
    // Picks an argument already built, so containers can share one value. With none built yet it
    // gives nil and consumes no byte.
    auto earlier = [&] { return made.empty() ? Nil() : made[r.Byte() % made.size()]; };
    switch (kind % 11) {
        case 0:
            return Nil();
        case 1:
            return IntVal(int64_t(r.Word()));
        case 2:
            return IntVal(int8_t(r.Byte()));
        case 3: {
            const uint64_t w = r.Word();
            // The raw bits are copied, which lets NaN, infinities and subnormal numbers through.
            double f;
            std::memcpy(&f, &w, sizeof f);
            return FloatVal(f);
        }
        case 4:
            return StringVal(r.Text());
        case 5:
            // The top bit is independent of the case chosen: 5 gives false, 137 (also remainder 5)
            // gives true.
            return BoolVal(kind & 0x80);
        case 6:
            return ArrayVal({earlier(), earlier()});
        case 7:
            return MapVal({{r.Text(), earlier()}});
        case 8: {
            auto self = ArrayVal({earlier()});
            // The array now owns a reference to itself and would never be freed without the
            // clearing at the end of the run.
            self->Array.push_back(self);
            return self;
        }
        case 9:
            return global.Get(kNames[r.Byte() % std::size(kNames)]).value;
        default:
            return FuncVal(std::make_shared<FuncDef>());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Host host;
    static EnvRef global = [] {
        EnvRef g = NewEnv(nullptr);
        RegisterBuiltins(*g, host);
        return g;
    }();
    Reader r{data, size};
    const char* name = kNames[r.Byte() % std::size(kNames)];
    std::vector<ValueRef> args;
    const size_t n = r.Byte() % 6;
    for (size_t k = 0; k < n; ++k) args.push_back(makeValue(r, args, *global));
    const ValueRef result = global->Get(name).value->Builtin(args);
    // A null result has to stop here, before String() is called through it.
    if (!result) std::abort();
    (void)result->String();
    // The arguments may hold themselves, through `append` too: break every cycle.
    for (const ValueRef& a : args) {
        if (a->Type == TypeArray) a->Array.clear();
        if (a->Type == TypeMap) a->Map.clear();
    }
    return 0;
}
