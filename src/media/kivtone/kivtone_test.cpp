#include "media/kivtone/kivtone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/testing.h"

namespace zelko::kivtone {
namespace {

using audio::Note;
using base::testing::HasError;
using base::testing::HasErrorText;

// The four notes of the start-up chime, 590 ms in all.
const std::vector<Note> kChime = {{523, 110}, {659, 110}, {784, 110}, {1047, 260}};

TEST(Kivtone, SampleCountsRoundDownIn64Bits) {
    struct Case {
        int ms;
        int64_t samples;
    };
    const Case cases[] = {
        {1000, 44100}, {100, 4410}, {1, 44}, {22, 970}, {0, 0}, {-5, 0}, {INT_MAX, 94704028832},
    };
    for (const Case& c : cases) EXPECT_EQ(SampleCount(c.ms), c.samples) << c.ms << " ms";
}

TEST(Kivtone, EnvelopeLevels) {
    const Env flat{0, 0, 1, 0};
    const double click = static_cast<double>(kClickSamples) / kSampleRate;
    struct Case {
        const Env* env;
        double t, length, level;
    };
    const Case cases[] = {
        // The lead: attack, the fall to the sustain level, sustain, release, silence.
        {&kLead.env, 0, 0.1, 0},
        {&kLead.env, 0.002, 0.1, 0.5},
        {&kLead.env, 0.004, 0.1, 1},
        {&kLead.env, 0.019, 0.1, 0.86},
        {&kLead.env, 0.04, 0.1, 0.72},
        {&kLead.env, 0.0775, 0.1, 0.36},
        {&kLead.env, 0.1, 0.1, 0},
        {&kLead.env, 0.2, 0.1, 0},
        // A note shorter than decay and release: the decay line holds until it ends.
        {&kBass.env, 0.035, 0.1, 0.8},
        {&kBass.env, 0.07, 0.1, 0.3},
        // The click rises for 1 ms, falls for 20 ms and stays at 0.
        {&kClickEnv, 0.0005, click, 0.5},
        {&kClickEnv, 0.011, click, 0.5},
        {&kClickEnv, 0.0215, click, 0},
        // Without attack, decay or release the level is the sustain for the note's length.
        {&flat, 0, 1, 1},
        {&flat, 0.999, 1, 1},
        {&flat, 1, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.env->level(c.t, c.length), c.level, 1e-12)
            << "t " << c.t << " of " << c.length;
}

TEST(Kivtone, WaveShapes) {
    struct Case {
        Wave wave;
        double phase, value;
    };
    const Case cases[] = {
        {Wave::Square, 0, 1},          {Wave::Square, 0.49, 1},  {Wave::Square, 0.5, -1},
        {Wave::Square, 0.99, -1},      {Wave::Triangle, 0, -1},  {Wave::Triangle, 0.125, -0.5},
        {Wave::Triangle, 0.25, 0},     {Wave::Triangle, 0.5, 1}, {Wave::Triangle, 0.75, 0},
        {Wave::Triangle, 0.875, -0.5},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(osc(c.wave, c.phase), c.value) << c.phase;
}

TEST(Kivtone, NoiseRegisterStepsAndRunsThroughEveryState) {
    uint32_t state = kNoiseSeed;
    for (uint32_t want : {16848u, 8424u, 4212u, 2106u}) {
        state = nes15(state);
        EXPECT_EQ(state, want);
    }
    // Fifteen bits with this feedback come back to the seed only after all 32,767 states.
    state = kNoiseSeed;
    int steps = 0;
    do {
        state = nes15(state);
        ++steps;
        ASSERT_LT(state, 1u << 15);
    } while (state != kNoiseSeed && steps < 40000);
    EXPECT_EQ(steps, 32767);
}

TEST(Kivtone, RenderedLengths) {
    struct Case {
        const char* name;
        std::vector<Note> notes;
        size_t samples;
    };
    const Case cases[] = {
        {"empty", {}, 4410},
        {"440 Hz for 100 ms", {{440, 100}}, 8820},
        {"one second", {{440, 1000}}, 44100 + 4410},
        {"one millisecond", {{440, 1}}, 44 + 4410},
        {"a rest", {{0, 50}}, 2205 + 4410},
        {"chime", kChime, 30429},
    };
    for (const Case& c : cases) {
        ASSERT_OK_AND_ASSIGN(auto samples, RenderTune(c.notes));
        EXPECT_EQ(samples.size(), c.samples) << c.name;
    }
}

TEST(Kivtone, SilenceWhereNothingSounds) {
    ASSERT_OK_AND_ASSIGN(auto empty, RenderTune({}));
    EXPECT_EQ(empty, std::vector<int16_t>(4410, 0));

    // Every envelope starts at 0, and the release ends inside the note: the tail is silent.
    ASSERT_OK_AND_ASSIGN(auto note, RenderTune({{440, 100}}));
    ASSERT_EQ(note.size(), 8820u);
    EXPECT_EQ(note[0], 0);
    EXPECT_NE(note[100], 0);
    EXPECT_EQ(std::vector<int16_t>(note.begin() + 4410, note.end()), std::vector<int16_t>(4410, 0));
}

TEST(Kivtone, RenderingIsDeterministic) {
    ASSERT_OK_AND_ASSIGN(auto first, RenderTune(kChime));
    ASSERT_OK_AND_ASSIGN(auto second, RenderTune(kChime));
    EXPECT_EQ(first, second);
}

// At a step of a quarter (or one and a half) cycle the phase stays exact, so the sustained samples
// are the wave's own values times the sustain level and the gain.
TEST(Kivtone, VoiceShapesAtExactPhaseSteps) {
    struct Case {
        const char* name;
        const Voice* voice;
        int hz;
        double values[4];
    };
    const Case cases[] = {
        {"lead square", &kLead, 11025, {1, 1, -1, -1}},
        // One octave down: 22,050 Hz sounds at 11,025.
        {"bass triangle", &kBass, 22050, {-1, 0, 1, 0}},
        // Above the sample rate a step passes more than one cycle; the phase stays in [0, 1).
        {"bass triangle at 1.5 cycles a step", &kBass, 132300, {-1, 1, -1, 1}},
    };
    for (const Case& c : cases) {
        std::vector<double> buffer(44100, 0.0);
        c.voice->renderInto(buffer, {{c.hz, 1000}});
        const double scale = c.voice->env.Sustain * c.voice->Gain;
        for (int j = 8000; j < 8016; ++j)
            EXPECT_DOUBLE_EQ(buffer[j], c.values[j % 4] * scale) << c.name << " sample " << j;
    }
}

// The cycles each voice makes in half a second of a 440 Hz note, counted in the sustain from
// a point a quarter cycle away from any turn: a square starts a cycle where it turns positive,
// a triangle where it turns from falling to rising.
TEST(Kivtone, VoicePitches) {
    const std::vector<Note> notes = {{440, 1000}};
    std::vector<double> lead(44100, 0.0), bass(44100, 0.0);
    kLead.renderInto(lead, notes);
    kBass.renderInto(bass, notes);
    int leadCycles = 0, bassCycles = 0;
    for (size_t j = 11000; j < 11000 + 22050; ++j) {
        if (lead[j - 1] <= 0 && lead[j] > 0) ++leadCycles;
        if (bass[j] < bass[j - 1] && bass[j] < bass[j + 1]) ++bassCycles;
    }
    EXPECT_EQ(leadCycles, 220);
    EXPECT_EQ(bassCycles, 110);
}

TEST(Kivtone, RestsMoveLaterNotesAndClicks) {
    ASSERT_OK_AND_ASSIGN(auto plain, RenderTune({{440, 100}}));
    // A pitch of 0 or less is a rest.
    for (int hz : {0, -5}) {
        ASSERT_OK_AND_ASSIGN(auto rested, RenderTune({{hz, 50}, {440, 100}}));
        ASSERT_EQ(rested.size(), plain.size() + 2205) << hz;
        EXPECT_EQ(std::vector<int16_t>(rested.begin(), rested.begin() + 2205),
                  std::vector<int16_t>(2205, 0))
            << hz;
        EXPECT_EQ(std::vector<int16_t>(rested.begin() + 2205, rested.end()), plain) << hz;
    }
}

TEST(Kivtone, ClicksAtSoundingNotesWithTheRegisterRunningOn) {
    // Two notes with a rest between: clicks at 0 and at 4410 + 2205, none at the rest.
    std::vector<double> buffer(12000, 0.0);
    onsets(buffer, {{440, 100}, {0, 50}, {440, 100}}, 1);
    const size_t second = 4410 + 2205;
    EXPECT_EQ(buffer[0], 0);
    for (size_t j = kClickSamples; j < second; ++j) ASSERT_EQ(buffer[j], 0) << j;
    for (size_t j = second + kClickSamples; j < buffer.size(); ++j) ASSERT_EQ(buffer[j], 0) << j;

    // The signs follow the register from the seed, on through the second click.
    uint32_t state = kNoiseSeed;
    int differ = 0;
    for (size_t start : {size_t{0}, second}) {
        for (size_t j = 0; j < kClickSamples; ++j) {
            state = nes15(state);
            const double value = buffer[start + j];
            if (value == 0) continue;
            ASSERT_EQ(value > 0, (state & 1) != 0) << "click at " << start << ", sample " << j;
            if (start == second && (value > 0) != (buffer[j] > 0)) ++differ;
        }
    }
    EXPECT_GT(differ, 0) << "the second click repeats the first";

    // A click past the buffer's end is cut off, not written.
    std::vector<double> small(100, 0.0);
    onsets(small, {{440, 1}, {440, 1}, {440, 100}}, 1);
    EXPECT_NE(small[99], 0);
}

TEST(Kivtone, ConversionClampsAndTruncates) {
    struct Case {
        double value;
        int16_t sample;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0, 0},         {1, 32767},   {2, 32767},     {-1, -32767},
        {-1.5, -32767}, {0.5, 16383}, {-0.5, -16383}, {0.99999, 32766},
        {1e300, 32767}, {inf, 32767}, {-inf, -32767}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToSamples({c.value}), std::vector<int16_t>{c.sample}) << c.value;
}

TEST(Kivtone, RefusedNoteLists) {
    struct Case {
        const char* name;
        std::vector<Note> notes;
        base::ErrorCode code;
        const char* text;
    };
    const Case cases[] = {
        {"negative length",
         {{440, 100}, {440, -1}},
         base::ErrorCode::InvalidArgument,
         "kivtone: negative note length"},
        {"one huge note", {{440, INT_MAX}}, base::ErrorCode::OutOfRange, "kivtone: tune too long"},
        {"a huge rest",
         {{0, INT_MAX}, {0, INT_MAX}},
         base::ErrorCode::OutOfRange,
         "kivtone: tune too long"},
        // Five minutes of notes and the tail are just over the cap.
        {"many notes", std::vector<Note>(300, Note{440, 1000}), base::ErrorCode::OutOfRange,
         "kivtone: tune too long"},
    };
    for (const Case& c : cases) {
        auto result = RenderTune(c.notes);
        EXPECT_THAT(result, HasError(c.code)) << c.name;
        EXPECT_THAT(result, HasErrorText(c.text)) << c.name;
    }
}

TEST(Kivtone, WAVHeader) {
    ASSERT_OK_AND_ASSIGN(auto bytes, WAV({1, -2, 0x1234}));
    const std::vector<uint8_t> want = {
        'R',  'I',  'F',  'F',  42,   0,    0,   0,    // 36 + data length
        'W',  'A',  'V',  'E',  'f',  'm',  't', ' ',  //
        16,   0,    0,    0,                           // format chunk size
        1,    0,                                       // PCM
        1,    0,                                       // channels
        0x44, 0xAC, 0,    0,                           // 44100
        0x88, 0x58, 0x01, 0,                           // 88200 bytes per second
        2,    0,                                       // bytes per frame
        16,   0,                                       // bits per sample
        'd',  'a',  't',  'a',  6,    0,    0,   0,    // data length
        0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12,            // the samples
    };
    EXPECT_EQ(bytes, want);

    ASSERT_OK_AND_ASSIGN(auto silence, RenderTune({}));
    ASSERT_OK_AND_ASSIGN(auto file, WAV(silence));
    EXPECT_EQ(file.size(), 8864u);
}

// A directory of the test's own, removed with what it holds.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = ::testing::TempDir() + "kivtone_XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        if (path_.empty()) return;
        for (const char* name : {"/tune.wav", "/read.py"}) ::unlink((path_ + name).c_str());
        ::rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// What python3 prints for a WAV file: channels, sample width, rate and frame count on one
// line, the frames in hex on the next.
constexpr char kReader[] = R"(import sys, wave
with wave.open(sys.argv[1], 'rb') as w:
    print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())
    print(w.readframes(w.getnframes()).hex())
)";

TEST(Kivtone, WAVReadsBackInPython) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_OK_AND_ASSIGN(auto samples, RenderTune(kChime));
    ASSERT_OK_AND_ASSIGN(auto bytes, WAV(samples));
    {
        std::ofstream(dir.path() + "/read.py") << kReader;
        std::ofstream wav(dir.path() + "/tune.wav", std::ios::binary);
        wav.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    const std::string command =
        "timeout 30 python3 " + dir.path() + "/read.py " + dir.path() + "/tune.wav";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    ASSERT_EQ(::pclose(pipe), 0) << out;

    std::string hex;
    static const char kDigits[] = "0123456789abcdef";
    for (auto it = bytes.begin() + 44; it != bytes.end(); ++it) {
        hex += kDigits[*it >> 4];
        hex += kDigits[*it & 15];
    }
    EXPECT_EQ(out, "1 2 44100 30429\n" + hex + "\n");
}

}  // namespace
}  // namespace zelko::kivtone
