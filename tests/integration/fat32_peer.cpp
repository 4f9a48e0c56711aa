// Writes FAT volumes and checks them, for the peer script beside it:
//   fat32_peer write <image> fat32|fat16 <sectors> <offset>   a tree of many files
//   fat32_peer check <image> <offset>                          exit 0 when clean
//   fat32_peer clear <image> <offset>                          ClearDirtyIfClean
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "storage/fat32/check.h"
#include "storage/fat32/writer.h"
#include "storage/fscheck/image_io.h"

namespace {

using zelko::fscheck::ImageFile;

// Shares status 2 with wrong usage, which leaves 1 for a volume that is not clean or whose flag
// was not cleared.
int fail(const zelko::base::Error& e) {
    std::fprintf(stderr, "fat32_peer: %s\n", e.Message().c_str());
    return 2;
}

// Long names, names that need aliases of two-digit tails, nested directories, a file of
// several clusters and empty files.
std::vector<std::pair<std::string, std::string>> tree() {
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back("EFI/BOOT/BOOTX64.EFI", std::string(5000, 'e'));
    files.emplace_back("boot/initramfs.gz", std::string(70000, 'i'));
    files.emplace_back("boot/vmlinuz", "kernel");
    files.emplace_back("a/b/c/d/e/f/a rather long file name with spaces.txt", "deep");
    // The accents are UTF-8 bytes written as hex escapes. Such an escape takes in every hex digit
    // that follows, so a letter from a to f directly after one would need a split literal; here a
    // space and an m end them.
    files.emplace_back("Documents/caf\xC3\xA9 cr\xC3\xA8me.txt", "accents");
    files.emplace_back("Documents/.hidden profile", "");
    files.emplace_back("Documents/x.tar.gz", "tgz");
    // The long names differ only in their number, so within this one directory their short aliases
    // compete for the same stem. Sizes grow by 37 bytes from an empty file to 11063 bytes; file 27
    // holds 999 times the letter b.
    for (int i = 0; i < 300; ++i) {
        files.emplace_back(
            zelko::base::Sprintf("many/longname number %d.text", i),
            std::string(static_cast<size_t>(i * 37), static_cast<char>('a' + i % 26)));
        // These names fit the 8.3 form as they are, up to F299.TXT, and bring the directory to 600
        // files.
        files.emplace_back(zelko::base::Sprintf("many/F%d.TXT", i), "");
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "write") {
        auto f = ImageFile::Open(args[1], ImageFile::Access::ReadWrite);
        if (!f.ok()) return fail(f.error());
        // Kept in a variable that outlives the writing below, so the paths and data handed to the
        // builder stay valid until the volume is written.
        auto files = tree();
        zelko::fat32::Builder b = zelko::fat32::New();
        for (const auto& [path, data] : files) {
            if (auto r = b.AddFile(path, data); !r.ok()) return fail(r.error());
        }
        uint64_t sectors = std::strtoull(args[3].c_str(), nullptr, 10);
        // The offset is passed on as given, without scaling by a sector size. check and clear must
        // get the same value to find the volume again.
        int64_t offset = std::strtoll(args[4].c_str(), nullptr, 10);
        // Only the exact word fat16 selects that format; any other word writes FAT32.
        auto r = args[2] == "fat16" ? b.WriteFAT16To(**f, offset, sectors)
                                    : b.WriteTo(**f, offset, sectors);
        if (!r.ok()) return fail(r.error());
        return 0;
    }
    if (args.size() == 3 && (args[0] == "check" || args[0] == "clear")) {
        bool clear = args[0] == "clear";
        // A plain check opens the image read-only and so cannot alter what it examines; only clear
        // needs to write.
        auto f = ImageFile::Open(
            args[1], clear ? ImageFile::Access::ReadWrite : ImageFile::Access::ReadOnly);
        if (!f.ok()) return fail(f.error());
        int64_t offset = std::strtoll(args[2].c_str(), nullptr, 10);
        if (clear) {
            // The one open image fills both places of the first argument, so reads and writes go
            // to the same file.
            auto r = zelko::fat32::ClearDirtyIfClean({**f, **f}, offset);
            if (!r.ok()) return fail(r.error());
            std::fputs(r->Report.String().c_str(), stdout);
            // The status follows whether the flag was cleared, not the report, which is printed
            // either way.
            return r->Cleared ? 0 : 1;
        }
        auto r = zelko::fat32::Check(**f, offset);
        if (!r.ok()) return fail(r.error());
        std::fputs(r->String().c_str(), stdout);
        return r->OK() ? 0 : 1;
    }
    std::fprintf(stderr, "usage: fat32_peer write|check|clear ...\n");
    return 2;
}
