/*
 * Checks the image viewer at three depths. Scaling, name marking and decoding are called directly.
 * Keys and draws then run through a viewer built over an in-memory file host, reached by a service
 * caller installed in deskenv, with its frames drawn on an in-memory canvas. A key starts a load
 * on a task, and its outcome enters the viewer through waitLoaded() or the next draw. Two wrapping
 * callers delay or spoil the reads, and the last tests compare drawn pictures with what
 * ImageMagick and the WebP tools make of the same files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/media/internal/viewer.h"
#include "apps/media/media.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/sync.h"
#include "base/testing.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/canvas_testing.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"

namespace zelko::mediaapps::internal {
namespace {

using namespace std::chrono_literals;

// The content area of the 480 × 360 window, and its picture area.
constexpr int kContentW = 478, kContentH = 333;

// Key codes in the numbering of Linux input events, passed to the window's key handler as they
// are.
constexpr uint16_t kEsc = 1, kBackspace = 14, kEnter = 28;
constexpr uint16_t kUp = 103, kLeft = 105, kRight = 106, kDown = 108;

// An opaque picture whose pixel (x, y) is (x, y, x + y) in its low bytes, over the given
// rectangle.
image::RGBA pattern(image::Rect r) {
    // At takes coordinates within the picture's own bounds, not offsets from its corner, so over
    // {5, 3, 15, 9} the first pixel is (5, 3) with the bytes 5, 3, 8. A sampled colour therefore
    // tells which source pixel it came from.
    image::RGBA img = image::RGBA::New(r);
    for (int y = r.y0; y < r.y1; y++) {
        for (int x = r.x0; x < r.x1; x++) {
            uint8_t* p = img.At(x, y);
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            // The casts keep the low eight bits: x = 200, y = 100 gives 300 − 256 = 44.
            p[2] = static_cast<uint8_t>(x + y);
            p[3] = 0xff;
        }
    }
    return img;
}
image::RGBA pattern(int w, int h) {
    return pattern(image::Rect{0, 0, w, h});
}

// One colour given as 0xRRGGBB: 0x2080c0 is stored as the bytes 20, 80, c0 and an opaque alpha.
image::RGBA solid(int w, int h, uint32_t rgb) {
    image::RGBA img = image::RGBA::New(w, h);
    for (size_t i = 0; i < img.pix.size(); i += 4) {
        img.pix[i] = static_cast<uint8_t>(rgb >> 16);
        img.pix[i + 1] = static_cast<uint8_t>(rgb >> 8);
        img.pix[i + 2] = static_cast<uint8_t>(rgb);
        img.pix[i + 3] = 0xff;
    }
    return img;
}

std::string png(const image::RGBA& img) {
    auto bytes = image::EncodePNG(img);
    // EXPECT rather than ASSERT, because ASSERT cannot return from a function that gives a value;
    // a failed encoding is recorded and yields an empty string.
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? bytes.value() : std::string();
}

// The CRC-32 that closes each PNG chunk. It covers the chunk's type and data but not its length,
// so callers pass the type name as part of the string.
uint32_t crc32(std::string_view s) {
    uint32_t c = 0xffffffffu;
    for (unsigned char b : s) {
        c ^= b;
        // 0 − (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// PNG stores its integers with the highest byte first: 13 becomes 00 00 00 0d.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A PNG declaring w × h without any pixel data: a decoder that allocated before checking the
// size would try to hold w × h pixels.
std::string pngHeaderOnly(uint32_t w, uint32_t h) {
    // The explicit length keeps the zero bytes of the literal, which would otherwise end the
    // string at the first of them.
    const std::string body = "IHDR" + be32(w) + be32(h) + std::string("\x08\x06\0\0\0", 5);
    const std::string idat = "IDAT", iend = "IEND";
    // The length 13 counts only the data, 4 + 4 + 5 bytes, while the checksum runs over all 17
    // bytes of body, type included. The checksums are real, so a decoder has no reason to refuse
    // the file before it looks at the size.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + body + be32(crc32(body)) + be32(0) +
           idat + be32(crc32(idat)) + be32(0) + iend + be32(crc32(iend));
}

// A 3 × 2 lossless WebP: orange at (0, 0), the rest #3366cc.
const std::string kWebP3x2(
    "\x52\x49\x46\x46\x22\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x4c\x16\x00\x00\x00\x2f"
    "\x02\x40\x00\x00\x0f\x70\x44\xef\xd3\xfc\x0f\xf3\xfc\x87\x16\x6e\x70\x10\xd1\xff\x10",
    42);

// A content-sized canvas in memory and readers of what it shows.
struct Screen : wm::testing::ShotScreen {
    Screen() : ShotScreen(kContentW, kContentH) {}
    // The shown rectangle as an opaque picture at (0, 0).
    image::RGBA region(int x, int y, int w, int h) const {
        // The caller keeps the rectangle inside the canvas; nothing is clipped here. Alpha is set,
        // not copied, so a comparison depends on the colours alone.
        image::RGBA out = image::RGBA::New(w, h);
        for (int yy = 0; yy < h; yy++) {
            for (int xx = 0; xx < w; xx++) {
                const uint8_t* p = picture().At(x + xx, y + yy);
                uint8_t* q = out.At(xx, yy);
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
                q[3] = 0xff;
            }
        }
        return out;
    }
};

// Leaves out the picture's alpha and puts 0xff in its place, so results compare directly with
// 0xffRRGGBB constants. An assertion on this value says nothing about opacity.
uint32_t rgbOf(const image::RGBA& img, int x, int y) {
    const uint8_t* p = img.At(x, y);
    return 0xff000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[2]};
}

TEST(FitImage, SizesAndNeverEnlarges) {
    struct Case {
        int w, h, maxW, maxH, wantW, wantH;
    };
    // The smaller of the two ratios decides. For 4000 × 1000 into 478 × 299 they are 0.1195 and
    // 0.299, so the height is 1000 · 0.1195 = 119.5, cut to 119. For 1 × 5000 into 200 × 100 the
    // scale is 0.02, and the width would be 0 without the lower limit of 1.
    const std::vector<Case> cases = {
        {4000, 1000, 478, 299, 478, 119},  // set by the width, the height truncated
        {1, 5000, 200, 100, 1, 100},       // a side that truncates to 0 stays 1
        {100, 100, 478, 299, 100, 100},    // fits: unchanged
        {478, 299, 478, 299, 478, 299},    // exactly fits
        {300, 100, 150, 100, 150, 50},    {10, 10, 0, -3, 1, 1},  // maxima below 1 count as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " into " << c.maxW << "x" << c.maxH);
        const image::RGBA out = FitImage(solid(c.w, c.h, 0x123456), c.maxW, c.maxH);
        EXPECT_EQ(out.W(), c.wantW);
        EXPECT_EQ(out.H(), c.wantH);
        EXPECT_EQ(out.bounds.x0, 0);
        // The far corner is read because a copy that stopped short would leave it unfilled.
        EXPECT_EQ(rgbOf(out, out.W() - 1, out.H() - 1), 0xff123456u);
    }
}

TEST(FitImage, SamplesNearestFromTheSourceBounds) {
    // 10 × 6 at (5, 3) into 4 × 4: scale 0.4 gives 4 × 2; pixel (x, y) takes source
    // (5 + x·10/4, 3 + y·6/2).
    const image::RGBA src = pattern(image::Rect{5, 3, 15, 9});
    const image::RGBA out = FitImage(src, 4, 4);
    ASSERT_EQ(out.W(), 4);
    ASSERT_EQ(out.H(), 2);
    EXPECT_EQ(out.bounds, (image::Rect{0, 0, 4, 2}));
    // The offsets are cut, not rounded: x = 1 gives 10/4 = 2.5, so column 5 + 2 = 7, and x = 3
    // gives 7.5, so column 5 + 7 = 12. Rows are 3 and 3 + 3 = 6.
    const int xs[] = {5, 7, 10, 12}, ys[] = {3, 6};
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 4; x++) {
            EXPECT_EQ(rgbOf(out, x, y), rgbOf(src, xs[x], ys[y])) << x << "," << y;
        }
    }
    // A picture that fits comes back as it is, origin included.
    EXPECT_EQ(FitImage(src, 10, 6).bounds, src.bounds);
}

TEST(PictureNames, MarkedByTheLastExtension) {
    // Letter case does not matter and only the text after the last dot counts. A name may be
    // unmarked and still open: the stepping test shows a .webp file that does.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.png", true},   {"PHOTO.JPG", true},        {"x.JpEg", true},        {"anim.gif", true},
        {".png", true},    {"archive.png.txt", false}, {"picture.webp", false}, {"png", false},
        {"a.pngx", false}, {"notes", false},
    };
    for (const auto& [name, marked] : cases) EXPECT_EQ(isPictureName(name), marked) << name;
}

TEST(Decode, RefusesUnknownBytesAndOversizedPictures) {
    EXPECT_THAT(decodeToRGBA("hello"), base::testing::HasErrorText("image: unknown format"));
    // The file has no pixel data at all, yet the error names the size, so the size is judged
    // before the data is missed.
    EXPECT_THAT(decodeToRGBA(pngHeaderOnly(20000, 20000)),
                base::testing::HasErrorText("png: picture of 20000x20000 is too large"));
    ASSERT_OK_AND_ASSIGN(image::RGBA webp, decodeToRGBA(kWebP3x2));
    EXPECT_EQ(webp.W(), 3);
    EXPECT_EQ(rgbOf(webp, 0, 0), 0xffff8800u);
    EXPECT_EQ(rgbOf(webp, 2, 1), 0xff3366ccu);
}

// A service caller that holds every file read until released.
class gatedCaller final : public svc::Caller {
  public:
    // gate_ is made from open_'s future, so open_ has to stay declared before gate_: members are
    // initialised in the order of their declaration. A shared future lets more than one read wait
    // on it.
    explicit gatedCaller(svc::Service& s) : direct_(s), gate_(open_.get_future().share()) {}
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        // Only file reads wait. Directory listings pass, so a viewer can be started and show its
        // list while the gate is closed.
        if (request.Ordinal == svc::ops::fshost::kReadBinary) gate_.wait();
        return direct_.Call(service, std::move(request));
    }
    // To be called once: a promise throws when it is set a second time. Reads made after this pass
    // straight through, as the future stays ready.
    void release() { open_.set_value(); }

  private:
    svc::DirectCaller direct_;
    std::promise<void> open_;
    std::shared_future<void> gate_;
};

// A service caller whose file reads answer with text that is not base64.
class corruptCaller final : public svc::Caller {
  public:
    explicit corruptCaller(svc::Service& s) : direct_(s) {}
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        // The request is not moved here, since its Ordinal is still needed after the call.
        svc::CallResult r = direct_.Call(service, request);
        // A read that failed keeps its own error; only a successful reply is spoiled.
        if (request.Ordinal == svc::ops::fshost::kReadBinary && r.reply.Err.empty()) {
            // Still a valid JSON string, so it is the base64 step that fails, at the '*' with
            // index 4. The failure test expects that number in the status.
            r.reply.Data = base::json::RawJSON{"\"iVBO*w0K\""};
        }
        return r;
    }

  private:
    svc::DirectCaller direct_;
};

// A viewer over an in-memory file host.
class Viewer : public ::testing::Test {
  protected:
    void SetUp() override { deskenv::SetSvc(direct_); }
    void TearDown() override {
        // The viewer and its window go while the file host still exists. The caller is then
        // withdrawn from deskenv, so that none over this test's host stays installed for the next
        // test.
        v_.app.reset();
        v_.window.reset();
        deskenv::SetSvc(nullptr);
    }

    void put(const std::string& path, const std::string& bytes) {
        // The parent directory comes from joining ".." and cleaning: "/pics/b.png" gives "/pics"
        // and "/a.png" gives "/".
        ASSERT_TRUE(host_->EnsureDir(base::CleanPath(base::JoinPath(path, ".."))).ok());
        // Writes through direct_ and not through deskenv's caller, so it works the same whichever
        // caller a test has installed.
        svc::FsClient fs(*direct_);
        ASSERT_TRUE(fs.WriteBinary(path, bytes).ok()) << path;
    }
    void mkdir(const std::string& path) { ASSERT_TRUE(host_->EnsureDir(path).ok()); }

    // The directory is listed as the viewer is built. Files have to be put first, or load() called
    // afterwards as ViewerPeers::show does.
    void start(const std::string& dir) { v_ = buildImageViewer(dir); }
    imageViewerApp& app() { return *v_.app; }
    // The value is 1 for a press, 0 for a release and 2 for an auto-repeat. The handler runs on
    // the test's own thread.
    void key(uint16_t code, int32_t value = 1) {
        v_.window->OnKey(input::Event{input::kEvKey, code, value});
    }
    // A key, then the load it started, if any, finished and taken in.
    void keyLoaded(uint16_t code) {
        key(code);
        app().waitLoaded();
    }
    void openLoaded(const std::string& name) {
        // Bypasses the keys and the selection, so it can also name a file the list does not have,
        // such as gone.png.
        app().open(name);
        app().waitLoaded();
    }
    void draw() {
        // More than painting: a draw also takes in a load that has finished, which
        // LoadsOnATaskAndSaysSoMeanwhile relies on.
        wm::Canvas c = screen_.canvas();
        v_.window->Draw(c);
        screen_.shot();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const svc::DirEntry& e : v_.app->entries) out.push_back(e.Name);
        return out;
    }
    // Selects the entry by name in list mode.
    void select(const std::string& name) {
        // One copy is kept because names() builds a new vector at each call, and begin and end
        // must belong to the same one.
        const auto n = names();
        const auto it = std::find(n.begin(), n.end(), name);
        ASSERT_NE(it, n.end()) << name;
        app().sel = static_cast<int>(it - n.begin());
    }

    // Declared before direct_, which is built over it, and so destroyed after it.
    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
    std::shared_ptr<svc::Caller> direct_ = std::make_shared<svc::DirectCaller>(*host_);
    builtImageViewer v_;
    Screen screen_;
};

TEST_F(Viewer, WindowAndCatalogueConstructor) {
    auto w = NewImageViewer();
    EXPECT_EQ(w->Title, "Image Viewer");
    EXPECT_EQ(w->X, 90);
    EXPECT_EQ(w->Y, 60);
    EXPECT_EQ(w->W, 480);
    EXPECT_EQ(w->H, 360);
    EXPECT_TRUE(w->Buffered);
    EXPECT_TRUE(w->Draw && w->OnKey && w->NeedsRedraw);
    // The viewer is worked by keys alone, and while idle it asks for no frames.
    EXPECT_FALSE(w->OnClick);
    EXPECT_FALSE(w->NeedsRedraw());
}

TEST_F(Viewer, ListsDirectoriesFirstByLowerCaseName) {
    mkdir("/pics/zoo");
    mkdir("/pics/Albums");
    put("/pics/b.png", "x");
    put("/pics/A.txt", "x");
    put("/pics/c.GIF", "x");
    start("/pics");
    EXPECT_EQ(names(), (std::vector<std::string>{"Albums", "zoo", "A.txt", "b.png", "c.GIF"}));
    EXPECT_TRUE(app().entries[0].IsDir);

    // A directory that cannot be listed gives an empty list and no error text; the entries of
    // /pics must not remain.
    app().cwd = "/missing";
    app().load();
    EXPECT_TRUE(app().entries.empty());
    EXPECT_TRUE(app().status.empty());
}

TEST_F(Viewer, WithoutAServiceCallerTheListIsEmptyAndOpeningDoesNothing) {
    put("/a.png", png(pattern(4, 4)));
    // The file exists in the host, but without a caller the viewer can neither list nor read it,
    // and it reports no error.
    deskenv::SetSvc(nullptr);
    start("/");
    EXPECT_TRUE(app().entries.empty());
    openLoaded("a.png");
    EXPECT_FALSE(app().img);
    EXPECT_FALSE(app().loading());
    EXPECT_TRUE(app().status.empty());
}

TEST_F(Viewer, ListKeysMoveAndChangeDirectory) {
    mkdir("/w/pics/sub");
    put("/w/pics/one.png", "x");
    put("/w/pics/two.png", "x");
    put("/w/top.txt", "x");
    start("/");
    // Backspace at the root does nothing.
    app().sel = 1;
    // Row 1 was selected beforehand so that a mere reload, which could reset the selection, would
    // show.
    key(kBackspace);
    EXPECT_EQ(app().cwd, "/");
    EXPECT_EQ(app().sel, 1);

    app().cwd = "/w";
    app().sel = 0;
    app().load();
    ASSERT_EQ(names(), (std::vector<std::string>{"pics", "top.txt"}));
    // Up and Down stay inside the list; releases do nothing, auto-repeats act.
    key(kDown);
    // With two rows the second Down has nowhere to go: 0, 1, then still 1. The two Ups below check
    // the other end.
    key(kDown);
    EXPECT_EQ(app().sel, 1);
    key(kUp);
    key(kUp);
    EXPECT_EQ(app().sel, 0);
    key(kDown, 0);
    EXPECT_EQ(app().sel, 0);
    key(kDown, 2);
    EXPECT_EQ(app().sel, 1);
    key(kUp);
    // Enter on a directory goes into it; the status is kept across the change.
    app().status = "kept";
    key(kEnter);
    EXPECT_EQ(app().cwd, "/w/pics");
    EXPECT_EQ(names(), (std::vector<std::string>{"sub", "one.png", "two.png"}));
    EXPECT_EQ(app().status, "kept");
    // Row 0 is now "sub", so a second Enter goes one level deeper.
    key(kEnter);
    EXPECT_EQ(app().cwd, "/w/pics/sub");
    key(kBackspace);
    EXPECT_EQ(app().cwd, "/w/pics");
    // Values other than 0, so that the reset on leaving the directory can be seen. Row 2 is
    // two.png, which the Enter release below must not open.
    app().sel = 2;
    app().top = 1;
    key(kEnter, 0);
    key(kBackspace);
    EXPECT_EQ(app().cwd, "/w");
    EXPECT_EQ(app().sel, 0);
    EXPECT_EQ(app().top, 0);
    app().cwd = "/w/pics/sub";
    app().load();
    // Esc goes from any depth straight to the root, while Backspace climbs one level.
    key(kEsc);
    EXPECT_EQ(app().cwd, "/");
    // Only "w" is looked for, so other entries of the root do not matter.
    const auto root = names();
    EXPECT_NE(std::find(root.begin(), root.end(), "w"), root.end());
}

TEST_F(Viewer, OpenShowsThePictureAndEscReturnsToTheList) {
    put("/pics/box.png", png(pattern(100, 100)));
    start("/pics");
    // A picture that opens must clear an earlier message.
    app().status = "old";
    keyLoaded(kEnter);
    ASSERT_TRUE(app().img);
    EXPECT_EQ(app().viewName, "box.png");
    EXPECT_EQ(app().status, "");
    draw();
    // 100 × 100 is drawn unscaled, centred in 478 × 299 below the header.
    const int x0 = (kContentW - 100) / 2, y0 = (kContentH - 34 - 100) / 2 + 20;
    // The 34 is a 20-pixel header and a 14-pixel footer. Across, (478 − 100) / 2 = 189; down, (333
    // − 34 − 100) / 2 = 99, plus the header 119.
    EXPECT_EQ(x0, 189);
    EXPECT_EQ(y0, 119);
    EXPECT_EQ(screen_.at(x0, y0), 0xff000000u);
    // The last source pixel is (99, 99), so its colour is 99, 99, 198, or 63 63 c6. Both corners
    // matching rules out a shift or a scale; the three reads after it lie just outside the edges.
    EXPECT_EQ(screen_.at(x0 + 99, y0 + 99), 0xff6363c6u);
    EXPECT_EQ(screen_.at(x0 - 1, y0), kBackground);
    EXPECT_EQ(screen_.at(x0 + 100, y0 + 99), kBackground);
    EXPECT_EQ(screen_.at(x0, y0 + 100), kBackground);
    EXPECT_EQ(screen_.at(kContentW - 2, 2), kBar);
    // Row 19 closes the header and row 333 − 14 = 319 opens the footer, each as a line over the
    // full width.
    EXPECT_EQ(screen_.count(0, 19, kContentW, 1, kAccent), kContentW);
    EXPECT_EQ(screen_.count(0, kContentH - 14, kContentW, 1, kDim), kContentW);
    EXPECT_EQ(screen_.at(kContentW - 2, kContentH - 2), kBar);

    app().status = "x";
    key(kEsc);
    EXPECT_FALSE(app().img);
    EXPECT_EQ(app().status, "");
    keyLoaded(kEnter);
    ASSERT_TRUE(app().img);
    // With a picture shown Backspace only closes it; the directory stays the same.
    key(kBackspace);
    EXPECT_FALSE(app().img);
    EXPECT_EQ(app().cwd, "/pics");
}

TEST_F(Viewer, AWidePictureIsFittedToTheWindow) {
    put("/wide/wide.png", png(solid(4000, 1000, 0x2080c0)));
    start("/wide");
    keyLoaded(kEnter);
    ASSERT_TRUE(app().img) << app().status;
    draw();
    // 478 × 119 at (0, (299 − 119) / 2 + 20).
    EXPECT_EQ(screen_.count(0, 0, kContentW, kContentH, 0xff2080c0u), 478 * 119);
    // The height left over is (299 − 119) / 2 = 90, plus the header row 110. The last row is 110 +
    // 119 − 1 = 228, and rows 109 and 229 are background.
    EXPECT_EQ(screen_.at(0, 110), 0xff2080c0u);
    EXPECT_EQ(screen_.at(477, 228), 0xff2080c0u);
    EXPECT_EQ(screen_.at(0, 109), kBackground);
    EXPECT_EQ(screen_.at(0, 229), kBackground);
}

TEST_F(Viewer, FailuresSetTheStatusAndKeepThePictureShown) {
    const std::string good = png(pattern(8, 8));
    put("/p/good.png", good);
    put("/p/notes.png", "just text");
    // Forty bytes hold the signature and the whole IHDR chunk, 8 + 25 = 33, so the file is
    // recognised as PNG and fails inside that decoder. Only the start of its message is compared
    // below.
    put("/p/cut.png", good.substr(0, 40));
    put("/p/big.png", pngHeaderOnly(20000, 20000));
    // Just 16385 pixels in all, so what is refused here is the length of a side and not the area.
    put("/p/huge.png", pngHeaderOnly(16385, 1));
    start("/p");
    openLoaded("good.png");
    ASSERT_TRUE(app().img);

    svc::FsClient fs(*direct_);
    // The expected message is taken from the host itself, so the test does not fix its wording.
    auto missing = fs.ReadBinary("/p/gone.png");
    ASSERT_FALSE(missing.ok());
    struct Case {
        std::string name, status;
    };
    const std::vector<Case> cases = {
        {"gone.png", "read failed: " + missing.error().Message()},
        {"notes.png", "notes.png: not an image (image: unknown format)"},
        {"big.png", "big.png: not an image (png: picture of 20000x20000 is too large)"},
        {"huge.png", "huge.png: not an image (png: picture of 16385x1 is too large)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openLoaded(c.name);
        EXPECT_EQ(app().status, c.status);
        ASSERT_TRUE(app().img);
        EXPECT_EQ(app().viewName, "good.png");
        EXPECT_EQ(app().img->W(), 8);
    }
    openLoaded("cut.png");
    EXPECT_THAT(app().status, testing::StartsWith("cut.png: not an image (png: "));

    // The refusal shows in the list's footer once back in list mode.
    app().img.reset();
    // Whether img is set decides the mode, so this failure starts from the list and must not bring
    // a picture back.
    openLoaded("big.png");
    EXPECT_FALSE(app().img);
    EXPECT_EQ(app().status, cases[2].status);

    // Swapped after the viewer was built: the caller is looked up at the time of the open.
    deskenv::SetSvc(std::make_shared<corruptCaller>(*host_));
    openLoaded("good.png");
    EXPECT_EQ(app().status, "corrupt read: illegal base64 data at input byte 4");
    EXPECT_FALSE(app().img);
}

TEST_F(Viewer, StepsThroughThePicturesOfTheDirectoryAndWraps) {
    mkdir("/s/album");
    put("/s/1.png", png(solid(4, 4, 0x010101)));
    put("/s/2.png", png(solid(4, 4, 0x020202)));
    put("/s/3.webp", kWebP3x2);
    put("/s/notes.txt", "text");
    start("/s");
    ASSERT_EQ(names(),
              (std::vector<std::string>{"album", "1.png", "2.png", "3.webp", "notes.txt"}));
    select("2.png");
    keyLoaded(kEnter);
    ASSERT_EQ(app().viewName, "2.png");
    // The WebP opens although the list does not mark it.
    keyLoaded(kRight);
    EXPECT_EQ(app().viewName, "3.webp");
    EXPECT_EQ(app().sel, 3);
    EXPECT_EQ(app().img->W(), 3);
    // notes.txt does not open; the directory is skipped; the list wraps to 1.png.
    keyLoaded(kDown);
    EXPECT_EQ(app().viewName, "1.png");
    EXPECT_EQ(app().sel, 1);
    // notes.txt failed on the way, but a candidate passed over while stepping leaves no message,
    // unlike a file opened by name.
    EXPECT_EQ(app().status, "");
    // Backwards from row 1: the directory at 0 is skipped, the list wraps to notes.txt at 4, which
    // fails, and 3.webp at 3 opens.
    keyLoaded(kLeft);
    EXPECT_EQ(app().viewName, "3.webp");
    keyLoaded(kUp);
    EXPECT_EQ(app().viewName, "2.png");
    EXPECT_EQ(app().sel, 2);
}

TEST_F(Viewer, SteppingWhenNothingElseOpensKeepsThePicture) {
    // Both neighbours carry a picture's extension but do not decode, so the search has to go all
    // the way round.
    put("/k/a.gif", "GIF89a broken");
    put("/k/b.png", png(solid(5, 5, 0x0a0b0c)));
    put("/k/c.jpg", "\xff\xd8 broken");
    start("/k");
    select("b.png");
    keyLoaded(kEnter);
    // From row 1 each direction tries both other files and must then stop. An endless search would
    // hang in waitLoaded(), and the old picture and selection have to survive it.
    for (uint16_t code : {kRight, kLeft}) {
        keyLoaded(code);
        EXPECT_EQ(app().viewName, "b.png");
        EXPECT_EQ(app().sel, 1);
        EXPECT_EQ(app().status, "");
        ASSERT_TRUE(app().img);
    }
}

TEST_F(Viewer, LoadsOnATaskAndSaysSoMeanwhile) {
    put("/l/a.png", png(solid(6, 6, 0x445566)));
    put("/l/b.png", png(solid(6, 6, 0x445566)));
    auto gated = std::make_shared<gatedCaller>(*host_);
    deskenv::SetSvc(gated);
    start("/l");
    key(kEnter);  // returns with the read still held
    EXPECT_TRUE(app().loading());
    EXPECT_EQ(app().loadingName, "a.png");
    // A load in progress asks for no frames by itself; only its outcome does.
    EXPECT_FALSE(v_.window->NeedsRedraw());
    key(kDown);  // ignored while loading
    EXPECT_EQ(app().sel, 0);
    // Drawing must not wait for the held read; the list is still what is shown.
    draw();
    EXPECT_FALSE(app().img);
    gated->release();
    // The limit turns an outcome that never arrives into a failed assertion instead of a hanging
    // test.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!v_.window->NeedsRedraw() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(v_.window->NeedsRedraw());
    // Takes the outcome in and shows it, after which no further frame is wanted.
    draw();
    EXPECT_FALSE(v_.window->NeedsRedraw());
    EXPECT_FALSE(app().loading());
    ASSERT_TRUE(app().img);
    // The 6 × 6 picture covers x 236 to 241 and y 166 to 171, so the point (239, 166) lies in its
    // top row.
    EXPECT_EQ(screen_.at(kContentW / 2, kContentH / 2), 0xff445566u);
}

TEST_F(Viewer, EscAbandonsALoad) {
    put("/l/a.png", png(solid(6, 6, 0x445566)));
    auto gated = std::make_shared<gatedCaller>(*host_);
    deskenv::SetSvc(gated);
    start("/l");
    key(kEnter);
    ASSERT_TRUE(app().loading());
    // During a load Esc only gives the load up; it does not also jump to the root as it does in
    // the plain list.
    key(kEsc);
    EXPECT_FALSE(app().loading());
    EXPECT_EQ(app().cwd, "/l");
    // Released only after the Esc, so the read is certain to finish too late.
    gated->release();
    // The abandoned task finishes on the reaper; its outcome must not reach the viewer.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (base::RetiredPending() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // Once nothing is pending the task has ended, so the checks below cannot pass merely because
    // it was still running.
    ASSERT_EQ(base::RetiredPending(), 0u);
    // Asked for directly: an outcome wrongly kept would be taken in here and set img.
    app().collect();
    EXPECT_FALSE(app().img);
    EXPECT_FALSE(v_.window->NeedsRedraw());
}

TEST_F(Viewer, ListDrawsRowsSelectionAndFooter) {
    mkdir("/d/dir");
    // The numbers run from 100 to 129, all three digits long, so the order by name is also the
    // order by number. With the directory there are 31 rows.
    for (int i = 0; i < 30; i++) put("/d/f" + std::to_string(100 + i) + ".png", "x");
    start("/d");
    draw();
    // Row 0 is the selected directory, in its colour on the selection band.
    EXPECT_EQ(screen_.at(2, 23), kSelected);
    EXPECT_EQ(screen_.at(2, 36), kSelected);
    EXPECT_EQ(screen_.at(2, 37), kBackground);
    EXPECT_GT(screen_.count(8, 24, 40, 8, kDirectory), 0);
    EXPECT_GT(screen_.count(8, 38, 80, 8, kText), 0);
    // The two colours together fill the 19 header rows above the line, so the title is drawn in
    // them and in no blended shade.
    EXPECT_EQ(
        screen_.count(0, 0, kContentW, 19, kBar) + screen_.count(0, 0, kContentW, 19, kAccent),
        kContentW * 19);
    EXPECT_GT(screen_.count(8, kContentH - 10, 200, 8, kDim), 0);
    // (333 − 38) / 14 = 21 rows: selecting row 25 scrolls to top 5, the band at the last row.
    for (int i = 0; i < 25; i++) key(kDown);
    draw();
    // Row 25 has to be the last of 21 visible rows: 25 − 21 + 1 = 5. Its band starts at 23 + 14 ·
    // 20 = 303.
    EXPECT_EQ(app().top, 5);
    EXPECT_EQ(screen_.at(2, 23 + 14 * 20), kSelected);
    EXPECT_EQ(screen_.at(2, 23), kBackground);
    key(kUp, 2);
    // Now above the first visible row, so the draw scrolls back just far enough to make it the top
    // one.
    app().sel = 2;
    draw();
    EXPECT_EQ(app().top, 2);
}

// The picture tools, when the machine has them.
bool haveTools() {
    for (const char* t : {"/usr/bin/convert", "/usr/bin/compare", "/usr/bin/cwebp"}) {
        if (access(t, X_OK) != 0) return false;
    }
    return true;
}

// Gives the shell's status, 0 on success. For a pipeline both the status and the redirection
// belong to its last command.
int run(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// compare's metric of two pictures: the normalised value in parentheses for RMSE, the
// count of differing pixels for AE.
double metric(const std::string& m, const std::string& a, const std::string& b) {
    // compare prints its figure on the error stream, which popen does not read, hence the 2>&1;
    // "null:" drops the difference picture.
    const std::string cmd = "/usr/bin/compare -metric " + m + " " + a + " " + b + " null: 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return 1e9;
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    // The exit status is not used, since compare also reports differing pictures through it; the
    // printed figure decides.
    pclose(p);
    // A figure that does not parse (compare's own error text) counts as a mismatch.
    const char* at = out.c_str();
    const size_t paren = out.find('(');
    // RMSE is printed as an absolute value followed by the normalised one, as in "655.35 (0.01)",
    // and reading starts after the parenthesis. AE is a plain count read from the beginning.
    if (m == "RMSE" && paren != std::string::npos) at += paren + 1;
    char* end = nullptr;
    const double v = std::strtod(at, &end);
    EXPECT_NE(end, at) << cmd << ": " << out;
    if (end == at) return 1e9;
    return v;
}

class ViewerPeers : public Viewer {
  protected:
    void SetUp() override {
        // Skipping returns from SetUp at once and leaves dir_ empty, but TearDown still runs.
        if (!haveTools()) GTEST_SKIP() << "ImageMagick convert/compare or cwebp missing";
        Viewer::SetUp();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a literal.
        char tmpl[] = "/tmp/imageview-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // Without the check a skipped test would run the removal with no path.
        if (!dir_.empty()) run("rm -rf " + dir_);
        Viewer::TearDown();
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string file(const std::string& name) const {
        auto b = base::ReadFile(path(name));
        EXPECT_TRUE(b.ok()) << name;
        return b.ok() ? b.value() : std::string();
    }
    // Opens the fixture in the viewer, draws it and writes the shown picture's rectangle as a
    // PNG; gives that rectangle's size.
    fitted show(const std::string& name, int w, int h) {
        // The tools work on real files and the viewer on the in-memory host, so the fixture is
        // copied across and the directory listed again.
        put("/img/" + name, file(name));
        app().cwd = "/img";
        app().load();
        openLoaded(name);
        EXPECT_TRUE(app().img) << app().status;
        if (!app().img) return {};
        EXPECT_EQ(app().img->W(), w);
        EXPECT_EQ(app().img->H(), h);
        draw();
        // The same placement as the viewer's own: 200 × 150 lands at x = 139, y = 74 + 20 = 94,
        // and 640 × 400 becomes 478 × 298 at x = 0, y = 20.
        const fitted f = fitSize(w, h, kContentW, kContentH - 34);
        const int x = (kContentW - f.w) / 2, y = (kContentH - 34 - f.h) / 2 + 20;
        const std::string bytes = png(screen_.region(x, y, f.w, f.h));
        EXPECT_TRUE(base::WriteFile(path("shown-" + name + ".png"), bytes, 0644).ok());
        return f;
    }

    std::string dir_;
};

TEST_F(ViewerPeers, ShowsEachFormatAsTheToolsDecodeIt) {
    start("/");
    // A 200 × 150 fixture fits unscaled: every pixel shown equals the tools' decode.
    const std::string src = path("src.png");
    ASSERT_EQ(run("/usr/bin/convert -size 200x150 gradient:'#ff2000-#0030ff' -swirl 120 "
                  "-fill '#20ff40' -draw 'circle 60,50 80,70' " +
                  src),
              0);
    ASSERT_EQ(run("/usr/bin/convert " + src + " -depth 8 " + path("a.png")), 0);
    ASSERT_EQ(run("/usr/bin/convert " + src + " -quality 90 " + path("a.jpg")), 0);
    ASSERT_EQ(run("/usr/bin/convert " + src + " " + path("a.gif")), 0);
    ASSERT_EQ(run("/usr/bin/cwebp -quiet -lossless " + src + " -o " + path("a.webp")), 0);
    // Each viewer's picture against the tools' own decode of the same file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.png", "/usr/bin/convert " + path("a.png")},
        {"a.gif", "/usr/bin/convert " + path("a.gif")},
        {"a.webp",
         "/usr/bin/dwebp -quiet " + path("a.webp") + " -o /dev/stdout | /usr/bin/convert png:-"},
        {"a.jpg", "/usr/bin/convert " + path("a.jpg")},
    };
    for (const auto& [name, reference] : cases) {
        SCOPED_TRACE(name);
        // The reference is decoded from the same file the viewer gets, not from src.png, because
        // the GIF palette and JPEG compression change the pixels. Dropping alpha and using 8 bits
        // matches what region() writes.
        ASSERT_EQ(run(reference + " -alpha off -depth 8 " + path("want.png")), 0);
        const fitted f = show(name, 200, 150);
        EXPECT_EQ(f.w, 200);
        EXPECT_EQ(f.h, 150);
        // AE counts differing pixels, so 0 demands an exact match, for the JPEG too.
        EXPECT_EQ(metric("AE", path("shown-" + name + ".png"), path("want.png")), 0);
    }
}

TEST_F(ViewerPeers, ScalesAsNearestNeighbourResizing) {
    start("/");
    // 640 × 400 into 478 × 299: scale 0.746875, shown 478 × 298.
    const std::string src = path("src.png");
    ASSERT_EQ(run("/usr/bin/convert -size 640x400 radial-gradient:'#ffe040-#102080' -alpha off "
                  "-depth 8 " +
                  src),
              0);
    ASSERT_EQ(run("/usr/bin/convert " + src + " -depth 8 " + path("b.png")), 0);
    ASSERT_EQ(run("/usr/bin/convert " + src + " -quality 92 " + path("b.jpg")), 0);
    ASSERT_EQ(run("/usr/bin/cwebp -quiet -lossless " + src + " -o " + path("b.webp")), 0);
    for (const std::string name : {"b.png", "b.jpg", "b.webp"}) {
        SCOPED_TRACE(name);
        const fitted f = show(name, 640, 400);
        // The height is 400 · 0.746875 = 298.75, cut to 298.
        ASSERT_EQ(f.w, 478);
        ASSERT_EQ(f.h, 298);
        // The "!" forces exactly this size, where convert would otherwise keep the proportions and
        // might round differently. b.png can stand for the WebP because both are lossless copies
        // of one source.
        ASSERT_EQ(run("/usr/bin/convert " + path(name == "b.webp" ? "b.png" : name) +
                      " -filter point -resize 478x298! -alpha off -depth 8 " + path("want.png")),
                  0);
        // Nearest-neighbour resizers differ in where they sample within a source cell (ours
        // at its corner, the tool's at its centre): the pictures agree within a small error.
        EXPECT_LE(metric("RMSE", path("shown-" + name + ".png"), path("want.png")), 0.01);
    }
}

}  // namespace
}  // namespace zelko::mediaapps::internal
