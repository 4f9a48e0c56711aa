#pragma once

// Test helpers of the page-script interpreter: running a script on a fresh VM and reading
// back its console output and its result or error as one text, and tables of such runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "web/js/convert.h"
#include "web/js/vm.h"

namespace zelko::js::testing {

// Collects console output.
class bufWriter : public base::Writer {
  public:
    base::Result<void> Write(std::string_view b) override {
        text.append(b);
        writes++;
        return {};
    }
    std::string text;
    int writes = 0;
};

// Runs `src` on `vm`: the console output, then "=" and toStr of the result, or "!" and the
// error text.
inline std::string runOn(VM& vm, std::string_view src) {
    bufWriter out;
    base::Writer* was = vm.Out;
    vm.Out = &out;
    Value v = vm.Eval(src);
    vm.Out = was;
    if (vm.Err().has_value()) return out.text + "!" + vm.Err()->Message();
    return out.text + "=" + toStr(v);
}

// runOn a new VM, with a step budget when `budget` is positive.
inline std::string run(std::string_view src, int64_t budget = 0) {
    VM vm;
    vm.Budget = budget;
    return runOn(vm, src);
}

struct evalCase {
    std::string src;
    std::string want;
};

// Each script on a new VM, against runOn's text.
inline void runTable(const std::vector<evalCase>& cases) {
    for (const evalCase& c : cases) EXPECT_EQ(run(c.src), c.want) << c.src;
}

// toStr of the completion value of `src` on `vm`, or "!" and the error text; console
// output goes where vm.Out points.
inline std::string resultOn(VM& vm, std::string_view src) {
    Value v = vm.Eval(src);
    if (vm.Err().has_value()) return "!" + vm.Err()->Message();
    return toStr(v);
}

// The scripts one after another on one VM, against resultOn's text.
inline void runTableShared(const std::vector<evalCase>& cases) {
    VM vm;
    for (const evalCase& c : cases) EXPECT_EQ(resultOn(vm, c.src), c.want) << c.src;
}

}  // namespace zelko::js::testing
