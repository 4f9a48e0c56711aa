// The debug console's command lines: whatever a person types, no crash, no read or write
// outside its tables. The console keeps its state from one input to the next, as it does
// for the life of the process.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/strconv.h"
#include "cli/console/console.h"
#include "core/kernel/kernel.h"
#include "core/svc/svchost.h"

using namespace zelko;

namespace {

struct machine {
    kernel::BootResult boot = kernel::Boot();
    std::unique_ptr<svc::SvcHost> host = svc::NewSvcHost(*boot.kernel, boot.root);
    base::NullWriter out;
    std::unique_ptr<console::Console> con =
        console::Console::New(*boot.kernel, boot.root, *host, nullptr, out);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static machine* m = [] {
        auto* made = new machine;  // lives until the fuzzer exits
        made->boot.kernel->SetEchoWriter(&made->out);
        return made;
    }();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::vector<std::string> words = base::strconv::Fields(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (words.empty()) continue;
        const std::string name = words.front();
        words.erase(words.begin());
        // Objects made on every run would only measure the allocator; the corpus's one
        // object (handle numbers are reused) is enough for dump and write.
        if (name == "vmem" && !words.empty() && words[0] == "alloc") continue;
        m->con->Exec(name, words, m->out);
    }
    return 0;
}
