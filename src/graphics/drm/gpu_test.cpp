/*
 * Runs the GPU probe, the two self-tests and the diagnostic against an in-memory fake kernel, so
 * no real device is needed. A test first describes device nodes, sysfs files and a kernel log in
 * tables on the fake, then calls the function and compares its result or error text word for word.
 * What the fake recorded on the way, such as submissions, poll timeouts and writes, shows how the
 * result was reached. Setup has to come before the call it is meant for, and the release counts
 * are read after it.
 */
#include "graphics/drm/gpu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/testing.h"
#include "graphics/drm/internal/fake_kernel_testing.h"

namespace zelko::drm {
namespace {

using base::testing::HasErrorText;
using internal::FakeCard;
using internal::FakeFence;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kRender = "/dev/dri/renderD128";
constexpr const char* kRender2 = "/dev/dri/renderD129";
// This node is tried last by ProbeGPU and GEMSelfTest, so when no node serves, the error they
// return is the one from here.
constexpr const char* kCard = "/dev/dri/card0";
constexpr const char* kDebug = "/sys/module/drm/parameters/debug";

// The baseline card that succeeds in all the calls under test; cases copy it and change one thing.
// Parameter 4 is the chipset id, while 11 and 17 feed HasBLT and HasLLC, which turn false when
// both are left out.
FakeCard i915() {
    FakeCard c;
    c.params = {{4, 0x3e92}, {11, 1}, {17, 1}};
    return c;
}

// With `gem` off, buffer and context creation fail with "invalid argument". A card made here is
// therefore turned down both by code that checks the driver name and by code that just tries
// GEM_CREATE.
FakeCard other(const char* driver) {
    FakeCard c;
    c.driver = driver;
    c.gem = false;
    return c;
}

// `scope` refers to `k`, so `k` must be declared first: members are destroyed in reverse order,
// and the fake then outlives the scope that uses it.
struct fakeKernel {
    internal::FakeKernel k;
    internal::ScopedKernel scope{k};

    // Every node, mapping and buffer a call made is released by the time it returns.
    void ExpectReleased() const {
        EXPECT_EQ(k.OpenFiles(), 0);
        EXPECT_EQ(k.Mappings(), 0);
        EXPECT_EQ(k.Buffers(), 0);
    }
};

TEST(ProbeGPU, FindsTheFirstI915Node) {
    fakeKernel fake;
    fake.k.cards[kRender] = other("virtio_gpu");
    fake.k.cards[kRender2] = i915();
    ASSERT_OK_AND_ASSIGN(GPUInfo info, ProbeGPU());
    EXPECT_EQ(info.DevicePath, kRender2);
    EXPECT_EQ(info.Driver, "i915");
    EXPECT_EQ(info.ChipsetID, 0x3e92);
    EXPECT_TRUE(info.HasBLT);
    EXPECT_TRUE(info.HasLLC);
    EXPECT_EQ(info.String(),
              "/dev/dri/renderD129 i915 · chipset 0x3e92 · BLT (compositor still software)");
    fake.ExpectReleased();
}

// Replacing the whole map leaves parameters 11 and 17 without an answer. The probe still succeeds
// and reports both features as absent. The id 0x1a also shows the padding to four hex digits,
// 0x001a.
TEST(ProbeGPU, UnreadableParametersStayZero) {
    fakeKernel fake;
    fake.k.cards[kRender] = i915();
    fake.k.cards[kRender].params = {{4, 0x1a}};
    ASSERT_OK_AND_ASSIGN(GPUInfo info, ProbeGPU());
    EXPECT_EQ(info.String(),
              "/dev/dri/renderD128 i915 · chipset 0x001a · no BLT (compositor still software)");
    EXPECT_FALSE(info.HasLLC);
}

// An error from an earlier node is overwritten by that of a later one. In the second case
// virtio_gpu on renderD128 is forgotten and bochs-drm on card0 is named.
TEST(ProbeGPU, WithoutI915TheLastNodesErrorIsGiven) {
    struct {
        const char* name;
        std::map<std::string, FakeCard> cards;
        const char* want;
    } cases[] = {
        {"no nodes", {}, "gpu: probe: open /dev/dri/card0: no such file or directory"},
        {"last node of another driver",
         {{kRender, other("virtio_gpu")}, {kCard, other("bochs-drm")}},
         "gpu: probe: gpu: driver \"bochs-drm\" is not i915"},
        {"driver name length beyond reason",
         {{kCard,
           [] {
               auto c = i915();
               // 1 << 40 is the 1099511627776 in the expected text. The driver is still i915, so
               // the length alone causes the refusal.
               c.claimedNameLen = uint64_t{1} << 40;
               return c;
           }()}},
         "gpu: probe: gpu: implausible driver name length 1099511627776"},
        {"empty driver name",
         {{kCard, other("")}},
         "gpu: probe: gpu: implausible driver name length 0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case keeps cards and counts from leaking into the next one.
        fakeKernel fake;
        fake.k.cards = c.cards;
        EXPECT_THAT(ProbeGPU(), HasErrorText(c.want));
        fake.ExpectReleased();
    }
}

TEST(GEMSelfTest, RoundsTheSizeAndReadsEveryByteBack) {
    struct {
        // Sizes go up to a multiple of 4096, so 5000 becomes 8192 and 4096 stays. Zero and
        // negative sizes are not errors but give the minimum, 4096.
        int64_t size, want;
    } cases[] = {{65536, 65536}, {5000, 8192}, {0, 4096}, {-7, 4096}, {4096, 4096}, {1, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        fakeKernel fake;
        fake.k.cards[kRender] = i915();
        ASSERT_OK_AND_ASSIGN(GEMResult r, GEMSelfTest(c.size));
        EXPECT_EQ(r.DevicePath, kRender);
        EXPECT_EQ(r.Size, c.want);
        EXPECT_NE(r.Handle, 0u);
        EXPECT_TRUE(r.Correct);
        EXPECT_FALSE(r.AllZero);
        // -1 means that no byte differed; 0 would be a real position, as the next test shows.
        EXPECT_EQ(r.FirstWrong, -1);
        fake.ExpectReleased();
    }
}

TEST(GEMSelfTest, AMappingThatIgnoresWritesReadsBackZeros) {
    fakeKernel fake;
    fake.k.cards[kRender] = i915();
    fake.k.cards[kRender].ignoresWrites = true;
    ASSERT_OK_AND_ASSIGN(GEMResult r, GEMSelfTest(8192));
    EXPECT_FALSE(r.Correct);
    EXPECT_TRUE(r.AllZero);
    EXPECT_EQ(r.FirstWrong, 0);  // the pattern's first byte is 90
    fake.ExpectReleased();
}

// A node that opens but refuses GEM_CREATE is passed over like one that cannot be opened. The
// driver name plays no part here: amdgpu on card0 fails with the GEM_CREATE error, not with a
// driver mismatch.
TEST(GEMSelfTest, TriesTheNodesInTurn) {
    fakeKernel fake;
    fake.k.cards[kRender] = other("virtio_gpu");
    fake.k.cards[kCard] = i915();
    ASSERT_OK_AND_ASSIGN(GEMResult r, GEMSelfTest(4096));
    EXPECT_EQ(r.DevicePath, kCard);
    fake.ExpectReleased();

    // This second fake takes over from the first while both are alive. Being declared later, it is
    // also destroyed first, so the scopes unwind in order.
    fakeKernel none;
    none.k.cards[kRender2] = other("virtio_gpu");
    EXPECT_THAT(GEMSelfTest(4096),
                HasErrorText("gpu: gem: open /dev/dri/card0: no such file or directory"));
    none.k.cards[kCard] = other("amdgpu");
    EXPECT_THAT(GEMSelfTest(4096), HasErrorText("gpu: gem: GEM_CREATE: invalid argument"));
    none.ExpectReleased();
}

// One run makes two submissions: a minimal 8-byte batch with a single unpinned buffer, then the
// 48-byte blit with three buffers at fixed offsets 1 MiB apart.
TEST(BLTSelfTest, SubmitsThePinnedBlitAndComparesTheCopy) {
    fakeKernel fake;
    fake.k.cards[kRender] = i915();
    ASSERT_OK_AND_ASSIGN(BLTResult r, BLTSelfTest());
    EXPECT_EQ(r.DevicePath, kRender);
    EXPECT_EQ(r.Width, 16);
    EXPECT_EQ(r.Height, 16);
    EXPECT_TRUE(r.Correct);
    EXPECT_EQ(r.Detail, "blitter copied all bytes correctly [BLT=ok] fence=signalled");

    // Must be an ASSERT, because the lines below index both entries.
    ASSERT_EQ(fake.k.execs.size(), 2u);
    const internal::FakeExec& minimal = fake.k.execs[0];
    EXPECT_EQ(minimal.flags, 1u);
    EXPECT_EQ(minimal.batchLen, 8u);
    EXPECT_NE(minimal.ctx, 0u);
    ASSERT_EQ(minimal.objects.size(), 1u);
    EXPECT_EQ(minimal.objects[0].flags, 0u);

    const internal::FakeExec& blit = fake.k.execs[1];
    // The low bits hold the ring. 3 is BLT, as the next test confirms by leaving 3 out of `rings`
    // and getting BLT refused.
    EXPECT_EQ(blit.flags, 3u | 0x800 | 0x20000);
    EXPECT_EQ(blit.batchLen, 48u);
    EXPECT_NE(blit.ctx, 0u);
    ASSERT_EQ(blit.objects.size(), 3u);
    std::vector<uint64_t> offsets, flags;
    for (const auto& o : blit.objects) {
        offsets.push_back(o.offset);
        flags.push_back(o.flags);
    }
    EXPECT_THAT(offsets, ElementsAre(0x100000u, 0x200000u, 0x300000u));
    EXPECT_THAT(flags, ElementsAre(24u, 24u, 24u));
    EXPECT_THAT(fake.k.pollTimeouts, ElementsAre(1000));
    fake.ExpectReleased();  // the out-fence too
}

// A refused ring or a bad fence is reported in Detail and not as an error, so all these calls
// return a value. Correct follows from comparing the bytes, not from the fence: a failed poll with
// a good copy still counts as correct.
TEST(BLTSelfTest, OutcomesOfRingsAndFences) {
    const std::string refused = "minimal(noop batch, ctx, pinned)=invalid argument";
    struct {
        const char* name;
        FakeCard card;
        bool correct;
        std::string detail;
        int polls;
    } cases[] = {
        {"BLT refused, DEFAULT accepted",
         [] {
             auto c = i915();
             // Ring 3 is missing, so BLT is refused and DEFAULT, the next in line, is accepted.
             // The minimal batch uses ring 1, which is present, and so leaves no trace in the
             // text.
             c.rings = {0, 1, 2};
             return c;
         }(),
         true,
         "blitter copied all bytes correctly [BLT=invalid argument, DEFAULT=ok] fence=signalled",
         1},
        {"every ring refused",
         [] {
             auto c = i915();
             // The minimal batch fails too, yet the four rings are still tried. Without an
             // accepted submission there is no fence, hence no poll.
             c.rings = {};
             return c;
         }(),
         false,
         refused + " | no ring accepted: BLT=invalid argument, DEFAULT=invalid argument, "
                   "RENDER=invalid argument, BSD=invalid argument",
         0},
        {"fence times out, a byte is wrong",
         [] {
             auto c = i915();
             c.fence = FakeFence::Timeout;
             c.blitWrongByte = 5;
             return c;
         }(),
         false, "submitted [BLT=ok] fence=timeout but byte 5 differs (src 72 dst 8d)", 1},
        {"fence wait interrupted",
         [] {
             auto c = i915();
             // An interrupted poll is repeated, which gives the count of 2; the interruption does
             // not appear in the text.
             c.fence = FakeFence::InterruptedThenSignalled;
             return c;
         }(),
         true, "blitter copied all bytes correctly [BLT=ok] fence=signalled", 2},
        {"fence wait fails",
         [] {
             auto c = i915();
             c.fence = FakeFence::Error;
             return c;
         }(),
         true, "blitter copied all bytes correctly [BLT=ok] fence-poll=cannot allocate memory", 1},
        {"no context",
         [] {
             auto c = i915();
             // The context error shows up twice because the minimal batch and the blit each ask
             // for a context.
             c.failContext = true;
             return c;
         }(),
         false, "minimal: GEM_CONTEXT_CREATE: no such device | GEM_CONTEXT_CREATE: no such device",
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeKernel fake;
        fake.k.cards[kRender] = c.card;
        ASSERT_OK_AND_ASSIGN(BLTResult r, BLTSelfTest());
        EXPECT_EQ(r.Correct, c.correct);
        EXPECT_EQ(r.Detail, c.detail);
        EXPECT_EQ(fake.k.Count("poll"), c.polls);
        fake.ExpectReleased();
    }
}

// Unlike GEMSelfTest, the open error names renderD128 and not card0. With a node that opens but
// lacks GEM, the source buffer is the first thing to fail.
TEST(BLTSelfTest, Errors) {
    fakeKernel fake;
    EXPECT_THAT(
        BLTSelfTest(),
        HasErrorText("gpu: open render node: open /dev/dri/renderD128: no such file or directory"));
    fake.k.cards[kRender] = other("virtio_gpu");
    EXPECT_THAT(BLTSelfTest(), HasErrorText("src bo: GEM_CREATE: invalid argument"));
    fake.ExpectReleased();
}

// The lines GPUDiag gives before it touches the switch or a node. A Linux ioctl number carries its
// argument size: in 0xc0406469 the 0x40 is 64 bytes, the size of execbuffer2 in the last line, so
// a changed struct layout would alter both.
std::vector<std::string> head() {
    return {
        "ioctl EXECBUFFER2 = 0xc0406469  (want 0xc0406469)",
        "ioctl VERSION     = 0xc0406400  (want 0xc0406400)",
        "ioctl CTX_CREATE  = 0xc008646d",
        "sizeof execbuffer2 = 64 (want 64), exec_object2 = 56 (want 56)",
    };
}

TEST(GPUDiag, WithoutTheRenderNodeSixLinesAndTheSwitchComesBack) {
    fakeKernel fake;
    fake.k.files[kDebug].content = "0\n";
    std::vector<std::string> want = head();
    want.push_back("drm.debug: enabled 0x1ff");
    want.push_back("open render node: open /dev/dri/renderD128: no such file or directory");
    EXPECT_THAT(GPUDiag(), ElementsAreArray(want));
    // The old value is read before 0x1ff is written and is put back even though the run ends early
    // at the missing node.
    EXPECT_THAT(fake.k.files[kDebug].writes, ElementsAre("0x1ff\n", "0\n"));
    fake.ExpectReleased();
}

TEST(GPUDiag, DebugSwitchFailures) {
    struct {
        const char* name;
        bool exists;
        int readErr, writeErr;
        const char* line;
        std::vector<std::string> writes;
    } cases[] = {
        {"no switch",
         false,
         0,
         0,
         "drm.debug: could not enable (open /sys/module/drm/parameters/debug: no such file or "
         "directory)",
         {}},
        {"unreadable switch", true, EACCES, 0, "drm.debug: enabled 0x1ff", {"0x1ff\n"}},
        {"switch refuses the write",
         true,
         0,
         EPERM,
         "drm.debug: could not enable (write /sys/module/drm/parameters/debug: operation not "
         "permitted)",
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeKernel fake;
        // The entry is made only on demand, since a mere lookup with [] would create the file and
        // spoil the "no switch" case. The lookup after GPUDiag is harmless for the same reason.
        if (c.exists) {
            fake.k.files[kDebug] = {
                .content = "14\n", .readErr = c.readErr, .writeErr = c.writeErr};
        }
        const std::vector<std::string> lines = GPUDiag();
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[4], c.line);
        EXPECT_EQ(fake.k.files[kDebug].writes, c.writes);
        fake.ExpectReleased();
    }
}

TEST(GPUDiag, DumpsTheSubmissionsAndTheKernelLog) {
    fakeKernel fake;
    fake.k.files[kDebug].content = "0\n";
    fake.k.cards[kRender] = i915();
    // Gives the variants different outcomes: an empty batch is refused first, whatever its flags,
    // and flag 0x1000 fails only together with a nonzero context.
    fake.k.cards[kRender].judge = [](const internal::FakeExec& e) {
        if (e.batchLen == 0) return EINVAL;
        return e.ctx != 0 && (e.flags & 0x1000) != 0 ? ENOENT : 0;
    };
    std::string log;
    for (int i = 1; i <= 45; i++) {
        log += i % 5 == 0 ? "[" + std::to_string(i) + "] usb 1-1: new device\n"
                          : "[" + std::to_string(i) + "] i915 0000:00:02.0: [DRM] GEM line\n";
    }
    // The trailing blank lines must not count towards the last 40. The log has 47 real lines, so
    // the window starts at 8; counting two blanks would move it to 10.
    log += "[46] EXT4-fs mounted\n[47] Exec of /init\n\n\n";
    fake.k.log = log;

    std::vector<std::string> want = head();
    want.push_back("drm.debug: enabled 0x1ff");
    want.push_back("context create: id=1 err=<nil>");
    // Order matters: batch length is outermost, then flags, then context, 2 * 3 * 2 = 12 lines.
    // The padding in the strings is part of the expected columns.
    for (const char* blen : {"0 ", "8 "}) {
        for (const char* variant : {"none    ", "NORELOC ", "LUT     "}) {
            for (const char* ctx : {"ctx0", "ctx "}) {
                std::string outcome = "ok";
                // Mirrors `judge`, with the empty batch checked first. The blank in "ctx " marks
                // the created context, "ctx0" the default one.
                if (blen[0] == '0') {
                    outcome = "invalid argument";
                } else if (variant[0] == 'L' && ctx[3] == ' ') {
                    outcome = "no such file or directory";
                }
                want.push_back(std::string("  blen=") + blen + " flags=RENDER|" + variant + " " +
                               ctx + " => " + outcome);
            }
        }
    }
    want.push_back("--- kernel log (i915/drm/gem/exec) ---");
    // The last 40 lines of the log, those about i915, DRM, GEM or exec.
    for (int i = 8; i <= 45; i++) {
        if (i % 5 != 0)
            want.push_back("  [" + std::to_string(i) + "] i915 0000:00:02.0: [DRM] GEM line");
    }
    want.push_back("  [47] Exec of /init");
    EXPECT_THAT(GPUDiag(), ElementsAreArray(want));

    ASSERT_EQ(fake.k.execs.size(), 12u);
    for (const auto& e : fake.k.execs) {
        ASSERT_EQ(e.objects.size(), 1u);
        EXPECT_EQ(e.objects[0].flags, 0u);
        EXPECT_EQ(e.objects[0].offset, 0u);
        EXPECT_EQ(e.flags & 7, 1u);
    }
    EXPECT_THAT(fake.k.files[kDebug].writes, ElementsAre("0x1ff\n", "0\n"));
    fake.ExpectReleased();
}

// A failed context is noted with id 0 and the run goes on, but without a batch buffer it stops:
// seven lines, with no submissions and no kernel log.
TEST(GPUDiag, FailedContextAndBatch) {
    fakeKernel fake;
    fake.k.cards[kRender] = other("virtio_gpu");
    const std::vector<std::string> lines = GPUDiag();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], "context create: id=0 err=GEM_CONTEXT_CREATE: invalid argument");
    EXPECT_EQ(lines[6], "batch bo: GEM_CREATE: invalid argument");
    fake.ExpectReleased();
}

}  // namespace
}  // namespace zelko::drm
