// Flow pipeline texts and record lines: whatever the input, no crash; a compiled plan starts
// with its ingest stage and ends with its ship stage, and record fields come from the line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/kivflow/flow.h"

using namespace zelko::kivflow;

static void check(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view s(reinterpret_cast<const char*>(data), size);
    if (auto plan = Compile(s); plan.ok()) {
        check(plan->Stages.size() >= 2);
        check(plan->Stages.front().Kind == StageKind::Ingest);
        check(plan->Stages.back().Kind == StageKind::Ship);
        check(plan->Source == plan->Stages.front().Arg && plan->Sink == plan->Stages.back().Arg);
        Record rec = ParseRecord(s);
        for (const Stage& st : plan->Stages)
            if (st.Kind == StageKind::Filter) (void)st.keep(rec);
    }
    Record rec = ParseRecord(s);
    check(rec.Raw == s && rec.Fields.has_value());
    for (const auto& [name, value] : *rec.Fields) {
        check(!name.empty());
        check(s.find(name + "=" + value) != std::string_view::npos);
    }
    return 0;
}
