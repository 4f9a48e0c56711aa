// The full-disk installer and its data-partition repair: the setup command. Nothing on the
// disk changes before the confirmation and the exclusive open; after the wipe there is no
// way back, so every step stops at its first error and says how far it got.

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "apps/product/product.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "cli/shell/setup.h"
#include "cli/shell/shell.h"
#include "core/kernel/kernel.h"
#include "core/svc/fshost/state.h"
#include "platform/install/data_fs.h"
#include "platform/install/manifest.h"
#include "storage/diskpart/gpt.h"
#include "storage/diskpart/layout.h"
#include "storage/fat32/check.h"
#include "storage/fat32/writer.h"
#include "storage/fscheck/image_io.h"

namespace zelko::shell {

namespace {

constexpr char kPersistMarker[] = "zelko-fulldisk\n";
constexpr uint64_t kMaxRepairSectors = 4294967295u;

bool isProduct(std::string_view word) {
    const std::vector<std::string_view> ids = product::IDs();
    return std::find(ids.begin(), ids.end(), word) != ids.end();
}

// The warning a FAT32 data partition needs before it is written.
constexpr char kFAT32Warning[] =
    "  Note      : FAT32 cannot hold hard links or symbolic links; object history,\n"
    "              containers and packages need them (ext2 can)\n";

}  // namespace

std::string progressBar(int width, double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    int n = static_cast<int>(fraction * width + 0.5);
    return "[" + std::string(n, '#') + std::string(width - n, '.') + "]";
}

std::string firstReadable(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        struct stat st {};
        if (p.empty() || ::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        return p;
    }
    return {};
}

base::Result<installPayload> loadInstallPayload(std::string_view bootloader,
                                                std::string_view root) {
    std::string r(root);
    std::string boot(bootloader);
    if (boot.empty()) boot = firstReadable({r + "/install/BOOTX64.EFI", r + "/boot/BOOTX64.EFI"});
    if (boot.empty())
        return base::Error::New(
            "bootloader not found (need UEFI ISO build with /install/BOOTX64.EFI)",
            base::ErrorCode::NotFound);
    installPayload p;
    auto loader = base::ReadFile(boot, size_t{1} << 30);
    if (!loader.ok()) return base::Errorf("read bootloader %s: %w", boot, loader.error());
    p.bootloader = std::move(*loader);
    auto readFirst = [&](std::string_view name) {
        std::string path =
            firstReadable({r + "/install/" + std::string(name), r + "/boot/" + std::string(name)});
        if (path.empty()) return std::string();
        return base::ReadFile(path, size_t{1} << 30).value_or("");
    };
    p.kernel = readFirst("vmlinuz");
    p.initramfs = readFirst("initramfs.gz");
    if (p.kernel.empty() || p.initramfs.empty())
        return base::Error::New("kernel/initramfs not found under /install/ or /boot/",
                                base::ErrorCode::NotFound);
    return p;
}

base::Result<diskpart::Placement> installDiskFull(fscheck::WriterAt& target, uint64_t sectors,
                                                  const stateFn& carry, std::string_view product,
                                                  const progressFn& progress,
                                                  const installPayload& payload,
                                                  std::string_view kind) {
    auto step = [&](std::string_view text, double fraction) {
        if (progress) progress(text, fraction);
    };
    step("wiping disk", 0.05);
    TRY(diskpart::WipeForInstall(target, sectors));
    step("writing partition table", 0.12);
    diskpart::Placement at = TRY(diskpart::WriteGPTInstall(target, sectors));

    step("formatting ESP (FAT32)", 0.30);
    fat32::Builder esp = fat32::New();
    TRY(esp.AddFile("EFI/BOOT/BOOTX64.EFI", payload.bootloader));
    if (!payload.kernel.empty()) TRY(esp.AddFile("boot/vmlinuz", payload.kernel));
    if (!payload.initramfs.empty()) TRY(esp.AddFile("boot/initramfs.gz", payload.initramfs));
    step("installing boot files", 0.55);
    TRY(esp.WriteTo(target, static_cast<int64_t>(at.ESPFirst * 512), at.ESPLast - at.ESPFirst + 1));

    if (at.DataFirst != 0) {
        step("formatting data partition (" + install::DataFSName(kind) + ")", 0.78);
        const std::string state = carry ? carry() : std::string();
        auto data = TRY(install::NewDataFS(kind));
        TRY(data->AddFile(".zelko/PERSIST", kPersistMarker));
        if (!state.empty()) TRY(data->AddFile(".zelko/state.json", state));
        std::string productFile = std::string(product) + "\n";
        if (!product.empty() && product != "base")
            TRY(data->AddFile(".zelko/product", productFile));
        std::string manifest = TRY(install::NewManifest(at.ESPFirst, at.ESPLast, at.DataFirst,
                                                        at.DataLast, kernel::Version())
                                       .MarshalJSON());
        TRY(data->AddFile(".zelko/install.json", manifest));
        TRY(data->WriteTo(target, static_cast<int64_t>(at.DataFirst * 512),
                          at.DataLast - at.DataFirst + 1));
    }
    step("done", 1.0);
    return at;
}

base::Result<uint64_t> deviceSectors(int fd) {
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0 || bytes == 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return base::Error::FromErrno("fstat", errno);
        bytes = static_cast<uint64_t>(st.st_size);
    }
    if (bytes / 512 == 0)
        return base::Error::New("the size reads as 0", base::ErrorCode::InvalidArgument);
    return bytes / 512;
}

base::Result<dataExtent> dataPartitionExtent(std::string_view disk, const blockdev::Host& host) {
    std::string name = partitionName(disk, 2);
    std::string dir = host.Sys + "/class/block/" + name;
    auto start = blockdev::ReadSysUint(dir + "/start");
    auto size = blockdev::ReadSysUint(dir + "/size");
    if (!start.ok() || !size.ok() || *size == 0)
        return base::Errorf("no data partition found for %s (looked for %s)", disk, name)
            .WithCode(base::ErrorCode::NotFound);
    return dataExtent{"/dev/" + name, *start, *size};
}

std::string rebindState(std::string state, std::string_view from, std::string_view to) {
    if (from.empty() || from == to) return state;
    const std::string member = base::Sprintf("\"machine_id\": %q", from);
    if (size_t at = state.find(member); at != std::string::npos)
        state.replace(at, member.size(), base::Sprintf("\"machine_id\": %q", to));
    return state;
}

std::string renderPickList(const std::vector<diskInfo>& disks) {
    std::string out = "Full disk install — the entire drive is erased for Zelko:\n\n";
    for (size_t i = 0; i < disks.size(); ++i) {
        const diskInfo& d = disks[i];
        out += base::Sprintf("  %d) %-9s %9s   %s%s\n", i + 1, d.Path, d.sizeLabel(),
                             d.Model.empty() ? std::string("disk") : d.Model,
                             d.InUse ? "  (in use)" : "");
    }
    return out;
}

std::optional<diskInfo> Shell::chooseDisk(std::string_view word) {
    std::vector<diskInfo> disks = listDisks(disks_.host);
    if (!word.empty()) {
        for (const diskInfo& d : disks)
            if (d.Path == word || d.Name == word) return d;
        // A disk the listing leaves out, or an image file; a relative word is taken from the
        // shell's working directory, like every other path the shell is given.
        diskInfo d;
        d.Path = word[0] == '/' ? std::string(word) : absPath(word);
        d.Name = d.Path.substr(d.Path.rfind('/') + 1);
        return d;
    }
    if (disks.empty()) {
        println("setup: no disks found to install onto.");
        lastExit_ = 1;
        return std::nullopt;
    }
    print(renderPickList(disks));
    if (noInput_) {
        println("\nThis terminal cannot answer a prompt (one command at a time,");
        println("no input stream). Name the disk on the command line:");
        for (const diskInfo& d : disks) printf("  setup %s -y\n", d.Name);
        println("(-y skips the type-the-disk-name confirmation, which also needs input.)");
        lastExit_ = 1;
        return std::nullopt;
    }
    printf("\nSelect disk [1-%d] (q to cancel): ", disks.size());
    auto line = scanner_ ? scanner_->ReadLine() : std::nullopt;
    if (!line) return std::nullopt;
    std::string answer(trimSpace(*line));
    if (answer.empty() || answer == "q") {
        println("setup: cancelled.");
        return std::nullopt;
    }
    auto n = base::strconv::ParseUint(answer, 10, 64);
    if (!n.ok() || *n < 1 || *n > disks.size() ||
        answer.find_first_not_of("0123456789") != std::string::npos) {
        println("setup: not a choice on the list.");
        lastExit_ = 1;
        return std::nullopt;
    }
    return disks[*n - 1];
}

// Asks for the disk's name; false when the run ends here (printed, status set).
bool Shell::confirmDisk(const diskInfo& d, bool yes, std::string_view yesNote,
                        std::string_view flagHint) {
    if (yes) {
        printf("\n--yes: %s without prompt\n", yesNote);
        return true;
    }
    if (noInput_) {
        print("\nThis terminal cannot answer the confirmation prompt.\n");
        printf("Run it with the flag instead:  setup %s %s\n", d.Name, flagHint);
        lastExit_ = 1;
        return false;
    }
    printf("\nType the disk name to confirm (%s): ", d.Name);
    auto line = scanner_ ? scanner_->ReadLine() : std::nullopt;
    if (!line || trimSpace(*line) != d.Name) {
        println("setup: name did not match — nothing was changed.");
        return false;
    }
    return true;
}

base::Result<std::unique_ptr<fscheck::ImageFile>> Shell::openTarget(const std::string& path) {
    auto opened = [&]() -> base::Result<std::unique_ptr<fscheck::ImageFile>> {
        TRY(diskFree(path, disks_.host));
        return fscheck::ImageFile::Open(path, fscheck::ImageFile::Access::ReadWriteExclusive);
    }();
    if (!opened.ok()) {
        printf("setup: cannot open %s: %v\n", path, opened.error());
        lastExit_ = 1;
    }
    return opened;
}

std::string Shell::bindToDisk(std::string state, fscheck::ReaderAt& disk) {
    auto table = diskpart::ReadTable(disk);
    if (state.empty() || !table.ok()) return state;
    return rebindState(std::move(state), sessMgr_.MachineID(),
                       diskpart::FormatGUID(table->DiskGUID));
}

void Shell::cmdSetup(const std::vector<std::string>& args) {
    if (!requireRootOrOwner("setup")) return;
    bool yes = false, repair = false;
    std::string kind = "ext2";
    std::vector<std::string> pos;
    for (const std::string& w : args) {
        if (w == "-y" || w == "--yes" || w == "--assume-yes") {
            yes = true;
        } else if (w == "data-only" || w == "--data-only" || w == "--repair-data") {
            repair = true;
        } else if (w == "--data-ext2") {
            kind = "ext2";
        } else if (w == "--data-fat32") {
            kind = "fat32";
        } else {
            pos.push_back(w);
        }
    }
    std::string word = pos.empty() ? "" : pos[0];
    if (repair) return repairDataPartition(word, yes, kind);
    std::string product, bootloader;
    if (pos.size() > 1) (isProduct(pos[1]) ? product : bootloader) = pos[1];

    // 1. The payload, before any disk is looked at.
    auto payload = loadInstallPayload(bootloader, disks_.payloadRoot);
    if (!payload.ok()) {
        printf("setup: %v\n", payload.error());
        lastExit_ = 1;
        return;
    }
    // 2. The disk.
    auto chosen = chooseDisk(word);
    if (!chosen) return;
    const diskInfo& d = *chosen;

    // 3. The preview.
    diskpart::Plan plan = diskpart::PlanFullDisk(d.Sectors).value_or(diskpart::Plan{});
    printf("\nFULL DISK INSTALL on %s (%s)\n", d.Path, d.sizeLabel());
    println("  The entire drive is erased — no dual-boot, no recovery of old data.");
    if (plan.ESPSectors > 0) printf("  Boot  : %s FAT32 (EFI)\n", humanSize(plan.ESPSectors * 512));
    if (plan.DataSectors > 0)
        printf("  Zelko : %s %s (system + your account)\n", humanSize(plan.DataSectors * 512),
               kind);
    // A disk not in the listing has no plan yet: warn whenever FAT32 is asked for.
    if (kind == "fat32") print(kFAT32Warning);
    if (d.InUse) printf("WARNING: %s looks like it is in use right now.\n", d.Path);

    // 4. The confirmation; nothing was written before it.
    if (!confirmDisk(d, yes, "installing on " + d.Name, "-y")) return;

    // 5. The exclusive open: refused while anything on the disk is mounted, swap or held.
    auto opened = openTarget(d.Path);
    if (!opened.ok()) return;
    fscheck::ImageFile& disk = **opened;
    auto sectors = deviceSectors(disk.fd());
    if (!sectors.ok()) {
        printf("setup: cannot size %s: %v\n", d.Path, sectors.error());
        lastExit_ = 1;
        return;
    }
    println("");

    // 8. The state to carry: saved now, then read back as the file it became.
    std::string state;
    if (!stateDir_.empty() && fsHost_ != nullptr) {
        if (svc::SaveState(stateDir_, *fsHost_, sessMgr_).ok())
            state = base::ReadFile(stateDir_ + "/state.json", size_t{1} << 30).value_or("");
    }

    // The installed machine takes its disk's GUID as its machine id, the one its owner is
    // bound to; the state carried over is bound to it, or the owner who installed would not
    // be the installed machine's owner.
    auto carry = [&]() -> std::string {
        state = bindToDisk(std::move(state), disk);
        return state;
    };
    auto progress = [this](std::string_view text, double fraction) {
        printf("  %s %3.0f%%  %s\n", progressBar(10, fraction), fraction * 100, text);
    };
    auto at = installDiskFull(disk, *sectors, carry, product, progress, *payload, kind);
    if (!at.ok()) {
        printf("setup: %v\n", at.error());
        lastExit_ = 1;
        return;
    }
    if (auto synced = disk.Sync(); !synced.ok()) printf("setup: sync: %v\n", synced.error());
    rereadPartitions(disk.fd(), d.Name);
    println("");

    // 13, 14. Both file systems read back through the same file.
    bool clean = true;
    auto esp = fat32::Check(disk, static_cast<int64_t>(at->ESPFirst * 512));
    if (!esp.ok()) {
        printf("  ! ESP written but not verifiable: %v\n", esp.error());
        clean = false;
    } else if (!esp->OK()) {
        print(indent(esp->String(), "  "));
        clean = false;
    } else {
        printf("  verified ESP: fat32, %d check(s) passed\n", esp->Checks.size());
    }
    if (at->DataFirst != 0) {
        fscheck::Report report;
        auto checked =
            install::CheckDataFS(kind, disk, static_cast<int64_t>(at->DataFirst * 512), report);
        if (!checked.ok()) {
            printf("  ! data partition written but not verifiable: %v\n", checked.error());
            clean = false;
        } else if (!report.OK()) {
            print(indent(report.String(), "  "));
            clean = false;
        } else {
            printf("  verified Zelko data: %s, %d check(s) passed\n", kind, report.Checks.size());
        }
    }
    if (!clean) {
        println("\nsetup: the disk was written but does NOT verify — do not reboot expecting");
        println("       this install to work. Say what is printed above.");
        lastExit_ = 1;
        return;
    }
    printf("\nFull disk install complete on %s:\n", d.Path);
    if (at->DataFirst != 0)
        println("  Zelko is now installed — this machine is a RadEre. Reboot from internal disk.");
    printf("  Boot  LBA %d..%d\n", at->ESPFirst, at->ESPLast);
    if (at->DataFirst != 0)
        printf("  Zelko LBA %d..%d  (%s persistent)\n", at->DataFirst, at->DataLast,
               humanSize((at->DataLast - at->DataFirst + 1) * 512));
    if (at->DataFirst != 0 && !state.empty())
        println("  Your owner account and state were copied to the disk.");
    if (!product.empty() && product != "base")
        printf("  Product: this box is now %q (disk truth).\n", product);
    println("Reboot and choose this disk in UEFI (not the USB).");
}

void Shell::rereadPartitions(int fd, std::string_view disk) {
    if (::ioctl(fd, BLKRRPART) == 0) {
        printf("  the kernel re-read the partition table: %s and %s are visible now\n",
               partitionName(disk, 1), partitionName(disk, 2));
        return;
    }
    printf("  note: the kernel kept its old partition table (%s)\n", errnoText(errno));
    printf("        `lsblk` will describe %s correctly after a reboot\n", std::string(disk));
}

void Shell::repairDataPartition(std::string_view word, bool yes, std::string_view kind) {
    auto chosen = chooseDisk(word);
    if (!chosen) return;
    const diskInfo& d = *chosen;
    auto ext = dataPartitionExtent(d.Name, disks_.host);
    if (!ext.ok()) {
        printf("setup: %v\n", ext.error());
        println(
            "setup: this disk has no Zelko data partition — a full `setup` is what creates "
            "one.");
        lastExit_ = 1;
        return;
    }
    if (ext->sectors > kMaxRepairSectors) {
        printf("setup: %s is %d sectors — beyond what this formatter addresses\n", ext->path,
               ext->sectors);
        lastExit_ = 1;
        return;
    }
    printf("\nREFORMAT DATA PARTITION on %s\n", ext->path);
    printf("  Size      : %s (%d sectors at LBA %d)\n", humanSize(ext->sectors * 512), ext->sectors,
           ext->first);
    printf("  Format    : %s\n", std::string(kind));
    if (kind == "fat32") {
        uint32_t cluster = fat32::ClusterBytesFor(ext->sectors);
        // A one-sector cluster is half a kilobyte, which whole kilobytes cannot show.
        if (cluster < 1024) {
            printf("  Clusters  : %d bytes\n", cluster);
        } else {
            printf("  Clusters  : %d KB\n", cluster / 1024);
        }
        print(kFAT32Warning);
    }
    println("  Untouched : partition table, EFI partition, bootloader, kernel, initramfs");
    println("  Erased    : everything on the data partition (packages, accounts, box state)");
    if (!confirmDisk(d, yes, "reformatting " + ext->path, "--data-only -y")) return;

    auto data = install::NewDataFS(kind);
    base::Result<void> added = data.ok() ? (*data)->AddFile(".zelko/PERSIST", kPersistMarker)
                                         : base::Result<void>(data.error());
    if (!added.ok()) {
        printf("setup: %v\n", added.error());
        lastExit_ = 1;
        return;
    }
    std::string state;
    if (!stateDir_.empty())
        state = base::ReadFile(stateDir_ + "/state.json", size_t{1} << 30).value_or("");
    if (!state.empty()) {
        if (auto table = fscheck::ImageFile::Open(d.Path, fscheck::ImageFile::Access::ReadOnly);
            table.ok())
            state = bindToDisk(std::move(state), **table);
        if (auto r = (*data)->AddFile(".zelko/state.json", state); !r.ok()) {
            printf("setup: %v\n", r.error());
            lastExit_ = 1;
            return;
        }
        printf("  Carrying over %s of current box state\n", humanSize(state.size()));
    }
    auto opened = openTarget(d.Path);
    if (!opened.ok()) return;
    fscheck::ImageFile& disk = **opened;
    const auto offset = static_cast<int64_t>(ext->first * 512);
    if (auto w = (*data)->WriteTo(disk, offset, ext->sectors); !w.ok()) {
        printf("setup: formatting %s failed: %v\n", ext->path, w.error());
        lastExit_ = 1;
        return;
    }
    if (auto s = disk.Sync(); !s.ok()) {
        printf("setup: flushing %s failed: %v\n", d.Path, s.error());
        lastExit_ = 1;
        return;
    }
    printf("\n✓ %s reformatted as %s\n", ext->path, std::string(kind));
    fscheck::Report report;
    if (auto c = install::CheckDataFS(kind, disk, offset, report); !c.ok()) {
        printf("  ! wrote it, but cannot verify it: %v\n", c.error());
        lastExit_ = 1;
    } else if (!report.OK()) {
        print(indent(report.String(), "  "));
        println(
            "  ! the partition was written but does NOT verify — do not reboot expecting "
            "persistence");
        lastExit_ = 1;
    } else {
        printf("  verified: %d check(s) passed, %s is clean\n", report.Checks.size(), report.FS);
    }
    println("  Reboot, then check it took:  ota status   (and `pkg install …` will survive now)");
    println("  If the next boot still says it cannot mount the data partition, say so —");
    println("  that would mean the cause is not the format.");
}

void Shell::RunSetup() {
    {
        base::MutexLock lock(execMu_);
        if (!scanner_) scanner_ = base::LineReader::FromFd(STDIN_FILENO);
        loopReader_ = scanner_;
    }
    // The installer erases a disk: the console's person logs in as root or the owner first.
    if (!loggedIn_ && !login()) return;
    base::MutexLock lock(execMu_);
    lastExit_ = 0;
    currentCmd_ = "setup";
    cmdSetup({});
}

}  // namespace zelko::shell
