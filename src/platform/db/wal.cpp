/*
 * Keeps the write-ahead log in db.wal: a short header, then records that each carry a length, a
 * sequence number (LSN) and a checksum. Append encodes a record into a buffer, which flushLocked
 * writes to the file and fsyncLocked makes durable, as the sync mode asks. Open scans the file,
 * cuts off an unreadable tail and takes up the numbering where the log or the checkpoint left it.
 * Reading goes through recordReader, with offsets of its own, so it doesn't disturb the position
 * that writes use. One mutex guards the state of an open log.
 */
#include "platform/db/wal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/fmt.h"
#include "base/json.h"
#include "base/time.h"

namespace zelko::db {

using base::Error;
using base::Result;

namespace {

// A threshold and not a limit: Append flushes once the buffer has reached this size, so it may
// hold up to one record more.
constexpr size_t kWriterSize = 64 << 10;
constexpr size_t kReaderSize = 4096;
// 8 + 8 + 1 + 4 + 4 bytes, so the text starts at offset 25 of the body. With the 4-byte checksum
// behind the text, the smallest body is 29 bytes.
constexpr size_t kFixed = 25;  // LSN, time stamp, type, transaction id, L

base::Mutex hookMu;
base::internal::FileFaultHook& hookLocked() REQUIRES(hookMu) {
    static base::internal::FileFaultHook h;
    return h;
}

// Gives the error number that a step should fail with, or 0 to let the real call go ahead.
int fault(base::FileStep step, std::string_view path) {
    base::MutexLock l(hookMu);
    return hookLocked() ? hookLocked()(step, path) : 0;
}

// Integers are stored with the lowest byte first, whatever the machine's own order: 0x1234 becomes
// the bytes 34 12.
void put16(std::string& b, uint16_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
void put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
uint64_t get(const char* p, int n) {
    uint64_t v = 0;
    // Without the cast, a byte of 0x80 or more could be sign-extended and overwrite the higher
    // bytes with ones.
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

uint32_t crc(std::string_view bytes) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                       reinterpret_cast<const Bytef*>(bytes.data()),
                                       static_cast<uInt>(bytes.size())));
}

Error sysErr(std::string_view what, const std::string& path, int err) {
    return Error::FromErrno(base::Sprintf("wal: %s %s", what, path), err);
}

// Reads records from a position of the file through a small buffer.
class recordReader {
  public:
    // How a read of a record ended.
    enum class Status { Ok, End, Short, Bad };

    recordReader(int fd, uint64_t at) : fd_(fd), at_(at) {}

    // One record; Bad comes with `err` set. `end` is the offset just past the record.
    Status next(WALRecord& rec, std::optional<Error>& err) {
        char len[4];
        size_t got = 0;
        if (!fill(len, 4, got, err)) return Status::Bad;
        // No byte left means the file ends between two records; one to three bytes mean it ends
        // inside a length.
        if (got == 0) return Status::End;
        if (got < 4) return Status::Short;
        uint32_t n = static_cast<uint32_t>(get(len, 4));
        // Checked before the resize, so that a damaged length can't ask for gigabytes of memory.
        if (n < 29 || n > kWALMaxRecord) {
            err = base::Errorf("wal: invalid record length %d", n);
            return Status::Bad;
        }
        body_.resize(n);
        if (!fill(body_.data(), n, got, err)) return Status::Bad;
        if (got < n) return Status::Short;
        uint64_t l = get(body_.data() + 21, 4);
        // The sum is done in 64 bits, so a huge stored length can't wrap round and pass.
        if (29 + l > n) {
            err = base::Errorf("wal: sql_len %d exceeds record", l);
            return Status::Bad;
        }
        // The fields are filled before the checksum is compared, so `rec` is meaningful only when
        // the result is Ok.
        rec.LSN = get(body_.data(), 8);
        rec.Timestamp = static_cast<int64_t>(get(body_.data() + 8, 8));
        rec.Type = static_cast<WALRecordType>(static_cast<uint8_t>(body_[16]));
        rec.TxnID = static_cast<uint32_t>(get(body_.data() + 17, 4));
        uint32_t stored = static_cast<uint32_t>(get(body_.data() + kFixed + l, 4));
        // Covers the body up to the end of the text, without the length prefix or the checksum
        // itself, just as encodeRecord computes it.
        uint32_t computed = crc(std::string_view(body_.data(), kFixed + l));
        if (stored != computed) {
            err = base::Errorf("wal: checksum mismatch at LSN %d (stored=%x computed=%x)", rec.LSN,
                               stored, computed);
            return Status::Bad;
        }
        rec.SQL.assign(body_.data() + kFixed, l);
        return Status::Ok;
    }

    // The file has been read up to at_, but the bytes still in the buffer haven't been used. After
    // one read of 4096 bytes from offset 0, of which 100 are used, this gives 4096 - 3996 = 100.
    uint64_t offset() const { return at_ - (end_ - pos_); }

  private:
    // Copies up to `n` bytes; false on an I/O error.
    bool fill(char* out, size_t n, size_t& got, std::optional<Error>& err) {
        got = 0;
        while (got < n) {
            if (pos_ == end_) {
                // pread leaves the descriptor's own position alone, so ReadAll can run between two
                // appends without moving where the next one lands.
                ssize_t r = ::pread(fd_, buf_, sizeof buf_, static_cast<off_t>(at_));
                if (r < 0) {
                    if (errno == EINTR) continue;
                    err = Error::FromErrno("wal: read", errno);
                    return false;
                }
                // The end of the file is no error; the caller sees it by `got` being less than
                // `n`.
                if (r == 0) return true;
                at_ += static_cast<uint64_t>(r);
                pos_ = 0;
                end_ = static_cast<size_t>(r);
            }
            size_t k = std::min(n - got, end_ - pos_);
            std::memcpy(out + got, buf_ + pos_, k);
            pos_ += k;
            got += k;
        }
        return true;
    }

    int fd_;
    uint64_t at_;
    char buf_[kReaderSize];
    // The bytes of buf_ from pos_ up to end_ are read but not yet used.
    size_t pos_ = 0, end_ = 0;
    std::string body_;
};

// What the readable part of a log holds.
struct scanResult {
    uint64_t maxLSN = 0;
    uint32_t nextTxn = 1;
    uint64_t goodEnd = kWALHeaderSize;  // just past the last whole, checked record
};

scanResult scanRecords(int fd) {
    scanResult s;
    recordReader rd(fd, kWALHeaderSize);
    WALRecord rec;
    std::optional<Error> err;
    // Stops at the first record that is not Ok, whatever the reason, so goodEnd never passes a
    // damaged record even if good ones follow it.
    while (rd.next(rec, err) == recordReader::Status::Ok) {
        if (rec.LSN > s.maxLSN) s.maxLSN = rec.LSN;
        // With the transaction ids 0, 4 and 2 the next one is 5.
        if (rec.TxnID >= s.nextTxn) s.nextTxn = rec.TxnID + 1;
        s.goodEnd = rd.offset();
    }
    return s;
}

Result<void> validateHeader(int fd) {
    char h[6];
    ssize_t r = ::pread(fd, h, sizeof h, 0);
    if (r < 0) return Error::FromErrno("wal: read header", errno);
    if (r < 6) return base::Errorf("wal: read header: %w", Error::New("unexpected EOF"));
    uint32_t magic = static_cast<uint32_t>(get(h, 4));
    if (magic != kWALMagic)
        return base::Errorf("wal: bad magic %x (expected %x)", magic, kWALMagic);
    uint16_t version = static_cast<uint16_t>(get(h + 4, 2));
    if (version != kWALVersion) return base::Errorf("wal: unsupported version %d", version);
    return {};
}

}  // namespace

namespace internal {
// The hook applies to every log of the process; an empty one turns the faults off.
void SetWALFaultHook(base::internal::FileFaultHook h) {
    base::MutexLock l(hookMu);
    hookLocked() = std::move(h);
}
}  // namespace internal

std::string_view String(WALRecordType t) {
    switch (t) {
        case WALRecordType::CreateTable:
            return "CREATE_TABLE";
        case WALRecordType::DropTable:
            return "DROP_TABLE";
        case WALRecordType::Insert:
            return "INSERT";
        case WALRecordType::Update:
            return "UPDATE";
        case WALRecordType::Delete:
            return "DELETE";
        case WALRecordType::Begin:
            return "BEGIN";
        case WALRecordType::Commit:
            return "COMMIT";
        case WALRecordType::Rollback:
            return "ROLLBACK";
        case WALRecordType::Checkpoint:
            return "CHECKPOINT";
    }
    // Reached for a type byte without a name, as recordReader casts the stored byte without
    // checking it.
    return "UNKNOWN";
}

std::string encodeRecord(const WALRecord& r) {
    std::string b;
    b.reserve(33 + r.SQL.size());
    // The length doesn't count its own 4 bytes: the text BEGIN gives 29 + 5 = 34, and 38 bytes in
    // the file.
    put32(b, static_cast<uint32_t>(29 + r.SQL.size()));
    put64(b, r.LSN);
    put64(b, static_cast<uint64_t>(r.Timestamp));
    b.push_back(static_cast<char>(r.Type));
    put32(b, r.TxnID);
    put32(b, static_cast<uint32_t>(r.SQL.size()));
    b += r.SQL;
    put32(b, crc(std::string_view(b).substr(4)));
    return b;
}

Result<uint64_t> loadCheckpointLSN(std::string_view dir) {
    std::string path = std::string(dir) + "/db.ckpt";
    struct stat st;
    // Only a missing file means there is no checkpoint; after another failure ReadFile is tried
    // and its error is reported.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return uint64_t{0};
    auto text = base::ReadFile(path, size_t{1} << 40);
    if (!text.ok()) return base::Errorf("wal: read checkpoint lsn: %w", text.error());
    auto v = base::json::Parse(text.value());
    if (!v.ok()) return base::Errorf("wal: decode checkpoint lsn: %w", v.error());
    const base::json::Value* lsn = v.value().Find("lsn");
    if (lsn == nullptr || lsn->IsNull()) return uint64_t{0};
    auto n = lsn->AsUint64();
    if (!n.ok()) return base::Errorf("wal: decode checkpoint lsn: %w", n.error());
    return n.value();
}

Result<std::unique_ptr<WAL>> WAL::Open(std::string_view dir, WALSyncMode mode) {
    std::string d(dir);
    if (auto r = base::MkdirAll(d, 0755); !r.ok())
        return base::Errorf("wal: mkdir %s: %w", d, r.error());
    std::string path = d + "/db.wal";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return base::Errorf("wal: open %s: %w", path, Error::FromErrno("open", errno));
    std::unique_ptr<WAL> w(new WAL(fd, path, mode));
    // Declared after `w`, so an early return releases the lock before ~WAL takes it again.
    base::MutexLock l(w->mu_);  // not shared yet; taken for the annotations
    uint64_t ckpt = TRY(loadCheckpointLSN(d));
    struct stat st;
    if (::fstat(fd, &st) != 0) return sysErr("stat", path, errno);
    if (st.st_size == 0) {
        TRY(w->writeHeaderLocked());
        // A log emptied after a checkpoint no longer shows which numbers were used, so counting
        // goes on from the checkpoint's.
        w->lsn_ = ckpt;
        return w;
    }
    TRY(validateHeader(fd));
    scanResult s = scanRecords(fd);
    // If the last record has LSN 40 and the checkpoint says 57, the next record gets 58.
    w->lsn_ = std::max(s.maxLSN, ckpt);
    w->nextTxn_ = s.nextTxn;
    // A tail that is cut short or fails its checks is cut off here: records appended behind
    // it would never be read back.
    if (static_cast<uint64_t>(st.st_size) != s.goodEnd) {
        if (::ftruncate(fd, static_cast<off_t>(s.goodEnd)) != 0)
            return sysErr("truncate", path, errno);
        if (mode != WALSyncMode::NoSync) TRY(w->fsyncLocked());
    }
    // The scan didn't move the descriptor's position, and writes go to that position, so it must
    // be put behind the last good record.
    if (::lseek(fd, static_cast<off_t>(s.goodEnd), SEEK_SET) < 0)
        return sysErr("seek", path, errno);
    return w;
}

WAL::~WAL() {
    base::MutexLock l(mu_);
    if (fd_.valid()) (void)flushLocked();  // a log dropped without Close keeps what it can
}

Result<void> WAL::writeLocked(std::string_view bytes) {
    while (!bytes.empty()) {
        if (int e = fault(base::FileStep::Write, path_); e != 0) return sysErr("write", path_, e);
        ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return sysErr("write", path_, errno);
        }
        // A write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> WAL::flushLocked() {
    if (writeErr_) return *writeErr_;
    if (buf_.empty()) return {};
    auto r = writeLocked(buf_);
    if (!r.ok()) {
        // Part of the buffer may already be in the file, and writing it again would repeat those
        // bytes. So the error is kept, and later flushes and appends return it until Truncate
        // empties the file.
        writeErr_ = r.error();
        return r.error();
    }
    buf_.clear();
    return {};
}

Result<void> WAL::fsyncLocked() {
    if (int e = fault(base::FileStep::Sync, path_); e != 0) return sysErr("fsync", path_, e);
    if (::fdatasync(fd_.get()) != 0) return sysErr("fsync", path_, errno);
    return {};
}

Result<void> WAL::writeHeaderLocked() {
    std::string h;
    put32(h, kWALMagic);
    put16(h, kWALVersion);
    put16(h, 0);
    // The header takes the same path as the records and must come first, so the buffer has to be
    // empty here, as it is in a new log and after Truncate clears it.
    buf_ += h;
    if (auto r = flushLocked(); !r.ok()) return base::Errorf("wal: write header: %w", r.error());
    return {};
}

// Returns the record's LSN. Unless the mode is EveryAppend, the record may still be only in the
// buffer, and the caller needs Sync to get it to the file.
Result<uint64_t> WAL::Append(WALRecordType type, uint32_t txn, std::string_view sql) {
    if (sql.size() > kWALMaxText)
        return base::Errorf("wal: statement of %d bytes exceeds the record limit of %d", sql.size(),
                            kWALMaxText);
    base::MutexLock l(mu_);
    // Taken under the same lock as the write to the buffer, so records stand in the file in the
    // order of their numbers.
    uint64_t lsn = ++lsn_;
    WALRecord rec{lsn, base::Now().UnixNano(), type, txn, std::string(sql)};
    if (writeErr_) return *writeErr_;
    buf_ += encodeRecord(rec);
    if (buf_.size() >= kWriterSize) TRY(flushLocked());
    if (mode_ == WALSyncMode::EveryAppend) {
        TRY(flushLocked());
        TRY(fsyncLocked());
    }
    return lsn;
}

Result<void> WAL::Sync() {
    base::MutexLock l(mu_);
    TRY(flushLocked());
    if (mode_ == WALSyncMode::NoSync) return {};
    return fsyncLocked();
}

uint32_t WAL::AllocTxnID() {
    base::MutexLock l(mu_);
    return nextTxn_++;
}

uint64_t WAL::LSN() {
    base::MutexLock l(mu_);
    return lsn_;
}

std::vector<WALRecord> WAL::ReadAll(std::optional<Error>& err) {
    base::MutexLock l(mu_);
    std::vector<WALRecord> out;
    err.reset();
    // The reader sees only the file, so buffered records have to be written first.
    if (auto r = flushLocked(); !r.ok()) {
        err = r.error();
        return out;
    }
    recordReader rd(fd_.get(), kWALHeaderSize);
    for (;;) {
        WALRecord rec;
        auto s = rd.next(rec, err);
        // A log that ends cleanly or inside a record leaves `err` empty; a damaged record sets it.
        // The records before that point are returned either way.
        if (s != recordReader::Status::Ok) break;
        out.push_back(std::move(rec));
    }
    return out;
}

Result<void> WAL::Truncate() {
    base::MutexLock l(mu_);
    // Buffered records are dropped, not written. The LSN and the transaction counter stay, so
    // numbers are not used twice.
    buf_.clear();
    writeErr_.reset();
    if (::ftruncate(fd_.get(), 0) != 0) return sysErr("truncate", path_, errno);
    // Cutting the file doesn't move the write position; without the seek the header would land at
    // the old offset, behind a gap of zeros.
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return sysErr("seek", path_, errno);
    return writeHeaderLocked();
}

Result<void> WAL::Close() {
    base::MutexLock l(mu_);
    TRY(flushLocked());
    // Released before the close, so the destructor finds no valid descriptor and doesn't flush
    // again.
    int fd = fd_.release();
    if (::close(fd) != 0) return sysErr("close", path_, errno);
    return {};
}

}  // namespace zelko::db
