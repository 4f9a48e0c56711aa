// Writes ext2 images of a few shapes for e2fsck, and checks images that mke2fs made.
//   ext2_peer write <image> <shape> <sectors>   shape: empty, many, deep, large, long, mixed
//   ext2_peer check <image>                     exit 0 when the report is clean
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage/ext2/builder.h"
#include "storage/ext2/check.h"

using namespace zelko;

namespace {

int fail(const base::Error& err) {
    std::fprintf(stderr, "ext2_peer: %s\n", err.Message().c_str());
    return 1;
}

// Bytes that differ per file, so a misplaced block shows in e2fsck's view of sizes.
std::vector<std::string> contentsFor(const std::string& shape) {
    // The order here must match the order in which write adds files, since write takes the items
    // one after another through next. For mixed, items 0 to 1499 are the many files and 1500 to
    // 1503 the large ones. Shapes without bulk data get an empty list.
    std::vector<std::string> data;
    if (shape == "many" || shape == "mixed") {
        // Sizes run from 0 to below 9000 and wrap: file 1 has 13 bytes, file 692 has 8996 and file
        // 693 has 9.
        for (int i = 0; i < 1500; ++i) data.push_back(std::string(i * 13 % 9000, 'a' + i % 26));
    }
    if (shape == "large" || shape == "mixed") {
        // With 4096-byte blocks, 49152 bytes fill exactly the twelve direct blocks of an ext2
        // inode and 49153 need one more. 4243456 bytes are 1036 blocks, the twelve direct ones
        // plus the 1024 that one indirect block can address.
        for (size_t n : {49152u, 49153u, 1000000u, 4243456u}) data.push_back(std::string(n, 'L'));
    }
    return data;
}

int write(const std::string& path, const std::string& shape, uint64_t sectors) {
    // AddFile gets views into this vector, which stays unchanged until after WriteTo, so the views
    // remain valid throughout.
    std::vector<std::string> data = contentsFor(shape);
    ext2::Builder b = ext2::New();
    size_t next = 0;
    auto add = [&](const std::string& p, std::string_view bytes) { return b.AddFile(p, bytes); };
    if (shape == "many" || shape == "mixed") {
        for (int i = 0; i < 1500; ++i) {
            // Spreads the files over 40 directories: file 41 becomes many/d1/f41. No directory is
            // added by itself; they arise from the file paths.
            auto r =
                add("many/d" + std::to_string(i % 40) + "/f" + std::to_string(i), data[next++]);
            if (!r.ok()) return fail(r.error());
        }
    }
    if (shape == "large" || shape == "mixed") {
        for (int i = 0; i < 4; ++i) {
            auto r = add("large/f" + std::to_string(i), data[next++]);
            if (!r.ok()) return fail(r.error());
        }
    }
    if (shape == "deep" || shape == "mixed") {
        std::string p;
        for (int i = 0; i < 200; ++i) p += "level" + std::to_string(i) + "/";
        auto r = add(p + "leaf", "deep\n");
        if (!r.ok()) return fail(r.error());
    }
    if (shape == "long" || shape == "mixed") {
        for (int i = 0; i < 40; ++i) {
            // Pads each name to 255 bytes, the longest ext2 allows: 7 is followed by 254 letters,
            // 12 by 253. The leading number keeps the names distinct.
            std::string name = std::to_string(i) + std::string(255 - std::to_string(i).size(), 'n');
            auto r = add("long/" + name, "long name\n");
            if (!r.ok()) return fail(r.error());
        }
    }
    // Created only after every file was accepted, so a refused file leaves no new image. The shape
    // "empty" matches no branch above and arrives here with nothing added.
    auto img = fscheck::ImageFile::CreateSparse(path, sectors * 512);
    if (!img.ok()) return fail(img.error());
    auto r = b.WriteTo(**img, 0, sectors);
    if (!r.ok()) return fail(r.error());
    return 0;
}

int check(const std::string& path) {
    auto img = fscheck::ImageFile::Open(path, fscheck::ImageFile::Access::ReadOnly);
    if (!img.ok()) return fail(img.error());
    auto rep = ext2::Check(**img, 0);
    if (!rep.ok()) return fail(rep.error());
    std::fputs(rep->String().c_str(), stdout);
    // Status 3 means that the check ran and found problems; 1 means that it could not be done. The
    // report is printed in both the clean and the unclean case.
    return rep->OK() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "write") {
        return write(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    }
    if (argc == 3 && std::string(argv[1]) == "check") return check(argv[2]);
    std::fprintf(stderr, "usage: ext2_peer write <image> <shape> <sectors> | check <image>\n");
    return 2;
}
