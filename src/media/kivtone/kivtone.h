#pragma once

// Tune synthesis: a note list rendered with a small chiptune voice set into 44,100 Hz mono
// signed 16-bit samples, and those samples wrapped into a WAV file. Pure computation: the
// same notes always give the same samples, and no state is kept between calls.

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "media/audio/audio.h"

namespace zelko::kivtone {

// Samples per second of everything rendered here.
inline constexpr int kSampleRate = 44100;
// The silence that closes every rendered tune, in samples (100 ms).
inline constexpr int64_t kTailSamples = 4410;
// The longest tune RenderTune makes, in samples (five minutes); the built-in tunes need
// well under half a million.
inline constexpr int64_t kMaxSamples = int64_t{5} * 60 * kSampleRate;
// How long every onset click lasts, in samples.
inline constexpr int kClickSamples = 970;

// The samples a note of `ms` milliseconds covers: ms × 44,100 / 1000, rounded down, in 64
// bits; 0 for a length of 0 or less.
int64_t SampleCount(int ms);

// An envelope in seconds; Sustain is a level from 0 to 1.
struct Env {
    double Attack = 0;
    double Decay = 0;
    double Sustain = 0;
    double Release = 0;

    // The gain at `t` seconds after the start of a note `length` seconds long. The release
    // lies inside the note: nothing sounds from `length` on.
    double level(double t, double length) const;
};

enum class Wave { Square, Triangle, Noise };

// The value of a wave shape at phase `phase` in [0, 1): square is +1 below 0.5, else -1;
// triangle rises from -1 to 1 and falls back. Noise has no phase and gives 0 here.
double osc(Wave wave, double phase);

// One step of the 15-bit noise register: the next state. The noise value of a step is +1
// when bit 0 of the new state is set, else -1.
uint32_t nes15(uint32_t state);

// A pitched voice: its wave, an octave shift (the frequency is multiplied by 2^Octave), a gain
// and an envelope.
struct Voice {
    Wave wave = Wave::Square;
    int Octave = 0;
    double Gain = 0;
    Env env;

    // Adds this voice into `buffer`: notes follow each other without gaps from sample 0,
    // every note with Hz above 0 sounds from phase 0, rests stay silent. Nothing is written
    // past the buffer's end; a note of negative length counts as 0 samples.
    void renderInto(std::vector<double>& buffer, const std::vector<audio::Note>& notes) const;
};

// The voice set of RenderTune.
extern const Voice kLead;
extern const Voice kBass;
// The envelope of an onset click, taken over a note of kClickSamples samples.
extern const Env kClickEnv;
// The noise register's state at the start of every onsets call.
inline constexpr uint32_t kNoiseSeed = 929;

// Adds a click of noise times `gain` at the start of every note with Hz above 0, the noise
// register running on from click to click. Nothing is written past the buffer's end.
void onsets(std::vector<double>& buffer, const std::vector<audio::Note>& notes, double gain);

// The mixed buffer as signed 16-bit samples: each value clamped to -1 .. 1, times 32767,
// truncated towards zero. A value that is not a number becomes 0.
std::vector<int16_t> ToSamples(const std::vector<double>& buffer);

// The note list rendered with the lead, the bass and the onset clicks, followed by 100 ms of
// silence. Errors: InvalidArgument "kivtone: negative note length" for a note with Ms below
// 0; OutOfRange "kivtone: tune too long" when the samples would exceed kMaxSamples.
base::Result<std::vector<int16_t>> RenderTune(const std::vector<audio::Note>& notes);

// The bytes of a WAV file holding `samples` (PCM, one channel, 44,100 Hz, 16 bits): a
// 44-byte header, then the samples little-endian. Errors: OutOfRange "kivtone: too many
// samples for a wav file" when the sizes do not fit the header's 32-bit fields.
base::Result<std::vector<uint8_t>> WAV(const std::vector<int16_t>& samples);

}  // namespace zelko::kivtone
