#pragma once

// The browsers' JSON files (bookmarks, history, the download list, page storage), read and
// written whole through the file host over the desktop's service caller. Every failure is
// silent: a file that cannot be read leaves the caller's value as it was, and a write that
// fails leaves the caller's in-memory state as the only copy.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "core/svc/proto.h"

namespace zelko::nuvel::internal {

// The text of the file at `path`; none without the desktop's service caller, when the file
// host refuses or its reply does not decode, and for an empty file.
std::optional<std::string> nuvelFsReadText(std::string_view path);
// Replaces the file at `path` with `text` through `caller`, making its folder (and the
// folders above it) when it is missing.
base::Result<void> writeSettingsFile(svc::Caller& caller, std::string_view path,
                                     std::string_view text);
// writeSettingsFile over the desktop's service caller; without one nothing happens, and the
// file host's answer is not looked at.
void nuvelFsWriteText(std::string_view path, std::string_view text);

// Decodes the JSON file at `path` into `target`; a file that cannot be read, is empty or is
// not JSON of the target's shape leaves `target` unchanged.
template <typename T>
void nuvelFsRead(std::string_view path, T& target) {
    const std::optional<std::string> text = nuvelFsReadText(path);
    if (!text) return;
    // Decoded into a copy: a type error part way through must not leave `target` half filled.
    T decoded = target;
    if (base::json::Unmarshal(*text, decoded).ok()) target = std::move(decoded);
}

// Writes `value` as compact JSON to the file at `path`; a value that cannot be encoded
// writes nothing.
template <typename T>
void nuvelFsWrite(std::string_view path, const T& value) {
    auto text = base::json::Marshal(value);
    if (!text.ok()) return;
    nuvelFsWriteText(path, text.value());
}

}  // namespace zelko::nuvel::internal
