#pragma once

// The one result record of a read-only file-system check, and its fixed text form.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/fmt.h"

namespace zelko::fscheck {

// What a checker found on one volume. A zero Report is ready for use; lines keep the order
// in which they were added. A check never repairs, so there is no place for a repair.
struct Report {
    std::string FS;                    // "ext2", "ext4", "fat32": names the summary line
    std::vector<std::string> Facts;    // describe the volume without judging it
    std::vector<std::string> Checks;   // one line per check that passed
    std::vector<std::string> Errors;   // one line per problem found
    std::vector<std::string> Skipped;  // what this checker does not examine here

    template <typename... Args>
    void Fact(std::string_view format, const Args&... args) {
        Facts.push_back(base::Sprintf(format, args...));
    }
    template <typename... Args>
    void Pass(std::string_view format, const Args&... args) {
        Checks.push_back(base::Sprintf(format, args...));
    }
    template <typename... Args>
    void Fail(std::string_view format, const Args&... args) {
        Errors.push_back(base::Sprintf(format, args...));
    }
    template <typename... Args>
    void Skip(std::string_view format, const Args&... args) {
        Skipped.push_back(base::Sprintf(format, args...));
    }
    // Pass when ok, else Fail: the expectation is stated once and lands on the right list.
    template <typename... Args>
    void Want(bool ok, std::string_view format, const Args&... args) {
        (ok ? Checks : Errors).push_back(base::Sprintf(format, args...));
    }

    // True when no problem was found; facts, checks and skipped items never fail a report.
    bool OK() const { return Errors.empty(); }
    // The fixed text form every front end prints; it always ends in a newline.
    std::string String() const;
};

// A short size text: "1.5 GiB", "12 MiB", "3 KiB", "512 B" (truncated below GiB).
std::string Human(uint64_t n);

// s, or "(none)" when s is empty.
std::string OrNone(std::string_view s);

}  // namespace zelko::fscheck
