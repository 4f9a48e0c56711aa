/*
 * Turns the bytes of an MP4 file into tracks with flat sample lists, where a sample holds an
 * offset, a size, times and a sync flag instead of media bytes. Parsing rests on one box walker
 * that hands a callback each box's payload together with its absolute file position. Tables of a
 * trak are gathered first and joined into samples afterwards; fragments are parsed into plain
 * records and resolved once the walk has seen the tracks and their defaults. One sample counter
 * passes by reference through both paths, so the cap covers the file as a whole. A track's ID,
 * timescale and kind must be known before its samples and codec data are worked out.
 */
#include "media/mp4/mp4.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "base/fmt.h"

// The demux runs in four steps:
//   1. walk the top-level boxes: ftyp gives the brand, moov the tracks (each trak's sample
//      tables flattened at once) and the trex defaults, moof the fragments;
//   2. refuse a file without tracks;
//   3. append the fragments' samples to their tracks (moof may precede moov);
//   4. fill a missing movie duration from the tracks.
//
// Hostile input: every read is checked against the bytes of its box. A table keeps no more
// rows than its payload holds; the counts that no payload bounds (an stsz of one constant
// size, a trun without per-sample fields) are refused when their samples could not fit in
// the file, and one file never yields more than kMaxSamples samples. All time and offset
// arithmetic wraps in 64 bits rather than overflowing.

namespace zelko::mp4 {

using base::Error;
using base::ErrorCode;
using base::Errorf;
using base::Result;

// Built on the first call and shared from then on, so the detailed errors below wrap the same
// object.
const Error& ErrMalformedMP4() {
    static const Error e = Error::New("video: malformed mp4", ErrorCode::Malformed);
    return e;
}

// Grants the demux the track's private view of the whole file.
struct TrackData {
    static void Set(Track& t, std::string_view file) { t.data_ = file; }
};

// Sample offsets are taken from the file's tables without a range check, so this is where a sample
// that reaches beyond the file is caught. It yields an empty view, as does an index past the list.
std::string_view Track::Bytes(size_t i) const {
    if (i >= Samples.size()) return {};
    const Sample& s = Samples[i];
    // A 64-bit chunk offset with its top bit set has become negative in the signed field.
    if (s.Offset < 0 || s.Size < 0) return {};
    uint64_t off = static_cast<uint64_t>(s.Offset);
    uint64_t size = static_cast<uint64_t>(s.Size);
    // Subtracting instead of adding `off + size` keeps the test from wrapping. With 1000 bytes,
    // offset 990 and size 20, 20 > 10 gives the empty view.
    if (off > data_.size() || size > data_.size() - off) return {};
    return data_.substr(off, size);
}

namespace {

// At most this many samples in one file (about 200 MiB of sample records).
constexpr uint64_t kMaxSamples = uint64_t{1} << 22;

// The first match in file order wins. The pointer leads into `m.Tracks`, so it lasts only while
// that vector stays unchanged; null means no such track.
const Track* trackOfKind(const MP4& m, std::string_view kind) {
    for (const auto& t : m.Tracks)
        if (t.Kind == kind) return &t;
    return nullptr;
}

// The big-endian readers do no bounds check: the caller must have made sure that the bytes from
// `at` on exist. The cast to uint8_t matters where char is signed, since a byte such as 0xAC would
// otherwise spread its sign bits over the high byte.
uint16_t be16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 |
                                 static_cast<uint8_t>(b[at + 1]));
}
uint32_t be32(std::string_view b, size_t at) {
    return uint32_t{be16(b, at)} << 16 | be16(b, at + 2);
}
uint64_t be64(std::string_view b, size_t at) {
    return uint64_t{be32(b, at)} << 32 | be32(b, at + 4);
}

// Signed 64-bit sums and products that wrap instead of overflowing.
int64_t addWrap(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Multiplies before dividing to keep the fraction of a second: 512 ticks at 12,800 per second give
// 40,000,000 ns. A zero timescale gives a zero duration instead of a division by zero.
base::Duration ticks(uint64_t count, uint32_t timescale) {
    if (timescale == 0) return base::Duration{0};
    int64_t ns = static_cast<int64_t>(count * uint64_t{1000000000});
    return base::Duration{ns / int64_t{timescale}};
}
// Widening to 64 bits first keeps the sign through the unsigned product: -512 ticks at 12,800 per
// second give -40,000,000 ns.
base::Duration ticksSigned(int32_t count, uint32_t timescale) {
    return ticks(static_cast<uint64_t>(int64_t{count}), timescale);
}
base::Duration addWrap(base::Duration a, base::Duration b) {
    return base::Duration{addWrap(a.count(), b.count())};
}

using Visit =
    std::function<Result<void>(std::string_view type, std::string_view payload, int64_t pos)>;

// A box as the walk found it: `start` is the file offset of its first header byte.
struct Box {
    std::string_view type;
    std::string_view payload;
    // File offset of the first payload byte; nested walks take it as their `base`.
    int64_t pos = 0;
    int64_t start = 0;
};

// Visits the sibling boxes of `b`, whose first byte lies at file offset `base`. With base 100, a
// plain box of size 24 has start 100, pos 108 and a 16-byte payload, and the next box begins at
// 124. An error from `visit` ends the walk and is passed on.
Result<void> walkBoxesAt(std::string_view b, int64_t base,
                         const std::function<Result<void>(const Box&)>& visit) {
    size_t at = 0;
    // `at` never passes the end, because a box larger than what is left is refused, so the
    // subtraction cannot wrap. Fewer than 8 trailing bytes are ignored.
    while (b.size() - at >= 8) {
        uint64_t left = b.size() - at;
        uint64_t size = be32(b, at);
        std::string_view type = b.substr(at + 4, 4);
        uint64_t header = 8;
        // Size 0 means that the box runs to the end of the enclosing range.
        if (size == 0) {
            size = left;
        } else if (size == 1) {
            if (left < 16)
                return Errorf("%w: %s claims a 64-bit size it has no room for", ErrMalformedMP4(),
                              type);
            // Size 1 announces a 64-bit size after the type, which makes the header 16 bytes long.
            size = be64(b, at + 8);
            header = 16;
        }
        // The size counts the header too. A smaller one, such as 4, would make the payload length
        // wrap below zero, and a 64-bit size of 0 would keep the loop on the same box for good.
        if (size < header || size >> 63 != 0 || size > left)
            return Errorf("%w: %s size %d overruns its parent (%d left)", ErrMalformedMP4(), type,
                          size, left);
        int64_t start = base + static_cast<int64_t>(at);
        TRY(visit(Box{type, b.substr(at + header, size - header),
                      start + static_cast<int64_t>(header), start}));
        at += size;
    }
    return {};
}

// Same walk for callers that need only the payload position and not where the header starts.
Result<void> walkBoxes(std::string_view b, int64_t base, const Visit& visit) {
    return walkBoxesAt(b, base,
                       [&](const Box& box) { return visit(box.type, box.payload, box.pos); });
}

struct Found {
    std::string_view payload;
    int64_t pos = 0;
};

// The first box of `want` in b; a malformed box ends the search.
std::optional<Found> findBox(std::string_view b, int64_t base, std::string_view want) {
    std::optional<Found> found;
    (void)walkBoxes(
        b, base, [&](std::string_view type, std::string_view payload, int64_t pos) -> Result<void> {
            // The walk can be stopped early only by an error, so after a match the remaining boxes
            // are passed over. A malformed box behind the match does not lose it.
            if (found || type != want) return {};
            found = Found{payload, pos};
            return {};
        });
    return found;
}

// --- Sample tables ---

struct sttsEntry {
    // One row covers `count` consecutive samples, each lasting `delta` ticks.
    uint32_t count = 0;
    uint32_t delta = 0;
};
struct cttsEntry {
    uint32_t count = 0;
    int32_t offset = 0;
};
struct stscEntry {
    // Chunk numbers start at 1; a row holds until the next row's first chunk.
    uint32_t firstChunk = 0;
    uint32_t perChunk = 0;
    uint32_t descIdx = 0;
};

// Sample sizes: either one constant size for `count` samples or one entry each.
struct sampleSizes {
    // Nonzero selects the constant form; with 0 the sizes are in `each`.
    uint32_t constant = 0;
    uint64_t count = 0;
    std::vector<uint32_t> each;

    uint64_t Len() const { return constant != 0 ? count : each.size(); }
    // No bounds check: `i` must be below Len().
    uint32_t At(uint64_t i) const { return constant != 0 ? constant : each[i]; }
};

struct sampleTables {
    std::vector<sttsEntry> stts;
    std::vector<cttsEntry> ctts;
    std::vector<stscEntry> stsc;
    sampleSizes sizes;
    std::vector<uint64_t> chunks;
    // Kept apart from the list because an absent stss makes every sample a sync sample, while a
    // present but empty one makes none of them so.
    bool haveStss = false;
    std::vector<uint32_t> stss;  // sorted
};

// The rows of a full box with a 32-bit entry count at byte 4, rows from byte 8.
size_t fullBoxRows(std::string_view p, size_t rowSize) {
    if (p.size() < 8) return 0;
    // The declared count is cut to the whole rows present, which bounds the allocation. With
    // 8-byte rows and a 32-byte payload, a claim of 1000 rows gives (32 - 8) / 8 = 3.
    return std::min<uint64_t>(be32(p, 4), (p.size() - 8) / rowSize);
}

std::vector<sttsEntry> parseStts(std::string_view p) {
    std::vector<sttsEntry> rows(fullBoxRows(p, 8));
    for (size_t i = 0; i < rows.size(); i++) rows[i] = {be32(p, 8 + 8 * i), be32(p, 12 + 8 * i)};
    return rows;
}

// Offsets are read as signed whatever the box version, so 0xFFFFFE00 becomes -512 and the sample
// is shown before its decode time.
std::vector<cttsEntry> parseCtts(std::string_view p) {
    std::vector<cttsEntry> rows(fullBoxRows(p, 8));
    for (size_t i = 0; i < rows.size(); i++)
        rows[i] = {be32(p, 8 + 8 * i), static_cast<int32_t>(be32(p, 12 + 8 * i))};
    return rows;
}

std::vector<stscEntry> parseStsc(std::string_view p) {
    std::vector<stscEntry> rows(fullBoxRows(p, 12));
    for (size_t i = 0; i < rows.size(); i++)
        rows[i] = {be32(p, 8 + 12 * i), be32(p, 12 + 12 * i), be32(p, 16 + 12 * i)};
    return rows;
}

Result<sampleSizes> parseStsz(std::string_view p, size_t fileLen) {
    sampleSizes s;
    // A box too short for its fixed fields yields no sizes, and flattenSamples then makes no
    // samples.
    if (p.size() < 12) return s;
    uint32_t size = be32(p, 4);
    uint32_t count = be32(p, 8);
    // In a 10,000-byte file a constant size of 100 allows at most 100 samples. The division avoids
    // a product, and a count of 0 is accepted for any size.
    if (size != 0) {
        // NOTE: nothing in the box bounds a constant-size count; the samples must fit in the file.
        if (count != 0 && uint64_t{count} > fileLen / size)
            return Errorf("%w: stsz declares %d samples of %d bytes, more than the file holds",
                          ErrMalformedMP4(), count, size);
        s.constant = size;
        s.count = count;
        return s;
    }
    // With size 0 a table of 32-bit sizes follows the 12 fixed bytes; a count beyond the bytes
    // present is cut down.
    s.each.resize(std::min<uint64_t>(count, (p.size() - 12) / 4));
    for (size_t i = 0; i < s.each.size(); i++) s.each[i] = be32(p, 12 + 4 * i);
    return s;
}

sampleSizes parseStz2(std::string_view p) {
    sampleSizes s;
    if (p.size() < 12) return s;
    // Byte 7 gives the width of one size entry in bits.
    uint8_t field = static_cast<uint8_t>(p[7]);
    uint64_t count = be32(p, 8);
    uint64_t room = p.size() - 12;
    switch (field) {
        case 4:
            s.each.resize(std::min(count, room * 2));
            for (size_t i = 0; i < s.each.size(); i++) {
                uint8_t b = static_cast<uint8_t>(p[12 + i / 2]);
                // Two sizes share a byte, the high half first: 0x5A gives 5, then 10.
                s.each[i] = i % 2 == 0 ? b >> 4 : b & 0x0f;
            }
            break;
        case 8:
            s.each.resize(std::min(count, room));
            for (size_t i = 0; i < s.each.size(); i++) s.each[i] = static_cast<uint8_t>(p[12 + i]);
            break;
        case 16:
            s.each.resize(std::min(count, room / 2));
            for (size_t i = 0; i < s.each.size(); i++) s.each[i] = be16(p, 12 + 2 * i);
            break;
        // Any other width leaves the list empty, so the track gets no samples from its tables.
        default:
            break;
    }
    return s;
}

// `width` is 4 for stco and 8 for co64, and serves both as row size and as the choice of reader.
std::vector<uint64_t> parseStco(std::string_view p, size_t width) {
    std::vector<uint64_t> offs(fullBoxRows(p, width));
    for (size_t i = 0; i < offs.size(); i++)
        offs[i] = width == 8 ? be64(p, 8 + 8 * i) : be32(p, 8 + 4 * i);
    return offs;
}

std::vector<uint32_t> parseStss(std::string_view p) {
    std::vector<uint32_t> set(fullBoxRows(p, 4));
    for (size_t i = 0; i < set.size(); i++) set[i] = be32(p, 8 + 4 * i);
    // flattenSamples looks sample numbers up by binary search, which needs them in ascending order
    // whatever the order in the file.
    std::sort(set.begin(), set.end());
    return set;
}

// The payload of the first codec configuration box in b; empty when there is none.
std::string_view codecConfig(std::string_view b, int64_t base) {
    std::string_view config;
    bool found = false;
    (void)walkBoxes(b, base,
                    [&](std::string_view type, std::string_view payload, int64_t) -> Result<void> {
                        if (found) return {};
                        if (type == "esds" || type == "hvcC" || type == "vpcC" || type == "av1C" ||
                            type == "avcC") {
                            config = payload;
                            found = true;
                        }
                        return {};
                    });
    return config;
}

// Needs `t.Kind` set already, since it decides how many fixed bytes precede an entry's child
// boxes. The first 8 bytes, version with flags and the entry count, are skipped; the entries
// themselves are walked as boxes.
void parseStsd(std::string_view p, int64_t pos, Track& t) {
    if (p.size() < 8) return;
    auto entry = [&](std::string_view type, std::string_view e, int64_t epos) -> Result<void> {
        // Only the first entry describes the track; later ones are skipped.
        if (!t.Codec.empty()) return {};
        t.Codec = std::string(type);
        // Child boxes start after 28 fixed bytes in an audio entry and after 78 in a video one. A
        // shorter entry still sets the codec name but gives no configuration.
        if (t.Kind == "audio" && e.size() >= 28) {
            t.Extra = codecConfig(e.substr(28), epos + 28);
        } else if (t.Kind == "video" && e.size() >= 78) {
            t.W = be16(e, 24);
            t.H = be16(e, 26);
            t.Extra = codecConfig(e.substr(78), epos + 78);
        }
        return {};
    };
    (void)walkBoxes(p.substr(8), pos + 8, entry);
}

// The per-chunk sample counts of stsc, for chunk numbers asked in increasing order. The
// count of chunk n is that of the last row in the longest prefix of rows whose first chunk
// is at most n; that prefix only grows with n.
class chunkCounter {
  public:
    // Holds a reference, so the rows must outlive the counter.
    explicit chunkCounter(const std::vector<stscEntry>& rows) : rows_(rows) {}
    // With rows (first chunk 1, 10 samples) and (3, 5), chunks 1 and 2 give 10, and chunk 3 and
    // later give 5. Asking for a lower chunk after a higher one would give a wrong count, as
    // `next_` never moves back.
    uint32_t samplesInChunk(uint64_t chunk) {
        while (next_ < rows_.size() && rows_[next_].firstChunk <= chunk) next_++;
        // A chunk before the first row's first chunk holds no samples.
        return next_ == 0 ? 0 : rows_[next_ - 1].perChunk;
    }

  private:
    const std::vector<stscEntry>& rows_;
    size_t next_ = 0;
};

// Joins the tables in separate passes over one list: placement fixes how many samples there are,
// and the later passes only fill in fields. `total` counts samples across the tracks and fragments
// of the file.
Result<std::vector<Sample>> flattenSamples(const sampleTables& st, uint32_t timescale,
                                           uint64_t& total) {
    std::vector<Sample> out;
    uint64_t nsizes = st.sizes.Len();
    // Without sizes, chunk offsets or chunk rows nothing can be placed; that is an empty track,
    // not an error, as a fragmented file may keep its samples in moof boxes.
    if (nsizes == 0 || st.chunks.empty() || st.stsc.empty()) return out;

    // 1. Placement.
    chunkCounter counter(st.stsc);
    uint64_t next = 0;
    // Whichever runs out first, chunks or sizes, ends the placement.
    for (size_t k = 0; k < st.chunks.size() && next < nsizes; k++) {
        // `k` counts from 0, chunk numbers from 1.
        uint64_t n = counter.samplesInChunk(k + 1);
        int64_t at = static_cast<int64_t>(st.chunks[k]);
        for (uint64_t j = 0; j < n && next < nsizes; j++, next++) {
            if (++total > kMaxSamples)
                return Errorf("%w: more than %d samples", ErrMalformedMP4(), kMaxSamples);
            Sample s;
            s.Offset = at;
            s.Size = st.sizes.At(next);
            // Samples of one chunk lie back to back.
            at = addWrap(at, s.Size);
            out.push_back(s);
        }
    }

    // 2. Decode times.
    size_t i = 0;
    // The running time is kept in ticks so that rounding does not add up. With delta 1001 at
    // 30,000 per second each duration is cut to 33,366,666 ns, yet the fourth sample starts at
    // 100,100,000 ns, not at 100,099,998.
    int64_t tick = 0;
    for (const auto& row : st.stts) {
        // The second condition also stops a row whose count claims far more samples than were
        // placed.
        for (uint32_t j = 0; j < row.count && i < out.size(); j++, i++) {
            out[i].DTS = ticks(static_cast<uint64_t>(tick), timescale);
            out[i].Dur = ticks(row.delta, timescale);
            tick = addWrap(tick, int64_t{row.delta});
        }
    }

    // 3. Presentation times.
    for (auto& s : out) s.PTS = s.DTS;
    // Back to the first sample for ctts; samples its rows do not reach keep PTS equal to DTS.
    i = 0;
    for (const auto& row : st.ctts)
        for (uint32_t j = 0; j < row.count && i < out.size(); j++, i++)
            out[i].PTS = addWrap(out[i].DTS, ticksSigned(row.offset, timescale));

    // 4. Sync.
    for (size_t k = 0; k < out.size(); k++)
        out[k].Sync =
            !st.haveStss || std::binary_search(st.stss.begin(), st.stss.end(), uint64_t{k} + 1);
    return out;
}

// Needs `t.Timescale` and `t.Kind` set by the caller. Unlike the searches with findBox, a
// malformed box in here fails the whole demux.
Result<void> parseStbl(std::string_view p, int64_t pos, size_t fileLen, Track& t, uint64_t& total) {
    sampleTables st;
    TRY(walkBoxes(p, pos,
                  [&](std::string_view type, std::string_view b, int64_t bpos) -> Result<void> {
                      if (type == "stsd")
                          parseStsd(b, bpos, t);
                      else if (type == "stts")
                          st.stts = parseStts(b);
                      else if (type == "ctts")
                          st.ctts = parseCtts(b);
                      else if (type == "stsc")
                          st.stsc = parseStsc(b);
                      else if (type == "stsz")
                          st.sizes = TRY(parseStsz(b, fileLen));
                      else if (type == "stz2")
                          st.sizes = parseStz2(b);
                      else if (type == "stco")
                          st.chunks = parseStco(b, 4);
                      else if (type == "co64")
                          st.chunks = parseStco(b, 8);
                      else if (type == "stss") {
                          st.haveStss = true;
                          st.stss = parseStss(b);
                      }
                      return {};
                  }));
    // Joined only after the walk, because the tables refer to each other and may come in any
    // order.
    t.Samples = TRY(flattenSamples(st, t.Timescale, total));
    return {};
}

// --- Movie header and tracks ---

struct headerTimes {
    uint32_t timescale = 0;
    base::Duration duration{0};
};

// The timescale and duration of an mvhd or mdhd payload.
headerTimes parseHeaderTimes(std::string_view p) {
    headerTimes h;
    // Version 1 stores its creation and modification times in 64 bits, which moves the timescale
    // from byte 12 to byte 20 and widens the duration as well.
    if (!p.empty() && p[0] == 1) {
        if (p.size() < 32) return h;
        h.timescale = be32(p, 20);
        h.duration = ticks(be64(p, 24), h.timescale);
    } else {
        // A payload that is too short leaves timescale and duration at 0.
        if (p.size() < 20) return h;
        h.timescale = be32(p, 12);
        h.duration = ticks(be32(p, 16), h.timescale);
    }
    return h;
}

base::Duration parseMvhd(std::string_view p) {
    return parseHeaderTimes(p).duration;
}

// The track of a trak payload; none when it has no mdia.
Result<std::optional<Track>> parseTrak(std::string_view p, int64_t pos, std::string_view file,
                                       uint64_t& total) {
    Track t;
    if (auto tkhd = findBox(p, pos, "tkhd"); tkhd && tkhd->payload.size() >= 4) {
        std::string_view h = tkhd->payload;
        // The track ID follows the two header times, so it sits at byte 20 in version 1 and at
        // byte 12 otherwise.
        if (h[0] == 1) {
            if (h.size() >= 24) t.ID = be32(h, 20);
        } else if (h.size() >= 16) {
            t.ID = be32(h, 12);
        }
    }
    auto mdia = findBox(p, pos, "mdia");
    if (!mdia) return std::optional<Track>();
    // mdhd and hdlr are read before stbl whatever their order in the file, because the sample
    // tables need the timescale and the sample description needs the kind.
    if (auto mdhd = findBox(mdia->payload, mdia->pos, "mdhd"); mdhd && mdhd->payload.size() >= 4) {
        headerTimes h = parseHeaderTimes(mdhd->payload);
        t.Timescale = h.timescale;
        t.Duration = h.duration;
    }
    if (auto hdlr = findBox(mdia->payload, mdia->pos, "hdlr"); hdlr && hdlr->payload.size() >= 12) {
        std::string_view handler = hdlr->payload.substr(8, 4);
        // Other handlers keep their four-character code as the kind.
        t.Kind = handler == "vide" ? "video" : handler == "soun" ? "audio" : std::string(handler);
    }
    // A track without sample tables is still returned, so fragments can add samples to it later.
    if (auto minf = findBox(mdia->payload, mdia->pos, "minf"))
        if (auto stbl = findBox(minf->payload, minf->pos, "stbl"))
            TRY(parseStbl(stbl->payload, stbl->pos, file.size(), t, total));
    return std::optional<Track>(std::move(t));
}

// --- Fragments ---

struct trexDefaults {
    uint32_t trackID = 0;
    uint32_t sampleDur = 0;
    uint32_t sampleSiz = 0;
    uint32_t flags = 0;
};

std::map<uint32_t, trexDefaults> parseMvex(std::string_view p, int64_t pos) {
    std::map<uint32_t, trexDefaults> out;
    (void)walkBoxes(p, pos,
                    [&](std::string_view type, std::string_view b, int64_t) -> Result<void> {
                        // The ID is at byte 4; bytes 8 to 11, the sample description index, are
                        // passed over. A repeated ID replaces the earlier row.
                        if (type == "trex" && b.size() >= 24) {
                            trexDefaults d{be32(b, 4), be32(b, 12), be32(b, 16), be32(b, 20)};
                            out[d.trackID] = d;
                        }
                        return {};
                    });
    return out;
}

// These bits of a trun's flags each announce one 32-bit field per sample.
constexpr uint32_t kTrunDuration = 0x000100;
constexpr uint32_t kTrunSize = 0x000200;
constexpr uint32_t kTrunFlags = 0x000400;
constexpr uint32_t kTrunCtsOffset = 0x000800;
// A bit of a sample's own flags, not of the trun's.
constexpr uint32_t kSampleNonSync = 0x00010000;

struct trunSample {
    uint32_t dur = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    int32_t ctsOff = 0;
    // The run's flags, telling which values were really read; a stored 0 could not be told from an
    // absent field.
    uint32_t have = 0;
};

struct trunRun {
    // Signed and relative to the traf's base, not to the end of the run before.
    int32_t dataOffset = 0;
    bool haveDataOff = false;
    uint32_t firstFlags = 0;
    bool haveFirstFlag = false;
    uint32_t flags = 0;
    // The samples read; a run without per-sample fields keeps only their number, as all
    // their values come from the defaults.
    uint64_t count = 0;
    std::vector<trunSample> samples;

    trunSample At(uint64_t i) const {
        return samples.empty() ? trunSample{0, 0, 0, 0, flags} : samples[i];
    }
};

struct trafRun {
    uint32_t trackID = 0;
    int64_t baseOffset = 0;
    bool haveBase = false;
    // Neither a base offset nor default-base-is-moof: the first traf of a moof counts from
    // the moof, each later one from the end of the data of the traf before it.
    bool chained = false;
    uint32_t defaultDur = 0;
    uint32_t defaultSize = 0;
    uint32_t defaultFlag = 0;
    uint64_t baseDecode = 0;
    // Separates a decode time of 0, which resets the track's clock, from no tfdt, which lets the
    // clock run on.
    bool haveDecode = false;
    std::vector<trunRun> runs;
};

struct moofFrag {
    // File offset of the moof's first header byte.
    int64_t base = 0;
    std::vector<trafRun> trafs;
};

void parseTfhd(std::string_view p, int64_t moofBase, trafRun& tr) {
    if (p.size() < 8) return;
    // The top byte is the version; the lower 24 bits are the flags.
    uint32_t flags = be32(p, 0) & 0xffffff;
    tr.trackID = be32(p, 4);
    size_t at = 8;
    // Each announced field is read while it fits; a field that does not ends the reading.
    auto field = [&](uint32_t flag, size_t width, auto set) {
        // An absent field counts as read and does not move `at`, so the next one is found in its
        // place.
        if ((flags & flag) == 0) return true;
        if (p.size() - at < width) return false;
        set(at);
        at += width;
        return true;
    };
    // The chain follows the order of the fields in the box and stops at the first that does not
    // fit. The 0x000002 step only skips the 4 bytes of the sample description index.
    bool whole = field(0x000001, 8,
                       [&](size_t i) {
                           tr.baseOffset = static_cast<int64_t>(be64(p, i));
                           tr.haveBase = true;
                       }) &&
                 field(0x000002, 4, [](size_t) {}) &&
                 field(0x000008, 4, [&](size_t i) { tr.defaultDur = be32(p, i); }) &&
                 field(0x000010, 4, [&](size_t i) { tr.defaultSize = be32(p, i); }) &&
                 field(0x000020, 4, [&](size_t i) { tr.defaultFlag = be32(p, i); });
    if (whole && !tr.haveBase) {
        tr.baseOffset = moofBase;  // default-base-is-moof or no base at all
        // Bit 0x020000 is default-base-is-moof.
        tr.chained = (flags & 0x020000) == 0;
    }
}

void parseTfdt(std::string_view p, trafRun& tr) {
    if (p.size() < 8) return;
    // Version 1 carries the decode time in 64 bits, version 0 in 32.
    tr.baseDecode = p[0] == 1 && p.size() >= 12 ? be64(p, 4) : be32(p, 4);
    tr.haveDecode = true;
}

std::optional<trunRun> parseTrun(std::string_view p) {
    if (p.size() < 8) return std::nullopt;
    trunRun r;
    r.flags = be32(p, 0) & 0xffffff;
    uint64_t count = be32(p, 4);
    size_t at = 8;
    if (r.flags & 0x000001) {
        // An announced field that is missing drops the whole run, since the position of everything
        // after it would be unknown.
        if (p.size() - at < 4) return std::nullopt;
        r.dataOffset = static_cast<int32_t>(be32(p, at));
        r.haveDataOff = true;
        at += 4;
    }
    if (r.flags & 0x000004) {
        if (p.size() - at < 4) return std::nullopt;
        r.firstFlags = be32(p, at);
        r.haveFirstFlag = true;
        at += 4;
    }
    size_t fields = 0;
    for (uint32_t f : {kTrunDuration, kTrunSize, kTrunFlags, kTrunCtsOffset})
        if (r.flags & f) fields++;
    if (fields == 0) {
        r.count = count;
        return r;
    }
    // Cut to the samples whose fields are complete. With duration and size announced, a sample
    // takes 8 bytes, so 84 remaining bytes hold 10. This bound is also what lets `next` read
    // without checks.
    r.count = std::min<uint64_t>(count, (p.size() - at) / (4 * fields));
    r.samples.resize(r.count);
    auto next = [&] {
        uint32_t v = be32(p, at);
        at += 4;
        return v;
    };
    // The order of the reads is the order of the fields in the box and must not change.
    for (auto& s : r.samples) {
        s.have = r.flags;
        if (r.flags & kTrunDuration) s.dur = next();
        if (r.flags & kTrunSize) s.size = next();
        if (r.flags & kTrunFlags) s.flags = next();
        if (r.flags & kTrunCtsOffset) s.ctsOff = static_cast<int32_t>(next());
    }
    return r;
}

Result<moofFrag> parseMoof(std::string_view p, int64_t pos, int64_t start) {
    moofFrag frag;
    // Offsets in a fragment count from the moof's header, not from its payload.
    frag.base = start;
    TRY(walkBoxes(
        p, pos, [&](std::string_view type, std::string_view b, int64_t bpos) -> Result<void> {
            if (type != "traf") return {};
            trafRun tr;
            TRY(walkBoxes(b, bpos,
                          [&](std::string_view ctype, std::string_view c, int64_t) -> Result<void> {
                              if (ctype == "tfhd")
                                  parseTfhd(c, frag.base, tr);
                              else if (ctype == "tfdt")
                                  parseTfdt(c, tr);
                              else if (ctype == "trun")
                                  if (auto run = parseTrun(c)) tr.runs.push_back(std::move(*run));
                              return {};
                          }));
            // Trafs stay in file order, because a chained one starts where its predecessor's data
            // ends.
            frag.trafs.push_back(std::move(tr));
            return {};
        }));
    return frag;
}

// The tfhd default when it is set, else the trex one.
uint32_t orDefault(uint32_t tfhd, uint32_t trex) {
    return tfhd != 0 ? tfhd : trex;
}

Result<void> appendFragments(MP4& m, const std::vector<moofFrag>& frags,
                             const std::map<uint32_t, trexDefaults>& trex, size_t fileLen,
                             uint64_t& total) {
    std::map<uint32_t, size_t> byID;
    for (size_t i = 0; i < m.Tracks.size(); i++) byID[m.Tracks[i].ID] = i;
    // The next decode time per track, in ticks. It lasts across fragments, so a traf without tfdt
    // goes on where the same track's previous one ended.
    std::map<uint32_t, uint64_t> decode;
    for (const auto& frag : frags) {
        int64_t prevEnd = frag.base;  // where the data of the traf before ends
        for (const auto& tr : frag.trafs) {
            auto it = byID.find(tr.trackID);
            // A traf for an undeclared track is skipped without an error.
            if (it == byID.end()) continue;
            Track& t = m.Tracks[it->second];
            trexDefaults td;
            if (auto d = trex.find(tr.trackID); d != trex.end()) td = d->second;
            uint32_t defDur = orDefault(tr.defaultDur, td.sampleDur);
            uint32_t defSize = orDefault(tr.defaultSize, td.sampleSiz);
            uint32_t defFlags = orDefault(tr.defaultFlag, td.flags);
            uint64_t& now = decode[tr.trackID];
            if (tr.haveDecode) now = tr.baseDecode;
            // If a moof at 1000 has a first traf whose data ends at 5000, a chained second traf
            // counts from 5000; one with default-base-is-moof counts from 1000.
            const int64_t base = tr.chained ? prevEnd : tr.baseOffset;
            int64_t at = base;
            for (const auto& run : tr.runs) {
                // NOTE: a run without per-sample fields declares its count freely; its samples
                // must fit in the file.
                if (run.samples.empty() && run.count != 0 &&
                    run.count > fileLen / std::max<uint32_t>(defSize, 1))
                    return Errorf(
                        "%w: trun declares %d samples of %d bytes, more than the file holds",
                        ErrMalformedMP4(), run.count, defSize);
                // Counted from the base each time: base 1000 and offset 108 give 1108. A run
                // without an offset continues where the previous run ended.
                if (run.haveDataOff) at = addWrap(base, int64_t{run.dataOffset});
                for (uint64_t i = 0; i < run.count; i++) {
                    if (++total > kMaxSamples)
                        return Errorf("%w: more than %d samples", ErrMalformedMP4(), kMaxSamples);
                    trunSample ts = run.At(i);
                    uint32_t size = ts.have & kTrunSize ? ts.size : defSize;
                    uint32_t dur = ts.have & kTrunDuration ? ts.dur : defDur;
                    uint32_t flags = ts.have & kTrunFlags ? ts.flags : defFlags;
                    // Overrides both the sample's own flags and the default, for the first sample
                    // of the run only.
                    if (i == 0 && run.haveFirstFlag) flags = run.firstFlags;
                    int32_t cts = ts.have & kTrunCtsOffset ? ts.ctsOff : 0;
                    Sample s;
                    s.Offset = at;
                    s.Size = size;
                    at = addWrap(at, int64_t{size});
                    // Taken before `now` moves on, as the sample starts where the one before it
                    // ended.
                    s.DTS = ticks(now, t.Timescale);
                    now += dur;
                    s.PTS = addWrap(s.DTS, ticksSigned(cts, t.Timescale));
                    s.Dur = ticks(dur, t.Timescale);
                    s.Sync = (flags & kSampleNonSync) == 0;
                    t.Samples.push_back(s);
                }
            }
            prevEnd = at;
        }
    }
    // The header duration may not cover the fragments, so it is stretched to the end of the last
    // sample, but never shortened.
    for (auto& t : m.Tracks) {
        if (t.Samples.empty()) continue;
        const Sample& last = t.Samples.back();
        base::Duration end = addWrap(last.DTS, last.Dur);
        if (end > t.Duration) t.Duration = end;
    }
    return {};
}

}  // namespace

const Track* MP4::Video() const {
    return trackOfKind(*this, "video");
}
const Track* MP4::Audio() const {
    return trackOfKind(*this, "audio");
}

Result<MP4> DemuxMP4(std::string_view file) {
    MP4 m;
    std::map<uint32_t, trexDefaults> trex;
    std::vector<moofFrag> frags;
    bool sawMoof = false;
    uint64_t total = 0;

    // 1. The top-level boxes.
    auto moovVisit = [&](std::string_view type, std::string_view p, int64_t pos) -> Result<void> {
        if (type == "mvhd") {
            m.Duration = parseMvhd(p);
        } else if (type == "trak") {
            auto t = TRY(parseTrak(p, pos, file, total));
            if (t) m.Tracks.push_back(std::move(*t));
        } else if (type == "mvex") {
            trex = parseMvex(p, pos);
        }
        return {};
    };
    TRY(walkBoxesAt(file, 0, [&](const Box& box) -> Result<void> {
        if (box.type == "ftyp") {
            // The first four bytes of ftyp are the major brand.
            if (box.payload.size() >= 4) m.Brand = std::string(box.payload.substr(0, 4));
        } else if (box.type == "moov") {
            TRY(walkBoxes(box.payload, box.pos, moovVisit));
        } else if (box.type == "moof") {
            sawMoof = true;
            frags.push_back(TRY(parseMoof(box.payload, box.pos, box.start)));
        }
        return {};
    }));

    // 2. Tracks are required.
    if (m.Tracks.empty()) return Errorf("%w: no trak boxes", ErrMalformedMP4());

    // 3. Fragments.
    if (sawMoof) TRY(appendFragments(m, frags, trex, file.size(), total));

    // 4. The movie's duration.
    if (m.Duration.count() == 0) {
        // Runs after the fragments so that stretched track durations count, and after the check
        // for tracks, which makes index 0 valid.
        m.Duration = m.Tracks[0].Duration;
        for (const auto& t : m.Tracks) m.Duration = std::max(m.Duration, t.Duration);
    }
    // Tracks look into the caller's bytes and hold no copy, so the file's memory must stay alive
    // and unchanged while Bytes is in use.
    for (auto& t : m.Tracks) TrackData::Set(t, file);
    return m;
}

}  // namespace zelko::mp4
