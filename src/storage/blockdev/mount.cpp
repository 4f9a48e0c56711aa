// mount(2) with option parsing and type detection, and umount2(2).

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/file.h"
#include "base/fmt.h"
#include "storage/blockdev/internal/common.h"
#include "storage/blockdev/mount.h"

namespace zelko::blockdev {

namespace {

// Option words with their bits for the flags argument of mount(2). "rw" adds no bit but must be
// listed, or it would be passed on as file-system data. The array size has to grow with each new
// row.
constexpr std::array<std::pair<std::string_view, unsigned long>, 15> kFlagWords = {{
    {"ro", 0x1},
    {"rw", 0},
    {"nosuid", 0x2},
    {"nodev", 0x4},
    {"noexec", 0x8},
    {"sync", 0x10},
    {"remount", 0x20},
    {"dirsync", 0x80},
    {"noatime", 0x400},
    {"nodiratime", 0x800},
    {"bind", 0x1000},
    {"silent", 0x8000},
    {"relatime", 0x200000},
    {"strictatime", 0x1000000},
    {"lazytime", 0x2000000},
}};

// Ties a probed type to the names the kernel knows it by, which can differ: "fat32" is mounted as
// "vfat".
struct KernelTypes {
    std::string_view probed;
    std::array<std::string_view, 3> kernel;  // tried in this order; empty slots end the row
};

// The order within a row is the order of the mount attempts. A probed type without a row adds
// nothing, and the kernel's own list is used alone.
constexpr std::array<KernelTypes, 7> kKernelTypes = {{
    {"ext2", {"ext2", "ext4", "ext3"}},
    {"ext4", {"ext4"}},
    {"fat32", {"vfat"}},
    {"iso9660", {"iso9660"}},
    {"ntfs", {"ntfs3", "ntfs"}},
    {"exfat", {"exfat"}},
    {"squashfs", {"squashfs"}},
}};

// Upper bound for reading the list of types, 1 MiB.
constexpr size_t kFilesystemsLimit = 1 << 20;

// The result is optional so that "rw", whose bit is 0, stays distinct from an unknown word.
// Callers must test for presence and not for the value. Matching is exact, so "RO" is not a flag.
std::optional<unsigned long> flagBit(std::string_view word) {
    for (const auto& [w, bit] : kFlagWords)
        if (w == word) return bit;
    return std::nullopt;
}

// Keeps the first position of a type, so names added from the probed row stay ahead when the
// kernel's list repeats them.
void addOnce(std::vector<std::string>& list, std::string_view t) {
    if (std::find(list.begin(), list.end(), t) == list.end()) list.emplace_back(t);
}

// The types to try on `device`: the probed type's row, then the kernel's others. Failures
// to read the device only shorten the list.
std::vector<std::string> candidates(const std::string& device, const Host& host) {
    std::vector<std::string> out;
    auto img = fscheck::ImageFile::Open(device, fscheck::ImageFile::Access::ReadOnly);
    if (img.ok()) {
        FS fs = ProbeFS(**img, 0);
        img->reset();
        // Returns before the kernel's list is added. The empty result makes MountDevice stop
        // without a single mount call.
        if (fs.Type == "swap") return {};
        for (const KernelTypes& row : kKernelTypes) {
            if (row.probed != fs.Type) continue;
            for (std::string_view k : row.kernel)
                if (!k.empty()) addOnce(out, k);
        }
    }
    // With ext2 probed and a kernel list of ext3, ext2, ext4, xfs the result is ext2, ext4, ext3,
    // xfs.
    for (const std::string& k : FSTypes(host)) addOnce(out, k);
    return out;
}

// The real mount call, used when the host supplies no MountFn. Empty data is passed as a null
// pointer, meaning no options.
base::Result<void> sysMount(const MountCall& c) {
    const char* data = c.Data.empty() ? nullptr : c.Data.c_str();
    if (::mount(c.Source.c_str(), c.Target.c_str(), c.Type.c_str(), c.Flags, data) != 0)
        return base::Error::FromErrno("blockdev: mount", errno);
    return {};
}

}  // namespace

namespace internal {

std::vector<std::string> ParseFSTypes(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : Lines(text)) {
        std::vector<std::string_view> f = Fields(line);
        // A type that needs no device has "nodev" before its name and so two fields. One field
        // means a block-device type, and blank lines have none.
        if (f.size() == 1) out.emplace_back(f[0]);
    }
    return out;
}

}  // namespace internal

// For example "defaults,ro, noatime ,uid=1000,auto" gives the flags "ro" and "noatime" and the
// data "uid=1000".
MountOpts SplitMountOpts(std::string_view opts) {
    MountOpts out;
    std::vector<std::string_view> data;
    for (;;) {
        size_t comma = opts.find(',');
        // At the last word comma is npos, and substr then takes all that is left.
        std::string_view w = internal::Trim(opts.substr(0, comma));
        if (!w.empty() && w != "defaults" && w != "auto") {
            if (flagBit(w)) {
                out.Flags.emplace_back(w);
            } else {
                data.push_back(w);
            }
        }
        // Must come before the step past the comma: npos + 1 wraps to 0, so nothing would be
        // removed and the loop would not end.
        if (comma == std::string_view::npos) break;
        opts.remove_prefix(comma + 1);
    }
    out.Data = internal::Join(data, ",");
    return out;
}

std::vector<std::string> FSTypes(const Host& host) {
    auto text = base::ReadFile(host.Proc + "/filesystems", kFilesystemsLimit);
    if (!text.ok()) return {};
    return internal::ParseFSTypes(*text);
}

// Works in a fixed order: arguments, directory, options, types, then the mount calls. A bad
// argument is thus reported before the device is opened or a mount is tried.
base::Result<std::string> MountDevice(const std::string& device, const std::string& dir,
                                      std::string_view type, std::string_view opts,
                                      const Host& host) {
    if (device.empty() || dir.empty())
        return base::Error::New("blockdev: mount needs a device and a directory",
                                base::ErrorCode::InvalidArgument);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        return base::Error::FromErrno(base::Sprintf("blockdev: stat %s", dir), errno);
    if (!S_ISDIR(st.st_mode))
        return base::Errorf("blockdev: %s is not a directory", dir)
            .WithCode(base::ErrorCode::InvalidArgument);

    MountOpts split = SplitMountOpts(opts);
    unsigned long flags = 0;
    for (const std::string& w : split.Flags) {
        auto bit = flagBit(w);
        // SplitMountOpts puts a word in Flags only if flagBit knows it; this check holds the two
        // together should either change.
        if (!bit)
            return base::Errorf("blockdev: unknown mount flag %q", w)
                .WithCode(base::ErrorCode::InvalidArgument);
        // "ro,noatime" becomes 0x1 | 0x400 = 0x401.
        flags |= *bit;
    }

    std::vector<std::string> types;
    if (type.empty() || type == "auto") {
        types = candidates(device, host);
        if (types.empty())
            return base::Errorf(
                       "blockdev: cannot tell what filesystem is on %s — name it (mount -t "
                       "<type> …)",
                       device)
                .WithCode(base::ErrorCode::NotFound);
    } else {
        // A type named by the caller is passed on as it is, with no probe and no fallback.
        types.emplace_back(type);
    }

    const auto& call = host.MountFn ? host.MountFn : sysMount;
    std::optional<base::Error> last;
    // Any failure moves on to the next type, whatever its cause, and only the last error is kept.
    for (const std::string& t : types) {
        auto r = call(MountCall{device, dir, t, flags, split.Data});
        if (r.ok()) return t;
        last = std::move(r).error();
    }
    // `types` has at least one entry here, so the loop ran and `last` is set. Wrapping with %w
    // lets callers still match the underlying error.
    return base::Errorf("mounting %s on %s as %s: %w", device, dir, internal::Join(types, "/"),
                        *last);
}

base::Result<void> Unmount(const std::string& point, bool lazy) {
    // Without `lazy` the flags are 0, and a mount point still in use fails instead of being
    // detached.
    if (::umount2(point.c_str(), lazy ? MNT_DETACH : 0) != 0)
        return base::Error::FromErrno(base::Sprintf("blockdev: unmount %s", point), errno);
    return {};
}

}  // namespace zelko::blockdev
