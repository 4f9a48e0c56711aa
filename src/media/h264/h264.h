#pragma once

// The H.264 intra decoder: streams of intra pictures only (I slices, CAVLC, progressive
// frames, 8-bit 4:2:0) in AVCC form, decoded into pictures of three sample planes. Other
// stream features are refused with an error that names them. Everything works on bytes in
// memory; the package keeps no mutable global state and starts no tasks.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "graphics/image/image.h"

namespace zelko::h264 {

// "h264: unsupported stream feature": a valid stream uses what this decoder does not do.
const base::Error& ErrUnsupportedFeature();
// "h264: bitstream ended or is malformed": bits ran out, or a value lies outside the syntax.
const base::Error& ErrMalformedStream();

// The largest picture a decoder allocates, in macroblocks (8192 × 8192 samples, about
// 100 MB of planes); larger ones fail with ErrUnsupportedFeature.
inline constexpr int64_t kMaxPictureMBs = int64_t{512} * 512;

// Reads an RBSP most significant bit first. The first error sticks: every later read
// yields zero bits.
class BitReader {
  public:
    // `data` must outlive the reader.
    explicit BitReader(std::string_view data) : data_(data), bits_(int64_t(data.size()) * 8) {}

    // The next n bits, first bit most significant (above 32 only the last 32 survive).
    uint32_t U(int n) {
        if (n > 0 && n <= 32 && !err_ && pos_ + n <= bits_) {
            uint64_t v = peek64();
            pos_ += n;
            return static_cast<uint32_t>(v >> (64 - n));
        }
        return slowBits(n);
    }
    bool U1() { return U(1) != 0; }
    // ue(v) and se(v); 33 zero bits in a prefix set ErrMalformedStream.
    uint32_t UE() {
        if (!err_) {
            uint64_t v = peek64();
            if (v != 0) {
                int lz = __builtin_clzll(v);
                int len = 2 * lz + 1;
                // peek64 holds at least 57 valid bits.
                if (lz <= 28 && pos_ + len <= bits_) {
                    pos_ += len;
                    return static_cast<uint32_t>((v >> (64 - len)) - 1);
                }
            }
        }
        return slowUE();
    }
    int32_t SE() {
        uint32_t k = UE();
        if (k & 1) return static_cast<int32_t>((k >> 1) + 1);
        return static_cast<int32_t>(0u - (k >> 1));
    }
    // Whether syntax remains before the rbsp_stop_one_bit.
    bool MoreRBSPData() const;
    // Moves to the next byte boundary without looking at the skipped bits.
    void Align() { pos_ = (pos_ + 7) & ~int64_t{7}; }
    // Bits not yet read (negative never).
    int64_t Left() const { return bits_ - pos_; }
    int64_t Pos() const { return pos_; }
    // The sticky error, or nullptr while every read succeeded.
    const base::Error* Err() const { return err_ ? &*err_ : nullptr; }
    // Sets the sticky error to ErrMalformedStream unless one is set already.
    void Fail();

    // For table decoders: the next 32 bits without moving (zero past the end), and a move
    // over n bits already peeked; skipping past the end moves to the end and fails.
    uint32_t Peek32() const { return err_ ? 0 : static_cast<uint32_t>(peek64() >> 32); }
    // A move over n bits already peeked that the caller knows are there (n <= Left(), no
    // error set), as table decoders check once for several reads.
    void SkipPeeked(int n) { pos_ += n; }
    // The data's bytes, for a decoder that reads a stretch it has found inside them on its
    // own and then moves the reader over it with SkipPeeked.
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(data_.data()); }
    // The next 32 bits with no checks, for a decoder that has found at least 64 bits left and
    // no error set; it keeps its own count of what it reads past that.
    uint32_t PeekInside() const {
        uint64_t v;
        __builtin_memcpy(&v, data_.data() + (pos_ >> 3), 8);
        return static_cast<uint32_t>((__builtin_bswap64(v) << (pos_ & 7)) >> 32);
    }
    void Skip(int64_t n) {
        if (err_) return;
        if (n > bits_ - pos_) {
            pos_ = bits_;
            Fail();
            return;
        }
        pos_ += n;
    }

  private:
    // 64 bits from `pos_` on, zero past the end of the data.
    uint64_t peek64() const {
        size_t at = static_cast<size_t>(pos_ >> 3);
        uint64_t v;
        if (at + 8 <= data_.size()) {
            __builtin_memcpy(&v, data_.data() + at, 8);
            v = __builtin_bswap64(v);
        } else {
            v = peekTail(at);
        }
        return v << (pos_ & 7);
    }
    uint64_t peekTail(size_t at) const;
    uint32_t slowBits(int n);
    uint32_t slowUE();

    std::string_view data_;
    int64_t bits_ = 0;
    int64_t pos_ = 0;
    // The position of the rbsp_stop_one_bit, -1 without one; found on first use.
    mutable int64_t stop_ = -2;
    std::optional<base::Error> err_;
};

inline BitReader NewBitReader(std::string_view data) {
    return BitReader(data);
}

// slice_type modulo 5.
enum class SliceType : int { P = 0, B = 1, I = 2, SP = 3, SI = 4 };
// "P", "B", "I", "SP", "SI", or "?".
std::string String(SliceType t);
// True for I and SI.
bool Intra(SliceType t);

// One parsed sequence parameter set.
struct SPS {
    uint8_t ProfileIDC = 0;
    uint8_t Constraint = 0;
    uint8_t LevelIDC = 0;
    uint32_t ID = 0;
    uint32_t ChromaFormatIDC = 1;
    bool SeparateColour = false;
    bool ScalingMatrix = false;  // scaling lists sent: this decoder scales flat only
    int64_t BitDepthLuma = 8;
    int64_t BitDepthChroma = 8;
    int64_t Log2MaxFrameNum = 0;
    uint32_t PicOrderCntType = 0;
    int64_t Log2MaxPicOrderCnt = 0;
    bool DeltaPicOrderAlwaysZero = false;
    int32_t OffsetForNonRefPic = 0;
    int32_t OffsetForTopToBottom = 0;
    std::vector<int32_t> OffsetForRefFrame;
    uint32_t MaxNumRefFrames = 0;
    bool GapsAllowed = false;
    int64_t MbWidth = 0;
    int64_t MbHeight = 0;
    bool FrameMbsOnly = false;
    bool MbAdaptive = false;
    bool Direct8x8 = false;
    uint32_t CropLeft = 0;
    uint32_t CropRight = 0;
    uint32_t CropTop = 0;
    uint32_t CropBottom = 0;
    bool HasTiming = false;
    uint32_t NumUnitsInTick = 0;
    uint32_t TimeScale = 0;
    bool FixedFrameRate = false;

    int64_t CodedWidth() const { return MbWidth * 16; }
    int64_t CodedHeight() const { return MbHeight * 16; }
    // The visible size: the coded size less the crop offsets (at or below 0 when the
    // offsets reach the coded size).
    int64_t Width() const;
    int64_t Height() const;
    int64_t CropUnitX() const;
    int64_t CropUnitY() const;
    // Fails with an error wrapping ErrUnsupportedFeature for a chroma format other than
    // 4:2:0, bit depths other than 8, interlaced coding and scaling lists.
    base::Result<void> Supported() const;
};

// One parsed picture parameter set.
struct PPS {
    uint32_t ID = 0;
    uint32_t SPSID = 0;
    bool CABAC = false;
    bool BottomFieldPicOrder = false;
    uint32_t NumSliceGroups = 1;
    uint32_t NumRefIdxL0 = 0;
    uint32_t NumRefIdxL1 = 0;
    bool WeightedPred = false;
    uint32_t WeightedBipredIDC = 0;
    int64_t PicInitQP = 0;
    int64_t PicInitQS = 0;
    int32_t ChromaQPOffset = 0;
    bool DeblockingControl = false;
    bool ConstrainedIntra = false;
    bool RedundantPicCnt = false;
    bool Transform8x8 = false;
    bool ScalingMatrix = false;  // scaling lists sent: this decoder scales flat only
    int32_t SecondChromaQPOffset = 0;

    // The unsupported-feature error for the 8x8 transform or scaling lists, which this
    // decoder does not apply.
    base::Result<void> Supported() const;
};

using SPSMap = std::map<uint32_t, std::shared_ptr<const SPS>>;
using PPSMap = std::map<uint32_t, std::shared_ptr<const PPS>>;

// One parsed slice header.
struct SliceHeader {
    int64_t FirstMB = 0;
    SliceType Type = SliceType::I;
    uint32_t PPSID = 0;
    uint32_t FrameNum = 0;
    bool IDR = false;
    uint32_t IDRPicID = 0;
    uint32_t POCLsb = 0;
    int32_t DeltaPOC0 = 0;
    int32_t DeltaPOC1 = 0;
    uint32_t NumRefIdxL0 = 0;
    uint32_t NumRefIdxL1 = 0;
    int64_t QP = 0;
    uint32_t DisableDeblocking = 0;
    int32_t AlphaC0Offset = 0;
    int32_t BetaOffset = 0;
    std::shared_ptr<const SPS> sps;
    std::shared_ptr<const PPS> pps;
};

// One NAL unit split into its header fields and its RBSP.
struct NAL {
    uint8_t Type = 0;
    uint8_t RefIdc = 0;
    std::string RBSP;
};

// Splits a NAL unit (no start code or length prefix); nullopt for a unit shorter than two
// bytes or with its forbidden bit set.
std::optional<NAL> ParseNAL(std::string_view unit);
// A copy of a NAL payload without its emulation-prevention bytes.
std::string Unescape(std::string_view payload);
// The RBSP of `data`: unescaped payload when it starts with a NAL header of type
// `nalType`, else `data` itself (taken to be an RBSP already).
std::string RBSPOf(std::string_view data, int nalType);

// Parse an SPS or PPS RBSP (no NAL header byte). Errors wrap ErrMalformedStream, and for
// slice groups ErrUnsupportedFeature.
base::Result<SPS> ParseSPS(std::string_view rbsp);
base::Result<PPS> ParsePPS(std::string_view rbsp);
// Parses a slice header; on success `r` stands at the first bit of slice_data. Errors wrap
// ErrMalformedStream (a value out of range, a parameter set never sent) or
// ErrUnsupportedFeature (field pictures, redundant pictures, SP/SI slices).
base::Result<SliceHeader> ParseSliceHeader(BitReader& r, int nalType, int nalRefIdc,
                                           const SPSMap& spsByID, const PPSMap& ppsByID);

// A decoded 4:2:0 picture, deblocked.
struct Picture {
    int64_t CodedW = 0;
    int64_t CodedH = 0;
    int64_t CropW = 0;
    int64_t CropH = 0;
    std::vector<uint8_t> Y;
    std::vector<uint8_t> Cb;
    std::vector<uint8_t> Cr;
    int64_t YStride = 0;
    int64_t CStride = 0;
    int64_t POC = 0;
    bool IDR = false;
    int64_t FrameNum = 0;
    // The top-left corner of the visible window in the coded planes.
    int64_t cropX = 0;
    int64_t cropY = 0;

    // The visible window as a full-range RGBA image at (0, 0) with opaque alpha; empty when
    // the crop leaves no pixel.
    image::RGBA RGBA() const;
};

// What one call of DecodeNAL gives: a finished picture or none, and an error or none. Both
// can be present (a picture finished before a slice that then failed).
struct NALResult {
    std::optional<Picture> Pic;
    std::optional<base::Error> Err;
};

// What one AVCC sample gives: the pictures finished while decoding it, in order, and the
// first error, at which decoding of the sample stopped.
struct SampleResult {
    std::vector<Picture> Pictures;
    std::optional<base::Error> Err;
};

namespace internal {
struct Grid;
}

// Turns NAL units into pictures: keeps the parameter sets, decodes the slices of the
// picture in progress and hands a picture out when the next one begins or at Flush. One
// task at a time.
class Decoder {
  public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Parses and installs parameter sets (each one NAL unit, header byte optional); the
    // first error is returned at once, sets before it stay installed.
    base::Result<void> SetParameterSets(const std::vector<std::string_view>& spsList,
                                        const std::vector<std::string_view>& ppsList);
    // Decodes one sample of NAL units each behind a big-endian length of `lengthSize`
    // bytes (outside 1..4 taken as 4).
    SampleResult DecodeAVCCSample(std::string_view sample, int lengthSize);
    // Decodes one NAL unit's RBSP.
    NALResult DecodeNAL(int nalType, int nalRefIdc, std::string_view rbsp);
    // The picture in progress, deblocked, or none; afterwards none is in progress.
    std::optional<Picture> Flush();

  private:
    base::Result<void> installSPS(std::string_view rbsp);
    base::Result<void> installPPS(std::string_view rbsp);
    base::Result<void> decodeSliceNAL(int nalType, int nalRefIdc, std::string_view rbsp,
                                      std::optional<Picture>& finished);
    base::Result<void> startPicture(const SliceHeader& h);
    std::optional<Picture> finishPicture();

    SPSMap spsByID_;
    PPSMap ppsByID_;
    std::shared_ptr<const SPS> activeSPS_;
    std::shared_ptr<const PPS> activePPS_;
    std::unique_ptr<internal::Grid> cur_;
    int64_t sliceCount_ = 0;
    int64_t prevPOC_ = 0;
};

std::unique_ptr<Decoder> NewDecoder();

}  // namespace zelko::h264
