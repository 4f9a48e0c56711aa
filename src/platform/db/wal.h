#pragma once

// The write-ahead log "db.wal": an 8-byte header, then one record per logged statement,
// each with its LSN, transaction id and text under a CRC-32. The log knows nothing of SQL.
//
// Opening cuts a damaged or half-written tail back to the last whole record, so that every
// record appended afterwards is read back by the next ReadAll.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/thread_annotations.h"

namespace zelko::db {

enum class WALRecordType : uint8_t {
    CreateTable = 1,
    DropTable = 2,
    Insert = 3,
    Update = 4,
    Delete = 5,
    Begin = 6,
    Commit = 7,
    Rollback = 8,
    Checkpoint = 9,
};

// "CREATE_TABLE", ..., "CHECKPOINT"; "UNKNOWN" for any other value.
std::string_view String(WALRecordType t);

// When appended records reach the disk.
enum class WALSyncMode : int {
    // Append buffers; Sync flushes and fsyncs.
    Buffered = 0,
    // Append flushes and fsyncs each record; Sync does it again.
    EveryAppend = 1,
    // Append buffers; Sync flushes without fsync (the log recovery opens to read).
    NoSync = 2,
};

inline constexpr uint32_t kWALMagic = 0x57414C31;
inline constexpr uint16_t kWALVersion = 1;
inline constexpr size_t kWALHeaderSize = 8;
// The largest N a reader accepts, and so the longest text a record can carry.
inline constexpr uint32_t kWALMaxRecord = 64u << 20;
inline constexpr size_t kWALMaxText = kWALMaxRecord - 29;

struct WALHeader {
    uint32_t Magic = 0;
    uint16_t Version = 0;
};

struct WALRecord {
    uint64_t LSN = 0;
    int64_t Timestamp = 0;
    WALRecordType Type = WALRecordType::Insert;
    uint32_t TxnID = 0;
    std::string SQL;
};

// The 33 + L bytes of one record.
std::string encodeRecord(const WALRecord& r);

class WAL {
  public:
    // Opens or creates "db.wal" in `dir` (made with its parents, mode 0755).
    static base::Result<std::unique_ptr<WAL>> Open(std::string_view dir, WALSyncMode mode);
    ~WAL();
    WAL(const WAL&) = delete;
    WAL& operator=(const WAL&) = delete;

    // Appends one record and returns its LSN. A text longer than kWALMaxText is refused
    // without using an LSN.
    base::Result<uint64_t> Append(WALRecordType type, uint32_t txn, std::string_view sql)
        EXCLUDES(mu_);
    // Makes every appended record durable as the sync mode says.
    base::Result<void> Sync() EXCLUDES(mu_);
    uint32_t AllocTxnID() EXCLUDES(mu_);
    // The last LSN handed out.
    uint64_t LSN() EXCLUDES(mu_);
    // The readable records in file order; the first damaged record ends the list with its
    // error (a record cut short at the end is no error).
    std::vector<WALRecord> ReadAll(std::optional<base::Error>& err) EXCLUDES(mu_);
    // Empties the log down to a fresh header; numbering goes on.
    base::Result<void> Truncate() EXCLUDES(mu_);
    // Flushes and closes; a failed flush leaves the file open.
    base::Result<void> Close() EXCLUDES(mu_);

  private:
    WAL(int fd, std::string path, WALSyncMode mode)
        : fd_(fd), path_(std::move(path)), mode_(mode) {}

    base::Result<void> flushLocked() REQUIRES(mu_);
    base::Result<void> fsyncLocked() REQUIRES(mu_);
    base::Result<void> writeHeaderLocked() REQUIRES(mu_);
    base::Result<void> writeLocked(std::string_view bytes) REQUIRES(mu_);

    base::Mutex mu_;
    base::Fd fd_ GUARDED_BY(mu_);
    const std::string path_;
    const WALSyncMode mode_;
    std::string buf_ GUARDED_BY(mu_);
    // A flush that failed keeps failing until Truncate starts a new writer.
    std::optional<base::Error> writeErr_ GUARDED_BY(mu_);
    uint64_t lsn_ GUARDED_BY(mu_) = 0;
    uint32_t nextTxn_ GUARDED_BY(mu_) = 1;
};

// The checkpoint's "lsn" in `dir`, 0 when there is no checkpoint.
base::Result<uint64_t> loadCheckpointLSN(std::string_view dir);

namespace internal {
// Test seam: consulted before every write and fsync of a log file (steps Write and Sync); a
// non-zero errno fails that step with it.
void SetWALFaultHook(base::internal::FileFaultHook hook);
}  // namespace internal

}  // namespace zelko::db
