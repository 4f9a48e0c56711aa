#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/media/internal/player.h"
#include "apps/media/media.h"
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
#include "media/video/video.h"
#include "web/fetch/internal/peer_testing.h"

namespace zelko::mediaapps::internal {
namespace {

using namespace std::chrono_literals;
namespace pc = playerColors;
using base::testing::HasErrorText;

// The content area of the 480 × 340 window; its picture area is 267 rows from y 20.
constexpr int kContentW = 478, kContentH = 313;

constexpr uint16_t kEsc = 1, kBackspace = 14, kEnter = 28, kKPEnter = 96, kSpace = 57;
constexpr uint16_t kLeftShift = 42, kRightShift = 54, kCapsLock = 58;
constexpr uint16_t kUp = 103, kLeft = 105, kRight = 106, kDown = 108;
constexpr uint16_t kA = 30, kC = 46, kL = 38, kI = 23, kP = 25, kG = 34, kF = 33, kDot = 52;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ZELKO_TESTDATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

// A clip of solid frames, one colour and delay each.
video::Clip clipOf(int w, int h, const std::vector<uint32_t>& colours, base::Duration delay) {
    video::Clip c;
    for (uint32_t col : colours) {
        c.Frames.push_back(solid(w, h, col));
        c.Delays.push_back(delay);
        c.Total += delay;
    }
    c.W = w;
    c.H = h;
    return c;
}

// A content-sized canvas in memory and readers of what it shows.
struct Screen : wm::testing::ShotScreen {
    explicit Screen(int w = kContentW, int h = kContentH) : ShotScreen(w, h) {}
};

// A service caller that holds the reads of one path until released.
class gatedCaller final : public svc::Caller {
  public:
    gatedCaller(svc::Service& s, std::string path)
        : direct_(s), path_(std::move(path)), gate_(open_.get_future().share()) {}
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        if (request.Ordinal == svc::ops::fshost::kReadBinary &&
            request.Data.str().find(path_) != std::string::npos) {
            gate_.wait();
        }
        return direct_.Call(service, std::move(request));
    }
    void release() { open_.set_value(); }

  private:
    svc::DirectCaller direct_;
    std::string path_;
    std::promise<void> open_;
    std::shared_future<void> gate_;
};

// A service caller whose file reads answer with text that is not base64.
class corruptCaller final : public svc::Caller {
  public:
    explicit corruptCaller(svc::Service& s) : direct_(s) {}
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        svc::CallResult r = direct_.Call(service, request);
        if (request.Ordinal == svc::ops::fshost::kReadBinary && r.reply.Err.empty()) {
            r.reply.Data = base::json::RawJSON{"\"R0lG*w0K\""};
        }
        return r;
    }

  private:
    svc::DirectCaller direct_;
};

TEST(ClipHz, FollowsTheFrameRateWithinOneAnd55) {
    struct Case {
        int frames;
        base::Duration delay;
        int hz;
    };
    const std::vector<Case> cases = {
        {10, 100ms, 10},  // ten frames in one second
        {120, base::Duration(1s) / 120, 55},
        {25, 40ms, 25},
        {2, 400ms, 3},   // 2.5 frames a second rounds up
        {3, 400ms, 3},   // 2.5 + 0.5, truncated
        {1, 10s, 1},     // 0.1 a second is raised to 1
        {1, 0ns, 30},    // a single picture without a duration
        {0, 100ms, 30},  // no frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames of " << c.delay.count() << "ns");
        EXPECT_EQ(clipHz(clipOf(1, 1, std::vector<uint32_t>(c.frames, 0), c.delay)), c.hz);
    }
}

TEST(TimeText, WholeSecondsAsMinutesAndSeconds) {
    const std::vector<std::pair<base::Duration, std::string>> cases = {
        {0s, "0:00"},  {999ms, "0:00"},  {59s + 999ms, "0:59"},
        {61s, "1:01"}, {3725s, "62:05"},  // minutes are not split into hours
        {-5s, "0:00"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(shortTime(d), text) << d.count();
}

TEST(Wrap, JoinsWordsIntoLinesOfTheWidth) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(wrap("video: unsupported format", 12), (Lines{"video:", "unsupported", "format"}));
    EXPECT_EQ(wrap("a bb ccc dd", 8), (Lines{"a bb ccc", "dd"}));
    // A width below 8 counts as 8; runs of white space become single blanks.
    EXPECT_EQ(wrap("  a\t\tb \n c  d e", 2), (Lines{"a b c d", "e"}));
    // A word longer than the width stays whole on its own line.
    EXPECT_EQ(wrap("x averyveryverylongword y", 10), (Lines{"x", "averyveryverylongword", "y"}));
    EXPECT_EQ(wrap(" \n ", 10), Lines{});
}

TEST(ClipBudget, RefusesClipsTooLargeToHoldDecoded) {
    video::Info fits;
    fits.W = 1920;
    fits.H = 1080;
    fits.Frames = 100;  // 791 MiB
    EXPECT_THAT(clipBudget(fits), base::testing::IsOk());
    video::Info unknown = fits;
    unknown.Frames = -1;
    EXPECT_THAT(clipBudget(unknown), base::testing::IsOk());

    video::Info over = fits;
    over.Frames = 200;
    const auto err = clipBudget(over);
    EXPECT_THAT(err, HasErrorText("video: clip too large: 200 frames of 1920×1080 would take "
                                  "1.5 GiB decoded, more than 1.0 GiB"));
    EXPECT_TRUE(base::Is(err.error(), video::ErrClipTooLarge()));
    // Sizes whose product overflows 64 bits are refused, not wrapped round.
    video::Info huge;
    huge.W = huge.H = 0x7fffffff;
    huge.Frames = 0x7fffffffffffffff;
    EXPECT_FALSE(clipBudget(huge).ok());
    huge.Frames = 1;
    EXPECT_FALSE(clipBudget(huge).ok());
}

TEST(ProbeLines, ListTheDetailsTheProbeFound) {
    video::Info info;
    info.Format = "mp4";
    info.W = 32;
    info.H = 16;
    info.Duration = 90500ms + 400us;
    EXPECT_EQ(probeLines(info),
              (std::vector<std::string>{"container  mp4", "codec      —", "size       32 × 16",
                                        "duration   1m30.5s"}));
    info.Codec = "H.264";
    info.Duration = 850ms;
    info.Frames = 0;
    info.HasAudio = true;
    info.AudioCodec = "mp4a";
    EXPECT_EQ(probeLines(info),
              (std::vector<std::string>{"container  mp4", "codec      H.264", "size       32 × 16",
                                        "duration   850ms", "frames     0", "audio      mp4a"}));
    info.Duration = 0ns;
    EXPECT_EQ(probeLines(info)[3], "duration   0s");
}

// A player over an in-memory file host.
class Player : public ::testing::Test {
  protected:
    void SetUp() override { deskenv::SetSvc(direct_); }
    void TearDown() override {
        if (p_.app) p_.app->waitLoaded();
        p_.window.reset();
        p_.app.reset();
        deskenv::SetSvc(nullptr);
    }

    void put(const std::string& path, const std::string& bytes) {
        ASSERT_TRUE(host_->EnsureDir(base::CleanPath(base::JoinPath(path, ".."))).ok());
        svc::FsClient fs(*direct_);
        ASSERT_TRUE(fs.WriteBinary(path, bytes).ok()) << path;
    }

    void start(const std::string& address = "") { p_ = buildPlayerApp(address); }
    playerApp& app() { return *p_.app; }
    // Starts a load as a typed Enter would, and waits for its result.
    void loadNow(const std::string& address) {
        {
            base::MutexLock lock(app().mu);
            app().loadLocked(address);
        }
        app().waitLoaded();
    }
    // Hands the player a clip as a finished load does.
    void give(video::Clip clip) {
        uint64_t seq = 0;
        {
            base::MutexLock lock(app().mu);
            seq = app().loading;
        }
        app().finish(seq, std::move(clip), std::nullopt, "");
    }
    void key(uint16_t code, int32_t value = 1) {
        p_.window->OnKey(input::Event{input::kEvKey, code, value});
    }
    void draw() {
        wm::Canvas c = screen_.canvas();
        p_.window->Draw(c);
        screen_.shot();
    }
    // Reads the player's state under its lock.
    template <typename F>
    auto with(F f) {
        base::MutexLock lock(app().mu);
        return f(app());
    }
    base::Duration pos() {
        return with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.pos; });
    }
    bool playing() {
        return with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.playing; });
    }
    std::string status() {
        return with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.status; });
    }
    std::string failed() {
        return with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.failed; });
    }
    std::string footer() {
        return with([](playerApp& a)
                        NO_THREAD_SAFETY_ANALYSIS { return a.footerTextLocked(kContentW); });
    }
    void setPos(base::Duration d) {
        with([d](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { a.pos = d; });
    }
    void setPlaying(bool on) {
        with([on](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { a.playing = on; });
    }

    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
    std::shared_ptr<svc::Caller> direct_ = std::make_shared<svc::DirectCaller>(*host_);
    builtPlayer p_;
    Screen screen_;
};

TEST_F(Player, WindowAndCatalogueConstructor) {
    auto w = NewPlayer();
    EXPECT_EQ(w->Title, "Video");
    EXPECT_EQ(w->X, 80);
    EXPECT_EQ(w->Y, 50);
    EXPECT_EQ(w->W, 480);
    EXPECT_EQ(w->H, 340);
    EXPECT_TRUE(w->Buffered);
    EXPECT_TRUE(w->Animated);
    EXPECT_EQ(w->AnimHz, 55);
    EXPECT_TRUE(w->Draw && w->OnKey && w->OnClick && w->NeedsRedraw && w->OnClose);
    EXPECT_FALSE(w->NeedsRedraw());

    start();
    EXPECT_EQ(status(), "type a URL or a path, then Enter");
    EXPECT_EQ(with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.loading; }), 0u);
    EXPECT_EQ(with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.headerTextLocked(478); }),
              "⌁ press Enter to type a URL");
    draw();
    EXPECT_EQ(screen_.at(kContentW - 2, 2), pc::kBar);
    EXPECT_EQ(screen_.count(0, 19, kContentW, 1, pc::kAccent), kContentW);
    // The status, centred in dim text: (478 − 6 × 32) / 2 = 143, at 267 / 2 + 16 = 149.
    EXPECT_GT(screen_.count(143, 149, 6 * 32, 8, pc::kDim), 0);
    EXPECT_EQ(screen_.count(0, 140, 140, 30, pc::kDim), 0);
}

TEST_F(Player, ReadSourceFollowsTheAddressRules) {
    const std::string gif = fixture("ten.gif");
    put("/clip.gif", gif);
    put("/dir/x.gif", "x bytes");
    put("/127.0.0.1:1/x.gif", "a file the address does not name");
    svc::FsClient fs(*direct_);
    const auto missing = fs.ReadBinary("/gone.gif");
    ASSERT_FALSE(missing.ok());
    const auto folder = fs.ReadBinary("/dir");
    ASSERT_FALSE(folder.ok());

    // A relative name without a slash is a file from "/"; an absolute path is a file even
    // with dots and slashes in it; white space around the address is ignored.
    EXPECT_THAT(readSource("clip.gif"), base::testing::IsOkAndHolds(gif));
    EXPECT_THAT(readSource("  /clip.gif\n"), base::testing::IsOkAndHolds(gif));
    EXPECT_THAT(readSource("/dir/x.gif"), base::testing::IsOkAndHolds(std::string("x bytes")));
    EXPECT_THAT(readSource("gone.gif"), HasErrorText("/gone.gif: " + missing.error().Message()));
    EXPECT_THAT(readSource("dir"), HasErrorText("/dir: " + folder.error().Message()));
    EXPECT_THAT(readSource(""), HasErrorText("nothing to load"));
    EXPECT_THAT(readSource(" \t "), HasErrorText("nothing to load"));

    // A relative address holding a dot and a slash goes to the network, not to the file of
    // that name: nothing listens on loopback port 1.
    const auto web = readSource("127.0.0.1:1/x.gif");
    ASSERT_FALSE(web.ok());
    EXPECT_THAT(web.error().Message(), testing::Not(testing::HasSubstr("/127.0.0.1:1/x.gif: ")));

    deskenv::SetSvc(std::make_shared<corruptCaller>(*host_));
    const auto corrupt = readSource("clip.gif");
    ASSERT_FALSE(corrupt.ok());
    EXPECT_EQ(corrupt.error().Code(), base::ErrorCode::Malformed);

    deskenv::SetSvc(nullptr);
    EXPECT_THAT(readSource("clip.gif"), HasErrorText("no filesystem service in this session"));
}

TEST_F(Player, LoadsAndPlaysClipsOfTheFileTree) {
    put("/ten.gif", fixture("ten.gif"));
    put("/media/four.mov", fixture("four.mov"));
    start("ten.gif");
    app().waitLoaded();
    ASSERT_EQ(failed(), "");
    {
        base::MutexLock lock(app().mu);
        ASSERT_TRUE(app().clip);
        EXPECT_EQ(app().clip->Frames.size(), 10u);
        EXPECT_EQ(app().clip->Total, 1s);
        EXPECT_EQ(app().source, "ten.gif");
        EXPECT_EQ(app().addr, "ten.gif");
        EXPECT_EQ(app().status, "");
        EXPECT_TRUE(app().playing);
        EXPECT_NE(app().last, playerClock::time_point{});
        ASSERT_TRUE(app().info);
        EXPECT_EQ(app().info->Format, "gif");
    }
    // Ten frames in a second animate at 10 Hz; the query asks for frames while playing.
    EXPECT_EQ(p_.window->AnimHz, 10);
    EXPECT_TRUE(p_.window->NeedsRedraw());

    loadNow("/media/four.mov");
    ASSERT_EQ(failed(), "");
    EXPECT_EQ(p_.window->AnimHz, 4);
    setPlaying(false);
    EXPECT_EQ(footer(), "▶  0:00 / 0:01   ·   Motion JPEG 32×16 · 1s");
    EXPECT_FALSE(p_.window->NeedsRedraw());
}

TEST_F(Player, ARecognisedClipThatDoesNotDecodeShowsTheProbeAndTheReason) {
    put("/cabac.mp4", fixture("cabac.mp4"));
    start();
    loadNow("cabac.mp4");
    const std::string why = "CABAC entropy coding (this decoder implements CAVLC only)";
    EXPECT_EQ(failed(), why);
    EXPECT_EQ(status(), "failed");
    EXPECT_FALSE(playing());
    {
        base::MutexLock lock(app().mu);
        EXPECT_FALSE(app().clip);
        ASSERT_TRUE(app().info);
        EXPECT_EQ(
            probeLines(*app().info),
            (std::vector<std::string>{"container  mp4", "codec      H.264", "size       32 × 16",
                                      "duration   100ms", "frames     1"}));
        EXPECT_EQ(wrap(app().failed, (kContentW - 20) / 6), std::vector<std::string>{why});
    }
    EXPECT_EQ(footer(), "▶  failed");
    // The window keeps its start rate: no clip loaded.
    EXPECT_EQ(p_.window->AnimHz, 55);
    draw();
    // "cannot play this" at scale 2 from (10, 32); five detail rows from 56, then 6 rows
    // more: the reason at 56 + 5 × 13 + 6 = 127.
    EXPECT_GT(screen_.count(10, 32, 16 * 16, 16, pc::kFailure), 0);
    EXPECT_GT(screen_.count(10, 56, 200, 5 * 13, pc::kDim), 0);
    EXPECT_EQ(screen_.count(0, 56, kContentW, 5 * 13, pc::kFailure), 0);
    EXPECT_GT(screen_.count(10, 127, 6 * 50, 8, pc::kFailure), 0);
    EXPECT_EQ(screen_.count(0, 136, kContentW, 140, pc::kFailure), 0);
}

TEST_F(Player, FailuresEndInTheFailureViewAndThePlayerStaysUsable) {
    put("/notes.gif", "plain text, not a clip");
    put("/cut.gif", fixture("ten.gif").substr(0, 300));
    put("/ten.gif", fixture("ten.gif"));
    svc::FsClient fs(*direct_);
    const auto missing = fs.ReadBinary("/gone.gif");
    ASSERT_FALSE(missing.ok());
    start();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"gone.gif", "/gone.gif: " + missing.error().Message()},
        {"notes.gif", "video: not a recognized video container"},
        {"cut.gif", "gif: truncated file"},  // the probe decodes a GIF, and fails
        {"   ", "nothing to load"},
    };
    for (const auto& [address, text] : cases) {
        SCOPED_TRACE(address);
        loadNow(address);
        EXPECT_EQ(failed(), text);
        EXPECT_EQ(status(), "failed");
        base::MutexLock lock(app().mu);
        EXPECT_FALSE(app().info);
        EXPECT_FALSE(app().clip);
    }
    loadNow("ten.gif");
    EXPECT_EQ(failed(), "");
    EXPECT_EQ(status(), "");
}

TEST_F(Player, AClipTooLargeToHoldDecodedIsRefusedBeforeDecoding) {
    // four.mov with its sample entry claiming 65535 × 65535: four such frames would take
    // 64 GiB.
    std::string mov = fixture("four.mov");
    const size_t entry = mov.find("jpeg", mov.find("stsd"));
    ASSERT_NE(entry, std::string::npos);
    for (size_t i = entry + 28; i < entry + 32; i++) mov[i] = '\xff';
    put("/huge.mov", mov);
    start();
    loadNow("huge.mov");
    EXPECT_EQ(failed(),
              "video: clip too large: 4 frames of 65535×65535 would take 64.0 GiB decoded, more "
              "than 1.0 GiB");
    base::MutexLock lock(app().mu);
    ASSERT_TRUE(app().info);
    EXPECT_EQ(app().info->W, 65535);
    EXPECT_FALSE(app().clip);
}

TEST_F(Player, AStaleLoadNeverReplacesANewerOne) {
    put("/slow.gif", fixture("ten.gif"));
    put("/four.mov", fixture("four.mov"));
    auto gated = std::make_shared<gatedCaller>(*host_, "/slow.gif");
    deskenv::SetSvc(gated);
    start("slow.gif");
    loadNow("four.mov");
    {
        base::MutexLock lock(app().mu);
        EXPECT_EQ(app().loading, 2u);
        ASSERT_TRUE(app().clip);
        EXPECT_EQ(app().clip->Frames.size(), 4u);
    }
    // The first load finishes after the second.
    gated->release();
    for (int i = 0; i < 500 && base::RetiredPending() > 0; i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(base::RetiredPending(), 0u);
    {
        base::MutexLock lock(app().mu);
        ASSERT_TRUE(app().clip);
        EXPECT_EQ(app().clip->Frames.size(), 4u);
        EXPECT_EQ(app().source, "four.mov");
    }
    EXPECT_EQ(p_.window->AnimHz, 4);

    // A result handed over under an older number is dropped as it stands.
    app().finish(1, clipOf(2, 2, {0xff0000}, 1s), std::nullopt, "");
    base::MutexLock lock(app().mu);
    EXPECT_EQ(app().clip->Frames.size(), 4u);
    EXPECT_EQ(app().failed, "");
}

TEST_F(Player, ALoadOutlivingItsWindowLeavesItAlone) {
    put("/slow.gif", fixture("ten.gif"));
    auto gated = std::make_shared<gatedCaller>(*host_, "/slow.gif");
    deskenv::SetSvc(gated);
    start("slow.gif");
    p_.window.reset();
    {
        base::MutexLock lock(app().mu);
        EXPECT_EQ(app().win, nullptr);
    }
    gated->release();
    app().waitLoaded();
    base::MutexLock lock(app().mu);
    EXPECT_TRUE(app().clip);

    // Closing clears it as well.
    auto w = buildPlayerApp("");
    w.window->OnClose();
    base::MutexLock closed(w.app->mu);
    EXPECT_EQ(w.app->win, nullptr);
}

TEST_F(Player, TheLoadingTextShortensTheAddressTo40Characters) {
    start();
    const std::string forty(40, 'a'), fortyOne = std::string(40, 'b') + "c";
    base::MutexLock lock(app().mu);
    app().loadLocked(forty);
    EXPECT_EQ(app().status, "loading " + forty + " …");
    EXPECT_EQ(app().source, forty);
    app().loadLocked(fortyOne);
    EXPECT_EQ(app().status, "loading " + std::string(39, 'b') + "… …");
    EXPECT_EQ(app().loading, 2u);
    EXPECT_FALSE(app().playing);
    EXPECT_EQ(app().pos, 0ns);
}

TEST_F(Player, TypingTheAddressTracksShiftAndCapsLock) {
    put("/clip.gif", fixture("ten.gif"));
    start();
    key(kEnter);
    EXPECT_TRUE(with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.editing; }));
    EXPECT_EQ(with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.headerTextLocked(478); }),
              "_");
    const auto addr = [&] {
        return with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.addr; });
    };
    // Shift held gives capitals until released; Caps Lock turns letters over, also under
    // Shift; a repeat of Caps Lock does not toggle it again; releases type nothing.
    key(kLeftShift);
    key(kA);
    key(kA, 0);
    key(kLeftShift, 0);
    key(kA);
    key(kCapsLock);
    key(kCapsLock, 2);
    key(kCapsLock, 0);
    key(kA);
    key(kRightShift);
    key(kA);
    key(kRightShift, 0);
    key(kCapsLock);
    key(kA, 2);
    EXPECT_EQ(addr(), "AaAaa");
    key(kBackspace);
    key(kBackspace, 2);
    EXPECT_EQ(addr(), "AaA");
    // Esc stops editing without loading.
    key(kEsc);
    EXPECT_FALSE(with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.editing; }));
    EXPECT_EQ(with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.loading; }), 0u);
    // Keys outside editing do not type.
    key(kA);
    EXPECT_EQ(addr(), "AaA");

    key(kEnter);
    for (int i = 0; i < 3; i++) key(kBackspace);
    key(kBackspace);  // nothing left to remove
    for (uint16_t k : {kC, kL, kI, kP, kDot, kG, kI, kF}) key(k);
    EXPECT_EQ(addr(), "clip.gif");
    key(kKPEnter);
    app().waitLoaded();
    EXPECT_FALSE(with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.editing; }));
    EXPECT_EQ(failed(), "");
    EXPECT_EQ(with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.source; }), "clip.gif");

    // Enter on an empty address stops editing and loads nothing.
    with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { a.addr.clear(); });
    key(kEnter);
    key(kEnter);
    EXPECT_FALSE(with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.editing; }));
    EXPECT_EQ(with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.loading; }), 1u);

    // At most 500 bytes are typed; a character removed is a whole one.
    with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { a.addr = std::string(499, 'x'); });
    key(kEnter);
    key(kA);
    key(kA);
    EXPECT_EQ(addr().size(), 500u);
    with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { a.addr = "ké"; });
    key(kBackspace);
    EXPECT_EQ(addr(), "k");
}

TEST_F(Player, PlaybackKeysSeekPauseAndReplay) {
    start();
    // Four frames of 2.5 s: red, green, blue, white.
    give(clipOf(20, 10, {0xff0000, 0x00ff00, 0x0000ff, 0xffffff}, 2500ms));
    EXPECT_TRUE(playing());
    EXPECT_EQ(p_.window->AnimHz, 1);

    setPos(2s);
    key(kLeft);
    EXPECT_EQ(pos(), 0ns);
    setPos(7s);
    key(kRight);
    EXPECT_EQ(pos(), 10s);  // stops at Total
    EXPECT_TRUE(playing());
    setPos(3s);
    key(kRight, 2);
    EXPECT_EQ(pos(), 8s);
    key(kRight, 0);
    EXPECT_EQ(pos(), 8s);
    key(kLeft);
    EXPECT_EQ(pos(), 3s);
    key(kUp);
    EXPECT_EQ(pos(), 0ns);
    EXPECT_TRUE(playing());

    // Down goes to the end and stops; the first frame shows there.
    key(kDown);
    EXPECT_EQ(pos(), 10s);
    EXPECT_FALSE(playing());
    EXPECT_FALSE(p_.window->NeedsRedraw());
    draw();
    EXPECT_EQ(screen_.at(229, 148), 0xffff0000u);
    EXPECT_EQ(footer(), "▶  0:10 / 0:10");
    // Space replays from the start.
    key(kSpace);
    EXPECT_TRUE(playing());
    EXPECT_EQ(pos(), 0ns);
    EXPECT_TRUE(p_.window->NeedsRedraw());
    // Space again pauses where it is.
    setPos(4s);
    key(kSpace);
    EXPECT_FALSE(playing());
    EXPECT_EQ(pos(), 4s);
    draw();
    EXPECT_EQ(screen_.at(229, 148), 0xff00ff00u);
    EXPECT_EQ(footer(), "▶  0:04 / 0:10");
}

TEST_F(Player, TickAdvancesWhilePlayingAndStopsAtTheEnd) {
    start();
    give(clipOf(2, 2, {0xff0000, 0x0000ff}, 500ms));
    const auto t0 = playerClock::now();
    base::MutexLock lock(app().mu);
    app().last = playerClock::time_point{};
    app().tickLocked(t0);
    EXPECT_EQ(app().pos, 0ns);  // no previous advance to count from
    app().tickLocked(t0 + 300ms);
    EXPECT_EQ(app().pos, 300ms);
    EXPECT_EQ(app().clip->FrameAt(app().pos), app().clip->Frames.data());
    app().tickLocked(t0 + 600ms);
    EXPECT_EQ(app().clip->FrameAt(app().pos), &app().clip->Frames[1]);
    // A pause does not count.
    app().playing = false;
    app().tickLocked(t0 + 5s);
    EXPECT_EQ(app().pos, 600ms);
    EXPECT_EQ(app().last, t0 + 5s);
    app().playing = true;
    app().tickLocked(t0 + 5s + 100ms);
    EXPECT_EQ(app().pos, 700ms);
    app().tickLocked(t0 + 9s);
    EXPECT_EQ(app().pos, 1s);
    EXPECT_FALSE(app().playing);
    // At the end the position wraps to the first frame.
    EXPECT_EQ(app().clip->FrameAt(app().pos), app().clip->Frames.data());
}

TEST_F(Player, SpaceWithoutAClipStillTogglesPlaying) {
    start();
    key(kSpace);
    EXPECT_TRUE(playing());
    EXPECT_TRUE(p_.window->NeedsRedraw());
    EXPECT_EQ(footer(), "❚❚  type a URL or a path, then Enter");
    // Seeking keys do nothing without a clip.
    key(kRight);
    key(kDown);
    EXPECT_EQ(pos(), 0ns);
    EXPECT_TRUE(playing());
    key(kSpace);
    EXPECT_FALSE(playing());
    EXPECT_FALSE(p_.window->NeedsRedraw());
    EXPECT_EQ(footer(), "▶  type a URL or a path, then Enter");
}

TEST_F(Player, ClicksEditSeekOnTheTrackAndToggle) {
    start();
    give(clipOf(20, 10, {0xff0000, 0x0000ff}, 5s));
    draw();
    // A click at a quarter of the track's 462 pixels from x 8 moves to a quarter of Total.
    setPlaying(false);
    p_.window->OnClick(8 + 462 / 4, kContentH - 10);
    EXPECT_EQ(pos(), base::Duration{static_cast<int64_t>(115.0 / 462 * 10e9)});
    EXPECT_NEAR(std::chrono::duration<double>(pos()).count(), 2.5, 0.02);
    EXPECT_FALSE(playing());
    // Left of the track nothing moves; past its end the position is Total.
    p_.window->OnClick(3, kContentH - 1);
    EXPECT_NEAR(std::chrono::duration<double>(pos()).count(), 2.5, 0.02);
    p_.window->OnClick(kContentW - 1, kContentH - 26);
    EXPECT_EQ(pos(), 10s);
    EXPECT_FALSE(playing());

    // A click in the picture toggles playing.
    p_.window->OnClick(200, 100);
    EXPECT_TRUE(playing());
    p_.window->OnClick(200, kContentH - 27);
    EXPECT_FALSE(playing());
    // A click in the header starts editing.
    p_.window->OnClick(300, 19);
    EXPECT_TRUE(with([](playerApp& a) NO_THREAD_SAFETY_ANALYSIS { return a.editing; }));
    EXPECT_FALSE(playing());

    // Without a clip the footer band toggles like the picture.
    start();
    p_.window->OnClick(100, kContentH - 5);
    EXPECT_TRUE(playing());
}

TEST_F(Player, ClicksOnTheTrackFollowTheDrawnWidth) {
    start();
    give(clipOf(4, 4, {0xff0000}, 8s));
    Screen narrow(216, 150);
    wm::Canvas c = narrow.canvas();
    p_.window->Draw(c);
    // 200 pixels of track: x 58 is a quarter.
    p_.window->OnClick(58, 149);
    EXPECT_EQ(pos(), 2s);
}

TEST_F(Player, DrawsTheFrameFittedAndTheProgress) {
    start();
    // 956 × 100, red left half and blue right half, is fitted to 478 × 50 at
    // (0, (267 − 50) / 2 + 20) = (0, 128).
    video::Clip wide = clipOf(956, 100, {0xff0000}, 10s);
    for (int y = 0; y < 100; y++) {
        for (int x = 478; x < 956; x++) {
            uint8_t* p = wide.Frames[0].At(x, y);
            p[0] = 0;
            p[2] = 0xff;
        }
    }
    give(std::move(wide));
    setPlaying(false);
    setPos(2500ms);
    draw();
    EXPECT_EQ(screen_.count(0, 20, kContentW, 267, 0xffff0000u), 239 * 50);
    EXPECT_EQ(screen_.count(0, 20, kContentW, 267, 0xff0000ffu), 239 * 50);
    EXPECT_EQ(screen_.at(0, 128), 0xffff0000u);
    EXPECT_EQ(screen_.at(477, 177), 0xff0000ffu);
    EXPECT_EQ(screen_.at(0, 127), pc::kBackground);
    EXPECT_EQ(screen_.at(477, 178), pc::kBackground);

    // The footer: its top line at 287 in the track colour, the 5-row track at (8, 293), 462
    // wide, its first quarter (115 pixels) in the accent.
    const int top = kContentH - 26, track = kContentH - 20;
    EXPECT_EQ(screen_.count(0, top, kContentW, 1, pc::kTrack), kContentW);
    EXPECT_EQ(screen_.count(8, track, 462, 5, pc::kAccent), 115 * 5);
    EXPECT_EQ(screen_.count(8 + 115, track, 462 - 115, 5, pc::kTrack), (462 - 115) * 5);
    EXPECT_EQ(screen_.at(7, track), pc::kBar);
    EXPECT_EQ(screen_.at(470, track), pc::kBar);
    EXPECT_EQ(screen_.at(8, track - 1), pc::kBar);
    EXPECT_EQ(screen_.at(8, track + 5), pc::kBar);

    // A small frame is centred unscaled: 20 × 10 at (229, 148).
    give(clipOf(20, 10, {0x00ff00}, 1s));
    setPlaying(false);
    draw();
    EXPECT_EQ(screen_.count(0, 20, kContentW, 267, 0xff00ff00u), 200);
    EXPECT_EQ(screen_.at(229, 148), 0xff00ff00u);
    EXPECT_EQ(screen_.at(248, 157), 0xff00ff00u);
    EXPECT_EQ(screen_.at(228, 148), pc::kBackground);
    EXPECT_EQ(screen_.at(229, 158), pc::kBackground);
    // At the start nothing of the track is in the accent.
    EXPECT_EQ(screen_.count(8, track, 462, 5, pc::kAccent), 0);
}

TEST_F(Player, HeaderAndFooterTextsAreShortenedToTheWidth) {
    start();
    base::MutexLock lock(app().mu);
    app().addr = std::string(100, 'u');
    // (478 − 16) / 6 = 77 characters.
    EXPECT_EQ(app().headerTextLocked(478), std::string(76, 'u') + "…");
    app().editing = true;
    EXPECT_EQ(app().headerTextLocked(478), std::string(76, 'u') + "…");
    app().addr = "abc";
    EXPECT_EQ(app().headerTextLocked(478), "abc_");
    EXPECT_EQ(app().headerTextLocked(22), "a");  // a limit of 1 keeps one character
    EXPECT_EQ(app().headerTextLocked(21), "");   // 0 shows nothing
    app().status = std::string(100, 's');
    EXPECT_EQ(app().footerTextLocked(478), "▶  " + std::string(73, 's') + "…");
}

// A web address is downloaded; a relative one with a dot and a slash counts as one.
TEST_F(Player, PlaysAClipServedOverHTTP) {
    const std::string python = fetch::testing::findProgram({"/usr/bin/python3"});
    if (python.empty()) GTEST_SKIP() << "python3 is not installed";
    fetch::testing::Peer server({python, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                 "--directory", ZELKO_TESTDATA});
    ASSERT_TRUE(server.Started());
    // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
    const auto line = server.WaitLine("Serving HTTP", 10s);
    ASSERT_TRUE(line);
    const std::string rest = line->substr(line->find(" port ") + 6);
    const std::string host = "127.0.0.1:" + rest.substr(0, rest.find(' '));

    start();
    loadNow(host + "/ten.gif");
    EXPECT_EQ(failed(), "");
    EXPECT_EQ(p_.window->AnimHz, 10);
    {
        base::MutexLock lock(app().mu);
        ASSERT_TRUE(app().clip);
        EXPECT_EQ(app().clip->Frames.size(), 10u);
    }
    loadNow("http://" + host + "/missing.gif");
    EXPECT_EQ(failed(), "http://" + host + "/missing.gif: 404 File not found");
    EXPECT_EQ(status(), "failed");
}

}  // namespace
}  // namespace zelko::mediaapps::internal
