/*
 * Mounts a disk's first partition for the life of one object and gives file access below its mount
 * point. OpenESP finds the device, takes an exclusive lock, then mounts; the ESP it returns owns
 * lock and mount until its destructor undoes them in reverse. ESPFS resolves a path below its root
 * before touching the disk, and syncs a written file before its directory.
 */
#include "platform/ota/esp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fmt.h"
#include "storage/blockdev/device.h"

namespace zelko::ota {

using base::Error;
using base::ErrorCode;
using base::Result;

namespace {

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Opens the directory read-only and syncs it; a directory that cannot be opened counts as
// synced (some file systems refuse to open one), a failed sync does not.
Result<void> syncDir(const std::string& dir) {
    base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return {};
    if (::fsync(fd.get()) != 0) return Error::FromErrno("esp: sync " + dir, errno);
    return {};
}

}  // namespace

Result<std::string> ESPFS::resolve(std::string_view path) const {
    return base::ResolveBeneath(root_, path);
}

Result<std::string> ESPFS::ReadFile(std::string_view path) {
    std::string full = TRY(resolve(path));
    return base::ReadRegularFile(full, kMaxBootFileBytes);
}

Result<void> ESPFS::WriteFile(std::string_view path, std::string_view bytes) {
    std::string full = TRY(resolve(path));
    std::string dir = parentOf(full);
    TRY(base::MkdirAll(dir, 0755));
    // O_TRUNC empties an existing file here, before the new bytes are written; to swap a file in
    // one step, write another name and call Rename.
    base::Fd fd(::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return Error::FromErrno("esp: open " + full, errno);
    TRY(base::WriteAll(fd.get(), bytes, full));
    // The bytes must reach the disk before the directory does, so that a synced name leads to a
    // complete file.
    if (::fsync(fd.get()) != 0) return Error::FromErrno("esp: sync " + full, errno);
    fd.reset();
    return syncDir(dir);
}

Result<void> ESPFS::Rename(std::string_view from, std::string_view to) {
    std::string src = TRY(resolve(from));
    std::string dst = TRY(resolve(to));
    if (::rename(src.c_str(), dst.c_str()) != 0)
        return Error::FromErrno(base::Sprintf("esp: rename %s %s", src, dst), errno);
    return syncDir(parentOf(dst));
}

Result<void> ESPFS::Remove(std::string_view path) {
    std::string full = TRY(resolve(path));
    if (::unlink(full.c_str()) != 0) {
        // A file that is already gone counts as removed, so a repeated cleanup succeeds.
        if (errno == ENOENT) return {};
        return Error::FromErrno("esp: remove " + full, errno);
    }
    return syncDir(parentOf(full));
}

Result<int64_t> ESPFS::Stat(std::string_view path) {
    std::string full = TRY(resolve(path));
    struct stat st {};
    // Recover tells a finished rename from a pending one by the not-found error given here.
    if (::stat(full.c_str(), &st) != 0) return Error::FromErrno("esp: stat " + full, errno);
    return static_cast<int64_t>(st.st_size);
}

std::string ESPLockPath(const ESPPlace& place) {
    // Untrimmed, "/esp/" would give "/esp/.lock", a file inside the mounted tree; trimmed, it
    // gives "/esp.lock". A lone "/" is kept.
    std::string point = place.Point;
    while (point.size() > 1 && point.back() == '/') point.pop_back();
    return point + ".lock";
}

ESP::~ESP() {
    if (place_.Unmount) {
        place_.Unmount(place_.Point);
    } else if (::umount2(place_.Point.c_str(), 0) != 0 && errno == EBUSY) {
        // A busy tree is detached now and goes when its last user does, so that the next
        // command never mounts over a stale one.
        ::umount2(place_.Point.c_str(), MNT_DETACH);
    }
    // lock_ closes after this body: the unmount is done before another command may mount.
}

Result<std::unique_ptr<ESP>> OpenESP(std::string_view disk, ESPAccess access,
                                     const ESPPlace& place) {
    std::string device = blockdev::PartitionDevice(disk, 1);
    // Dropping four characters removes "/dev" but keeps the slash: with Dev "/tmp/x/dev",
    // "/dev/vda1" becomes "/tmp/x/dev/vda1".
    if (place.Dev != "/dev" && device.starts_with("/dev/")) device = place.Dev + device.substr(4);
    struct stat st {};
    if (disk.empty() || ::stat(device.c_str(), &st) != 0)
        return base::Errorf("no boot partition at %s (installed disk required)", device)
            .WithCode(ErrorCode::NotFound);

    std::string lockPath = ESPLockPath(place);
    // The file stays behind after use and blocks nobody by existing: what counts is the flock
    // taken on it, which goes when this descriptor closes.
    base::Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.valid()) return Error::FromErrno("esp: lock " + lockPath, errno);
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Error::New(
                "the EFI system partition is in use by another command; try again when it ends",
                ErrorCode::Unavailable);
        return Error::FromErrno("esp: lock " + lockPath, errno);
    }

    if (::mkdir(place.Point.c_str(), 0755) != 0 && errno != EEXIST)
        return Error::FromErrno("mkdir " + place.Point, errno);
    // No ESP exists yet if the mount fails, so nothing is unmounted and the local `lock` is
    // released on return.
    if (place.Mount) {
        if (auto r = place.Mount(device, place.Point, access); !r)
            return base::Errorf("mount %s: %w", device, r.error());
    } else {
        unsigned long flags = access == ESPAccess::ReadOnly ? MS_RDONLY : 0;
        if (::mount(device.c_str(), place.Point.c_str(), "vfat", flags, nullptr) != 0)
            return Error::FromErrno("mount " + device, errno);
    }
    return std::unique_ptr<ESP>(new ESP(std::move(lock), place));
}

}  // namespace zelko::ota
