#pragma once

// The bucket-and-key disk store: objects as plain files under one root, a SHA-256 sidecar
// beside each, crash-safe writes, verification on every read (a file version verified whole
// once may be sent again unread), per-bucket time to live, scrub, named metadata, and a
// version history that reads any key or bucket as of an earlier time. The directory tree is
// the whole catalogue.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/time.h"

namespace zelko::objstore {

// The three errors callers compare by identity (base::Is).
const base::Error& ErrBadName();   // "disk: names must not start with '.'"
const base::Error& ErrNotFound();  // "disk: object not found"
const base::Error& ErrChecksum();  // "disk: object failed checksum verification"

// One object in a listing; Modified is the file's modification time.
struct Info {
    std::string Bucket;
    std::string Key;  // unescaped
    int64_t Size = 0;
    base::Time Modified;
};

struct ScrubReport {
    int64_t Checked = 0;
    int64_t Adopted = 0;
    std::vector<std::string> Corrupt;  // "bucket/key"
};
ZELKO_JSON_FIELDS(ScrubReport, (Checked, "Checked"), (Adopted, "Adopted"),
                  (Corrupt, "Corrupt", EmptyAsNull))

// An object being read. The bytes are checked against the object's digest as they pass:
// the read that reaches the end gives ErrChecksum instead of 0 when they do not match.
class ObjectStream : public base::Reader {
  public:
    virtual int64_t Size() const = 0;
    // The object's open file when a whole read of this very version already matched a digest
    // the store accepts now, so that a caller may send it without reading it (sendfile);
    // -1 when the bytes must pass through Read to be checked. Owned by the stream.
    virtual int CheckedFile() const = 0;
    // Whether the open file is still the version it was when opened (no write since).
    virtual bool Unchanged() const = 0;
};

// The most file versions the store remembers as checked; the least recently used go first.
inline constexpr size_t kRememberedChecks = 16384;
// A version is remembered only once its change time is this far in the past: a write within
// one tick of the file system's clock could leave the times as they were.
inline constexpr base::Duration kSettledAfter = std::chrono::seconds(2);

// The history window of a bucket that has none configured.
inline constexpr base::Duration kDefaultUndoTTL = std::chrono::hours(24);

// The store. Every operation may be called from any number of tasks at once; writes (put
// or delete) of one key are serialised by the store, and no lock is held while a stream is
// copied. It remembers which file versions a whole read has found matching their digest
// (at most kRememberedChecks), so that they can be sent again without hashing.
class Store {
  public:
    virtual ~Store() = default;

    // Removes the object, preserving it in the history first; a missing object is success.
    virtual base::Result<void> Delete(std::string_view bucket, std::string_view key) = 0;
    // Removes objects past their bucket's TTL and history versions past their window; the
    // count of both.
    virtual base::Result<int64_t> Expire(base::Time now) = 0;
    // The whole object, verified: ErrNotFound, ErrBadName, ErrChecksum.
    virtual base::Result<std::string> Get(std::string_view bucket, std::string_view key) = 0;
    // The object as it was at `at`, verified against that version's digest.
    virtual base::Result<std::string> GetAsOf(std::string_view bucket, std::string_view key,
                                              base::Time at) = 0;
    // GetAsOf as a stream: ErrNotFound or ErrBadName before any byte, ErrChecksum at the end.
    virtual base::Result<std::unique_ptr<ObjectStream>> GetStreamAsOf(std::string_view bucket,
                                                                      std::string_view key,
                                                                      base::Time at) = 0;
    // The object as a stream; ErrNotFound or ErrBadName before any byte.
    virtual base::Result<std::unique_ptr<ObjectStream>> GetStream(std::string_view bucket,
                                                                  std::string_view key) = 0;
    // Every object of every bucket, newest first; a missing root is an empty list.
    virtual base::Result<std::vector<Info>> List() = 0;
    // The bucket as it was at `at`, sorted by key.
    virtual base::Result<std::vector<Info>> ListAsOf(std::string_view bucket, base::Time at) = 0;
    // A named value kept at the root; empty when unset or unreadable.
    virtual std::string Meta(std::string_view name) = 0;
    virtual base::Result<void> Put(std::string_view bucket, std::string_view key,
                                   std::string_view data) = 0;
    // Stores the stream's bytes as the object's new content; acknowledged (returns) only once
    // the object, its digest and the history line are on stable storage. The bytes written.
    virtual base::Result<int64_t> PutStream(std::string_view bucket, std::string_view key,
                                            base::Reader& in) = 0;
    // Checks every object against its sidecar, adopting objects that have none.
    virtual base::Result<ScrubReport> Scrub() = 0;
    // Removes the temporaries that interrupted puts left in the bucket directories; the count.
    // Only while no put runs: a put in progress writes one.
    virtual base::Result<int64_t> RemoveTemporaries() = 0;
    // An empty value removes the name.
    virtual base::Result<void> SetMeta(std::string_view name, std::string_view value) = 0;
    // A zero or negative duration removes the bucket's TTL.
    virtual base::Result<void> SetTTL(std::string_view bucket, base::Duration ttl) = 0;
    // A zero or negative duration removes the configured window.
    virtual base::Result<void> SetUndoTTL(std::string_view bucket, base::Duration ttl) = 0;
    // The bucket's TTL and whether it has one.
    virtual std::pair<base::Duration, bool> TTL(std::string_view bucket) = 0;
    virtual std::map<std::string, base::Duration> TTLs() = 0;
    // The bucket's history window (24 hours unless configured) and whether it is configured.
    virtual std::pair<base::Duration, bool> UndoTTL(std::string_view bucket) = 0;

    // Checks that the root's file system can hard-link files, which the history needs:
    // Unsupported with a message naming the root when it cannot. Creates the root.
    virtual base::Result<void> CheckHistorySupport() = 0;
};

// A store rooted at `root`; touches nothing on disk until it is used.
std::unique_ptr<Store> NewFS(std::string root);

// "/" written as "%2F", and back.
std::string EscapeKey(std::string_view key);
std::string UnescapeKey(std::string_view name);

// The store's duration text: "1h30m0s", "1.5ms", "0s"; and the reader of ".ttl" files,
// which takes "168h", "1h30m", "2.5h" and a bare "0".
std::string DurationText(base::Duration d);
base::Result<base::Duration> ParseDurationText(std::string_view text);

// The next transaction id: the wall clock in nanoseconds, strictly increasing in the process.
int64_t NextTid();

}  // namespace zelko::objstore
