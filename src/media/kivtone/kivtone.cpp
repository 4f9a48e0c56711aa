#include "media/kivtone/kivtone.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelko::kivtone {

namespace {

// Adds to `buffer` from `start` for `count` samples at most, stopping at the buffer's end;
// `sample(j)` gives the value for the j-th sample of the stretch.
template <typename F>
void addStretch(std::vector<double>& buffer, int64_t start, int64_t count, F&& sample) {
    const int64_t end = std::min(static_cast<int64_t>(buffer.size()), start + count);
    for (int64_t i = start; i < end; ++i) buffer[static_cast<size_t>(i)] += sample(i - start);
}

void putLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putTag(std::vector<uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

}  // namespace

const Voice kLead{Wave::Square, 0, 0.42, {0.004, 0.03, 0.72, 0.045}};
const Voice kBass{Wave::Triangle, -1, 0.3, {0.01, 0.05, 0.6, 0.06}};
const Env kClickEnv{0.001, 0.02, 0, 0.01};

int64_t SampleCount(int ms) {
    if (ms <= 0) return 0;
    return int64_t{ms} * kSampleRate / 1000;
}

double Env::level(double t, double length) const {
    if (t < Attack) return t / Attack;
    if (t < Attack + Decay) return 1 + (t - Attack) / Decay * (Sustain - 1);
    if (t < length - Release) return Sustain;
    if (t < length && Release > 0) return Sustain * (length - t) / Release;
    return 0;
}

double osc(Wave wave, double phase) {
    switch (wave) {
        case Wave::Square:
            return phase < 0.5 ? 1 : -1;
        case Wave::Triangle:
            return phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
        case Wave::Noise:
            break;
    }
    return 0;
}

uint32_t nes15(uint32_t state) {
    return (state >> 1) | (((state ^ (state >> 1)) & 1) << 14);
}

void Voice::renderInto(std::vector<double>& buffer, const std::vector<audio::Note>& notes) const {
    const int64_t size = static_cast<int64_t>(buffer.size());
    int64_t start = 0;
    for (const audio::Note& note : notes) {
        // Past the buffer's end nothing is added, and the position stays far from overflow.
        if (start >= size) break;
        const int64_t count = SampleCount(note.Ms);
        if (note.Hz > 0) {
            const double length = note.Ms / 1000.0;
            const double step = note.Hz * std::ldexp(1.0, Octave) / kSampleRate;
            double phase = 0;
            addStretch(buffer, start, count, [&](int64_t j) {
                const double value = env.level(static_cast<double>(j) / kSampleRate, length) *
                                     osc(wave, phase) * Gain;
                phase += step;
                // NOTE: below 44,100 Hz a step is under one cycle, so this is the single drop
                // by 1; a higher pitch still keeps the phase inside [0, 1).
                if (phase >= 1) phase -= std::floor(phase);
                return value;
            });
        }
        start += count;
    }
}

void onsets(std::vector<double>& buffer, const std::vector<audio::Note>& notes, double gain) {
    constexpr double kClickLength = static_cast<double>(kClickSamples) / kSampleRate;
    const int64_t size = static_cast<int64_t>(buffer.size());
    uint32_t noise = kNoiseSeed;
    int64_t start = 0;
    for (const audio::Note& note : notes) {
        if (start >= size) break;
        if (note.Hz > 0) {
            addStretch(buffer, start, kClickSamples, [&](int64_t j) {
                noise = nes15(noise);
                const double value = (noise & 1) != 0 ? 1 : -1;
                return kClickEnv.level(static_cast<double>(j) / kSampleRate, kClickLength) * value *
                       gain;
            });
        }
        start += SampleCount(note.Ms);
    }
}

std::vector<int16_t> ToSamples(const std::vector<double>& buffer) {
    std::vector<int16_t> out;
    out.reserve(buffer.size());
    for (double value : buffer) {
        // Clamped first, so the conversion below is always defined.
        const double clamped = std::isnan(value) ? 0 : std::clamp(value, -1.0, 1.0);
        out.push_back(static_cast<int16_t>(clamped * 32767));
    }
    return out;
}

base::Result<std::vector<int16_t>> RenderTune(const std::vector<audio::Note>& notes) {
    // 1. The length, checked against the cap before anything is allocated.
    int64_t length = kTailSamples;
    for (const audio::Note& note : notes) {
        if (note.Ms < 0)
            return base::Error::New("kivtone: negative note length",
                                    base::ErrorCode::InvalidArgument);
        length += SampleCount(note.Ms);
        if (length > kMaxSamples)
            return base::Error::New("kivtone: tune too long", base::ErrorCode::OutOfRange);
    }
    std::vector<double> buffer(static_cast<size_t>(length), 0.0);
    // 2. The voices, 3. the clicks, mixed in place.
    kLead.renderInto(buffer, notes);
    kBass.renderInto(buffer, notes);
    onsets(buffer, notes, 0.1);
    // 4. Converted once.
    return ToSamples(buffer);
}

base::Result<std::vector<uint8_t>> WAV(const std::vector<int16_t>& samples) {
    constexpr uint64_t kHeaderRest = 36;
    const uint64_t data = uint64_t{2} * samples.size();
    if (data + kHeaderRest > std::numeric_limits<uint32_t>::max())
        return base::Error::New("kivtone: too many samples for a wav file",
                                base::ErrorCode::OutOfRange);
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(44 + data));
    putTag(out, "RIFF");
    putLE(out, static_cast<uint32_t>(kHeaderRest + data), 4);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    putLE(out, 16, 4);  // format chunk size
    putLE(out, 1, 2);   // PCM
    putLE(out, 1, 2);   // channels
    putLE(out, kSampleRate, 4);
    putLE(out, kSampleRate * 2, 4);  // bytes per second
    putLE(out, 2, 2);                // bytes per frame
    putLE(out, 16, 2);               // bits per sample
    putTag(out, "data");
    putLE(out, static_cast<uint32_t>(data), 4);
    for (int16_t sample : samples) putLE(out, static_cast<uint16_t>(sample), 2);
    return out;
}

}  // namespace zelko::kivtone
