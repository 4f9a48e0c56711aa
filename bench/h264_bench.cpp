// The H.264 decoder beside `ffmpeg -threads 1 -i f.mp4 -f null -`, on 300-frame all-intra
// streams at 720p and 1080p that x264 makes at start-up (baseline profile, CAVLC, every frame
// an IDR picture, QP 28, from ffmpeg's testsrc2 with a little noise), muxed into MP4. Ours is
// this program started again with --decode: it reads the file, demuxes it and decodes every
// sample of its video track once, on one thread. An item is one frame; both sides' times
// include their process's start, and peak_MB is each process's peak resident memory. Before
// ours is timed, its pictures are hashed against ffmpeg's framehash of the same file:
// frames_differing counts those that are not ffmpeg's byte for byte.
#include "h264_bench.h"

#include <cstdio>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "media/h264/h264.h"
#include "media/mp4/mp4.h"

namespace {

using namespace zelko;

constexpr int kFrames = 300;

// The parameter sets and length-field size of an avcC record.
struct AvcC {
    int lengthSize = 4;
    std::vector<std::string_view> sps;
    std::vector<std::string_view> pps;
};

base::Result<AvcC> parseAvcC(std::string_view b) {
    auto bad = [] { return base::Errorf("bench: malformed avcC record"); };
    if (b.size() < 6) return bad();
    AvcC out;
    out.lengthSize = (static_cast<uint8_t>(b[4]) & 3) + 1;
    size_t at = 5;
    for (auto* list : {&out.sps, &out.pps}) {
        if (at >= b.size()) return bad();
        int count = static_cast<uint8_t>(b[at++]) & (list == &out.sps ? 0x1F : 0xFF);
        for (int i = 0; i < count; ++i) {
            if (at + 2 > b.size()) return bad();
            size_t n = static_cast<size_t>(static_cast<uint8_t>(b[at]) << 8 |
                                           static_cast<uint8_t>(b[at + 1]));
            at += 2;
            if (at + n > b.size()) return bad();
            list->push_back(b.substr(at, n));
            at += n;
        }
    }
    return out;
}

// Decodes every sample of the file's video track, handing each picture to `each` (when set)
// as it comes. Fails when a sample gives an error or a frame is missing.
base::Result<int64_t> decodeEach(const std::string& path,
                                 const std::function<void(const h264::Picture&)>& each) {
    std::string file = TRY(base::ReadFile(path, size_t{1} << 31));
    mp4::MP4 m = TRY(mp4::DemuxMP4(file));
    const mp4::Track* video = m.Video();
    if (video == nullptr) return base::Errorf("bench: %s has no video track", path);
    AvcC config = TRY(parseAvcC(video->Extra));
    std::unique_ptr<h264::Decoder> d = h264::NewDecoder();
    TRY(d->SetParameterSets(config.sps, config.pps));
    int64_t pictures = 0;
    auto take = [&](const h264::Picture& p) {
        ++pictures;
        if (each) each(p);
    };
    for (size_t i = 0; i < video->Samples.size(); ++i) {
        h264::SampleResult r = d->DecodeAVCCSample(video->Bytes(i), config.lengthSize);
        if (r.Err) return base::Errorf("bench: sample %d: %w", i, *r.Err);
        for (const h264::Picture& p : r.Pictures) take(p);
    }
    if (auto last = d->Flush()) take(*last);
    if (pictures != static_cast<int64_t>(video->Samples.size()))
        return base::Errorf("bench: %d pictures from %d samples", pictures, video->Samples.size());
    return pictures;
}

// Ours, timed: the pictures are dropped as they come.
base::Result<int64_t> decodeFile(const std::string& path) {
    return decodeEach(path, nullptr);
}

// The SHA-256 of a picture's visible window, its Y, Cb and Cr rows in turn, as ffmpeg's
// framehash gives it for raw 4:2:0 frames.
std::string pictureHash(const h264::Picture& p) {
    base::crypto::Sha256Hasher h;
    auto rows = [&](const std::vector<uint8_t>& plane, int64_t stride, int64_t x0, int64_t y0,
                    int64_t w, int64_t rowsCount) {
        for (int64_t y = 0; y < rowsCount; ++y) {
            const uint8_t* row = plane.data() + (y0 + y) * stride + x0;
            h.Update(std::string_view(reinterpret_cast<const char*>(row), static_cast<size_t>(w)));
        }
    };
    int64_t cw = (p.CropW + 1) / 2, ch = (p.CropH + 1) / 2;
    rows(p.Y, p.YStride, p.cropX, p.cropY, p.CropW, p.CropH);
    rows(p.Cb, p.CStride, p.cropX / 2, p.cropY / 2, cw, ch);
    rows(p.Cr, p.CStride, p.cropX / 2, p.cropY / 2, cw, ch);
    base::crypto::Sha256Digest sum = h.Sum();
    return base::HexEncode(std::span<const uint8_t>(sum.data(), sum.size()));
}

// How many of ours pictures differ from ffmpeg's (by their hashes), checked once per stream
// before it is timed, so that both sides are known to decode the same pictures.
base::Result<int64_t> differingFrames(const std::string& mp4) {
    std::string hashes = bench::WorkDir() + "/framehash.txt";
    std::error_code ec;
    TRY(bench::Shell(base::Sprintf(  // in the work folder: a relative path would not be found
        "ffmpeg -nostdin -loglevel error -threads 1 -i %q -f framehash -hash sha256 - > %s",
        std::filesystem::absolute(mp4, ec).string(), hashes)));
    std::string text = TRY(base::ReadFile(hashes));
    std::vector<std::string> theirs;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line = std::string_view(text).substr(at, end - at);
        if (!line.empty() && line[0] != '#') theirs.emplace_back(line.substr(line.rfind(' ') + 1));
        at = end + 1;
    }
    size_t i = 0;
    int64_t differing = 0;
    TRY(decodeEach(mp4, [&](const h264::Picture& p) {
        if (i >= theirs.size() || pictureHash(p) != theirs[i]) ++differing;
        ++i;
    }));
    return differing + static_cast<int64_t>(theirs.size() > i ? theirs.size() - i : 0);
}

// The stream of one size, made once per run of this program.
base::Result<std::string> stream(const std::string& size) {
    static std::map<std::string, base::Result<std::string>> made;
    if (auto it = made.find(size); it != made.end()) return it->second;
    std::string mp4 = bench::WorkDir() + "/intra_" + size + ".mp4";
    auto r = bench::Shell(base::Sprintf(
        "ffmpeg -nostdin -loglevel error -f lavfi "
        "-i testsrc2=s=%s:r=30,noise=alls=3:allf=t:all_seed=5 -frames:v %d "
        "-f yuv4mpegpipe - | x264 --quiet --no-progress --profile baseline --keyint 1 "
        "--no-scenecut --preset veryfast --qp 28 --demuxer y4m -o intra.264 - && "
        "ffmpeg -nostdin -loglevel error -y -i intra.264 -c copy %s && rm intra.264",
        size, kFrames, mp4));
    return made.emplace(size, r.ok() ? base::Result<std::string>(mp4) : r.error()).first->second;
}

base::Result<std::vector<std::string>> ours(const std::string& size) {
    std::string mp4 = TRY(stream(size));
    return bench::Self({"--decode", mp4});
}

// Ours, with the count of pictures that differ from ffmpeg's as a counter.
void decodeOurs(benchmark::State& state, const std::string& size) {
    auto mp4 = stream(size);
    auto differing = mp4.ok() ? differingFrames(*mp4) : base::Result<int64_t>(mp4.error());
    if (!differing.ok()) return state.SkipWithError(differing.error().Message().c_str());
    bench::RunSide(state, ours(size), kFrames);
    state.counters["frames_differing"] = static_cast<double>(*differing);
}

base::Result<std::vector<std::string>> reference(const std::string& size) {
    std::string mp4 = TRY(stream(size));
    return std::vector<std::string>{"/usr/bin/ffmpeg",
                                    "-nostdin",
                                    "-loglevel",
                                    "error",
                                    "-threads",
                                    "1",
                                    "-i",
                                    mp4,
                                    "-f",
                                    "null",
                                    "-"};
}

void Decode720Ours(benchmark::State& state) {
    decodeOurs(state, "1280x720");
}
void Decode720Linux(benchmark::State& state) {
    bench::RunSide(state, reference("1280x720"), kFrames);
}
void Decode1080Ours(benchmark::State& state) {
    decodeOurs(state, "1920x1080");
}
void Decode1080Linux(benchmark::State& state) {
    bench::RunSide(state, reference("1920x1080"), kFrames);
}

// "/linux" names the reference side, ffmpeg here, as scripts/bench.sh pairs them.
BENCHMARK(Decode720Ours)
    ->Name("DecodeIntra720p/ours")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Decode720Linux)
    ->Name("DecodeIntra720p/linux")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Decode1080Ours)
    ->Name("DecodeIntra1080p/ours")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Decode1080Linux)
    ->Name("DecodeIntra1080p/linux")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // --check prints how many of ours pictures of a file are not ffmpeg's.
    return zelko::bench::Main(argc, argv, {{"--decode", decodeFile}, {"--check", differingFrames}});
}
