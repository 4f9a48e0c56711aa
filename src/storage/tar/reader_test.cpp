/*
 * Writes archives with WriteTar, reads them back through Reader and compares the result as lines
 * of text. readAll does the reading and turns failures into lines as well, so a test can check
 * members and errors in one list. The cases cover three tar formats with and without gzip, an
 * empty stream, junk, and an archive cut short.
 */
#include "storage/tar/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "base/testing.h"
#include "storage/tar/archive_testing.h"

namespace zelko::tar {
namespace {

using testing::ScratchDir;
using testing::TarFormat;
using testing::TarMember;
using testing::WriteTar;

// Every member of the archive at `path` as one line: type, name, link, permission bits, size
// and the data, read in blocks or through Read.
std::vector<std::string> readAll(const std::string& path, bool blocks) {
    // Declared before the reader and so destroyed after it, since the reader needs the descriptor
    // open for its whole life.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto reader = Reader::Open(fd.get());
    if (!reader.ok()) return {"open: " + reader.error().Message()};
    std::vector<std::string> out;
    for (;;) {
        auto m = reader->Next();
        if (!m.ok()) {
            out.push_back("error: " + m.error().Message());
            break;
        }
        if (!*m) break;
        const Member& e = **m;
        // Indexed by the value of Type, so the order must match the enum.
        static const char* kTypes[] = {"f", "d", "l", "?"};
        std::string line = std::string(kTypes[static_cast<int>(e.type)]) + " " +
                           e.name.value_or("<none>") + " h=" + e.hardlink.value_or("") +
                           " s=" + e.symlink.value_or("") + " " + std::to_string(e.perm) + " " +
                           (e.size ? std::to_string(*e.size) : "-") + " ";
        std::string data;
        if (blocks) {
            for (;;) {
                auto b = reader->NextBlock();
                // A data error only ends this member's line; a stream that broke is reported by
                // the following Next.
                if (!b.ok() || !*b) break;
                // Growing to the block's offset fills a hole with zeros, as Read does, so both
                // ways of reading give the same line.
                data.resize(static_cast<size_t>((*b)->offset));
                data += (*b)->data;
            }
        } else {
            // Three bytes force several reads per member: "hello world" comes as 3, 3, 3 and 2
            // bytes, then 0.
            char buf[3];
            for (;;) {
                auto n = reader->Read(buf);
                if (!n.ok() || *n == 0) break;
                data.append(buf, *n);
            }
        }
        out.push_back(line + data);
    }
    return out;
}

TEST(Reader, MembersAndData) {
    ScratchDir s;
    // The path is empty when the folder could not be made, and `s / "a.tar"` would then be
    // "/a.tar", in the root folder.
    ASSERT_FALSE(s.path().empty());
    const std::vector<TarMember> members = {
        {"d/", TarMember::Dir, "", 0755},          {"d/x", TarMember::File, "hello world", 04751},
        {"d/empty", TarMember::File, "", 0600},    {"d/l", TarMember::Symlink, "../x", 0777},
        {"d/h", TarMember::Hardlink, "d/x", 0644}, {"d/p", TarMember::Fifo, "", 0644},
    };
    // 2537 is 04751: the special bits come with the permission bits. A hard link's header
    // names no file type.
    const std::vector<std::string> want = {
        "d d/ h= s= 493 0 ",      "f d/x h= s= 2537 11 hello world", "f d/empty h= s= 384 0 ",
        "l d/l h= s=../x 511 0 ", "? d/h h=d/x s= 420 0 ",           "? d/p h= s= 420 0 ",
    };
    // `want` is shared by every pass: neither the format, the compression nor the way of reading
    // may change what a caller sees.
    for (const TarFormat format : {TarFormat::Pax, TarFormat::Gnu, TarFormat::Ustar}) {
        for (const bool gzip : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(format)) + (gzip ? " gzip" : ""));
            ASSERT_TRUE(WriteTar(s / "a.tar", members, gzip, format));
            EXPECT_EQ(readAll(s / "a.tar", true), want);
            EXPECT_EQ(readAll(s / "a.tar", false), want);
        }
    }
}

TEST(Reader, EmptyStreamHasNoMembers) {
    ScratchDir s;
    ASSERT_THAT(base::WriteFile(s / "empty", "", 0644), base::testing::IsOk());
    // readAll would add a line for a failed open or header, so an empty list also shows that both
    // succeeded.
    EXPECT_THAT(readAll(s / "empty", true), ::testing::IsEmpty());
}

TEST(Reader, FailuresCarryTheLibraryText) {
    ScratchDir s;
    ASSERT_TRUE(WriteTar(s / "a.tar", {{"x", TarMember::File, std::string(4096, 'x'), 0644},
                                       {"y", TarMember::File, "y", 0644}}));
    auto whole = base::ReadFile(s / "a.tar");
    ASSERT_THAT(whole, base::testing::IsOk());

    // These bytes carry neither a gzip nor a tar header, so the failure comes from Open, before
    // any Next.
    ASSERT_THAT(base::WriteFile(s / "junk", std::string(1024, 'j'), 0644), base::testing::IsOk());
    base::Fd junk(::open((s / "junk").c_str(), O_RDONLY | O_CLOEXEC));
    auto opened = Reader::Open(junk.get());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().Code(), base::ErrorCode::Malformed);
    EXPECT_EQ(opened.error().Message(), "Unrecognized archive format");

    // Cut inside the first member's data: its header reads, its data does not end.
    ASSERT_THAT(base::WriteFile(s / "cut.tar", whole->substr(0, 512 + 1024), 0644),
                base::testing::IsOk());
    const std::vector<std::string> got = readAll(s / "cut.tar", true);
    ASSERT_FALSE(got.empty());
    // The size is the header's claim, 4096, though only 1024 bytes of data follow it.
    EXPECT_THAT(got.front(), ::testing::StartsWith("f x h= s= 420 4096 "));
    EXPECT_THAT(got.back(), ::testing::StartsWith("error: "));
}

}  // namespace
}  // namespace zelko::tar
