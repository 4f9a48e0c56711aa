#pragma once

// What the update, self-build and self-test commands share besides the boot partition: where
// their files lie, the record of the last update, the trusted update key and the download.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "platform/ota/esp.h"
#include "platform/ota/ota.h"

namespace zelko::ota {

// Where the commands find their files; tests point them at directories of their own before
// any command runs.
struct Places {
    // The data partition's root: ".zelko/ota.pub", ".zelko/ota-applied.json", "selfbuild",
    // "src" lie below it.
    std::string DataRoot = "/zelko-data";
    ESPPlace ESP;
    // The key built into this image, as 64 hex digits (empty when the build has none).
    std::string BuiltinKey;
    // CA certificates (PEM text) that replace the usual roots for downloads; empty: the
    // usual roots.
    std::string CAPem;
    // The largest download: an artifact, a manifest or a key.
    size_t MaxDownloadBytes = size_t{256} << 20;
    std::string ProcUptime = "/proc/uptime";

    std::string StateDir() const { return DataRoot + "/.zelko"; }
    std::string KeyFile() const { return StateDir() + "/ota.pub"; }
    std::string RecordFile() const { return StateDir() + "/ota-applied.json"; }
};
Places& CurrentPlaces();

// The record of the last update, apply, rollback or self-build.
struct Record {
    std::string Version;
    std::string Channel;
    std::string URL;
    base::Time Released;
    base::Time AppliedAt;
    std::string Action;
    std::vector<std::string> Artifacts;

    bool Present() const { return !AppliedAt.IsZero(); }
};
ZELKO_JSON_FIELDS(Record, (Version, "version"), (Channel, "channel"), (URL, "url"),
                  (Released, "released"), (AppliedAt, "applied_at"), (Action, "action"),
                  (Artifacts, "artifacts", base::json::EmptyAsNull))

// The record, or the empty one when it is missing or does not decode.
Record LoadRecord();
// Replaces the record durably (temporary file, sync, rename, directory sync).
base::Result<void> SaveRecord(const Record& record);
// SaveRecord of an apply of `applied` from `url`, made now.
base::Result<void> SaveApplied(const Manifest& applied, std::string_view url);
// SaveRecord of a rollback from the version of the last record, made now.
base::Result<void> SaveRolledBack();
// SaveRecord of a self-build of `version` from the source tree `src`, installed now.
base::Result<void> SaveSelfBuilt(std::string_view version, std::string_view src);

// The trusted key: 32 bytes and where they came from ("pinned on this box", "built into
// this image"). A pinned file that does not hold 32 bytes of hex is an error, never passed
// over for the built-in key.
struct TrustedKey {
    std::string Bytes;
    std::string Source;
};
base::Result<TrustedKey> LoadTrustedKey();
// The 32 bytes of a key given as 64 hex digits; nothing for any other text.
std::optional<std::string> DecodeKey(std::string_view text);
// The pinned key's 32 bytes; nothing when there is no pinned key or it does not decode.
std::optional<std::string> PinnedKey();
// Pins the key `text` (its hex digits, as given): KeyFile replaced durably.
base::Result<void> PinKey(std::string_view text);
// The key text at an https `url`, without surrounding white space; every hop must be https.
base::Result<std::string> FetchKey(const std::string& url);
// "SHA256:" and the unpadded base64 of the key's SHA-256.
std::string KeyFingerprint(std::string_view key);

enum class Scheme { Any, HTTPSOnly };
// A GET with a 300 s limit on the whole exchange, following up to ten redirects (with
// HTTPSOnly every hop must be https). A status but 200 is "GET <url>: <code> <reason>"; a
// body over MaxDownloadBytes is an error (OutOfRange), never cut short.
base::Result<std::string> FetchURL(const std::string& url, Scheme scheme = Scheme::Any);

// The size of a boot file, and whether it is there.
struct FileSize {
    int64_t Size = 0;
    bool Present = false;
};
FileSize StatFile(BootFS& fs, std::string_view path);
// "sha 0123456789ab", "sha (skipped, >256MB)" or "sha unreadable".
std::string FileHash(BootFS& fs, std::string_view path, int64_t size);
// When the running system booted; the zero time when unknown.
base::Time BootTime();

}  // namespace zelko::ota
