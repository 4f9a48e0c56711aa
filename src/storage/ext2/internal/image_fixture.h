#pragma once

// Test fixture: an ext2 image from the Builder in a sparse temp file, with helpers that read
// and patch little-endian fields of it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/testing.h"
#include "storage/ext2/builder.h"
#include "storage/ext2/internal/le.h"
#include "storage/fscheck/image_io.h"

namespace zelko::ext2::internal {

class ImageFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ext2_testXXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
    }
    void TearDown() override {
        img_.reset();
        unlink(path_.c_str());
    }

    // Writes `b` into a fresh image of `sectors` sectors at byte `offset`.
    base::Result<void> Write(Builder& b, uint64_t sectors, int64_t offset = 0) {
        auto img = fscheck::ImageFile::CreateSparse(path_, offset + sectors * 512);
        if (!img.ok()) return img.error();
        img_ = std::move(img).release_value();
        return b.WriteTo(*img_, offset, sectors);
    }

    std::string Bytes(int64_t at, size_t n) {
        std::string out(n, '\0');
        EXPECT_TRUE(img_->ReadAt(out.data(), n, at).ok()) << "read at " << at;
        return out;
    }
    uint32_t Get32At(int64_t at) { return Get32(Bytes(at, 4).data()); }
    uint16_t Get16At(int64_t at) { return Get16(Bytes(at, 2).data()); }
    void Put32At(int64_t at, uint32_t v) {
        char b[4];
        Put32(b, v);
        ASSERT_TRUE(img_->WriteAt(std::string_view(b, 4), at).ok());
    }
    void Put16At(int64_t at, uint16_t v) {
        char b[2];
        Put16(b, v);
        ASSERT_TRUE(img_->WriteAt(std::string_view(b, 2), at).ok());
    }
    // Byte position of inode n in group 0 of an image from the Builder (table at block D+3).
    static int64_t InodeAt(uint32_t n, uint32_t descBlocks = 1) {
        return int64_t{descBlocks + 3} * 4096 + int64_t{n - 1} * 128;
    }

    std::string path_;
    std::unique_ptr<fscheck::ImageFile> img_;
};

}  // namespace zelko::ext2::internal
