// Device inspection by path and the dispatch of the read-only checkers.

#include <sys/stat.h>

#include <algorithm>

#include "base/fmt.h"
#include "storage/blockdev/inspect.h"
#include "storage/blockdev/internal/common.h"
#include "storage/ext2/check.h"
#include "storage/fat32/check.h"

namespace zelko::blockdev {

namespace {

using fscheck::ImageFile;

// The probe at `lba`; nothing recognised when the offset does not fit.
FS probeAtLBA(fscheck::ReaderAt& r, uint64_t lba) {
    // The product is a signed byte offset, so with 512-byte sectors LBA 2^54 is the first that
    // does not fit, as 2^54 * 512 is 2^63.
    auto off = internal::LBAOffset(lba);
    return off ? ProbeFS(r, *off) : FS{};
}

// An empty string stands for "not mounted", which is how checkVolume reads it back.
std::string mountPointOf(const std::vector<Mount>& mounts, std::string_view source) {
    auto m = MountOfDevice(mounts, source);
    return m ? m->Point : std::string();
}

// Probes one volume and hands it to the matching checker. Without an offset FSType stays empty and
// the volume ends as NotFound, so `*offset` is only dereferenced where a probe has already used
// it.
CheckTarget checkVolume(fscheck::ReaderAt& r, std::optional<int64_t> offset, std::string name,
                        std::string mountedAt) {
    CheckTarget t;
    t.Name = std::move(name);
    t.MountedAt = std::move(mountedAt);
    if (offset) t.FSType = ProbeFS(r, *offset).Type;
    bool mounted = !t.MountedAt.empty();
    // A placeholder: the branches that run no checker return before it is read.
    base::Result<fscheck::Report> rep = fscheck::Report{};
    // ext2 and ext4 go to the same checker, while FSType keeps the name the probe gave.
    if (t.FSType == "ext2" || t.FSType == "ext4") {
        rep = ext2::CheckOpts(r, *offset, mounted ? ext2::Mounted::Yes : ext2::Mounted::No);
    } else if (t.FSType == "fat32") {
        rep = fat32::CheckOpts(r, *offset, mounted ? fat32::Mounted::Yes : fat32::Mounted::No,
                               fat32::UncleanUnmount::No);
    } else if (!t.FSType.empty()) {
        t.Err = base::Errorf("%s: Zelko has no checker for this filesystem", t.FSType)
                    .WithCode(base::ErrorCode::Unsupported);
        return t;
    } else {
        t.Err = base::Error::New("no filesystem recognized", base::ErrorCode::NotFound);
        return t;
    }
    // Err and Report are alternatives here: when the checker itself fails, Report stays as
    // constructed.
    if (rep.ok()) {
        t.Report = std::move(rep).release_value();
    } else {
        t.Err = std::move(rep).error();
    }
    return t;
}

}  // namespace

std::string TableProblem(const diskpart::Table& table) {
    std::vector<std::string_view> words;
    if (!table.HeaderCRCOK) words.push_back("primary header checksum");
    if (!table.EntriesCRCOK) words.push_back("partition array checksum");
    // Agreement is only looked at when the backup could be read, so an unreadable backup adds one
    // phrase whatever BackupAgrees holds.
    if (!table.BackupOK) {
        words.push_back("backup header unreadable");
    } else if (!table.BackupAgrees) {
        words.push_back("backup header describes a different table");
    }
    return internal::Join(words, ", ");
}

base::Result<Device> Inspect(const std::string& path, const Host& host) {
    std::unique_ptr<ImageFile> img = TRY(ImageFile::Open(path, ImageFile::Access::ReadOnly));
    Device dev;
    std::string name = internal::BaseName(path);
    dev.Name = name;
    dev.Path = path;
    struct stat st {};
    // Only a regular file gets its size from stat, with a trailing partial sector dropped. For a
    // block device st_size is not the capacity, so Sectors is left for the table to supply below.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        dev.Sectors = static_cast<uint64_t>(st.st_size) / kSectorSize;
        dev.Image = true;
    }
    auto table = diskpart::ReadTable(*img);
    // A failed table read is not an error: the device just goes on to the whole-volume probe.
    if (table.ok()) {
        dev.PartTable = "gpt";
        dev.DiskGUID = table->DiskGUIDString();
        dev.GPTHealthy = table->Healthy();
        dev.GPTProblem = TableProblem(*table);
        // A hostile AltLBA of 2^64-1 would wrap to 0 sectors; it tells nothing then.
        if (dev.Sectors == 0 && table->AltLBA != 0 && table->AltLBA != UINT64_MAX)
            dev.Sectors = table->AltLBA + 1;
        for (const diskpart::Partition& tp : table->Parts) {
            Part part;
            part.Name = base::Sprintf("%s%d", name, tp.Index);
            // Parts carry the path of the disk or image and not a partition node, and AttachMount
            // compares mount sources with this path.
            part.Path = path;
            part.Number = tp.Index;
            part.StartLBA = tp.FirstLBA;
            part.Sectors = tp.Sectors();
            part.Label = tp.Name;
            part.TypeName = tp.TypeName();
            part.PartUUID = diskpart::FormatGUID(tp.PartGUID);
            part.FS = probeAtLBA(*img, tp.FirstLBA);
            dev.Parts.push_back(std::move(part));
        }
        // Slot order need not be disk order. Number still tells the slot after sorting, and parts
        // with equal starts keep their slot order.
        std::stable_sort(dev.Parts.begin(), dev.Parts.end(),
                         [](const Part& a, const Part& b) { return a.StartLBA < b.StartLBA; });
    }
    // Also reached when a table was read but has no used slot; PartTable then stays "gpt" even if
    // a whole part is added.
    if (dev.Parts.empty()) {
        FS fs = ProbeFS(*img, 0);
        if (!fs.Type.empty()) {
            Part whole = internal::WholePart(dev);
            whole.FS = std::move(fs);
            dev.Parts.push_back(std::move(whole));
        }
    }
    // Done last so that it covers table parts and the whole part alike. Without a readable mount
    // table the parts simply have no mount.
    if (auto mounts = Mounts(host); mounts.ok()) {
        for (Part& p : dev.Parts) internal::AttachMount(p, *mounts);
    }
    return dev;
}

base::Result<CheckResult> Check(const std::string& path, const Host& host) {
    std::unique_ptr<ImageFile> img = TRY(ImageFile::Open(path, ImageFile::Access::ReadOnly));
    // An unreadable mount table counts as no mounts, so checking goes on.
    std::vector<Mount> mounts = Mounts(host).value_or({});
    std::string name = internal::BaseName(path);
    CheckResult out;
    auto table = diskpart::ReadTable(*img);
    // Without a table the volume starts at byte 0, and its mount is looked up by the path as the
    // caller gave it.
    if (!table.ok()) {
        out.Targets.push_back(checkVolume(*img, 0, name, mountPointOf(mounts, path)));
        return out;
    }
    // Targets keep the table's slot order. A table without used slots gives no targets; unlike
    // Inspect, there is no fallback to a volume at offset 0.
    for (const diskpart::Partition& tp : table->Parts) {
        std::string target = base::Sprintf("%s partition %d", name, tp.Index);
        if (!tp.Name.empty()) target += " (" + tp.Name + ")";
        // Mounts name the partition's node, not the disk: slot 2 of nvme0n1 is looked up as
        // /dev/nvme0n1p2.
        std::string node = PartitionDevice(name, tp.Index);
        out.Targets.push_back(checkVolume(*img, internal::LBAOffset(tp.FirstLBA), std::move(target),
                                          mountPointOf(mounts, node)));
    }
    // Moved out only after the loop, which still iterates over the table's Parts.
    out.Table = std::move(table).release_value();
    return out;
}

}  // namespace zelko::blockdev
