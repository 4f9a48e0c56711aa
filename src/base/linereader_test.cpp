/*
 * Checks how input is split into lines and how it ends, over a fixed text, a pipe and a scripted
 * stream. The helper reads until the first empty optional, so a test compares one whole vector of
 * lines. The pipe tests keep the write end open for as long as the reader must not see an end of
 * input.
 */
#include "base/linereader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zelko::base {
namespace {

std::vector<std::string> all(LineReader& r) {
    std::vector<std::string> out;
    while (auto line = r.ReadLine()) out.push_back(*line);
    return out;
}

TEST(LineReaderTest, SplitsAndStops) {
    struct Case {
        std::string in;
        std::vector<std::string> want;
        bool overlong;
    };
    // One byte past the limit, 65537 in all, while the last case below has exactly 65536 and must
    // come back whole.
    const std::string big(LineReader::kMaxLine + 1, 'x');
    const Case cases[] = {
        {"", {}, false},
        {"a\nb\r\n\nlast", {"a", "b", "", "last"}, false},
        {"a\r", {"a"}, false},
        {"one\n" + big + "\nnever\n", {"one"}, true},
        {"one\n" + big, {"one"}, true},
        {std::string(LineReader::kMaxLine, 'y') + "\nok",
         {std::string(LineReader::kMaxLine, 'y'), "ok"},
         false},
    };
    for (const Case& c : cases) {
        auto r = LineReader::FromString(c.in);
        EXPECT_EQ(all(*r), c.want);
        // Reading again after the end must give nothing again, whether the text ran out or a long
        // line cut it off.
        EXPECT_FALSE(r->ReadLine());
        EXPECT_EQ(r->Overlong(), c.overlong) << c.want.size();
    }
}

TEST(LineReaderTest, ReadsADescriptorAcrossChunks) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::thread writer([&] {
        const std::string text = std::string(10000, 'a') + "\nb\nc";
        // Single-byte writes let line pieces arrive at arbitrary points. The text is 10003 bytes,
        // so reads of 4096 need at least three rounds.
        for (char ch : text) ASSERT_EQ(::write(p[1], &ch, 1), 1);
        ::close(p[1]);
    });
    auto r = LineReader::FromFd(p[0]);
    auto lines = all(*r);
    writer.join();
    ::close(p[0]);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(10000, 'a'));
    EXPECT_EQ(lines[2], "c");
}

// Hands out its chunks one Read at a time, then the end.
class chunkReader final : public Reader {
  public:
    explicit chunkReader(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
    Result<size_t> Read(char* buf, size_t n) override {
        if (next_ == chunks_.size()) return size_t{0};
        // What does not fit in n is lost, so a chunk must not be longer than the reader's
        // 4096-byte buffer.
        const std::string& c = chunks_[next_++];
        const size_t k = std::min(n, c.size());
        std::copy_n(c.data(), k, buf);
        return k;
    }

  private:
    std::vector<std::string> chunks_;
    size_t next_ = 0;
};

TEST(LineReaderTest, ReadsAStreamOfItsOwnAndTakesALineBack) {
    auto r = LineReader::FromReader(
        std::make_shared<chunkReader>(std::vector<std::string>{"one\ntw", "o\n", "three"}));
    EXPECT_TRUE(r->WaitReady(std::chrono::milliseconds(0)));
    EXPECT_EQ(r->ReadLine(), "one");
    r->Unread("back");
    // The first chunk left "tw" in the buffer. The line put back goes in front with its own
    // newline, so "tw" still joins the "o" of the second chunk.
    EXPECT_EQ(all(*r), (std::vector<std::string>{"back", "two", "three"}));
    // A line put back after the end is still read.
    r->Unread("late");
    EXPECT_EQ(all(*r), (std::vector<std::string>{"late"}));
}

TEST(LineReaderTest, WaitReadyReadsNothingFromADescriptor) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    auto r = LineReader::FromFd(p[0]);
    EXPECT_FALSE(r->WaitReady(std::chrono::milliseconds(10)));
    ASSERT_EQ(::write(p[1], "a\nb\n", 4), 4);
    EXPECT_TRUE(r->WaitReady(std::chrono::milliseconds(10)));
    EXPECT_EQ(r->ReadLine(), "a");
    // "b" is held already: ready without the descriptor.
    EXPECT_TRUE(r->WaitReady(std::chrono::milliseconds(0)));
    EXPECT_EQ(r->ReadLine(), "b");
    // Nothing is held and the write end is still open, so the poll runs out of time.
    EXPECT_FALSE(r->WaitReady(std::chrono::milliseconds(0)));
    ::close(p[1]);
    // Closing the write end makes poll report a hang-up, which counts as ready because ReadLine
    // would return at once.
    EXPECT_TRUE(r->WaitReady(std::chrono::milliseconds(10)));
    EXPECT_FALSE(r->ReadLine());
    ::close(p[0]);
}

}  // namespace
}  // namespace zelko::base
