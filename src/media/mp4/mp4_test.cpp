/*
 * Builds small MP4 files in memory from nested strings, demuxes them and checks the tracks,
 * samples, durations and error texts that come out. The writers at the top work from the inside
 * out: numbers become big-endian bytes, these become payloads, and a box takes its size from the
 * finished payload, so inner boxes must be built first. The tests then join whole boxes into a
 * file and compare its samples in milliseconds through one shared helper. Malformed files are made
 * by appending raw header bytes whose sizes do not fit what follows.
 */
#include "media/mp4/mp4.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/testing.h"

namespace zelko::mp4 {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A tiny box writer for the files under test.
std::string be16(uint16_t v) {
    // High byte first, and the second cast keeps only the low eight bits: 360 is 0x0168 and gives
    // the bytes 01 68.
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be32(uint32_t v) {
    return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v));
}
std::string be64(uint64_t v) {
    return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v));
}
std::string box(std::string_view type, const std::string& payload) {
    // The size field counts its own 8 header bytes, so a payload of "xx" gives a box of size 10.
    return be32(static_cast<uint32_t>(8 + payload.size())) + std::string(type) + payload;
}
std::string box64(std::string_view type, const std::string& payload) {
    // A 32-bit size of 1 says that the real size follows the type as 64 bits. The header is then
    // 16 bytes long, and the size counts all of them.
    return be32(1) + std::string(type) + be64(16 + payload.size()) + payload;
}
// Version and flags of a full box.
std::string full(uint8_t version, uint32_t flags) {
    // The shift binds tighter than the or, so the version takes the top byte and the flags the
    // lower three: version 1 with flags 0 gives 01 00 00 00.
    return be32(uint32_t{version} << 24 | flags);
}
std::string words(const std::vector<uint32_t>& ws) {
    std::string out;
    for (uint32_t w : ws) out += be32(w);
    return out;
}
// A table box: full header, entry count, rows.
std::string table(std::string_view type, uint32_t count, const std::vector<uint32_t>& rows) {
    // The count is passed apart from the rows because it counts entries, not words: an stts of two
    // entries has four words. It also lets a test declare more entries than it supplies.
    return box(type, full(0, 0) + be32(count) + words(rows));
}

std::string ftyp(std::string_view major) {
    return box("ftyp", std::string(major) + be32(0) + "isomiso2");
}
std::string mvhd(uint32_t timescale, uint32_t duration) {
    return box("mvhd", full(0, 0) + be32(0) + be32(0) + be32(timescale) + be32(duration) +
                           std::string(80, '\0'));
}
std::string tkhd(uint32_t id) {
    // Whatever follows the id is zero, so the 640 by 360 that a test expects can come only from
    // the sample entry.
    return box("tkhd", full(0, 0) + be32(0) + be32(0) + be32(id) + std::string(64, '\0'));
}
std::string mdhd(uint32_t timescale, uint32_t duration) {
    return box("mdhd", full(0, 0) + be32(0) + be32(0) + be32(timescale) + be32(duration) + be32(0));
}
std::string hdlr(std::string_view handler) {
    // The name's closing zero is appended as a char; inside the literal it would end the string
    // early and be lost.
    return box("hdlr",
               full(0, 0) + be32(0) + std::string(handler) + std::string(12, '\0') + "h" + '\0');
}
// A visual sample entry of w×h with a codec configuration box.
std::string videoEntry(std::string_view codec, uint16_t w, uint16_t h, const std::string& config) {
    // Width and height sit at bytes 24 and 26 of the entry, and its child boxes start at byte 78.
    // The padding is computed after both are written: 78 - 28 leaves 50 zeros. The btrt box comes
    // before avcC, so the demuxer must step over a box it does not want to find the configuration.
    std::string p(24, '\0');
    p += be16(w) + be16(h);
    p += std::string(78 - p.size(), '\0');
    return box(codec, p + box("btrt", std::string(12, '\0')) + box("avcC", config));
}
std::string audioEntry(std::string_view codec, const std::string& config) {
    // The child boxes of a sound entry start after 28 fixed bytes, not 78 as in a visual one.
    return box(codec, std::string(28, '\0') + box("esds", config));
}
std::string stsd(const std::string& entry) {
    return box("stsd", full(0, 0) + be32(1) + entry);
}
std::string trak(uint32_t id, std::string_view handler, uint32_t timescale, uint32_t duration,
                 const std::string& stbl) {
    return box(
        "trak",
        tkhd(id) + box("mdia", mdhd(timescale, duration) + hdlr(handler) +
                                   box("minf", box("vmhd", full(0, 1) + std::string(8, '\0')) +
                                                   box("stbl", stbl))));
}
std::string trex(uint32_t id, uint32_t dur, uint32_t size, uint32_t flags) {
    // The word after the id is the sample description index. The last three words are the defaults
    // used where neither tfhd nor trun gives a value.
    return box("trex", full(0, 0) + be32(id) + be32(1) + be32(dur) + be32(size) + be32(flags));
}

// What one sample should be, in milliseconds.
struct wantSample {
    // Expected samples are filled in by position, so the order of these fields must not change:
    // {110, 11, 40, 40, 40, false} is offset, size, dts, pts, dur, sync.
    int64_t offset;
    int64_t size;
    int64_t dts, pts, dur;
    bool sync;
};

void expectSamples(const Track& t, const std::vector<wantSample>& want) {
    // The loop indexes the track by the expected list, so the lengths must agree first. A mismatch
    // here returns only from this helper; the calling test carries on.
    ASSERT_EQ(t.Samples.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        const Sample& s = t.Samples[i];
        const wantSample& w = want[i];
        SCOPED_TRACE(testing::Message() << "sample " << i);
        EXPECT_EQ(s.Offset, w.offset);
        EXPECT_EQ(s.Size, w.size);
        EXPECT_EQ(s.DTS, milliseconds(w.dts));
        EXPECT_EQ(s.PTS, milliseconds(w.pts));
        EXPECT_EQ(s.Dur, milliseconds(w.dur));
        EXPECT_EQ(s.Sync, w.sync);
    }
}

// The sample tables of a video track: three samples in two chunks at 100 and 200.
std::string videoTables(std::vector<uint32_t> chunks = {100, 200}) {
    // The stts gives durations 40, 40, 20 and so decode times 0, 40, 80. The ctts delays only the
    // first sample, by 80. The stsc row puts two samples in each chunk, so with the default chunks
    // the offsets are 100, 100 + 10 = 110, and 200. The stss names sample 1, counted from one, as
    // the only sync sample.
    return stsd(videoEntry("avc1", 640, 360, "CFG")) + table("stts", 2, {2, 40, 1, 20}) +
           table("ctts", 2, {1, 80, 2, 0}) + table("stsc", 1, {1, 2, 1}) +
           box("stsz", full(0, 0) + be32(0) + be32(3) + words({10, 11, 12})) +
           table("stco", static_cast<uint32_t>(chunks.size()), chunks) + table("stss", 1, {1});
}

TEST(DemuxMP4, PlainAndFastStartGiveTheSameTracks) {
    std::string moov = box("moov", mvhd(1000, 5000) + trak(1, "vide", 1000, 4000, videoTables()) +
                                       trak(2, "soun", 48000, 96000,
                                            stsd(audioEntry("mp4a", "ES")) + table("stts", 0, {})));
    std::string mdat = box("mdat", std::string(300, 'x'));
    // Chunk offsets count from the start of the file, not from mdat, so both orders must give the
    // same list, although byte 100 falls in mdat in one file and in moov in the other.
    for (const std::string& file : {ftyp("isom") + mdat + moov, ftyp("isom") + moov + mdat}) {
        ASSERT_OK_AND_ASSIGN(MP4 m, DemuxMP4(file));
        EXPECT_EQ(m.Brand, "isom");
        EXPECT_EQ(m.Duration, seconds(5));
        ASSERT_EQ(m.Tracks.size(), 2u);
        const Track* v = m.Video();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->ID, 1u);
        EXPECT_EQ(v->Codec, "avc1");
        EXPECT_EQ(v->W, 640);
        EXPECT_EQ(v->H, 360);
        EXPECT_EQ(v->Timescale, 1000u);
        // Each duration has its own clock: 5000 / 1000 is 5 s from mvhd, 4000 / 1000 is 4 s from
        // this track's mdhd, and the audio's 96000 / 48000 is 2 s.
        EXPECT_EQ(v->Duration, seconds(4));
        EXPECT_EQ(v->Extra, "CFG");
        expectSamples(*v, {{100, 10, 0, 80, 40, true},
                           {110, 11, 40, 40, 40, false},
                           {200, 12, 80, 80, 20, false}});
        const Track* a = m.Audio();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->ID, 2u);
        EXPECT_EQ(a->Kind, "audio");
        EXPECT_EQ(a->Codec, "mp4a");
        EXPECT_EQ(a->W, 0);
        EXPECT_EQ(a->Extra, "ES");
        EXPECT_EQ(a->Duration, seconds(2));
        EXPECT_TRUE(a->Samples.empty());
        // Bytes are views of the caller's buffer.
        EXPECT_EQ(v->Bytes(0).data(), file.data() + 100);
        EXPECT_EQ(v->Bytes(0).size(), 10u);
        // Three samples have indices 0 to 2, so 3 is the first index past the end.
        EXPECT_TRUE(v->Bytes(3).empty());
    }
}

TEST(DemuxMP4, SampleTablePlacementAndTimes) {
    struct Case {
        const char* name;
        std::string stbl;
        std::vector<wantSample> want;
    };
    // An stsc row holds first chunk, samples per chunk and description index, and applies until
    // the next row's first chunk. A co64 offset takes two words, high one first: {1, 0} is
    // 4294967296. In ctts, 0xfffffc18 is read as signed, -1000, so a pts may fall below zero. The
    // stz2 bytes 12 30 give sizes 1, 2, 3, and the spare last half byte is ignored. Without an
    // stss each sample is sync; an stss with no entries makes none sync.
    const std::vector<Case> cases = {
        {"constant size, stsc rows (1,2) and (3,1) place 2, 2, 1, 1",
         box("stsz", full(0, 0) + be32(5) + be32(6)) + table("stsc", 2, {1, 2, 1, 3, 1, 1}) +
             table("stco", 4, {1000, 2000, 3000, 4000}),
         {{1000, 5, 0, 0, 0, true},
          {1005, 5, 0, 0, 0, true},
          {2000, 5, 0, 0, 0, true},
          {2005, 5, 0, 0, 0, true},
          {3000, 5, 0, 0, 0, true},
          {4000, 5, 0, 0, 0, true}}},
        {"stsc starting at chunk 2 leaves chunk 1 empty",
         box("stsz", full(0, 0) + be32(7) + be32(2)) + table("stsc", 1, {2, 1, 1}) +
             table("co64", 3, {0, 10, 0, 20, 0, 30}),
         {{20, 7, 0, 0, 0, true}, {30, 7, 0, 0, 0, true}}},
        {"64-bit chunk offsets, negative composition offset, empty stss",
         box("stsz", full(0, 0) + be32(9) + be32(2)) + table("stsc", 1, {1, 2, 1}) +
             table("co64", 1, {1, 0}) + table("stts", 1, {2, 1000}) +
             table("ctts", 1, {2, 0xfffffc18}) + table("stss", 0, {}),
         {{4294967296, 9, 0, -1000, 1000, false}, {4294967305, 9, 1000, 0, 1000, false}}},
        {"stz2 with 4-bit sizes, the first in the high bits",
         box("stz2", full(0, 0) + std::string(3, '\0') + std::string(1, 4) + be32(3) + "\x12\x30") +
             table("stsc", 1, {1, 3, 1}) + table("stco", 1, {50}),
         {{50, 1, 0, 0, 0, true}, {51, 2, 0, 0, 0, true}, {53, 3, 0, 0, 0, true}}},
        {"sizes run out before the chunks do",
         box("stsz", full(0, 0) + be32(0) + be32(2) + words({4, 4})) + table("stsc", 1, {1, 5, 1}) +
             table("stco", 2, {10, 90}),
         {{10, 4, 0, 0, 0, true}, {14, 4, 0, 0, 0, true}}},
        {"entry counts beyond the rows keep only the rows present",
         box("stsz", full(0, 0) + be32(0) + be32(0xffffffff) + words({3})) +
             table("stsc", 0xffffffff, {1, 1, 1}) + table("stco", 0xffffffff, {7}) +
             table("stts", 0xffffffff, {0xffffffff, 500}),
         {{7, 3, 0, 0, 500, true}}},
        {"no stsc rows, no samples",
         box("stsz", full(0, 0) + be32(5) + be32(2)) + table("stsc", 0, {}) + table("stco", 1, {0}),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is a temporary that is gone after this statement, so only the numbers in the
        // samples may be read below, not Bytes or Extra. The timescale of 1000 makes one tick a
        // millisecond, so table values and expected times can be compared directly.
        ASSERT_OK_AND_ASSIGN(
            MP4 m, DemuxMP4(ftyp("mp42") + box("moov", trak(1, "vide", 1000, 0, c.stbl))));
        ASSERT_EQ(m.Tracks.size(), 1u);
        expectSamples(m.Tracks[0], c.want);
    }
}

// A fragmented movie: empty sample tables and trex defaults for track 1.
std::string fragmentedMoov(uint32_t trexSize) {
    // The braces pass an empty chunk list, not the default argument. The stsz still lists three
    // sizes, but with no chunk to place them they give no samples. The trex flags set the non-sync
    // bit, so a fragment sample is sync only if something nearer to it says so.
    return box("moov", mvhd(1000, 0) + trak(1, "vide", 1000, 0, videoTables({})) +
                           box("mvex", trex(1, 100, trexSize, 0x00010000)));
}
std::string moof(uint32_t seq, const std::string& traf) {
    return box("moof", box("mfhd", full(0, 0) + be32(seq)) + box("traf", traf));
}
std::string tfhd(uint32_t flags, uint32_t id, const std::string& fields) {
    // The fields must follow in the order of their flag bits: 0x000001 adds an 8-byte base offset,
    // 0x000008 a default duration, 0x000010 a default size. The bit 0x020000 adds no field.
    return box("tfhd", full(0, flags) + be32(id) + fields);
}
std::string trun(uint32_t flags, uint32_t count, const std::string& rest) {
    // What follows the count starts with the values given once, the data offset (0x000001) and the
    // first sample's flags (0x000004). Then comes one group per sample of size (0x000200), flags
    // (0x000400) and composition offset (0x000800), as far as their bits are set.
    return box("trun", full(0, flags) + be32(count) + rest);
}

TEST(DemuxMP4, Fragments) {
    std::string head = ftyp("iso6") + fragmentedMoov(50);
    // First fragment: default-base-is-moof, a data offset, first-sample flags, per-sample
    // sizes and flags.
    std::string traf1 =
        tfhd(0x020000, 1, "") + trun(0x000001 | 0x000004 | 0x000200 | 0x000400, 3,
                                     be32(200) + be32(0x02000000) +
                                         words({10, 0x00010000, 20, 0x00010000, 30, 0x00010000}));
    // Second fragment: no tfdt, so its times continue; a tfhd default size of 0 falls back
    // to trex; an explicit base offset; composition offsets.
    std::string traf2 =
        tfhd(0x000001 | 0x000010, 1, be64(5000) + be32(0)) + trun(0x000800, 2, words({100, 0}));
    std::string m1 = moof(1, traf1);
    std::string m2 = moof(2, traf2);
    std::string file = head + m1 + box("mdat", std::string(60, 'x')) + m2;
    ASSERT_OK_AND_ASSIGN(MP4 m, DemuxMP4(file));
    ASSERT_EQ(m.Tracks.size(), 1u);
    int64_t base1 = static_cast<int64_t>(head.size());
    // In the first run the first-sample flags lack the non-sync bit and override that sample's own
    // flags, so it alone is sync; the durations of 100 come from trex. The second run goes on at 3
    // × 100 = 300, and its composition offsets 100 and 0 give both samples pts 400. Byte 5000 lies
    // past the end of this file, yet the samples are still listed: only Bytes checks the range.
    expectSamples(m.Tracks[0], {{base1 + 200, 10, 0, 0, 100, true},
                                {base1 + 210, 20, 100, 100, 100, false},
                                {base1 + 230, 30, 200, 200, 100, false},
                                {5000, 50, 300, 400, 100, false},
                                {5050, 50, 400, 400, 100, false}});
    // Both mdhd and mvhd say 0 here, so the durations come from the end of the last sample: 400 +
    // 100.
    EXPECT_EQ(m.Tracks[0].Duration, milliseconds(500));
    EXPECT_EQ(m.Duration, milliseconds(500));

    // A tfdt resets the decode time; a moof before the moov still applies.
    std::string traf3 = tfhd(0x000008 | 0x000010, 1, be32(40) + be32(8)) +
                        box("tfdt", full(1, 0) + be64(7000)) + trun(0, 2, "");
    ASSERT_OK_AND_ASSIGN(MP4 early, DemuxMP4(ftyp("iso6") + moof(1, traf3) + fragmentedMoov(50)));
    int64_t moofAt = static_cast<int64_t>(ftyp("iso6").size());
    // With neither a base offset in tfhd nor a data offset in trun, the samples start at the
    // moof's first byte. Duration 40 and size 8 come from tfhd, and only the non-sync flags are
    // left to trex.
    expectSamples(early.Tracks[0],
                  {{moofAt, 8, 7000, 7000, 40, false}, {moofAt + 8, 8, 7040, 7040, 40, false}});
}

TEST(DemuxMP4, PlainAndFragmentedInOneFile) {
    std::string moov = box("moov", mvhd(1000, 0) + trak(1, "vide", 1000, 100, videoTables()) +
                                       box("mvex", trex(1, 10, 4, 0)));
    std::string traf = tfhd(0, 1, "") + trun(0x000001, 1, be32(0));
    std::string file = ftyp("isom") + moov + moof(1, traf);
    ASSERT_OK_AND_ASSIGN(MP4 m, DemuxMP4(file));
    const Track& t = m.Tracks[0];
    ASSERT_EQ(t.Samples.size(), 4u);
    // The fragment's decode time starts at 0, not behind the tables' samples.
    EXPECT_EQ(t.Samples[3].DTS, milliseconds(0));
    // A data offset of 0 points at the moof itself, which starts right after ftyp and moov.
    EXPECT_EQ(t.Samples[3].Offset, static_cast<int64_t>(ftyp("isom").size() + moov.size()));
    EXPECT_EQ(t.Duration, milliseconds(100));
    // The mvhd gives 0, so the movie takes the track's 100 ms.
    EXPECT_EQ(m.Duration, milliseconds(100));
}

TEST(DemuxMP4, BoxSizes) {
    std::string moov = box("moov", trak(3, "vide", 1000, 0, videoTables()));
    // Size 0 runs to the end; a 64-bit size; trailing bytes under 8 are ignored.
    for (const std::string& file :
         {ftyp("isom") + moov + be32(0) + "mdat" + std::string(20, 'x'),
          box64("ftyp", "qt  ") + box64("moov", moov.substr(8)) + "1234567",
          ftyp("isom") + be32(0) + "moov" + moov.substr(8)}) {
        ASSERT_OK_AND_ASSIGN(MP4 m, DemuxMP4(file));
        ASSERT_EQ(m.Tracks.size(), 1u);
        EXPECT_EQ(m.Tracks[0].ID, 3u);
        EXPECT_EQ(m.Tracks[0].Samples.size(), 3u);
    }

    struct Case {
        const char* name;
        std::string file;
        const char* err;
    };
    std::string good = ftyp("isom") + moov;
    // The count of bytes left runs from the first byte of the box's header to the end of its
    // parent: a header plus "abcd" leaves 12. A size below the 8 header bytes gets the same
    // message as one that is too large. The sizes in the trun case come from trex, 1 byte each, so
    // 4294967295 samples would need about 4 GB.
    const std::vector<Case> cases = {
        {"top-level box of size 4", good + be32(4) + "free",
         "video: malformed mp4: free size 4 overruns its parent (8 left)"},
        {"top-level box past the end", good + be32(100) + "mdat" + "abcd",
         "video: malformed mp4: mdat size 100 overruns its parent (12 left)"},
        {"64-bit size without room", good + be32(1) + "mdat" + "abc",
         "video: malformed mp4: mdat claims a 64-bit size it has no room for"},
        {"64-bit size with the top bit set", good + be32(1) + "mdat" + be64(uint64_t{1} << 63),
         "video: malformed mp4: mdat size 9223372036854775808 overruns its parent (16 left)"},
        {"overrun inside moov", ftyp("isom") + box("moov", moov.substr(8) + be32(64) + "udta"),
         "video: malformed mp4: udta size 64 overruns its parent (8 left)"},
        {"overrun inside stbl",
         ftyp("isom") + box("moov", trak(1, "vide", 1000, 0, videoTables() + be32(3) + "stco")),
         "video: malformed mp4: stco size 3 overruns its parent (8 left)"},
        {"overrun inside traf", good + box("moof", box("traf", tfhd(0, 3, "") + be32(99) + "trun")),
         "video: malformed mp4: trun size 99 overruns its parent (8 left)"},
        {"only ftyp and mdat", ftyp("isom") + box("mdat", "xx"),
         "video: malformed mp4: no trak boxes"},
        {"trak without mdia", ftyp("isom") + box("moov", box("trak", tkhd(1))),
         "video: malformed mp4: no trak boxes"},
        {"constant stsz count beyond the file",
         ftyp("isom") + box("moov", trak(1, "vide", 1000, 0,
                                         box("stsz", full(0, 0) + be32(1000) + be32(0xffffffff)))),
         "video: malformed mp4: stsz declares 4294967295 samples of 1000 bytes, more than the file "
         "holds"},
        {"trun without fields declaring more samples than the file holds",
         ftyp("iso6") + fragmentedMoov(1) + moof(1, tfhd(0, 1, "") + trun(0, 0xffffffff, "")),
         "video: malformed mp4: trun declares 4294967295 samples of 1 bytes, more than the file "
         "holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = DemuxMP4(c.file);
        EXPECT_THAT(got, base::testing::HasErrorText(c.err));
        // EXPECT_THAT lets the test go on after a mismatch, so the error is read only if there is
        // one. The text alone would not show that the sentinel is wrapped.
        if (!got.ok()) {
            EXPECT_TRUE(got.error().Is(ErrMalformedMP4()));
        }
    }

    // Inside trak, mdia and minf a malformed box only ends the search.
    std::string broken = box("trak", tkhd(9) + be32(200) + "mdia");
    EXPECT_THAT(DemuxMP4(ftyp("isom") + box("moov", broken)),
                base::testing::HasErrorText("video: malformed mp4: no trak boxes"));
    // Here mdhd and hdlr come before the bad minf, so the track is kept with what was read: 90000
    // / 90000 is 1 s. A handler other than vide or soun becomes the kind as it stands.
    std::string late =
        box("trak", box("mdia", mdhd(90000, 90000) + hdlr("text") + be32(300) + "minf"));
    ASSERT_OK_AND_ASSIGN(MP4 m, DemuxMP4(ftyp("isom") + box("moov", late)));
    EXPECT_EQ(m.Tracks[0].Kind, "text");
    EXPECT_EQ(m.Tracks[0].Duration, seconds(1));
    EXPECT_EQ(m.Duration, seconds(1));
    EXPECT_EQ(m.Video(), nullptr);
}

TEST(DemuxMP4, FragmentHeadersCutShort) {
    // The tfhd announces a default duration and size but holds only the duration: the
    // duration stays, the base stays 0. A trun too short for its data offset is dropped.
    std::string traf =
        tfhd(0x000008 | 0x000010, 1, be32(30)) + trun(0x000001, 5, "") + trun(0, 1, "");
    ASSERT_OK_AND_ASSIGN(MP4 m, DemuxMP4(ftyp("iso6") + fragmentedMoov(6) + moof(1, traf)));
    // The one sample comes from the second trun; the five of the dropped one leave no trace. Its
    // offset is 0 and not the moof's position, which an intact tfhd without a base offset would
    // give. The size 6 is the trex default.
    expectSamples(m.Tracks[0], {{0, 6, 0, 0, 30, false}});

    // A later mvex, in a later moov, replaces the trex defaults.
    // Its tracks follow the first moov's and its mvhd wins.
    std::string moov2 = box(
        "moov", mvhd(1000, 9000) + trak(7, "soun", 1000, 0, "") + box("mvex", trex(1, 20, 2, 0)));
    std::string traf2 = tfhd(0, 1, "") + trun(0, 1, "");
    // The fragment belongs to track 1 of the first moov but takes its defaults from the second:
    // size 2 instead of 6, duration 20 instead of 100, and flags 0, which make the sample sync.
    ASSERT_OK_AND_ASSIGN(MP4 r,
                         DemuxMP4(ftyp("iso6") + fragmentedMoov(6) + moov2 + moof(1, traf2)));
    EXPECT_EQ(r.Duration, seconds(9));
    ASSERT_EQ(r.Tracks.size(), 2u);
    EXPECT_EQ(r.Tracks[1].ID, 7u);
    EXPECT_TRUE(r.Tracks[1].Samples.empty());
    ASSERT_EQ(r.Tracks[0].Samples.size(), 1u);
    EXPECT_EQ(r.Tracks[0].Samples[0].Size, 2);
    EXPECT_EQ(r.Tracks[0].Samples[0].Dur, milliseconds(20));
    EXPECT_TRUE(r.Tracks[0].Samples[0].Sync);
}

TEST(DemuxMP4, SampleCountIsBounded) {
    // A run of defaults that the file could hold, but more samples than one file may give.
    std::string file =
        ftyp("iso6") + fragmentedMoov(1) + moof(1, tfhd(0, 1, "") + trun(0, (1u << 22) + 1, ""));
    // The run declares 4194305 samples of 1 byte. This mdat makes the file larger than that, since
    // the headers add to its 4194304 bytes; otherwise the check against the file's size would fail
    // first with another message.
    file += box("mdat", std::string(1u << 22, 'x'));
    EXPECT_THAT(DemuxMP4(file),
                base::testing::HasErrorText("video: malformed mp4: more than 4194304 samples"));
}

TEST(DemuxMP4, BrandIsTheMajorBrandOnly) {
    std::string moov = box("moov", trak(1, "vide", 1000, 0, ""));
    ASSERT_OK_AND_ASSIGN(MP4 m, DemuxMP4(ftyp("M4V ") + moov));
    EXPECT_EQ(m.Brand, "M4V ");
    // Three bytes cannot hold a four-character brand. The brand stays empty and the file is still
    // accepted.
    ASSERT_OK_AND_ASSIGN(MP4 shortFtyp, DemuxMP4(box("ftyp", "abc") + moov));
    EXPECT_EQ(shortFtyp.Brand, "");
}

TEST(TrackBytes, RangesOutsideTheFileAreEmpty) {
    // Each chunk holds one sample, and its offset is a pair of words: 0, 60, the largest signed
    // 64-bit value, and all ones, which reads as -1. For the third, offset plus size would
    // overflow, so a range check must not simply add the two. Demuxing accepts all four.
    std::string stbl =
        box("stsz", full(0, 0) + be32(0) + be32(4) + words({8, 1000, 1, 1})) +
        table("stsc", 1, {1, 1, 1}) +
        table("co64", 4, {0, 0, 0, 60, 0x7fffffff, 0xffffffff, 0xffffffff, 0xffffffff});
    std::string file = ftyp("isom") + box("moov", trak(1, "vide", 1000, 0, stbl));
    ASSERT_OK_AND_ASSIGN(MP4 m, DemuxMP4(file));
    const Track& t = m.Tracks[0];
    ASSERT_EQ(t.Samples.size(), 4u);
    EXPECT_EQ(t.Bytes(0), file.substr(0, 8));
    EXPECT_TRUE(t.Bytes(1).empty());  // ends past the file
    EXPECT_TRUE(t.Bytes(2).empty());  // offset near the largest 64-bit value
    EXPECT_TRUE(t.Bytes(3).empty());  // negative offset
    EXPECT_TRUE(t.Bytes(4).empty());
}

}  // namespace
}  // namespace zelko::mp4
