/*
 * Turns the lists gathered in a Report into its printed form, with the verdict last, and supplies
 * two small text helpers for sizes and for values that may be empty.
 */
#include "storage/fscheck/report.h"

namespace zelko::fscheck {

std::string Report::String() const {
    std::string out;
    for (const auto& f : Facts) out += base::Sprintf("  %s\n", f);
    for (const auto& e : Errors) out += base::Sprintf("  \u2717 %s\n", e);
    // Passed checks are counted, never listed: their texts stay in the record.
    if (!Checks.empty()) out += base::Sprintf("  %d check(s) passed\n", Checks.size());
    for (const auto& s : Skipped) out += base::Sprintf("  \u2013 not checked: %s\n", s);
    if (!Errors.empty()) {
        out +=
            base::Sprintf("  %s: %d PROBLEM(S) \u2014 nothing was repaired\n", FS, Errors.size());
    } else {
        out += base::Sprintf("  %s: clean\n", FS);
    }
    return out;
}

std::string Human(uint64_t n) {
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    // Only this branch rounds: 2147483647 prints as "2.0 GiB", while the shifts below drop the
    // remainder, so 2097151 prints as "1 MiB".
    if (n >= kGiB) return base::Sprintf("%.1f GiB", static_cast<double>(n) / kGiB);
    if (n >= kMiB) return base::Sprintf("%d MiB", n >> 20);
    // Bytes are split off before the KiB shift, which would turn 512 into 0.
    if (n < 1024) return base::Sprintf("%d B", n);
    return base::Sprintf("%d KiB", n >> 10);
}

std::string OrNone(std::string_view s) {
    return s.empty() ? std::string("(none)") : std::string(s);
}

}  // namespace zelko::fscheck
