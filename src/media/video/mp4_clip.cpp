/*
 * Turns MP4 bytes into a clip and reads the avcC record of an H.264 track. Demuxing finds the
 * video track, and its sample-entry type picks the path: H.264 goes to decodeAVC1, Motion JPEG is
 * decoded here sample by sample under one Budget, and another type ends in an error naming the
 * codec. The probe uses the same codec checks and display names, so it and the decoder sort a
 * track alike.
 */
#include "base/fmt.h"
#include "media/video/internal.h"
#include "media/video/video.h"

namespace zelko::video {

using base::Errorf;

base::Result<AVCConfig> ParseAVCC(std::string_view p) {
    if (p.size() < 7) {
        return Errorf("%w: %d bytes, need at least 7", ErrMalformedAVCC(), p.size());
    }
    AVCConfig c;
    c.Profile = static_cast<uint8_t>(p[1]);
    c.Compat = static_cast<uint8_t>(p[2]);
    c.Level = static_cast<uint8_t>(p[3]);
    // The low two bits hold the size minus one: 0xff gives 3 + 1 = 4, 0xfd gives 1 + 1 = 2.
    c.LengthSize = (static_cast<uint8_t>(p[4]) & 3) + 1;
    // Byte 5, the SPS count, is read below; the first set's length starts here.
    size_t pos = 6;
    // count parameter sets, each a 16-bit length and its bytes, from pos into `out`.
    auto readSets = [&](size_t count, std::vector<std::string>& out) -> base::Result<void> {
        for (size_t i = 0; i < count; i++) {
            // pos never passes p.size(), so this subtraction cannot wrap.
            if (p.size() - pos < 2) {
                return Errorf("%w: truncated parameter set length", ErrMalformedAVCC());
            }
            const size_t n = static_cast<size_t>(static_cast<uint8_t>(p[pos]) << 8 |
                                                 static_cast<uint8_t>(p[pos + 1]));
            pos += 2;
            if (n > p.size() - pos) {
                return Errorf("%w: parameter set claims %d bytes, %d left", ErrMalformedAVCC(), n,
                              p.size() - pos);
            }
            out.emplace_back(p.substr(pos, n));
            pos += n;
        }
        return {};
    };
    TRY(readSets(static_cast<uint8_t>(p[5]) & 0x1f, c.SPS));
    // The SPS sets may end exactly where the record does; p[pos] would then read past it.
    if (pos >= p.size()) {
        return Errorf("%w: no PPS count", ErrMalformedAVCC());
    }
    const size_t ppsCount = static_cast<uint8_t>(p[pos]);
    pos++;
    // Bytes after the last PPS are left unread.
    TRY(readSets(ppsCount, c.PPS));
    return c;
}

namespace internal {

std::string codecName(std::string_view type) {
    struct name {
        std::string_view type, display;
    };
    static constexpr name kNames[] = {
        {"avc1", "H.264"},       {"avc3", "H.264"},       {"hev1", "H.265"},
        {"hvc1", "H.265"},       {"av01", "AV1"},         {"vp08", "VP8"},
        {"vp09", "VP9"},         {"mp4a", "AAC"},         {"mp4v", "MPEG-4 Part 2"},
        {"jpeg", "Motion JPEG"}, {"mjpa", "Motion JPEG"}, {"mjpb", "Motion JPEG"},
    };
    for (const auto& n : kNames) {
        if (n.type == type) {
            return std::string(n.display);
        }
    }
    return std::string(type);
}

bool isMotionJPEG(std::string_view codec) {
    return codec == "jpeg" || codec == "mjpa" || codec == "mjpb";
}

bool isAVC(std::string_view codec) {
    return codec == "avc1" || codec == "avc3";
}

base::Duration sampleDelay(base::Duration dur) {
    return dur.count() > 0 ? dur : kDefaultDelay;
}

base::Result<Clip> decodeMP4(std::string_view data) {
    const mp4::MP4 m = TRY(mp4::DemuxMP4(data));
    const mp4::Track* track = m.Video();
    if (track == nullptr) {
        return Errorf("%w: mp4 with no video track", ErrNotVideo());
    }
    if (isAVC(track->Codec)) {
        return decodeAVC1(*track);
    }
    if (!isMotionJPEG(track->Codec)) {
        return Errorf("%w: mp4/%s", ErrUnsupported(), codecName(track->Codec));
    }
    Clip clip;
    Budget budget;
    for (size_t i = 0; i < track->Samples.size(); i++) {
        const std::string_view bytes = track->Bytes(i);
        // An empty sample adds neither frame nor delay, so its time is missing from Total.
        if (!bytes.empty()) {
            TRY(appendJPEG(clip, budget, bytes, sampleDelay(track->Samples[i].Dur)));
        }
    }
    if (clip.Frames.empty()) {
        return Errorf("%w: no decodable frames in the mp4", ErrNotVideo());
    }
    finish(clip);
    return clip;
}

}  // namespace internal

}  // namespace zelko::video
