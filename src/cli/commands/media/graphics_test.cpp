#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/sync.h"
#include "cli/commands/media/internal/graphics.h"
#include "cli/shell/shell_testing.h"
#include "media/camera/internal/fake_device.h"

namespace zelko::commands::media {
namespace {

using internal::GraphicsDevices;
using internal::ScopedGraphicsDevices;
using shell::expectLines;
using shell::lineCase;
using shell::ShellFixture;

// A folder of the test's own, removed with everything in it.
class tempDir {
  public:
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    tempDir() {
        char tmpl[] = "/tmp/graphics_test.XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    // Tests declare the folder first, so it is destroyed last, after the FIFOs and device records
    // that point into it.
    ~tempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }
    // Creates missing parent folders, so a nested name such as "sys/event0/device/name" works in
    // one call. Returns the full path. A failed write is reported but does not stop the test.
    std::string file(const std::string& name, const std::string& text) const {
        const std::string p = path_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        EXPECT_TRUE(base::WriteFile(p, text, 0644).ok()) << p;
        return p;
    }

  private:
    std::string path_;
};

// Devices that answer nothing: every test sets what its command uses.
GraphicsDevices noDevices(const tempDir& dir) {
    GraphicsDevices d;
    // Appears in messages only, since openFramebuffer below is replaced and opens nothing.
    d.framebufferPath = "/dev/fb0";
    // Lies inside the test's folder, so a test decides whether the card exists by creating the
    // file or leaving it out.
    d.drmCard = dir.path() + "/card0";
    d.openFramebuffer =
        [](const std::string& path) -> base::Result<std::unique_ptr<framebuffer::FB>> {
        return base::Error::New("framebuffer: open " + path + ": no such file or directory");
    };
    d.probeGPU = []() -> base::Result<drm::GPUInfo> { return base::Error::New("gpu: none"); };
    // The size is ignored here; the gpu test installs its own function to check it.
    d.gemSelfTest = [](int64_t) -> base::Result<drm::GEMResult> {
        return base::Error::New("gpu: none");
    };
    d.bltSelfTest = []() -> base::Result<drm::BLTResult> { return base::Error::New("gpu: none"); };
    d.gpuDiag = [] { return std::vector<std::string>{}; };
    // The three input paths name nothing until a test creates them, so the machine's real input
    // devices cannot leak into the expected text.
    d.procInputDevices = dir.path() + "/proc-input-devices";
    d.sysClassInput = dir.path() + "/sys";
    d.devInput = dir.path() + "/dev";
    d.openInput = []() -> base::Result<std::unique_ptr<internal::InputEvents>> {
        return base::Error::New("input: no readable /dev/input/event* devices");
    };
    d.openCamera = [](const std::string& path) -> base::Result<std::unique_ptr<camera::Client>> {
        return base::Error::New("camera: open " + path + ": no such file or directory");
    };
    // One command second lasts a millisecond: the default 15 second inputdiag window takes about
    // 15 ms. Tests that measure time or need many frames set a longer value.
    d.second = std::chrono::milliseconds(1);
    return d;
}

// --- fbtest -------------------------------------------------------------------------------

// A screen in memory that keeps what each flush put on its second row.
struct memScreen {
    // Declared before mem and in this order because members are initialised in declaration order.
    // The height must be at least 2, as each flush reads the second row.
    int w, h;
    std::vector<uint8_t> mem;
    // One entry per flush, in order, so an index here is a frame number counted from the start of
    // the run.
    std::vector<std::vector<uint32_t>> flushedRows;
    // Counts runs of the framebuffer's close callback, and grows across commands that share the
    // screen.
    int closes = 0;

    memScreen(int width, int height) : w(width), h(height), mem(size_t(width) * height * 4) {}

    // Wraps mem without giving up ownership: both callbacks capture this, so the screen must
    // neither move nor die while the framebuffer is in use. It can be called once per command, and
    // mem and the records carry over.
    std::unique_ptr<framebuffer::FB> open() {
        auto fb = framebuffer::FB::NewMemFB(mem, w, h, w * 4, [this]() -> base::Result<void> {
            closes++;
            return {};
        });
        // The dirty rectangle is ignored and a whole row is taken. It has to be copied at once
        // because the next frame draws over the same memory.
        fb->SetPresentDirtyFn([this](int, int, int, int) {
            std::vector<uint32_t> row(static_cast<size_t>(w));
            // The second row starts w pixels of 4 bytes in: for a width of 240 that is byte 960,
            // and 960 bytes are copied.
            std::memcpy(row.data(), mem.data() + size_t(w) * 4, row.size() * 4);
            flushedRows.push_back(std::move(row));
        });
        return fb;
    }
    // What the devices record opens the framebuffer with; the screen outlives its use.
    std::function<base::Result<std::unique_ptr<framebuffer::FB>>(const std::string&)> opener() {
        return [this](const std::string&) -> base::Result<std::unique_ptr<framebuffer::FB>> {
            return open();
        };
    }
};

// What one flushed row shows.
std::string describe(const std::vector<uint32_t>& row) {
    // Turns a row into a short name the tests can compare. The checks run from the most specific
    // to the least, and the first match wins.
    const int w = static_cast<int>(row.size());
    auto all = [&](uint32_t c) {
        return std::all_of(row.begin(), row.end(), [c](uint32_t p) { return p == c; });
    };
    if (all(0xff000000)) return "black";
    // Has to come before the bar check, because an all white row would otherwise read as a bar
    // from 0 to w-1.
    if (all(0xffffffff)) return "white";
    // A white bar on the sweep's background.
    int first = -1, last = -1;
    // Stays true while the row holds just white and the sweep's background. Only the first and
    // last white columns are kept, so the result gives the bar's outer edges.
    bool bar = true;
    for (int x = 0; x < w; x++) {
        if (row[x] == 0xffffffff) {
            if (first < 0) first = x;
            last = x;
        } else if (row[x] != 0xff0a1a2a) {
            bar = false;
        }
    }
    if (bar && first >= 0) return "bar " + std::to_string(first) + "-" + std::to_string(last);
    // No white was found and every pixel is background: the bar lies wholly outside the row.
    if (bar) return "bar off screen";
    // On the second row the grid shows as single line pixels at x = 0, 16, 32 and so on, with the
    // dark fill between them.
    bool isGrid = true;
    for (int x = 0; x < w; x++)
        isGrid = isGrid && row[x] == (x % 16 == 0 ? 0xff308060 : 0xff050a10);
    if (isGrid) return "grid";
    // The colour gradient ends up here, and the pattern test relies on that name.
    return "other";
}

// Checks the text and exit status of fbtest with and without a screen, how it reads its argument,
// and that its other name display-test works the same.
TEST(FBTest, TextAndStatus) {
    tempDir dir;
    memScreen screen(48, 2);
    GraphicsDevices d = noDevices(dir);
    ScopedGraphicsDevices devices(d);
    ShellFixture f;
    expectLines(f, {
                       {"fbtest",
                        "fbtest: cannot open /dev/fb0: framebuffer: open /dev/fb0: no such file "
                        "or directory\n"
                        "fbtest: run this from the console shell, not under the desktop (it owns "
                        "the fb).\n",
                        1},
                   });

    // The changed record needs a scope of its own. It is nested in the first one and, by reverse
    // order of destruction, ends before it.
    d.openFramebuffer = screen.opener();
    ScopedGraphicsDevices withScreen(d);
    const std::string done = "fbtest: done. On real hardware, no tearing on the bars = vsync OK.\n";
    // Builds the expected output. The printed card path is fixed text, while true or false follows
    // the file at d.drmCard in the test's folder.
    auto text = [&](int secs, bool card) {
        return "fbtest: kivbox-fb 48x2  /dev/dri/card0: " + std::string(card ? "true" : "false") +
               "\nfbtest: " + std::to_string(secs) +
               "s/pattern — watch the screen. Bars for tearing, gradient for color.\n" + done;
    };
    // A word, zero and a negative number all fall back to 5 seconds and still exit with 0; a
    // positive number is used as given.
    expectLines(f, {
                       {"fbtest abc", text(5, false), 0},
                       {"fbtest 0", text(5, false), 0},
                       {"fbtest -2", text(5, false), 0},
                       {"display-test 2", text(2, false), 0},
                   });
    // One close for each of the four commands above. The earlier failed run never reached this
    // screen.
    EXPECT_EQ(screen.closes, 4);
    // An empty file is enough: the flag reports that the path exists, not what it holds.
    dir.file("card0", "");
    expectLines(f, {{"fbtest 1", text(1, true), 0}});
}

// Names every flushed row and walks the list from sweep to flip, gradient, grid and final black,
// checking that no pattern is missing or out of place.
TEST(FBTest, PatternsInOrderAndTimed) {
    struct testCase {
        int w;
        // Expected bar width and pixels moved per frame. Width 240 gives 240/24 = 10 and 240/60 =
        // 4; width 100 gives 100/24 = 4, raised to 8, and 100/60 = 1.
        int bar, step;
    };
    const std::vector<testCase> cases = {
        {240, 10, 4},  // W/24 and W/60
        {100, 8, 1},   // the bar's least width
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        tempDir dir;
        memScreen screen(c.w, 2);
        GraphicsDevices d = noDevices(dir);
        d.openFramebuffer = screen.opener();
        // With "fbtest 2" each pattern lasts 2 x 30 = 60 ms, so four patterns take at least 240
        // ms.
        d.second = std::chrono::milliseconds(30);
        ScopedGraphicsDevices devices(d);
        ShellFixture f;
        const auto start = std::chrono::steady_clock::now();
        f.run("fbtest 2");
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(f.shell().LastExit(), 0);
        // Four patterns of two of the test's seconds each.
        EXPECT_GE(took, std::chrono::milliseconds(240));
        // A wide upper limit: it catches real seconds being used or a hang without failing on a
        // slow machine.
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_EQ(screen.closes, 1);

        std::vector<std::string> seen;
        for (const auto& row : screen.flushedRows) seen.push_back(describe(row));
        // An assertion, not an expectation, because the code below indexes into the list.
        ASSERT_GE(seen.size(), 5u);
        size_t i = 0;
        // The sweep: the bar moves `step` pixels a frame from the left edge.
        for (; i < seen.size() && seen[i].starts_with("bar"); i++) {
            // Frame i has its left edge at i * step. At width 240, frame 59 starts at 236 and its
            // 10 pixels are cut to "bar 236-239", and frame 60 starts at 240 and shows nothing.
            const int x = static_cast<int>(i) * c.step;
            if (x > c.w) break;  // wrapped: checked by the next case
            const std::string want =
                x + c.bar - 1 < c.w
                    ? "bar " + std::to_string(x) + "-" + std::to_string(x + c.bar - 1)
                    : (x < c.w ? "bar " + std::to_string(x) + "-" + std::to_string(c.w - 1)
                               : "bar off screen");
            ASSERT_EQ(seen[i], want) << "frame " << i;
        }
        // Without this, a run with no sweep at all would pass the loop above unchecked.
        ASSERT_GT(i, 0u);
        while (i < seen.size() && seen[i].starts_with("bar")) i++;
        // The flip: black first, then white and black in turn.
        ASSERT_LT(i + 3, seen.size());
        // k counts flip frames from zero, so even ones must be black and odd ones white. It is
        // separate from i, which also counts the sweep frames before them.
        for (size_t k = 0; seen[i] == "black" || seen[i] == "white"; i++, k++) {
            ASSERT_EQ(seen[i], k % 2 == 0 ? "black" : "white") << "flip frame " << k;
            // Keeps the last three entries for the checks below. If the gradient were missing, the
            // walk would stop here instead of running past the end of the list.
            if (i + 3 == seen.size()) break;
        }
        // One flush each for the gradient, the grid and the final black.
        ASSERT_EQ(seen.size() - i, 3u);
        EXPECT_EQ(seen[i], "other");
        EXPECT_EQ(seen[i + 1], "grid");
        EXPECT_EQ(seen[i + 2], "black");
    }
}

// Follows the bar past the right edge and back in, which the pattern test skips once x exceeds the
// width.
TEST(FBTest, BarReentersFromTheLeft) {
    tempDir dir;
    memScreen screen(120, 2);  // bar 8, step 2: after x = 120 comes x = -8
    GraphicsDevices d = noDevices(dir);
    d.openFramebuffer = screen.opener();
    // The sweep must get past frame 65 within its one command second, hence the much longer
    // window.
    d.second = std::chrono::milliseconds(300);
    ScopedGraphicsDevices devices(d);
    ShellFixture f;
    f.run("fbtest 1");
    std::vector<std::string> seen;
    for (const auto& row : screen.flushedRows) seen.push_back(describe(row));
    // Guards the fixed indexes below, the highest of which is 65.
    ASSERT_GT(seen.size(), 66u) << "too few frames in the window to see the bar wrap";
    // Frame 59 is at x = 59 * 2 = 118; the 8 pixel bar would reach 125 and is cut at the last
    // column, 119.
    EXPECT_EQ(seen[59], "bar 118-119");
    EXPECT_EQ(seen[60], "bar off screen");  // x = 120
    EXPECT_EQ(seen[61], "bar off screen");  // x = -8: nothing of it shows yet
    EXPECT_EQ(seen[62], "bar 0-1");         // x = -6
    EXPECT_EQ(seen[65], "bar 0-7");         // x = 0 again
}

TEST(FBTest, GradientColumns) {
    tempDir dir;
    // 765 is 3 * 255, so each third of the row fades between two primaries by one level per
    // column.
    memScreen screen(765, 2);
    GraphicsDevices d = noDevices(dir);
    d.openFramebuffer = screen.opener();
    ScopedGraphicsDevices devices(d);
    ShellFixture f;
    f.run("fbtest 1");
    ASSERT_GE(screen.flushedRows.size(), 3u);
    // The gradient is third from the end, before the grid and the final black. The reference stays
    // valid because no flush follows.
    const auto& g = screen.flushedRows[screen.flushedRows.size() - 3];
    struct column {
        int x;
        uint32_t want;
    };
    // Column 100 is 100 steps from red to green: red 255 - 100 = 0x9b, green 0x64. Column 400 is
    // 145 steps into the next third: green 110 = 0x6e, blue 0x91. Columns 255 and 510 are the pure
    // colours where thirds meet.
    for (const column& c : std::vector<column>{{0, 0xffff0000},
                                               {100, 0xff9b6400},
                                               {254, 0xff01fe00},
                                               {255, 0xff00ff00},
                                               {400, 0xff006e91},
                                               {509, 0xff0001fe},
                                               {510, 0xff0000ff},
                                               {764, 0xfffe0001}})
        EXPECT_EQ(g[size_t(c.x)], c.want) << "x=" << c.x;
}

// --- gpu ----------------------------------------------------------------------------------

TEST(GPU, Table) {
    tempDir dir;
    GraphicsDevices d = noDevices(dir);
    ShellFixture f;
    const std::string probe =
        "/dev/dri/renderD128 i915 · chipset 0x9a49 · BLT (compositor still software)\n"
        "  LLC: shared last-level cache with the CPU (cheap CPU↔GPU buffers)\n"
        "  gpu alloc   allocate a real GEM buffer + verify an mmap roundtrip\n"
        "  gpu blit    copy one buffer to another on the GPU blitter engine\n";
    {
        // With no GPU the three real operations exit with 1, while diag prints its empty list and
        // still exits with 0. The block ends this scope before working devices are installed.
        ScopedGraphicsDevices none(d);
        expectLines(f, {{"gpu", "gpu: gpu: none\n", 1},
                        {"gpu alloc", "gpu alloc: gpu: none\n", 1},
                        {"gpu blit", "gpu blit: gpu: none\n", 1},
                        {"gpu diag", "", 0}});
    }
    // A passing result of 65536 bytes, which the command prints as 65536 / 1024 = 64 KB.
    drm::GEMResult gem{"/dev/dri/renderD128", 3, 65536, true, false, -1};
    drm::BLTResult blt{"/dev/dri/renderD128", 16, 16, true, "dst matches src"};
    d.probeGPU = [] {
        return base::Result<drm::GPUInfo>(
            drm::GPUInfo{"/dev/dri/renderD128", "i915", 0x9a49, true, true});
    };
    // Captures gem by reference, so the edits further down change what the installed device
    // returns without a new scope. blt is handled the same way.
    d.gemSelfTest = [&gem](int64_t size) {
        // Pins the buffer size the command asks for.
        EXPECT_EQ(size, 65536);
        return base::Result<drm::GEMResult>(gem);
    };
    d.bltSelfTest = [&blt] { return base::Result<drm::BLTResult>(blt); };
    d.gpuDiag = [] {
        return std::vector<std::string>{"DRM_IOCTL_VERSION 0xc0406400", "dmesg: none"};
    };
    ScopedGraphicsDevices devices(d);
    expectLines(f,
                {{"gpu", probe, 0},
                 {"gpu foo", probe, 0},
                 {"gpu alloc",
                  "GEM buffer: handle 3 · 64 KB on /dev/dri/renderD128\n"
                  "  mmap roundtrip: verified — real CPU-writable GPU memory (zero-copy ready)\n",
                  0},
                 {"gpu blit", "BLT 16x16 on /dev/dri/renderD128: OK — dst matches src\n", 0},
                 {"gpu diag", "DRM_IOCTL_VERSION 0xc0406400\ndmesg: none\n", 0}});
    // A failed check has two messages. With AllZero set the command says the mapping did not take
    // the write, whatever FirstWrong holds.
    gem.Correct = false;
    gem.AllZero = true;
    blt.Correct = false;
    blt.Detail = "dst stayed zero";
    expectLines(f, {{"gpu alloc",
                     "GEM buffer: handle 3 · 64 KB on /dev/dri/renderD128\n"
                     "  mmap roundtrip: MISMATCH — mapping did not take the write\n",
                     1},
                    {"gpu blit", "BLT 16x16 on /dev/dri/renderD128: FAIL — dst stayed zero\n", 1}});
    // With AllZero cleared the same failure names the offset in FirstWrong instead.
    gem.AllZero = false;
    gem.FirstWrong = 4097;
    expectLines(f, {{"gpu alloc",
                     "GEM buffer: handle 3 · 64 KB on /dev/dri/renderD128\n"
                     "  mmap roundtrip: MISMATCH — first wrong byte at 4097\n",
                     1}});
}

// --- inputdiag ----------------------------------------------------------------------------

// A scripted event queue: the events given, then closed unless told to stay open.
class scriptedEvents final : public internal::InputEvents {
  public:
    // The queue has room for every event plus one, so each TrySend succeeds before anyone reads,
    // and an empty list still gets a valid capacity. Closing comes after the sends; the reader
    // still receives what is queued.
    scriptedEvents(const std::vector<input::Event>& events, bool close, int* closes)
        : ch_(events.size() + 1), closes_(closes) {
        for (const auto& e : events) EXPECT_TRUE(ch_.TrySend(e));
        if (close) ch_.Close();
    }
    std::vector<std::string> Paths() const override {
        return {"/dev/input/event2", "/dev/input/event5"};
    }
    base::Chan<input::Event>& Events() override { return ch_; }
    // Counts explicit calls, since destruction does not call it. With a script that closes itself
    // this closes the channel a second time.
    void Close() override {
        (*closes_)++;
        ch_.Close();
    }

  private:
    base::Chan<input::Event> ch_;
    // Points at the test's counter, because the command owns this object and may destroy it before
    // the test looks.
    int* closes_;
};

// Builds the full expected output of counting mode. Of the devices file only the N, H and EV lines
// are kept, its blank separators are dropped, and one blank line ends the section. Without the
// file the section and its heading are both absent.
std::string countingText(int secs, bool devices, const std::string& counts,
                         const std::string& verdict) {
    std::string s =
        "=== Zelko inputdiag (metal) ===\n"
        "Move mouse / touch screen for " +
        std::to_string(secs) + " seconds. Output is serial-only evidence.\n\n";
    if (devices)
        s += "--- /proc/bus/input/devices (N/H/EV) ---\n"
             "N: Name=\"QEMU Virtio Tablet\"\n"
             "H: Handlers=mouse0 event2 \n"
             "B: EV=b\n"
             "N: Name=\"AT Keyboard\"\n"
             "\n";
    s += "--- opened nodes ---\n  /dev/input/event2\n  /dev/input/event5\n\n"
         "--- event counts ---\n" +
         counts + "\n" + verdict;
    return s;
}

// Feeds scripted events and checks the totals, the tracked pointer, the verdict and the exit
// status.
TEST(Inputdiag, CountingTable) {
    const std::string pass = "PASS: pointer events received.\n";
    const std::string fail =
        "FAIL: no pointer motion events — mouse/touch not reaching Zelko.\n"
        "  Check USB, run again, paste this log when reporting bugs.\n";
    struct testCase {
        std::string line;
        std::vector<input::Event> events;
        // When true the command can finish as soon as the queue is drained; when false it has to
        // wait out its window.
        bool close;
        bool devicesFile;
        std::string counts;
        std::string verdict;
        int64_t status;
        // The seconds the command should announce: 15 without an argument, and 10 for "10s", whose
        // suffix is accepted.
        int secs;
    };
    // Events are type, code, value. In the first case x goes 0 + 10 - 20 and is held at 0, giving
    // (0, 5). In the second, 16384 of 32767 scales to 2048 and 32767 to 4096, and code 53 is
    // counted without moving the pointer. In the third, press and release count as two keys, type
    // 4 goes to other, and with no pointer motion the run fails.
    const std::vector<testCase> cases = {
        {"inputdiag",
         {{2, 0, 10}, {2, 1, 5}, {0, 0, 0}, {2, 0, -20}, {0, 0, 0}},
         true,
         true,
         "  EV_REL: 3   EV_ABS: 0   EV_KEY: 0   EV_SYN: 2   other: 0\n"
         "  last pointer (scaled): (0, 5)\n",
         pass,
         0,
         15},
        {"inputdiag 3",
         {{3, 0, 16384}, {3, 1, 32767}, {3, 53, 100}, {1, 330, 1}, {0, 0, 0}},
         true,
         false,
         "  EV_REL: 0   EV_ABS: 3   EV_KEY: 1   EV_SYN: 1   other: 0\n"
         "  last pointer (scaled): (2048, 4096)\n",
         pass,
         0,
         3},
        {"inputdiag 10s",
         {{1, 30, 1}, {0, 0, 0}, {1, 30, 0}, {4, 4, 458756}, {0, 0, 0}},
         true,
         true,
         "  EV_REL: 0   EV_ABS: 0   EV_KEY: 2   EV_SYN: 2   other: 1\n"
         "  last pointer (scaled): (0, 0)\n",
         fail,
         1,
         10},
        // A queue that stays open: the window ends the wait.
        {"inputdiag 20",
         {{2, 1, 7}},
         false,
         true,
         "  EV_REL: 1   EV_ABS: 0   EV_KEY: 0   EV_SYN: 0   other: 0\n"
         "  last pointer (scaled): (0, 7)\n",
         pass,
         0,
         20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        tempDir dir;
        if (c.devicesFile)
            dir.file("proc-input-devices",
                     "I: Bus=0006 Vendor=0627 Product=0003 Version=0001\n"
                     "N: Name=\"QEMU Virtio Tablet\"\n"
                     "P: Phys=virtio0/input0\n"
                     "H: Handlers=mouse0 event2 \n"
                     "B: PROP=0\n"
                     "B: EV=b\n"
                     "\n"
                     "N: Name=\"AT Keyboard\"\n");
        GraphicsDevices d = noDevices(dir);
        int closes = 0;
        d.openInput = [&]() -> base::Result<std::unique_ptr<internal::InputEvents>> {
            return std::unique_ptr<internal::InputEvents>(
                std::make_unique<scriptedEvents>(c.events, c.close, &closes));
        };
        ScopedGraphicsDevices devices(d);
        ShellFixture f;
        const auto start = std::chrono::steady_clock::now();
        expectLines(f,
                    {{c.line, countingText(c.secs, c.devicesFile, c.counts, c.verdict), c.status}});
        // The command must call Close itself, exactly once, whether the queue ended or the window
        // did.
        EXPECT_EQ(closes, 1);
        // Timed only for the open queue, where 20 shortened seconds must pass in full. The closed
        // ones may end early.
        if (!c.close) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.secs));
        }
    }
}

// Bad arguments print the usage line alone, so they are rejected before the banner. A failed open
// comes after the banner, and both exit with 1.
TEST(Inputdiag, UsageAndOpenFailure) {
    tempDir dir;
    ScopedGraphicsDevices devices(noDevices(dir));
    ShellFixture f;
    const std::string usage = "usage: inputdiag [raw] [seconds]\n";
    expectLines(f, {{"inputdiag 0", usage, 1},
                    {"inputdiag -3", usage, 1},
                    {"inputdiag x", usage, 1},
                    {"inputdiag raw 0", usage, 1},
                    {"inputdiag raw raw", usage, 1},
                    {"inputdiag 4",
                     "=== Zelko inputdiag (metal) ===\n"
                     "Move mouse / touch screen for 4 seconds. Output is serial-only evidence.\n\n"
                     "input.Open: input: no readable /dev/input/event* devices\n",
                     1}});
}

// An event node of the raw mode: a FIFO the test writes kernel input events into.
class fifoNode {
  public:
    // Opening for reading and writing does not wait for a reader on Linux, so the test can fill
    // the node before the command runs. With O_NONBLOCK a full pipe makes a write fail instead of
    // hanging the test.
    explicit fifoNode(const std::string& path) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        // Held open for writing so that the reader never sees the end of the stream.
        fd_ = base::Fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        EXPECT_TRUE(fd_.valid());
    }
    // Writes one 24 byte event record as a 64-bit kernel lays it out: 16 bytes of time, left zero,
    // then type, code and value with the low byte first. Code 272 = 0x110 becomes 10 01, and value
    // -3 becomes fd ff ff ff.
    void send(uint16_t type, uint16_t code, int32_t value) {
        uint8_t ev[24] = {};
        ev[16] = static_cast<uint8_t>(type), ev[17] = static_cast<uint8_t>(type >> 8);
        ev[18] = static_cast<uint8_t>(code), ev[19] = static_cast<uint8_t>(code >> 8);
        const auto v = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; i++) ev[20 + i] = static_cast<uint8_t>(v >> (8 * i));
        // A write this small goes into a pipe whole or not at all, so the reader cannot meet half
        // a record.
        EXPECT_EQ(::write(fd_.get(), ev, sizeof ev), 24);
    }

  private:
    base::Fd fd_;
};

std::string rawHeader(int secs) {
    return "=== Zelko inputdiag RAW (metal) ===\n"
           "Move ONE device at a time for " +
           std::to_string(secs) + " seconds. Raw per-node events.\n\n";
}

// Checks labels, event names, signed values and the window's length with a single node whose
// events are queued before the start.
TEST(InputdiagRaw, OneNode) {
    tempDir dir;
    std::filesystem::create_directories(dir.path() + "/dev");
    // The blanks in front and the newline at the end must be trimmed from the label, and the inner
    // quotes must come out escaped.
    dir.file("sys/event0/device/name", "  QEMU Virtio \"Tablet\"\n");
    fifoNode node(dir.path() + "/dev/event0");
    node.send(2, 0, 5);
    node.send(4, 4, 90001);  // miscellaneous: never printed
    node.send(2, 1, -3);
    node.send(1, 272, 1);
    node.send(0, 0, 0);
    GraphicsDevices d = noDevices(dir);
    d.second = std::chrono::milliseconds(100);
    ScopedGraphicsDevices devices(d);
    ShellFixture f;
    const auto start = std::chrono::steady_clock::now();
    expectLines(f, {{"inputdiag raw 2",
                     rawHeader(2) + "[event0 \"QEMU Virtio \\\"Tablet\\\"\"] REL_X = 5\n"
                                    "[event0 \"QEMU Virtio \\\"Tablet\\\"\"] REL_Y = -3\n"
                                    "[event0 \"QEMU Virtio \\\"Tablet\\\"\"] BTN_LEFT = 1\n"
                                    "[event0 \"QEMU Virtio \\\"Tablet\\\"\"] SYN = 0\n"
                                    "\n"
                                    "done — paste this when reporting the jitter.\n",
                     0}});
    const auto took = std::chrono::steady_clock::now() - start;
    // The queued events are read at once, yet the command must go on listening for its full 2 x
    // 100 ms.
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(10));
}

// Two busy nodes share one limit of 400 lines, and lines printed by their readers must come out
// whole.
TEST(InputdiagRaw, CapHoldsAcrossNodesAndLinesNeverMix) {
    tempDir dir;
    std::filesystem::create_directories(dir.path() + "/dev");
    dir.file("sys/event1/device/name", "Mouse\n");
    dir.file("sys/event10/device/name", "\n");  // an empty name: the label is the node alone
    fifoNode a(dir.path() + "/dev/event1");
    fifoNode b(dir.path() + "/dev/event10");
    dir.file("dev/event2", "");  // a node that reads nothing
    // 300 events per node make 600 in all. Neither node reaches 400 alone, so the cap can only be
    // hit by counting both together.
    for (int i = 0; i < 300; i++) {
        a.send(2, 8, i);
        b.send(3, 0x35, i);
    }
    GraphicsDevices d = noDevices(dir);
    // Time enough for both readers to drain their nodes on a loaded machine.
    d.second = std::chrono::milliseconds(500);
    ScopedGraphicsDevices devices(d);
    ShellFixture f;
    const std::string out = f.run("inputdiag raw 1");
    EXPECT_EQ(f.shell().LastExit(), 0);
    // Header and tail are asserted first because the substr below subtracts their lengths from the
    // output's size.
    ASSERT_TRUE(out.starts_with(rawHeader(1))) << out.substr(0, 200);
    const std::string tail =
        "\n(capped at 400 lines)\ndone — paste this when reporting the jitter.\n";
    ASSERT_TRUE(out.ends_with(tail)) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
    std::string body =
        out.substr(rawHeader(1).size(), out.size() - rawHeader(1).size() - tail.size());
    // Must match a whole line, so two lines run together or cut apart fail. The order in which the
    // nodes take turns is left open.
    const std::regex line(R"(\[event1 "Mouse"\] REL_WHEEL = \d+|\[event10\] ABS_MT_X = \d+)");
    int lines = 0;
    size_t at = 0;
    while (at < body.size()) {
        const size_t nl = body.find('\n', at);
        // Every line in the body must end in a newline; without one the next step would compute a
        // bad position.
        ASSERT_NE(nl, std::string::npos);
        EXPECT_TRUE(std::regex_match(body.substr(at, nl - at), line)) << body.substr(at, nl - at);
        lines++;
        at = nl + 1;
    }
    EXPECT_EQ(lines, 400);
}

// A silent node with no name file: the default window of 15 x 20 ms runs out, and the lack of
// events is a failure with status 1.
TEST(InputdiagRaw, NoEventsFails) {
    tempDir dir;
    std::filesystem::create_directories(dir.path() + "/dev");
    fifoNode quiet(dir.path() + "/dev/event3");
    GraphicsDevices d = noDevices(dir);
    d.second = std::chrono::milliseconds(20);
    ScopedGraphicsDevices devices(d);
    ShellFixture f;
    expectLines(f, {{"inputdiag raw",
                     rawHeader(15) + "\nFAIL: no events — move a device during the window.\n", 1}});
}

// Type 0 is SYN whatever its code. Codes without a name keep their type's prefix and show the code
// in hex, so key 30 is KEY_0x1e. Types without a name give the type in decimal and the code in
// hex, as in T17_C0x1.
TEST(Inputdiag, EventNames) {
    struct testCase {
        uint16_t type, code;
        std::string want;
    };
    const std::vector<testCase> cases = {
        {0, 0, "SYN"},
        {0, 2, "SYN"},
        {1, 272, "BTN_LEFT"},
        {1, 273, "BTN_RIGHT"},
        {1, 274, "BTN_MIDDLE"},
        {1, 325, "BTN_TOOL_FINGER"},
        {1, 330, "BTN_TOUCH"},
        {1, 333, "BTN_TOOL_DOUBLETAP"},
        {1, 334, "BTN_TOOL_TRIPLETAP"},
        {1, 30, "KEY_0x1e"},
        {2, 0, "REL_X"},
        {2, 1, "REL_Y"},
        {2, 8, "REL_WHEEL"},
        {2, 6, "REL_0x6"},
        {3, 0, "ABS_X"},
        {3, 1, "ABS_Y"},
        {3, 47, "ABS_MT_SLOT"},
        {3, 53, "ABS_MT_X"},
        {3, 54, "ABS_MT_Y"},
        {3, 57, "ABS_MT_TRACKID"},
        {3, 24, "ABS_0x18"},
        {17, 1, "T17_C0x1"},
        {21, 0x50, "T21_C0x50"},
    };
    for (const auto& c : cases) EXPECT_EQ(internal::evName(c.type, c.code), c.want) << c.want;
}

// --- cameratest ---------------------------------------------------------------------------

TEST(CameraTest, Table) {
    using camera::internal::FakeDevice;
    std::vector<uint8_t> whiteBlack;
    // Each step adds two YUYV pixels, one white and one black, with neutral chroma 128. That makes
    // 115200 x 4 = 460800 bytes, three in four of them nonzero, and a mean of 255 / 2, printed as
    // 127.
    for (int i = 0; i < 640 * 360 / 2; i++) whiteBlack.insert(whiteBlack.end(), {255, 128, 0, 128});
    // The lines printed once the format is agreed. Cases that fail later still begin with them.
    const std::string opened =
        "cameratest: driver=\"vivid\" card=\"Fake Camera\" capabilities=0x85200001 "
        "device_caps=0x05200001\n"
        "cameratest: /dev/video0 negotiated 640x360 YUYV (fourcc=0x56595559)\n";
    struct testCase {
        std::string name;
        std::string line;
        // Changes the fake before it is opened. An empty function leaves the defaults, which hold
        // no frame.
        std::function<void(FakeDevice&)> setup;
        std::string out;
        int64_t status;
        // 0 only for the path the fake does not answer to; a device that was opened must be closed
        // once, even when the command fails.
        int closes;
    };
    const std::vector<testCase> cases = {
        {"one frame", "cameratest", [&](FakeDevice& d) { d.frames = {whiteBlack}; },
         opened + "cameratest: captured 460800 bytes, 345600/460800 nonzero (75.0%)\n"
                  "cameratest: decoded 640x360 RGBA, mean rgb=(127,127,127)\n",
         0, 1},
        {"named device, size cut down", "cameratest /dev/video2",
         [](FakeDevice& d) {
             d.path = "/dev/video2";
             d.offered = {camera::kMJPG, camera::kYUYV};
             d.offered = {camera::kYUYV};
             // The limits cut the default 640x360 down to 320x180, so a full frame is 320 * 180 *
             // 2 = 115200 bytes.
             d.maxWidth = 320;
             d.maxHeight = 180;
             // All zero bytes are not black in YUYV: chroma 0 is far from the neutral 128, which
             // drives red and blue to 0 and leaves green at 135.
             d.frames = {std::vector<uint8_t>(320 * 180 * 2, 0)};
         },
         "cameratest: driver=\"vivid\" card=\"Fake Camera\" capabilities=0x85200001 "
         "device_caps=0x05200001\n"
         "cameratest: /dev/video2 negotiated 320x180 YUYV (fourcc=0x56595559)\n"
         "cameratest: captured 115200 bytes, 0/115200 nonzero (0.0%)\n"
         "cameratest: decoded 320x180 RGBA, mean rgb=(0,135,0)\n",
         0, 1},
        {"no such device", "cameratest /dev/video9", [](FakeDevice&) {},
         "cameratest: camera: open /dev/video9: no such file or directory\n", 1, 0},
        {"not a capture device", "cameratest",
         [](FakeDevice& d) { d.caps = d.deviceCaps = 0x00000010; },
         "cameratest: camera: /dev/video0 (vivid / Fake Camera) is not a video capture device "
         "(capabilities=0x10 device_caps=0x10)\n",
         1, 1},
        {"streaming refused", "cameratest",
         [](FakeDevice& d) { d.failures[camera::internal::kStreamOn] = EIO; },
         opened + "cameratest: camera: STREAMON: input/output error\n", 1, 1},
        {"a frame that never comes", "cameratest", [](FakeDevice&) {},
         opened + "cameratest: camera: no frame within 10s\n", 1, 1},
        {"a short frame", "cameratest",
         [](FakeDevice& d) { d.frames = {std::vector<uint8_t>(1000, 1)}; },
         opened +
             "cameratest: captured 1000 bytes, 1000/1000 nonzero (100.0%)\n"
             "cameratest: camera: YUYV frame is short: have 1000 bytes, need 460800 for 640x360\n",
         1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tempDir dir;
        // Shared with the opener below, so the counters can still be read after the command has
        // dropped its client.
        auto fake = std::make_shared<FakeDevice>();
        c.setup(*fake);
        GraphicsDevices d = noDevices(dir);
        d.openCamera = [fake](const std::string& path) {
            return camera::internal::open(fake, path);
        };
        ScopedGraphicsDevices devices(d);
        ShellFixture f;
        expectLines(f, {{c.line, c.out, c.status}});
        EXPECT_EQ(fake->closes, c.closes);
        // No buffer may stay mapped, on the failing paths as well as on success.
        EXPECT_EQ(fake->mapped(), 0);
    }
}

}  // namespace
}  // namespace zelko::commands::media
