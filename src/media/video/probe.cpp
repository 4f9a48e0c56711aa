#include <algorithm>
#include <limits>

#include "base/fmt.h"
#include "media/h264/h264.h"
#include "media/mp4/mp4.h"
#include "media/video/internal.h"
#include "media/video/video.h"

namespace zelko::video {

namespace {

using base::Duration;

// Why the track's first sample that is not a sync sample will not decode, or "": P and B
// slices are refused by the slice header, before anything is decoded, so one sample tells.
std::string interPictures(const mp4::Track& track, const AVCConfig& cfg) {
    for (size_t i = 0; i < track.Samples.size(); i++) {
        if (track.Samples[i].Sync || track.Bytes(i).empty()) continue;
        auto dec = h264::NewDecoder();
        const std::vector<std::string_view> sps(cfg.SPS.begin(), cfg.SPS.end());
        const std::vector<std::string_view> pps(cfg.PPS.begin(), cfg.PPS.end());
        if (!dec->SetParameterSets(sps, pps).ok()) return "";
        const h264::SampleResult r = dec->DecodeAVCCSample(track.Bytes(i), cfg.LengthSize);
        if (r.Err && r.Err->Is(h264::ErrUnsupportedFeature())) return r.Err->Message();
        return "";
    }
    return "";
}

// The first problem of an H.264 track's parameter sets that keeps the decoder from it, or
// "" when there is none. Sets W and H from the SPS once it reads.
std::string checkAVC(const mp4::Track& track, Info& info) {
    auto cfg = ParseAVCC(track.Extra);
    if (!cfg.ok()) {
        return "unreadable avcC: " + cfg.error().Message();
    }
    if (cfg->SPS.empty()) {
        return "avcC carries no sequence parameter set";
    }
    auto sps = h264::ParseSPS(h264::RBSPOf(cfg->SPS[0], 7));
    if (!sps.ok()) {
        return "unreadable SPS: " + sps.error().Message();
    }
    // The SPS counts macroblocks in 32 bits, more than an int holds in pixels.
    constexpr int64_t kIntMin = std::numeric_limits<int>::min();
    constexpr int64_t kIntMax = std::numeric_limits<int>::max();
    info.W = static_cast<int>(std::clamp<int64_t>(sps->Width(), kIntMin, kIntMax));
    info.H = static_cast<int>(std::clamp<int64_t>(sps->Height(), kIntMin, kIntMax));
    if (auto ok = sps->Supported(); !ok.ok()) {
        return ok.error().Message();
    }
    if (cfg->PPS.empty()) {
        return "";
    }
    auto pps = h264::ParsePPS(h264::RBSPOf(cfg->PPS[0], 8));
    if (!pps.ok()) {
        return "unreadable PPS: " + pps.error().Message();
    }
    if (pps->CABAC) {
        return "CABAC entropy coding (this decoder implements CAVLC only)";
    }
    // What the decoder would refuse at the first slice (the 8x8 transform, scaling lists).
    if (auto ok = pps->Supported(); !ok.ok()) {
        return ok.error().Message();
    }
    return interPictures(track, *cfg);
}

base::Result<Info> probeMP4(std::string_view data) {
    const mp4::MP4 m = TRY(mp4::DemuxMP4(data));
    Info info;
    info.Format = "mp4";
    info.Duration = m.Duration;
    if (const mp4::Track* audio = m.Audio()) {
        info.HasAudio = true;
        info.AudioCodec = audio->Codec;
    }
    const mp4::Track* video = m.Video();
    if (video == nullptr) {
        info.Why = "no video track";
        return info;
    }
    info.Codec = internal::codecName(video->Codec);
    info.W = video->W;
    info.H = video->H;
    info.Frames = static_cast<int64_t>(video->Samples.size());
    if (internal::isMotionJPEG(video->Codec)) {
        info.Decodable = true;
    } else if (internal::isAVC(video->Codec)) {
        info.Why = checkAVC(*video, info);
        info.Decodable = info.Why.empty();
    } else {
        info.Why = "no decoder for " + info.Codec;
    }
    return info;
}

// d brought to a multiple of m, halves away from zero; at the ends of the range, where
// that multiple does not exist, the one nearer zero.
Duration roundTo(Duration d, Duration m) {
    const int64_t v = d.count(), unit = m.count();
    int64_t q = v / unit;
    const int64_t r = v % unit;
    if (r >= unit - r && r > 0) {
        q++;
    } else if (-r >= unit + r && r < 0) {
        q--;
    }
    q = std::clamp(q, std::numeric_limits<int64_t>::min() / unit,
                   std::numeric_limits<int64_t>::max() / unit);
    return Duration{q * unit};
}

}  // namespace

base::Result<Info> Probe(std::string_view data) {
    const std::string format = Sniff(data);
    if (format == "unknown") {
        return ErrNotVideo();
    }
    if (format == "mp4") {
        return probeMP4(data);
    }
    Info info;
    info.Format = format;
    if (format == "gif" || format == "apng" || format == "mjpeg") {
        const Clip clip = TRY(Decode(data));
        info.W = clip.W;
        info.H = clip.H;
        info.Duration = clip.Total;
        info.Frames = static_cast<int64_t>(clip.Frames.size());
        info.Decodable = true;
        return info;
    }
    info.Why = "no decoder for " + format;
    return info;
}

std::string Info::String() const {
    std::string out = Codec.empty() ? Format : Codec;
    if (W > 0 && H > 0) {
        out += base::Sprintf(" %d\u00d7%d", W, H);
    }
    if (Duration.count() > 0) {
        const base::Duration unit = Duration < std::chrono::seconds(10)
                                        ? base::Duration{std::chrono::milliseconds(10)}
                                        : base::Duration{std::chrono::milliseconds(100)};
        out += " \u00b7 ";
        out += base::FormatDuration(roundTo(Duration, unit));
    }
    return out;
}

}  // namespace zelko::video
