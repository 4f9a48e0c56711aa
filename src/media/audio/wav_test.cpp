/*
 * Runs ParseWAV over files assembled in memory, so that a case shows its chunks beside the result
 * expected of it. A builder starts from the twelve-byte header, appends chunks and returns itself,
 * which lets calls be chained in file order. One table holds files that must parse and compares
 * their fields and samples; the other holds files that must be refused and compares the whole
 * error message, so rewording an error in the parser breaks it.
 */
#include "media/audio/wav.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelko::audio {
namespace {

// Builds a RIFF/WAVE file chunk by chunk; sizes may lie to make a malformed file.
struct wavFile {
    // The four zeros are the RIFF size. No method fills them in, so the parsing cases also show
    // that the size is ignored.
    std::vector<uint8_t> bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};

    // Low byte first, with higher bits dropped: 0xFFFE goes out as FE FF.
    void u16(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    // The low half goes first: 44100 (0xAC44) becomes 44 AC 00 00.
    void u32(uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    // A chunk of `payload`, claiming `claimed` bytes (the payload's size when negative),
    // padded to an even length.
    wavFile& chunk(const std::string& tag, const std::vector<uint8_t>& payload, long claimed = -1) {
        // The tag must have four characters, or the size field lands in the wrong place.
        bytes.insert(bytes.end(), tag.begin(), tag.end());
        u32(claimed < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(claimed));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        // The pad follows the real payload, not the claim: three bytes occupy four while the size
        // field still says 3.
        if (payload.size() % 2 == 1) bytes.push_back(0);
        return *this;
    }
    // Derives the byte rate and frame size from the other fields: 2 channels at 44100 Hz and 16
    // bits give 176400 and 4.
    wavFile& fmt(int tag, int channels, int rate, int bits, size_t size = 16) {
        wavFile body;
        // A new builder already holds the RIFF header, which must not end up inside the chunk.
        body.bytes.clear();
        body.u16(tag);
        body.u16(channels);
        body.u32(rate);
        body.u32(rate * channels * bits / 8);
        body.u16(channels * bits / 8);
        body.u16(bits);
        // A size of 14 cuts off the bits field, while 18 appends two zero bytes.
        body.bytes.resize(size, 0);
        return chunk("fmt ", body.bytes);
    }
};

// Eight bytes are only half a frame at eight channels, yet that case expects them all: the data is
// not trimmed to whole frames.
const std::vector<uint8_t> kSamples = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(ParseWAV, ReadsFormatAndViewsTheData) {
    struct Case {
        std::string name;
        wavFile file;
        int channels, rate;
        std::vector<uint8_t> pcm;
    };
    std::vector<Case> cases = {
        {"plain", wavFile().fmt(1, 2, 44100, 16).chunk("data", kSamples), 2, 44100, kSamples},
        {"LIST before fmt",
         wavFile().chunk("LIST", {'I', 'N', 'F', 'O'}).fmt(1, 1, 22050, 16).chunk("data", kSamples),
         1, 22050, kSamples},
        {"odd chunk padded",
         wavFile().chunk("junk", {9, 9, 9}).fmt(1, 1, 8000, 16).chunk("data", kSamples), 1, 8000,
         kSamples},
        {"long fmt chunk", wavFile().fmt(1, 8, 48000, 16, 18).chunk("data", kSamples), 8, 48000,
         kSamples},
        {"later data replaces",
         wavFile().fmt(1, 1, 8000, 16).chunk("data", {0, 0}).chunk("data", kSamples), 1, 8000,
         kSamples},
        {"overlong chunk ends the walk",
         wavFile().fmt(1, 1, 8000, 16).chunk("data", kSamples).chunk("data", {1, 1}, 1000), 1, 8000,
         kSamples},
        {"odd data at the end without pad",
         [] {
             wavFile f = wavFile().fmt(1, 1, 8000, 16).chunk("data", {1, 2, 3});
             // Drops the pad, so the file ends right after the three claimed bytes.
             f.bytes.pop_back();
             return f;
         }(),
         1,
         8000,
         {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result points into the bytes owned by the case, which must outlive it.
        auto r = ParseWAV(c.file.bytes);
        ASSERT_TRUE(r.ok()) << r.error().Message();
        EXPECT_EQ(r.value().Channels, c.channels);
        EXPECT_EQ(r.value().SampleRate, c.rate);
        EXPECT_EQ(r.value().BitsPerSample, 16);
        EXPECT_EQ(std::vector<uint8_t>(r.value().PCM.begin(), r.value().PCM.end()), c.pcm);
        // A view into the input, not a copy.
        EXPECT_GE(r.value().PCM.data(), c.file.bytes.data());
        EXPECT_LE(r.value().PCM.data() + r.value().PCM.size(),
                  c.file.bytes.data() + c.file.bytes.size());
    }
}

TEST(ParseWAV, RefusesMalformedAndUnsupportedFiles) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string want;
    };
    wavFile notWave;
    // Byte 8 is the first letter of "WAVE".
    notWave.bytes[8] = 'X';
    // With a 16-byte fmt chunk the payload starts at offset 44. A claim of 0xFFFFFFFF added to
    // that in 32 bits would wrap to 43 and seem to fit, which is what the case near 4 GiB guards
    // against.
    const std::vector<Case> cases = {
        {"empty", {}, "sound: not a RIFF/WAVE file"},
        {"short", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, "sound: not a RIFF/WAVE file"},
        {"not WAVE", notWave.bytes, "sound: not a RIFF/WAVE file"},
        {"fmt too small", wavFile().fmt(1, 1, 8000, 16, 14).chunk("data", kSamples).bytes,
         "sound: fmt chunk too small (14 bytes)"},
        {"extensible", wavFile().fmt(0xFFFE, 2, 44100, 16).chunk("data", kSamples).bytes,
         "sound: unsupported WAV format tag 65534 (only PCM=1)"},
        {"no fmt", wavFile().chunk("data", kSamples).bytes, "sound: no fmt chunk"},
        {"no data", wavFile().fmt(1, 1, 8000, 16).bytes, "sound: no data chunk"},
        {"data larger than file", wavFile().fmt(1, 1, 8000, 16).chunk("data", kSamples, 4096).bytes,
         "sound: no data chunk"},
        {"size near 4 GiB", wavFile().fmt(1, 1, 8000, 16).chunk("data", kSamples, 0xFFFFFFFF).bytes,
         "sound: no data chunk"},
        {"fmt past the end", wavFile().chunk("fmt ", std::vector<uint8_t>(16), 64).bytes,
         "sound: no fmt chunk"},
        {"8-bit", wavFile().fmt(1, 1, 8000, 8).chunk("data", kSamples).bytes,
         "sound: only 16-bit PCM supported (file is 8-bit)"},
        {"24-bit", wavFile().fmt(1, 2, 48000, 24).chunk("data", kSamples).bytes,
         "sound: only 16-bit PCM supported (file is 24-bit)"},
        {"9 channels", wavFile().fmt(1, 9, 8000, 16).chunk("data", kSamples).bytes,
         "sound: implausible channel count 9"},
        {"no channels", wavFile().fmt(1, 0, 8000, 16).chunk("data", kSamples).bytes,
         "sound: implausible channel count 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = ParseWAV(c.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(), c.want);
    }
}

}  // namespace
}  // namespace zelko::audio
