/*
 * Runs the sound commands through a real shell fixture and compares their exact output, exit
 * status and device traffic. A fake card in a temporary folder stands in for the PCM devices: its
 * ioctl function logs each request, then fails it or moves frames between the command's buffer and
 * the card's own vectors. A ScopedSoundDevices puts the card in place of the machine's devices for
 * the length of a test or a loop round. The play tests swap in a speaker whose sink logs tone
 * changes with their times, since there the order and the length of the tones are what counts.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/linereader.h"
#include "cli/commands/media/internal/sound.h"
#include "cli/shell/shell_testing.h"
#include "media/audio/audio.h"
#include "media/audio/pcm.h"
#include "media/audio/tunes.h"

namespace zelko::commands::media {
namespace {

namespace fs = std::filesystem;
using internal::ScopedSoundDevices;
using internal::SoundDevices;
using shell::ShellFixture;

// A sound card in a temporary folder: device nodes under dev/, status files under proc/, and
// a kernel that keeps the frames written, hands out the frames to capture and answers each
// request with the error it is given.
struct fakeCard {
    fakeCard() {
        // mkdtemp writes the folder's real name over the X's, so the template must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/sound_test.XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir + "/dev");
        fs::create_directories(dir + "/proc");
    }
    ~fakeCard() { fs::remove_all(dir); }

    // An ordinary file of one byte is enough for a node: it can be listed and opened, and the
    // requests that would need a real device go to the ioctl function below.
    void node(const std::string& name) { std::ofstream(dir + "/dev/" + name).put('\0'); }
    // `stream` is the path below proc/, such as "card0/pcm0p" for the node pcmC0D0p. Without this
    // call there is no status file and pcmtest reports a failed read.
    void status(const std::string& stream, const std::string& text) {
        fs::create_directories(dir + "/proc/" + stream + "/sub0");
        std::ofstream(dir + "/proc/" + stream + "/sub0/status") << text;
    }

    // The ioctl and sleep functions hold `this`, so they may be called only while the card lives.
    // Declaring the card before the ScopedSoundDevices gives that order: the devices are put back
    // first, then the folder is removed.
    SoundDevices devices() {
        SoundDevices d;
        d.pcm.devDir = dir + "/dev";
        d.pcm.procDir = dir + "/proc";
        d.pcm.ioctl = [this](int, unsigned long request, uintptr_t arg) {
            // Logged before the error lookup, so that a refused request shows up in `requests`
            // too; the Failures test looks for a refused write as the last entry.
            requests.push_back(request);
            // The answer is an errno value, 0 for success. A refused transfer returns here, before
            // any frame is moved or `result` is set.
            if (auto e = errors.find(request); e != errors.end()) return e->second;
            if (request == audio::internal::kWriteIFrames ||
                request == audio::internal::kReadIFrames) {
                // The ioctl's argument is an address here, as the kernel takes it.
                // NOLINTNEXTLINE(performance-no-int-to-ptr)
                auto* x = reinterpret_cast<audio::internal::xferi*>(arg);
                // The kernel interface counts frames, the buffers count bytes: 441 stereo frames
                // of 4 bytes are 1764 bytes.
                const size_t n = static_cast<size_t>(x->frames) * frameSize;
                // NOLINTNEXTLINE(performance-no-int-to-ptr)
                auto* buf = reinterpret_cast<uint8_t*>(x->buf);
                if (request == audio::internal::kWriteIFrames) {
                    written.insert(written.end(), buf, buf + n);
                } else {
                    // The captured bytes repeat for as long as the command reads, and `read`
                    // carries the position over to the next request. With four bytes given, each
                    // stereo frame is the same; with none, the recording is silence.
                    for (size_t i = 0; i < n; ++i)
                        buf[i] = captured.empty() ? 0 : captured[(read + i) % captured.size()];
                    read += n;
                }
                // All frames asked for count as moved, so a transfer is never short and one
                // request is enough for a whole tone.
                x->result = static_cast<int64_t>(x->frames);
            }
            return 0;
        };
        // Noted instead of slept, so that the tests lose no time and can check the length of the
        // wait.
        d.sleep = [this](std::chrono::milliseconds ms) { waits.push_back(ms); };
        d.openSpeaker = [] {
            return base::Result<std::unique_ptr<audio::Speaker>>(
                base::Error::FromErrno("sound: no speaker", ENOENT));  // as audio::Open fails
        };
        return d;
    }

    // The 16-bit sample at `index` of what was written.
    int16_t sample(size_t index) const {
        // Low byte first, as S16_LE has it. The index counts samples and not frames: in stereo,
        // frame n has its left sample at 2n and its right one at 2n + 1. An index past the end
        // throws from at().
        return static_cast<int16_t>(
            static_cast<uint16_t>(written.at(2 * index) | (written.at(2 * index + 1) << 8)));
    }

    std::string dir;
    // Request number to the errno it fails with; a request that is not listed succeeds.
    std::map<unsigned long, int> errors;
    std::vector<unsigned long> requests;
    std::vector<uint8_t> written, captured;
    // `read` counts bytes handed out, not frames. `frameSize` is 4 for 16-bit stereo and must be
    // set to 2 before a mono file is played, or the fake would read twice the bytes the command's
    // buffer holds.
    size_t read = 0, frameSize = 4;
    std::vector<std::chrono::milliseconds> waits;
};

// The descriptors this process has open: a command leaves none of its device's behind.
size_t openFds() {
    // The iterator's own descriptor may be in the count, but it is there in every call alike, so
    // comparing two counts stays exact.
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

constexpr unsigned long kHW = audio::internal::kHWParams, kPrepare = audio::internal::kPrepare,
                        kStart = audio::internal::kStart, kDrain = audio::internal::kDrain,
                        kWrite = audio::internal::kWriteIFrames,
                        kRead = audio::internal::kReadIFrames;

TEST(PCMTest, PlaysTheToneItWasAsked) {
    struct Case {
        std::string line;
        int64_t hz, ms;
        size_t frames;
    };
    // Frames are ms * 44100 / 1000, so 250 ms give 11025. "abc" is no number and falls back to
    // 440, while ' +880Hz' reads as 880: leading space, a sign and trailing text are accepted. 0
    // and 60000 are the two ends of the allowed range.
    const std::vector<Case> cases = {
        {"pcmtest", 440, 1000, 44100},        {"pcmtest 1000 250", 1000, 250, 11025},
        {"pcmtest abc 500", 440, 500, 22050}, {"pcmtest ' +880Hz' '10ms'", 880, 10, 441},
        {"pcmtest 440 0", 440, 0, 0},         {"pcmtest 440 60000", 440, 60000, 2646000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fakeCard card;
        // Card 1 is created first and a capture node lies beside the two playback nodes: the
        // command must still choose pcmC0D0p, the first playback device in text order.
        card.node("pcmC1D0p");
        card.node("pcmC0D0p");
        card.node("pcmC0D0c");
        card.status("card0/pcm0p", "state: PREPARED");
        ScopedSoundDevices scoped(card.devices());
        ShellFixture f;
        const std::string dev = card.dir + "/dev/pcmC0D0p";
        EXPECT_EQ(f.run(c.line), "pcmtest: " + dev + ", " + std::to_string(c.hz) + "Hz tone, " +
                                     std::to_string(c.ms) +
                                     "ms, 44100Hz/2ch S16_LE\n"
                                     "pcmtest: status before queue:\nstate: PREPARED\n"
                                     "pcmtest: Start() -> <nil>\n"
                                     "pcmtest: status mid-playback:\nstate: PREPARED\n"
                                     "pcmtest: done (drained)\n");
        EXPECT_EQ(f.shell().LastExit(), 0);
        EXPECT_EQ(card.written.size(), c.frames * 4);
        EXPECT_EQ(card.waits,
                  (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)}));
        // Opening sends the first two requests, then come the queued tone, the start and the
        // drain. A tone of 0 ms has no frames and sends no write, yet the stream is started and
        // drained all the same. Even the minute's 2646000 frames go in a single write.
        std::vector<unsigned long> want = {kHW, kPrepare};
        if (c.frames > 0) want.push_back(kWrite);
        want.insert(want.end(), {kStart, kDrain});
        EXPECT_EQ(card.requests, want);
    }
}

TEST(PCMTest, ToneSamples) {
    fakeCard card;
    card.node("pcmC0D0p");
    ScopedSoundDevices scoped(card.devices());
    ShellFixture f;
    // A quarter of the period per frame: 0, the peak, 0, the trough, in both channels.
    f.run("pcmtest 11025 1");
    // One millisecond is 44.1 frames, cut to 44. At 11025 Hz, a quarter of the rate, frame 1 is at
    // the top of the sine: 9830.1, cut to 9830.
    ASSERT_EQ(card.written.size(), 44u * 4);
    const std::vector<int16_t> want = {0, 0, 9830, 9830, 0, 0, -9830, -9830, 0, 0};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(card.sample(i), want[i]) << i;

    // A frequency whose phase no double holds gives silence, not an out-of-range conversion.
    card.written.clear();
    // The digits exceed 64 bits and are read as the largest int64_t, as the duration in the
    // Failures test shows.
    f.run("pcmtest 99999999999999999999999 1");
    ASSERT_EQ(card.written.size(), 44u * 4);
    // 44 stereo frames are 88 samples. A conversion that went out of range to -32768 would fall
    // below the bound.
    for (size_t i = 0; i < 88; ++i) EXPECT_GE(card.sample(i), -9830) << i;

    // Samples are truncated toward zero: 615.84 at frame 1 and -545.93 at frame 51 of 440 Hz.
    card.written.clear();
    // Two milliseconds are needed to reach frame 51, as one has only 44 frames. Its samples are
    // 102 and 103. Rounding to nearest would give 616 and -546 instead.
    f.run("pcmtest 440 2");
    EXPECT_EQ(card.sample(2), 615);
    EXPECT_EQ(card.sample(3), 615);
    EXPECT_EQ(card.sample(102), -545);
    EXPECT_EQ(card.sample(103), -545);
}

TEST(PCMTest, Failures) {
    struct Case {
        std::string line;
        std::map<unsigned long, int> errors;
        bool status;      // whether the status file is there
        std::string out;  // with DEV for the device
        int64_t exit;
    };
    const std::string head = "pcmtest: DEV, 440Hz tone, 10ms, 44100Hz/2ch S16_LE\n";
    const std::string statusText = "pcmtest: status before queue:\nclosed\n";
    // How far the output goes shows where the command stopped. A bad duration or a refused
    // HW_PARAMS ends it before the tone's line, a refused write after the first status. A refused
    // start is only reported: the drain still runs and the exit status stays 0. Twenty nines do
    // not fit 64 bits, so they are read as 9223372036854775807 and refused by the range check.
    const std::vector<Case> cases = {
        {"pcmtest 440 -1", {}, true, "pcmtest: duration -1ms out of range (0 to 60000ms)\n", 1},
        {"pcmtest 440 60001",
         {},
         true,
         "pcmtest: duration 60001ms out of range (0 to 60000ms)\n",
         1},
        {"pcmtest 440 99999999999999999999",
         {},
         true,
         "pcmtest: duration 9223372036854775807ms out of range (0 to 60000ms)\n",
         1},
        {"pcmtest 440 10",
         {{kHW, EINVAL}},
         true,
         "pcmtest: sound: HW_PARAMS(DEV, 44100Hz, 2ch): invalid argument\n",
         1},
        {"pcmtest 440 10",
         {{kWrite, EIO}},
         true,
         head + statusText +
             "pcmtest: sound: WRITEI_FRAMES(0 of 441 frames queued): input/output error\n",
         1},
        {"pcmtest 440 10",
         {{kStart, EBADFD}},
         true,
         head + statusText + "pcmtest: Start() -> file descriptor in bad state\n" +
             "pcmtest: status mid-playback:\nclosed\npcmtest: done (drained)\n",
         0},
        {"pcmtest 440 10",
         {{kDrain, EIO}},
         false,
         head + "pcmtest: status read failed: STATUS\npcmtest: Start() -> <nil>\n" +
             "pcmtest: status read failed: STATUS\npcmtest: DRAIN: input/output error\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fakeCard card;
        card.node("pcmC0D0p");
        if (c.status) card.status("card0/pcm0p", "closed");
        card.errors = c.errors;
        ScopedSoundDevices scoped(card.devices());
        ShellFixture f;
        std::string want = c.out;
        for (auto [from, to] :
             {std::pair<std::string, std::string>{"DEV", card.dir + "/dev/pcmC0D0p"},
              {"STATUS", "sound: " + card.dir +
                             "/proc/card0/pcm0p/sub0/status: no such file or directory"}}) {
            // Replaces every occurrence, since STATUS stands twice in the drain case. A
            // replacement must not contain its own placeholder, or the search would find it again
            // without end.
            for (size_t at; (at = want.find(from)) != std::string::npos;)
                want.replace(at, from.size(), to);
        }
        // Counted once the shell fixture exists, so that its descriptors are in both counts and
        // only the command's can make a difference.
        const size_t fds = openFds();
        EXPECT_EQ(f.run(c.line), want);
        EXPECT_EQ(f.shell().LastExit(), c.exit);
        EXPECT_EQ(openFds(), fds) << "the device was left open";
        // After a refused write neither start nor drain may follow, so the write is the last
        // request.
        if (c.errors.count(kWrite) != 0) {
            EXPECT_EQ(card.requests.back(), kWrite);
        }
        // Status 1 without an injected error means a refused duration, which must be noticed
        // before the device is touched.
        if (c.exit == 1 && c.errors.empty()) {
            EXPECT_TRUE(card.requests.empty());
        }
    }

    // A card without nodes: the search itself fails. The message speaks of /dev/snd although the
    // folder searched is the temporary one.
    fakeCard none;
    ScopedSoundDevices scoped(none.devices());
    ShellFixture f;
    expectLines(f, {{"pcmtest", "pcmtest: sound: no /dev/snd/pcmC*D*p playback device found\n", 1},
                    {"mictest", "mictest: sound: no /dev/snd/pcmC*D*c capture device found\n", 1}});
}

TEST(MicTest, PeakOfWhatWasRead) {
    struct Case {
        std::string line;
        std::vector<uint8_t> captured;
        std::string out;  // with DEV for the device
        int64_t exit;
        size_t frames;  // asked of the kernel
    };
    // Bytes are frames times 4, so 10 ms give 441 frames and 1764 bytes. The bytes 0x00 0x80 are
    // -32768, whose magnitude 32768 is capped at 32767 to stay on the printed scale. The bytes
    // 0xf6 0xff are -10 and give a peak of 10, so negative samples count by magnitude. The
    // argument "x" falls back to 1000 ms.
    const std::vector<Case> cases = {
        {"mictest 10",
         {},
         "mictest: DEV, capturing 10ms (44100Hz/2ch S16_LE)…\n"
         "mictest: read 1764 bytes, peak amplitude 0/32767 (structural signal only — see "
         "command doc)\n",
         0,
         441},
        // -32768 in the right channel only, beside small left samples.
        {"mictest 1",
         {0x05, 0x00, 0x00, 0x80},
         "mictest: DEV, capturing 1ms (44100Hz/2ch S16_LE)…\n"
         "mictest: read 176 bytes, peak amplitude 32767/32767 (structural signal only — see "
         "command doc)\n",
         0,
         44},
        {"mictest x",
         {0x00, 0x00, 0xf6, 0xff},  // -10
         "mictest: DEV, capturing 1000ms (44100Hz/2ch S16_LE)…\n"
         "mictest: read 176400 bytes, peak amplitude 10/32767 (structural signal only — see "
         "command doc)\n",
         0,
         44100},
        {"mictest 0",
         {},
         "mictest: DEV, capturing 0ms (44100Hz/2ch S16_LE)…\n"
         "mictest: read 0 bytes, peak amplitude 0/32767 (structural signal only — see "
         "command doc)\n",
         0,
         0},
        {"mictest -20", {}, "mictest: duration -20ms out of range (0 to 60000ms)\n", 1, 0},
        {"mictest 60001", {}, "mictest: duration 60001ms out of range (0 to 60000ms)\n", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fakeCard card;
        // A playback node alone on device 0 must be passed over: the capture node is on device 1.
        card.node("pcmC0D0p");
        card.node("pcmC0D1c");
        card.captured = c.captured;
        ScopedSoundDevices scoped(card.devices());
        ShellFixture f;
        std::string want = c.out;
        // The refused durations print no device, and replace() would throw if given npos as its
        // position.
        if (size_t at = want.find("DEV"); at != std::string::npos)
            want.replace(at, 3, card.dir + "/dev/pcmC0D1c");
        const size_t fds = openFds();
        EXPECT_EQ(f.run(c.line), want);
        EXPECT_EQ(openFds(), fds) << "the device was left open";
        EXPECT_EQ(f.shell().LastExit(), c.exit);
        // `read` is in bytes, four to the frame; for a refused duration it stays 0.
        EXPECT_EQ(card.read, c.frames * 4);
    }

    fakeCard card;
    card.node("pcmC0D0c");
    // The failed read comes after the "capturing" line, so both lines are printed, and no peak is
    // given for a recording that failed.
    card.errors = {{kRead, EPIPE}};
    ScopedSoundDevices scoped(card.devices());
    ShellFixture f;
    expectLines(f, {{"mictest 10",
                     "mictest: " + card.dir +
                         "/dev/pcmC0D0c, capturing 10ms (44100Hz/2ch S16_LE)…\n"
                         "mictest: sound: READI_FRAMES(0 of 441 frames read): broken pipe\n",
                     1}});
}

// A WAV file of 16-bit PCM (or `bits` as given) holding `pcm`.
std::string wavFile(int channels, int rate, int bits, const std::string& pcm) {
    std::string w = "RIFF";
    // Appends the low `n` bytes of `v`, lowest first, as RIFF stores its numbers: 8000 in four
    // bytes is 40 1f 00 00.
    auto le = [&w](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    // The RIFF size leaves out its own 8-byte header: 4 bytes of "WAVE", 24 of the format chunk
    // and 8 of the data chunk's header make 36. The whole file is therefore 44 bytes plus the
    // samples, which is where the "50 bytes" for six bytes of samples comes from.
    le(static_cast<uint32_t>(36 + pcm.size()), 4);
    w += "WAVEfmt ";
    le(16, 4);
    // Format 1 is plain PCM.
    le(1, 2);
    le(static_cast<uint32_t>(channels), 2);
    le(static_cast<uint32_t>(rate), 4);
    // Bytes per second and then bytes per frame: 16000 and 2 for 8000 Hz mono at 16 bits.
    le(static_cast<uint32_t>(rate * channels * bits / 8), 4);
    le(static_cast<uint32_t>(channels * bits / 8), 2);
    le(static_cast<uint32_t>(bits), 2);
    w += "data";
    le(static_cast<uint32_t>(pcm.size()), 4);
    return w + pcm;
}

TEST(PlayWAV, UploadedAndPlayed) {
    fakeCard card;
    card.node("pcmC0D0p");
    card.frameSize = 2;  // the mono file's
    ScopedSoundDevices scoped(card.devices());
    ShellFixture f;
    const std::string dev = card.dir + "/dev/pcmC0D0p";
    const std::string pcm = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(f.fs().root().Mkdir("/music").ok());
    // Lets "tone.wav" stand for /music/tone.wav, so the cases cover relative and absolute paths.
    f.peer().cwd() = "/music";
    // The order matters: the uploads make the files played afterwards. The junk and the 8-bit file
    // fail in the parser, before a device is opened, so no "->" line appears. The odd file parses
    // and opens its device, and is refused only when its 3 bytes do not fill a 4-byte frame.
    expectLines(
        f,
        {
            {"putb64 tone.wav " + base::Base64Encode(wavFile(1, 8000, 16, pcm)),
             "putb64: 50 bytes -> /music/tone.wav\n", 0},
            {"putb64 /music/eight.wav " + base::Base64Encode(wavFile(1, 8000, 8, "ab")),
             "putb64: 46 bytes -> /music/eight.wav\n", 0},
            {"putb64 /music/odd.wav " + base::Base64Encode(wavFile(2, 22050, 16, "abc")),
             "putb64: 47 bytes -> /music/odd.wav\n", 0},
            {"putb64 /junk aGVsbG8=", "putb64: 5 bytes -> /junk\n", 0},
            {"playwav tone.wav",
             "playwav: /music/tone.wav -> " + dev +
                 " (8000Hz/1ch, 6 bytes)\nplaywav: done (drained)\n",
             0},
            {"playwav", "usage: playwav <path.wav>\n", 1},
            {"playwav /junk", "playwav: sound: not a RIFF/WAVE file\n", 1},
            {"playwav eight.wav", "playwav: sound: only 16-bit PCM supported (file is 8-bit)\n", 1},
            {"playwav odd.wav",
             "playwav: /music/odd.wav -> " + dev +
                 " (22050Hz/2ch, 3 bytes)\nplaywav: sound: 3 bytes not a multiple of frame "
                 "size 4\n",
             1},
        });
    // Exactly one file's samples: the refused ones wrote nothing. This has to come before the
    // drain case below, which plays the file a second time and adds to `written`.
    EXPECT_EQ(std::string(card.written.begin(), card.written.end()), pcm);
    EXPECT_EQ(f.file("/junk"), "hello");

    // The device is opened at the file's own rate and channels.
    card.errors = {{kHW, EINVAL}};
    expectLines(f,
                {{"playwav tone.wav",
                  "playwav: sound: HW_PARAMS(" + dev + ", 8000Hz, 1ch): invalid argument\n", 1}});
    // The assignment replaces the whole map, so HW_PARAMS succeeds again and the command gets as
    // far as the drain.
    card.errors = {{kDrain, EIO}};
    expectLines(f, {{"playwav tone.wav",
                     "playwav: /music/tone.wav -> " + dev +
                         " (8000Hz/1ch, 6 bytes)\nplaywav: sound: DRAIN: input/output error\n",
                     1}});
    // The reason is the file host's wording, so only the prefix and the resolved path are checked.
    const std::string missing = f.run("playwav nothing.wav");
    EXPECT_EQ(f.shell().LastExit(), 1);
    EXPECT_TRUE(missing.starts_with("playwav: ") &&
                missing.find("/music/nothing.wav") != std::string::npos)
        << missing;

    // This `fs` is std::filesystem and removes the fake node from the temporary folder; the WAV
    // file on the shell's file host stays. The drain error still set does not matter, as the
    // search for a device fails first.
    fs::remove(dev);
    expectLines(f, {{"playwav tone.wav",
                     "playwav: sound: no /dev/snd/pcmC*D*p playback device found\n", 1}});
}

TEST(PutB64, Refusals) {
    ShellFixture f;
    // The byte in the message is an offset from 0: 3 is the '*' itself, and 4 is the start of the
    // last group, which lacks its padding.
    expectLines(
        f, {
               {"putb64", "usage: putb64 <path> <base64>\n", 1},
               {"putb64 /a", "usage: putb64 <path> <base64>\n", 1},
               {"putb64 /a aGVsbG8", "putb64: decode: illegal base64 data at input byte 4\n", 1},
               {"putb64 /a aGV*bG8=", "putb64: decode: illegal base64 data at input byte 3\n", 1},
           });
    // Decoding comes before writing, so a bad text leaves no file behind.
    EXPECT_EQ(f.file("/a"), "<missing>");
    // "aGk=" decodes, so the failure can only come from the write into a folder that does not
    // exist.
    const std::string out = f.run("putb64 /no/such/dir/x aGk=");
    EXPECT_TRUE(out.starts_with("putb64: write failed: ")) << out;
    EXPECT_EQ(f.shell().LastExit(), 1);
}

// A speaker that records each tone change and when it came.
struct toneLog {
    struct Change {
        int hz;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Change> changes;
    bool closed = false;
};

class recordingSink final : public audio::ToneSink {
  public:
    // The log is shared because the sink belongs to the speaker, which is gone when the command
    // returns, while the test reads the log afterwards.
    explicit recordingSink(std::shared_ptr<toneLog> log) : log_(std::move(log)) {}
    base::Result<void> Tone(int hz) override {
        log_->changes.push_back({hz, std::chrono::steady_clock::now()});
        return {};
    }
    base::Result<void> Close() override {
        log_->closed = true;
        return {};
    }

  private:
    std::shared_ptr<toneLog> log_;
};

TEST(Play, TunesAndTones) {
    using std::chrono::milliseconds;
    struct Case {
        std::string line;
        std::string out;
        std::vector<int> tones;  // the tone changes, in order
        milliseconds first;      // the least time the first tone lasts
    };
    std::vector<int> chime;
    // A tune sounds each note and then a short silence, hence a 0 after every pitch.
    for (const audio::Note& n : audio::ChimeTune) chime.insert(chime.end(), {n.Hz, 0});
    chime.insert(chime.end(), {0, 0});  // quiet after the list, and again on closing
    // A single tone logs its pitch, a 0 when it ends and a 0 on closing. An unknown tune sounds
    // nothing, so closing leaves the only 0. A missing or unreadable length means 300 ms; a
    // negative one is over at once, though -5 Hz still reaches the sink unchanged. "0x10" is not a
    // decimal number and is looked up as a tune.
    const std::vector<Case> cases = {
        {"play 440", "", {440, 0, 0}, milliseconds(300)},
        {"play 440 x", "", {440, 0, 0}, milliseconds(300)},
        {"play 880 40", "", {880, 0, 0}, milliseconds(40)},
        {"play 0 50", "", {0, 0, 0}, milliseconds(50)},
        {"play -5 -5", "", {-5, 0, 0}, milliseconds(0)},
        {"play chime", "♪ chime\n", chime, milliseconds(110 - audio::kNoteGapMs)},
        {"play foo", "play: unknown tune \"foo\" (try: chime, ode, lurrel)\n", {0}, {}},
        {"play 0x10", "play: unknown tune \"0x10\" (try: chime, ode, lurrel)\n", {0}, {}},
        {"play 'a\"b'", "play: unknown tune \"a\\\"b\" (try: chime, ode, lurrel)\n", {0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto log = std::make_shared<toneLog>();
        SoundDevices d = fakeCard().devices();
        d.openSpeaker = [log] {
            return base::Result<std::unique_ptr<audio::Speaker>>(
                std::make_unique<audio::Speaker>(std::make_unique<recordingSink>(log)));
        };
        ScopedSoundDevices scoped(std::move(d));
        ShellFixture f;
        EXPECT_EQ(f.run(c.line), c.out);
        // An unknown tune, too, leaves the exit status at 0.
        EXPECT_EQ(f.shell().LastExit(), 0);
        std::vector<int> tones;
        for (const auto& change : log->changes) tones.push_back(change.hz);
        EXPECT_EQ(tones, c.tones);
        EXPECT_TRUE(log->closed);
        // With a single change there is no first tone to measure. Only the least duration is
        // checked, as a busy machine can make any tone longer.
        if (log->changes.size() >= 2) {
            EXPECT_GE(log->changes[1].at - log->changes[0].at, c.first);
        }
    }
}

TEST(Play, InterruptEndsALongTone) {
    auto log = std::make_shared<toneLog>();
    SoundDevices d = fakeCard().devices();
    d.openSpeaker = [log] {
        return base::Result<std::unique_ptr<audio::Speaker>>(
            std::make_unique<audio::Speaker>(std::make_unique<recordingSink>(log)));
    };
    ScopedSoundDevices scoped(std::move(d));
    ShellFixture f;
    shell::Shell& sh = f.shell();
    sh.LoginAs("root");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The shell reads its lines from the pipe on a thread of its own, so that this thread can
    // type, interrupt and type again while the tone sounds.
    sh.SetScanner(base::LineReader::FromFd(fds[0]));
    std::thread loop([&] { (void)sh.captureOutput([&] { sh.Run(); }); });
    const std::string line = "play 440 20000\n";
    ASSERT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Gives the shell time to read the line and start the tone before the signal comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto interrupted = std::chrono::steady_clock::now();
    ::raise(SIGINT);
    // Gives the interrupted command time to finish before the next line is typed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::write(fds[1], "exit\n", 5), 5);
    // The log has no lock; it is read only after the join, when the shell's thread can no longer
    // write to it.
    loop.join();
    ::close(fds[0]);
    ::close(fds[1]);
    // The tone sounded, and stopped soon after the interrupt rather than after 20 s.
    ASSERT_GE(log->changes.size(), 2u);
    EXPECT_EQ(log->changes[0].hz, 440);
    EXPECT_EQ(log->changes[1].hz, 0);
    // The tone checks for a stop at least every 20 ms or so; two seconds leave room for a slow
    // machine and are still far from the 20 s asked for.
    EXPECT_LT(log->changes[1].at - interrupted, std::chrono::seconds(2));
    EXPECT_TRUE(log->closed);
}

TEST(Play, ListAndNoSpeaker) {
    fakeCard card;
    ScopedSoundDevices scoped(card.devices());
    ShellFixture f;
    // The bare command lists the tunes without opening the speaker, so it works where there is
    // none. The other two print the cause from the errno alone: the error's own "no speaker" would
    // otherwise appear twice. A missing speaker does not change the exit status.
    expectLines(f, {
                       {"play",
                        "play <tune>   tunes: [auld buomvang chime derudaz lurrel ode]\n"
                        "play <hz> <ms>   one tone\n",
                        0},
                       {"play 440", "play: no speaker: no such file or directory\n", 0},
                       {"play chime", "play: no speaker: no such file or directory\n", 0},
                   });
}

}  // namespace
}  // namespace zelko::commands::media
