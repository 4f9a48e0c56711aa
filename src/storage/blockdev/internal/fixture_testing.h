#pragma once

// Test fixtures: a temporary tree that stands in for /sys, /dev and /proc, and disk images
// made with our own writers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/testing.h"
#include "storage/blockdev/device.h"
#include "storage/diskpart/layout.h"
#include "storage/ext2/builder.h"
#include "storage/fat32/writer.h"
#include "storage/fscheck/image_io.h"

namespace zelko::blockdev::internal {

// A temporary directory, removed with everything in it at the end of the test.
class TempTree {
  public:
    TempTree() {
        char tmpl[] = "/tmp/blockdev_testXXXXXX";
        root_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
        EXPECT_FALSE(root_.empty());
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    std::string Path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

    // Writes a file, making its folders.
    void Write(std::string_view rel, std::string_view content) const {
        std::string path = Path(rel);
        ASSERT_TRUE(base::MkdirAll(path.substr(0, path.rfind('/')), 0755).ok());
        ASSERT_TRUE(base::WriteFile(path, content, 0644).ok()) << path;
    }
    void Mkdir(std::string_view rel) const { ASSERT_TRUE(base::MkdirAll(Path(rel), 0755).ok()); }

    // Roots under this tree: sys/, dev/ and proc/.
    Host Roots() const { return Host{Path("sys"), Path("dev"), Path("proc"), {}}; }

  private:
    std::string root_;
};

inline constexpr std::string_view kHello = "hello from the fixture\n";

// A fresh sparse image file of `sectors` sectors.
inline base::Result<std::unique_ptr<fscheck::ImageFile>> NewImage(const std::string& path,
                                                                  uint64_t sectors) {
    return fscheck::ImageFile::CreateSparse(path, sectors * 512);
}

inline base::Result<void> WriteExt2(fscheck::WriterAt& w, int64_t offset, uint64_t sectors) {
    ext2::Builder b = ext2::New();
    TRY(b.AddFile("hello.txt", kHello));
    return b.WriteTo(w, offset, sectors);
}

inline base::Result<void> WriteFAT32(fscheck::WriterAt& w, int64_t offset, uint64_t sectors) {
    fat32::Builder b = fat32::New();
    TRY(b.AddFile("EFI/BOOT/hello.txt", kHello));
    return b.WriteTo(w, offset, sectors);
}

// Sectors of a disk whose install layout has both partitions (ESP 268,861, data 131,072).
inline constexpr uint64_t kGPTDiskSectors = 400000;

// The install GPT; with `filesystems`, FAT32 in slot 1 and ext2 in slot 2.
inline base::Result<diskpart::Placement> WriteGPTDisk(const std::string& path,
                                                      bool filesystems = true) {
    auto img = TRY(NewImage(path, kGPTDiskSectors));
    diskpart::Placement at = TRY(diskpart::WriteGPTInstall(*img, kGPTDiskSectors));
    if (filesystems) {
        TRY(WriteFAT32(*img, static_cast<int64_t>(at.ESPFirst * 512),
                       at.ESPLast - at.ESPFirst + 1));
        TRY(WriteExt2(*img, static_cast<int64_t>(at.DataFirst * 512),
                      at.DataLast - at.DataFirst + 1));
    }
    return at;
}

// Patches bytes of an image file in place.
inline void Patch(const std::string& path, int64_t offset, std::string_view bytes) {
    auto img = fscheck::ImageFile::Open(path, fscheck::ImageFile::Access::ReadWrite);
    ASSERT_TRUE(img.ok());
    ASSERT_TRUE((*img)->WriteAt(bytes, offset).ok());
}

}  // namespace zelko::blockdev::internal
