/*
 * Checks the framebuffer at two levels. The FBDevTest cases run FB::Open and the candidate ranking
 * against FakeSys, which answers the device calls from a map and reads its sysfs tree from a
 * temporary folder. The remaining FB and cursor cases need no device: they draw on offscreen,
 * shared or vector-backed buffers, then compare pixels, dirty boxes and presented rectangles. Many
 * expected values sit just inside or just outside an edge, so an off-by-one in clipping shows up.
 */
#include "graphics/framebuffer/framebuffer.h"

#include <gtest/gtest.h>
#include <linux/fb.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/file.h"
#include "base/testing.h"
#include "graphics/drm/internal/fake_kernel_testing.h"
#include "graphics/framebuffer/fbdev_internal.h"

namespace zelko::framebuffer {
namespace {

// Assembles the colour from single bytes, so it checks the blue-first layout on any host. It uses
// the FB's own stride and doesn't check bounds.
Color pixelAt(const FB& fb, int x, int y) {
    const uint8_t* p = fb.BufBytes().data() + static_cast<size_t>(y) * fb.Stride() + x * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// With no box held the expectation fails and an empty Box comes back, so the caller's comparison
// still runs.
Box dirty(const FB& fb) {
    Box b;
    EXPECT_TRUE(fb.DirtyBox(&b));
    return b;
}

// Stands in for the kernel: fbdev devices by path, /sys/class/graphics in a folder.
class FakeSys : public internal::Sys {
  public:
    // What one fake device reports. A lineLength or smemLen of 0 stands for a driver that gives no
    // value, leaving the opener to work it out.
    struct Device {
        uint32_t xres = 0, yres = 0, bpp = 32, lineLength = 0, smemLen = 0;
        int ioctlErr = 0;  // fails every ioctl with it
        // The mapped memory, sized by Map; tests read it to see what reached the device.
        std::vector<uint8_t> mem;
    };

    explicit FakeSys(const std::filesystem::path& root) { graphicsRoot = root.string(); }

    int Open(const std::string& path) override {
        // Logged before the lookup, so failed attempts are recorded too. Failures are returned as
        // negative errno values, as in Ioctl.
        opened.push_back(path);
        if (!devices.contains(path)) {
            return -ENOENT;
        }
        fds[next] = path;
        return next++;
    }
    // Fills in only the fields listed here and leaves the rest of the caller's struct alone. A
    // descriptor that isn't open makes at() throw, so use after Close can't pass unnoticed.
    int Ioctl(int fd, unsigned long request, void* arg) override {
        Device& d = devices.at(fds.at(fd));
        if (d.ioctlErr != 0) {
            return -d.ioctlErr;
        }
        if (request == FBIOGET_VSCREENINFO) {
            auto* v = static_cast<fb_var_screeninfo*>(arg);
            v->xres = d.xres;
            v->yres = d.yres;
            v->bits_per_pixel = d.bpp;
            return 0;
        }
        if (request == FBIOGET_FSCREENINFO) {
            auto* f = static_cast<fb_fix_screeninfo*>(arg);
            f->line_length = d.lineLength;
            f->smem_len = d.smemLen;
            return 0;
        }
        return -ENOTTY;
    }
    void* Map(int fd, size_t len, int* /*err*/) override {
        Device& d = devices.at(fds.at(fd));
        // Mapping a device again clears it and may move its storage, so pointers from an earlier
        // Map must not be kept.
        d.mem.assign(len, 0);
        return d.mem.data();
    }
    void Unmap(void* p, size_t /*len*/) override {
        for (auto& [path, d] : devices) {
            if (d.mem.data() == p) {
                d.mem = {};  // freed: any later touch is a use after free
                // Assigning {} to a vector may keep its capacity; this asks for the storage itself
                // to be given back, which lets a sanitizer catch late writes.
                d.mem.shrink_to_fit();
            }
        }
        unmaps++;
    }
    void Close(int fd) override {
        fds.erase(fd);
        closes++;
    }

    // Creates only the sysfs entry used for ranking. Opening the device also needs an entry in
    // devices under its /dev path.
    void AddNode(const std::string& name, const std::string& driver) {
        std::filesystem::create_directories(graphicsRoot + "/" + name);
        std::ofstream(graphicsRoot + "/" + name + "/name") << driver << "\n";
    }

    std::map<std::string, Device> devices;
    std::map<int, std::string> fds;
    std::vector<std::string> opened;
    int next = 3, unmaps = 0, closes = 0;
};

// A folder of its own for each test, removed with it.
struct tempDir {
    tempDir() {
        // mkdtemp replaces the X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/fbtest.XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~tempDir() {
        // The error_code overload reports failure without throwing, which matters inside a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

FakeSys::Device dev(uint32_t xres, uint32_t yres, uint32_t bpp = 32, uint32_t lineLength = 0,
                    uint32_t smemLen = 0, int ioctlErr = 0) {
    FakeSys::Device d;
    d.xres = xres;
    d.yres = yres;
    d.bpp = bpp;
    d.lineLength = lineLength;
    d.smemLen = smemLen;
    d.ioctlErr = ioctlErr;
    return d;
}

// Member order matters: the folder must exist before sys_ takes its path, and scoped_ refers to
// sys_, so it is built last and destroyed first.
class FBDevTest : public ::testing::Test {
  protected:
    tempDir tmp_;
    FakeSys sys_{tmp_.path / "graphics"};
    internal::ScopedSys scoped_{sys_};
};

TEST(ScoreDriver, TheFirstMatchingRowDecides) {
    const struct {
        const char* name;
        int score;
    } cases[] = {
        {"bochs-drmfb", 100}, {"QEMU VGA", 100}, {"vga efifb", 100}, {"virtio_gpudrmfb", 90},
        {"simpledrmfb", 70},  {"i915drmfb", 70}, {"EFI VGA", 100},   {"efifb", 10},
        {"gop", 10},          {"", 50},          {"matroxfb", 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(internal::ScoreDriver(c.name), c.score) << c.name;
    }
}

TEST_F(FBDevTest, CandidatesAreRankedByScoreThenPath) {
    sys_.AddNode("fb2", "efifb");
    sys_.AddNode("fb1", "matroxfb");
    sys_.AddNode("fb0", "bochs-drm");
    sys_.AddNode("fb3", "virtio_gpudrmfb");
    // A folder entry that isn't an fb node must not appear in the ranking.
    sys_.AddNode("card0", "not a framebuffer");
    std::vector<std::string> order;
    for (const Candidate& c : RankCandidates()) {
        order.push_back(c.path + " " + std::to_string(c.score));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"/dev/fb0 100", "/dev/fb3 90", "/dev/fb1 50",
                                               "/dev/fb2 10"}));
    EXPECT_TRUE(BestScanoutIsShadow());
}

// With an empty path and no candidates, Open falls back to /dev/fb0, and the error it returns is
// that of this attempt.
TEST_F(FBDevTest, WithoutNodesOnlyFb0IsTried) {
    auto fb = FB::Open("");
    ASSERT_FALSE(fb.ok());
    EXPECT_EQ(sys_.opened, (std::vector<std::string>{"/dev/fb0"}));
    EXPECT_EQ(fb.error().Message(), "framebuffer: open /dev/fb0: no such file or directory");
    EXPECT_FALSE(BestScanoutIsShadow());
}

TEST_F(FBDevTest, OpenErrors) {
    sys_.devices["/dev/fb0"] = dev(640, 480, 16);
    sys_.devices["/dev/fb1"] = dev(640, 480, 32, 0, 0, ENOTTY);
    auto fb = FB::Open("/dev/fb0");
    ASSERT_FALSE(fb.ok());
    EXPECT_EQ(fb.error().Message(), "framebuffer: need 32bpp or 24bpp, got 16bpp");
    fb = FB::Open("/dev/fb1");
    ASSERT_FALSE(fb.ok());
    EXPECT_EQ(fb.error().Message(),
              "framebuffer: get var screeninfo: inappropriate ioctl for device");
    // One close for each failed open: neither the unsupported depth nor the failed ioctl may leak
    // its descriptor.
    EXPECT_EQ(sys_.closes, 2);
}

TEST_F(FBDevTest, APlainDeviceDrawsIntoItsMappingAndFlushCopiesNothing) {
    sys_.AddNode("fb0", "matroxfb");
    sys_.devices["/dev/fb0"] = dev(8, 4, 32, 32, 128);
    auto fb = MUST(FB::Open(""));
    EXPECT_EQ(fb->BufBytes().data(), sys_.devices["/dev/fb0"].mem.data());
    fb->FillRect(1, 1, 2, 2, RGB(1, 2, 3));
    fb->Flush();
    // Row 1 starts at byte 32 and pixel 1 is 4 bytes further; its first byte is blue, 3.
    // ScanoutToRGBA swaps the order, so the first byte there is red, 1.
    EXPECT_EQ(sys_.devices["/dev/fb0"].mem[32 + 4], 3);
    EXPECT_EQ(fb->ScanoutToRGBA().At(1, 1)[0], 1);
}

TEST_F(FBDevTest, DrawingAfterCloseNeverTouchesTheUnmappedDevice) {
    sys_.devices["/dev/fb0"] = dev(8, 4, 32, 32);
    auto fb = MUST(FB::Open("/dev/fb0"));
    fb->FillRect(0, 0, 8, 4, RGB(9, 9, 9));
    ASSERT_TRUE(fb->Close().ok());
    EXPECT_EQ(sys_.unmaps, 1);
    // Under the sanitizer a write into the freed mapping fails the test.
    fb->FillRect(0, 0, 8, 4, RGB(7, 7, 7));
    fb->Flush();
    EXPECT_EQ(pixelAt(*fb, 3, 3), RGB(7, 7, 7));
    // After Close there is no device memory to read, so the picture stays zero even though the
    // back buffer has been drawn on.
    EXPECT_EQ(fb->ScanoutToRGBA().At(0, 0)[0], 0);
    ASSERT_TRUE(fb->Close().ok());
    EXPECT_EQ(sys_.unmaps, 1);
}

TEST_F(FBDevTest, TwentyFourBitDevicesGetPackedRows) {
    // No line length reported: three bytes a pixel.
    sys_.devices["/dev/fb0"] = dev(4, 2, 24);
    auto fb = MUST(FB::Open("/dev/fb0"));
    EXPECT_EQ(fb->HwStride(), 12);
    EXPECT_TRUE(fb->Bpp24());
    fb->PutPixel(1, 1, 0xFF112233);
    fb->Flush();
    const std::vector<uint8_t>& mem = sys_.devices["/dev/fb0"].mem;
    // Pixel (1, 1) lies at 1 * 12 + 1 * 3 = 15 and takes three bytes, blue first, with the alpha
    // dropped.
    EXPECT_EQ(std::vector<uint8_t>(mem.begin() + 15, mem.begin() + 18),
              (std::vector<uint8_t>{0x33, 0x22, 0x11}));
    EXPECT_EQ(fb->ScanoutToRGBA().At(1, 1)[0], 0x11);
}

TEST_F(FBDevTest, AShadowDeviceDrawsInRAMAndPresentsThroughDirtyFB) {
    drm::internal::FakeKernel card;
    drm::internal::ScopedKernel cardScope(card);
    card.cards["/dev/dri/card0"].fbs = {42};
    sys_.AddNode("fb0", "bochs-drmfb");
    sys_.devices["/dev/fb0"] = dev(1000, 1000, 32, 4000);
    auto fb = MUST(FB::Open(""));
    EXPECT_NE(fb->BufBytes().data(), sys_.devices["/dev/fb0"].mem.data());
    // Below nine tenths of the screen a rectangle is sent, from there the whole screen.
    fb->FillRect(0, 0, 948, 949, 1);
    fb->Flush();
    fb->FillRect(0, 0, 949, 949, 2);
    fb->Flush();
    ASSERT_EQ(card.dirties.size(), 2u);
    EXPECT_EQ(card.dirties[0].fb, 42u);
    ASSERT_EQ(card.dirties[0].clips.size(), 1u);
    EXPECT_EQ(card.dirties[0].clips[0].x2, 948);
    EXPECT_EQ(card.dirties[0].clips[0].y2, 949);
    EXPECT_TRUE(card.dirties[1].clips.empty());
    ASSERT_TRUE(fb->Close().ok());
    // Close must also drop the presenter, which holds the card open.
    EXPECT_EQ(card.OpenFiles(), 0);
}

TEST(FB, FillRectClipsAndMarksWhatItFilled) {
    auto fb = FB::NewOffscreen(10, 6);
    // The right edge is -3 + 100 = 97, cut to 10; the left edge is cut to 0.
    fb->FillRect(-3, 2, 100, 2, 0x80FF0000);
    EXPECT_EQ(dirty(*fb), (Box{0, 2, 10, 4}));
    EXPECT_EQ(pixelAt(*fb, 0, 2), 0x80FF0000u);  // alpha kept as given
    EXPECT_EQ(pixelAt(*fb, 9, 3), 0x80FF0000u);
    EXPECT_EQ(pixelAt(*fb, 0, 1), 0u);
    EXPECT_EQ(pixelAt(*fb, 0, 4), 0u);
    fb->Flush();  // offscreen: only forgets the box
    EXPECT_FALSE(fb->DirtyBox(nullptr));
    // Wholly outside, so it must mark nothing. The next fill would overflow int if x + w were
    // computed in 32 bits.
    fb->FillRect(20, 20, 5, 5, 1);
    fb->FillRect(2, 2, INT32_MAX, INT32_MAX, 2);
    EXPECT_EQ(dirty(*fb), (Box{2, 2, 10, 6}));
}

TEST(FB, BlendPixelRoundsDownAndIsOpaque) {
    auto fb = FB::NewOffscreen(2, 1);
    fb->Clear(0xFF000000);
    // (255 * 128 + 0 * 127) / 255 = 128, or 0x80, in each channel.
    fb->BlendPixel(0, 0, 255, 255, 255, 128);
    EXPECT_EQ(pixelAt(*fb, 0, 0), 0xFF808080u);
    fb->PutPixel(1, 0, 0x00102030);
    // Alpha 0 returns before anything is written, so even the stored alpha of 0 stays; the opaque
    // blend below sets it to 255.
    fb->BlendPixel(1, 0, 0, 0, 0, 0);
    EXPECT_EQ(pixelAt(*fb, 1, 0), 0x00102030u);
    fb->BlendPixel(1, 0, 1, 2, 3, 255);
    EXPECT_EQ(pixelAt(*fb, 1, 0), 0xFF010203u);
}

TEST(FB, SharedBuffersAndViews) {
    std::vector<uint8_t> pix(100);
    // 10×10 needs 400 bytes and is refused, while 5×5 needs exactly the 100 available. Its last
    // pixel starts at 4 * 20 + 4 * 4 = 96.
    EXPECT_EQ(FB::NewShared(pix, 10, 10), nullptr);
    EXPECT_EQ(FB::NewShared(pix, 0, 1), nullptr);
    EXPECT_EQ(FB::NewSharedView(pix, 2, 2, 7), nullptr);
    auto fb = FB::NewShared(pix, 5, 5);
    ASSERT_NE(fb, nullptr);
    fb->PutPixel(4, 4, 0x01020304);
    EXPECT_EQ(pix[96], 4);
    auto view = fb->View(2, 2);
    // The fill is clipped to the 2×2 view, so the parent's pixel (2, 2) stays clear. Pixel (1, 1)
    // matches only if the view steps by the parent's stride of 20.
    view->FillRect(0, 0, 9, 9, 0xFFFFFFFF);
    EXPECT_EQ(pixelAt(*fb, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(pixelAt(*fb, 2, 2), 0u);
}

TEST(FB, ImagesBlitsAndRestores) {
    auto fb = FB::NewOffscreen(4, 4);
    image::RGBA img = image::RGBA::New(image::Rect{5, 5, 7, 7});
    img.At(5, 5)[0] = 10;  // red
    img.At(5, 6)[2] = 20;  // blue, alpha 0: copied opaque all the same
    // Only picture pixel (5, 6) lands inside, at (3, 0). The red one would fall on row -1 and is
    // cut off.
    fb->DrawImage(3, -1, img);
    EXPECT_EQ(pixelAt(*fb, 3, 0), 0xFF000014u);
    EXPECT_EQ(dirty(*fb), (Box{3, 0, 4, 1}));

    auto src = FB::NewOffscreen(3, 3);
    src->Clear(0xFFABCDEF);
    src->PutPixel(0, 0, 0xFF000001);
    fb->DiscardDirty();
    fb->BlitFrom(src.get(), -1, -1);  // skips the source's first row and column
    EXPECT_EQ(pixelAt(*fb, 0, 0), 0xFFABCDEFu);
    EXPECT_EQ(dirty(*fb), (Box{0, 0, 2, 2}));
    fb->BlitFrom(nullptr, 0, 0);

    std::vector<uint8_t> saved(fb->BufBytes().begin(), fb->BufBytes().end());
    fb->Clear(0);
    // Clipped to [1, 4) on both axes, so pixel (0, 0) keeps the cleared value.
    fb->RestoreRegion(saved, 1, 1, 9, 9);
    EXPECT_EQ(pixelAt(*fb, 1, 1), 0xFFABCDEFu);
    EXPECT_EQ(pixelAt(*fb, 0, 0), 0u);
    const image::RGBA back = fb->ToRGBA();
    EXPECT_EQ(back.At(1, 1)[0], 0xAB);
    // The buffer holds alpha 0 at this pixel; ToRGBA reports 255 regardless.
    EXPECT_EQ(back.At(0, 0)[3], 255);
}

TEST(FB, ScaleKeepsTheLogicalScreenAtLeast640x480) {
    std::vector<uint8_t> small(1024 * 768 * 4);
    auto fb = FB::NewMemFB(small, 1024, 768, 1024 * 4, nullptr);
    // 1024 / 2 = 512 is under 640, so the request is dropped and the size stays as it was.
    fb->SetScale(2);
    EXPECT_EQ(fb->Scale(), 1);
    EXPECT_EQ(fb->W(), 1024);

    std::vector<uint8_t> mem(1920 * 1080 * 4);
    fb = FB::NewMemFB(mem, 1920, 1080, 1920 * 4, nullptr);
    std::vector<Box> presented;
    fb->SetPresentDirtyFn([&](int x0, int y0, int x1, int y1) {
        presented.push_back({x0, y0, x1, y1});
    });
    fb->SetScale(2);
    ASSERT_EQ(fb->Size(), (std::pair{960, 540}));
    EXPECT_EQ(fb->Stride(), 960 * 4);
    fb->FillRect(10, 10, 10, 10, 0xFF00FF00);
    fb->Flush();
    // The logical box 10 to 20 doubles to 20 to 40: the callback gets device pixels. The checks
    // below probe both sides of those edges.
    EXPECT_EQ(presented, (std::vector<Box>{{20, 20, 40, 40}}));
    auto dev = [&](int x, int y) {
        uint32_t v;
        // Offsets use the device's row length of 1920 * 4, not the logical stride of 960 * 4.
        std::memcpy(&v, mem.data() + static_cast<size_t>(y) * 1920 * 4 + x * 4, 4);
        return v;
    };
    EXPECT_EQ(dev(20, 20), 0xFF00FF00u);
    EXPECT_EQ(dev(39, 39), 0xFF00FF00u);
    EXPECT_EQ(dev(40, 39), 0u);
    EXPECT_EQ(dev(39, 40), 0u);
    EXPECT_EQ(dev(19, 20), 0u);

    fb->SetScale(3);  // 640×360 is too small
    EXPECT_EQ(fb->Scale(), 2);
}

TEST(FB, FlushRectLeavesTheDirtyBoxAndFlushTakesIt) {
    std::vector<uint8_t> mem(4 * 4 * 4);
    int closed = 0;
    auto fb = FB::NewMemFB(mem, 4, 4, 16, [&]() -> base::Result<void> {
        closed++;
        return {};
    });
    std::vector<Box> presented;
    fb->SetPresentDirtyFn([&](int x0, int y0, int x1, int y1) {
        presented.push_back({x0, y0, x1, y1});
    });
    fb->Clear(0xFFFFFFFF);
    // Clips to columns 0 to 2 of row 1, so byte 16, where that row starts, is written and byte 0
    // is not.
    fb->FlushRect(-5, 1, 2, 2);
    EXPECT_EQ(mem[16], 0xFF);
    EXPECT_EQ(mem[0], 0);
    EXPECT_TRUE(fb->DirtyBox(nullptr));
    fb->Flush();
    EXPECT_FALSE(fb->DirtyBox(nullptr));
    // No box is left, so this one presents nothing; the list below would otherwise hold a third
    // entry.
    fb->Flush();
    EXPECT_EQ(presented, (std::vector<Box>{{0, 1, 2, 2}, {0, 0, 4, 4}}));
    EXPECT_EQ(mem[0], 0xFF);
    ASSERT_TRUE(fb->Close().ok());
    ASSERT_TRUE(fb->Close().ok());
    EXPECT_EQ(closed, 1);
    // The FB is now plain RAM: clearing and flushing it must leave the caller's memory as it was.
    fb->Clear(0);
    fb->Flush();
    EXPECT_EQ(mem[0], 0xFF);
}

// Draws a triangle whose row i is i + 1 pixels wide, so the last row is 14 wide and the shape
// exactly fits the box saved under the cursor.
void arrow(FB& fb, int x, int y) {
    for (int i = 0; i < 14; i++) {
        fb.FillRect(x, y + i, i + 1, 1, 0xFFFFFFFF);
    }
}

TEST(Cursor, SavesAndRestoresWhatLiesUnder) {
    auto fb = FB::NewOffscreen(100, 80);
    fb->Clear(0xFF000010);
    fb->DiscardDirty();
    fb->ShowCursor(95, 75, arrow);
    // 95 - 16 = 79 and 75 - 16 = 59; the far edges, 111 and 91, are cut to the FB's 100×80.
    EXPECT_EQ(dirty(*fb), (Box{79, 59, 100, 80}));
    EXPECT_EQ(pixelAt(*fb, 95, 75), 0xFFFFFFFFu);
    fb->DiscardDirty();
    fb->MoveCursor(95, 75, arrow);  // the same place: nothing happens
    EXPECT_FALSE(fb->DirtyBox(nullptr));

    // The new box clips to (0, 0)–(13, 16). Joined with the old one at the opposite corner, it
    // covers the whole FB.
    fb->MoveCursor(-3, 0, arrow);
    EXPECT_EQ(pixelAt(*fb, 95, 75), 0xFF000010u);
    EXPECT_EQ(dirty(*fb), (Box{0, 0, 100, 80}));  // both boxes
    fb->HideCursor();
    for (int y = 0; y < 14; y++) {
        // A 14-wide box placed at x = -3 shows only columns 0 to 10.
        for (int x = 0; x < 11; x++) {
            EXPECT_EQ(pixelAt(*fb, x, y), 0xFF000010u) << x << "," << y;
        }
    }
    // Hiding twice restores once: what was drawn since stays.
    fb->PutPixel(0, 0, 0xFF123456);
    fb->HideCursor();
    EXPECT_EQ(pixelAt(*fb, 0, 0), 0xFF123456u);
    EXPECT_FALSE(fb->CursorShown());

    // A pointer drawn past its 14×14 box leaves those pixels behind.
    fb->ShowCursor(10, 10, [](FB& f, int x, int y) { f.PutPixel(x + 20, y, 0xFFFF0000); });
    fb->HideCursor();
    EXPECT_EQ(pixelAt(*fb, 30, 10), 0xFFFF0000u);
}

}  // namespace
}  // namespace zelko::framebuffer
