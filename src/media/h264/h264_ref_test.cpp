// The decoder against ffmpeg's decoding of streams x264 made (testdata/make_fixtures.sh
// remakes them): every visible sample of every picture must be ffmpeg's, byte for byte, and
// streams with features the decoder lacks must be refused without a picture of their own.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/testing.h"
#include "media/h264/h264.h"

namespace zelko::h264 {
namespace {

// The fixtures' folder. The compiler may have been given this file's path relative to the
// build tree's root (ccache rewrites paths so), and the test binary lies in the same folder
// under that root as this file does in the source tree.
std::string testdata(std::string_view name) {
    std::string_view self = __FILE__;
    std::string_view dir = self.substr(0, self.rfind('/'));
    if (self.starts_with("/")) return std::string(dir) + "/testdata/" + std::string(name);
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string root(exe, n > 0 ? static_cast<size_t>(n) : 0);
    size_t package = root.rfind("/src/media/h264/");
    if (package != std::string::npos) root.resize(package);
    return root + "/" + std::string(dir) + "/testdata/" + std::string(name);
}

// A stream cut into what a container would carry: the first parameter sets apart (as an avcC
// record holds them) and one sample per picture with its own NAL units, parameter sets that
// precede a picture's slices included.
struct Stream {
    std::vector<std::string_view> SPS;
    std::vector<std::string_view> PPS;
    std::vector<std::vector<std::string_view>> Samples;
};

std::vector<std::string_view> annexBUnits(std::string_view data) {
    std::vector<std::string_view> units;
    size_t start = std::string_view::npos;
    for (size_t i = 0; i + 3 <= data.size();) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != std::string_view::npos) {
                size_t end = i;
                while (end > start && data[end - 1] == 0) --end;  // a four-byte start code
                units.push_back(data.substr(start, end - start));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string_view::npos) units.push_back(data.substr(start));
    return units;
}

Stream cut(std::string_view annexB) {
    Stream s;
    bool sampleHasSlice = false;
    for (std::string_view unit : annexBUnits(annexB)) {
        int type = unit[0] & 0x1F;
        bool slice = type == 1 || type == 5;
        // first_mb_in_slice 0 is the single bit 1 that opens the slice header.
        bool opensPicture = slice && unit.size() > 1 && (unit[1] & 0x80) != 0;
        if (s.Samples.empty() && !slice && (type == 7 || type == 8)) {
            (type == 7 ? s.SPS : s.PPS).push_back(unit);
            continue;
        }
        if (s.Samples.empty() || (sampleHasSlice && (!slice || opensPicture))) {
            s.Samples.emplace_back();
            sampleHasSlice = false;
        }
        s.Samples.back().push_back(unit);
        sampleHasSlice = sampleHasSlice || slice;
    }
    return s;
}

std::string avcc(const std::vector<std::string_view>& units, int lengthSize) {
    std::string out;
    for (std::string_view unit : units) {
        for (int i = lengthSize - 1; i >= 0; --i)
            out.push_back(static_cast<char>(unit.size() >> (8 * i)));
        out += unit;
    }
    return out;
}

// Where `got`'s visible window first differs from frame `frame` of ffmpeg's planes (Y, Cb, Cr
// of each frame in turn, cropped), or empty when it does not.
std::string firstDifference(const Picture& got, std::string_view want, int64_t frame) {
    const int64_t w = got.CropW, h = got.CropH, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t frameBytes = static_cast<size_t>(w * h + 2 * cw * ch);
    if (want.size() < (static_cast<size_t>(frame) + 1) * frameBytes)
        return base::Sprintf("ffmpeg has no frame %d of %dx%d", frame, w, h);
    std::string_view planes = want.substr(static_cast<size_t>(frame) * frameBytes, frameBytes);
    struct Plane {
        const char* name;
        const std::vector<uint8_t>& samples;
        int64_t stride, x0, y0, w, h, mb;
        int64_t at;
    };
    const Plane all[] = {
        {"Y", got.Y, got.YStride, got.cropX, got.cropY, w, h, 16, 0},
        {"Cb", got.Cb, got.CStride, got.cropX / 2, got.cropY / 2, cw, ch, 8, w * h},
        {"Cr", got.Cr, got.CStride, got.cropX / 2, got.cropY / 2, cw, ch, 8, w * h + cw * ch},
    };
    for (const Plane& p : all) {
        for (int64_t y = 0; y < p.h; ++y) {
            for (int64_t x = 0; x < p.w; ++x) {
                size_t i = static_cast<size_t>((p.y0 + y) * p.stride + p.x0 + x);
                int ours = i < p.samples.size() ? p.samples[i] : -1;
                int theirs = static_cast<uint8_t>(planes[static_cast<size_t>(p.at + y * p.w + x)]);
                if (ours != theirs)
                    return base::Sprintf(
                        "%s sample (%d, %d), in macroblock (%d, %d): ours %d, "
                        "ffmpeg's %d",
                        p.name, x, y, (p.x0 + x) / p.mb, (p.y0 + y) / p.mb, ours, theirs);
            }
        }
    }
    return "";
}

struct Decoded {
    std::vector<Picture> Pictures;
    std::vector<std::optional<base::Error>> Errors;  // per sample
};

// Feeds every sample (or the whole stream as one sample) and flushes.
Decoded decodeAll(const Stream& s, int lengthSize, bool oneSample) {
    Decoded out;
    std::unique_ptr<Decoder> d = NewDecoder();
    auto installed = d->SetParameterSets(s.SPS, s.PPS);
    EXPECT_THAT(installed, base::testing::IsOk());
    std::vector<std::string> samples;
    if (oneSample) {
        std::vector<std::string_view> all;
        for (const auto& units : s.Samples) all.insert(all.end(), units.begin(), units.end());
        samples.push_back(avcc(all, lengthSize));
    } else {
        for (const auto& units : s.Samples) samples.push_back(avcc(units, lengthSize));
    }
    for (const std::string& sample : samples) {
        SampleResult r = d->DecodeAVCCSample(sample, lengthSize);
        for (Picture& p : r.Pictures) out.Pictures.push_back(std::move(p));
        out.Errors.push_back(r.Err);
    }
    if (std::optional<Picture> last = d->Flush()) out.Pictures.push_back(std::move(*last));
    return out;
}

struct Case {
    const char* name;
    int64_t w, h;
    int lengthSize;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class AgainstFFmpeg : public testing::TestWithParam<Case> {};

TEST_P(AgainstFFmpeg, PicturesMatchByteForByte) {
    const Case& c = GetParam();
    ASSERT_OK_AND_ASSIGN(std::string stream,
                         base::ReadFile(testdata(std::string(c.name) + ".264")));
    ASSERT_OK_AND_ASSIGN(std::string want, base::ReadFile(testdata(std::string(c.name) + ".yuv")));
    Stream s = cut(stream);
    ASSERT_FALSE(s.SPS.empty());
    ASSERT_FALSE(s.PPS.empty());
    const size_t frameBytes =
        static_cast<size_t>(c.w * c.h + 2 * ((c.w + 1) / 2) * ((c.h + 1) / 2));
    ASSERT_EQ(want.size() % frameBytes, 0u);
    const size_t frames = want.size() / frameBytes;
    ASSERT_EQ(s.Samples.size(), frames);

    for (bool oneSample : {false, true}) {
        SCOPED_TRACE(oneSample ? "the whole stream in one sample" : "one sample per picture");
        Decoded got = decodeAll(s, c.lengthSize, oneSample);
        for (size_t i = 0; i < got.Errors.size(); ++i)
            EXPECT_FALSE(got.Errors[i].has_value())
                << "sample " << i << ": " << got.Errors[i]->Message();
        ASSERT_EQ(got.Pictures.size(), frames);
        for (size_t f = 0; f < frames; ++f) {
            const Picture& p = got.Pictures[f];
            ASSERT_EQ(p.CropW, c.w);
            ASSERT_EQ(p.CropH, c.h);
            EXPECT_EQ(firstDifference(p, want, static_cast<int64_t>(f)), "") << "frame " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Intra, AgainstFFmpeg,
    testing::Values(
        // QPs across the range, deblocking off; at QP 1 levels need the long escape codes.
        Case{"qp1_loud", 48, 32, 4}, Case{"qp10_noise", 64, 48, 4}, Case{"qp26_noise", 64, 48, 4},
        Case{"qp40_mandel", 64, 48, 4}, Case{"qp51_bars", 64, 48, 4},
        // Deblocking on, also with non-zero alpha and beta offsets.
        Case{"deblock_qp26", 64, 48, 4}, Case{"deblock_qp40", 64, 48, 4},
        Case{"deblock_offsets_plus", 64, 48, 4}, Case{"deblock_offsets_minus", 64, 48, 4},
        // Several slices a picture: whole rows, and slices that end inside a row.
        Case{"slices3_qp30", 64, 48, 4}, Case{"slices_mbs5_deblock", 64, 48, 2},
        Case{"mix128x96", 128, 96, 3},
        // Sizes that are no multiple of 16, cropped at the right and bottom; Intra 16x16 only.
        Case{"crop34x18", 34, 18, 4}, Case{"crop50x30", 50, 30, 4},
        Case{"crop66x46_i16", 66, 46, 4},
        // One macroblock wide, and one high in slices of four macroblocks.
        Case{"narrow16x80", 16, 80, 4}, Case{"wide176x16", 176, 16, 4},
        // Chroma QP offsets in the PPS.
        Case{"chroma_offset_minus", 48, 32, 4}, Case{"chroma_offset_plus", 48, 32, 4},
        Case{"tiny16", 16, 16, 4},
        // A QP of its own for each macroblock (mb_qp_delta), with and without deblocking.
        Case{"aq_crf22", 64, 48, 4}, Case{"aq_crf30_deblock", 64, 48, 4},
        Case{"aq_slices_chroma", 80, 48, 3}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Streams of different sizes one after the other, as one stream: each picture's own SPS and
// PPS (with the same ids as the others') arrive in its sample and replace the earlier ones.
TEST(Sequence, PictureSizeChangesWithTheParameterSets) {
    const std::vector<std::string> names = {"crop34x18", "qp26_noise", "wide176x16", "crop34x18"};
    std::string joined;
    std::vector<std::pair<std::string, int64_t>> frames;  // ffmpeg's planes and frame index
    for (const std::string& name : names) {
        ASSERT_OK_AND_ASSIGN(std::string stream, base::ReadFile(testdata(name + ".264")));
        ASSERT_OK_AND_ASSIGN(std::string want, base::ReadFile(testdata(name + ".yuv")));
        int64_t n = static_cast<int64_t>(cut(stream).Samples.size());
        for (int64_t i = 0; i < n; ++i) frames.emplace_back(want, i);
        joined += stream;
    }
    Decoded got = decodeAll(cut(joined), 4, false);
    for (size_t i = 0; i < got.Errors.size(); ++i)
        EXPECT_FALSE(got.Errors[i].has_value())
            << "sample " << i << ": " << got.Errors[i]->Message();
    ASSERT_EQ(got.Pictures.size(), frames.size());
    for (size_t f = 0; f < frames.size(); ++f)
        EXPECT_EQ(firstDifference(got.Pictures[f], frames[f].first, frames[f].second), "")
            << "picture " << f;
}

// RGBA of the pictures against ffmpeg's full-range conversion with each chroma sample
// serving its 2x2 pixels: every channel within 1 (the two round differently), alpha opaque.
TEST(RGBA, WithinOneOfFFmpegs) {
    for (const char* name : {"crop50x30", "chroma_offset_plus"}) {
        SCOPED_TRACE(name);
        ASSERT_OK_AND_ASSIGN(std::string stream,
                             base::ReadFile(testdata(std::string(name) + ".264")));
        ASSERT_OK_AND_ASSIGN(std::string want,
                             base::ReadFile(testdata(std::string(name) + ".rgba")));
        Decoded got = decodeAll(cut(stream), 4, false);
        ASSERT_FALSE(got.Pictures.empty());
        const Picture& first = got.Pictures[0];
        const size_t frameBytes = static_cast<size_t>(first.CropW * first.CropH * 4);
        ASSERT_EQ(want.size(), frameBytes * got.Pictures.size());
        for (size_t f = 0; f < got.Pictures.size(); ++f) {
            image::RGBA img = got.Pictures[f].RGBA();
            ASSERT_EQ(img.bounds, (image::Rect{0, 0, static_cast<int>(first.CropW),
                                               static_cast<int>(first.CropH)}));
            std::string firstBad;
            for (int y = 0; y < img.H() && firstBad.empty(); ++y) {
                for (int x = 0; x < img.W() && firstBad.empty(); ++x) {
                    const uint8_t* ours = img.At(x, y);
                    size_t at = f * frameBytes + static_cast<size_t>((y * img.W() + x) * 4);
                    for (int c = 0; c < 4; ++c) {
                        int theirs = static_cast<uint8_t>(want[at + static_cast<size_t>(c)]);
                        if (std::abs(ours[c] - theirs) > (c == 3 ? 0 : 1)) {
                            firstBad =
                                base::Sprintf("pixel (%d, %d) channel %d: ours %d, ffmpeg's %d", x,
                                              y, c, ours[c], theirs);
                            break;
                        }
                    }
                }
            }
            EXPECT_EQ(firstBad, "") << "frame " << f;
        }
    }
}

// A stream with one feature the decoder lacks, and the error each of its samples must give
// ("" for a sample that decodes; a row without a text names only the sentinel). The intra
// pictures before the first refusal are ffmpeg's first frames (NAME.yuv); nothing else comes
// out, not even at Flush.
struct Refusal {
    const char* name;
    std::vector<std::string> errors;
    int64_t pictures;
};

constexpr const char* kFeature = "h264: unsupported stream feature: ";

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, UnsupportedFeatureAndNoPictureOfItsOwn) {
    const Refusal& c = GetParam();
    ASSERT_OK_AND_ASSIGN(std::string stream,
                         base::ReadFile(testdata(std::string(c.name) + ".264")));
    Stream s = cut(stream);
    ASSERT_EQ(s.Samples.size(), c.errors.size());
    Decoded got = decodeAll(s, 4, false);
    ASSERT_EQ(got.Errors.size(), c.errors.size());
    for (size_t i = 0; i < c.errors.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        if (c.errors[i].empty()) {
            EXPECT_FALSE(got.Errors[i].has_value()) << got.Errors[i]->Message();
            continue;
        }
        ASSERT_TRUE(got.Errors[i].has_value());
        EXPECT_TRUE(got.Errors[i]->Is(ErrUnsupportedFeature())) << got.Errors[i]->Message();
        if (c.errors[i] != "*") {
            EXPECT_EQ(got.Errors[i]->Message(), kFeature + c.errors[i]);
        }
    }
    ASSERT_EQ(static_cast<int64_t>(got.Pictures.size()), c.pictures);
    if (c.pictures == 0) return;
    ASSERT_OK_AND_ASSIGN(std::string want, base::ReadFile(testdata(std::string(c.name) + ".yuv")));
    for (size_t f = 0; f < got.Pictures.size(); ++f)
        EXPECT_EQ(firstDifference(got.Pictures[f], want, static_cast<int64_t>(f)), "")
            << "frame " << f;
}

const std::string kP = "P slices (this decoder reconstructs intra pictures only)";
const std::string kB = "B slices (this decoder reconstructs intra pictures only)";

INSTANTIATE_TEST_SUITE_P(
    Features, Refused,
    testing::Values(Refusal{"refuse_cabac", {"CABAC entropy coding", "CABAC entropy coding"}, 0},
                    Refusal{"refuse_p", {"", kP, kP}, 1}, Refusal{"refuse_b", {"", kP, kB, kB}, 1},
                    Refusal{"refuse_interlaced",
                            {"interlaced coding (frame_mbs_only_flag is 0)",
                             "interlaced coding (frame_mbs_only_flag is 0)"},
                            0},
                    Refusal{"refuse_422",
                            {"chroma_format_idc 2 (only 4:2:0 is implemented)",
                             "chroma_format_idc 2 (only 4:2:0 is implemented)"},
                            0},
                    Refusal{"refuse_10bit",
                            {"10-bit luma / 10-bit chroma (only 8-bit is implemented)",
                             "10-bit luma / 10-bit chroma (only 8-bit is implemented)"},
                            0},
                    // The 8x8 transform's refusal has no fixed text.
                    Refusal{"refuse_8x8", {"*", "*"}, 0}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelko::h264
