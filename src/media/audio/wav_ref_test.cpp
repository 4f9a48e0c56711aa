// ParseWAV against files another program wrote: sox's WAV files with the fields sox reports and
// the samples sox decodes (testdata/make_fixtures.sh remakes them), and the file kivtone writes
// as python's wave module reads it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/testing.h"
#include "media/audio/wav.h"
#include "media/kivtone/kivtone.h"

namespace zelko::audio {
namespace {

const std::string kDir = ZELKO_TESTDATA;

std::string fixture(const std::string& name) {
    auto text = base::ReadFile(kDir + "/" + name);
    EXPECT_TRUE(text.ok()) << name;
    return text.ok() ? *text : "";
}

std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The lines "name channels rate bits" of fields.txt, by name.
std::map<std::string, std::vector<std::string>> soxFields() {
    std::map<std::string, std::vector<std::string>> fields;
    std::istringstream in(fixture("fields.txt"));
    for (std::string name, c, r, b; in >> name >> c >> r >> b;) fields[name] = {c, r, b};
    return fields;
}

TEST(WAVReference, SoxFiles) {
    struct Case {
        std::string name;
        std::string error;  // empty: parsed; "BITS" stands for the bits sox reports
    };
    const std::vector<Case> cases = {
        {"mono8k16", ""},
        {"stereo44k16", ""},
        {"square22k16", ""},
        {"chunks16", ""},
        {"unsigned11k8", "sound: only 16-bit PCM supported (file is BITS-bit)"},
        {"stereo48k24", "sound: unsupported WAV format tag 65534 (only PCM=1)"},
        {"float16k32", "sound: unsupported WAV format tag 3 (only PCM=1)"},
        {"ulaw8k", "sound: unsupported WAV format tag 7 (only PCM=1)"},
        {"truncated16", "sound: no data chunk"},
        {"fmtcut", "sound: no fmt chunk"},
    };
    const auto fields = soxFields();
    ASSERT_EQ(fields.size(), cases.size()) << "fields.txt and the table name other files";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(fields.count(c.name), 1u);
        const std::vector<std::string>& sox = fields.at(c.name);
        const std::string file = fixture(c.name + ".wav");
        auto wav = ParseWAV(bytesOf(file));
        if (!c.error.empty()) {
            std::string want = c.error;
            if (size_t at = want.find("BITS"); at != std::string::npos) want.replace(at, 4, sox[2]);
            ASSERT_FALSE(wav.ok());
            EXPECT_EQ(wav.error().Message(), want);
            continue;
        }
        ASSERT_OK(wav);
        EXPECT_EQ(std::to_string(wav->Channels), sox[0]);
        EXPECT_EQ(std::to_string(wav->SampleRate), sox[1]);
        EXPECT_EQ(std::to_string(wav->BitsPerSample), sox[2]);
        const std::string samples = fixture(c.name + ".raw");
        EXPECT_FALSE(samples.empty());
        EXPECT_EQ(std::string(wav->PCM.begin(), wav->PCM.end()), samples);
    }
}

// Notes short enough to keep the fixture small: a tone, a rest, another tone.
const std::vector<Note> kNotes = {{440, 40}, {0, 10}, {660, 30}};

TEST(KivtoneWAV, ReadsAsPythonReadsIt) {
    ASSERT_OK_AND_ASSIGN(auto samples, kivtone::RenderTune(kNotes));
    ASSERT_OK_AND_ASSIGN(auto wavFile, kivtone::WAV(samples));
    const std::string written(wavFile.begin(), wavFile.end());
    if (const char* out = std::getenv("ZELKO_AUDIO_WRITE_FIXTURES")) {
        ASSERT_OK(base::WriteFile(std::string(out) + "/kivtone.wav", written, 0644));
        GTEST_SKIP() << "wrote " << out << "/kivtone.wav";
    }
    EXPECT_EQ(written, fixture("kivtone.wav")) << "kivtone writes other bytes than the fixture's";

    // "channels rate bits frames" as python's wave module read the file.
    std::istringstream in(fixture("kivtone.txt"));
    int channels = 0, rate = 0, bits = 0;
    size_t frames = 0;
    ASSERT_TRUE(in >> channels >> rate >> bits >> frames);
    ASSERT_OK_AND_ASSIGN(auto wav, ParseWAV(bytesOf(written)));
    EXPECT_EQ(wav.Channels, channels);
    EXPECT_EQ(wav.SampleRate, rate);
    EXPECT_EQ(wav.BitsPerSample, bits);
    EXPECT_EQ(wav.PCM.size(), frames * static_cast<size_t>(channels * bits / 8));
    EXPECT_EQ(std::string(wav.PCM.begin(), wav.PCM.end()), fixture("kivtone.raw"));
}

}  // namespace
}  // namespace zelko::audio
