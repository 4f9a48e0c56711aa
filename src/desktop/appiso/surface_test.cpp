/*
 * Exercises the shared surface file from both of its ends: names and sizes, the header's layout,
 * the exchange of frames, the files that are refused, and who deletes what. Helpers read and write
 * header words through the file itself, which checks the mapping code against something
 * independent of it, and Screen gives Blit a canvas whose pixels can be read back. The last tests
 * start this same binary again as a child, where SurfaceChild.Main plays the application in the
 * mode named by the environment. The parent plays the compositor, and the two meet in the header
 * words and a report pipe.
 */
#include "desktop/appiso/surface.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/proc.h"
#include "base/testing.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::appiso {
namespace {

using base::ErrorCode;
using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 64 + 262144 = 262208. The buffers are spaced by the maximum size, so this holds whatever size
// the frame in buffer 0 has.
constexpr size_t kBuffer1At256 = 64 + 256 * 256 * 4;  // buffer 1 of a 256 × 256 file

// Polls until pred holds; false once `timeout` has passed.
bool waitUntil(const std::function<bool()>& pred, milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The predicate runs before the clock is looked at, so it is tried at least once. It may have
    // side effects, as the frame loop further down does, since it is simply called again about
    // every 200 µs.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Writes whole pixels only and does nothing for an empty span, which is what Back returns for a
// size it refuses.
void fill(std::span<uint8_t> px, uint32_t color) {
    for (size_t at = 0; at + 4 <= px.size(); at += 4) std::memcpy(px.data() + at, &color, 4);
}

// The header word at byte `off`, read from the file rather than through a mapping.
uint32_t fileWord(const std::string& path, size_t off) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    uint8_t b[4] = {};
    // A failed or short read gives a marker instead of 0, because 0 is a value that many header
    // words may rightly hold.
    if (!fd.valid() || ::pread(fd.get(), b, 4, off_t(off)) != 4) return 0xDEADBEEF;
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Plays the other process: the write goes through the file, and a shared mapping of that file sees
// it. An ASSERT that fails in here ends this helper, not the test that called it.
void putFileWord(const std::string& path, size_t off, uint32_t v) {
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::pwrite(fd.get(), b, 4, off_t(off)), 4);
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself, so a dangling symlink counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// A window's canvas over a screen of its own, so that what Blit drew can be read back.
struct Screen {
    explicit Screen(int w, int h)
        : fb(framebuffer::FB::NewOffscreen(w, h)), canvas(fb.get(), 0, 0, w, h) {}
    uint32_t at(int x, int y) const {
        uint32_t c;
        // Rows are Stride() bytes apart, which need not be W() × 4.
        std::memcpy(&c, fb->BufBytes().data() + size_t(y) * fb->Stride() + size_t(x) * 4, 4);
        return c;
    }
    // The box [0, w) × [0, h) holds `color` and every other pixel is 0.
    bool shows(int w, int h, uint32_t color) const {
        // Scans the whole screen, so pixels spilled outside the box are noticed too. A caller that
        // reuses a Screen must clear it first, or the rest of an earlier, larger frame counts as a
        // mismatch.
        for (int y = 0; y < fb->H(); y++)
            for (int x = 0; x < fb->W(); x++)
                if (at(x, y) != (x < w && y < h ? color : 0)) return false;
        return true;
    }
    // Must stay declared before canvas: members are initialised in this order, and canvas is built
    // from fb.get().
    std::unique_ptr<framebuffer::FB> fb;
    wm::Canvas canvas;
};

class SurfaceTest : public ::testing::Test {
  protected:
    SurfaceTest() {
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/surface_test.XXXXXX";
        if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    }
    ~SurfaceTest() override {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

    std::string dir_;
};

// ---- names and sizes

TEST(SurfaceNames, NextSurfacePath) {
    // In "/s/x.surface.surface.2" the last suffix starts at index 12, so the path is cut to 12 + 8
    // = 20 characters before ".3" is added. In "/tmp/a.surface/terminal" the only match lies
    // before the file name and is ignored.
    struct Case {
        const char* path;
        uint32_t gen;
        const char* want;
    } cases[] = {
        {"/s/terminal.surface.2", 3, "/s/terminal.surface.3"},
        {"/s/terminal.surface.2", 0, "/s/terminal.surface"},
        {"/s/terminal.surface", 1, "/s/terminal.surface.1"},
        {"terminal.surface.12", 13, "terminal.surface.13"},
        {"/s/terminal", 2, "/s/terminal.2"},
        {"/s/terminal", 0, "/s/terminal"},
        // Only the file name counts, and in it the last ".surface": the next generation of a
        // file stays in its directory and keeps its instance's name.
        {"/tmp/a.surface/terminal.surface.4", 5, "/tmp/a.surface/terminal.surface.5"},
        {"/tmp/a.surface/terminal", 1, "/tmp/a.surface/terminal.1"},
        {"/s/x.surface.surface.2", 3, "/s/x.surface.surface.3"},
        {"/s/x.surface.surface", 1, "/s/x.surface.surface.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextSurfacePath(c.path, c.gen), c.want) << c.path << " gen " << c.gen;
}

TEST(SurfaceNames, AllocSizeFor) {
    // Each side is worked out separately: 700 becomes (700 + 127) / 128 = 6 blocks, or 768, and
    // 500 becomes 4 blocks, or 512. 2000 rounds up to 2048 and is then lowered to a screen of
    // 1920, while a screen side of 0 sets no limit.
    struct Case {
        int wantW, wantH, screenW, screenH;
        std::pair<int, int> want;
    } cases[] = {
        {100, 100, 1920, 1080, {256, 256}},     {700, 500, 1920, 1080, {768, 512}},
        {2000, 1100, 1920, 1080, {1920, 1080}}, {2000, 1100, 0, 0, {2048, 1152}},
        {256, 384, 0, 0, {256, 384}},  // multiples of 128 stay
        {257, 385, 0, 0, {384, 512}},           {0, -5, 1920, 1080, {256, 256}},
        {100, 100, 200, 150, {200, 150}},  // a screen smaller than the floor
        {1900, 1000, 1920, 1080, {1920, 1024}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allocSizeFor(c.wantW, c.wantH, c.screenW, c.screenH), c.want)
            << c.wantW << "x" << c.wantH << " on " << c.screenW << "x" << c.screenH;
}

TEST_F(SurfaceTest, SurfacePathIsInTheSocketDirectory) {
    const char* old = ::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the string getenv returned; after that, old is
    // only compared with null.
    const std::string saved = old == nullptr ? "" : old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
    auto gen0 = SurfacePath("terminal", 0);
    auto gen3 = SurfacePath("terminal", 3);
    // The name is a std::string so that the case with an embedded NUL keeps all three of its
    // characters.
    struct Bad {
        std::string name, text;
    } bad[] = {
        {"", "appmanifest: bad instance name \"\""},
        {"a/b", "appmanifest: bad instance name \"a/b\""},
        {"../x", "appmanifest: bad instance name \"../x\""},
        {std::string("a\0b", 3), "appmanifest: bad instance name \"a\\x00b\""},
    };
    std::vector<base::Result<std::string>> badGot;
    // The results are gathered first and checked after TMPDIR is back, so a failing ASSERT can't
    // leave the variable changed for later tests.
    for (const Bad& b : bad) badGot.push_back(SurfacePath(b.name, 1));
    if (old == nullptr)
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", saved.c_str(), 1);

    EXPECT_THAT(gen0, base::testing::IsOkAndHolds(dir_ + "/zelko-svc/terminal.surface"));
    EXPECT_THAT(gen3, base::testing::IsOkAndHolds(dir_ + "/zelko-svc/terminal.surface.3"));
    struct stat st;
    // Asking for a path has created the socket directory inside the empty fixture directory, open
    // to its owner alone.
    ASSERT_EQ(::stat(path("zelko-svc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (size_t i = 0; i < std::size(bad); i++) {
        EXPECT_THAT(badGot[i], HasErrorText(bad[i].text));
        EXPECT_THAT(badGot[i], HasError(ErrorCode::InvalidArgument));
    }
}

// ---- the file and its header

TEST_F(SurfaceTest, HeaderLayout) {
    // With an empty mask, the mode 0600 checked below has to come from the create call. The mask
    // is put back before the ASSERT, which may leave the test early.
    const mode_t oldMask = ::umask(0);
    auto made = CreateSurface(path("t.surface.5"), 256, 256, 5);
    ::umask(oldMask);
    ASSERT_OK_AND_ASSIGN(auto s, std::move(made));
    const std::string p = s->Path();

    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // 256 × 256 × 8 + 64 = 524352: two buffers of four bytes a pixel, and the header.
    EXPECT_EQ(st.st_size, 524352);
    EXPECT_EQ(s->Bytes(), 524352u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Every word written once, each with a value of its own, through the methods.
    s->Request(200, 100);
    for (int i = 0; i < 3; i++) s->Present();
    for (int i = 0; i < 2; i++) s->Alive();
    s->SetNextGen(6);
    s->SetAppPID(4242);
    // 300 is wider than the buffer's 256, but the frame's 60000 pixels fit into its 65536.
    auto first = s->Back(300, 200);  // sequence 0: buffer 1 is the back buffer
    ASSERT_EQ(first.size(), 300u * 200 * 4);
    fill(first, 0xAABBCCDD);
    s->Publish(1, 300, 200);
    auto second = s->Back(10, 20);
    ASSERT_EQ(second.size(), 10u * 20 * 4);
    fill(second, 0x11223344);
    // The sequence goes from 0 to 3 with the first publish (count 1, buffer 1) and to 4 with this
    // one (count 2, buffer 0).
    s->Publish(0, 10, 20);

    // The offsets are the agreement between the two processes. A setter and a getter that shared a
    // wrong offset would still agree with each other; the raw words would not. The last row shows
    // that drawing into buffer 1 left the end of buffer 0 alone.
    struct Word {
        size_t off;
        uint32_t want;
        const char* field;
    } words[] = {
        {0, 0x53435246, "magic"},
        {4, 1, "version"},
        {8, 4, "sequence"},
        {12, 256, "max width"},
        {16, 256, "max height"},
        {20, 200, "requested width"},
        {24, 100, "requested height"},
        {28, 3, "present count"},
        {32, 10, "width of buffer 0"},
        {36, 20, "height of buffer 0"},
        {40, 300, "width of buffer 1"},
        {44, 200, "height of buffer 1"},
        {48, 5, "generation"},
        {52, 6, "next generation"},
        {56, 2, "alive count"},
        {60, 4242, "application pid"},
        {64, 0x11223344, "buffer 0, first pixel"},
        {kBuffer1At256, 0xAABBCCDD, "buffer 1, first pixel"},
        {kBuffer1At256 - 4, 0, "the last pixel of buffer 0"},
    };
    for (const Word& w : words) EXPECT_EQ(fileWord(p, w.off), w.want) << w.field;
    // Read as plain characters, which pins the byte order in the file without going through
    // fileWord.
    char magic[4];
    base::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::pread(fd.get(), magic, 4, 0), 4);
    EXPECT_EQ(std::string(magic, 4), "FRCS");

    // The same words through the readers.
    EXPECT_EQ(s->Seq(), 4u);
    EXPECT_EQ(s->Max(), std::make_pair(256, 256));
    EXPECT_EQ(s->Gen(), 5u);
    EXPECT_EQ(s->Requested(), std::make_pair(200u, 100u));
    EXPECT_EQ(s->PresentCount(), 3u);
    EXPECT_EQ(s->AliveCount(), 2u);
    EXPECT_EQ(s->NextGen(), 6u);
    EXPECT_EQ(s->AppPID(), 4242);
}

TEST_F(SurfaceTest, CreateRefusesBadSizes) {
    // 32768 × 16384 is 2^29 pixels, twice kSurfaceMaxPixels. The size is checked before the path
    // is touched, so a refusal leaves no file behind.
    struct Case {
        int w, h;
        const char* text;
    } cases[] = {
        {0, 5, "appmanifest: surface size 0x5"},
        {-1, 10, "appmanifest: surface size -1x10"},
        {10, 0, "appmanifest: surface size 10x0"},
        {32768, 16384, "appmanifest: surface size 32768x16384"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(CreateSurface(path("bad.surface"), c.w, c.h, 0), HasErrorText(c.text));
        EXPECT_FALSE(exists(path("bad.surface"))) << c.text;
    }
}

TEST_F(SurfaceTest, PublishFlipsTheSequence) {
    ASSERT_OK_AND_ASSIGN(auto s, CreateSurface(path("t.surface"), 256, 256, 0));
    // Always into the back buffer: 1, 0, 1, 0, ...
    for (uint32_t want : {3u, 4u, 7u, 8u, 11u}) {
        // The low bit of the sequence names the buffer on show and the bits above it count frames:
        // 3 is frame 1 in buffer 1, 4 is frame 2 in buffer 0, 7 is frame 3 in buffer 1.
        const int i = 1 - int(s->Seq() & 1);
        ASSERT_FALSE(s->Back(16, 16).empty());
        // The height depends on the sequence, so each buffer's size words tell which publish wrote
        // them last.
        s->Publish(i, 16, 16 + int(want));
        EXPECT_EQ(s->Seq(), want);
    }
    // Buffer 1 was last published at sequence 11 and buffer 0 at 8. Heights of 27 and 24 show that
    // a publish leaves the other buffer's size words alone.
    EXPECT_EQ(fileWord(s->Path(), 40), 16u);
    EXPECT_EQ(fileWord(s->Path(), 44), 16u + 11);
    EXPECT_EQ(fileWord(s->Path(), 36), 16u + 8);

    // What Publish and Back ignore.
    struct Case {
        int i, w, h;
    } ignored[] = {{2, 10, 10}, {-1, 10, 10}, {1, 0, 10}, {0, 10, 0}, {1, 257, 256}, {0, -4, -4}};
    // 257 × 256 is 256 pixels too many. -4 × -4 is 16, even after the casts to unsigned 64 bits
    // wrap, so the pixel count alone would let it through; the checks for sides below 1 are what
    // stop it.
    for (const Case& c : ignored) {
        s->Publish(c.i, c.w, c.h);
        EXPECT_EQ(s->Seq(), 11u) << c.i << " " << c.w << "x" << c.h;
        EXPECT_EQ(fileWord(s->Path(), 32), 16u);
        EXPECT_EQ(fileWord(s->Path(), 40), 16u);
        // Back takes no index, so the two rows that are wrong only in their index have sizes it
        // would accept.
        if (c.i == 0 || c.i == 1) {
            EXPECT_TRUE(s->Back(c.w, c.h).empty()) << c.w << "x" << c.h;
        }
    }
    // A frame wider than the buffer still fits when its pixels do.
    EXPECT_EQ(s->Back(512, 128).size(), 512u * 128 * 4);

    // After 2^31 − 1 frames in buffer 1 the count starts again at 1, never at "nothing
    // published".
    putFileWord(s->Path(), 8, 0xFFFFFFFF);
    // 0xFFFFFFFF with its low bit cleared is 0xFFFFFFFE, and adding 2 wraps to 0. Publish turns
    // that into 2, which is frame 1 in buffer 0.
    s->Publish(0, 16, 16);
    EXPECT_EQ(s->Seq(), 2u);
    EXPECT_TRUE(s->HasNewFrame());
    Screen screen(16, 16);
    EXPECT_TRUE(s->Blit(screen.canvas));
}

// The application's process may shorten the file under the compositor's mapping. Touching a
// page past the new end would end the compositor with SIGBUS; it reads zeros instead, and a
// frame copied from such pages does not count as shown.
TEST_F(SurfaceTest, AFileShortenedByTheOtherProcessReadsAsZeros) {
    // The first cut keeps the header, buffer 0 and the first 4096 bytes of buffer 1, where the
    // frame lies. The second keeps just the header, whose page stays readable. The third takes
    // that page as well, so the counter calls after it already hit the guard.
    struct Cut {
        const char* what;
        off_t to;
    } cuts[] = {{"into the second buffer", 64 + 256 * 256 * 4 + 4096},
                {"to the header", 64},
                {"to nothing", 0}};
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        ASSERT_OK_AND_ASSIGN(auto app, CreateSurface(path("cut.surface"), 256, 256, 0));
        ASSERT_OK_AND_ASSIGN(auto comp, OpenSurface(path("cut.surface")));
        Screen screen(256, 256);
        auto back = app->Back(256, 256);
        std::memset(back.data(), 0x7f, back.size());
        app->Publish(1, 256, 256);
        // Shows that the frame could be drawn before the cut, so the refusals below come from the
        // shortened file.
        ASSERT_TRUE(comp->Blit(screen.canvas));

        // Another process shortens the file.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // _exit ends the child without running destructors or the rest of the test, which would
        // otherwise delete the parent's directory and files.
        if (child == 0) ::_exit(::truncate(path("cut.surface").c_str(), cut.to) == 0 ? 0 : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        comp->Present();  // a write into the header page
        comp->Alive();
        // Where the header survived the cut, the sequence still names a frame and the missing
        // pages are met during the copy, so Blit finds out at its last check. Later calls are
        // turned away before they copy anything.
        EXPECT_FALSE(comp->Blit(screen.canvas));
        EXPECT_FALSE(comp->HasNewFrame());
        EXPECT_FALSE(comp->Blit(screen.canvas)) << "a faulted surface stays dark";
        comp->Close();
        // The owner's Close deletes the file, which frees the name for the next cut.
        app->Close();
    }
}

TEST_F(SurfaceTest, RequestKeepsToTheBuffer) {
    ASSERT_OK_AND_ASSIGN(auto s, CreateSurface(path("t.surface"), 512, 512, 0));
    // The steps build on one another. A side below 1 drops the whole request, so after {0, 300}
    // both words still hold the {100, 200} of the step before and never a mix of the two.
    struct Step {
        int w, h;
        std::pair<uint32_t, uint32_t> want;
    } steps[] = {
        {5000, 5000, {512, 512}}, {100, 200, {100, 200}}, {0, 300, {100, 200}},
        {300, -1, {100, 200}},    {600, 40, {512, 40}},
    };
    for (const Step& st : steps) {
        s->Request(st.w, st.h);
        EXPECT_EQ(s->Requested(), st.want) << st.w << "x" << st.h;
    }
    EXPECT_TRUE(s->Fits(512, 1));
    // Fits compares side by side and refuses 513 × 1, whereas Back and Publish compare pixel
    // counts and would take it.
    EXPECT_FALSE(s->Fits(513, 1));
    EXPECT_FALSE(s->Fits(1, 0));
}

TEST_F(SurfaceTest, BlitDrawsTheLatestFrame) {
    ASSERT_OK_AND_ASSIGN(auto s, CreateSurface(path("t.surface"), 256, 256, 0));
    Screen screen(320, 240);
    // A new file has sequence 0, which means that nothing has been published yet.
    EXPECT_FALSE(s->Blit(screen.canvas));
    EXPECT_FALSE(s->HasNewFrame());

    // A 300 × 200 frame packed at 1200 bytes a row, each pixel naming its place.
    auto px = s->Back(300, 200);
    ASSERT_EQ(px.size(), 300u * 200 * 4);
    for (uint32_t y = 0; y < 200; y++)
        for (uint32_t x = 0; x < 300; x++) {
            // x is below 4096, so it stays inside the low 12 bits and no two places share a value.
            // A wrong row length or a swapped axis therefore shows up in the comparison.
            const uint32_t c = 0xFF000000 | y << 12 | x;
            std::memcpy(px.data() + y * 1200 + x * 4, &c, 4);
        }
    s->Publish(1, 300, 200);
    EXPECT_TRUE(s->HasNewFrame());
    ASSERT_TRUE(s->Blit(screen.canvas));
    EXPECT_FALSE(s->HasNewFrame());
    // One flag for all 76800 pixels, so a broken blit gives one failure and not thousands.
    bool same = true;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            const uint32_t want =
                x < 300 && y < 200 ? 0xFF000000 | uint32_t(y) << 12 | uint32_t(x) : 0;
            same = same && screen.at(x, y) == want;
        }
    EXPECT_TRUE(same);

    // A smaller canvas inside a screen clips the frame to itself.
    Screen big(320, 240);
    wm::Canvas inner(big.fb.get(), 10, 20, 100, 50);
    // Draws the same frame a second time, as Blit doesn't ask for a new one. The canvas covers x
    // 10 to 109 and y 20 to 69, so the screen's (109, 69) holds the frame's pixel (99, 49) and the
    // places just outside stay 0.
    ASSERT_TRUE(s->Blit(inner));
    EXPECT_EQ(big.at(10, 20), 0xFF000000u);
    EXPECT_EQ(big.at(109, 69), 0xFF000000u | 49u << 12 | 99u);
    EXPECT_EQ(big.at(110, 20), 0u);
    EXPECT_EQ(big.at(10, 70), 0u);
    EXPECT_EQ(big.at(9, 19), 0u);

    fill(s->Back(8, 8), 0xFF00FF00);
    s->Publish(0, 8, 8);
    // The second publish makes the frame count 2, while the last one blitted was 1.
    EXPECT_TRUE(s->HasNewFrame());
}

TEST_F(SurfaceTest, BlitRefusesSizeWordsBeyondTheBuffer) {
    ASSERT_OK_AND_ASSIGN(auto s, CreateSurface(path("t.surface"), 256, 256, 0));
    fill(s->Back(256, 256), 0xFF123456);
    s->Publish(1, 256, 256);
    // The application writes buffer 1's size words as it likes.
    struct Case {
        // The limit is 256 × 256 = 65536 pixels, which 65536 × 1 meets exactly. Blit multiplies
        // the two 32-bit words as 64-bit values, so even the largest pair can't wrap round to a
        // small product.
        uint32_t w, h;
        bool drawn;
    } cases[] = {
        {0, 10, false},
        {10, 0, false},
        {257, 256, false},
        {65536, 2, false},
        {0x10000, 0x10000, false},  // 2^32 pixels: 0 in 32 bits
        {0xFFFFFFFF, 0xFFFFFFFF, false},
        {0x80000000, 2, false},
        {65536, 1, true},  // wide but within the buffer
        {256, 256, true},
    };
    for (const Case& c : cases) {
        putFileWord(s->Path(), 40, c.w);
        putFileWord(s->Path(), 44, c.h);
        // A new, blank screen for each case: a first pixel of 0 then proves that a refused frame
        // drew nothing.
        Screen screen(64, 64);
        EXPECT_EQ(s->Blit(screen.canvas), c.drawn) << c.w << "x" << c.h;
        EXPECT_EQ(screen.at(0, 0), c.drawn ? 0xFF123456u : 0u) << c.w << "x" << c.h;
    }
}

// ---- opening, and what is refused

TEST_F(SurfaceTest, OpenSharesTheFile) {
    // Both Surfaces live in this process, but each maps the file for itself, so what one sees of
    // the other has passed through the shared pages.
    ASSERT_OK_AND_ASSIGN(auto owner, CreateSurface(path("t.surface.3"), 300, 200, 3));
    ASSERT_OK_AND_ASSIGN(auto app, OpenSurface(owner->Path()));
    EXPECT_EQ(app->Max(), std::make_pair(300, 200));
    // The generation is taken from the header word, not parsed from the file's name.
    EXPECT_EQ(app->Gen(), 3u);
    EXPECT_EQ(app->Bytes(), owner->Bytes());
    owner->Request(120, 80);
    owner->SetNextGen(4);
    EXPECT_EQ(app->Requested(), std::make_pair(120u, 80u));
    EXPECT_EQ(app->NextGen(), 4u);
    fill(app->Back(120, 80), 0xFF445566);
    app->Publish(1, 120, 80);
    Screen screen(200, 100);
    ASSERT_TRUE(owner->Blit(screen.canvas));
    EXPECT_TRUE(screen.shows(120, 80, 0xFF445566));
}

TEST_F(SurfaceTest, OpenRefusesShortAndLyingFiles) {
    // A good 16 × 16 file has 2048 + 64 = 2112 bytes. With a maximum width of 17 it would need
    // 2240, so the header claims more than the file holds. The last case is long enough for its
    // 2^29 pixels and is refused by the pixel limit alone.
    struct Case {
        const char* name;
        uint64_t size;
        std::vector<std::pair<size_t, uint32_t>> words;  // on top of a good 16 × 16 header
        std::string text;  // followed by the path when it ends in ": "
    } cases[] = {
        {"empty", 0, {}, "appmanifest: surface too small: "},
        {"40 bytes", 40, {}, "appmanifest: surface too small: "},
        {"no magic", 16 * 16 * 8 + 64, {{0, 0}}, "appmanifest: not a surface: "},
        {"version 2", 16 * 16 * 8 + 64, {{4, 2}}, "appmanifest: surface version 2, want 1"},
        {"one byte short", 16 * 16 * 8 + 63, {}, "appmanifest: surface truncated: "},
        {"sizes beyond the file", 16 * 16 * 8 + 64, {{12, 17}}, "appmanifest: surface truncated: "},
        {"max width 0", 16 * 16 * 8 + 64, {{12, 0}}, "appmanifest: surface truncated: "},
        {"max height 0", 16 * 16 * 8 + 64, {{16, 0}}, "appmanifest: surface truncated: "},
        // 2^61 pixels: their 2^64 bytes wrap to 0 in 64 bits.
        {"bytes wrap",
         64,
         {{12, 0x80000000}, {16, 0x40000000}},
         "appmanifest: surface truncated: "},
        // 2^32 pixels: 0 in 32 bits.
        {"pixels wrap", 64, {{12, 0x10000}, {16, 0x10000}}, "appmanifest: surface truncated: "},
        // A sparse file long enough for buffers no screen needs.
        {"too large",
         uint64_t{32768} * 16384 * 8 + 64,
         {{12, 32768}, {16, 16384}},
         "appmanifest: surface size 32768x16384"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path("lying.surface");
        std::string head(64, '\0');
        auto put = [&](size_t off, uint32_t v) { std::memcpy(head.data() + off, &v, 4); };
        put(0, kSurfaceMagic);
        put(4, 1);
        put(12, 16);
        put(16, 16);
        for (auto [off, v] : c.words) put(off, v);
        // Files meant to be shorter than a header get just that many bytes of it.
        head.resize(std::min<uint64_t>(c.size, 64));
        ASSERT_THAT(base::WriteFile(p, head, 0600), IsOk());
        // Lengthens the file without writing data, so the case of more than 4 GiB is a sparse
        // file.
        ASSERT_EQ(::truncate(p.c_str(), off_t(c.size)), 0);
        const std::string want = c.text.back() == ' ' ? c.text + p : c.text;
        EXPECT_THAT(OpenSurface(p), HasErrorText(want));
        // AdoptSurface takes ownership only after the open has succeeded, so the Surface dropped
        // on a refusal doesn't delete the file.
        EXPECT_THAT(AdoptSurface(p), HasErrorText(want));
        // A refused file is left where it was, adopted or not.
        EXPECT_TRUE(exists(p));
        ASSERT_EQ(::unlink(p.c_str()), 0);
    }
}

TEST_F(SurfaceTest, OpenRefusesWhatIsNotAFile) {
    ASSERT_OK_AND_ASSIGN(auto real, CreateSurface(path("real.surface"), 64, 64, 0));
    ASSERT_EQ(::symlink(real->Path().c_str(), path("link.surface").c_str()), 0);
    ASSERT_EQ(::mkdir(path("dir.surface").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(path("fifo.surface").c_str(), 0600), 0);
    struct Case {
        std::string name, text;
    } cases[] = {
        {"link.surface", ": too many levels of symbolic links"},
        {"dir.surface", ": is a directory"},
        {"missing.surface", ": no such file or directory"},
    };
    // All three fail in open itself: O_NOFOLLOW refuses the symlink, and a directory can't be
    // opened for writing.
    for (const Case& c : cases) {
        const std::string p = path(c.name);
        EXPECT_THAT(OpenSurface(p), HasErrorText("appmanifest: open " + p + c.text));
    }
    EXPECT_THAT(OpenSurface(path("missing.surface")), HasError(ErrorCode::NotFound));
    // Linux opens a FIFO for reading and writing without waiting for a peer, so open succeeds here
    // and the check for a regular file does the refusing.
    EXPECT_THAT(OpenSurface(path("fifo.surface")),
                HasErrorText("appmanifest: not a surface: " + path("fifo.surface")));
}

TEST_F(SurfaceTest, CreateRefusesWhatIsPlantedAtThePath) {
    const std::string victim = path("victim");
    ASSERT_THAT(base::WriteFile(victim, "keep me", 0600), IsOk());
    struct Case {
        const char* name;
        // Plants something other than a regular file and returns 0 on success. CreateSurface
        // removes only regular files of its own user beforehand, so these stay and the exclusive
        // create meets them.
        std::function<int(const std::string&)> plant;
    } cases[] = {
        {"symlink to a file",
         [&](const std::string& p) { return ::symlink(victim.c_str(), p.c_str()); }},
        {"dangling symlink",
         [&](const std::string& p) { return ::symlink(path("nowhere").c_str(), p.c_str()); }},
        {"directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0700); }},
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path("planted.surface");
        ASSERT_EQ(c.plant(p), 0);
        EXPECT_THAT(CreateSurface(p, 64, 64, 0),
                    HasErrorText("appmanifest: create " + p + ": file exists"));
        EXPECT_TRUE(exists(p));  // left alone
        // Following the dangling link would have created this file.
        EXPECT_FALSE(exists(path("nowhere")));
        EXPECT_THAT(base::ReadFile(victim), base::testing::IsOkAndHolds("keep me"));
        std::error_code ec;
        // Removes an empty directory as well as a file, and takes a symlink away without touching
        // its target.
        std::filesystem::remove(p, ec);
    }
}

TEST_F(SurfaceTest, CreateReplacesAStaleFileWithANewOne) {
    const std::string victim = path("victim");
    ASSERT_THAT(base::WriteFile(victim, "keep me", 0600), IsOk());
    struct Case {
        const char* name;
        std::function<int(const std::string&)> plant;
        // The stale file loses its only name, so 0 links remain; the hard-linked one keeps the
        // name "victim", so 1 remains. The sizes are those of "old" and "keep me", which
        // truncating the file in place would have changed.
        nlink_t linksAfter;
        off_t sizeBefore;
    } cases[] = {
        {"stale file",
         [](const std::string& p) { return base::WriteFile(p, "old", 0644).ok() ? 0 : -1; }, 0, 3},
        {"hard link", [&](const std::string& p) { return ::link(victim.c_str(), p.c_str()); }, 1,
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path("t.surface");
        ASSERT_EQ(c.plant(p), 0);
        // Opened before the create, so the planted file can still be examined once its name is
        // gone.
        base::Fd planted(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(planted.valid());
        ASSERT_OK_AND_ASSIGN(auto s, CreateSurface(p, 64, 64, 0));
        // The planted file is no longer at the path (a new file is, not the old one
        // reused), and nothing of it changed.
        struct stat old, now;
        ASSERT_EQ(::fstat(planted.get(), &old), 0);
        ASSERT_EQ(::stat(p.c_str(), &now), 0);
        EXPECT_EQ(now.st_size, 64 * 64 * 8 + 64);
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        EXPECT_EQ(old.st_nlink, c.linksAfter);
        EXPECT_EQ(old.st_size, c.sizeBefore);
        EXPECT_THAT(base::ReadFile(victim), base::testing::IsOkAndHolds("keep me"));
        s->Close();
    }
}

// ---- ownership

TEST_F(SurfaceTest, CloseDeletesOnlyWhatItOwns) {
    ASSERT_OK_AND_ASSIGN(auto owner, CreateSurface(path("t.surface"), 64, 64, 0));
    ASSERT_OK_AND_ASSIGN(auto opened, OpenSurface(owner->Path()));
    fill(opened->Back(8, 8), 0xFF010203);
    opened->Publish(1, 8, 8);
    opened->Close();
    EXPECT_TRUE(exists(owner->Path()));
    opened->Close();  // a second call does nothing more
    EXPECT_TRUE(exists(owner->Path()));
    // A closed Surface reads zeros and draws nothing.
    Screen screen(16, 16);
    // The calls from here on run without a mapping, so loads give 0 and stores are dropped. The
    // owner's words checked afterwards show that neither Publish nor SetAppPID reached the file.
    EXPECT_EQ(opened->Seq(), 0u);
    EXPECT_TRUE(opened->Back(8, 8).empty());
    opened->Publish(0, 8, 8);
    opened->SetAppPID(7);
    EXPECT_FALSE(opened->Blit(screen.canvas));
    EXPECT_EQ(owner->Seq(), 3u);
    EXPECT_EQ(owner->AppPID(), 0);

    // After a restart the new compositor adopts the file, and its Close deletes it.
    ASSERT_OK_AND_ASSIGN(auto adopted, AdoptSurface(owner->Path()));
    EXPECT_EQ(adopted->Seq(), 3u);
    adopted->Close();
    // The first owner is still open. When it closes later it finds nothing at the path and deletes
    // nothing.
    EXPECT_FALSE(exists(owner->Path()));
    adopted->Close();
}

TEST_F(SurfaceTest, CloseLeavesANewerFileUnderTheSameName) {
    const std::string p = path("t.surface");
    ASSERT_OK_AND_ASSIGN(auto old, CreateSurface(p, 64, 64, 0));
    // Creating under the same name removes the first file as stale. The first Surface still holds
    // that file open, so the new one can't be given the same inode number, and the comparison in
    // Close tells the two apart.
    ASSERT_OK_AND_ASSIGN(auto fresh, CreateSurface(p, 128, 128, 0));
    old->Close();
    ASSERT_TRUE(exists(p));
    ASSERT_OK_AND_ASSIGN(auto check, OpenSurface(p));
    EXPECT_EQ(check->Max(), std::make_pair(128, 128));
    fresh->Close();
    EXPECT_FALSE(exists(p));
}

// ---- two processes on one file
//
// The application side runs in a child process: this binary again, with kModeEnv naming
// what the child does with the file kPathEnv names. It reports on descriptor kReportFd.

constexpr const char* kModeEnv = "SURFACE_TEST_CHILD";
constexpr const char* kPathEnv = "SURFACE_TEST_PATH";
constexpr int kReportFd = 3;
constexpr int kFrames = 300;
// An upper bound on each wait of the child, so that it ends by itself when the parent stops
// answering.
constexpr auto kChildTime = seconds(20);

// Frame k of the frames child: every pixel holds k, at a size of its own.
std::pair<int, int> frameSize(uint32_t k) {
    // Widths run from 64 to 255 and heights from 32 to 255, so each frame fits a 256 × 256 buffer.
    // Frame 1 is 101 × 85 and frame 2 is 138 × 138: with neighbours of different size, pixels left
    // from another frame can't pass unnoticed.
    return {64 + int(k * 37 % 192), 32 + int(k * 53 % 224)};
}
uint32_t frameColor(uint32_t k) {
    // The frame number sits in the low 24 bits, from which wholeFrame reads it back.
    return 0xFF000000 | k;
}
uint32_t genColor(uint32_t gen) {
    return 0xFF204000 | gen;
}

void report(std::string_view line) {
    // The newline ends the report, as readLine splits on it. A failed write is ignored.
    base::FdWriter(kReportFd).Write(std::string(line) + "\n").ok();
}

// Publishes kFrames frames. Frame k + 1 overwrites the buffer of frame k − 1, so it is drawn
// only once the compositor's present count says k − 1 frames have been blitted: no blit of
// that frame can still be running.
int childFrames(Surface& s) {
    for (uint32_t k = 1; k <= uint32_t(kFrames); k++) {
        // Frames 1 and 2 each find an unused buffer. Frame 3 is the first to overwrite one, that
        // of frame 1, and waits for a present count of 1.
        if (k >= 3 && !waitUntil([&] { return s.PresentCount() >= k - 2; }, kChildTime)) {
            report("no present for frame " + std::to_string(k - 2));
            return 2;
        }
        const auto [w, h] = frameSize(k);
        auto px = s.Back(w, h);
        if (px.empty()) return 3;
        fill(px, frameColor(k));
        s.Publish(1 - int(s.Seq() & 1), w, h);
    }
    return 0;
}

// Draws at the requested size into the file in use, and moves to the next generation's
// file when the compositor names one; runs until it is killed.
int childGenerations(std::unique_ptr<Surface> s) {
    const auto end = std::chrono::steady_clock::now() + kChildTime;
    while (std::chrono::steady_clock::now() < end) {
        if (const uint32_t g = s->NextGen(); g > s->Gen()) {
            // The compositor creates the file before it names the generation, so the open is
            // expected to succeed.
            auto next = OpenSurface(nextSurfacePath(s->Path(), g));
            if (!next.ok()) {
                report(next.error().Message());
                return 1;
            }
            // Replacing the old Surface closes it. The child doesn't own that file, so it stays
            // for the compositor to delete.
            s = std::move(next).release_value();
            s->SetAppPID(::getpid());
        }
        auto [w, h] = s->Requested();
        // The request words are 0 until the compositor has asked for a size; the full buffer is
        // used until then.
        if (w == 0) std::tie(w, h) = s->Max();
        fill(s->Back(int(w), int(h)), genColor(s->Gen()));
        s->Publish(1 - int(s->Seq() & 1), int(w), int(h));
        // This mode doesn't wait for the present count. Within a generation the test keeps the
        // requested size and the colour fixed, so overwriting a frame while it is being copied
        // puts the same pixels back.
        std::this_thread::sleep_for(milliseconds(1));
    }
    return 2;
}

// Publishes one frame, draws half of the next one and waits to be killed.
int childMidFrame(Surface& s) {
    fill(s.Back(120, 80), 0xFF0000AA);
    s.Publish(1, 120, 80);
    auto next = s.Back(200, 150);
    // Fills half of buffer 0 and doesn't publish it, so the sequence stays at 3 and still points
    // at the frame in buffer 1. The report comes after the drawing, which puts the parent's kill
    // between the two steps.
    fill(next.subspan(0, next.size() / 2), 0xFFBB0000);
    report("mid-frame");
    std::this_thread::sleep_for(kChildTime);
    return 2;
}

TEST(SurfaceChild, Main) {
    const char* mode = ::getenv(kModeEnv);
    // In an ordinary run the variable is unset and this test is skipped; it does its work only in
    // a process that AppProcess has started.
    if (mode == nullptr) GTEST_SKIP() << "the application half of the two-process tests";
    auto s = OpenSurface(::getenv(kPathEnv));
    if (!s.ok()) {
        report(s.error().Message());
        ::_exit(1);
    }
    std::unique_ptr<Surface> surface = std::move(s).release_value();
    surface->SetAppPID(::getpid());
    const std::string m = mode;
    // Stays 1 for an unknown mode. The process leaves through _exit, so this number, not a test
    // result, is what the parent gets.
    int code = 1;
    if (m == "frames") {
        code = childFrames(*surface);
    } else if (m == "generations") {
        // Handed over by value, because this mode swaps its Surface for that of the next
        // generation.
        code = childGenerations(std::move(surface));
    } else if (m == "midframe") {
        code = childMidFrame(*surface);
    }
    ::_exit(code);
}

// A child running one of the modes above; killed and reaped when the test leaves.
class AppProcess {
  public:
    static base::Result<std::unique_ptr<AppProcess>> Start(std::string_view mode,
                                                           const std::string& path) {
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return base::Error::FromErrno("readlink /proc/self/exe", errno);
        base::SpawnOptions cmd;
        // readlink doesn't end the text with a NUL, so the length it returned is used.
        cmd.path.assign(exe, size_t(n));
        cmd.argv = {cmd.path, "--gtest_filter=SurfaceChild.Main"};
        cmd.env = {std::string(kModeEnv) + "=" + std::string(mode),
                   std::string(kPathEnv) + "=" + path};
        cmd.inherit_env = base::InheritEnv::Yes;
        cmd.death_signal = SIGKILL;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return base::Error::FromErrno("pipe", errno);
        // Both ends have an owner from here on. The parent's write end is released when Start
        // returns, so that readLine can meet the end of the pipe once the child has gone.
        base::Fd rd(fds[0]), wr(fds[1]);
        cmd.fds = {{wr.get(), kReportFd}, {2, 2}};
        base::Child child = TRY(base::Spawn(cmd));
        return std::unique_ptr<AppProcess>(new AppProcess(std::move(child), std::move(rd)));
    }
    ~AppProcess() {
        // Both results are dropped: a test may already have reaped the child or seen it exit.
        child_.Kill(SIGKILL).ok();
        child_.WaitFor(seconds(10)).ok();
    }

    pid_t pid() const { return child_.pid(); }
    base::Child& child() { return child_; }
    // The next line the child reports, or "" when none comes within `timeout`.
    std::string readLine(milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (buf_.find('\n') == std::string::npos) {
            // Worked out anew on each round, so a line that arrives in small pieces can't stretch
            // the total wait.
            const auto left =
                std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{report_.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return "";
            char b[256];
            const ssize_t got = ::read(report_.get(), b, sizeof b);
            if (got <= 0) return "";
            buf_.append(b, size_t(got));
        }
        const size_t nl = buf_.find('\n');
        std::string line = buf_.substr(0, nl);
        // Bytes after the newline stay in buf_ for the next call, as one read may bring several
        // lines.
        buf_.erase(0, nl + 1);
        return line;
    }
    // The child's exit code, or -1 (with its report) when it did not exit by itself in time.
    int exitCode(milliseconds timeout) {
        auto st = child_.WaitFor(timeout);
        if (!st.ok() || st->kind != base::ExitStatus::Kind::Exited) return -1;
        return st->code;
    }

  private:
    AppProcess(base::Child child, base::Fd report)
        : child_(std::move(child)), report_(std::move(report)) {}
    base::Child child_;
    base::Fd report_;
    std::string buf_;
};

// What the screen shows after a blit of a frames-child frame: that frame's number when the
// whole frame is there at its own size, nothing else.
std::optional<uint32_t> wholeFrame(const Screen& screen) {
    const uint32_t c = screen.at(0, 0);
    // Nothing is taken on trust from this pixel: a blank screen gives k = 0, whose colour would be
    // 0xFF000000 and not 0, so it is rejected.
    const uint32_t k = c & 0xFFFFFF;
    const auto [w, h] = frameSize(k);
    if (c != frameColor(k) || !screen.shows(w, h, c)) return std::nullopt;
    return k;
}

TEST_F(SurfaceTest, TwoProcessesExchangeWholeFrames) {
    ASSERT_OK_AND_ASSIGN(auto s, CreateSurface(path("frames.surface"), 256, 256, 0));
    ASSERT_OK_AND_ASSIGN(auto app, AppProcess::Start("frames", s->Path()));
    Screen screen(256, 256);
    uint32_t last = 0, seen = 0, torn = 0;
    const bool done = waitUntil(
        [&] {
            if (!s->HasNewFrame()) return false;
            // Frames differ in size, so what a larger earlier frame left behind would make this
            // one look torn.
            screen.fb->Clear(0);
            if (!s->Blit(screen.canvas)) return false;
            const auto k = wholeFrame(screen);
            // Counts a repeated or older frame as torn too, so frame numbers must rise strictly.
            if (!k.has_value() || *k <= last) {
                torn++;
            } else {
                last = *k;
                seen++;
            }
            // Raised only after Blit has returned, since the child takes it as leave to overwrite
            // a buffer. A torn frame is counted as well; without that the child would wait until
            // its time ran out.
            s->Present();
            return last == uint32_t(kFrames);
        },
        seconds(30));
    EXPECT_TRUE(done) << "last frame seen " << last
                      << "; child: " << app->readLine(milliseconds(100));
    EXPECT_EQ(torn, 0u);
    // At most one frame can be missed. Once one has been skipped, the present count trails the
    // frame number by one, and the child can then get only a single frame ahead of the last blit.
    EXPECT_GE(seen, uint32_t(kFrames) - 1);
    EXPECT_EQ(s->AppPID(), app->pid());
    EXPECT_EQ(app->exitCode(seconds(10)), 0) << app->readLine(milliseconds(100));
    EXPECT_EQ(s->Seq() >> 1, uint32_t(kFrames));
}

TEST_F(SurfaceTest, BothSidesMoveToTheNextGeneration) {
    ASSERT_OK_AND_ASSIGN(auto cur, CreateSurface(path("terminal.surface"), 256, 256, 0));
    // Set before the child starts, so its first frame already has this size and not the full
    // buffer's.
    cur->Request(200, 100);
    ASSERT_OK_AND_ASSIGN(auto app, AppProcess::Start("generations", cur->Path()));
    Screen screen(1024, 1024);
    auto shows = [&](Surface& s, int w, int h, uint32_t gen) {
        // Keeps blitting until the child has caught up. The screen is larger than the largest
        // frame, so pixels beyond the requested size would show.
        return waitUntil(
            [&] {
                screen.fb->Clear(0);
                return s.Blit(screen.canvas) && screen.shows(w, h, genColor(gen));
            },
            seconds(10));
    };
    ASSERT_TRUE(shows(*cur, 200, 100, 0)) << app->readLine(milliseconds(100));
    EXPECT_EQ(cur->AppPID(), app->pid());

    // The window grows twice beyond its buffer.
    const std::pair<int, int> wants[] = {{500, 300}, {800, 500}};
    const char* names[] = {"terminal.surface.1", "terminal.surface.2"};
    for (uint32_t gen = 1; gen <= 2; gen++) {
        SCOPED_TRACE(gen);
        const auto [w, h] = wants[gen - 1];
        ASSERT_FALSE(cur->Fits(w, h));
        // 500 × 300 gives 512 × 384, which 800 × 500 outgrows again; that gives 896 × 512, the
        // size checked at the end.
        const auto [aw, ah] = allocSizeFor(w, h, 1920, 1080);
        ASSERT_OK_AND_ASSIGN(auto next,
                             CreateSurface(nextSurfacePath(cur->Path(), gen), aw, ah, gen));
        EXPECT_EQ(next->Path(), path(names[gen - 1]));
        next->Request(w, h);
        // Comes last: once the child sees this word it opens the new file and reads the size from
        // it, so both must be in place.
        cur->SetNextGen(gen);
        // The compositor switches once the new file holds a frame.
        ASSERT_TRUE(waitUntil([&] { return (next->Seq() >> 1) > 0; }, seconds(10)))
            << app->readLine(milliseconds(100));
        // The child stores its pid before it publishes in the new file, so a visible frame means
        // that the pid is there too.
        EXPECT_EQ(next->AppPID(), app->pid());
        EXPECT_TRUE(shows(*next, w, h, gen));
        const std::string old = cur->Path();
        // Overwriting the pointer destroys the old Surface, which owns its file and deletes it.
        // The child has moved on by now.
        cur = std::move(next);
        EXPECT_FALSE(exists(old));
    }
    EXPECT_EQ(cur->Max(), std::make_pair(896, 512));
}

TEST_F(SurfaceTest, AChildKilledMidFrameLeavesItsLastWholeFrame) {
    ASSERT_OK_AND_ASSIGN(auto s, CreateSurface(path("mid.surface"), 256, 256, 0));
    ASSERT_OK_AND_ASSIGN(auto app, AppProcess::Start("midframe", s->Path()));
    ASSERT_EQ(app->readLine(seconds(10)), "mid-frame");
    ASSERT_THAT(app->child().Kill(SIGKILL), IsOk());
    ASSERT_OK_AND_ASSIGN(auto st, app->child().WaitFor(seconds(10)));
    // Death by signal shows that the child was still at work and hadn't run into its own time
    // limit.
    EXPECT_EQ(st, (base::ExitStatus{base::ExitStatus::Kind::Signaled, SIGKILL}));

    Screen screen(256, 256);
    // Sequence 3 is frame 1 in buffer 1, so the half-drawn pixels in buffer 0 are never looked at.
    EXPECT_EQ(s->Seq(), 3u);
    ASSERT_TRUE(s->Blit(screen.canvas));
    EXPECT_TRUE(screen.shows(120, 80, 0xFF0000AA));
    EXPECT_FALSE(s->HasNewFrame());
    // And again on the next repaint: the file outlives its application.
    screen.fb->Clear(0);
    ASSERT_TRUE(s->Blit(screen.canvas));
    EXPECT_TRUE(screen.shows(120, 80, 0xFF0000AA));
}

}  // namespace
}  // namespace zelko::appiso
