// The MP4 demuxer beside `ffprobe -show_packets` on a fragmented one-hour file that ffmpeg
// makes at start-up: 160x90 video at 30 frames a second (x264, ultrafast, a key frame and a
// fragment every second) and a mono AAC track at 8 kHz. Ours is this program started again
// with --demux: it reads the file and lists its samples with DemuxMP4. An item is one sample;
// both sides' times include their process's start, and peak_MB is each process's peak
// resident memory. Before timing, the samples DemuxMP4 finds are counted against ffprobe's.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "h264_bench.h"
#include "media/mp4/mp4.h"

namespace {

using namespace zelko;

constexpr size_t kFileLimit = size_t{1} << 31;

base::Result<int64_t> demuxFile(const std::string& path) {
    std::string file = TRY(base::ReadFile(path, kFileLimit));
    mp4::MP4 m = TRY(mp4::DemuxMP4(file));
    int64_t samples = 0;
    for (const mp4::Track& t : m.Tracks) samples += static_cast<int64_t>(t.Samples.size());
    return samples;
}

struct Hour {
    std::string path;
    int64_t samples = 0;
};

// The file and its sample count, made once per run of this program; fails when DemuxMP4
// and ffprobe count different samples in it.
base::Result<Hour> hour() {
    static const base::Result<Hour> made = []() -> base::Result<Hour> {
        Hour h{bench::WorkDir() + "/hour.mp4", 0};
        TRY(bench::Shell(
            "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=160x90:r=30 -f lavfi "
            "-i sine=f=440:sample_rate=8000 -t 3600 -c:v libx264 -preset ultrafast -g 30 "
            "-crf 30 -c:a aac -b:a 12k -ac 1 "
            "-movflags +frag_keyframe+empty_moov+default_base_moof hour.mp4 && "
            "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "
            "hour.mp4 > counts.txt"));
        std::string counts = TRY(base::ReadFile(bench::WorkDir() + "/counts.txt"));
        int64_t theirs = 0;
        for (size_t at = 0; at < counts.size();) {
            size_t end = counts.find('\n', at);
            if (end == std::string::npos) end = counts.size();
            if (end > at) theirs += TRY(base::strconv::ParseInt(counts.substr(at, end - at)));
            at = end + 1;
        }
        h.samples = TRY(demuxFile(h.path));
        if (h.samples != theirs)
            return base::Errorf("bench: DemuxMP4 finds %d samples, ffprobe %d", h.samples, theirs);
        return h;
    }();
    return made;
}

void DemuxOurs(benchmark::State& state) {
    auto h = hour();
    if (!h.ok()) return state.SkipWithError(h.error().Message().c_str());
    bench::RunSide(state, bench::Self({"--demux", h->path}), h->samples);
}

void DemuxLinux(benchmark::State& state) {
    auto h = hour();
    if (!h.ok()) return state.SkipWithError(h.error().Message().c_str());
    bench::RunSide(state,
                   std::vector<std::string>{"/usr/bin/ffprobe", "-v", "error", "-show_packets",
                                            "-of", "csv", h->path},
                   h->samples);
}

// "/linux" names the reference side, ffprobe here, as scripts/bench.sh pairs them.
BENCHMARK(DemuxOurs)
    ->Name("DemuxFragmentedHour/ours")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DemuxLinux)
    ->Name("DemuxFragmentedHour/linux")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return zelko::bench::Main(argc, argv, {{"--demux", demuxFile}});
}
