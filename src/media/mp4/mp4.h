#pragma once

// The MP4 demuxer: reads a whole ISO base media file held in memory and lists its tracks,
// each with one flat list of samples (where their bytes lie, their times, sync or not). It
// decodes no media and copies no sample data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace zelko::mp4 {

// The sentinel every demux error wraps: "video: malformed mp4".
const base::Error& ErrMalformedMP4();

// One sample: its byte range in the file and its times.
struct Sample {
    int64_t Offset = 0;
    // Bytes; 64 bits so that every 32-bit size of the file keeps its value.
    int64_t Size = 0;
    base::Duration DTS{0};
    base::Duration PTS{0};
    base::Duration Dur{0};
    bool Sync = false;
};

// One accepted trak box with its samples in decode order: the sample tables' first, then
// those of the fragments in file order.
class Track {
  public:
    uint32_t ID = 0;
    std::string Kind;
    std::string Codec;
    int W = 0;
    int H = 0;
    uint32_t Timescale = 0;
    base::Duration Duration{0};
    // The first sample entry's codec configuration payload: a view of the input.
    std::string_view Extra;
    std::vector<Sample> Samples;

    // The bytes of sample i, a view of the input; empty when i is no sample index or the
    // sample's range does not lie within the file.
    std::string_view Bytes(size_t i) const;

  private:
    friend struct TrackData;
    std::string_view data_;
};

// A demuxed file. It refers to the caller's bytes, which must stay alive and unchanged
// while sample bytes are read through Track::Bytes.
struct MP4 {
    std::string Brand;
    base::Duration Duration{0};
    std::vector<Track> Tracks;

    // The first track of kind "video" (or "audio"), or nullptr when there is none.
    const Track* Video() const;
    const Track* Audio() const;
};

// Demuxes `file`. Errors wrap ErrMalformedMP4: a box that overruns its parent or claims a
// 64-bit size it has no room for, a file without trak boxes, and declared sample counts
// beyond what the file can hold.
base::Result<MP4> DemuxMP4(std::string_view file);

}  // namespace zelko::mp4
