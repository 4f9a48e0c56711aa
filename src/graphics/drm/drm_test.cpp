/*
 * Runs Open, DirtyRect and Close of the DRM surface against a fake kernel, checking both what the
 * caller gets and which requests reached the card. A test describes a card as plain data, stores
 * it in the fake's `cards` under a device path, opens that path and then reads the fake's records
 * (`setCrtcs`, `dirties`, `calls`) or its counts of open files, mappings and buffers. Open picks
 * up the current kernel and the Surface keeps a pointer to it for later requests. The fake
 * therefore has to be installed before Open and outlive the Surface, which is why it is declared
 * ahead of the Surface or lives in the fixture.
 */
#include "graphics/drm/drm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "base/testing.h"
#include "graphics/drm/internal/fake_kernel_testing.h"

namespace zelko::drm {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using internal::FakeCard;
using internal::FakeConnector;
using internal::FakeCrtc;
using internal::FakeEncoder;
using internal::FakeMode;
using internal::ModeInfo;
using ::testing::ElementsAre;

// The ids differ from one another, so an id put in the wrong field of a request shows up as a
// mismatch. The console's framebuffer id also stays clear of the ids the fake hands out, which
// start at 500.
constexpr uint32_t kConnector = 10, kEncoder = 20, kCrtc = 30, kConsoleFB = 7;

// One connector on one encoder driving one CRTC, which shows the console's framebuffer.
FakeCard oneOutput(std::vector<ModeInfo> modes) {
    FakeCard c;
    c.connectors = {
        FakeConnector{.id = kConnector, .modes = std::move(modes), .encoder = kEncoder}};
    // The encoder already names its CRTC, so crtcForEncoder returns that id without looking at the
    // mask. Bit 0 of the mask would mean the first entry of c.crtcs.
    c.encoders = {FakeEncoder{.id = kEncoder, .crtc = kCrtc, .possibleCrtcs = 1}};
    c.crtcs = {
        FakeCrtc{.id = kCrtc, .fb = kConsoleFB, .modeValid = true, .mode = FakeMode(640, 480, 60)}};
    // The fake refuses SETCRTC for a framebuffer the card does not list. Without this entry the
    // restore in Close would fail, and Close ignores that result.
    c.fbs = {kConsoleFB};
    return c;
}

// Nothing of the card is left open, mapped or allocated.
void expectReleased(const internal::FakeKernel& k) {
    EXPECT_EQ(k.OpenFiles(), 0);
    EXPECT_EQ(k.Mappings(), 0);
    // Buffers also counts what disappeared merely because its file was closed, so a missing RMFB
    // or DESTROY_DUMB is still caught after the card is closed.
    EXPECT_EQ(k.Buffers(), 0);
}

// A fake kernel installed for one test, or for one case of a table.
struct fakeKernel {
    // Members are built in order and destroyed in reverse: k has to come before scope, which is
    // given a reference to it.
    internal::FakeKernel k;
    internal::ScopedKernel scope{k};
};

// Fixture for tests that need one fake. Tests that loop over cases create a fakeKernel per round
// instead, so recorded calls and counts start from nothing.
class DRMTest : public ::testing::Test {
  protected:
    fakeKernel fake_;
    internal::FakeKernel& k = fake_.k;
};

// goodQueries = 1 lets findOutput's count query through and fails the list query of pickBestMode,
// which gives the built-in mode. A claimed count of 1u << 31 is over kMaxModes and gives the same.
// In the growing list the first query counts 1 mode, the second finds 2 and comes back unfilled,
// and the third has room for both and yields 1280x720 at 75 Hz.
TEST(DRM, ChoosesTheFirstModeOfTheHighestRefreshRate) {
    struct {
        const char* name;
        FakeConnector conn;
        int w, h, rate;
    } cases[] = {
        {"75 Hz wins whatever its size",
         {.modes = {FakeMode(1920, 1080, 60), FakeMode(1280, 1024, 75), FakeMode(2560, 1440, 60)}},
         1280,
         1024,
         75},
        {"first of several 60 Hz modes",
         {.modes = {FakeMode(1024, 768, 60), FakeMode(1920, 1080, 60), FakeMode(800, 600, 60)}},
         1024,
         768,
         60},
        {"mode query fails after the first count",
         {.modes = {FakeMode(1024, 768, 75)}, .goodQueries = 1},
         1920,
         1080,
         60},
        {"a mode count beyond reason",
         {.modes = {FakeMode(1024, 768, 75)}, .claimedModes = 1u << 31},
         1920,
         1080,
         60},
        {"a mode list that grows between the two queries",
         {.modes = {FakeMode(800, 600, 60)}, .lateModes = {FakeMode(1280, 720, 75)}},
         1280,
         720,
         75},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeKernel fake;
        internal::FakeKernel& k = fake.k;
        // The connector made here is replaced by the case's own, which needs the same id and
        // encoder to lead to kCrtc.
        FakeCard card = oneOutput({});
        c.conn.id = kConnector;
        c.conn.encoder = kEncoder;
        card.connectors = {c.conn};
        k.cards["/dev/dri/card0"] = card;

        ASSERT_OK_AND_ASSIGN(auto s, Open("/dev/dri/card0"));
        EXPECT_EQ(s->W, c.w);
        EXPECT_EQ(s->H, c.h);
        EXPECT_EQ(s->Rate, c.rate);
        // A lower bound, since rows may be padded: the fake rounds them up to a multiple of 64
        // bytes.
        EXPECT_GE(s->Pitch, c.w * 4);
        EXPECT_GE(s->Mem.size(), size_t(s->Pitch) * s->H);
        // Close has not run yet, so the one mode set recorded is Open's; the restore would be a
        // second.
        ASSERT_EQ(k.setCrtcs.size(), 1u);
        EXPECT_EQ(k.setCrtcs[0].crtc, kCrtc);
        EXPECT_THAT(k.setCrtcs[0].connectors, ElementsAre(kConnector));
        EXPECT_TRUE(k.setCrtcs[0].modeValid);
        EXPECT_EQ(k.setCrtcs[0].mode.hdisplay, c.w);
        EXPECT_EQ(k.setCrtcs[0].mode.vrefresh, uint32_t(c.rate));
        s->Mem[s->Mem.size() - 1] = 1;  // the whole mapping is writable
        // Closed by hand so that the result is checked and the release can be counted while s is
        // still in scope.
        EXPECT_THAT(s->Close(), IsOk());
        expectReleased(k);
    }
}

// The Surface exposes just size and rate, so the full timing is read from the mode that reached
// SETCRTC.
TEST_F(DRMTest, BuiltInModeIsTheStandard1080p60) {
    k.cards["/dev/dri/card0"] = oneOutput({FakeMode(1024, 768, 60)});
    k.cards["/dev/dri/card0"].connectors[0].goodQueries = 1;
    ASSERT_OK_AND_ASSIGN(auto s, Open("/dev/dri/card0"));
    ASSERT_EQ(k.setCrtcs.size(), 1u);
    const ModeInfo& m = k.setCrtcs[0].mode;
    // The clock is in kHz: 148,500,000 pixels a second over 2200 x 1125 pixels a frame is exactly
    // 60 Hz.
    EXPECT_EQ(m.clock, 148500u);
    EXPECT_EQ((std::vector<int>{m.hdisplay, m.hsyncStart, m.hsyncEnd, m.htotal, m.hskew}),
              (std::vector<int>{1920, 2008, 2052, 2200, 0}));
    EXPECT_EQ((std::vector<int>{m.vdisplay, m.vsyncStart, m.vsyncEnd, m.vtotal, m.vscan}),
              (std::vector<int>{1080, 1084, 1089, 1125, 0}));
    EXPECT_EQ(m.vrefresh, 60u);
    EXPECT_STREQ(m.name, "1920x1080");
}

// The cases follow the order of the steps in openCard and setUp, with one step failing in each. A
// later failure has more to undo: after a refused SETCRTC the framebuffer, the mapping and the
// buffer all have to go.
TEST(DRM, OpenFailuresReleaseEverything) {
    const std::vector<ModeInfo> modes = {FakeMode(1024, 768, 60)};
    struct {
        const char* name;
        FakeCard card;
        const char* want;
        bool tookMaster;
    } cases[] = {
        {"set master refused",
         [&] {
             auto c = oneOutput(modes);
             // An error other than EBUSY, which has a message of its own.
             c.masterErr = EACCES;
             return c;
         }(),
         "drm: set master on /dev/dri/card0: permission denied", false},
        {"resources",
         [&] {
             auto c = oneOutput(modes);
             // The first GETRESOURCES, which asks for the counts, already fails.
             c.goodResources = 0;
             return c;
         }(),
         "drm: get resources failed", true},
        {"resource ids",
         [&] {
             auto c = oneOutput(modes);
             // The counts arrive and the second GETRESOURCES, which fetches the ids, fails.
             c.goodResources = 1;
             return c;
         }(),
         "drm: get resource IDs failed", true},
        {"no connectors",
         [&] {
             auto c = oneOutput(modes);
             c.connectors.clear();
             return c;
         }(),
         "drm: no outputs (0 connectors, 1 CRTCs)", true},
        {"no CRTCs",
         [&] {
             auto c = oneOutput(modes);
             c.crtcs.clear();
             return c;
         }(),
         "drm: no outputs (1 connectors, 0 CRTCs)", true},
        {"connector without modes", oneOutput({}), "drm: no connected output with a usable CRTC",
         true},
        {"encoder that can drive no CRTC",
         [&] {
             auto c = oneOutput(modes);
             // With a current CRTC the mask would not be consulted. Now it is: the card has one
             // CRTC, so just bit 0 is tested, and 0b10 leaves it clear.
             c.encoders[0].crtc = 0;
             c.encoders[0].possibleCrtcs = 0b10;  // a CRTC the card does not have
             return c;
         }(),
         "drm: no connected output with a usable CRTC", true},
        {"create dumb",
         [&] {
             auto c = oneOutput(modes);
             c.failCreateDumb = true;
             return c;
         }(),
         "drm: create dumb buffer failed", true},
        {"map dumb",
         [&] {
             auto c = oneOutput(modes);
             c.failMapDumb = true;
             return c;
         }(),
         "drm: map dumb buffer failed", true},
        {"mmap",
         [&] {
             auto c = oneOutput(modes);
             c.failMmap = true;
             return c;
         }(),
         "drm: mmap dumb buffer: cannot allocate memory", true},
        {"add framebuffer",
         [&] {
             auto c = oneOutput(modes);
             c.failAddFB = true;
             return c;
         }(),
         "drm: add framebuffer failed", true},
        {"built-in mode refused by the CRTC",
         [&] {
             auto c = oneOutput(modes);
             // The list query fails, so the mode that the CRTC refuses is the built-in one and not
             // the card's 1024x768.
             c.connectors[0].goodQueries = 1;
             c.refuseSetCrtc = true;
             return c;
         }(),
         "drm: set CRTC failed (mode not supported?)", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeKernel fake;
        internal::FakeKernel& k = fake.k;
        k.cards["/dev/dri/card0"] = c.card;
        EXPECT_THAT(Open("/dev/dri/card0"), HasErrorText(c.want));
        // When SET_MASTER itself is refused there is no master to drop, and openCard just closes
        // the descriptor.
        EXPECT_EQ(k.Count("DROP_MASTER"), c.tookMaster ? 1 : 0);
        expectReleased(k);
        // The case without CRTCs has no element 0 to look at. In the others the console's
        // framebuffer must still be on the CRTC.
        EXPECT_TRUE(k.cards["/dev/dri/card0"].crtcs.empty() ||
                    k.cards["/dev/dri/card0"].crtcs[0].fb == kConsoleFB);
    }
}

TEST_F(DRMTest, DefaultPathTriesCardOneWhenCardZeroIsBusy) {
    k.cards["/dev/dri/card0"] = oneOutput({FakeMode(1024, 768, 60)});
    // A second descriptor on the same card stands for the compositor. While it is master,
    // SET_MASTER from another descriptor gives EBUSY.
    const int compositor = k.Open("/dev/dri/card0", 0);
    ASSERT_EQ(k.Ioctl(compositor, internal::kSetMaster, nullptr), 0);

    // Only the named card is tried.
    EXPECT_THAT(Open("/dev/dri/card0"),
                HasErrorText("drm: /dev/dri/card0 busy (a compositor holds DRM master)"));
    EXPECT_EQ(k.Count("open /dev/dri/card1"), 0);

    // Without a name, card 1's error is the one returned when it fails too ...
    EXPECT_THAT(Open(""), HasErrorText("drm: open /dev/dri/card1: no such file or directory"));

    // ... and card 1 is used when it opens.
    k.cards["/dev/dri/card1"] = oneOutput({FakeMode(800, 600, 60)});
    ASSERT_OK_AND_ASSIGN(auto s, Open(""));
    EXPECT_EQ(s->W, 800);
    EXPECT_THAT(s->Close(), IsOk());
    // OpenFiles counts the compositor's descriptor too, so it has to go before the release check.
    EXPECT_EQ(k.Close(compositor), 0);
    expectReleased(k);
}

TEST_F(DRMTest, ConnectorWithoutEncoderUsesTheFirstPossibleOneWithACRTC) {
    FakeCard card = oneOutput({FakeMode(1024, 768, 60)});
    // Without a current encoder, encoderCandidates fetches the connector's list and findOutput
    // tries it in order.
    card.connectors[0].encoder = 0;
    card.connectors[0].encoders = {21, 22, 23, 24};
    card.crtcs = {FakeCrtc{.id = 30}, FakeCrtc{.id = 31}, FakeCrtc{.id = 32}};
    card.encoders = {
        // 21 is not on the card: GETENCODER fails.
        FakeEncoder{.id = 22, .possibleCrtcs = 1u << 5},  // beyond the card's CRTCs
        FakeEncoder{.id = 23, .possibleCrtcs = 0b110},    // can take CRTC 31 (or 32)
        FakeEncoder{.id = 24, .crtc = 30},
    };
    k.cards["/dev/dri/card0"] = card;
    ASSERT_OK_AND_ASSIGN(auto s, Open("/dev/dri/card0"));
    ASSERT_EQ(k.setCrtcs.size(), 1u);
    // Encoder 23 is the first to yield a CRTC: bit 0 of 0b110 is clear and bit 1 selects the
    // second listed id, 31. Encoder 24 comes later and is not asked, although it already has a
    // CRTC.
    EXPECT_EQ(k.setCrtcs[0].crtc, 31u);
}

TEST_F(DRMTest, CountsBeyondReasonSizeNoArray) {
    k.cards["/dev/dri/card0"] = oneOutput({FakeMode(1024, 768, 60)});
    // Sized by this count, an id list would take about 16 GiB. findOutput caps both lists at 256;
    // the fake writes the one real id to each, and the connector entries left at 0 are skipped.
    k.cards["/dev/dri/card0"].claimedOutputs = 0xFFFFFFFF;
    ASSERT_OK_AND_ASSIGN(auto s, Open("/dev/dri/card0"));
    EXPECT_EQ(s->W, 1024);
}

TEST_F(DRMTest, DirtyRectClipsAndFlushesWholeFromNinetyPercent) {
    k.cards["/dev/dri/card0"] = oneOutput({FakeMode(10, 10, 60)});
    ASSERT_OK_AND_ASSIGN(auto s, Open("/dev/dri/card0"));
    ASSERT_EQ(s->W * s->H, 100);  // the threshold is 90 pixels
    const uint32_t fb = k.setCrtcs[0].fb;
    // An entry with no clips means one request for the whole buffer; an empty `want` means no
    // request at all. Clips are corners with an exclusive end: 10x8 is 80 pixels, under 90, and
    // sends a clip, while 10x9 reaches 90 and sends none. From (-3, -2) a 6x5 rectangle keeps 3x3
    // at the origin. The INT_MIN and INT_MAX rows would overflow if edges were added as int.
    struct {
        int x, y, w, h;
        std::vector<internal::FakeDirty> want;
    } cases[] = {
        {0, 0, 10, 8, {{fb, {{0, 0, 10, 8}}}}},
        {0, 0, 10, 9, {{fb, {}}}},
        {-5, -5, 30, 30, {{fb, {}}}},
        {-3, -2, 6, 5, {{fb, {{0, 0, 3, 3}}}}},
        {7, 8, 10, 10, {{fb, {{7, 8, 10, 10}}}}},
        {2, 3, INT_MAX, INT_MAX, {{fb, {{2, 3, 10, 10}}}}},
        {10, 0, 5, 5, {}},
        {-5, 0, 5, 5, {}},
        {0, 10, 1, 1, {}},
        {INT_MIN, 0, INT_MAX, 1, {}},
        {0, 0, 0, 5, {}},
        {0, 0, 5, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        // The cases share one Surface, so the requests of the previous one are dropped first.
        k.dirties.clear();
        s->DirtyRect(c.x, c.y, c.w, c.h);
        ASSERT_EQ(k.dirties.size(), c.want.size());
        if (c.want.empty()) continue;
        EXPECT_EQ(k.dirties[0].fb, fb);
        ASSERT_EQ(k.dirties[0].clips.size(), c.want[0].clips.size());
        for (size_t i = 0; i < c.want[0].clips.size(); i++) {
            const auto& got = k.dirties[0].clips[i];
            const auto& want = c.want[0].clips[i];
            EXPECT_EQ((std::vector<int>{got.x1, got.y1, got.x2, got.y2}),
                      (std::vector<int>{want.x1, want.y1, want.x2, want.y2}));
        }
    }
}

TEST(DRM, CloseBringsTheEarlierCRTCBackBeforeReleasingTheBuffer) {
    for (bool consoleShown : {true, false}) {
        SCOPED_TRACE(consoleShown ? "console shown" : "CRTC off");
        fakeKernel fake;
        internal::FakeKernel& k = fake.k;
        FakeCard card = oneOutput({FakeMode(1024, 768, 60)});
        // With modeValid 0 in the saved configuration there is nothing to show again, and Close
        // skips the restore.
        card.crtcs[0].modeValid = consoleShown;
        // An offset other than 0 makes a restore that loses x or y visible.
        card.crtcs[0].x = 4;
        card.crtcs[0].y = 2;
        k.cards["/dev/dri/card0"] = card;
        ASSERT_OK_AND_ASSIGN(auto s, Open("/dev/dri/card0"));
        EXPECT_THAT(s->Close(), IsOk());
        EXPECT_TRUE(s->Mem.empty());
        expectReleased(k);

        const FakeCrtc& after = k.cards["/dev/dri/card0"].crtcs[0];
        if (!consoleShown) {
            EXPECT_EQ(k.setCrtcs.size(), 1u);
            continue;
        }
        ASSERT_EQ(k.setCrtcs.size(), 2u);
        // Entry 0 is the mode set by Open, entry 1 the restore by Close.
        const internal::FakeSetCrtc& restore = k.setCrtcs[1];
        EXPECT_EQ(restore.crtc, kCrtc);
        EXPECT_EQ(restore.fb, kConsoleFB);
        EXPECT_EQ((std::vector<uint32_t>{restore.x, restore.y}), (std::vector<uint32_t>{4, 2}));
        EXPECT_THAT(restore.connectors, ElementsAre(kConnector));
        EXPECT_TRUE(restore.modeValid);
        EXPECT_STREQ(restore.mode.name, "640x480");
        EXPECT_EQ(after.fb, kConsoleFB);
        EXPECT_TRUE(after.modeValid);

        // Restore, then RMFB, unmap, DESTROY_DUMB, DROP_MASTER, close.
        const auto last = std::find(k.calls.rbegin(), k.calls.rend(), "SETCRTC").base() - 1;
        // RMFB turns off a CRTC that still shows the buffer, so the restore has to precede it.
        // `last` is the final SETCRTC: base() of the reverse iterator points one past the match,
        // hence the - 1.
        EXPECT_THAT(
            std::vector<std::string>(last, k.calls.end()),
            ElementsAre("SETCRTC", "RMFB", "munmap", "DESTROY_DUMB", "DROP_MASTER", "close"));
    }
}

TEST_F(DRMTest, CloseTwiceClosesOnce) {
    k.cards["/dev/dri/card0"] = oneOutput({FakeMode(1024, 768, 60)});
    ASSERT_OK_AND_ASSIGN(auto s, Open("/dev/dri/card0"));
    EXPECT_THAT(s->Close(), IsOk());
    // Close sets the descriptor to -1, and both Close and DirtyRect return early on that, so the
    // number of recorded calls must not grow.
    const size_t calls = k.calls.size();
    EXPECT_THAT(s->Close(), IsOk());
    s->DirtyRect(0, 0, 5, 5);
    EXPECT_EQ(k.calls.size(), calls);
    EXPECT_EQ(k.Count("close"), 1);
}

TEST_F(DRMTest, CloseGivesTheCardsCloseError) {
    k.cards["/dev/dri/card0"] = oneOutput({FakeMode(1024, 768, 60)});
    k.cards["/dev/dri/card0"].closeErr = EIO;
    ASSERT_OK_AND_ASSIGN(auto s, Open("/dev/dri/card0"));
    EXPECT_THAT(s->Close(), HasErrorText("drm: close /dev/dri/card0: input/output error"));
    // The descriptor was marked closed before the error was reported, so the error is given once
    // and a second Close has nothing left to do.
    EXPECT_THAT(s->Close(), IsOk());
    expectReleased(k);
}

TEST_F(DRMTest, DroppingASurfaceClosesIt) {
    k.cards["/dev/dri/card0"] = oneOutput({FakeMode(1024, 768, 60)});
    ASSERT_OK_AND_ASSIGN(auto s, Open("/dev/dri/card0"));
    // The destructor runs Close and discards its result, so the console comes back here as well.
    s.reset();
    expectReleased(k);
    EXPECT_EQ(k.cards["/dev/dri/card0"].crtcs[0].fb, kConsoleFB);
}

}  // namespace
}  // namespace zelko::drm
