/*
 * Checks the RIFF/WAVE header, then walks the chunks, remembering the fmt fields and the data
 * bytes and skipping the rest. The two may come in either order, and a later chunk of the same
 * kind replaces an earlier one. Sample size and channel count are judged only after the walk.
 */
#include "media/audio/wav.h"

#include <cstring>
#include <optional>

#include "base/fmt.h"

namespace zelko::audio {

namespace {

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Widens each byte to unsigned before shifting, as a top byte of 0x80 or more would not fit in an
// int.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct wavFormat {
    int channels, rate, bits;
};

}  // namespace

base::Result<WAVData> ParseWAV(std::span<const uint8_t> data) {
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
        std::memcmp(data.data() + 8, "WAVE", 4) != 0) {
        return base::Errorf("sound: not a RIFF/WAVE file");
    }
    std::optional<wavFormat> format;
    std::optional<std::span<const uint8_t>> pcm;
    size_t at = 12;
    // Sizes are compared against the bytes left, never added to the offset first, so a
    // hostile size cannot wrap past the end.
    while (data.size() - at >= 8) {
        const uint8_t* head = data.data() + at;
        const uint32_t size = le32(head + 4);
        at += 8;
        // An overrunning chunk ends the walk without an error of its own. Chunks already read
        // still count, but a cut-off data chunk is reported as missing.
        if (size > data.size() - at) break;
        const std::span<const uint8_t> payload = data.subspan(at, size);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            // The fields read below reach up to byte 15, so 16 bytes are the least that will do.
            if (size < 16) return base::Errorf("sound: fmt chunk too small (%d bytes)", size);
            const int tag = le16(payload.data());
            if (tag != 1)
                return base::Errorf("sound: unsupported WAV format tag %d (only PCM=1)", tag);
            format = wavFormat{le16(payload.data() + 2), static_cast<int>(le32(payload.data() + 4)),
                               le16(payload.data() + 14)};
        } else if (std::memcmp(head, "data", 4) == 0) {
            pcm = payload;
        }
        // Chunks start at even offsets: a payload of 5 bytes is followed by one pad byte that its
        // size does not count.
        at += size;
        if (size % 2 == 1) {
            if (at == data.size()) break;  // a missing pad byte at the very end ends the walk
            ++at;
        }
    }
    if (!format) return base::Errorf("sound: no fmt chunk");
    if (!pcm) return base::Errorf("sound: no data chunk");
    if (format->bits != 16) {
        return base::Errorf("sound: only 16-bit PCM supported (file is %d-bit)", format->bits);
    }
    if (format->channels < 1 || format->channels > 8) {
        return base::Errorf("sound: implausible channel count %d", format->channels);
    }
    return WAVData{format->channels, format->rate, format->bits, *pcm};
}

}  // namespace zelko::audio
