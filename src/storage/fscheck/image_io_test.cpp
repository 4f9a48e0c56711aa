/*
 * Checks range handling of the in-memory reader and the different treatment of zeros by sparse and
 * ordinary image files. The file tests share a fixture that supplies a temporary path, and judge
 * sparseness by three measures: bytes passed to pwrite, content read back, and blocks allocated on
 * disk.
 */
#include "storage/fscheck/image_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "base/testing.h"

namespace zelko::fscheck {
namespace {

using base::ErrorCode;
using base::testing::HasError;
using base::testing::IsOk;

TEST(BytesReaderTest, ReadsInsideAndRefusesOutside) {
    BytesReader r("abcdef");
    char buf[4] = {};
    ASSERT_THAT(r.ReadAt(buf, 3, 2), IsOk());
    EXPECT_EQ(std::string(buf, 3), "cde");
    // An empty read exactly at the end is valid; offset 7 lies beyond it and fails.
    EXPECT_THAT(r.ReadAt(buf, 0, 6), IsOk());
    EXPECT_THAT(r.ReadAt(buf, 2, 5), HasError(ErrorCode::OutOfRange));
    EXPECT_THAT(r.ReadAt(buf, 1, 7), HasError(ErrorCode::OutOfRange));
    EXPECT_THAT(r.ReadAt(buf, 1, -1), HasError(ErrorCode::InvalidArgument));
    EXPECT_THAT(r.ReadAt(buf, 2, std::numeric_limits<int64_t>::max()),
                HasError(ErrorCode::OutOfRange));
}

class ImageFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/image_io_testXXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // Just the name and the empty file are needed; each test opens the path again through
        // ImageFile.
        close(fd);
        path_ = tmpl;
    }
    void TearDown() override { unlink(path_.c_str()); }
    std::string path_;
};

TEST_F(ImageFileTest, SparseImageSkipsZeroPieces) {
    ASSERT_OK_AND_ASSIGN(auto img, ImageFile::CreateSparse(path_, 64 << 20));
    std::string bytes(3 * 4096, '\0');
    // Byte 5000 falls in the second piece, which spans 4096 to 8191.
    bytes[5000] = 'x';  // only the middle piece is not zero
    ASSERT_THAT(img->WriteAt(bytes, 1 << 20), IsOk());
    ASSERT_THAT(img->WriteAt(std::string(1 << 20, '\0'), 8 << 20), IsOk());
    ASSERT_THAT(img->WriteAt("tail", (64 << 20) - 4), IsOk());
    // One full piece plus the four bytes of "tail"; the zero megabyte adds nothing.
    EXPECT_EQ(img->BytesWritten(), 4096u + 4);

    char buf[3 * 4096];
    ASSERT_THAT(img->ReadAt(buf, sizeof buf, 1 << 20), IsOk());
    EXPECT_EQ(std::string(buf, sizeof buf), bytes);
    EXPECT_THAT(img->ReadAt(buf, 8, (64 << 20) - 4), HasError(ErrorCode::OutOfRange));

    // Zeros written over data clear it, though they are not written.
    ASSERT_THAT(img->WriteAt(std::string(8192, '\0'), (1 << 20) + 4096), IsOk());
    ASSERT_THAT(img->ReadAt(buf, sizeof buf, 1 << 20), IsOk());
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0'));
    EXPECT_EQ(img->BytesWritten(), 4096u + 4);

    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64 << 20);
    // st_blocks counts units of 512 bytes, so a file with an apparent size of 64 MiB may occupy at
    // most 64 KiB.
    EXPECT_LE(st.st_blocks * 512, 64 * 1024);
}

TEST_F(ImageFileTest, OpenedFileWritesZerosToo) {
    ASSERT_OK_AND_ASSIGN(auto img, ImageFile::Open(path_, ImageFile::Access::ReadWrite));
    ASSERT_THAT(img->WriteAt(std::string(4096, '\0'), 0), IsOk());
    // The same zeros would leave this counter at 0 on a sparse image.
    EXPECT_EQ(img->BytesWritten(), 4096u);
    ASSERT_OK_AND_ASSIGN(auto ro, ImageFile::Open(path_, ImageFile::Access::ReadOnly));
    EXPECT_FALSE(ro->WriteAt("x", 0).ok());
    EXPECT_THAT(ImageFile::Open(path_ + ".missing", ImageFile::Access::ReadOnly),
                HasError(ErrorCode::NotFound));
}

}  // namespace
}  // namespace zelko::fscheck
