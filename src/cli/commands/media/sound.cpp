// The sound commands: pcmtest and mictest on the first PCM playback and capture devices,
// playwav and putb64 over the file host's base64 operations, and play on the PC speaker.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/strconv.h"
#include "cli/commands/command.h"
#include "cli/commands/media/internal/sound.h"
#include "cli/commands/media/media.h"
#include "core/svc/proto.h"
#include "media/audio/tunes.h"
#include "media/audio/wav.h"

namespace zelko::commands::media::internal {

namespace {

using audio::internal::Direction;

// pcmtest and mictest always run at this format.
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr size_t kFrameBytes = 2 * kChannels;

SoundDevices& current() {
    static SoundDevices d = MachineSoundDevices();
    return d;
}

void fail(CommandContext& ctx, std::string_view prefix, const base::Error& err) {
    ctx.printf("%s %v\n", prefix, err);
    ctx.setExit(1);
}

// Argument `i` read as C's "%d" reads a number (base::strconv::LeadingInt), or `fallback` when it
// is missing or does not begin with a number.
int64_t numberArg(const Args& args, size_t i, int64_t fallback) {
    if (i >= args.size()) return fallback;
    return base::strconv::LeadingInt(args[i]).value_or(fallback);
}

// A duration the buffers can hold; otherwise the refusal's line and status 1.
bool durationAllowed(CommandContext& ctx, std::string_view cmd, int64_t ms) {
    if (ms >= 0 && ms <= kMaxSoundMs) return true;
    ctx.printf("%s: duration %dms out of range (0 to %dms)\n", cmd, ms, kMaxSoundMs);
    ctx.setExit(1);
    return false;
}

uint64_t framesFor(int64_t ms) {
    return static_cast<uint64_t>(ms) * kRate / 1000;
}

// `ms` milliseconds of a sine of `hz` at 0.3 of full scale, the same sample in both channels,
// signed 16-bit little-endian.
std::vector<uint8_t> toneFrames(int64_t hz, int64_t ms) {
    const uint64_t frames = framesFor(ms);
    std::vector<uint8_t> buf(frames * kFrameBytes);
    const double freq = static_cast<double>(hz);
    for (uint64_t i = 0; i < frames; ++i) {
        const double v = 9830.1 * std::sin(freq * 6.283185307179586 * static_cast<double>(i) /
                                           static_cast<double>(kRate));
        // |v| stays below 9831, so the conversion is in range; a frequency so large that the
        // phase is no number gives silence.
        const int16_t s = std::isfinite(v) ? static_cast<int16_t>(std::trunc(v)) : 0;
        const auto u = static_cast<uint16_t>(s);
        for (int c = 0; c < kChannels; ++c) {
            const size_t at = static_cast<size_t>(i) * kFrameBytes + static_cast<size_t>(c) * 2;
            buf[at] = static_cast<uint8_t>(u & 0xff);
            buf[at + 1] = static_cast<uint8_t>(u >> 8);
        }
    }
    return buf;
}

// An open stream and the device node it is on.
struct openStream {
    std::string path;
    std::unique_ptr<audio::PCM> pcm;
};

// The first device of `dir` (in text order), opened at `rate` and `channels`; nothing after
// the failure's line, prefixed with `prefix`.
std::optional<openStream> openFirst(CommandContext& ctx, std::string_view prefix, Direction dir,
                                    int rate, int channels) {
    const SoundDevices& devices = current();
    auto path = audio::internal::defaultDevice(devices.pcm, dir);
    if (!path.ok()) {
        fail(ctx, prefix, path.error());
        return std::nullopt;
    }
    auto pcm = audio::internal::openPCM(devices.pcm, *path, rate, channels, dir);
    if (!pcm.ok()) {
        fail(ctx, prefix, pcm.error());
        return std::nullopt;
    }
    return openStream{*path, std::move(pcm).release_value()};
}

void printStatus(CommandContext& ctx, const audio::PCM& pcm, std::string_view when) {
    auto status = pcm.Status();
    if (!status.ok()) return ctx.printf("pcmtest: status read failed: %v\n", status.error());
    ctx.printf("pcmtest: status %s:\n%s\n", when, *status);
}

void cmdPCMTest(CommandContext& ctx) {
    const Args& args = ctx.args();
    const int64_t hz = numberArg(args, 0, 440);
    const int64_t ms = numberArg(args, 1, 1000);
    if (!durationAllowed(ctx, "pcmtest", ms)) return;
    auto stream = openFirst(ctx, "pcmtest:", Direction::Playback, kRate, kChannels);
    if (!stream) return;
    // From here on the stream closes when `stream` goes, whichever way the command ends.
    const std::string& path = stream->path;
    audio::PCM& pcm = *stream->pcm;
    const std::vector<uint8_t> tone = toneFrames(hz, ms);
    ctx.printf("pcmtest: %s, %dHz tone, %dms, %dHz/%dch S16_LE\n", path, hz, ms, kRate, kChannels);
    printStatus(ctx, pcm, "before queue");
    if (auto queued = pcm.QueueFrames(tone); !queued.ok())
        return fail(ctx, "pcmtest:", queued.error());
    // A start that fails is reported and the drain still runs: its answer tells more.
    auto started = pcm.Start();
    ctx.printf("pcmtest: Start() -> %s\n", started.ok() ? "<nil>" : started.error().Message());
    current().sleep(std::chrono::milliseconds(100));
    printStatus(ctx, pcm, "mid-playback");
    if (auto drained = pcm.Drain(); !drained.ok())
        return fail(ctx, "pcmtest: DRAIN:", drained.error());
    ctx.println("pcmtest: done (drained)");
}

void cmdPlayWAV(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.println("usage: playwav <path.wav>");
        ctx.setExit(1);
        return;
    }
    const std::string path = ctx.absPath(args[0]);
    auto bytes = ctx.fs().ReadBinary(path);
    if (!bytes.ok()) {
        const base::Error& err = bytes.error();
        // A refusal is the file host's own text; a reply that does not decode, the decoder's.
        if (err.Code() == base::ErrorCode::Malformed && !err.Is(svc::Refused()))
            return fail(ctx, "playwav: decode:", err);
        return fail(ctx, "playwav:", err);
    }
    const std::string& file = *bytes;
    auto wav =
        audio::ParseWAV(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    if (!wav.ok()) return fail(ctx, "playwav:", wav.error());
    auto stream = openFirst(ctx, "playwav:", Direction::Playback, wav->SampleRate, wav->Channels);
    if (!stream) return;
    ctx.printf("playwav: %s -> %s (%dHz/%dch, %d bytes)\n", path, stream->path, wav->SampleRate,
               wav->Channels, wav->PCM.size());
    if (auto played = stream->pcm->WriteFrames(wav->PCM); !played.ok())
        return fail(ctx, "playwav:", played.error());
    ctx.println("playwav: done (drained)");
}

void cmdPutB64(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.size() < 2) {
        ctx.println("usage: putb64 <path> <base64>");
        ctx.setExit(1);
        return;
    }
    const std::string path = ctx.absPath(args[0]);
    auto bytes = base::Base64Decode(args[1]);
    if (!bytes.ok()) return fail(ctx, "putb64: decode:", bytes.error());
    if (auto written = ctx.fs().WriteBinary(path, *bytes); !written.ok())
        return fail(ctx, "putb64: write failed:", written.error());
    ctx.printf("putb64: %d bytes -> %s\n", bytes->size(), path);
}

void cmdMicTest(CommandContext& ctx) {
    const int64_t ms = numberArg(ctx.args(), 0, 1000);
    if (!durationAllowed(ctx, "mictest", ms)) return;
    auto stream = openFirst(ctx, "mictest:", Direction::Capture, kRate, kChannels);
    if (!stream) return;
    ctx.printf("mictest: %s, capturing %dms (%dHz/%dch S16_LE)…\n", stream->path, ms, kRate,
               kChannels);
    auto got = stream->pcm->ReadFrames(framesFor(ms));
    if (!got.ok()) return fail(ctx, "mictest:", got.error());
    int peak = 0;
    for (size_t i = 0; i + 1 < got->size(); i += 2) {
        const auto s =
            static_cast<int16_t>(static_cast<uint16_t>((*got)[i] | ((*got)[i + 1] << 8)));
        peak = std::max(peak, std::min(std::abs(static_cast<int>(s)), 32767));
    }
    ctx.printf(
        "mictest: read %d bytes, peak amplitude %d/32767 (structural signal only — see command "
        "doc)\n",
        got->size(), peak);
}

// A tone of `hz` for `ms` milliseconds, then silence, as Beep sounds it, except that an
// interrupt ends it early: a tone as long as a number can say must not hold the session. A
// device error is dropped and the timing kept, as Beep does.
void beep(CommandContext& ctx, audio::Speaker& speaker, int hz, int ms) {
    (void)speaker.Tone(hz);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ctx.stopRequested()) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    (void)speaker.Silence();
}

void cmdPlay(CommandContext& ctx) {
    const Args& args = ctx.args();
    const auto& tunes = audio::Tunes();
    if (args.empty()) {
        std::vector<std::string> names;
        for (const auto& [name, notes] : tunes) names.push_back(name);
        ctx.printf("play <tune>   tunes: %v\n", names);
        ctx.println("play <hz> <ms>   one tone");
        return;
    }
    auto speaker = current().openSpeaker();
    if (!speaker.ok()) {
        // The speaker's own error says "no speaker" already: its cause follows the prefix once.
        const base::Error& err = speaker.error();
        if (err.Errno() != 0)
            return ctx.printf("play: no speaker: %v\n", base::Error::FromErrno("", err.Errno()));
        return ctx.printf("play: no speaker: %v\n", err);
    }
    if (auto hz = base::strconv::Atoi(args[0]); hz.ok()) {
        int ms = 300;
        if (args.size() > 1) {
            if (auto given = base::strconv::Atoi(args[1]); given.ok()) ms = *given;
        }
        beep(ctx, **speaker, *hz, ms);
    } else if (auto tune = tunes.find(args[0]); tune != tunes.end()) {
        ctx.printf("♪ %s\n", args[0]);
        (*speaker)->Play(tune->second);
    } else {
        ctx.printf("play: unknown tune %q (try: chime, ode, lurrel)\n", args[0]);
    }
    // The tone is already off; a device that fails to close leaves nothing to do or say.
    (void)(*speaker)->Close();
}

}  // namespace

SoundDevices MachineSoundDevices() {
    SoundDevices d;
    d.openSpeaker = [] { return audio::Open(); };
    d.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    return d;
}

ScopedSoundDevices::ScopedSoundDevices(SoundDevices d) : saved_(std::move(current())) {
    current() = std::move(d);
}

ScopedSoundDevices::~ScopedSoundDevices() {
    current() = std::move(saved_);
}

std::vector<Command> SoundRows() {
    using enum Family;
    return {
        {"pcmtest", {}, cmdPCMTest, Display, {Described("pcmtest [hz] [ms]", "Play a test tone")}},
        {"mictest",
         {},
         cmdMicTest,
         Display,
         {Described("mictest [ms]", "Record from the microphone and show the level")}},
        {"playwav", {}, cmdPlayWAV, Display, {Described("playwav <path.wav>", "Play a WAV file")}},
        {"putb64",
         {},
         cmdPutB64,
         Display,
         {Described("putb64 <path> <base64>", "Write a file from base64 text")}},
        {"play", {}, cmdPlay, Display, {}, Builtin::No},
    };
}

}  // namespace zelko::commands::media::internal
