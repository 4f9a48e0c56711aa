#include "storage/objstore/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/thread_annotations.h"

// The commit of a put, in order, with the key's write lock held (steps 2 to 6):
//   1. the new bytes go to a ".put-" temporary in the bucket directory (no lock);
//   2. a crashed earlier commit of the key is settled (settleLocked);
//   3. the new digest is written durably as the key's pending digest (".sha256n-");
//   4. the history step links the current version and appends the log line;
//   5. the temporary is synced and renamed over the object, the directory synced;
//   6. the sidecar is written durably, then the pending digest removed.
// A crash between 5 and 6 leaves the new object with the old sidecar but the new pending
// digest, which readers accept and the next write or scrub of the key settles. So a crash
// at any point leaves the old object or the new one, each with a digest that matches it.

namespace zelko::objstore {

namespace {

constexpr size_t kChunk = 256 << 10;
constexpr size_t kDigestLimit = 256;
constexpr size_t kLogLimit = size_t{1} << 30;
constexpr std::string_view kSumPrefix = ".sha256-";
constexpr std::string_view kPendingPrefix = ".sha256n-";
const base::TempName kTemp{".put-", ""};

base::Error errnoError(std::string_view op, std::string_view path, int err) {
    return base::Error::FromErrno(std::string(op) + " " + std::string(path), err);
}

std::string hexDigest(const base::crypto::Sha256Hasher& h) {
    const auto sum = h.Sum();
    return base::HexEncode(std::span<const uint8_t>(sum.data(), sum.size()));
}

// The file's content, or empty for any failure or when it is larger than a digest (a
// missing or unreadable digest verifies nothing). One open and no stat (base's bounded read):
// it runs on every read.
std::string readSmall(const std::string& path) {
    auto r = base::ReadFile(path, kDigestLimit);
    return r.ok() ? r.release_value() : std::string();
}

// A piece buffer of `n` bytes left uninitialised: every byte of it is read into before it is
// used.
std::unique_ptr<char[]> pieceBuffer(size_t n = kChunk) {
    return std::make_unique_for_overwrite<char[]>(n);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

base::Result<void> syncDir(const std::string& dir) {
    base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return errnoError("open", dir, errno);
    if (::fsync(fd.get()) != 0) return errnoError("sync", dir, errno);
    return {};
}

// Creates `dir` when missing and syncs its parent, so a new directory survives a crash.
base::Result<void> mkdirSynced(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0755) == 0) {
        const size_t slash = dir.rfind('/');
        return syncDir(slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash));
    }
    if (errno == EEXIST) return {};
    if (errno == ENOENT) {
        TRY(base::MkdirAll(dir, 0755));
        return {};
    }
    return errnoError("mkdir", dir, errno);
}

base::Result<void> writeDurable(const std::string& target, std::string_view data) {
    return base::WriteFileDurable(target, data, 0600, kTemp);
}

// The digest of a whole file, read through one open; `st` is its version as opened.
struct fileDigest {
    std::string digest;
    struct stat st;
    base::Time opened;
    int64_t read = 0;  // the bytes hashed
};

base::Result<fileDigest> hashFile(const std::string& path) {
    fileDigest out{};
    out.opened = base::Now();
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return errnoError("open", path, errno);
    if (::fstat(fd.get(), &out.st) != 0) return errnoError("stat", path, errno);
    base::crypto::Sha256Hasher h;
    const auto buf = pieceBuffer();
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.get(), kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoError("read", path, errno);
        if (n == 0) break;
        h.Update(std::string_view(buf.get(), size_t(n)));
        out.read += n;
    }
    out.digest = hexDigest(h);
    return out;
}

// Whether two stats describe one version of one file.
bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file versions whose whole read matched a digest the store accepted, with that digest:
// a later read of the same version may send the file without hashing it again. A version is
// a file (device, inode) with its size, modification and change time; any write changes one
// of them, and a version seen changed is forgotten. Only versions whose change time was
// kSettledAfter in the past when they were opened are kept, so a write within one tick of the
// file system's clock cannot hide behind times that look the same. Safe for concurrent use.
class checkedVersions {
  public:
    // The digest a whole read of this version matched, or empty.
    std::string Lookup(const struct stat& st) {
        base::MutexLock l(mu_);
        auto it = byFile_.find(fileId{st.st_dev, st.st_ino});
        if (it == byFile_.end()) return {};
        if (!sameVersion(it->second.st, st)) {
            order_.erase(it->second.use);
            byFile_.erase(it);
            return {};
        }
        order_.splice(order_.end(), order_, it->second.use);
        return it->second.digest;
    }

    // Records that all `read` bytes of the version `st`, opened at `opened`, hash to `digest`,
    // a digest the store accepted.
    void Remember(const struct stat& st, base::Time opened, int64_t read, std::string digest) {
        if (read != int64_t(st.st_size) || !settled(st, opened)) return;
        base::MutexLock l(mu_);
        const fileId id{st.st_dev, st.st_ino};
        if (auto it = byFile_.find(id); it != byFile_.end()) {
            it->second.st = st;
            it->second.digest = std::move(digest);
            order_.splice(order_.end(), order_, it->second.use);
            return;
        }
        if (byFile_.size() >= kRememberedChecks) {
            byFile_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(id);
        byFile_.emplace(id, entry{st, std::move(digest), std::prev(order_.end())});
    }

    // Drops the file's entry, whatever version it holds.
    void Forget(const struct stat& st) {
        base::MutexLock l(mu_);
        auto it = byFile_.find(fileId{st.st_dev, st.st_ino});
        if (it == byFile_.end()) return;
        order_.erase(it->second.use);
        byFile_.erase(it);
    }

  private:
    struct fileId {
        dev_t dev;
        ino_t ino;
        bool operator==(const fileId&) const = default;
    };
    struct fileIdHash {
        size_t operator()(const fileId& f) const {
            return std::hash<uint64_t>{}(uint64_t(f.ino) * 0x9e3779b97f4a7c15ULL ^ uint64_t(f.dev));
        }
    };
    struct entry {
        struct stat st;
        std::string digest;
        std::list<fileId>::iterator use;  // its place in order_
    };

    static bool settled(const struct stat& st, base::Time opened) {
        return base::Time::Unix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec) <=
               opened.Add(-kSettledAfter);
    }

    base::Mutex mu_;
    std::unordered_map<fileId, entry, fileIdHash> byFile_ GUARDED_BY(mu_);
    std::list<fileId> order_ GUARDED_BY(mu_);  // least recently used first
};

base::Time mtimeOf(const struct stat& st) {
    return base::Time::Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// The entries of a directory; a failure to open it gives the open error.
base::Result<std::vector<std::string>> readDir(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return errnoError("open", dir, errno);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

// One object file of a bucket directory.
struct objectEntry {
    std::string name;  // escaped
    struct stat st;
};

// The object files of a bucket directory: hidden names, directories and entries whose
// information cannot be read are left out; an unreadable directory gives its error.
base::Result<std::vector<objectEntry>> objectEntries(const std::string& dir) {
    auto names = TRY(readDir(dir));
    std::vector<objectEntry> out;
    for (std::string& n : names) {
        if (n.front() == '.') continue;
        objectEntry e{std::move(n), {}};
        if (::stat((dir + "/" + e.name).c_str(), &e.st) != 0 || S_ISDIR(e.st.st_mode)) continue;
        out.push_back(std::move(e));
    }
    return out;
}

bool isDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads a file and checks what it read against the accepted digests when it reaches the
// end; no accepted digest means nothing is checked. A whole read that matches is remembered
// in `checked` for the version opened. `known` is set when that version was already checked.
class verifyReader final : public ObjectStream {
  public:
    verifyReader(base::Fd fd, const struct stat& st, base::Time opened,
                 std::vector<std::string> want, std::shared_ptr<checkedVersions> checked,
                 bool known)
        : fd_(std::move(fd)),
          st_(st),
          opened_(opened),
          want_(std::move(want)),
          checked_(std::move(checked)),
          known_(known) {}

    int64_t Size() const override { return st_.st_size; }
    int CheckedFile() const override { return known_ ? fd_.get() : -1; }
    bool Unchanged() const override {
        struct stat now;
        return fd_.valid() && ::fstat(fd_.get(), &now) == 0 && sameVersion(now, st_);
    }

    base::Result<size_t> Read(char* buf, size_t n) override {
        if (!fd_.valid())
            return base::Error::New("disk: read of a closed object",
                                    base::ErrorCode::InvalidArgument);
        for (;;) {
            const ssize_t r = ::read(fd_.get(), buf, n);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return base::Error::FromErrno("disk: read", errno);
            if (r > 0) {
                h_.Update(std::string_view(buf, size_t(r)));
                read_ += r;
                return size_t(r);
            }
            break;
        }
        if (!ended_) {
            ended_ = true;
            const std::string digest = hexDigest(h_);
            mismatch_ =
                !want_.empty() && std::find(want_.begin(), want_.end(), digest) == want_.end();
            if (mismatch_) {
                checked_->Forget(st_);
            } else if (!want_.empty()) {
                checked_->Remember(st_, opened_, read_, digest);
            }
        }
        if (mismatch_) return ErrChecksum();
        return size_t{0};
    }

  private:
    base::Fd fd_;
    const struct stat st_;
    const base::Time opened_;
    const std::vector<std::string> want_;
    const std::shared_ptr<checkedVersions> checked_;
    const bool known_;
    base::crypto::Sha256Hasher h_;
    int64_t read_ = 0;
    bool ended_ = false;
    bool mismatch_ = false;
};

base::Result<std::string> readAll(ObjectStream& s) {
    std::string out;
    if (s.Size() > 0) out.reserve(size_t(s.Size()));
    // One byte more than the object, so that a small one ends in one piece.
    const size_t chunk = size_t(std::min<int64_t>(std::max<int64_t>(s.Size(), 0) + 1, kChunk));
    const auto buf = pieceBuffer(chunk);
    for (;;) {
        auto n = s.Read(buf.get(), chunk);
        if (!n.ok()) return n.error();
        if (*n == 0) return out;
        out.append(buf.get(), *n);
    }
}

// One parsed line of a bucket's history log.
struct undoRec {
    int64_t tid = 0;
    std::string op;
    std::string key;  // unescaped
    bool preserved = false;
};

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' ||
                                   line[i] == '\v' || line[i] == '\f'))
            ++i;
        size_t j = i;
        while (j < line.size() && !(line[j] == ' ' || line[j] == '\t' || line[j] == '\r' ||
                                    line[j] == '\v' || line[j] == '\f'))
            ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// What an as-of read resolves to: the file and the digests it is checked against.
struct resolved {
    std::string file;
    std::vector<std::string> sums;  // paths of digest files
};

class fsStore final : public Store {
  public:
    explicit fsStore(std::string root) : root_(std::move(root)) {
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    }

    base::Result<void> Delete(std::string_view bucket, std::string_view key) override;
    base::Result<int64_t> Expire(base::Time now) override;
    base::Result<std::string> Get(std::string_view bucket, std::string_view key) override {
        auto s = TRY(GetStream(bucket, key));
        return readAll(*s);
    }
    base::Result<std::string> GetAsOf(std::string_view bucket, std::string_view key,
                                      base::Time at) override {
        auto s = TRY(GetStreamAsOf(bucket, key, at));
        return readAll(*s);
    }
    base::Result<std::unique_ptr<ObjectStream>> GetStreamAsOf(std::string_view bucket,
                                                              std::string_view key,
                                                              base::Time at) override;
    base::Result<std::unique_ptr<ObjectStream>> GetStream(std::string_view bucket,
                                                          std::string_view key) override;
    base::Result<std::vector<Info>> List() override;
    base::Result<std::vector<Info>> ListAsOf(std::string_view bucket, base::Time at) override;
    std::string Meta(std::string_view name) override {
        return std::string(
            base::strconv::TrimSpace(readSmallMeta(root_ + "/.meta-" + std::string(name))));
    }
    base::Result<void> Put(std::string_view bucket, std::string_view key,
                           std::string_view data) override;
    base::Result<int64_t> PutStream(std::string_view bucket, std::string_view key,
                                    base::Reader& in) override;
    base::Result<ScrubReport> Scrub() override;
    base::Result<int64_t> RemoveTemporaries() override;
    base::Result<void> SetMeta(std::string_view name, std::string_view value) override;
    base::Result<void> SetTTL(std::string_view bucket, base::Duration ttl) override {
        return setDuration(bucket, ".ttl", ttl);
    }
    base::Result<void> SetUndoTTL(std::string_view bucket, base::Duration ttl) override {
        return setDuration(bucket, ".undo.ttl", ttl);
    }
    std::pair<base::Duration, bool> TTL(std::string_view bucket) override {
        return readDuration(bucketDir(bucket) + "/.ttl");
    }
    std::map<std::string, base::Duration> TTLs() override;
    std::pair<base::Duration, bool> UndoTTL(std::string_view bucket) override {
        auto d = readDuration(bucketDir(bucket) + "/.undo.ttl");
        if (!d.second) d.first = kDefaultUndoTTL;
        return d;
    }
    base::Result<void> CheckHistorySupport() override;

  private:
    static constexpr size_t kStripes = 256;

    std::string bucketDir(std::string_view b) const { return root_ + "/" + std::string(b); }
    std::string path(std::string_view b, std::string_view ek) const {
        return bucketDir(b) + "/" + std::string(ek);
    }
    std::string sumPath(std::string_view b, std::string_view ek) const {
        return bucketDir(b) + "/" + std::string(kSumPrefix) + std::string(ek);
    }
    std::string pendingPath(std::string_view b, std::string_view ek) const {
        return bucketDir(b) + "/" + std::string(kPendingPrefix) + std::string(ek);
    }
    std::string undoDir(std::string_view b) const { return bucketDir(b) + "/.undo"; }
    std::string undoPath(std::string_view b, int64_t tid, std::string_view ek) const {
        return undoDir(b) + "/" + std::to_string(tid) + "-" + std::string(ek);
    }
    std::string undoSumPath(std::string_view b, int64_t tid, std::string_view ek) const {
        return undoDir(b) + "/" + std::string(kSumPrefix) + std::to_string(tid) + "-" +
               std::string(ek);
    }

    // Empty names and a "/" in a bucket are refused as well: they would leave the bucket
    // directory.
    static bool badName(std::string_view b, std::string_view key) {
        return b.empty() || key.empty() || b.front() == '.' ||
               b.find('/') != std::string_view::npos || EscapeKey(key).front() == '.';
    }
    static std::string readSmallMeta(const std::string& p) {
        auto r = base::ReadFile(p, 1 << 20);
        return r.ok() ? r.release_value() : std::string();
    }

    base::Mutex& keyLock(std::string_view b, std::string_view ek) {
        std::string id(b);
        id += '/';
        id += ek;
        return stripes_[std::hash<std::string>{}(id) % kStripes];
    }

    base::Result<void> ensureBucket(std::string_view b) {
        TRY(mkdirSynced(root_));
        return mkdirSynced(bucketDir(b));
    }

    void settle(std::string_view b, std::string_view ek, const std::string* have = nullptr);
    base::Result<void> preserveVersion(std::string_view b, std::string_view ek,
                                       std::string_view op);
    std::vector<undoRec> readUndoLog(std::string_view b);
    std::optional<resolved> resolveAsOf(std::string_view b, std::string_view key,
                                        const std::vector<undoRec>& log, base::Time at);
    base::Result<std::unique_ptr<ObjectStream>> openVerified(const std::string& file,
                                                             const std::vector<std::string>& sums,
                                                             const std::vector<std::string>& after);
    int64_t expireUndo(base::Time now);
    base::Result<void> setDuration(std::string_view bucket, std::string_view name,
                                   base::Duration d);
    static std::pair<base::Duration, bool> readDuration(const std::string& p) {
        auto d = ParseDurationText(readSmallMeta(p));
        if (!d.ok() || d->count() <= 0) return {base::Duration(0), false};
        return {*d, true};
    }

    std::string root_;
    std::array<base::Mutex, kStripes> stripes_;
    // Shared with the streams, which record what their whole reads matched.
    const std::shared_ptr<checkedVersions> checked_ = std::make_shared<checkedVersions>();
};

// Finishes a commit that a crash cut between the rename and the sidecar: when a pending
// digest is left and matches the object, it becomes the sidecar. Runs with the key's lock.
// `have` is the object's digest when the caller has just hashed it; else it is hashed here
// when needed.
void fsStore::settle(std::string_view b, std::string_view ek, const std::string* have) {
    const std::string pending = pendingPath(b, ek);
    const std::string want = readSmall(pending);
    if (want.empty() && !exists(pending)) return;
    const std::string sum = sumPath(b, ek);
    if (!want.empty() && readSmall(sum) != want) {
        std::string digest;
        if (have != nullptr) {
            digest = *have;
        } else if (auto h = hashFile(path(b, ek)); h.ok()) {
            digest = std::move(h->digest);
        }
        if (digest == want && !writeDurable(sum, want).ok()) return;
    }
    ::unlink(pending.c_str());
}

base::Result<int64_t> fsStore::PutStream(std::string_view bucket, std::string_view key,
                                         base::Reader& in) {
    if (badName(bucket, key)) return ErrBadName();
    TRY(ensureBucket(bucket));
    const std::string ek = EscapeKey(key);
    const std::string target = path(bucket, ek);
    auto file = TRY(base::DurableFile::Create(target, kTemp));
    base::crypto::Sha256Hasher h;
    int64_t n = 0;
    const auto buf = pieceBuffer();
    for (;;) {
        const size_t got = TRY(in.Read(buf.get(), kChunk));
        if (got == 0) break;
        const std::string_view piece(buf.get(), got);
        h.Update(piece);
        TRY(file.Write(piece));
        n += int64_t(got);
    }
    const std::string digest = hexDigest(h);

    base::MutexLock lock(keyLock(bucket, ek));
    settle(bucket, ek);
    const std::string pending = pendingPath(bucket, ek);
    if (auto r = writeDurable(pending, digest); !r.ok()) {
        ::unlink(pending.c_str());
        return r.error();
    }
    if (auto r = preserveVersion(bucket, ek, "put"); !r.ok()) {
        ::unlink(pending.c_str());
        return r.error();
    }
    if (auto r = file.Commit(0600); !r.ok()) {
        // A failed directory sync after the rename leaves the new bytes in place; their
        // pending digest stays so they still verify.
        if (readSmall(sumPath(bucket, ek)) == digest || !exists(target)) ::unlink(pending.c_str());
        return r.error();
    }
    TRY(writeDurable(sumPath(bucket, ek), digest));
    ::unlink(pending.c_str());
    return n;
}

base::Result<void> fsStore::Put(std::string_view bucket, std::string_view key,
                                std::string_view data) {
    class viewReader final : public base::Reader {
      public:
        explicit viewReader(std::string_view d) : d_(d) {}
        base::Result<size_t> Read(char* buf, size_t n) override {
            n = std::min(n, d_.size());
            std::copy_n(d_.data(), n, buf);
            d_.remove_prefix(n);
            return n;
        }

      private:
        std::string_view d_;
    } r(data);
    TRY(PutStream(bucket, key, r));
    return {};
}

base::Result<std::unique_ptr<ObjectStream>> fsStore::openVerified(
    const std::string& file, const std::vector<std::string>& before,
    const std::vector<std::string>& after) {
    // Digests read before the open and after it: a write of the key that commits between
    // them replaces the sidecar after the object and removes its pending digest only once
    // the sidecar is written, so whichever file was opened, one of these describes it.
    std::vector<std::string> want;
    auto add = [&](const std::string& p) {
        std::string d = readSmall(p);
        if (!d.empty() && std::find(want.begin(), want.end(), d) == want.end()) want.push_back(d);
    };
    for (const auto& p : before) add(p);
    const base::Time opened = base::Now();
    base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return ErrNotFound();
        return errnoError("open", file, errno);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errnoError("stat", file, errno);
    if (S_ISDIR(st.st_mode)) return ErrNotFound();
    // A version whose whole read already matched one of these digests needs no second hash.
    // A digest read before the open that names it is enough, as it is for a hashed read.
    const std::string known = checked_->Lookup(st);
    auto accepted = [&] {
        return !known.empty() && std::find(want.begin(), want.end(), known) != want.end();
    };
    if (!accepted()) {
        for (const auto& p : after) add(p);
    }
    return std::unique_ptr<ObjectStream>(
        new verifyReader(std::move(fd), st, opened, std::move(want), checked_, accepted()));
}

base::Result<std::unique_ptr<ObjectStream>> fsStore::GetStream(std::string_view bucket,
                                                               std::string_view key) {
    if (badName(bucket, key)) return ErrBadName();
    const std::string ek = EscapeKey(key);
    const std::string sum = sumPath(bucket, ek);
    return openVerified(path(bucket, ek), {sum}, {pendingPath(bucket, ek), sum});
}

base::Result<void> fsStore::Delete(std::string_view bucket, std::string_view key) {
    if (badName(bucket, key)) return ErrBadName();
    const std::string ek = EscapeKey(key);
    const std::string target = path(bucket, ek);
    base::MutexLock lock(keyLock(bucket, ek));
    if (!exists(target)) return {};
    settle(bucket, ek);
    TRY(preserveVersion(bucket, ek, "delete"));
    // The object goes before its sidecar, so a crash never leaves it unverified.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
        return errnoError("remove", target, errno);
    ::unlink(sumPath(bucket, ek).c_str());
    return syncDir(bucketDir(bucket));
}

base::Result<std::vector<Info>> fsStore::List() {
    std::vector<Info> out;
    auto buckets = readDir(root_);
    if (!buckets.ok()) {
        if (buckets.error().Errno() == ENOENT) return out;
        return buckets.error();
    }
    for (const std::string& b : *buckets) {
        const std::string dir = bucketDir(b);
        if (!isDir(dir)) continue;
        auto entries = objectEntries(dir);
        if (!entries.ok()) continue;
        for (const objectEntry& e : *entries)
            out.push_back(Info{b, UnescapeKey(e.name), int64_t(e.st.st_size), mtimeOf(e.st)});
    }
    std::sort(out.begin(), out.end(),
              [](const Info& a, const Info& b) { return a.Modified > b.Modified; });
    return out;
}

base::Result<int64_t> fsStore::RemoveTemporaries() {
    int64_t removed = 0;
    auto buckets = readDir(root_);
    if (!buckets.ok()) {
        if (buckets.error().Errno() == ENOENT) return removed;
        return buckets.error();
    }
    for (const std::string& b : *buckets) {
        const std::string dir = bucketDir(b);
        if (!isDir(dir)) continue;
        auto names = readDir(dir);
        if (!names.ok()) continue;
        for (const std::string& name : *names) {
            if (!name.starts_with(kTemp.prefix)) continue;
            if (::unlink((dir + "/" + name).c_str()) == 0) ++removed;
        }
    }
    return removed;
}

base::Result<ScrubReport> fsStore::Scrub() {
    ScrubReport report;
    auto all = List();
    if (!all.ok()) return all.error();
    for (const Info& o : *all) {
        const std::string ek = EscapeKey(o.Key);
        const std::string name = o.Bucket + "/" + o.Key;
        // Under the key's lock, so an adoption never records a digest of bytes a concurrent
        // write has just replaced.
        base::MutexLock lock(keyLock(o.Bucket, ek));
        // One read of the object serves the settling and the check.
        auto have = hashFile(path(o.Bucket, ek));
        settle(o.Bucket, ek, have.ok() ? &have->digest : nullptr);
        if (!have.ok()) {
            report.Corrupt.push_back(name);
            continue;
        }
        const std::string sum = sumPath(o.Bucket, ek);
        auto side = base::ReadFile(sum, kDigestLimit);
        if (!side.ok() && side.error().Errno() == ENOENT) {
            if (writeDurable(sum, have->digest).ok()) ++report.Adopted;
            continue;
        }
        if (side.ok() && *side == have->digest) {
            ++report.Checked;
            checked_->Remember(have->st, have->opened, have->read, have->digest);
        } else {
            report.Corrupt.push_back(name);
        }
    }
    return report;
}

base::Result<void> fsStore::setDuration(std::string_view bucket, std::string_view name,
                                        base::Duration d) {
    if (bucket.empty() || bucket.front() == '.' || bucket.find('/') != std::string_view::npos)
        return ErrBadName();
    const std::string p = bucketDir(bucket) + "/" + std::string(name);
    if (d.count() <= 0) {
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) return errnoError("remove", p, errno);
        return {};
    }
    TRY(ensureBucket(bucket));
    return writeDurable(p, DurationText(d));
}

std::map<std::string, base::Duration> fsStore::TTLs() {
    std::map<std::string, base::Duration> out;
    auto buckets = readDir(root_);
    if (!buckets.ok()) return out;
    for (const std::string& b : *buckets) {
        if (!isDir(bucketDir(b))) continue;
        if (auto t = TTL(b); t.second) out[b] = t.first;
    }
    return out;
}

base::Result<int64_t> fsStore::Expire(base::Time now) {
    auto buckets = readDir(root_);
    if (!buckets.ok()) {
        if (buckets.error().Errno() == ENOENT) return int64_t{0};
        return buckets.error();
    }
    int64_t removed = 0;
    for (const std::string& b : *buckets) {
        const std::string dir = bucketDir(b);
        if (!isDir(dir)) continue;
        auto ttl = TTL(b);
        if (!ttl.second) continue;
        const base::Time cutoff = now.Add(-ttl.first);
        auto entries = objectEntries(dir);
        if (!entries.ok()) continue;
        for (const objectEntry& e : *entries) {
            if (mtimeOf(e.st) < cutoff && Delete(b, UnescapeKey(e.name)).ok()) ++removed;
        }
    }
    return removed + expireUndo(now);
}

base::Result<void> fsStore::SetMeta(std::string_view name, std::string_view value) {
    TRY(mkdirSynced(root_));
    const std::string p = root_ + "/.meta-" + std::string(name);
    if (value.empty()) {
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) return errnoError("remove", p, errno);
        return {};
    }
    return writeDurable(p, value);
}

base::Result<void> fsStore::CheckHistorySupport() {
    TRY(mkdirSynced(root_));
    const std::string probe = root_ + "/.linkcheck-" + std::to_string(NextTid());
    const std::string linked = probe + "-link";
    base::Fd fd(::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd.valid()) return errnoError("create", probe, errno);
    fd.reset();
    const int rc = ::link(probe.c_str(), linked.c_str());
    const int err = errno;
    ::unlink(linked.c_str());
    ::unlink(probe.c_str());
    if (rc != 0) {
        return base::Error::WithCause(
                   base::Sprintf(
                       "disk: the file system of %s cannot hard-link files, which the version "
                       "history needs; put the store on one that can (ext4, xfs, btrfs, tmpfs)",
                       root_),
                   base::Error::FromErrno("link", err))
            .WithCode(base::ErrorCode::Unsupported);
    }
    return {};
}

// Version history: hard links of replaced versions under ".undo" and a synced log line per
// change, read back by the as-of operations.

base::Result<void> fsStore::preserveVersion(std::string_view b, std::string_view ek,
                                            std::string_view op) {
    const int64_t tid = NextTid();
    const std::string current = path(b, ek);
    const bool preserved = exists(current);
    if (preserved) {
        TRY(mkdirSynced(undoDir(b)));
        const std::string version = undoPath(b, tid, ek);
        if (::link(current.c_str(), version.c_str()) != 0) {
            return base::Error::FromErrno("link " + current + " " + version, errno);
        }
        ::link(sumPath(b, ek).c_str(), undoSumPath(b, tid, ek).c_str());
        TRY(syncDir(undoDir(b)));
    }
    const std::string line = base::Sprintf("%d %s %s %t\n", tid, op, ek, preserved);
    return base::AppendSynced(bucketDir(b) + "/.undo.log", line, 0644);
}

std::vector<undoRec> fsStore::readUndoLog(std::string_view b) {
    std::vector<undoRec> out;
    auto text = base::ReadFile(bucketDir(b) + "/.undo.log", kLogLimit);
    if (!text.ok()) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        const auto f = fields(line);
        if (f.size() != 4) continue;
        auto tid = base::strconv::ParseInt(f[0], 10, 64);
        if (!tid.ok()) continue;
        out.push_back(undoRec{*tid, std::string(f[1]), UnescapeKey(f[2]), f[3] == "true"});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const undoRec& x, const undoRec& y) { return x.tid < y.tid; });
    return out;
}

std::optional<resolved> fsStore::resolveAsOf(std::string_view b, std::string_view key,
                                             const std::vector<undoRec>& log, base::Time at) {
    const std::string ek = EscapeKey(key);
    const std::string current = path(b, ek);
    const resolved live{current, {sumPath(b, ek)}};
    std::vector<const undoRec*> recs;
    for (const undoRec& r : log)
        if (r.key == key) recs.push_back(&r);
    if (recs.empty()) return exists(current) ? std::optional<resolved>(live) : std::nullopt;
    const int64_t t = at.UnixNano();
    if (t < recs.front()->tid) return std::nullopt;
    for (const undoRec* r : recs) {
        if (r->tid <= t) continue;
        const std::string version = undoPath(b, r->tid, ek);
        if (!r->preserved || !exists(version)) return std::nullopt;
        return resolved{version, {undoSumPath(b, r->tid, ek)}};
    }
    return exists(current) ? std::optional<resolved>(live) : std::nullopt;
}

base::Result<std::unique_ptr<ObjectStream>> fsStore::GetStreamAsOf(std::string_view bucket,
                                                                   std::string_view key,
                                                                   base::Time at) {
    if (badName(bucket, key)) return ErrBadName();
    auto r = resolveAsOf(bucket, key, readUndoLog(bucket), at);
    if (!r) return ErrNotFound();
    const bool live = r->file == path(bucket, EscapeKey(key));
    std::vector<std::string> after = r->sums;
    if (live) after.insert(after.begin(), pendingPath(bucket, EscapeKey(key)));
    auto s = openVerified(r->file, r->sums, after);
    if (!s.ok()) return ErrNotFound();
    return s;
}

base::Result<std::vector<Info>> fsStore::ListAsOf(std::string_view bucket, base::Time at) {
    const std::vector<undoRec> log = readUndoLog(bucket);
    std::set<std::string> keys;
    for (const undoRec& r : log) keys.insert(r.key);
    auto entries = objectEntries(bucketDir(bucket));
    if (!entries.ok() && entries.error().Errno() != ENOENT) return entries.error();
    if (entries.ok()) {
        for (const objectEntry& e : *entries) keys.insert(UnescapeKey(e.name));
    }
    std::vector<Info> out;
    for (const std::string& k : keys) {
        auto r = resolveAsOf(bucket, k, log, at);
        if (!r) continue;
        struct stat st;
        if (::stat(r->file.c_str(), &st) != 0) continue;
        out.push_back(Info{std::string(bucket), k, int64_t(st.st_size), mtimeOf(st)});
    }
    return out;  // std::set gives byte order
}

int64_t fsStore::expireUndo(base::Time now) {
    auto buckets = readDir(root_);
    if (!buckets.ok()) return 0;
    int64_t removed = 0;
    for (const std::string& b : *buckets) {
        if (!isDir(bucketDir(b))) continue;
        const int64_t cutoff = now.Add(-UndoTTL(b).first).UnixNano();
        const std::string dir = undoDir(b);
        auto names = readDir(dir);
        if (!names.ok()) continue;
        for (const std::string& n : *names) {
            std::string_view id = n;
            if (id.substr(0, kSumPrefix.size()) == kSumPrefix) id.remove_prefix(kSumPrefix.size());
            const size_t dash = id.find('-');
            if (dash == std::string_view::npos) continue;
            auto tid = base::strconv::ParseInt(id.substr(0, dash), 10, 64);
            if (!tid.ok() || *tid >= cutoff) continue;
            if (::unlink((dir + "/" + n).c_str()) == 0 && n.front() != '.') ++removed;
        }
    }
    return removed;
}

}  // namespace

const base::Error& ErrBadName() {
    static const base::Error e =
        base::Error::New("disk: names must not start with '.'", base::ErrorCode::InvalidArgument);
    return e;
}
const base::Error& ErrNotFound() {
    static const base::Error e =
        base::Error::New("disk: object not found", base::ErrorCode::NotFound);
    return e;
}
const base::Error& ErrChecksum() {
    static const base::Error e =
        base::Error::New("disk: object failed checksum verification", base::ErrorCode::Malformed);
    return e;
}

std::string EscapeKey(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        if (c == '/') {
            out += "%2F";
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapeKey(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, 3, "%2F") == 0) {
            out += '/';
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

std::string DurationText(base::Duration d) {
    return base::FormatDuration(d);
}

base::Result<base::Duration> ParseDurationText(std::string_view text) {
    return base::ParseDuration(base::strconv::TrimSpace(text));
}

namespace {
base::Mutex tidMu;
int64_t lastTid GUARDED_BY(tidMu) = 0;
}  // namespace

int64_t NextTid() {
    base::MutexLock lock(tidMu);
    const int64_t now = base::Now().UnixNano();
    lastTid = now > lastTid ? now : lastTid + 1;
    return lastTid;
}

std::unique_ptr<Store> NewFS(std::string root) {
    return std::make_unique<fsStore>(std::move(root));
}

}  // namespace zelko::objstore
