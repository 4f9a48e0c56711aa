// selftest: one PASS or FAIL line per check of an installed machine (input devices, the data
// partition, the EFI system partition's boot files, the update key and record) and a summary;
// the status is 1 exactly when a printed check failed.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/file.h"
#include "base/fmt.h"
#include "cli/commands/command.h"
#include "cli/commands/storage/disks.h"
#include "cli/commands/update/internal.h"
#include "cli/commands/update/selftest.h"
#include "platform/ota/esp.h"
#include "platform/ota/updates.h"

namespace zelko::commands::update {

using storage::defaultDisk;
using storage::humanBytes;

namespace {

// A file that cannot be read gives an empty string, which the callers take as "no name" or "no
// bits set". Only newlines and spaces at the end are removed.
std::string readTrimmed(const std::string& path) {
    auto text = base::ReadFile(path, 4096);
    if (!text.ok()) return {};
    std::string s = *text;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The bits of a capability mask as sysfs shows it: hex words, the most significant first.
bool hasBit(const std::string& mask, int bit) {
    // The words are 64 bits wide and are counted from the right. For bit 116 in "10000000000000
    // 0", word is 116 / 64 = 1, which is the left one of the two, and 116 % 64 = 52; hex
    // 10000000000000 is 2^52, so the bit is set.
    std::vector<std::string> words;
    std::istringstream in(mask);
    for (std::string w; in >> w;) words.push_back(w);
    const size_t word = static_cast<size_t>(bit / 64);
    // sysfs leaves out leading zero words, so a bit beyond the printed ones is simply not set. An
    // empty mask ends here too.
    if (word >= words.size()) return false;
    const unsigned long long v = std::strtoull(words[words.size() - 1 - word].c_str(), nullptr, 16);
    return (v >> (bit % 64)) & 1;
}

// Needs no number parsing: a digit other than 0 means some bit is set. "0 0" and the empty string
// give false, "103" gives true.
bool anyBit(const std::string& mask) {
    return mask.find_first_not_of("0 ") != std::string::npos;
}

// The letter keys of the three rows of a keyboard (the input layer's numbers).
constexpr int kLetterKeys[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                               33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};

// One printed line. `report` calls fill it by position, so the order of the fields matters.
struct check {
    std::string group;
    std::string name;
    std::string detail;
    bool pass = false;
};

}  // namespace

// A directory that cannot be opened gives an empty list rather than an error; the command then
// reports that no device was found.
std::vector<InputDevice> DiscoverInputs(const std::string& sysRoot) {
    std::vector<InputDevice> out;
    std::error_code ec;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(sysRoot.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::string_view(e->d_name).starts_with("event")) names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    // readdir promises no order, so the names are sorted to keep the result stable. The order is
    // by text: event10 comes before event2.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string dev = sysRoot + "/" + name + "/device";
        InputDevice d;
        d.path = "/dev/input/" + name;
        d.name = readTrimmed(dev + "/name");
        // Either kind of axis is enough: mice report relative ones, touchpads and tablets absolute
        // ones.
        d.pointer = anyBit(readTrimmed(dev + "/capabilities/rel")) ||
                    anyBit(readTrimmed(dev + "/capabilities/abs"));
        const std::string keys = readTrimmed(dev + "/capabilities/key");
        // One letter key is enough. Having keys at all is not, since power buttons and mice report
        // key bits too.
        for (int key : kLetterKeys) d.typingKeys = d.typingKeys || hasBit(keys, key);
        out.push_back(std::move(d));
    }
    return out;
}

// The path has to equal the mount point as text, and the first matching line decides. A table that
// cannot be opened means "not mounted", without trying the comparison of devices at the end.
MountState mountInfo(const std::string& path, const std::string& mountsFile) {
    std::ifstream in(mountsFile);
    if (!in) return {};
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string source, point, type;
        // A line with fewer than three fields is skipped; the options after the type are not
        // looked at.
        if (!(fields >> source >> point >> type)) continue;
        if (point == path) return {true, type};
    }
    struct stat here {
    }, root{};
    // For a path the table does not list: if it lies on another device than "/", it counts as
    // mounted with an unknown type. A path that does not exist fails the stat and counts as not
    // mounted.
    if (::stat(path.c_str(), &here) == 0 && ::stat("/", &root) == 0 && here.st_dev != root.st_dev)
        return {true, ""};
    return {};
}

void internal::cmdSelfTest(CommandContext& ctx) {
    const Args& args = ctx.args();
    const SelfTestHooks& hooks = ctx.hooks().selfTest;
    const std::string only = args.empty() ? std::string() : args[0];
    int passed = 0;
    int failed = 0;
    // Every check runs; only the chosen group's lines are printed and counted.
    auto report = [&](const check& c) {
        if (!only.empty() && only != c.group) return;
        ctx.printf("  [%s] %-9s %-34s %s\n", c.pass ? "PASS" : "FAIL", c.group, c.name, c.detail);
        // The conditional picks the counter itself, not a copy of it, so the increment reaches
        // `passed` or `failed`.
        ++(c.pass ? passed : failed);
    };

    // 1. Input devices.
    const std::vector<InputDevice> inputs = hooks.inputs ? hooks.inputs() : DiscoverInputs();
    int pointers = 0;
    int keyboards = 0;
    for (const InputDevice& d : inputs) {
        // The flags add as 0 or 1, and a device with both is counted in both sums.
        pointers += d.pointer;
        keyboards += d.typingKeys;
    }
    report({"input", "devices discovered", base::Sprintf("%d node(s)", inputs.size()),
            !inputs.empty()});
    report({"input", "pointer present", base::Sprintf("%d pointer(s)", pointers), pointers > 0});
    report({"input", "typing keyboard present",
            base::Sprintf("%d keyboard(s) with letter keys", keyboards), keyboards > 0});

    // 2-4. The data partition: mounted (a tmpfs is no partition), writable, marked.
    const std::string data = ota::CurrentPlaces().DataRoot;
    const MountState mount = mountInfo(data, hooks.mountsFile);
    // An unknown type prints as a dash and still passes if the path is mounted; tmpfs is refused
    // because its contents are gone after a reboot.
    report({"persist", "data partition mounted",
            data + " type " + (mount.type.empty() ? "—" : mount.type),
            mount.mounted && mount.type != "tmpfs"});
    bool wrote = false;
    // Without a mount nothing is tried: the probe would land on the file system beneath and say
    // nothing about the partition.
    if (mount.mounted && base::MkdirAll(data + "/.zelko", 0755).ok()) {
        const std::string probe = data + "/.zelko/.selftest";
        (void)::unlink(probe.c_str());
        // A leftover probe was unlinked just before, so O_EXCL makes sure that this open creates a
        // new file and the check really tests creating one.
        base::Fd fd(
            ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        wrote = fd.valid() && base::WriteAll(fd.get(), "ok\n", probe).ok();
        // Closes the file before its name is removed.
        fd.reset();
        (void)::unlink(probe.c_str());
    }
    report({"persist", "data partition writable", "write+delete a probe file", wrote});
    struct stat marker {};
    report({"persist", "install marker present", ".zelko/PERSIST",
            ::stat((data + "/.zelko/PERSIST").c_str(), &marker) == 0});

    // 5. The boot files on the EFI system partition of the default disk, mounted read-only
    // until the end of the run.
    auto esp = ota::OpenESP(defaultDisk(), ota::ESPAccess::ReadOnly, ota::CurrentPlaces().ESP);
    // One line stands for the whole group here, as none of the four files can be looked at.
    if (!esp.ok()) {
        report({"boot", "esp reachable", esp.error().Message(), false});
    } else {
        for (const auto& [name, path] : {std::pair{"initramfs on esp", "boot/initramfs.gz"},
                                         std::pair{"kernel on esp", "boot/vmlinuz"},
                                         std::pair{"bootloader on esp", "EFI/BOOT/BOOTX64.EFI"}}) {
            // An empty boot file cannot start the machine, so these three need a size above zero;
            // the rollback image below need only exist.
            const ota::FileSize size = ota::StatFile((*esp)->fs(), path);
            report(
                {"boot", name, humanBytes(size.Size) + "  " + path, size.Present && size.Size > 0});
        }
        report({"boot", "rollback image kept", "boot/initramfs-prev.gz",
                ota::StatFile((*esp)->fs(), "boot/initramfs-prev.gz").Present});
    }

    // 6-7. The update key and record.
    auto key = ota::LoadTrustedKey();
    report({"ota", "fleet key available", key.ok() ? key->Source : "—", key.ok()});
    const ota::Record record = ota::LoadRecord();
    report({"ota", "update record present",
            "last apply " + (record.Version.empty() ? std::string("—") : record.Version),
            record.Present()});

    // 8. The summary; the partition is unmounted as `esp` goes.
    ctx.printf("\n  %d passed, %d failed\n", passed, failed);
    if (failed > 0) ctx.println("  a FAIL here is a real defect on this machine, not a warning");
    ctx.setExit(failed > 0 ? 1 : 0);
}

}  // namespace zelko::commands::update
