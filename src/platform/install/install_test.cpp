#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/file.h"
#include "base/testing.h"
#include "platform/install/data_fs.h"
#include "platform/install/manifest.h"
#include "storage/diskpart/layout.h"
#include "storage/ext2/check.h"
#include "storage/fat32/check.h"

namespace zelko::install {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;

TEST(ManifestTest, NewMarshalParse) {
    Manifest m = NewManifest(34, 868894, 868895, 999966, "1.2.0");
    ASSERT_THAT(m.Validate(), IsOk());
    ASSERT_OK_AND_ASSIGN(std::string json, m.MarshalJSON());
    EXPECT_EQ(json,
              "{\n"
              "  \"schema\": 1,\n"
              "  \"layout\": \"fulldisk-v1\",\n"
              "  \"installed_at\": \"" +
                  m.InstalledAt +
                  "\",\n"
                  "  \"esp_lba\": [\n"
                  "    34,\n"
                  "    868894\n"
                  "  ],\n"
                  "  \"data_lba\": [\n"
                  "    868895,\n"
                  "    999966\n"
                  "  ],\n"
                  "  \"zelko_version\": \"1.2.0\"\n"
                  "}");
    // Whole seconds with a numeric offset or Z.
    EXPECT_THAT(m.InstalledAt,
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                        "(Z|[+-][0-9]{2}:[0-9]{2})"));
    ASSERT_OK_AND_ASSIGN(Manifest back, ParseManifest(json));
    EXPECT_EQ(back.ESPLBA, m.ESPLBA);
    EXPECT_EQ(back.DataLBA, m.DataLBA);
    EXPECT_EQ(back.ZelkoVersion, "1.2.0");

    EXPECT_EQ(NewManifest(34, 100, 0, 500, "1.0.0").DataLBA, (LBARange{0, 0}));
    ASSERT_OK_AND_ASSIGN(back, ParseManifest(R"({"extra":true,"esp_lba":[7,8,9],"data_lba":[3]})"));
    EXPECT_EQ(back.ESPLBA, (LBARange{7, 8}));
    EXPECT_EQ(back.DataLBA, (LBARange{3, 0}));
    EXPECT_FALSE(ParseManifest("[1]").ok());
    EXPECT_FALSE(ParseManifest(R"({"esp_lba":[-1,2]})").ok());
}

TEST(ManifestTest, ValidationRules) {
    struct Case {
        int64_t schema;
        const char* layout;
        LBARange esp, data;
        const char* want;  // nullptr: valid
    } cases[] = {
        {1, "fulldisk-v1", {34, 34}, {0, 0}, nullptr},
        {1, "fulldisk-v1", {34, 100}, {5, 0}, nullptr},
        {1, "fulldisk-v1", {34, 100}, {10, 9}, "invalid data_lba"},
        {1, "fulldisk-v1", {0, 100}, {0, 0}, "invalid esp_lba"},
        {1, "fulldisk-v1", {34, 33}, {0, 0}, "invalid esp_lba"},
        {1, "fulldisk-v2", {34, 33}, {0, 0}, "unsupported layout \"fulldisk-v2\""},
        {0, "fulldisk-v2", {34, 33}, {0, 0}, "unsupported install schema 0"},
    };
    for (const Case& c : cases) {
        Manifest m;
        m.Schema = c.schema;
        m.Layout = c.layout;
        m.ESPLBA = c.esp;
        m.DataLBA = c.data;
        if (c.want) {
            EXPECT_THAT(m.Validate(), HasErrorText(c.want));
        } else {
            EXPECT_THAT(m.Validate(), IsOk());
        }
    }
}

class TempFile {
  public:
    TempFile() {
        char tmpl[] = "/tmp/install_test.XXXXXX";
        int fd = ::mkstemp(tmpl);
        ::close(fd);
        path_ = tmpl;
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

TEST(ManifestTest, ValidateFile) {
    TempFile f;
    ASSERT_THAT(base::WriteFile(f.path(), R"({"layout":"fulldisk-v1"})", 0644), IsOk());
    EXPECT_THAT(ValidateManifest(f.path()), HasErrorText("unsupported install schema 0"));
    ASSERT_THAT(base::WriteFile(f.path(), "{", 0644), IsOk());
    EXPECT_THAT(ValidateManifest(f.path()), HasErrorText("unexpected end of JSON input"));
    EXPECT_THAT(ValidateManifest(f.path() + ".missing"), HasError(base::ErrorCode::NotFound));
}

TEST(DataFSTest, KindsAndErrors) {
    EXPECT_EQ(DataFSName(""), "ext2");
    EXPECT_EQ(DataFSName("fat32"), "fat32");
    EXPECT_TRUE(NewDataFS("").ok());
    EXPECT_TRUE(NewDataFS("ext2").ok());
    EXPECT_TRUE(NewDataFS("fat32").ok());
    EXPECT_THAT(NewDataFS("FAT32"),
                HasErrorText("install: unknown data filesystem \"FAT32\" (want ext2 or fat32)"));

    const std::string blank(1 << 16, '\0');
    fscheck::BytesReader zeros(blank);
    fscheck::Report report;
    report.FS = "stale";
    EXPECT_THAT(CheckDataFS("ntfs", zeros, 0, report),
                HasErrorText("install: no checker for \"ntfs\""));
    EXPECT_TRUE(report.FS.empty() && report.Checks.empty() && report.Errors.empty());
    EXPECT_THAT(CheckDataFS("", zeros, 0, report),
                HasErrorText("ext2: no ext2 superblock at offset 0"));
    EXPECT_EQ(report.FS, "ext2");
    EXPECT_THAT(CheckDataFS("fat32", zeros, 0, report),
                HasErrorText("fat32: no FAT32 boot sector at offset 0"));
    EXPECT_EQ(report.FS, "fat32");
}

// The installer's path: layout, then the data partition's image with the manifest in it,
// then the check the repair command runs.
TEST(DataFSTest, InstallsIntoTheDataPartition) {
    constexpr uint64_t kSectors = 2000000;
    for (const char* kind : {"ext2", "fat32"}) {
        TempFile f;
        ASSERT_OK_AND_ASSIGN(auto disk, fscheck::ImageFile::CreateSparse(f.path(), kSectors * 512));
        ASSERT_OK_AND_ASSIGN(auto at, diskpart::WriteGPTInstall(*disk, kSectors));
        Manifest m = NewManifest(at.ESPFirst, at.ESPLast, at.DataFirst, at.DataLast, "1.2.0");
        ASSERT_OK_AND_ASSIGN(std::string json, m.MarshalJSON());
        ASSERT_OK_AND_ASSIGN(auto data, NewDataFS(kind));
        ASSERT_THAT(data->AddFile(std::string(".zelko/") + kManifestFile, json), IsOk());
        int64_t offset = static_cast<int64_t>(at.DataFirst * 512);
        ASSERT_THAT(data->WriteTo(*disk, offset, at.DataLast - at.DataFirst + 1), IsOk()) << kind;
        fscheck::Report report;
        ASSERT_THAT(CheckDataFS(kind, *disk, offset, report), IsOk()) << kind;
        EXPECT_EQ(report.FS, kind);
        EXPECT_TRUE(report.OK()) << report.String();
    }
}

// A data partition rewritten as the other kind is only that kind: nothing of the old file
// system's superblock is left for a probe to find.
TEST(DataFSTest, RewritingLeavesNoOldSignature) {
    constexpr uint64_t kSectors = 140000;
    TempFile f;
    ASSERT_OK_AND_ASSIGN(auto disk, fscheck::ImageFile::CreateSparse(f.path(), kSectors * 512));
    ASSERT_OK_AND_ASSIGN(auto ext2fs, NewDataFS("ext2"));
    ASSERT_THAT(ext2fs->WriteTo(*disk, 4096, kSectors - 8), IsOk());
    ASSERT_TRUE(ext2::Probe(*disk, 4096).has_value());
    ASSERT_OK_AND_ASSIGN(auto fatfs, NewDataFS("fat32"));
    ASSERT_THAT(fatfs->WriteTo(*disk, 4096, kSectors - 8), IsOk());
    EXPECT_FALSE(ext2::Probe(*disk, 4096).has_value());
    EXPECT_TRUE(fat32::Probe(*disk, 4096).has_value());
    ASSERT_THAT(ext2fs->WriteTo(*disk, 4096, kSectors - 8), IsOk());
    EXPECT_FALSE(fat32::Probe(*disk, 4096).has_value());
}

}  // namespace
}  // namespace zelko::install
