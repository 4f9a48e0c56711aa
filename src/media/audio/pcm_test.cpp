/*
 * Tests the PCM stream without sound hardware. A sandbox supplies ordinary files as device nodes
 * and status files, and a fakeKernel supplies the ioctl function, so the real open, read and close
 * run while each request is answered from a script. Tests queue answers in the script, open a
 * stream through internal::openPCM, call it, then compare the result with what the fake recorded.
 * The stream's ioctl function points back at the fakeKernel, which therefore has to outlive any
 * use of the stream.
 */
#include "media/audio/pcm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/testing.h"

namespace zelko::audio {
namespace {

namespace fs = std::filesystem;
using internal::Direction;

// A temporary folder standing in for /dev/snd and /proc/asound.
struct sandbox {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a string literal.
    sandbox() {
        char tmpl[] = "/tmp/pcm_test.XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir + "/dev");
        fs::create_directories(dir + "/proc");
    }
    ~sandbox() { fs::remove_all(dir); }
    // An ordinary file with one byte is enough: openPCM opens it for reading or writing, and the
    // requests that a real device would answer go to fakeKernel instead.
    std::string node(const std::string& name) {
        const std::string p = dir + "/dev/" + name;
        std::ofstream(p).put('\0');
        return p;
    }
    std::string dir;
};

// The kernel's side: records each request, answers from a script (error number and, for
// transfers, the frames it takes), and keeps the frames written.
struct fakeKernel {
    // The marker lies far from the counts that the tests script, so 0 and negative results such as
    // -5 can still be given as answers.
    static constexpr int64_t kAll = INT64_MIN;  // all the frames that were asked for
    // An entry such as {EPIPE} sets only the error; {0, 3} means success with 3 frames.
    struct Answer {
        int err = 0;
        int64_t frames = kAll;
    };
    // Every request in order of arrival, including those answered with an error.
    std::vector<unsigned long> requests;
    // The frame count of each transfer that was not answered with an error.
    std::vector<uint64_t> asked;
    // One queue of answers for each request number, used from the front. Once a queue is empty,
    // further requests of that kind succeed in full.
    std::map<unsigned long, std::deque<Answer>> script;
    std::vector<uint8_t> written, hw;
    // Two channels of two bytes. The tests that move frames open their streams in stereo; for
    // another channel count this has to change with it.
    size_t frameSize = 4;

    internal::PCMSystem system(const sandbox& s) {
        internal::PCMSystem sys;
        sys.devDir = s.dir + "/dev";
        sys.procDir = s.dir + "/proc";
        // Captures this, so the fakeKernel must stay at the same address while a stream made from
        // this system sends requests.
        sys.ioctl = [this](int, unsigned long request, uintptr_t arg) {
            requests.push_back(request);
            Answer a;
            auto& q = script[request];
            if (!q.empty()) {
                a = q.front();
                q.pop_front();
            }
            if (request == internal::kHWParams) {
                // The ioctl's argument is an address here, as the kernel takes it.
                // NOLINTNEXTLINE(performance-no-int-to-ptr)
                const auto* p = reinterpret_cast<const uint8_t*>(arg);
                // Copied during the call, since the record belongs to openPCM's helper and is gone
                // once that returns. It comes before the error check, so a refused record is kept
                // too.
                hw.assign(p, p + internal::kHWParamsSize);
            }
            // Returns before asked is extended and before any bytes move, so a failed transfer
            // shows up in requests only.
            if (a.err != 0) return a.err;
            if (request == internal::kWriteIFrames || request == internal::kReadIFrames) {
                // NOLINTNEXTLINE(performance-no-int-to-ptr)
                auto* x = reinterpret_cast<internal::xferi*>(arg);
                asked.push_back(x->frames);
                // The scripted number is reported unchanged, even if negative or too large; only
                // the byte count below is limited to what was asked.
                x->result = a.frames == kAll ? static_cast<int64_t>(x->frames) : a.frames;
                // A kernel answering more than asked still moves only what was asked.
                const size_t n = static_cast<size_t>(std::clamp<int64_t>(
                                     x->result, 0, static_cast<int64_t>(x->frames))) *
                                 frameSize;
                // NOLINTNEXTLINE(performance-no-int-to-ptr)
                auto* buf = reinterpret_cast<uint8_t*>(x->buf);
                if (request == internal::kWriteIFrames) {
                    written.insert(written.end(), buf, buf + n);
                } else {
                    // A nonzero fill tells bytes that were read from the zeros that ReadFrames
                    // starts with.
                    std::memset(buf, 0x5a, n);
                }
            }
            return 0;
        };
        return sys;
    }
};

// Reads the low byte first. The top byte is made unsigned before its shift, because shifted by 24
// it can reach the sign bit of an int.
uint32_t at32(const std::vector<uint8_t>& p, size_t at) {
    return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}

TEST(PCMDevice, FirstNodeInTextOrder) {
    sandbox s;
    fakeKernel k;
    // The nodes are created out of order, with a capture node and a control node among them, so
    // both the pattern and the choice of the smallest name are exercised. For playback, pcmC0D3p
    // wins over pcmC1D0p because the card number is compared first.
    s.node("pcmC1D0p");
    s.node("pcmC0D3p");
    s.node("pcmC0D0c");
    s.node("controlC0");
    ASSERT_OK_AND_ASSIGN(auto play, internal::defaultDevice(k.system(s), Direction::Playback));
    EXPECT_EQ(play, s.dir + "/dev/pcmC0D3p");
    ASSERT_OK_AND_ASSIGN(auto rec, internal::defaultDevice(k.system(s), Direction::Capture));
    EXPECT_EQ(rec, s.dir + "/dev/pcmC0D0c");

    sandbox empty;
    auto none = internal::defaultDevice(k.system(empty), Direction::Playback);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().Message(), "sound: no /dev/snd/pcmC*D*p playback device found");
    // With the folder itself gone opendir fails, and the error has to read the same as for an
    // empty folder.
    fs::remove_all(empty.dir + "/dev");
    none = internal::defaultDevice(k.system(empty), Direction::Capture);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().Message(), "sound: no /dev/snd/pcmC*D*c capture device found");
}

TEST(PCMOpen, FillsTheHardwareRecordAndPrepares) {
    sandbox s;
    fakeKernel k;
    ASSERT_OK_AND_ASSIGN(auto pcm, internal::openPCM(k.system(s), s.node("pcmC0D0p"), 44100, 2,
                                                     Direction::Playback));
    // Written as plain numbers, so a changed constant in the header fails here. The order counts
    // too: parameters first, then PREPARE.
    EXPECT_EQ(k.requests, (std::vector<unsigned long>{0xC2604111, 0x4140}));
    ASSERT_EQ(k.hw.size(), 608u);
    const std::vector<uint8_t>& p = k.hw;
    EXPECT_EQ(at32(p, 0), 0u);
    // Access, format and subformat masks: one bit each, the rest of the 256 bits clear.
    for (auto [at, bit] : {std::pair{4, 3}, {36, 2}, {68, 0}}) {
        for (int i = 0; i < 32; ++i) {
            // Bits 3, 2 and 0 all fall in the first byte, giving 8, 4 and 1.
            EXPECT_EQ(p[at + i], i == bit / 8 ? 1 << (bit % 8) : 0) << at << "+" << i;
        }
    }
    // The last mask ends at 68 + 32 = 100 and the first interval starts at 260.
    for (size_t i = 100; i < 260; ++i) EXPECT_EQ(p[i], 0) << i;
    struct Interval {
        uint32_t min, max, flags;
    };
    for (int i = 0; i < 12; ++i) {
        const size_t at = 260 + 12 * i;
        // An interval that was not narrowed spans the full range with no flags.
        Interval want{0, 0xffffffff, 0};
        if (i == 2) want = {2, 2, 4};
        if (i == 3) want = {44100, 44100, 4};
        // Half the rate, 44100 / 2, as the smallest buffer, with no upper limit; the flag value 4
        // is the integer bit.
        if (i == 9) want = {22050, 0xffffffff, 4};
        EXPECT_EQ(at32(p, at), want.min) << "interval " << i;
        EXPECT_EQ(at32(p, at + 4), want.max) << "interval " << i;
        EXPECT_EQ(at32(p, at + 8), want.flags) << "interval " << i;
    }
    // The twelve intervals end at 260 + 12 * 12 = 404; the requested mask follows at 512 and takes
    // four bytes.
    for (size_t i = 404; i < 512; ++i) EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(at32(p, 512), 0xffffffffu);
    for (size_t i = 516; i < 608; ++i) EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(pcm->Rate(), 44100);
    EXPECT_EQ(pcm->Channels(), 2);
    ASSERT_OK(pcm->Close());
    // The first Close left the stream without a descriptor, so the second must report an invalid
    // argument.
    auto again = pcm->Close();
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(base::IsInvalidArgument(again.error()));
}

TEST(PCMOpen, RefusalsNameTheirStep) {
    sandbox s;
    const std::string node = s.node("pcmC0D0p");
    {
        fakeKernel k;
        k.script[internal::kHWParams] = {{EINVAL}};
        // open returns the lowest free descriptor, so this learns the number that openPCM is about
        // to receive.
        const int before = ::open("/dev/null", O_RDONLY);
        ::close(before);
        auto r = internal::openPCM(k.system(s), node, 22050, 1, Direction::Playback);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(),
                  "sound: HW_PARAMS(" + node + ", 22050Hz, 1ch): invalid argument");
        // The device was closed again: the lowest free descriptor is the one it had.
        const int after = ::open("/dev/null", O_RDONLY);
        EXPECT_EQ(after, before);
        ::close(after);
    }
    {
        fakeKernel k;
        // HW_PARAMS has no script and succeeds, so the failure can come only from PREPARE.
        k.script[internal::kPrepare] = {{EIO}};
        auto r = internal::openPCM(k.system(s), node, 48000, 2, Direction::Capture);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(), "sound: PREPARE: input/output error");
    }
    {
        fakeKernel k;
        auto r =
            internal::openPCM(k.system(s), s.dir + "/dev/pcmC9D9p", 48000, 2, Direction::Playback);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(),
                  "sound: open " + s.dir + "/dev/pcmC9D9p: no such file or directory");
        // The open failed, so no request may have been sent.
        EXPECT_TRUE(k.requests.empty());
    }
}

TEST(PCMStream, QueuesWholeFramesUntilDone) {
    sandbox s;
    const std::string node = s.node("pcmC0D0p");
    std::vector<uint8_t> data(40);
    // Each byte differs, so a piece sent twice, left out or taken from the wrong offset would show
    // in k.written.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    struct Case {
        std::string name;
        std::vector<fakeKernel::Answer> writes;
        std::vector<uint8_t> data;
        std::string want;  // empty: success
        // The frame counts expected in the successful transfer requests. In the underrun case the
        // second request, for 6 frames, fails and is not listed.
        std::vector<uint64_t> asked;
    };
    const std::vector<Case> cases = {
        {"all at once", {}, data, "", {10}},
        {"in pieces", {{0, 3}, {0, 5}}, data, "", {10, 7, 2}},
        {"empty issues nothing", {}, {}, "", {}},
        {"not whole frames",
         {},
         std::vector<uint8_t>(10),
         "sound: 10 bytes not a multiple of frame size 4",
         {}},
        {"underrun",
         {{0, 4}, {EPIPE}},
         data,
         "sound: WRITEI_FRAMES(4 of 10 frames queued): broken pipe",
         {10}},
        {"stalled",
         {{0, 6}, {0, 0}},
         data,
         "sound: WRITEI_FRAMES stalled at 6/10 frames (result=0)",
         {10, 4}},
        {"more than asked", {{0, 50}}, data, "", {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeKernel k;
        // The answers are used in order. In pieces, 3 and 5 frames are taken, then the empty queue
        // lets the last 2 through: requests for 10, 7 and 2.
        k.script[internal::kWriteIFrames] = {c.writes.begin(), c.writes.end()};
        ASSERT_OK_AND_ASSIGN(auto pcm,
                             internal::openPCM(k.system(s), node, 44100, 2, Direction::Playback));
        auto r = pcm->QueueFrames(c.data);
        if (c.want.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().Message();
            if (c.name != "more than asked") {
                EXPECT_EQ(k.written, c.data);
            }
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().Message(), c.want);
        }
        EXPECT_EQ(k.asked, c.asked);
        // Queueing neither starts nor drains.
        for (unsigned long req : k.requests) {
            EXPECT_NE(req, internal::kStart);
            EXPECT_NE(req, internal::kDrain);
        }
    }
}

TEST(PCMStream, WriteFramesStartsAndDrains) {
    sandbox s;
    const std::string node = s.node("pcmC0D0p");
    // 16 bytes are 4 stereo frames, which the unscripted write takes in a single request.
    const std::vector<uint8_t> data(16, 7);
    struct Case {
        std::string name;
        int startErr, drainErr;
        std::string want;
    };
    const Case cases[] = {
        {"plays", 0, 0, ""},
        {"already running", EBADFD, 0, ""},
        {"start refused", EIO, 0, "sound: START: input/output error"},
        {"drain refused", 0, EPIPE, "sound: DRAIN: broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeKernel k;
        // An error number of 0 here is plain success, the same as having no script.
        k.script[internal::kStart] = {{c.startErr}};
        k.script[internal::kDrain] = {{c.drainErr}};
        ASSERT_OK_AND_ASSIGN(auto pcm,
                             internal::openPCM(k.system(s), node, 44100, 2, Direction::Playback));
        auto r = pcm->WriteFrames(data);
        if (c.want.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().Message();
            // Holds for the already running case as well: the refused START must still be followed
            // by DRAIN.
            EXPECT_EQ(k.requests,
                      (std::vector<unsigned long>{internal::kHWParams, internal::kPrepare,
                                                  internal::kWriteIFrames, internal::kStart,
                                                  internal::kDrain}));
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().Message(), c.want);
        }
    }
}

TEST(PCMStream, ReadFramesFillsTheWholeBuffer) {
    sandbox s;
    const std::string node = s.node("pcmC0D0c");
    {
        fakeKernel k;
        // Two short answers, then the unscripted rest: 8 frames arrive as 2, 3 and 3.
        k.script[internal::kReadIFrames] = {{0, 2}, {0, 3}};
        ASSERT_OK_AND_ASSIGN(auto pcm,
                             internal::openPCM(k.system(s), node, 48000, 2, Direction::Capture));
        ASSERT_OK_AND_ASSIGN(auto got, pcm->ReadFrames(8));
        // 8 frames of 4 bytes. A piece stored at the wrong place would leave zeros somewhere in
        // the 32 bytes.
        EXPECT_EQ(got, std::vector<uint8_t>(32, 0x5a));
        EXPECT_EQ(k.asked, (std::vector<uint64_t>{8, 6, 3}));
    }
    struct Case {
        std::string name;
        std::vector<fakeKernel::Answer> reads;
        size_t frames;
        std::string want;
    };
    // The stalled case reports success with a negative count, which must end the loop. The last
    // case is refused by the size check, since 2^40 frames are far above the 16777216 that fit in
    // 64 MiB of stereo.
    const Case cases[] = {
        {"overrun", {{0, 2}, {EPIPE}}, 8, "sound: READI_FRAMES(2 of 8 frames read): broken pipe"},
        {"stalled", {{0, -5}}, 8, "sound: READI_FRAMES stalled at 0/8 frames (result=-5)"},
        {"too large",
         {},
         size_t{1} << 40,
         "sound: 1099511627776 frames exceed the read limit of 67108864 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeKernel k;
        k.script[internal::kReadIFrames] = {c.reads.begin(), c.reads.end()};
        ASSERT_OK_AND_ASSIGN(auto pcm,
                             internal::openPCM(k.system(s), node, 48000, 2, Direction::Capture));
        auto r = pcm->ReadFrames(c.frames);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(), c.want);
    }
}

TEST(PCMStream, StatusComesFromTheCardsFile) {
    sandbox s;
    fakeKernel k;
    ASSERT_OK_AND_ASSIGN(auto pcm, internal::openPCM(k.system(s), s.node("pcmC0D0p"), 44100, 2,
                                                     Direction::Playback));
    EXPECT_EQ(pcm->statusPath(), s.dir + "/proc/card0/pcm0p/sub0/status");
    // The status file has not been created yet, so the open fails and the error must still be
    // recognised as not found.
    auto missing = pcm->Status();
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(base::IsNotFound(missing.error()));
    fs::create_directories(s.dir + "/proc/card0/pcm0p/sub0");
    std::ofstream(s.dir + "/proc/card0/pcm0p/sub0/status") << "state: RUNNING\nowner_pid   : 1\n";
    ASSERT_OK_AND_ASSIGN(auto text, pcm->Status());
    // The text must come back unchanged, with its spacing and final newline.
    EXPECT_EQ(text, "state: RUNNING\nowner_pid   : 1\n");

    ASSERT_OK_AND_ASSIGN(
        auto rec, internal::openPCM(k.system(s), s.node("pcmC2D7c"), 8000, 1, Direction::Capture));
    // Nonzero numbers and the letter c show that card, device and direction are taken from the
    // name, since the fallback would give card0/pcm0p.
    EXPECT_EQ(rec->statusPath(), s.dir + "/proc/card2/pcm7c/sub0/status");
    // The real paths.
    PCM real(-1, "/dev/snd/pcmC0D0p", 44100, 2, {});
    // The empty system argument keeps the default folders. Descriptor -1 is enough because only
    // the path is built, and the destructor's Close closes nothing for it.
    EXPECT_EQ(real.statusPath(), "/proc/asound/card0/pcm0p/sub0/status");
}

}  // namespace
}  // namespace zelko::audio
