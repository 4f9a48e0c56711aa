// The H.264 decoder beside `ffmpeg -threads 1 -i f.mp4 -f null -`, on 300-frame all-intra
// streams at 720p and 1080p that x264 makes at start-up (baseline profile, CAVLC, every frame
// an IDR picture, QP 28, from ffmpeg's testsrc2 with a little noise), muxed into MP4. Ours is
// this program started again with --decode: it reads the file, demuxes it and decodes every
// sample of its video track once, on one thread. An item is one frame; both sides' times
// include their process's start, and peak_MB is each process's peak resident memory.
#include "h264_bench.h"

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// Ours: decodes every sample of the file's video track; the pictures are dropped as they
// come. Fails when a sample gives an error or a frame is missing.
base::Result<int64_t> decodeFile(const std::string& path) {
    std::string file = TRY(base::ReadFile(path, size_t{1} << 31));
    mp4::MP4 m = TRY(mp4::DemuxMP4(file));
    const mp4::Track* video = m.Video();
    if (video == nullptr) return base::Errorf("bench: %s has no video track", path);
    AvcC config = TRY(parseAvcC(video->Extra));
    std::unique_ptr<h264::Decoder> d = h264::NewDecoder();
    TRY(d->SetParameterSets(config.sps, config.pps));
    int64_t pictures = 0;
    for (size_t i = 0; i < video->Samples.size(); ++i) {
        h264::SampleResult r = d->DecodeAVCCSample(video->Bytes(i), config.lengthSize);
        if (r.Err) return base::Errorf("bench: sample %d: %w", i, *r.Err);
        pictures += static_cast<int64_t>(r.Pictures.size());
    }
    if (d->Flush()) ++pictures;
    if (pictures != static_cast<int64_t>(video->Samples.size()))
        return base::Errorf("bench: %d pictures from %d samples", pictures, video->Samples.size());
    return pictures;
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
    bench::RunSide(state, ours("1280x720"), kFrames);
}
void Decode720Linux(benchmark::State& state) {
    bench::RunSide(state, reference("1280x720"), kFrames);
}
void Decode1080Ours(benchmark::State& state) {
    bench::RunSide(state, ours("1920x1080"), kFrames);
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
    return zelko::bench::Main(argc, argv, "--decode", decodeFile);
}
