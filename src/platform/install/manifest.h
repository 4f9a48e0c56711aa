#pragma once

// The install manifest "install.json": which layout the installer wrote, when, where its
// two partitions lie and which system version it installed.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace zelko::install {

inline constexpr char kManifestFile[] = "install.json";
inline constexpr char kLayout[] = "fulldisk-v1";

// First and last LBA of a partition; a JSON array of two numbers.
struct LBARange {
    uint64_t First = 0;
    uint64_t Last = 0;
    bool operator==(const LBARange&) const = default;
};
void EncodeJSON(base::json::Writer& w, const LBARange& r);
base::Result<void> DecodeJSON(const base::json::Value& v, LBARange& r);

struct Manifest {
    int64_t Schema = 0;
    std::string Layout;
    std::string InstalledAt;  // RFC 3339, whole seconds, local offset
    LBARange ESPLBA;
    LBARange DataLBA;  // 0, 0 when the disk has no data partition
    std::string ZelkoVersion;

    // The first rule broken: "unsupported install schema %d", "unsupported layout %q",
    // "invalid esp_lba", "invalid data_lba" (InvalidArgument).
    base::Result<void> Validate() const;
    // The six keys in order, two-blank indentation, no final newline.
    base::Result<std::string> MarshalJSON() const;
};
ZELKO_JSON_FIELDS(Manifest, (Schema, "schema"), (Layout, "layout"), (InstalledAt, "installed_at"),
                  (ESPLBA, "esp_lba"), (DataLBA, "data_lba"), (ZelkoVersion, "zelko_version"))

// Schema 1 of the "fulldisk-v1" layout installed now; a data range starting at 0 is 0, 0.
Manifest NewManifest(uint64_t espFirst, uint64_t espLast, uint64_t dataFirst, uint64_t dataLast,
                     std::string version);
// Any JSON object; unknown keys are ignored and missing ones stay zero.
base::Result<Manifest> ParseManifest(std::string_view json);
// Reads, parses and validates the file; read and JSON errors come back as they are.
base::Result<void> ValidateManifest(const std::string& path);

}  // namespace zelko::install
