/*
 * Applies real tar archives to a scratch root and checks both the resulting tree and a second tree
 * beside it that must stay as it was. The archives come from Python's tarfile, from GNU tar and,
 * once, from junk bytes. The fixture builds members into one archive, opens it and hands the
 * descriptor to ExtractLayer with a limit. The root survives between calls within a test, so a
 * second apply acts as a later layer, while the table-driven tests empty it before each case.
 */
#include "platform/container/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/proc.h"
#include "base/testing.h"
#include "platform/container/container_testing.h"

namespace zelko::container {
namespace {

namespace fs = std::filesystem;
using testing::dir;
using testing::file;
using testing::hard;
using ::testing::HasSubstr;
using testing::Member;
using testing::sym;

// Owns one scratch directory per test, holding the root, the outside tree and the archives.
// Archives lie beside the root, so they never show up in checks of the extracted tree.
class ExtractTest : public ::testing::Test {
  protected:
    ExtractTest() {
        // The process id separates test processes running at once, and the counter separates
        // fixtures within one process. Whatever an earlier process with the same id left behind is
        // removed next.
        base_ = fs::temp_directory_path() /
                ("zelko-extract-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(base_);
        root_ = base_ / "root";
        outside_ = base_ / "outside";
        fs::create_directories(root_);
        fs::create_directories(outside_ / "dir");
        EXPECT_THAT(base::WriteFile((outside_ / "keep").string(), "precious", 0644),
                    base::testing::IsOk());
        EXPECT_THAT(base::WriteFile((outside_ / "dir" / "inner").string(), "inner", 0644),
                    base::testing::IsOk());
    }
    ~ExtractTest() override { fs::remove_all(base_); }

    // Builds the layer with Python's tarfile and applies it to the root.
    base::Result<void> apply(const std::vector<Member>& members, bool gz = false,
                             uint64_t limit = kMaxLayerBytes) {
        const std::string layer = (base_ / "layer.tar").string();
        // Each call overwrites the same archive file, so only the latest layer is on disk.
        EXPECT_THAT(testing::BuildLayer(layer, members, gz), base::testing::IsOk());
        return applyFile(layer, limit);
    }
    base::Result<void> applyFile(const std::string& layer, uint64_t limit = kMaxLayerBytes) {
        base::Fd fd(::open(layer.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(fd.valid());
        return ExtractLayer(fd.get(), root_.string(), limit);
    }
    // Whether the test's outside tree is exactly as it was made.
    void expectOutsideUntouched() {
        std::vector<std::string> names;
        // The iterator does not descend into directory links, and its order is unspecified, hence
        // the sort before comparing.
        for (const auto& e : fs::recursive_directory_iterator(outside_))
            names.push_back(fs::relative(e.path(), outside_).string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"dir", "dir/inner", "keep"}));
        EXPECT_EQ(read(outside_ / "keep"), "precious");
        EXPECT_FALSE(fs::is_symlink(outside_ / "keep"));
        struct stat st {};
        ASSERT_EQ(::stat((outside_ / "keep").c_str(), &st), 0);
        // A hard link made inside the root to this file would leave its name and content
        // unchanged; only the link count, 2 instead of 1, would show it.
        EXPECT_EQ(st.st_nlink, 1u);
    }
    // An unreadable file yields a marker text, so a comparison fails with a readable message and
    // the test goes on.
    static std::string read(const fs::path& p) {
        auto r = base::ReadFile(p.string());
        return r.ok() ? *r : "<missing>";
    }

    fs::path base_, root_, outside_;
    static inline int counter_ = 0;
};

TEST_F(ExtractTest, HostileMembersNeverReachOutsideTheRoot) {
    const std::string out = outside_.string();
    struct Case {
        std::string what;
        std::vector<Member> members;
        std::string err;     // the error's text, "" for a layer that applies
        std::string inside;  // a file the layer leaves inside the root, relative to it
    };
    // Links l0 to l40 each point to the next name, and l41 is a real directory. Reaching l0/x
    // therefore passes 41 links, one more than the resolver's 40.
    std::vector<Member> chain;
    for (int i = 0; i < 41; ++i)
        chain.push_back(sym("l" + std::to_string(i), "l" + std::to_string(i + 1)));
    chain.push_back(dir("l41"));
    std::vector<Member> chain41Members = chain;
    chain41Members.push_back(file("l0/x"));
    // Dropping l0 leaves l1 to l40, exactly 40 links, which is still allowed; the file then lands
    // in l41.
    std::vector<Member> chain40Members(chain.begin() + 1, chain.end());
    chain40Members.push_back(file("l1/x"));
    // Longer than the 255 bytes that common Linux file systems allow for one element, so the name
    // check passes and opening the file fails.
    const std::string longName(300, 'n');

    // An absolute link target restarts at the root, and ".." at the top stays there. A file
    // written through a link to the outside directory thus lands at that same path beneath the
    // root. The substr(1) drops the leading slash, because joining an absolute path to root_ would
    // discard root_. In the whiteout cases, removing the four characters of ".wh." from ".wh..."
    // leaves "..", and from ".wh.." leaves ".", and both are refused.
    const std::vector<Case> cases = {
        {"dot-dot", {file("../x")}, "layer entry escapes root: ../x", ""},
        {"dot-dot inside", {file("a/../b")}, "layer entry escapes root: a/../b", ""},
        {"absolute",
         {file(out + "/keep", "overwritten")},
         "layer entry is an absolute path: " + out + "/keep",
         ""},
        {"link to an outside directory, then a file through it",
         {sym("lnk", out), file("lnk/keep", "overwritten")},
         "",
         out.substr(1) + "/keep"},
        {"relative link climbing out, then a file through it",
         {sym("evil", "../../../../../../.."), file("evil/etc/x", "y")},
         "",
         "etc/x"},
        {"a file over a link to an outside file",
         {sym("f", out + "/keep"), file("f", "new")},
         "",
         "f"},
        {"a directory over a link to an outside directory",
         {sym("d", out + "/dir"), dir("d"), file("d/inner", "new")},
         "",
         "d/inner"},
        {"opaque marker through a link",
         {sym("o", out + "/dir"), file("o/.wh..wh..opq", "")},
         "",
         ""},
        {"whiteout through a link", {sym("w", out), file("w/.wh.keep", "")}, "", ""},
        {"whiteout of the parent",
         {file("a/b/.wh...", "")},
         "layer entry escapes root: a/b/.wh...",
         ""},
        {"whiteout of the directory itself",
         {file(".wh..", "")},
         "layer entry escapes root: .wh..",
         ""},
        {"hard link out by dot-dot",
         {hard("h", "../outside/keep")},
         "h: layer entry escapes root: ../outside/keep",
         ""},
        {"hard link to an absolute path",
         {hard("h", out + "/keep")},
         "h: layer entry is an absolute path: " + out + "/keep",
         ""},
        {"hard link through a climbing link",
         {sym("evil", "../../.."), hard("h", "evil" + out + "/keep")},
         "h: link " + root_.string() + out + "/keep " + root_.string() +
             "/h: no such file or directory",
         ""},
        {"hard link through a link, to a file inside",
         {file("etc/passwd", "root"), sym("evil", "../../.."), hard("h", "evil/etc/passwd")},
         "",
         "h"},
        {"a name element too long",
         {file("a/" + longName)},
         "a/" + longName + ": open " + root_.string() + "/a/" + longName + ": file name too long",
         ""},
        {"forty-one links on one path", chain41Members, "too many levels of symlinks under l0", ""},
        {"forty links on one path", chain40Members, "", "l41/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty root. The outside tree is not rebuilt, so damage done by
        // one case would keep failing the cases after it.
        fs::remove_all(root_);
        fs::create_directories(root_);
        auto r = apply(c.members);
        if (c.err.empty()) {
            EXPECT_THAT(r, base::testing::IsOk());
        } else {
            // The error can only be read from a failed result, so an unexpected success ends the
            // whole test here.
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().Message(), c.err);
        }
        if (!c.inside.empty()) {
            // The status is taken without following a final link, so a link at that place counts
            // as present even when its target is missing. The listed paths name the resolved
            // place, such as etc/x and not evil/etc/x, since the kernel would follow evil out of
            // the root.
            EXPECT_TRUE(fs::exists(fs::symlink_status(root_ / c.inside))) << c.inside;
        }
        expectOutsideUntouched();
    }
}

TEST_F(ExtractTest, GnuTarMembersAbsoluteAndLong) {
    // GNU tar writes an absolute member with -P, and a path over 100 bytes as a long name.
    const std::string src = (base_ / "src").string();
    // The path is 2 + 120 + 1 + 100 = 223 bytes, too long for the 100-byte name field, while each
    // element stays short enough for the file system.
    const std::string deep = "d/" + std::string(120, 'p') + "/" + std::string(100, 'q');
    fs::create_directories(src + "/" + deep.substr(0, deep.rfind('/')));
    ASSERT_THAT(base::WriteFile(src + "/" + deep, "deep", 0644), base::testing::IsOk());
    const std::string longTar = (base_ / "long.tar").string();
    ASSERT_THAT(base::RunCapture({"/bin/tar", "-C", src, "-cf", longTar, "d"}, {},
                                 std::chrono::seconds(60)),
                base::testing::IsOk());
    EXPECT_THAT(applyFile(longTar), base::testing::IsOk());
    EXPECT_EQ(read(root_ / deep), "deep");

    // Without -P, GNU tar strips the leading slash, and the name would arrive as an ordinary
    // relative one.
    const std::string absTar = (base_ / "abs.tar").string();
    ASSERT_THAT(base::RunCapture({"/bin/tar", "-P", "-cf", absTar, (outside_ / "keep").string()},
                                 {}, std::chrono::seconds(60)),
                base::testing::IsOk());
    auto r = applyFile(absTar);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(),
              "layer entry is an absolute path: " + (outside_ / "keep").string());
    expectOutsideUntouched();
}

// File modes are reduced by the process's umask, so it is fixed first to make the expected
// permissions independent of the environment.
TEST_F(ExtractTest, EntriesFilesLinksAndModes) {
    ::umask(022);
    // "." and "./" have no elements left and are skipped as the root itself. No entry creates usr
    // or bin, so they are made on the way as missing parents.
    ASSERT_THAT(apply({dir("."),
                       dir("./"),
                       dir("etc", 0700),
                       file("etc/motd", "hi\n", 04755),
                       sym("usr/lib64", "/usr/lib"),
                       file("usr/lib64/libc.so", "elf"),
                       hard("etc/motd2", "etc/motd"),
                       {"dev/fifo", "fifo", "", "", 0644},
                       file("bin/sh", "sh", 0777)}),
                base::testing::IsOk());
    EXPECT_EQ(read(root_ / "etc/motd"), "hi\n");
    // The entry's mode 04755 is masked with 0777, which drops the set-user-ID bit. The comparison
    // includes that bit, so it would fail if the bit survived.
    EXPECT_EQ(fs::status(root_ / "etc/motd").permissions(), fs::perms(0755));
    // 0777 without the umask's 022 is 0755.
    EXPECT_EQ(fs::status(root_ / "bin/sh").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(root_ / "etc").permissions(), fs::perms(0700));
    EXPECT_EQ(fs::read_symlink(root_ / "usr/lib64"), "/usr/lib");
    // The link led to usr/lib inside the root.
    EXPECT_EQ(read(root_ / "usr/lib/libc.so"), "elf");
    EXPECT_EQ(fs::hard_link_count(root_ / "etc/motd"), 2u);
    // The FIFO entry is passed over without an error, and the members after it still apply.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "dev/fifo")));

    // A second layer: a directory entry keeps an existing directory's mode; over a file it
    // replaces it.
    ASSERT_THAT(apply({dir("etc", 0755), file("x", "f"), dir("x", 0750)}), base::testing::IsOk());
    // mkdir reports that etc exists, and extraction accepts this without a chmod, so 0700 from the
    // first layer stays although this entry says 0755.
    EXPECT_EQ(fs::status(root_ / "etc").permissions(), fs::perms(0700));
    EXPECT_TRUE(fs::is_directory(root_ / "x"));

    // An empty archive changes nothing; a truncated one fails with the reader's error.
    EXPECT_THAT(apply({}), base::testing::IsOk());
    const std::string junk = (base_ / "junk.tar").string();
    ASSERT_THAT(base::WriteFile(junk, std::string(700, 'j'), 0644), base::testing::IsOk());
    auto r = applyFile(junk);
    ASSERT_FALSE(r.ok());
    // Only the prefix is compared, since the rest is the tar reader's own wording.
    EXPECT_THAT(r.error().Message(), ::testing::StartsWith("layer: "));
}

// The first apply lays down the tree that the second one deletes from. Among the victims, etc/sub
// is a directory with a file in it, so its removal has to recurse.
TEST_F(ExtractTest, WhiteoutsDeleteWhatEarlierLayersLeft) {
    ASSERT_THAT(apply({file("etc/motd", "m"), file("etc/hosts", "h"), file("etc/sub/deep", "d"),
                       file("var/a", "a"), file("var/b", "b")}),
                base::testing::IsOk());
    // Layer 2: a plain whiteout, an opaque marker before the layer's own entry in var, and a
    // whiteout of something missing; gzip-compressed like a registry's layer.
    ASSERT_THAT(apply({file("etc/.wh.motd", ""), file("etc/.wh.sub", ""), file("var/c", "c"),
                       file("var/.wh..wh..opq", ""), file("var/d", "d"), file(".wh.missing", ""),
                       file("nowhere/.wh..wh..opq", "")},
                      true),
                base::testing::IsOk());
    EXPECT_FALSE(fs::exists(root_ / "etc/motd"));
    EXPECT_FALSE(fs::exists(root_ / "etc/sub"));
    EXPECT_EQ(read(root_ / "etc/hosts"), "h");
    std::vector<std::string> var;
    for (const auto& e : fs::directory_iterator(root_ / "var")) var.push_back(e.path().filename());
    // The opaque marker empties var at the moment it is read. That removes a and b from the first
    // layer and also c, which the same layer wrote before the marker; d comes after it and stays.
    EXPECT_EQ(var, std::vector<std::string>{"d"});
    // Whiteouts leave nothing behind.
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    // A whiteout is handled before any missing parent is made, so a marker in a directory that
    // does not exist creates neither the directory nor a file.
    EXPECT_FALSE(fs::exists(root_ / ".wh.missing"));
}

// A layer is cut at its limit (data, and 512 bytes per entry): what came before the entry
// that passed it stays, the file cut short goes.
TEST_F(ExtractTest, ALayerStopsAtItsLimit) {
    struct Case {
        std::string name;
        std::vector<Member> members;
        bool gz;
        std::string error;  // empty: applied whole
        std::vector<std::string> present, absent;
    };
    // With a limit of 4096, two entries cost 1024, and 1000 + 2072 bytes of data use up the
    // remaining 3072 exactly; one more byte fails. Compressed data counts at its expanded size, so
    // 60000 repeated letters fail however small the archive is. Eight directories cost 8 * 512 =
    // 4096, so the ninth fails before it is made. Its error says "d8/" because tarfile stores
    // directory names with a trailing slash.
    const std::vector<Case> cases = {
        {"exactly the limit",
         {file("a", std::string(1000, 'a')), file("b", std::string(2072, 'b'))},
         false,
         "",
         {"a", "b"},
         {}},
        {"data past the limit",
         {file("a", std::string(1000, 'a')), file("b", std::string(2073, 'b'))},
         false,
         "b: layer expands past its limit of 4096 bytes",
         {"a"},
         {"b"}},
        {"compressed data past the limit",
         {file("small", "s"), file("zs", std::string(60000, 'z'))},
         true,
         "zs: layer expands past its limit of 4096 bytes",
         {"small"},
         {"zs"}},
        {"entries past the limit",
         {dir("d0"), dir("d1"), dir("d2"), dir("d3"), dir("d4"), dir("d5"), dir("d6"), dir("d7"),
          dir("d8")},
         false,
         "d8/: layer expands past its limit of 4096 bytes",
         {"d7"},
         {"d8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::create_directories(root_);
        auto r = apply(c.members, c.gz, 4096);
        if (c.error.empty()) {
            EXPECT_THAT(r, base::testing::IsOk());
        } else {
            EXPECT_THAT(r, base::testing::HasErrorText(c.error));
            // The entry's name is wrapped around the error, and the code must survive that so
            // callers can tell this failure from others.
            EXPECT_THAT(r, base::testing::HasError(base::ErrorCode::OutOfRange));
        }
        for (const std::string& p : c.present) EXPECT_TRUE(fs::exists(root_ / p)) << p;
        // The file that ran over must be gone, while the entries before it are not rolled back.
        for (const std::string& p : c.absent) EXPECT_FALSE(fs::exists(root_ / p)) << p;
    }
}

}  // namespace
}  // namespace zelko::container
