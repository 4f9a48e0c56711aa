#include "platform/ota/updates.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "platform/ota/esp_testing.h"

namespace zelko::ota {
namespace {

std::string hexSha(std::string_view b) {
    return base::HexEncode(base::crypto::Sha256(b));
}

TEST(ESPHash, HashesUpTo256MiBAndSaysWhyNot) {
    TmpDir dir;
    dir.write("boot/initramfs.gz", "image");
    ESPFS fs(dir.path());
    const std::string sha = "sha " + hexSha("image").substr(0, 12);
    // The size is the one the partition reported: the limit is judged on it, not on a read.
    EXPECT_EQ(FileHash(fs, "boot/initramfs.gz", 268435456), sha);
    EXPECT_EQ(FileHash(fs, "boot/initramfs.gz", 268435457), "sha (skipped, >256MB)");
    EXPECT_EQ(FileHash(fs, "boot/vmlinuz", 5), "sha unreadable");
    EXPECT_EQ(StatFile(fs, "boot/initramfs.gz").Size, 5);
    EXPECT_FALSE(StatFile(fs, "boot/vmlinuz").Present);
}

}  // namespace
}  // namespace zelko::ota
