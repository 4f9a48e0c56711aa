// The full-disk installer and the data-partition repair. After the wipe there is no way
// back, so every step stops at its first error and says how far it got.

#include "platform/install/installer.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/file.h"
#include "base/fmt.h"
#include "platform/install/disks.h"
#include "platform/install/manifest.h"
#include "storage/diskpart/gpt.h"
#include "storage/fat32/writer.h"

namespace zelko::install {

namespace {

constexpr char kPersistMarker[] = "zelko-fulldisk\n";

}  // namespace

std::string FirstReadable(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        struct stat st {};
        if (p.empty() || ::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        return p;
    }
    return {};
}

base::Result<Payload> LoadPayload(std::string_view bootloader, std::string_view root) {
    std::string r(root);
    std::string boot(bootloader);
    if (boot.empty()) boot = FirstReadable({r + "/install/BOOTX64.EFI", r + "/boot/BOOTX64.EFI"});
    if (boot.empty())
        return base::Error::New(
            "bootloader not found (need UEFI ISO build with /install/BOOTX64.EFI)",
            base::ErrorCode::NotFound);
    Payload p;
    auto loader = base::ReadFile(boot, size_t{1} << 30);
    if (!loader.ok()) return base::Errorf("read bootloader %s: %w", boot, loader.error());
    p.Bootloader = std::move(*loader);
    auto readFirst = [&](std::string_view name) {
        std::string path =
            FirstReadable({r + "/install/" + std::string(name), r + "/boot/" + std::string(name)});
        if (path.empty()) return std::string();
        return base::ReadFile(path, size_t{1} << 30).value_or("");
    };
    p.Kernel = readFirst("vmlinuz");
    p.Initramfs = readFirst("initramfs.gz");
    if (p.Kernel.empty() || p.Initramfs.empty())
        return base::Error::New("kernel/initramfs not found under /install/ or /boot/",
                                base::ErrorCode::NotFound);
    return p;
}

base::Result<std::unique_ptr<DataFS>> NewDataImage(std::string_view kind, std::string_view state) {
    auto data = TRY(NewDataFS(kind));
    TRY(data->AddFile(".zelko/PERSIST", kPersistMarker));
    if (!state.empty()) TRY(data->AddFile(".zelko/state.json", state));
    return data;
}

base::Result<diskpart::Placement> InstallDisk(fscheck::WriterAt& target, uint64_t sectors,
                                              const StateFn& carry, std::string_view product,
                                              const ProgressFn& progress, const Payload& payload,
                                              std::string_view kind, std::string_view version) {
    auto step = [&](std::string_view text, double fraction) {
        if (progress) progress(text, fraction);
    };
    step("wiping disk", 0.05);
    TRY(diskpart::WipeForInstall(target, sectors));
    step("writing partition table", 0.12);
    diskpart::Placement at = TRY(diskpart::WriteGPTInstall(target, sectors));

    step("formatting ESP (FAT32)", 0.30);
    fat32::Builder esp = fat32::New();
    TRY(esp.AddFile("EFI/BOOT/BOOTX64.EFI", payload.Bootloader));
    if (!payload.Kernel.empty()) TRY(esp.AddFile("boot/vmlinuz", payload.Kernel));
    if (!payload.Initramfs.empty()) TRY(esp.AddFile("boot/initramfs.gz", payload.Initramfs));
    step("installing boot files", 0.55);
    TRY(esp.WriteTo(target, static_cast<int64_t>(at.ESPFirst * 512), at.ESPLast - at.ESPFirst + 1));

    if (at.DataFirst != 0) {
        step("formatting data partition (" + DataFSName(kind) + ")", 0.78);
        const std::string state = carry ? carry() : std::string();
        auto data = TRY(NewDataImage(kind, state));
        std::string productFile = std::string(product) + "\n";
        if (!product.empty() && product != "base")
            TRY(data->AddFile(".zelko/product", productFile));
        std::string manifest = TRY(
            NewManifest(at.ESPFirst, at.ESPLast, at.DataFirst, at.DataLast, std::string(version))
                .MarshalJSON());
        TRY(data->AddFile(".zelko/install.json", manifest));
        TRY(data->WriteTo(target, static_cast<int64_t>(at.DataFirst * 512),
                          at.DataLast - at.DataFirst + 1));
    }
    step("done", 1.0);
    return at;
}

base::Result<uint64_t> DeviceSectors(int fd) {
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

base::Result<DataExtent> DataPartitionExtent(std::string_view disk, const blockdev::Host& host) {
    std::string name = PartitionName(disk, 2);
    std::string dir = host.Sys + "/class/block/" + name;
    auto start = blockdev::ReadSysUint(dir + "/start");
    auto size = blockdev::ReadSysUint(dir + "/size");
    if (!start.ok() || !size.ok() || *size == 0)
        return base::Errorf("no data partition found for %s (looked for %s)", disk, name)
            .WithCode(base::ErrorCode::NotFound);
    return DataExtent{"/dev/" + name, *start, *size};
}

base::Result<std::unique_ptr<fscheck::ImageFile>> OpenTarget(const std::string& path,
                                                             const blockdev::Host& host) {
    TRY(DiskFree(path, host));
    return fscheck::ImageFile::Open(path, fscheck::ImageFile::Access::ReadWriteExclusive);
}

base::Result<void> RereadPartitions(int fd) {
    if (::ioctl(fd, BLKRRPART) != 0) return base::Error::FromErrno("BLKRRPART", errno);
    return {};
}

std::string RebindState(std::string state, std::string_view from, std::string_view to) {
    if (from.empty() || from == to) return state;
    const std::string member = base::Sprintf("\"machine_id\": %q", from);
    if (size_t at = state.find(member); at != std::string::npos)
        state.replace(at, member.size(), base::Sprintf("\"machine_id\": %q", to));
    return state;
}

std::string BindToDisk(std::string state, std::string_view machineID, fscheck::ReaderAt& disk) {
    auto table = diskpart::ReadTable(disk);
    if (state.empty() || !table.ok()) return state;
    return RebindState(std::move(state), machineID, diskpart::FormatGUID(table->DiskGUID));
}

}  // namespace zelko::install
