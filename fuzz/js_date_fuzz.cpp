// Page-script Dates over hostile input: the first byte picks what the rest is; text is read
// by the Date parser, bytes become the constructor's calendar fields (any doubles, NaN and
// infinities included), and every member of the Date made is called with numbers from the
// input. Nothing may crash, hang or trip UBSan.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "web/js/convert.h"
#include "web/js/date.h"
#include "web/js/heap.h"
#include "web/js/value.h"

using namespace zelko;

namespace {

constexpr std::string_view kMembers[] = {
    "getTime",           "valueOf",         "getFullYear",        "getMonth",
    "getDate",           "getDay",          "getHours",           "getMinutes",
    "getSeconds",        "getMilliseconds", "getUTCFullYear",     "getUTCMonth",
    "getUTCDate",        "getUTCHours",     "getUTCMinutes",      "getUTCSeconds",
    "getTimezoneOffset", "setFullYear",     "setMonth",           "setDate",
    "setHours",          "setMinutes",      "setSeconds",         "setTime",
    "toISOString",       "toJSON",          "toString",           "toDateString",
    "toTimeString",      "toLocaleString",  "toLocaleDateString", "toLocaleTimeString",
};

std::vector<double> doubles(std::string_view bytes) {
    std::vector<double> out;
    while (bytes.size() >= sizeof(double) && out.size() < 8) {
        double d = 0;
        std::memcpy(&d, bytes.data(), sizeof d);
        out.push_back(d);
        bytes.remove_prefix(sizeof d);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    js::Heap heap;
    std::vector<js::Value> args;
    if (data[0] & 1) {
        (void)js::dateParse(rest);
        args.push_back(js::Value::String(rest));
    } else {
        for (double d : doubles(rest)) args.push_back(js::Value::Num(d));
    }
    js::Ref<js::dateVal> date = js::newDate(heap, args);
    const std::vector<double> numbers = doubles(rest);
    for (std::string_view name : kMembers) {
        js::Value m = js::dateMember(heap, date, name);
        auto* fn = m.as<js::nativeFn>();
        if (fn == nullptr) __builtin_trap();
        std::vector<js::Value> margs;
        for (double d : numbers) margs.push_back(js::Value::Num(d));
        (void)js::toStr(fn->Call(margs));
    }
    return 0;
}
