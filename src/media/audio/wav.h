#pragma once

// Reading RIFF/WAVE files that hold 16-bit PCM, as the PCM stream plays them.

#include <cstdint>
#include <span>

#include "base/error.h"

namespace zelko::audio {

// A parsed WAV file. PCM is a view into the parsed bytes, valid as long as they are.
struct WAVData {
    int Channels = 0;
    int SampleRate = 0;
    int BitsPerSample = 0;  // always 16 in a successful result
    std::span<const uint8_t> PCM;
};

// Walks the chunks of `data` to its end (the RIFF size is not trusted): the last "fmt " and
// "data" chunks count, a chunk running past the end stops the walk. Fails with
// "sound: not a RIFF/WAVE file", "sound: fmt chunk too small (N bytes)", "sound: unsupported
// WAV format tag N (only PCM=1)", "sound: no fmt chunk", "sound: no data chunk", "sound: only
// 16-bit PCM supported (file is N-bit)" or "sound: implausible channel count N".
base::Result<WAVData> ParseWAV(std::span<const uint8_t> data);

}  // namespace zelko::audio
