// The page-script JSON decoder and writer over hostile text: whatever decodes is written
// back compactly and indented, and what it writes decodes again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/js/convert.h"
#include "web/js/heap.h"
#include "web/js/json.h"
#include "web/js/value.h"

using namespace zelko;

namespace {

struct thrown {};

// A host without script: no value decoded from JSON has members to call.
class host final : public js::JSONHost {
  public:
    js::Heap& heap() override { return heap_; }
    js::Value GetMember(const js::Value&, std::string_view) override { return {}; }
    js::Value Call(const js::Value&, const js::Value*, js::Args) override { return {}; }
    [[noreturn]] void Throw(js::Value) override { throw thrown{}; }
    [[noreturn]] void StringTooLong() override { throw thrown{}; }

  private:
    js::Heap heap_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    host h;
    auto decoded = js::decodeJSON(h.heap(), text);
    if (!decoded.ok()) return 0;
    try {
        const js::Value compact[] = {*decoded};
        const std::string once = js::toStr(js::jsonStringify(h, compact));
        const js::Value indented[] = {*decoded, js::Value(), js::Value::Num(2)};
        (void)js::jsonStringify(h, indented);
        // What the writer gives is JSON again (a lone null reads back as undefined, which
        // is written as nothing).
        if (once != "undefined" && !js::decodeJSON(h.heap(), once).ok()) __builtin_trap();
    } catch (const thrown&) {
    }
    return 0;
}
