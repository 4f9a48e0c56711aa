#include "base/linereader.h"

#include <unistd.h>

#include <gtest/gtest.h>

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
        EXPECT_FALSE(r->ReadLine());
        EXPECT_EQ(r->Overlong(), c.overlong) << c.want.size();
    }
}

TEST(LineReaderTest, ReadsADescriptorAcrossChunks) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::thread writer([&] {
        const std::string text = std::string(10000, 'a') + "\nb\nc";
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

}  // namespace
}  // namespace zelko::base
