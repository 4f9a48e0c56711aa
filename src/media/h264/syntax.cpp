// The syntax layer: bit reads, NAL units, parameter sets and slice headers.

#include <cstring>
#include <set>

#include "base/fmt.h"
#include "media/h264/h264.h"

namespace zelko::h264 {

using base::Error;
using base::ErrorCode;
using base::Errorf;
using base::Result;

// Built on first use and kept for the program's life, so callers may hold the reference. Errors
// wrapped around it with %w start with its text and go on with the detail.
const Error& ErrUnsupportedFeature() {
    static const Error e = Error::New("h264: unsupported stream feature", ErrorCode::Unsupported);
    return e;
}

const Error& ErrMalformedStream() {
    static const Error e =
        Error::New("h264: bitstream ended or is malformed", ErrorCode::Malformed);
    return e;
}

// Keeps the first error and ignores later ones. Parsers can therefore read many fields in a row
// and look at Err() once, since reads after a failure give zeros.
void BitReader::Fail() {
    if (!err_) err_ = ErrMalformedStream();
}

// The bit-at-a-time path, taken near the end of the data and for counts above 32: a read
// that fails leaves the bits it did read in place and shifts zeros in for the rest.
uint32_t BitReader::slowBits(int n) {
    // Higher bits fall off the top of the 32-bit accumulator, so a 40-bit read returns its last 32
    // bits.
    uint32_t acc = 0;
    for (int i = 0; i < n; i++) {
        // Also catches a failure from the previous round. With 0xA5 and four bits left, an 8-bit
        // read takes 0101, shifts in a zero as it fails, and here shifts the remaining three:
        // 0x50. Shifting a 32-bit value by 32 or more is undefined, hence the separate zero.
        if (err_) {
            int rest = n - i;
            return rest >= 32 ? 0 : acc << rest;
        }
        uint32_t bit = 0;
        if (pos_ < bits_) {
            // Bits run from the top of each byte down: position 0 is bit 7 of the first byte,
            // position 7 its lowest bit.
            bit =
                (static_cast<uint8_t>(data_[static_cast<size_t>(pos_ >> 3)]) >> (7 - (pos_ & 7))) &
                1;
            pos_++;
        } else {
            Fail();
        }
        acc = acc << 1 | bit;
    }
    return acc;
}

// Loads eight bytes from a byte offset, first byte highest, with zeros for those past the end. It
// neither moves the position nor records an error, so the caller must compare the bits it uses
// with the true length.
uint64_t BitReader::peekTail(size_t at) const {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; i++)
        v = v << 8 | (at + i < data_.size() ? static_cast<uint8_t>(data_[at + i]) : 0);
    return v;
}

// The bit-at-a-time prefix: long codes, and codes that run into the end of the data.
uint32_t BitReader::slowUE() {
    if (err_) return 0;
    int lz = 0;
    while (true) {
        // Checked before each prefix bit, because U1 past the end gives zero and would look like a
        // longer prefix.
        if (pos_ >= bits_) {
            Fail();
            return 0;
        }
        if (U1()) break;
        // 32 zeros is the longest prefix whose code is accepted; the 33rd fails the reader.
        if (++lz == 33) {
            Fail();
            return 0;
        }
    }
    if (lz == 0) return 0;
    // If the data ends inside the suffix, this returns zero-padded bits and sets the error, so the
    // result means nothing until Err() has been checked.
    uint32_t rest = U(lz);
    // The value is 2^lz - 1 plus the suffix: 00101 has lz 2 and suffix 1, so 3 + 1 = 4. For lz 32
    // the shift would be undefined, so the constant stands in, and the sum wraps modulo 2^32.
    uint32_t base = lz == 32 ? 0xFFFFFFFFu : (uint32_t{1} << lz) - 1;
    return base + rest;
}

// Tells whether payload remains before the stop bit, the last one bit in the data. stop_ holds -2
// until it is searched for and -1 if the data is all zeros, which makes the final comparison false
// for any position.
bool BitReader::MoreRBSPData() const {
    if (err_ || pos_ >= bits_) return false;
    // NOTE: found once per reader: a slice asks after every macroblock, and trailing zero
    // bytes would make each answer walk them again.
    if (stop_ == -2) {
        size_t last = data_.size();
        while (last > 0 && data_[last - 1] == 0) last--;
        if (last == 0) {
            stop_ = -1;
        } else {
            uint8_t b = static_cast<uint8_t>(data_[last - 1]);
            // The lowest set bit of the last nonzero byte is the stop bit; the loop above
            // guarantees b is not zero, for which ctz is undefined. For 5a 80 00 00, last is 2 and
            // ctz is 7, giving 8 + 7 - 7 = 8.
            stop_ = int64_t(last - 1) * 8 + 7 - __builtin_ctz(b);
        }
    }
    return pos_ < stop_;
}

std::string String(SliceType t) {
    switch (t) {
        case SliceType::P:
            return "P";
        case SliceType::B:
            return "B";
        case SliceType::I:
            return "I";
        case SliceType::SP:
            return "SP";
        case SliceType::SI:
            return "SI";
    }
    // Reached when an integer outside the enumerators was cast to SliceType.
    return "?";
}

bool Intra(SliceType t) {
    return t == SliceType::I || t == SliceType::SI;
}

// Removes the 03 byte that follows exactly two zeros in a NAL unit. The byte after it is not
// examined, so an 03 at the very end of the payload is dropped as well.
std::string Unescape(std::string_view payload) {
    std::string out;
    out.reserve(payload.size());
    int zeros = 0;
    size_t i = 0;
    while (i < payload.size()) {
        // Runs without a zero byte copy as they are and end any count of zeros.
        if (payload[i] != 0 && zeros < 2) {
            // The fast path is closed while two zeros are pending, because the next byte may then
            // be an escape that has to be dropped.
            const void* z = std::memchr(payload.data() + i, 0, payload.size() - i);
            size_t end = z ? static_cast<size_t>(static_cast<const char*>(z) - payload.data())
                           : payload.size();
            if (end > i) {
                out.append(payload.data() + i, end - i);
                zeros = 0;
                i = end;
                continue;
            }
        }
        char c = payload[i++];
        // Resetting the count lets 00 00 03 00 00 03 lose both escapes. After three zeros the
        // count is 3, not 2, so the 03 in 00 00 00 03 stays.
        if (c == 3 && zeros == 2) {
            zeros = 0;
            continue;
        }
        out.push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Splits the one-byte header from the payload and unescapes the latter. Units under two bytes, or
// with the top header bit set, give no value. A header of 0x65 gives type 5 and RefIdc 3.
std::optional<NAL> ParseNAL(std::string_view unit) {
    if (unit.size() < 2) return std::nullopt;
    uint8_t h = static_cast<uint8_t>(unit[0]);
    if (h & 0x80) return std::nullopt;
    NAL n;
    n.Type = h & 0x1F;
    n.RefIdc = (h >> 5) & 3;
    n.RBSP = Unescape(unit.substr(1));
    return n;
}

// Accepts a whole NAL unit or a bare payload. Only when the first byte reads as a header of the
// wanted type is it stripped and the rest unescaped; otherwise the data comes back unchanged,
// escapes included.
std::string RBSPOf(std::string_view data, int nalType) {
    if (data.size() < 2) return std::string(data);
    uint8_t h = static_cast<uint8_t>(data[0]);
    if ((h & 0x80) || (h & 0x1F) != nalType) return std::string(data);
    return Unescape(data.substr(1));
}

// Crop offsets count chroma samples. 4:2:0 and 4:2:2 have half as many chroma columns as luma
// ones, so one step there is two luma columns.
int64_t SPS::CropUnitX() const {
    return ChromaFormatIDC == 1 || ChromaFormatIDC == 2 ? 2 : 1;
}

// Only 4:2:0 halves the chroma rows; interlaced coding doubles the step because it spans both
// fields. This gives 4 for interlaced 4:2:0 and 1 for progressive 4:2:2.
int64_t SPS::CropUnitY() const {
    if (FrameMbsOnly) return ChromaFormatIDC == 1 ? 2 : 1;
    return ChromaFormatIDC == 1 ? 4 : 2;
}

// Crop offsets are 32-bit: their sums and products stay well inside 64 bits.
int64_t SPS::Width() const {
    return CodedWidth() - CropUnitX() * (int64_t{CropLeft} + int64_t{CropRight});
}

int64_t SPS::Height() const {
    return CodedHeight() - CropUnitY() * (int64_t{CropTop} + int64_t{CropBottom});
}

// Kept apart from ParseSPS, which accepts such streams, so callers have to ask before decoding.
// The checks run in order and the first mismatch is reported: 4:4:4 with 10 bits names the chroma
// format.
Result<void> SPS::Supported() const {
    if (ChromaFormatIDC != 1)
        return Errorf("%w: chroma_format_idc %d (only 4:2:0 is implemented)",
                      ErrUnsupportedFeature(), ChromaFormatIDC);
    if (BitDepthLuma != 8 || BitDepthChroma != 8)
        return Errorf("%w: %d-bit luma / %d-bit chroma (only 8-bit is implemented)",
                      ErrUnsupportedFeature(), BitDepthLuma, BitDepthChroma);
    if (!FrameMbsOnly)
        return Errorf("%w: interlaced coding (frame_mbs_only_flag is 0)", ErrUnsupportedFeature());
    // Scaling lists left out would still select the standard's default ones, which are not
    // flat: a stream that sends the flag is never decoded right.
    if (ScalingMatrix)
        return Errorf("%w: scaling matrices (only flat scaling is implemented)",
                      ErrUnsupportedFeature());
    return {};
}

Result<void> PPS::Supported() const {
    // NOTE: macroblocks of such a stream carry a transform-size flag this decoder does not
    // read; decoding them as 4x4 would misread every later bit.
    if (Transform8x8) return Errorf("%w: 8x8 transform", ErrUnsupportedFeature());
    if (ScalingMatrix)
        return Errorf("%w: scaling matrices (only flat scaling is implemented)",
                      ErrUnsupportedFeature());
    return {};
}

namespace {

// Profiles whose SPS carries the chroma format, bit depths and scaling flag. ParseSPS reads those
// fields only for members, so a wrong entry here shifts every later field.
const std::set<int>& highProfiles() {
    static const std::set<int> s = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return s;
}

// The values are dropped but must still be computed: once next reaches 0 the list has no more
// codes, although the loop runs on. A first delta of -8 gives (8 - 8 + 256) % 256 = 0 and ends the
// reads after one code.
void skipScalingList(BitReader& r, int n) {
    int32_t last = 8, next = 8;
    for (int i = 0; i < n; i++) {
        if (next != 0) {
            // se() can be any 32-bit value: sum in 64 bits.
            next = static_cast<int32_t>((int64_t{last} + r.SE() + 256) % 256);
        }
        if (next != 0) last = next;
    }
}

// Keeps only the timing and reads the groups before it just to reach it. It stops there, leaving
// later VUI fields unread, so nothing can be parsed from this reader afterwards.
void parseVUI(BitReader& r, SPS& s) {
    if (r.U1()) {
        // The value 255 announces an explicit ratio in two 16-bit numbers; other values carry
        // nothing more.
        if (r.U(8) == 255) {
            r.U(16);
            r.U(16);
        }
    }
    if (r.U1()) r.U1();
    if (r.U1()) {
        r.U(3);
        r.U1();
        if (r.U1()) {
            r.U(8);
            r.U(8);
            r.U(8);
        }
    }
    if (r.U1()) {
        r.UE();
        r.UE();
    }
    if (r.U1()) {
        s.HasTiming = true;
        s.NumUnitsInTick = r.U(32);
        s.TimeScale = r.U(32);
        s.FixedFrameRate = r.U1();
    }
}

// The frame_num and pic_order_cnt_lsb widths: anything outside 4..16 is no valid stream,
// and a huge width would make every slice header read that many bits.
constexpr int64_t kMinLog2 = 4;
constexpr int64_t kMaxLog2 = 16;

}  // namespace

// Reads the fields in stream order, where earlier values decide which later ones exist. Range
// checks on widths and counts happen at once; truncation and picture size are checked at the end.
Result<SPS> ParseSPS(std::string_view rbsp) {
    BitReader r(rbsp);
    SPS s;
    s.ProfileIDC = static_cast<uint8_t>(r.U(8));
    s.Constraint = static_cast<uint8_t>(r.U(8));
    s.LevelIDC = static_cast<uint8_t>(r.U(8));
    s.ID = r.UE();
    if (highProfiles().count(s.ProfileIDC)) {
        s.ChromaFormatIDC = r.UE();
        if (s.ChromaFormatIDC == 3) s.SeparateColour = r.U1();
        // Widened before adding, so a huge code cannot wrap round to an ordinary depth.
        s.BitDepthLuma = int64_t{r.UE()} + 8;
        s.BitDepthChroma = int64_t{r.UE()} + 8;
        r.U1();
        if (r.U1()) {
            s.ScalingMatrix = true;
            // The first six lists have 16 entries and the rest 64; only 4:4:4 has twelve lists
            // instead of eight.
            int lists = s.ChromaFormatIDC == 3 ? 12 : 8;
            for (int i = 0; i < lists; i++)
                if (r.U1()) skipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    s.Log2MaxFrameNum = int64_t{r.UE()} + 4;
    if (s.Log2MaxFrameNum < kMinLog2 || s.Log2MaxFrameNum > kMaxLog2)
        return Errorf("%w: log2_max_frame_num %d outside 4..16", ErrMalformedStream(),
                      s.Log2MaxFrameNum);
    s.PicOrderCntType = r.UE();
    if (s.PicOrderCntType == 0) {
        s.Log2MaxPicOrderCnt = int64_t{r.UE()} + 4;
        if (s.Log2MaxPicOrderCnt < kMinLog2 || s.Log2MaxPicOrderCnt > kMaxLog2)
            return Errorf("%w: log2_max_pic_order_cnt_lsb %d outside 4..16", ErrMalformedStream(),
                          s.Log2MaxPicOrderCnt);
    } else if (s.PicOrderCntType == 1) {
        s.DeltaPicOrderAlwaysZero = r.U1();
        s.OffsetForNonRefPic = r.SE();
        s.OffsetForTopToBottom = r.SE();
        uint32_t n = r.UE();
        // Bounds the loop below before it stores anything, so a corrupt count cannot grow the
        // vector without limit.
        if (n > 255)
            return Errorf("%w: %d entries in the pic-order cycle", ErrMalformedStream(), n);
        for (uint32_t i = 0; i < n; i++) s.OffsetForRefFrame.push_back(r.SE());
    } else if (s.PicOrderCntType != 2) {
        return Errorf("%w: pic_order_cnt_type %d", ErrMalformedStream(), s.PicOrderCntType);
    }
    s.MaxNumRefFrames = r.UE();
    s.GapsAllowed = r.U1();
    s.MbWidth = int64_t{r.UE()} + 1;
    int64_t mapUnits = int64_t{r.UE()} + 1;
    s.FrameMbsOnly = r.U1();
    if (!s.FrameMbsOnly) s.MbAdaptive = r.U1();
    // Without the frame-only flag a map unit covers two macroblock rows: 513 units make 1026 rows,
    // over the limit checked below.
    s.MbHeight = mapUnits * (s.FrameMbsOnly ? 1 : 2);
    s.Direct8x8 = r.U1();
    if (r.U1()) {
        s.CropLeft = r.UE();
        s.CropRight = r.UE();
        s.CropTop = r.UE();
        s.CropBottom = r.UE();
    }
    if (r.U1()) parseVUI(r, s);
    // Must precede the size check: fields missing from a truncated stream read as zero and would
    // pass for a picture one macroblock wide.
    if (r.Err()) return *r.Err();
    if (s.MbWidth < 1 || s.MbWidth > 1024 || s.MbHeight < 1 || s.MbHeight > 1024)
        return Errorf("%w: %dx%d macroblocks", ErrMalformedStream(), s.MbWidth, s.MbHeight);
    return s;
}

Result<PPS> ParsePPS(std::string_view rbsp) {
    BitReader r(rbsp);
    PPS p;
    p.ID = r.UE();
    p.SPSID = r.UE();
    p.CABAC = r.U1();
    p.BottomFieldPicOrder = r.U1();
    p.NumSliceGroups = r.UE() + 1u;
    // More than one group would put a map description right here, which is not parsed, so going on
    // would misread the fields that follow.
    if (p.NumSliceGroups > 1)
        return Errorf("%w: %d slice groups (FMO)", ErrUnsupportedFeature(), p.NumSliceGroups);
    p.NumRefIdxL0 = r.UE() + 1u;
    p.NumRefIdxL1 = r.UE() + 1u;
    p.WeightedPred = r.U1();
    p.WeightedBipredIDC = r.U(2);
    p.PicInitQP = int64_t{r.SE()} + 26;
    p.PicInitQS = int64_t{r.SE()} + 26;
    p.ChromaQPOffset = r.SE();
    p.DeblockingControl = r.U1();
    p.ConstrainedIntra = r.U1();
    p.RedundantPicCnt = r.U1();
    // The tail below is optional; without it the second chroma plane uses the same offset as the
    // first.
    p.SecondChromaQPOffset = p.ChromaQPOffset;
    // Nothing signals the tail except data left before the stop bit.
    if (r.MoreRBSPData()) {
        p.Transform8x8 = r.U1();
        if (r.U1()) {
            p.ScalingMatrix = true;
            int lists = p.Transform8x8 ? 8 : 6;
            for (int i = 0; i < lists; i++)
                if (r.U1()) skipScalingList(r, i < 6 ? 16 : 64);
        }
        p.SecondChromaQPOffset = r.SE();
    }
    if (r.Err()) return *r.Err();
    return p;
}

namespace {

bool isP(SliceType t) {
    return t == SliceType::P || t == SliceType::SP;
}

// Walks the commands only to find where they end. Codes 0 to 2 carry one operand each and 3 ends a
// list; intra slices have no lists and B slices have two.
Result<void> skipRefPicListReordering(BitReader& r, SliceType t) {
    if (Intra(t)) return {};
    int lists = t == SliceType::B ? 2 : 1;
    for (int l = 0; l < lists; l++) {
        if (!r.U1()) continue;
        bool ended = false;
        for (int op = 0; op < 64 && !ended; op++) {
            uint32_t idc = r.UE();
            // A spent reader yields code 0 each time, so without this check truncation would be
            // reported as a missing terminator.
            if (r.Err()) return *r.Err();
            if (idc == 3) {
                ended = true;
            } else if (idc > 3) {
                return Errorf("%w: reordering op %d", ErrMalformedStream(), idc);
            } else {
                r.UE();
            }
        }
        if (!ended) return Errorf("%w: reordering list never terminated", ErrMalformedStream());
    }
    return {};
}

// Relies on the reference counts in h, so any override must be read first. One wrong count would
// shift the QP and everything after it.
void skipPredWeightTable(BitReader& r, const SliceHeader& h, const SPS& sps) {
    r.UE();
    if (sps.ChromaFormatIDC != 0) r.UE();
    int lists = h.Type == SliceType::B ? 2 : 1;
    for (int l = 0; l < lists; l++) {
        uint32_t n = l == 0 ? h.NumRefIdxL0 : h.NumRefIdxL1;
        for (uint32_t i = 0; i < n; i++) {
            if (r.U1()) {
                r.SE();
                r.SE();
            }
            if (sps.ChromaFormatIDC != 0 && r.U1()) {
                // A weight and an offset for each of the two chroma planes.
                for (int k = 0; k < 4; k++) r.SE();
            }
            // Counts come from the stream and may be huge; this ends the loop once the data runs
            // out.
            if (r.Err()) break;
        }
    }
}

// An IDR slice has two plain flags here. Others have a flag and then operations up to a 0:
// operation 3 takes two operands, 1, 2, 4 and 6 take one, and 5 takes none.
void skipDecRefPicMarking(BitReader& r, bool idr) {
    if (idr) {
        r.U1();
        r.U1();
        return;
    }
    if (!r.U1()) return;
    for (int op = 0; op < 64; op++) {
        uint32_t mmco = r.UE();
        if (mmco == 0 || r.Err()) return;
        switch (mmco) {
            case 1:
            case 2:
            case 4:
            case 6:
                r.UE();
                break;
            case 3:
                r.UE();
                r.UE();
                break;
            default:
                break;
        }
    }
}

}  // namespace

// On success the reader stands on the first bit after the header, so even unused fields must be
// consumed exactly. The PPS is found by its ID and the SPS through the PPS; both must be in the
// maps already, since they fix which fields exist and how wide they are.
Result<SliceHeader> ParseSliceHeader(BitReader& r, int nalType, int nalRefIdc,
                                     const SPSMap& spsByID, const PPSMap& ppsByID) {
    SliceHeader h;
    h.IDR = nalType == 5;
    h.FirstMB = r.UE();
    uint32_t st = r.UE();
    if (st > 9) return Errorf("%w: slice_type %d", ErrMalformedStream(), st);
    h.Type = static_cast<SliceType>(st >= 5 ? st - 5 : st);
    h.PPSID = r.UE();
    auto pp = ppsByID.find(h.PPSID);
    if (pp == ppsByID.end())
        return Errorf("%w: slice references PPS %d, which was never sent", ErrMalformedStream(),
                      h.PPSID);
    h.pps = pp->second;
    auto sp = spsByID.find(h.pps->SPSID);
    if (sp == spsByID.end())
        return Errorf("%w: PPS %d references SPS %d, which was never sent", ErrMalformedStream(),
                      h.PPSID, h.pps->SPSID);
    h.sps = sp->second;
    const SPS& sps = *h.sps;
    const PPS& pps = *h.pps;
    h.FrameNum = r.U(static_cast<int>(sps.Log2MaxFrameNum));
    // The flag exists only when the SPS allows interlacing; the short circuit keeps progressive
    // streams from losing a bit.
    if (!sps.FrameMbsOnly && r.U1()) return Errorf("%w: field pictures", ErrUnsupportedFeature());
    if (h.IDR) h.IDRPicID = r.UE();
    if (sps.PicOrderCntType == 0) {
        h.POCLsb = r.U(static_cast<int>(sps.Log2MaxPicOrderCnt));
        if (pps.BottomFieldPicOrder) r.SE();
    } else if (sps.PicOrderCntType == 1 && !sps.DeltaPicOrderAlwaysZero) {
        h.DeltaPOC0 = r.SE();
        if (pps.BottomFieldPicOrder) h.DeltaPOC1 = r.SE();
    }
    if (pps.RedundantPicCnt && r.UE() != 0)
        return Errorf("%w: redundant coded pictures", ErrUnsupportedFeature());
    // The PPS gives the default counts, which the override below may replace for this slice alone.
    h.NumRefIdxL0 = pps.NumRefIdxL0;
    h.NumRefIdxL1 = pps.NumRefIdxL1;
    if (h.Type == SliceType::B) r.U1();
    if (isP(h.Type) || h.Type == SliceType::B) {
        if (r.U1()) {
            h.NumRefIdxL0 = r.UE() + 1u;
            if (h.Type == SliceType::B) h.NumRefIdxL1 = r.UE() + 1u;
        }
    }
    TRY(skipRefPicListReordering(r, h.Type));
    if ((pps.WeightedPred && isP(h.Type)) || (pps.WeightedBipredIDC == 1 && h.Type == SliceType::B))
        skipPredWeightTable(r, h, sps);
    if (nalRefIdc != 0) skipDecRefPicMarking(r, h.IDR);
    if (pps.CABAC && !Intra(h.Type)) r.UE();
    h.QP = pps.PicInitQP + r.SE();
    // These types have extra fields at this point that are not read, so the refusal must come
    // before the deblocking fields.
    if (h.Type == SliceType::SP || h.Type == SliceType::SI)
        return Errorf("%w: SP/SI slices", ErrUnsupportedFeature());
    if (pps.DeblockingControl) {
        h.DisableDeblocking = r.UE();
        // Value 1 turns the filter off and has no offsets after it.
        if (h.DisableDeblocking != 1) {
            // Offsets are coded in halves, so -1 means -2. Doubling as unsigned avoids signed
            // overflow on extreme codes.
            h.AlphaC0Offset = static_cast<int32_t>(static_cast<uint32_t>(r.SE()) * 2u);
            h.BetaOffset = static_cast<int32_t>(static_cast<uint32_t>(r.SE()) * 2u);
        }
    }
    // Checked before the QP, because a missing delta reads as zero and would leave a plausible
    // value.
    if (r.Err()) return *r.Err();
    if (h.QP < 0 || h.QP > 51) return Errorf("%w: slice QP %d", ErrMalformedStream(), h.QP);
    return h;
}

}  // namespace zelko::h264
