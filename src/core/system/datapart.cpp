// Finding and mounting the data partition. The GPT reading here is deliberately light: the
// primary header and its entry array only, no CRCs, never a write, so that a disk whose
// backup table is damaged still boots with its data.
#include "core/system/datapart.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/file.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/system/internal.h"
#include "platform/install/manifest.h"
#include "storage/diskpart/layout.h"
#include "storage/fat32/check.h"

namespace zelko::system {

namespace {

using Image = std::unique_ptr<fscheck::ImageFile>;

// Sector size used for both offsets here: the header is read at byte 512, and an entry array at
// LBA 2 is read at byte 1024.
constexpr int64_t kSector = 512;
// FAT stores no Unix modes, so umask=0000 leaves the volume's files open to every user;
// errors=continue keeps the kernel from turning the volume read-only after an error.
constexpr char kFATOptions[] = "errors=continue,umask=0000";

// Goes from the highest byte down. The cast to uint8_t matters where char is signed: without it
// the bytes 80 00 00 00 would give 0xFFFFFF80 and not 128.
uint32_t le32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t le64(const char* p) {
    return static_cast<uint64_t>(le32(p + 4)) << 32 | le32(p);
}

// Names in a directory, sorted; empty when it cannot be read.
std::vector<std::string> sortedNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing directory from throwing. An error part way ends the
    // loop, and the names read so far are still returned.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified; sorting makes the choice between two matching disks or links
    // repeatable. The order is by byte, so upper case comes before lower case and "sdaa" before
    // "sdb".
    std::sort(names.begin(), names.end());
    return names;
}

// `path` through every symbolic link; "" when it does not resolve.
std::string resolved(const std::string& path) {
    // With a null buffer realpath allocates the result by malloc, hence the release through
    // std::free.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
}

// The node to open for a "/dev/..." device path under the host's device root.
std::string nodePath(const blockdev::Host& host, const std::string& device) {
    // Dropping four characters keeps the slash: with Dev at /tmp/t/dev, "/dev/sda2" becomes
    // "/tmp/t/dev/sda2".
    if (device.starts_with("/dev/")) return host.Dev + device.substr(4);
    return device;
}

// A resolved node back in "/dev/..." form, as the mount table and mount(2) name it.
std::string devicePath(const blockdev::Host& host, const std::string& node) {
    // `node` has been through realpath, so the root must be too, or a symbolic link inside Dev
    // would keep the prefix from matching.
    std::string root = resolved(host.Dev);
    if (root.empty()) root = host.Dev;
    // The slash test stops a root "/dev" from claiming "/devices/x"; the size test keeps the index
    // inside the string.
    if (node.size() > root.size() && node.starts_with(root) && node[root.size()] == '/')
        return "/dev" + node.substr(root.size());
    return node;
}

base::Result<Image> openNode(const blockdev::Host& host, const std::string& device,
                             fscheck::ImageFile::Access access) {
    return fscheck::ImageFile::Open(nodePath(host, device), access);
}

// The primary GPT header, or nothing when it cannot be read or is not one.
std::optional<std::string> gptHeader(fscheck::ReaderAt& r) {
    std::string header(kSector, '\0');
    if (!r.ReadAt(header.data(), header.size(), kSector).ok()) return std::nullopt;
    if (header.compare(0, 8, "EFI PART") != 0) return std::nullopt;
    return header;
}

// Calls `visit` with each whole disk of Sys/block that opens, in name order, until it
// answers true. Each disk is closed before the next opens.
void eachDisk(const blockdev::Host& host,
              const std::function<bool(const std::string& disk, fscheck::ReaderAt&)>& visit) {
    for (const std::string& disk : sortedNames(host.Sys + "/block")) {
        if (!blockdev::IsWholeDisk(disk)) continue;
        auto node = openNode(host, "/dev/" + disk, fscheck::ImageFile::Access::ReadOnly);
        if (!node.ok()) continue;
        // The reader is valid for the length of this call: `node` owns the image and is destroyed
        // when the iteration ends, so a visitor must copy out what it needs.
        if (visit(disk, **node)) return;
    }
}

base::Result<void> sysMount(const blockdev::MountCall& c) {
    // An attempt without options hands mount(2) a null pointer rather than an empty text.
    const char* data = c.Data.empty() ? nullptr : c.Data.c_str();
    if (::mount(c.Source.c_str(), c.Target.c_str(), c.Type.c_str(), c.Flags, data) == 0) return {};
    // The bare errno text reads best in the boot lines; the errno stays in the chain.
    base::Error cause = base::Error::FromErrno("mount", errno);
    // sizeof counts the closing zero, so this cuts the seven characters of "mount: ". The full
    // error goes along as the cause, where isBusy looks for its errno.
    return base::Error::WithCause(cause.Message().substr(sizeof "mount: " - 1), cause);
}

bool isBusy(const base::Error& err) {
    // Starts at the error itself, so a mount function that returns a bare errno error is
    // recognised as well as the wrapped one from sysMount.
    for (const base::Error* e = &err; e != nullptr; e = e->Cause())
        if (e->Errno() == EBUSY) return true;
    return false;
}

// Flushes what was written to the device. A read-only descriptor is enough for fsync, and a
// failure is ignored.
void syncNode(const std::string& node) {
    base::Fd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.valid()) (void)::fsync(fd.get());
}

}  // namespace

namespace internal {

std::string decodeUTF16LE(std::string_view bytes) {
    std::string out;
    // Reads two bytes without a bounds check; callers must know that at + 1 lies inside `bytes`.
    auto unit = [&](size_t at) -> char32_t {
        return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t u = unit(i);
        if (u == 0) break;
        // A high surrogate is joined only if both bytes of the next unit are present, hence i + 3.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Skips the low unit; the loop's own step then passes the high one. For D83D DE00
                // the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600.
                i += 2;
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        // Whatever is still in the surrogate range had no partner. Only that unit is replaced; the
        // one after it is decoded on its own, so D83D followed by "b" keeps the "b".
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        base::utf8::AppendRune(out, u);
    }
    return out;
}

int gptPartitionIndex(fscheck::ReaderAt& r, std::string_view name) {
    std::optional<std::string> header = gptHeader(r);
    if (!header) return 0;
    // Header fields by offset: the array's first LBA at 72, the number of entries at 80 and the
    // size of one entry at 84.
    const uint64_t arrayLBA = le64(header->data() + 72);
    const uint32_t count = le32(header->data() + 80);
    const uint32_t size = le32(header->data() + 84);
    // The name field ends at byte 56 + 72 = 128, so a smaller entry could not hold it. The upper
    // bounds limit the buffer below to 4096 * 1024 bytes, 4 MiB, whatever the disk claims.
    if (size < 128 || size > 4096 || count < 1 || count > 1024) return 0;
    // Keeps the multiplication by kSector below from overflowing int64_t.
    if (arrayLBA > static_cast<uint64_t>(INT64_MAX / kSector)) return 0;
    std::string entries(static_cast<size_t>(size) * count, '\0');
    if (!r.ReadAt(entries.data(), entries.size(), static_cast<int64_t>(arrayLBA) * kSector).ok())
        return 0;
    const std::string want = base::unicode::ToLower(name);
    for (uint32_t i = 0; i < count; ++i) {
        std::string_view e(entries.data() + static_cast<size_t>(i) * size, size);
        // An all-zero type GUID marks an unused slot. It is skipped but still counted, so a
        // partition in slot index 2 is number 3 even if the first two are unused.
        if (e.substr(0, 16).find_first_not_of('\0') == std::string_view::npos) continue;
        // The name is 36 UTF-16 units at offset 56. Blanks around it and its case do not count:
        // "vuzorURAV  " matches "VuzorUrav".
        if (base::unicode::ToLower(
                std::string(base::strconv::TrimSpace(decodeUTF16LE(e.substr(56, 72))))) == want)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

std::optional<hwidentity::DiskGUID> gptDiskGUID(fscheck::ReaderAt& r) {
    std::optional<std::string> header = gptHeader(r);
    if (!header) return std::nullopt;
    hwidentity::DiskGUID guid{};
    // The bytes are copied in disk order, without swapping the GUID's little-endian fields.
    std::copy_n(header->data() + 56, guid.size(), guid.begin());
    // An all-zero GUID identifies nothing; answering nullopt lets InstallDiskGUID go on to the
    // next disk.
    if (std::all_of(guid.begin(), guid.end(), [](uint8_t b) { return b == 0; }))
        return std::nullopt;
    return guid;
}

std::string byPartlabel(const blockdev::Host& host, std::string_view name) {
    const std::string dir = host.Dev + "/disk/by-partlabel";
    const std::string want = base::unicode::ToLower(name);
    for (const std::string& entry : sortedNames(dir)) {
        if (base::unicode::ToLower(entry) != want) continue;
        // A dangling link does not end the search, since another entry may differ only in case.
        // The result names the node behind the link, such as "/dev/sdb3".
        if (std::string node = resolved(dir + "/" + entry); !node.empty())
            return devicePath(host, node);
    }
    return "";
}

std::string scanGPTForLabel(const blockdev::Host& host, std::string_view name) {
    std::string device;
    eachDisk(host, [&](const std::string& disk, fscheck::ReaderAt& r) {
        const int n = gptPartitionIndex(r, name);
        // Set only on a match, so `device` stays empty if no disk has the name; returning true
        // then ends the walk at the first match.
        if (n > 0) device = blockdev::PartitionDevice(disk, n);
        return n > 0;
    });
    return device;
}

std::string findVuzorUravPartition(const blockdev::Host& host) {
    std::string device = byPartlabel(host, diskpart::kDataName);
    // Covers a system without by-partlabel links; it opens the disks one after another, so it runs
    // only if the links gave nothing.
    if (device.empty()) device = scanGPTForLabel(host, diskpart::kDataName);
    return device;
}

bool deviceMounted(std::string_view table, const std::string& device, const blockdev::Host& host) {
    std::vector<std::string> names = {device};
    // The table may name the node while `device` is a link to it, so both spellings are looked
    // for.
    if (std::string node = resolved(nodePath(host, device)); !node.empty())
        names.push_back(devicePath(host, node));
    for (const blockdev::Mount& m : blockdev::ParseMounts(table)) {
        // Compares the whole source field, so "/dev/sda20" does not count as "/dev/sda2".
        if (std::find(names.begin(), names.end(), m.Source) != names.end()) return true;
    }
    return false;
}

void clearFATDirty(const blockdev::Host& host, const std::string& device, base::Writer& errors) {
    // A mounted volume belongs to the kernel: never write under it.
    auto table = base::ReadFile(host.Proc + "/self/mounts");
    // A mount table that cannot be read is treated like a mounted device: the volume is left
    // untouched.
    if (!table.ok() || deviceMounted(*table, device, host)) return;
    auto img = openNode(host, device, fscheck::ImageFile::Access::ReadWrite);
    if (!img.ok()) return;
    auto dirty = fat32::Dirty(**img, 0);
    // A volume whose flag cannot be read, or is not set, is passed over without a message.
    if (!dirty.ok() || !*dirty) return;

    auto cleared = fat32::ClearDirtyIfClean({**img, **img}, 0);
    const std::string head = "boot: " + device;
    if (!cleared.ok()) {
        (void)errors.Write(head + " was not cleanly unmounted; clearing the flag failed: " +
                           cleared.error().Message() + "\n");
    } else if (cleared->Cleared) {
        // The writable image is released first, then the node is synced through a fresh
        // descriptor, before the caller goes on to mount the device.
        img->reset();
        syncNode(nodePath(host, device));
        (void)errors.Write(head + " was not cleanly unmounted; check passed, flag cleared\n");
    } else {
        (void)errors.Write(head +
                           " was not cleanly unmounted and its check found problems; flag left "
                           "set:\n" +
                           cleared->Report.String());
    }
}

std::vector<mountAttempt> dataMountAttempts(const blockdev::Host& host, const std::string& device) {
    const std::vector<mountAttempt> native = {{"ext4", ""}, {"ext2", ""}};
    const std::vector<mountAttempt> fat = {{"vfat", kFATOptions}};
    // The probe decides only the order. If the node does not open, the type stays empty and the
    // native types go first.
    std::string type;
    if (auto img = openNode(host, device, fscheck::ImageFile::Access::ReadOnly); img.ok())
        type = blockdev::ProbeFS(**img, 0).Type;
    const bool isFAT = type == "vfat" || type == "fat32" || type == "msdos";
    std::vector<mountAttempt> out = isFAT ? fat : native;
    const std::vector<mountAttempt>& rest = isFAT ? native : fat;
    // The other family is still appended, so a wrong or empty probe result costs failed attempts
    // but rules out no type.
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::string mountVuzorUrav(const DataDisks& disks, base::Writer& errors) {
    const blockdev::Host& host = disks.host;
    const std::string device = findVuzorUravPartition(host);
    if (device.empty()) return "";
    (void)base::MkdirAll(disks.mountPoint, 0755);  // a failure shows in the mount below
    // Has to come before the mount: once the device is in the mount table, clearFATDirty returns
    // without checking it.
    clearFATDirty(host, device, errors);

    const auto& call = host.MountFn ? host.MountFn : sysMount;
    std::string lastError;
    std::string tried;
    for (const mountAttempt& a : dataMountAttempts(host, device)) {
        auto r = call(blockdev::MountCall{device, disks.mountPoint, a.fstype, 0, a.data});
        // Busy: the partition is already mounted there, by an earlier run of the worker.
        if (r.ok() || isBusy(r.error())) return disks.mountPoint;
        // Overwritten by each failure, so the report gives the reason of the last attempt but
        // lists all types tried.
        lastError = r.error().Message();
        tried += (tried.empty() ? "" : ", ") + a.fstype;
    }
    (void)errors.Write(
        "boot: found the Zelko data partition at " + device + " but CANNOT MOUNT it: " + lastError +
        "\nboot: tried " + tried +
        "\nboot: continuing without persistence — installed packages, the trusted OTA key and "
        "box state will NOT survive reboot\nboot: see `dmesg | grep -i -e fat -e ext4` for the "
        "kernel's reason; `setup <disk> --data-only` rewrites just this partition\n");
    return "";
}

}  // namespace internal

boot::DataPartition NewDataPartition(const DataDisks& disks, base::Writer& errors) {
    boot::DataPartition data;
    // Nothing is mounted until this is called. `disks` is copied into the closure, while `errors`
    // is held by reference.
    data.mount = [disks, &errors] { return internal::mountVuzorUrav(disks, errors); };
    data.validateManifest = [](const std::string& stateDir) {
        return install::ValidateManifest(stateDir + "/" + install::kManifestFile);
    };
    return data;
}

std::optional<hwidentity::DiskGUID> InstallDiskGUID(const blockdev::Host& host) {
    std::optional<hwidentity::DiskGUID> guid;
    eachDisk(host, [&](const std::string&, fscheck::ReaderAt& r) {
        if (internal::gptPartitionIndex(r, diskpart::kDataName) == 0) return false;
        guid = internal::gptDiskGUID(r);
        // With an all-zero GUID this is false, so the walk goes on to another disk that holds the
        // data partition.
        return guid.has_value();
    });
    return guid;
}

hwidentity::Sources IdentitySources(const blockdev::Host& host) {
    // `host` is captured by value because the default argument is a temporary that is gone after
    // the call.
    return hwidentity::Sources{"", [host] { return InstallDiskGUID(host); }};
}

std::string InstallHostName(const blockdev::Host& host) {
    std::optional<hwidentity::DiskGUID> guid = InstallDiskGUID(host);
    if (!guid) return "zelko";
    // The label is derived from the GUID alone, so the name stays the same when the disk shows up
    // under another device name.
    return base::unicode::ToLower(boot::DeviceLabelFromGUID(*guid));
}

}  // namespace zelko::system
