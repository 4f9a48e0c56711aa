#pragma once

// Files: durable whole-file writes, synced appends, bounded reads, and opening paths that
// cannot escape a root directory. Every descriptor is opened O_CLOEXEC. Errors read
// "file: <operation> <path>: <cause>", with the code of the errno behind them.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::base {

// A file descriptor that is closed when its owner goes away.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor (if any) and holds `fd` instead.
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Writes all of `bytes` to `fd`, retrying partial writes and EINTR; a write that makes no
// progress fails with EIO. Errors read "file: write <path>: <cause>" and keep the errno.
Result<void> WriteAll(int fd, std::string_view bytes, std::string_view path);

// How the temporary file of a durable write is named: prefix, random digits, suffix.
struct TempName {
    std::string prefix;
    std::string suffix = ".tmp";
};

// Replaces `path` with `bytes` so that a reader or a crash sees the old content or the new,
// never a mixture: a temporary file in the same directory (created exclusively, mode 0600)
// is written, synced, given `mode`, renamed over the target, and the directory is synced.
// On a failure before the rename the target is untouched and the temporary removed; a
// failure to sync the directory afterwards is still reported. The default temporary name is
// "." + the target's name + "-" digits ".tmp".
Result<void> WriteFileDurable(std::string_view path, std::string_view bytes, mode_t mode);
Result<void> WriteFileDurable(std::string_view path, std::string_view bytes, mode_t mode,
                              const TempName& temp);

// A durable replacement written in pieces: Create opens the temporary beside the target,
// Write appends to it, Commit syncs it, gives it `mode` and renames it over the target, then
// syncs the directory. Destroying an uncommitted file removes the temporary.
class DurableFile {
  public:
    static Result<DurableFile> Create(std::string_view path, const TempName& temp);
    DurableFile(DurableFile&&) = default;
    DurableFile& operator=(DurableFile&&) = delete;
    ~DurableFile();

    Result<void> Write(std::string_view bytes);
    Result<void> Commit(mode_t mode);

  private:
    DurableFile() = default;
    std::string target_, dir_, base_, temp_;
    Fd dirfd_, fd_;
};

// Appends `bytes` (O_APPEND, creating the file with `mode`) and syncs the data; a file this
// call created has its directory synced too. A failure may leave part of the bytes written.
Result<void> AppendSynced(std::string_view path, std::string_view bytes, mode_t mode);

// The same append in pieces: every Write is one append of whole bytes, Commit syncs.
class SyncedAppend {
  public:
    static Result<SyncedAppend> Open(std::string_view path, mode_t mode);
    SyncedAppend(SyncedAppend&&) = default;
    SyncedAppend& operator=(SyncedAppend&&) = delete;

    Result<void> Write(std::string_view bytes);
    Result<void> Commit();

  private:
    SyncedAppend() = default;
    std::string target_;
    Fd fd_;
    bool created_ = false;
};

// Replaces the content in place (create or truncate, no sync).
Result<void> WriteFile(std::string_view path, std::string_view bytes, mode_t mode);

inline constexpr size_t kDefaultReadLimit = size_t{64} << 20;

// The whole file; a file longer than `limit` bytes fails with OutOfRange.
Result<std::string> ReadFile(std::string_view path, size_t limit = kDefaultReadLimit);

// As ReadFile, for a regular file only (after symlinks): anything else fails as
// OpenRegularFile says, so that a FIFO put where a file was expected never blocks the reader.
Result<std::string> ReadRegularFile(std::string_view path, size_t limit = kDefaultReadLimit);

// Opens `path` for reading when it is a regular file (after symlinks): a FIFO or device is
// opened without blocking and refused, so that neither stalls the caller nor feeds it without
// end. Anything but a regular file fails with Unsupported ("file: open <path>: not a regular
// file").
Result<Fd> OpenRegularFile(std::string_view path);

// Creates `path` and its missing parents with `mode`; an existing directory is fine.
Result<void> MkdirAll(std::string_view path, mode_t mode);

// Opens `path` relative to the directory `rootfd` so that resolution never leaves it: an
// absolute path, ".." above the root or a symlink leading out fails with PermissionDenied
// ("path escapes its root"); magic links in /proc are refused. O_CLOEXEC is always added.
// Uses openat2(RESOLVE_BENEATH); on a kernel without it, walks component by component
// with O_NOFOLLOW, following only relative symlinks and refusing every "..".
Result<int> OpenBeneath(int rootfd, std::string_view path, int flags, mode_t mode = 0);
Result<int> OpenBeneath(std::string_view root, std::string_view path, int flags, mode_t mode = 0);

// Lexical cleaning: "." dropped, ".." removes the element before it (never above "/" for
// a rooted path; kept at the start of a relative one), repeated slashes folded. An empty
// result is ".".
std::string CleanPath(std::string_view path);
// `dir` and `name` with one "/" between them, none added when `dir` ends in one; an empty
// side gives the other as it is. Nothing is cleaned.
std::string JoinPath(std::string_view dir, std::string_view name);
// The elements of `path` between its slashes, without empty and "." ones ("a//./b/.." gives
// a, b, ..).
std::vector<std::string_view> PathElements(std::string_view path);

// `path` taken as rooted at `root` and cleaned lexically ("." and ".." resolved, ".."
// stopping at the root), joined onto `root`: the result names `root` or something below it.
// NOTE: symlinks are not looked at, so the result may still lead out through one; open it
// with OpenBeneath when the tree below `root` is not trusted. A NUL byte is InvalidArgument.
Result<std::string> ResolveBeneath(std::string_view root, std::string_view path);

// The steps of a durable write or append that a test can make fail.
enum class FileStep { Write, Sync, Rename };

namespace internal {
// Test seam: when set, consulted before every write, sync and rename of WriteFileDurable,
// DurableFile and AppendSynced; a non-zero errno fails that step with it. Empty: no faults.
using FileFaultHook = std::function<int(FileStep step, std::string_view path)>;
void SetFileFaultHook(FileFaultHook hook);

// The component walk behind OpenBeneath, for kernels without openat2.
Result<int> OpenBeneathByWalk(int rootfd, std::string_view path, int flags, mode_t mode);
}  // namespace internal

}  // namespace zelko::base
