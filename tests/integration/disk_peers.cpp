// Writes and reads disk-layer formats for the peer checks in disk_peers.sh:
//   disk_peers gpt <image> <sectors>      the install layout into an image file
//   disk_peers cpio <dir> <out> [gz]      an archive of a directory tree
//   disk_peers list <archive> [gz]        "name mode size" per entry of an archive
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/io.h"
#include "core/initramfs/cpio.h"
#include "storage/diskpart/layout.h"
#include "storage/fscheck/image_io.h"

using namespace zelko;

namespace {

// Gives status 1 for a failed operation; wrong usage ends with 2.
int fail(const base::Error& err) {
    std::fprintf(stderr, "disk_peers: %s\n", err.Message().c_str());
    return 1;
}

// Collects everything below dir, without dir itself, as archive entries with names relative to it.
// The first error ends the walk and is returned in place of a partial list.
base::Result<std::vector<initramfs::Entry>> treeEntries(const std::string& dir) {
    std::vector<initramfs::Entry> out;
    std::error_code ec;
    std::vector<std::filesystem::path> paths;
    // With the error_code forms a failure does not throw: it sets ec and ends the loop, which is
    // why ec is tested after it. Links to directories are listed but not entered.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        paths.push_back(it->path());
    }
    if (ec) return base::Errorf("walk %s: %s", dir, ec.message());
    // Paths compare component by component, so a directory comes before its contents and the order
    // does not depend on the file system. For example, a/b sorts before a.txt, though as plain
    // strings a.txt would come first.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        struct stat st;
        // lstat describes a link itself; stat would follow it, and the link branch below would
        // never be taken.
        if (::lstat(p.c_str(), &st) != 0) return base::Error::FromErrno("lstat", errno);
        initramfs::Entry e;
        e.Name = p.lexically_relative(dir).string();  // not relative(): it follows links
        // Holds the file type bits as well as the permissions: 0100644 for a regular file with
        // mode 0644.
        e.Mode = st.st_mode;
        e.Mtime = static_cast<uint64_t>(st.st_mtime);
        if (S_ISREG(st.st_mode)) {
            e.Data = TRY(base::ReadFile(p.string(), size_t{1} << 30));
        } else if (S_ISLNK(st.st_mode)) {
            // A cpio archive keeps a link's target path as the entry's data.
            e.Data = std::filesystem::read_symlink(p).string();
        }
        // Directories and other special files get here with empty Data.
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "gpt") {
        uint64_t n = std::strtoull(args[2].c_str(), nullptr, 10);
        auto img = fscheck::ImageFile::CreateSparse(args[1], n * 512);
        if (!img.ok()) return fail(img.error());
        auto at = diskpart::WriteGPTInstall(**img, n);
        if (!at.ok()) return fail(at.error());
        std::printf("%llu %llu %llu %llu\n", (unsigned long long)at->ESPFirst,
                    (unsigned long long)at->ESPLast, (unsigned long long)at->DataFirst,
                    (unsigned long long)at->DataLast);
        return 0;
    }
    // Only the number of arguments counts, not the word itself: "cpio dir out gz" has four and
    // "list archive gz" has three, while "cpio dir out" has three and stays plain.
    bool gz = args.size() >= 4 || (args.size() == 3 && args[0] == "list");
    if (args.size() >= 3 && args[0] == "cpio") {
        auto entries = treeEntries(args[1]);
        if (!entries.ok()) return fail(entries.error());
        base::StringWriter out;
        base::Result<void> r;
        if (gz) {
            r = initramfs::WriteGz(out, *entries);
        } else {
            initramfs::Writer w(out);
            r = w.WriteAll(*entries);
            // Close finishes the archive, and it runs only after all entries went in, so r keeps
            // the first error.
            if (r.ok()) r = w.Close();
        }
        if (!r.ok()) return fail(r.error());
        // The archive is built in memory first, so one that fails to build never touches the
        // output path.
        auto w = base::WriteFile(args[2], out.Take(), 0644);
        return w.ok() ? 0 : fail(w.error());
    }
    if (args.size() >= 2 && args[0] == "list") {
        auto bytes = base::ReadFile(args[1], size_t{1} << 30);
        if (!bytes.ok()) return fail(bytes.error());
        initramfs::BytesReader in(*bytes);
        auto entries = gz ? initramfs::ReadGz(in) : initramfs::Read(in);
        if (!entries.ok()) return fail(entries.error());
        for (const auto& e : *entries) {
            std::printf("%s %o %zu\n", e.Name.c_str(), e.Mode, e.Data.size());
        }
        return 0;
    }
    std::fprintf(stderr, "usage: disk_peers gpt|cpio|list ...\n");
    return 2;
}
