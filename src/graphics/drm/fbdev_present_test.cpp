/*
 * Runs the shadow-name check and the presenter against a fake kernel that stands in for card 0.
 * The presenter cases set up a card, open it through OpenFBDEVPresent and then read the fake's
 * record of calls, open files and dirty requests. The fake has to be in place before the open,
 * because the presenter keeps the kernel it was opened on.
 */
#include "graphics/drm/fbdev_present.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "base/testing.h"
#include "graphics/drm/internal/fake_kernel_testing.h"

namespace zelko::drm {
namespace {

using base::testing::HasErrorText;
using internal::FakeCard;

TEST(ShadowFBDriver, NamesThatNeedDirtyFB) {
    struct {
        const char* name;
        bool want;
    } cases[] = {
        {"simpledrmdrmfb", true},  {"i915drmfb", true}, {"amdgpuDRMfb", true},
        {"virtio_gpudrmfb", true}, {"BOCHS", true},     {"Simple-Framebuffer", true},
        {"efifb", false},          {"vesafb", false},   {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ShadowFBDriver(c.name), c.want) << c.name;
}

// Card 0 with one framebuffer of its own.
FakeCard shadowCard() {
    // Two ids, so that marking the first, 42, can be told from marking the second.
    FakeCard c;
    c.fbs = {42, 43};
    return c;
}

// Members are destroyed in reverse order, so the scope ends before the kernel it refers to.
struct fakeKernel {
    internal::FakeKernel k;
    internal::ScopedKernel scope{k};
};

TEST(FBDEVPresent, OpenFailuresLeaveTheCardClosed) {
    struct {
        const char* name;
        bool exists;
        FakeCard card;
        const char* want;
        // DROP_MASTER calls expected: 0 when master was never taken, 1 when the open failed after
        // taking it.
        int dropped;
    } cases[] = {
        {"no card", false, {}, "open /dev/dri/card0: no such file or directory", 0},
        {"master refused", true,
         [] {
             auto c = shadowCard();
             c.masterErr = EACCES;
             return c;
         }(),
         "drm: set master: permission denied", 0},
        {"no framebuffers", true, {}, "drm: no primary fb: no framebuffers", 1},
        {"resources", true,
         [] {
             auto c = shadowCard();
             c.goodResources = 0;
             return c;
         }(),
         "drm: no primary fb: get resources", 1},
        {"framebuffer ids", true,
         [] {
             auto c = shadowCard();
             // One good answer lets the count be read, so it is the second request, for the ids,
             // that fails.
             c.goodResources = 1;
             return c;
         }(),
         "drm: no primary fb: get fb ids", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeKernel fake;
        if (c.exists) fake.k.cards["/dev/dri/card0"] = c.card;
        EXPECT_THAT(OpenFBDEVPresent(), HasErrorText(c.want));
        EXPECT_EQ(fake.k.OpenFiles(), 0);
        EXPECT_EQ(fake.k.Count("DROP_MASTER"), c.dropped);
    }
}

TEST(FBDEVPresent, MarksThePrimaryFramebufferDirty) {
    fakeKernel fake;
    internal::FakeKernel& k = fake.k;
    k.cards["/dev/dri/card0"] = shadowCard();
    k.cards["/dev/dri/card0"].claimedFbs = 1u << 31;  // a count read must not size an array
    ASSERT_OK_AND_ASSIGN(auto p, OpenFBDEVPresent());

    p->DirtyRect(10, 20, 30, 40);
    p->DirtyRect(0, 0, 0, 5);
    p->DirtyRect(0, 0, 5, 0);
    p->DirtyRect(0, 0, -1, 5);
    p->DirtyRect(INT_MAX, 0, 1, 1);  // the corners wrap to 16 bits, without overflow on the way
    p->DirtyFull();
    // Six calls, three requests: the two rectangles with area and the full one. The three empty
    // rectangles send nothing.
    ASSERT_EQ(k.dirties.size(), 3u);
    for (const auto& d : k.dirties) EXPECT_EQ(d.fb, 42u);
    ASSERT_EQ(k.dirties[0].clips.size(), 1u);
    const internal::ClipRect& r = k.dirties[0].clips[0];
    EXPECT_EQ((std::vector<int>{r.x1, r.y1, r.x2, r.y2}), (std::vector<int>{10, 20, 40, 60}));
    ASSERT_EQ(k.dirties[1].clips.size(), 1u);
    // INT_MAX is 0x7FFFFFFF, whose low 16 bits are 0xFFFF; one more is 0x80000000, whose low 16
    // bits are 0.
    EXPECT_EQ(k.dirties[1].clips[0].x1, 0xFFFF);
    EXPECT_EQ(k.dirties[1].clips[0].x2, 0);
    EXPECT_TRUE(k.dirties[2].clips.empty());

    p->Close();
    EXPECT_EQ(k.OpenFiles(), 0);
    // Counted after the first Close, so a later call that reached the kernel would show.
    const size_t calls = k.calls.size();
    p->Close();
    p->DirtyRect(0, 0, 5, 5);
    p->DirtyFull();
    EXPECT_EQ(k.calls.size(), calls);
    EXPECT_EQ(k.Count("close"), 1);
    EXPECT_EQ(k.Count("DROP_MASTER"), 1);
}

TEST(FBDEVPresent, DroppingItReleasesTheCard) {
    fakeKernel fake;
    fake.k.cards["/dev/dri/card0"] = shadowCard();
    ASSERT_OK_AND_ASSIGN(auto p, OpenFBDEVPresent());
    p.reset();
    EXPECT_EQ(fake.k.OpenFiles(), 0);
    EXPECT_EQ(fake.k.Count("DROP_MASTER"), 1);
}

}  // namespace
}  // namespace zelko::drm
