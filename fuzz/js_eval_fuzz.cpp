// Page-script evaluation of hostile text under small limits, with the event loop on: every
// run, and the tasks it leaves queued, end within the step budget with a completion value or
// one of the run's error forms, and the interpreter stays usable for the next script.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/io.h"
#include "web/js/convert.h"
#include "web/js/vm.h"

using namespace zelko;

namespace {

// Console output goes nowhere.
class nullWriter final : public base::Writer {
  public:
    base::Result<void> Write(std::string_view) override { return {}; }
};

bool knownError(const base::Error& e) {
    if (e.Is(js::ErrStepBudget()) || e.Is(js::ErrCallDepth()) || e.Is(js::ErrStringLength()) ||
        e.Is(js::ErrHeapSize())) {
        return true;
    }
    const std::string_view text = e.Message();
    return text.starts_with("js: uncaught ") || text.starts_with("js: internal error: ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nullWriter out;
    js::VM vm;
    vm.Out = &out;
    vm.Budget = 20000;
    vm.MaxDepth = 200;
    vm.EnableEventLoop();
    const js::Value v = vm.Eval(text);
    if (vm.Err() && !knownError(*vm.Err())) __builtin_trap();
    (void)js::toStr(v);
    // What the script left queued runs as a host's frames would run it.
    vm.RunTasksN(1000);
    if (vm.Err() && !knownError(*vm.Err())) __builtin_trap();
    // The same interpreter runs the next script as a fresh one would.
    const js::Value two = vm.Eval("1 + 1");
    if (vm.Err() || js::toNum(two) != 2) __builtin_trap();
    return 0;
}
