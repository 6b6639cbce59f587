/*
 * Reads a media file once through the FFmpeg libraries and judges it against any number of device
 * promises, giving each a list of problems in plain words. A Reader fills one Media with stream
 * facts, packet times and sizes, and the parameter sets it parses from the bitstream itself. A
 * Checker per promise then compares that Media with the promise and with the limits of the level
 * the stream claims. Reading has to finish first, because the buffer checks need the packets of a
 * whole stretch. Free functions use the same level tables to find the smallest level for a given
 * picture and bit rate.
 */
#include "device_check.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Text past 319 characters is cut. The arguments are C varargs, so strings must come as c_str()
// and 64-bit numbers must be cast to long long for %lld.
std::string Say(const char* format, ...) {
    char text[320];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The payload without emulation-prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> Unescape(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n);
    int zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        // The count restarts after a dropped byte, so 00 00 03 00 00 03 loses both 3s. Left in,
        // such a byte would shift every field after it by eight bits.
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(p[i]);
        zeros = p[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Reads bit fields from its own copy of the bytes. Past the end it returns zeros and sets a flag
// that stays set, so a parser can read a run of fields and test Over() once before using them. A
// loop whose length comes from the data needs that test inside it.
class BitReader {
public:
    explicit BitReader(std::vector<uint8_t> data) : data_(std::move(data)) {}
    unsigned Bit() {
        if (pos_ >= data_.size() * 8) {
            over_ = true;
            return 0;
        }
        // The highest bit of a byte comes first: position 10 is byte 1 shifted right by 5.
        unsigned b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    // The first bit read ends up highest. n may be at most 32, or the leading bits fall out of the
    // result.
    unsigned Read(int n) {
        unsigned v = 0;
        while (n-- > 0) v = (v << 1) | Bit();
        return v;
    }
    void Skip(int n) {
        while (n-- > 0) Bit();
    }
    // An unsigned Exp-Golomb code: count the zeros before the first 1, then read as many bits
    // again. 00101 has two zeros and then 01, so it gives (4 - 1) + 1 = 4.
    unsigned Ue() {
        int zeros = 0;
        while (!Bit()) {
            // Past the end Bit() keeps returning 0, so without the over_ test the loop would run
            // on. More than 31 zeros would not fit the 32-bit shift and is treated like an
            // overrun.
            if (over_ || ++zeros > 31) {
                over_ = true;
                return 0;
            }
        }
        return ((1u << zeros) - 1) + Read(zeros);
    }
    // The signed form orders values as 0, 1, -1, 2, -2, so code 3 gives 2 and code 4 gives -2.
    int Se() {
        const unsigned k = Ue();
        return k & 1 ? static_cast<int>((k + 1) / 2) : -static_cast<int>(k / 2);
    }
    bool Over() const { return over_; }

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
    bool over_ = false;
};

// What one parameter set asks of the decoder. Zero (refs: -1) where it was not read.
struct Format {
    // level keeps the stream's own number: ten times the level for H.264 (30 is level 3), thirty
    // times for HEVC (90 is level 3), and for MPEG-4 the byte that names profile and level
    // together, or -1 when unsaid.
    int profile = 0, constraints = 0, tier = 0, level = 0;
    int chroma = 0, depth = 0;
    int width = 0, height = 0;
    // H.264: max_num_ref_frames; HEVC: sps_max_dec_pic_buffering of the highest sub-layer.
    int refs = -1;
    // Reader::Saw uses this to tell a repeated parameter set from a change, so any field added to
    // the struct also decides where a new segment begins.
    bool operator==(const Format&) const = default;
};

// For these profile numbers the H.264 syntax inserts chroma format, bit depths and scaling lists.
// If one were missing here, ParseH264Sps would read those bits as the later fields and arrive at a
// wrong size.
bool HasHighSyntax(int profileIdc) {
    static const int kIdcs[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(std::begin(kIdcs), std::end(kIdcs), profileIdc) != std::end(kIdcs);
}

// A scaling list has no length field, so its deltas must be decoded to find where it ends. Once
// next is 0 the remaining entries take no bits, and the loop goes on without reading.
void SkipScalingList(BitReader& bits, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && !bits.Over(); ++j) {
        // The added 256 keeps small negative sums out of the remainder. With last at 8, a delta of
        // -8 gives 256 % 256 = 0, the end mark.
        if (next != 0) next = (last + bits.Se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// An H.264 sequence parameter set; nal starts at the NAL header byte. False when it is none.
bool ParseH264Sps(const uint8_t* nal, size_t size, Format* out) {
    if (size < 4 || (nal[0] & 0x1f) != 7) return false;
    BitReader bits(Unescape(nal + 1, size - 1));
    Format f;
    // Results reach *out in stages: these three bytes first, then the colour fields, then size and
    // references. A set that is cut short therefore still delivers what came before the cut.
    f.profile = static_cast<int>(bits.Read(8));
    f.constraints = static_cast<int>(bits.Read(8));
    f.level = static_cast<int>(bits.Read(8));
    *out = f;
    bits.Ue();  // seq_parameter_set_id
    // Profiles without the extra fields imply 4:2:0 and 8 bits, so these values stand when the
    // next block is skipped.
    int chroma = 1, lumaDepth = 8, chromaDepth = 8;
    bool separatePlanes = false;
    if (HasHighSyntax(f.profile)) {
        chroma = static_cast<int>(bits.Ue());
        if (chroma == 3) separatePlanes = bits.Bit();
        lumaDepth = static_cast<int>(bits.Ue()) + 8;
        chromaDepth = static_cast<int>(bits.Ue()) + 8;
        bits.Bit();  // qpprime_y_zero_transform_bypass_flag
        if (bits.Bit()) {
            // Twelve lists with 4:4:4, otherwise eight. The first six are 4x4 lists of 16 entries,
            // the rest 8x8 lists of 64.
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
                if (bits.Bit()) SkipScalingList(bits, i < 6 ? 16 : 64);
        }
    }
    // After an overrun the colour values may be made of padding zeros, so they are not stored. The
    // result is still true because *out already holds profile and level.
    if (bits.Over()) return true;
    f.chroma = chroma;
    // Monochrome streams carry no chroma depth worth counting.
    f.depth = chroma == 0 ? lumaDepth : std::max(lumaDepth, chromaDepth);
    *out = f;

    bits.Ue();  // log2_max_frame_num_minus4
    // Nothing from the picture order count is kept, but its length depends on the type, so each
    // form has to be stepped through to reach the size.
    const unsigned pocType = bits.Ue();
    if (pocType == 0) {
        bits.Ue();
    } else if (pocType == 1) {
        bits.Bit();
        bits.Se();
        bits.Se();
        const unsigned cycle = bits.Ue();
        // The count comes from the stream. The standard allows at most 255, so 256 turns are
        // enough, and an overrun ends the loop early.
        for (unsigned i = 0; i < cycle && i < 256 && !bits.Over(); ++i) bits.Se();
    }
    const int refs = static_cast<int>(bits.Ue());
    bits.Bit();  // gaps_in_frame_num_value_allowed_flag
    const int widthMbs = static_cast<int>(bits.Ue()) + 1;
    // A unit is one macroblock row in frame-only streams and two rows when fields are allowed; the
    // factor 2 - frameMbsOnly below makes up for that.
    const int heightUnits = static_cast<int>(bits.Ue()) + 1;
    const int frameMbsOnly = static_cast<int>(bits.Bit());
    if (!frameMbsOnly) bits.Bit();  // mb_adaptive_frame_field_flag
    bits.Bit();                     // direct_8x8_inference_flag
    int cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (bits.Bit()) {
        cropLeft = static_cast<int>(bits.Ue());
        cropRight = static_cast<int>(bits.Ue());
        cropTop = static_cast<int>(bits.Ue());
        cropBottom = static_cast<int>(bits.Ue());
    }
    // A cut before this point leaves the size at 0 and refs at -1, which CheckParameterSets and
    // CheckLimits take as not read.
    if (bits.Over()) return true;
    const bool planar = chroma == 0 || separatePlanes;
    // Crop offsets count chroma samples, so a unit is two luma samples wherever chroma is halved,
    // and doubles vertically when fields are allowed. In a 4:2:0 frame-only stream, 68 rows give
    // 1088 lines, and a bottom crop of 4 units of 2 leaves 1080.
    const int unitX = planar ? 1 : (chroma == 3 ? 1 : 2);
    const int unitY = (planar ? 1 : (chroma == 1 ? 2 : 1)) * (2 - frameMbsOnly);
    f.width = widthMbs * 16 - unitX * (cropLeft + cropRight);
    f.height = (2 - frameMbsOnly) * heightUnits * 16 - unitY * (cropTop + cropBottom);
    f.refs = refs;
    // Crops larger than the picture leave no usable size. Setting both sides to 0 makes the caller
    // fall back on the size from the stream info.
    if (f.width <= 0 || f.height <= 0) f.width = f.height = 0;
    *out = f;
    return true;
}

// An HEVC sequence parameter set; nal starts at the two-byte NAL header. False when it is none.
bool ParseHevcSps(const uint8_t* nal, size_t size, Format* out) {
    // The type is the six bits below the top bit of the first header byte: 0x42 gives 33, a
    // sequence parameter set.
    if (size < 4 || ((nal[0] >> 1) & 0x3f) != 33) return false;
    BitReader bits(Unescape(nal + 2, size - 2));
    bits.Skip(4);  // sps_video_parameter_set_id
    // This is the number of sub-layers minus one, which is also the number of flag pairs that
    // follow the general level.
    const int subLayers = static_cast<int>(bits.Read(3));
    bits.Bit();  // sps_temporal_id_nesting_flag
    Format f;
    bits.Skip(2);  // general_profile_space
    f.tier = static_cast<int>(bits.Bit());
    f.profile = static_cast<int>(bits.Read(5));
    // The first flag read belongs to profile 0 and lands in bit 31, so profile j is bit 31 - j.
    // With only profile 2 flagged the word is 0x20000000, and the loop below picks 2.
    const unsigned compatible = bits.Read(32);
    // A stream may name its profile only by the flags of the profiles it keeps.
    if (f.profile == 0)
        for (int j = 1; j < 32 && f.profile == 0; ++j)
            if (compatible & (1u << (31 - j))) f.profile = j;
    bits.Skip(4 + 43 + 1);  // source flags, constraint flags, general_inbld_flag
    f.level = static_cast<int>(bits.Read(8));
    *out = f;
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = bits.Bit();
        levelPresent[i] = bits.Bit();
    }
    // With at least one pair present the flags are padded to eight pairs, so two pairs are
    // followed by six skipped ones. With none there is no padding at all.
    if (subLayers > 0)
        for (int i = subLayers; i < 8; ++i) bits.Skip(2);
    // The sub-layer data lies after all the flags, which is why the flags were saved first.
    // Skipping the wrong amount would misplace every field from here on.
    for (int i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) bits.Skip(88);
        if (levelPresent[i]) bits.Skip(8);
    }
    bits.Ue();  // sps_seq_parameter_set_id
    const int chroma = static_cast<int>(bits.Ue());
    bool separatePlanes = false;
    if (chroma == 3) separatePlanes = bits.Bit();
    const int width = static_cast<int>(bits.Ue()), height = static_cast<int>(bits.Ue());
    int cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (bits.Bit()) {
        cropLeft = static_cast<int>(bits.Ue());
        cropRight = static_cast<int>(bits.Ue());
        cropTop = static_cast<int>(bits.Ue());
        cropBottom = static_cast<int>(bits.Ue());
    }
    const int lumaDepth = static_cast<int>(bits.Ue()) + 8, chromaDepth = static_cast<int>(bits.Ue()) + 8;
    // A set cut before this point still returns the tier, profile and level already stored in
    // *out.
    if (bits.Over()) return true;
    const bool planar = chroma == 0 || separatePlanes;
    // Cropping counts chroma samples: 4:2:0 halves both directions, 4:2:2 only the width. A coded
    // height of 1088 with a bottom crop of 4 gives 1088 - 2 * 4 = 1080.
    const int unitX = planar || chroma == 3 ? 1 : 2, unitY = planar || chroma != 1 ? 1 : 2;
    f.chroma = chroma;
    f.depth = chroma == 0 ? lumaDepth : std::max(lumaDepth, chromaDepth);
    f.width = width - unitX * (cropLeft + cropRight);
    f.height = height - unitY * (cropTop + cropBottom);
    if (f.width <= 0 || f.height <= 0) f.width = f.height = 0;
    *out = f;
    bits.Ue();  // log2_max_pic_order_cnt_lsb_minus4
    const bool perLayer = bits.Bit();
    int buffering = -1;
    // Without per-layer values a single set is present, so the loop starts at its last index and
    // runs once. Either way the last turn leaves the highest sub-layer's value, and the + 1 undoes
    // the minus-one coding.
    for (int i = perLayer ? 0 : subLayers; i <= subLayers; ++i) {
        buffering = static_cast<int>(bits.Ue()) + 1;
        bits.Ue();  // sps_max_num_reorder_pics
        bits.Ue();  // sps_max_latency_increase_plus1
    }
    // Only refs depends on the fields after the size, so an overrun there leaves it at -1 and
    // keeps the rest.
    if (!bits.Over()) out->refs = buffering;
    return true;
}

// Every NAL unit of a buffer, as start codes (Annex B) or length prefixes frame it.
template <typename Each>
void ForEachNal(const uint8_t* p, size_t n, bool annexB, int lengthSize, Each each) {
    if (annexB) {
        size_t i = 0;
        while (i + 3 < n) {
            // Four-byte start codes need no case of their own: their extra zero is stepped over
            // here, and the scan below ends a unit before 00 00 00 as well as before 00 00 01.
            if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) {
                ++i;
                continue;
            }
            const size_t start = i + 3;
            size_t end = start;
            while (end + 2 < n && !(p[end] == 0 && p[end + 1] == 0 && p[end + 2] <= 1)) ++end;
            // Too few bytes are left for another start code, so the last unit runs to the end of
            // the buffer.
            if (end + 2 >= n) end = n;
            if (end > start) each(p + start, end - start);
            i = end;
        }
        return;
    }
    size_t off = 0;
    while (off + lengthSize <= n) {
        size_t len = 0;
        // The length is big-endian: 00 00 00 19 in a four-byte prefix is 25 bytes.
        for (int k = 0; k < lengthSize; ++k) len = (len << 8) | p[off + k];
        off += lengthSize;
        // A zero length, or one that reaches past the buffer, means the framing is lost, so the
        // rest of the buffer is given up. Units already handed to each stay reported.
        if (len == 0 || off + len > n) return;
        each(p + off, len);
        off += len;
    }
}

// Tells the two kinds of extradata apart: a start code begins with zeros, while an avcC or hvcC
// record begins with the version byte 1.
bool LooksAnnexB(const uint8_t* p, size_t n) {
    return (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) ||
           (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}

// The parameter sets of an avcC record; its own profile bytes stand in when none can be parsed.
// The NAL length size it gives, or 0 when it is no avcC record.
int ReadAvcC(const uint8_t* p, size_t n, std::vector<Format>* found) {
    if (n < 7 || p[0] != 1) return 0;
    // The low five bits count the sequence parameter sets, each stored behind a two-byte length.
    // The picture parameter sets after them are not read.
    const int count = p[5] & 0x1f;
    size_t off = 6;
    const size_t before = found->size();
    for (int k = 0; k < count && off + 2 <= n; ++k) {
        const size_t len = (size_t{p[off]} << 8) | p[off + 1];
        off += 2;
        if (off + len > n) break;
        Format f;
        if (ParseH264Sps(p + off, len, &f)) found->push_back(f);
        off += len;
    }
    if (found->size() == before) {
        Format f;
        f.profile = p[1];
        f.constraints = p[2];
        f.level = p[3];
        found->push_back(f);
    }
    // The record stores the length size minus one, so 3 means four-byte prefixes.
    return (p[4] & 3) + 1;
}

// The same for an hvcC record.
int ReadHvcC(const uint8_t* p, size_t n, std::vector<Format>* found) {
    if (n < 23 || p[0] != 1) return 0;
    const size_t before = found->size();
    const int arrays = p[22];
    size_t off = 23;
    for (int a = 0; a < arrays && off + 3 <= n; ++a) {
        // The array's first byte names its NAL type and is not looked at, because ParseHevcSps
        // itself turns down every other type.
        const int count = (p[off + 1] << 8) | p[off + 2];
        off += 3;
        for (int k = 0; k < count && off + 2 <= n; ++k) {
            const size_t len = (size_t{p[off]} << 8) | p[off + 1];
            off += 2;
            if (off + len > n) return (p[21] & 3) + 1;
            Format f;
            if (ParseHevcSps(p + off, len, &f)) found->push_back(f);
            off += len;
        }
    }
    if (found->size() == before) {
        // The fixed part repeats tier, profile, level, chroma format and bit depths less 8, so
        // only size and refs stay unread. A second byte of 0x22 means High tier and profile 2.
        Format f;
        f.tier = (p[1] >> 5) & 1;
        f.profile = p[1] & 0x1f;
        f.level = p[12];
        f.chroma = p[16] & 3;
        f.depth = 8 + std::max(p[17] & 7, p[18] & 7);
        found->push_back(f);
    }
    return (p[21] & 3) + 1;
}

// MPEG-4 Part 2: the profile_and_level_indication of each visual object sequence header and the
// size of each video object layer, in the order they come.
struct Mpeg4Headers {
    // The last values seen, carried by the Reader from packet to packet so that a repeated header
    // is not taken for a change. -1 means no indication yet.
    int indication = -1;
    int width = 0, height = 0;
};

// Optional fields shift the place of the size, so the header is walked from its start. The outputs
// are written only on success. MPEG-4 Part 2 has no emulation-prevention bytes, so the data is
// read without Unescape.
bool ParseVolSize(const uint8_t* p, size_t n, int* width, int* height) {
    BitReader bits(std::vector<uint8_t>(p, p + n));
    bits.Bit();  // random_accessible_vol
    bits.Skip(8);
    int verid = 1;
    if (bits.Bit()) {
        verid = static_cast<int>(bits.Read(4));
        bits.Skip(3);
    }
    if (bits.Read(4) == 15) bits.Skip(16);  // extended pixel aspect ratio
    if (bits.Bit()) {
        bits.Skip(3);  // chroma_format, low_delay
        // The 79 bits are the bit rate, buffer size and occupancy of the VBV, marker bits
        // included.
        if (bits.Bit()) bits.Skip(79);
    }
    const unsigned shape = bits.Read(2);
    if (shape == 3 && verid != 1) bits.Skip(4);
    bits.Bit();
    const unsigned resolution = bits.Read(16);
    bits.Bit();
    if (bits.Bit()) {
        // The fixed time increment takes as many bits as values below the resolution need, and at
        // least one. For a resolution of 25 the loop stops at 5, since 16 < 25 <= 32.
        int length = 1;
        while (length < 16 && (1u << length) < resolution) ++length;
        bits.Skip(length);
    }
    // Only a rectangular layer, shape 0, has its width and height at this place; for another shape
    // the bits below would mean something else.
    if (shape != 0) return false;
    bits.Bit();
    // Each side has 13 bits, with marker bits around them that must be stepped over.
    const int w = static_cast<int>(bits.Read(13));
    bits.Bit();
    const int h = static_cast<int>(bits.Read(13));
    if (bits.Over() || w <= 0 || h <= 0) return false;
    *width = w;
    *height = h;
    return true;
}

// Calls each(indication, width, height) whenever a header changes what the stream says.
template <typename Each>
void ScanMpeg4Headers(const uint8_t* p, size_t n, Mpeg4Headers* now, Each each) {
    // each is called at most once per buffer, after the scan, so an indication and a size that
    // change together make one segment instead of two.
    bool changed = false;
    for (size_t i = 0; i + 4 < n; ++i) {
        if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) continue;
        const uint8_t code = p[i + 3];
        // 0xb0 starts a visual object sequence and is followed by the indication byte; 0x20 to
        // 0x2f start a video object layer. The loop's bound of i + 4 < n guarantees that following
        // byte.
        if (code == 0xb0) {
            changed |= now->indication != p[i + 4];
            now->indication = p[i + 4];
        } else if (code >= 0x20 && code <= 0x2f) {
            int w = 0, h = 0;
            if (ParseVolSize(p + i + 4, n - i - 4, &w, &h)) {
                changed |= w != now->width || h != now->height;
                now->width = w;
                now->height = h;
            }
        } else if (code == 0xb6) {
            break;  // the picture itself: no header follows inside it
        }
    }
    if (changed) each(*now);
}

std::string H264ProfileName(int idc, int constraints) {
    switch (idc) {
        case 66:
            // 0x40 is constraint_set1, with which a Baseline stream says that it also keeps to
            // Main.
            return (constraints & 0x40) ? "Constrained Baseline" : "Baseline";
        case 77:
            return "Main";
        case 88:
            return "Extended";
        case 100:
            return "High";
        case 110:
            return "High 10";
        case 122:
            return "High 4:2:2";
        case 244:
            return "High 4:4:4";
        case 44:
            return "CAVLC 4:4:4 Intra";
        case 83:
        case 86:
            return "Scalable";
        case 118:
        case 128:
            return "Multiview";
        default:
            return Say("%d", idc);
    }
}

// Devices taking a profile take the ones below it; Extended and the rest stand apart unless the
// constraint flags say the stream keeps Baseline or Main.
int H264ProfileRank(int idc, int constraints) {
    static const int kOrder[] = {66, 77, 100, 110, 122, 244};
    // 99 places a profile that is not in the list above all that are.
    int rank = 99;
    for (int i = 0; i < 6; ++i)
        if (kOrder[i] == idc) rank = i;
    // The stream's own flags can only lower the rank. 0x80 says it keeps Baseline and gives 0;
    // 0x40 says it keeps Main, so Extended drops from 99 to 1.
    if (constraints & 0x80) return 0;
    if (constraints & 0x40) return std::min(rank, 1);
    return rank;
}

// Baseline and Main spell 1b as 1.1 with constraint_set3.
int EffectiveLevelIdc(int profileIdc, int constraints, int levelIdc) {
    // 9 is the number the High profiles use for level 1b, so both spellings end up as one value
    // for the table lookup.
    if (levelIdc == 11 && (constraints & 0x10) && (profileIdc == 66 || profileIdc == 77 || profileIdc == 88)) return 9;
    return levelIdc;
}

// Null for a level that is not in the table. Callers holding a raw number from a stream should
// pass it through EffectiveLevelIdc first, or 1b is taken for 1.1.
const H264Level* FindH264Level(int levelIdc) {
    for (const H264Level& l : kH264Levels)
        if (l.levelIdc == levelIdc) return &l;
    return nullptr;
}

// Position in the table, so that 1b sorts between 1 and 1.1.
double H264Rank(int levelIdc) {
    for (size_t i = 0; i < std::size(kH264Levels); ++i)
        if (kH264Levels[i].levelIdc == levelIdc) return static_cast<double>(i);
    // Levels outside the table still need a place. Those above 52 go beyond every entry, so 60
    // gives 1060; the others fall low, so 15 gives 1.5.
    return levelIdc > 52 ? 1000.0 + levelIdc : levelIdc / 10.0;
}

std::string H264LevelName(int levelIdc) {
    if (const H264Level* l = FindH264Level(levelIdc)) return l->name;
    // An unlisted number is spelled in tenths: 62 gives "6.2" and 60 gives "6".
    return levelIdc % 10 ? Say("%d.%d", levelIdc / 10, levelIdc % 10) : Say("%d", levelIdc / 10);
}

const Mpeg4SimpleLevel* FindMpeg4SimpleLevel(int indication) {
    for (const Mpeg4SimpleLevel& l : kMpeg4SimpleLevels)
        if (l.indication == indication) return &l;
    return nullptr;
}

// L0 sits with L1; L0b allows more than L1 and less than L2.
double Mpeg4Rank(int indication) {
    // The result is compared directly with a promise's maxLevel. A stream at L0b, ranked 1.5, is
    // therefore refused when level 1 is promised and accepted at level 2.
    switch (indication) {
        case 0x08:
            return 0;
        case 0x09:
            return 1.5;
        default:
            return indication;
    }
}

std::string Mpeg4PromisedName(int maxLevel) { return maxLevel == 4 ? "4a" : Say("%d", maxLevel); }

std::string Mpeg4Name(int indication) {
    if (const Mpeg4SimpleLevel* l = FindMpeg4SimpleLevel(indication))
        return Say("MPEG-4 Simple profile level %s", l->name);
    // In this range the low four bits are the level, so 0xf3 is level 3. 0xf7 breaks the pattern,
    // as it stands for 3b, and is handled apart.
    if (indication >= 0xf0 && indication <= 0xf5)
        return Say("MPEG-4 Advanced Simple profile level %d", indication & 15);
    if (indication == 0xf7) return "MPEG-4 Advanced Simple profile level 3b";
    return Say("MPEG-4 profile and level 0x%02X", indication);
}

int AacObjectType(const uint8_t* p, size_t n) {
    if (!p || n < 1) return -1;
    int type = p[0] >> 3;
    // 31 is an escape: the type is then 32 plus the next six bits, three from each byte. F8 E0
    // gives 32 + 7 = 39. If the second byte is missing the type is unknown, -1.
    if (type == 31) type = n >= 2 ? 32 + (((p[0] & 7) << 3) | (p[1] >> 5)) : -1;
    return type;
}

std::string AacName(int objectType) {
    switch (objectType) {
        case 1:
            return "AAC Main";
        case 3:
            return "AAC SSR";
        case 4:
            return "AAC LTP";
        case 5:
            return "HE-AAC";
        case 29:
            return "HE-AAC v2";
        case 23:
            return "AAC LD";
        case 39:
            return "AAC ELD";
        default:
            return Say("AAC of object type %d", objectType);
    }
}

struct Packet {
    // In ticks of the stream's time base; either one may be AV_NOPTS_VALUE.
    int64_t pts, dts;
    int64_t bytes;
    // Such a packet is left out of the frame steps in MeasureTiming, but its bytes still count for
    // the bit rate and the bucket.
    bool discard;
};

struct Timing {
    std::vector<Packet> packets;  // in file order, which is decoding order
    double tick = 0;              // seconds
};

// Seconds from the first packet to the first packet of [from, to) that overflows the bucket, which
// starts empty at from; -1 when none does.
double FirstOverflow(const Timing& t, double bitsPerSecond, double bufferBits, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, t.packets.size());
    if (from >= to || bitsPerSecond <= 0 || bufferBits <= 0) return -1;
    // Data arrives in decoding order, so dts is the fitting clock. If even one packet lacks it,
    // pts is used for all, because mixing the two would invent gaps.
    const bool useDts =
        std::all_of(t.packets.begin(), t.packets.end(), [](const Packet& p) { return p.dts != AV_NOPTS_VALUE; });
    // Container framing is not in the packets, so the bucket gets a little slack.
    const double limit = bufferBits * 1.02;
    double fill = 0, first = 0, last = 0;
    bool started = false;
    // The zero point is the first timed packet of the whole file, so an overflow in a later
    // segment is told by its place in the file.
    for (const Packet& p : t.packets) {
        const int64_t ts = useDts ? p.dts : p.pts;
        if (ts == AV_NOPTS_VALUE) continue;
        first = ts * t.tick;
        break;
    }
    for (size_t i = from; i < to; ++i) {
        const Packet& p = t.packets[i];
        const int64_t ts = useDts ? p.dts : p.pts;
        if (ts == AV_NOPTS_VALUE) continue;
        const double now = ts * t.tick;
        if (!started) last = now;
        started = true;
        // With pts as the clock, reordered pictures step back in time. The clamp on the gap and
        // the maximum kept in last stop the same stretch of time from draining the bucket twice.
        fill = std::max(0.0, fill - bitsPerSecond * std::max(0.0, now - last));
        last = std::max(last, now);
        fill += p.bytes * 8.0;
        if (fill > limit) return now - first;
    }
    return -1;
}

// Seconds from the first packet to packet i.
double PacketTime(const Timing& t, size_t i) {
    auto time = [&](const Packet& p) { return p.dts != AV_NOPTS_VALUE ? p.dts : p.pts; };
    int64_t first = AV_NOPTS_VALUE;
    for (const Packet& p : t.packets)
        if ((first = time(p)) != AV_NOPTS_VALUE) break;
    // 0 also stands for an unknown time. Callers treat it like the start of the file and leave the
    // time out of their message.
    if (i >= t.packets.size() || first == AV_NOPTS_VALUE || time(t.packets[i]) == AV_NOPTS_VALUE) return 0;
    return std::max<int64_t>(0, time(t.packets[i]) - first) * t.tick;
}

int64_t TotalBits(const Timing& t) {
    int64_t bits = 0;
    for (const Packet& p : t.packets) bits += p.bytes * 8;
    return bits;
}

std::string ContainerName(const char* demuxer) {
    const std::string names = demuxer ? demuxer : "";
    // The demuxer name is a comma-separated list, and the whole MOV family becomes "mp4". Any
    // other list is cut to its first name; a name without a comma stays whole.
    if (names.rfind("mov", 0) == 0 || names.find("mp4") != std::string::npos) return "mp4";
    return names.substr(0, names.find(','));
}

std::string Article(const std::string& word) {
    return (!word.empty() && std::strchr("aeiouAEIOU", word[0])) ? "an " : "a ";
}

// The list must end with a null pointer, since nothing else stops the loop.
bool Has(const char* const* list, const std::string& name) {
    for (; *list; ++list)
        if (name == *list) return true;
    return false;
}

// Rounds up, because a partly covered macroblock is coded whole: 1080 lines take 68 rows.
int Macroblocks(int pixels) { return (pixels + 15) / 16; }

struct Limits {
    std::string name;      // "H.264 level 3"
    bool samples = false;  // counts luma samples (HEVC), not macroblocks
    // 64 bits, because HEVC's sample rates at the highest levels exceed a signed 32-bit number.
    int64_t maxPicture = 0, maxPerSecond = 0;
    int maxSide = 0;   // in the same units; 0: no limit on either side alone
    int maxRefs = -1;  // reference pictures the level keeps at this size; -1: not checked
    double bitsPerSecond = 0, bufferBits = 0;
};

struct Picture {
    int width = 0, height = 0;
    double frameRate = 0;
    int refs = -1;
};

void CheckLimits(const Limits& l, const Picture& pic, const Timing& t, size_t from, size_t to,
                 std::vector<std::string>* problems) {
    // Without a size, the size, rate and reference checks are skipped, while the bucket check
    // below still runs.
    if (pic.width > 0 && pic.height > 0) {
        const char* unit = l.samples ? "luma samples" : "macroblocks";
        const int64_t wide = l.samples ? pic.width : Macroblocks(pic.width);
        const int64_t high = l.samples ? pic.height : Macroblocks(pic.height);
        const int64_t size = wide * high;
        // The side is looked at only when the area fits, so one picture brings one message about
        // its size. 1920x64 takes 120 x 4 = 480 macroblocks, well within 1620, yet 120 is over
        // that level's side limit of 113.
        if (size > l.maxPicture)
            problems->push_back(Say("%dx%d pictures take %lld %s, %s allows %lld", pic.width, pic.height,
                                    static_cast<long long>(size), unit, l.name.c_str(),
                                    static_cast<long long>(l.maxPicture)));
        else if (l.maxSide > 0 && std::max(wide, high) > l.maxSide)
            problems->push_back(Say("%dx%d pictures are %lld %s across, %s allows %d", pic.width, pic.height,
                                    static_cast<long long>(std::max(wide, high)), l.samples ? "samples" : unit,
                                    l.name.c_str(), l.maxSide));
        const double perSecond = static_cast<double>(size) * pic.frameRate;
        // The 0.1 percent absorbs rounding in a frame rate measured from timestamps. 720x480 at
        // 30.01 fps needs 40513.5 macroblocks a second, which passes a limit of 40500.
        if (perSecond > l.maxPerSecond * 1.001)
            problems->push_back(Say("%.0f %s a second, %s allows %lld", perSecond, unit, l.name.c_str(),
                                    static_cast<long long>(l.maxPerSecond)));
        // -1 in maxRefs switches the test off, and an unread refs of -1 cannot exceed a limit.
        if (l.maxRefs >= 0 && pic.refs > l.maxRefs)
            problems->push_back(Say("%d reference pictures of %dx%d, %s keeps %d", pic.refs, pic.width, pic.height,
                                    l.name.c_str(), l.maxRefs));
    }
    // A rate or buffer of 0 makes FirstOverflow return -1, so limits without these figures add no
    // problem here.
    const double at = FirstOverflow(t, l.bitsPerSecond, l.bufferBits, from, to);
    if (at >= 0)
        problems->push_back(Say("the video exceeds %.0f kbit/s with a %.0f kbit buffer at %.2f s, the limit of %s",
                                l.bitsPerSecond / 1000, l.bufferBits / 1000, at, l.name.c_str()));
}

std::string HevcProfileName(int idc) {
    switch (idc) {
        case 1:
            return "Main";
        case 2:
            return "Main 10";
        case 3:
            return "Main Still Picture";
        case 4:
            return "Format Range Extensions";
        case 5:
            return "High Throughput";
        case 9:
            return "Screen Content Coding";
        default:
            return Say("%d", idc);
    }
}

// Main Still Picture streams are Main streams of one picture.
int HevcProfileRank(int idc) {
    switch (idc) {
        case 1:
        case 3:
            return 1;
        case 2:
            return 2;
        default:
            // Every profile not ranked above lies beyond Main and Main 10.
            return 99;
    }
}

std::string HevcLevelName(int levelIdc) {
    if (const HevcLevel* l = FindHevcLevel(levelIdc)) return l->name;
    // HEVC stores thirty times the level, so 93 is spelled "3.1" and 120 is spelled "4".
    return levelIdc % 30 ? Say("%.1f", levelIdc / 30.0) : Say("%d", levelIdc / 30);
}

std::string TagName(uint32_t tag) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xff);
        // The first character sits in the lowest byte. A single unprintable byte, as in a tag of
        // 0, empties the whole name, and CheckStreams then speaks of a stream without a tag.
        if (c < 0x20 || c > 0x7e) return "";
        name += c;
    }
    return name;
}

// The smaller the picture against the level's largest, the more of them fit: 16 up to a quarter,
// 12 up to half, 8 up to three quarters, otherwise 6. With a maximum of 2228224 samples, 1280x720
// has 921600, between a quarter and half, so 12.
int HevcMaxDpbSize(const HevcLevel& l, int64_t lumaSamples) {
    constexpr int kMaxDpbPicBuf = 6;
    if (lumaSamples <= l.maxLumaPs >> 2) return std::min(4 * kMaxDpbPicBuf, 16);
    if (lumaSamples <= l.maxLumaPs >> 1) return std::min(2 * kMaxDpbPicBuf, 16);
    if (lumaSamples <= (3 * l.maxLumaPs) >> 2) return std::min(4 * kMaxDpbPicBuf / 3, 16);
    return kMaxDpbPicBuf;
}

// With Other no parameter sets are parsed and no level is checked; container, picture size, timing
// and sound are still judged.
enum class Codec { Other, H264, Hevc, Mpeg4 };

// A parameter set and the packets it governs: from firstPacket to the next segment's.
struct Segment {
    Format format;
    size_t firstPacket = 0;
};

// What the player is asked to do with the picture.
enum class Matrix { None, Turn, Mirror, Stretch };

// What one reading of a file finds, whatever the device it is judged for.
struct Media {
    DeviceFacts facts;
    Timing timing;
    Codec codec = Codec::Other;
    std::vector<Segment> segments;
    std::vector<double> sizeTimes;  // when each of facts.sizes starts
    int decodedFormat = AV_PIX_FMT_NONE;
    int videoStreams = 0, audioStreams = 0;
    bool video = false, audio = false;
    Matrix matrix = Matrix::None;
    int aacType = -1;  // AAC object type of the sound; -1 for other sound
};

// Meant for one Run on a fresh Media. ReadPackets supplies the packets and segments, so it has to
// come before MeasureTiming and ReadSizes, which work on nothing else than these and the stream
// facts.
class Reader {
public:
    explicit Reader(Media* media) : m_(*media), f_(media->facts) {}
    void Run(AVFormatContext* ic);

private:
    void Saw(const Format& f, size_t packet) {
        // Compared with the last segment only. A set repeated before each key picture adds
        // nothing, while a stream that goes from A to B and back to A gets three segments, each
        // with its own stretch of packets.
        if (m_.segments.empty() || !(m_.segments.back().format == f)) m_.segments.push_back({f, packet});
    }
    void ReadParameterSets(const uint8_t* p, size_t n, size_t packet);
    void ReadPackets(AVFormatContext* ic, int video);
    void MeasureTiming(const AVStream* st);
    void ReadSizes();
    void ReadMatrix(const AVStream* st);
    void ReadSound(const AVStream* st);

    Media& m_;
    DeviceFacts& f_;
    // Start codes are assumed until a configuration record in the extradata says otherwise.
    bool annexB_ = true;
    int lengthSize_ = 4;
    Mpeg4Headers mpeg4_;
};

void Reader::ReadParameterSets(const uint8_t* p, size_t n, size_t packet) {
    if (!p || n == 0) return;
    switch (m_.codec) {
        case Codec::H264:
        case Codec::Hevc: {
            const bool h264 = m_.codec == Codec::H264;
            // Serves extradata and packets alike. Units that are not sequence parameter sets make
            // the parser return false and are passed over.
            ForEachNal(p, n, annexB_, lengthSize_, [&](const uint8_t* nal, size_t size) {
                Format f;
                if (h264 ? ParseH264Sps(nal, size, &f) : ParseHevcSps(nal, size, &f)) Saw(f, packet);
            });
            return;
        }
        case Codec::Mpeg4:
            ScanMpeg4Headers(p, n, &mpeg4_, [&](const Mpeg4Headers& h) {
                Format f;
                // One byte names profile and level together, so both fields take it. It is -1 when
                // a size has been seen but no indication.
                f.profile = f.level = h.indication;
                f.width = h.width;
                f.height = h.height;
                Saw(f, packet);
            });
            return;
        case Codec::Other:
            return;
    }
}

void Reader::ReadPackets(AVFormatContext* ic, int video) {
    // video is -1 for a file without pictures; then no packet matches in the loop below and
    // nothing is stored.
    const AVStream* st = video >= 0 ? ic->streams[video] : nullptr;
    if (st) m_.timing.tick = av_q2d(st->time_base);
    const AVCodecParameters* par = st ? st->codecpar : nullptr;
    if (par) {
        m_.codec = par->codec_id == AV_CODEC_ID_H264    ? Codec::H264
                   : par->codec_id == AV_CODEC_ID_HEVC  ? Codec::Hevc
                   : par->codec_id == AV_CODEC_ID_MPEG4 ? Codec::Mpeg4
                                                        : Codec::Other;
    }
    // A stream with its parameter sets in a configuration record frames its pictures with length
    // prefixes; one without carries start codes.
    if (par && par->extradata_size > 0) {
        const uint8_t* x = par->extradata;
        const size_t n = static_cast<size_t>(par->extradata_size);
        // The bytes decide, not the container: extradata with start codes goes through the same
        // scan as a packet, with annexB_ still true.
        if ((m_.codec == Codec::H264 || m_.codec == Codec::Hevc) && !LooksAnnexB(x, n)) {
            std::vector<Format> found;
            const int size = m_.codec == Codec::H264 ? ReadAvcC(x, n, &found) : ReadHvcC(x, n, &found);
            if (size > 0) {
                annexB_ = false;
                lengthSize_ = size;
            }
            // Packet 0, because what the extradata says holds from the first picture.
            for (const Format& f : found) Saw(f, 0);
        } else {
            ReadParameterSets(x, n, 0);
        }
    }

    // Only when the stream info left the picture format open does a decoder get the first pictures.
    AVCodecContext* dec = nullptr;
    if (par && par->format == AV_PIX_FMT_NONE) {
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        dec = codec ? avcodec_alloc_context3(codec) : nullptr;
        // avcodec_free_context also sets dec to null, so after a failed start the loop below just
        // reads packets without decoding.
        if (dec && (avcodec_parameters_to_context(dec, par) < 0 || avcodec_open2(dec, codec, nullptr) < 0))
            avcodec_free_context(&dec);
    } else if (par) {
        m_.decodedFormat = par->format;
    }
    AVFrame* frame = dec ? av_frame_alloc() : nullptr;
    int fed = 0;

    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == video) {
            // Stored before its parameter sets are read, so that size() - 1 below is this packet's
            // own index.
            m_.timing.packets.push_back({pkt->pts, pkt->dts, pkt->size, (pkt->flags & AV_PKT_FLAG_DISCARD) != 0});
            // Every packet: a stream may change its picture anywhere.
            ReadParameterSets(pkt->data, static_cast<size_t>(pkt->size), m_.timing.packets.size() - 1);
            // At most 64 packets are tried. The first decoded picture settles the format and frees
            // the decoder, which also ends the feeding; a packet that yields no picture is simply
            // followed by the next.
            if (dec && frame && fed < 64) {
                ++fed;
                if (avcodec_send_packet(dec, pkt) >= 0 && avcodec_receive_frame(dec, frame) >= 0) {
                    m_.decodedFormat = frame->format;
                    avcodec_free_context(&dec);
                }
            }
        }
        // Needed for packets of every stream, not just the video, or their buffers would leak.
        av_packet_unref(pkt);
    }
    // The three calls accept null, which covers files for which no decoder was made or whose
    // decoder is already freed.
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&dec);
}

void Reader::MeasureTiming(const AVStream* st) {
    std::vector<int64_t> pts;
    for (const Packet& p : m_.timing.packets)
        if (p.pts != AV_NOPTS_VALUE && !p.discard) pts.push_back(p.pts);
    // Packets come in decoding order, and with B-frames their pts jump back and forth. Only sorted
    // do neighbours give the steps between shown pictures.
    std::sort(pts.begin(), pts.end());
    const double tick = m_.timing.tick;
    double step = 0;
    if (pts.size() >= 2) {
        // The mean over n - 1 gaps. 250 pictures from 0 to 9.96 s give 9.96 / 249 = 0.04 s, so 25
        // fps; adding one step below for the last picture makes the length 10 s.
        step = (pts.back() - pts.front()) * tick / (pts.size() - 1);
        double lo = 1e9, hi = 0;
        for (size_t i = 1; i < pts.size(); ++i) {
            const double s = (pts[i] - pts[i - 1]) * tick;
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
        f_.minStepMs = lo * 1000;
        f_.maxStepMs = hi * 1000;
        // Timestamps rounded to the tick wobble by one tick around the true step.
        const double slack = std::max(tick, 0.0005) + 1e-9;
        // Both extremes must lie near the mean. At 29.97 fps with a 1 ms tick, steps of 33 and 34
        // ms pass around 33.37 ms, while one missing picture makes a step of about 67 ms and
        // fails.
        f_.constantRate = hi - step <= slack && step - lo <= slack;
        if (step > 0) f_.frameRate = 1 / step;
        f_.seconds = (pts.back() - pts.front()) * tick + step;
    } else {
        // Fewer than two timed pictures give no step to measure, so the stream's average rate
        // stands in and the rate counts as constant.
        f_.constantRate = true;
        f_.frameRate = st->avg_frame_rate.num > 0 ? av_q2d(st->avg_frame_rate) : 0;
        f_.seconds = f_.frameRate > 0 ? pts.size() / f_.frameRate : 0;
    }
    if (f_.seconds > 0) f_.videoKbps = TotalBits(m_.timing) / f_.seconds / 1000;
}

// The size the stream starts with, then every other size a parameter set names.
void Reader::ReadSizes() {
    if (f_.width > 0 && f_.height > 0) {
        f_.sizes.emplace_back(f_.width, f_.height);
        m_.sizeTimes.push_back(0);
    }
    for (const Segment& s : m_.segments) {
        const std::pair<int, int> size{s.format.width, s.format.height};
        if (size.first <= 0 || size.second <= 0 || std::find(f_.sizes.begin(), f_.sizes.end(), size) != f_.sizes.end())
            continue;
        // Every entry in sizes gets one in sizeTimes, because CheckPicture reads both with one
        // index. A size that returns later is not listed again.
        f_.sizes.push_back(size);
        m_.sizeTimes.push_back(PacketTime(m_.timing, s.firstPacket));
    }
}

void Reader::ReadMatrix(const AVStream* st) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // With no matrix, or one too short, the picture counts as shown unchanged.
    if (!data || size < 9 * sizeof(int32_t)) return;
    int32_t m[9];
    std::memcpy(m, data, sizeof m);
    const double angle = av_display_rotation_get(m);
    // A matrix that cannot be inverted gives NaN and leaves the rotation alone. Otherwise the
    // angle is brought into 0 to 359: 90 anticlockwise becomes -90 and then 270.
    if (std::isfinite(angle)) {
        // The library counts anticlockwise; people and players say clockwise.
        f_.rotation = ((static_cast<int>(std::lround(-angle)) % 360) + 360) % 360;
    }
    // The entries are 16.16 fixed point, so 1 << 16 is 1.0. Only the part that turns and scales is
    // looked at; a mere shift still counts as identity.
    const bool identity = m[0] == 1 << 16 && m[1] == 0 && m[3] == 0 && m[4] == 1 << 16;
    // A mirror also reads as a turn; its negative determinant tells them apart.
    const bool mirror = static_cast<double>(m[0]) * m[4] - static_cast<double>(m[1]) * m[3] < 0;
    // The order matters: a mirror may also show an angle, so it is tested first. What neither
    // mirrors nor turns and is not the identity can only change scale or slant.
    m_.matrix = mirror ? Matrix::Mirror : f_.rotation != 0 ? Matrix::Turn : identity ? Matrix::None : Matrix::Stretch;
}

void Reader::ReadSound(const AVStream* st) {
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_id != AV_CODEC_ID_AAC) return;
    // FFmpeg numbers AAC profiles one below the object type, so LC is profile 1 and type 2. A
    // profile of LC does not overrule the config: a type of 5 there stays HE-AAC.
    int type = AacObjectType(par->extradata, static_cast<size_t>(par->extradata_size));
    // The decoder may have found SBR or PS that the config only implies.
    if (par->profile != FF_PROFILE_UNKNOWN && (type < 0 || par->profile + 1 != 2)) type = par->profile + 1;
    f_.audioProfile = type > 0 ? type - 1 : par->profile;
    m_.aacType = type;
}

void Reader::Run(AVFormatContext* ic) {
    f_.container = ContainerName(ic->iformat ? ic->iformat->name : nullptr);
    int video = -1, audio = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        // Cover art arrives as a video stream with this flag and must not count as a moving
        // picture. Of each kind the first stream is examined and the others are only counted.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            if (video < 0) video = static_cast<int>(i);
            ++m_.videoStreams;
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (audio < 0) audio = static_cast<int>(i);
            ++m_.audioStreams;
        }
    }
    const AVStream* vst = video >= 0 ? ic->streams[video] : nullptr;
    const AVStream* ast = audio >= 0 ? ic->streams[audio] : nullptr;
    m_.video = vst != nullptr;
    m_.audio = ast != nullptr;
    if (vst) {
        f_.videoCodec = avcodec_get_name(vst->codecpar->codec_id);
        f_.videoTag = TagName(vst->codecpar->codec_tag);
        f_.width = vst->codecpar->width;
        f_.height = vst->codecpar->height;
    }
    if (ast) {
        f_.audioCodec = avcodec_get_name(ast->codecpar->codec_id);
        f_.sampleRate = ast->codecpar->sample_rate;
        f_.channels = ast->codecpar->ch_layout.nb_channels;
        ReadSound(ast);
    }
    ReadPackets(ic, video);
    if (m_.decodedFormat != AV_PIX_FMT_NONE) {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(m_.decodedFormat));
        f_.pixelFormat = name ? name : "";
    }
    if (!m_.segments.empty()) {
        // The facts show the first parameter set only; CheckParameterSets looks at later ones
        // through the segments.
        const Format& first = m_.segments.front().format;
        if (m_.codec == Codec::Mpeg4) {
            // An indication of -1 becomes 0 in the facts, while the segment keeps -1 so that
            // CheckMpeg4 can tell that it was not given.
            f_.levelIdc = std::max(first.level, 0);
        } else {
            f_.profileIdc = first.profile;
            f_.constraintFlags = first.constraints;
            f_.tier = first.tier;
            f_.levelIdc = first.level;
            f_.chromaFormatIdc = first.chroma;
            f_.bitDepth = first.depth;
        }
    }
    // Without pictures there are no steps to add up, so the container's duration is used,
    // converted from AV_TIME_BASE units.
    if (!vst && ic->duration > 0) f_.seconds = ic->duration / static_cast<double>(AV_TIME_BASE);
    if (vst) {
        MeasureTiming(vst);
        ReadSizes();
        ReadMatrix(vst);
    }
}

// Judges what was read against one promise.
class Checker {
public:
    // Keeps references to all three arguments, which must outlive it. Several checkers can share
    // one Media because they only read it.
    Checker(const Media& media, const DevicePromise& promise, DeviceCheck* result)
        : m_(media), p_(promise), r_(*result), f_(media.facts), timing_(media.timing), codec_(media.codec) {
        r_.facts = media.facts;
    }

    void Run();

private:
    // A text already in the list is dropped, so two checks that come to the same finding tell it
    // once.
    void Add(std::string text) {
        if (std::find(r_.problems.begin(), r_.problems.end(), text) == r_.problems.end())
            r_.problems.push_back(std::move(text));
    }
    void CheckContainer();
    void CheckStreams(int videoStreams, int audioStreams);
    int PromisedLevel(const char* codec) const;
    // Problems of one parameter set; colourTold when one is about the colour format.
    void CheckH264(const Format& f, const Picture& pic, size_t from, size_t to, std::vector<std::string>* out,
                   bool* colourTold) const;
    void CheckHevc(const Format& f, const Picture& pic, size_t from, size_t to, std::vector<std::string>* out,
                   bool* colourTold) const;
    void CheckMpeg4(const Format& f, const Picture& pic, size_t from, size_t to, std::vector<std::string>* out) const;
    void CheckParameterSets(bool* colourTold);
    void CheckSize(int width, int height, const std::string& when);
    void CheckPicture(bool colourTold);
    void CheckTiming();
    void CheckSound();

    const Media& m_;
    const DevicePromise& p_;
    DeviceCheck& r_;
    const DeviceFacts& f_;
    const Timing& timing_;
    const Codec codec_;
};

void Checker::CheckContainer() {
    const std::string& want = p_.container;
    // An empty container in the promise means that any will do, unlike an empty codec, which
    // forbids the stream.
    if (want.empty()) return;
    if (want == kAnyDeviceKind) {
        if (f_.container != "asf" && f_.container != "mp4")
            Add(Article(f_.container) + f_.container + " file, the devices take asf or mp4");
    } else if (f_.container != want) {
        Add(Article(f_.container) + f_.container + " file, the profile asks for " + want);
    }
}

// What the profiles pair with a container; an unknown container gets every kind.
bool UsualCodec(const std::string& container, const std::string& codec, bool video) {
    static const char* const kAsfVideo[] = {"wmv2", nullptr};
    static const char* const kMp4Video[] = {"h264", "hevc", "mpeg4", nullptr};
    static const char* const kAsfAudio[] = {"wmav2", nullptr};
    static const char* const kMp4Audio[] = {"aac", nullptr};
    const bool asf = container == "asf", mp4 = container == "mp4";
    // A kind is ruled out only by the other known container: h264 fails in asf and passes in mp4.
    // In a container that is neither, wmv2 and h264 both pass, since CheckContainer deals with the
    // container itself.
    if (video) return (!mp4 && Has(kAsfVideo, codec)) || (!asf && Has(kMp4Video, codec));
    return (!mp4 && Has(kAsfAudio, codec)) || (!asf && Has(kMp4Audio, codec));
}

void Checker::CheckStreams(int videoStreams, int audioStreams) {
    // One message takes the place of separate ones about missing pictures and missing sound.
    if (videoStreams == 0 && audioStreams == 0) {
        Add("the file holds no sound or picture");
        return;
    }
    // Empty forbids pictures, kAnyDeviceKind takes a usual codec and also a file without pictures,
    // and a named codec requires just that one. The sound below follows the same three rules.
    const std::string& v = p_.videoCodec;
    if (v.empty()) {
        if (videoStreams > 0) Add("a picture stream, the profile is for sound only");
    } else if (v == kAnyDeviceKind) {
        if (videoStreams > 0 && !UsualCodec(f_.container, f_.videoCodec, true))
            Add("pictures in " + f_.videoCodec + ", the devices take wmv2 in asf, h264, hevc or mpeg4 in mp4");
    } else if (videoStreams == 0) {
        Add("no picture stream, the profile asks for " + v);
    } else if (f_.videoCodec != v) {
        Add("pictures in " + f_.videoCodec + ", the profile asks for " + v);
    }
    if (videoStreams > 1) Add(Say("%d picture streams, the devices play one", videoStreams));
    // Codec and tag are separate matters: HEVC tagged hev1 fails a promise of hvc1. An empty
    // promised tag switches the test off.
    if (videoStreams > 0 && !p_.videoTag.empty() && f_.videoTag != p_.videoTag)
        Add(f_.videoCodec + " in a " + (f_.videoTag.empty() ? "stream without a tag" : f_.videoTag + " entry") +
            ", the devices need " + p_.videoTag);

    const std::string& a = p_.audioCodec;
    if (a.empty()) {
        if (audioStreams > 0) Add("a sound stream, the profile has no sound");
    } else if (a == kAnyDeviceKind) {
        if (audioStreams > 0 && !UsualCodec(f_.container, f_.audioCodec, false))
            Add("sound in " + f_.audioCodec + ", the devices take wmav2 in asf, aac in mp4");
    } else if (audioStreams == 0) {
        Add("no sound stream, the profile asks for " + a);
    } else if (f_.audioCodec != a) {
        Add("sound in " + f_.audioCodec + ", the profile asks for " + a);
    }
    if (audioStreams > 1) Add(Say("%d sound streams, the devices play one", audioStreams));
}

// A level promised for one codec says nothing about another.
int Checker::PromisedLevel(const char* codec) const {
    const std::string& v = p_.videoCodec;
    // 0 means nothing was promised, and callers then hold the stream to its own level only. With
    // "hevc" and a maxLevel of 120 in the promise, asking for "h264" gives 0.
    return (v.empty() || v == kAnyDeviceKind || v == codec) ? p_.maxLevel : 0;
}

// The index is the stream's chroma_format_idc, so 1 is 4:2:0.
const char* const kColour[] = {"monochrome", "4:2:0", "4:2:2", "4:4:4"};

void Checker::CheckH264(const Format& f, const Picture& pic, size_t from, size_t to, std::vector<std::string>* out,
                        bool* colourTold) const {
    const int maxLevel = PromisedLevel("h264");
    const int profile = f.profile, cs = f.constraints;
    const std::string name = H264ProfileName(profile, cs);
    // Without a promised profile High, 100, is the ceiling. The promise is ranked without flags
    // but the stream with its own, so an Extended stream that declares it keeps Main can pass.
    if (H264ProfileRank(profile, cs) > H264ProfileRank(p_.h264Profile > 0 ? p_.h264Profile : 100, 0)) {
        if (p_.h264Profile > 0)
            out->push_back("H.264 " + name + " profile, the profile allows " + H264ProfileName(p_.h264Profile, 0));
        else
            out->push_back("H.264 " + name + " profile, the devices play Baseline, Main or High");
    }
    // 0 passes because it stands for monochrome and also for a set cut before its colour fields.
    // colourTold keeps CheckPicture from reporting the same thing again through the pixel format.
    if (f.chroma != 0 && f.chroma != 1) {
        out->push_back(std::string("H.264 with ") + kColour[std::min(f.chroma, 3)] + " colour, the devices need 4:2:0");
        *colourTold = true;
    }
    if (f.depth != 0 && f.depth != 8) {
        out->push_back(Say("H.264 with %d-bit pictures, the devices need 8-bit", f.depth));
        *colourTold = true;
    }

    const int level = EffectiveLevelIdc(profile, cs, f.level);
    // Ranks are compared and not the numbers, because 1b is 9 here yet lies above level 1, which
    // is 10.
    if (maxLevel > 0 && H264Rank(level) > H264Rank(maxLevel))
        out->push_back("H.264 level " + H264LevelName(level) + ", the profile allows " + H264LevelName(maxLevel));
    const H264Level* limits = FindH264Level(level);
    // Without a table row there are no figures for size, rate or buffer, so the remaining checks
    // cannot be made.
    if (!limits) {
        if (maxLevel == 0) out->push_back("H.264 level " + H264LevelName(level) + ", beyond what the devices play");
        return;
    }
    const double factor = H264RateFactor(profile);
    Limits l;
    l.name = "H.264 level " + H264LevelName(level);
    l.maxPicture = limits->maxFs;
    l.maxPerSecond = limits->maxMbps;
    // The standard also caps each side alone at the root of eight times the picture limit, rounded
    // down here: 3600 macroblocks give 169.
    l.maxSide = static_cast<int>(std::sqrt(limits->maxFs * 8.0));
    if (pic.width > 0 && pic.height > 0)
        l.maxRefs = H264MaxReferenceFrames(limits->levelIdc, Macroblocks(pic.width), Macroblocks(pic.height));
    // The table's figures are those for Baseline and Main. High may use 1.25 times as much, so
    // 10000 kbit/s becomes 12500, and the buffer grows by the same factor.
    l.bitsPerSecond = limits->maxBrKbps * 1000.0 * factor;
    l.bufferBits = limits->maxCpbKbit * 1000.0 * factor;
    CheckLimits(l, pic, timing_, from, to, out);
}

void Checker::CheckHevc(const Format& f, const Picture& pic, size_t from, size_t to, std::vector<std::string>* out,
                        bool* colourTold) const {
    const int maxLevel = PromisedLevel("hevc");
    const int allowed = p_.hevcProfile > 0 ? p_.hevcProfile : 1;
    if (HevcProfileRank(f.profile) > HevcProfileRank(allowed)) {
        if (p_.hevcProfile > 0)
            out->push_back("HEVC " + HevcProfileName(f.profile) + " profile, the profile allows " +
                           HevcProfileName(allowed));
        else
            out->push_back("HEVC " + HevcProfileName(f.profile) + " profile, the devices play Main");
    }
    if (f.chroma != 0 && f.chroma != 1) {
        out->push_back(std::string("HEVC with ") + kColour[std::min(f.chroma, 3)] + " colour, the devices need 4:2:0");
        *colourTold = true;
    }
    // The depth follows from the allowed profile: 10 bits from Main 10 up, otherwise 8. An unread
    // depth of 0 passes.
    const int depth = HevcProfileRank(allowed) >= 2 ? 10 : 8;
    if (f.depth > depth) {
        out->push_back(Say("HEVC with %d-bit pictures, the %s %d-bit", f.depth,
                           p_.hevcProfile > 0 ? "profile allows" : "devices need", depth));
        *colourTold = true;
    }
    if (f.tier && !p_.hevcHighTier) out->push_back("HEVC High tier, the devices play the Main tier");
    // HEVC level numbers rise in order, so they compare directly, without a rank as for H.264.
    if (maxLevel > 0 && f.level > maxLevel)
        out->push_back("HEVC level " + HevcLevelName(f.level) + ", the profile allows " + HevcLevelName(maxLevel));
    const HevcLevel* limits = FindHevcLevel(f.level);
    if (!limits) {
        if (maxLevel == 0) out->push_back("HEVC level " + HevcLevelName(f.level) + ", beyond what the devices play");
        return;
    }
    // A level whose High tier rate is 0 has no such tier; a stream that claims it anyway is held
    // to the Main tier figures.
    const bool high = f.tier && limits->maxBrHighKbps > 0;
    Limits l;
    l.name = "HEVC level " + HevcLevelName(f.level) + (high ? " High tier" : "");
    l.samples = true;
    l.maxPicture = limits->maxLumaPs;
    l.maxPerSecond = limits->maxLumaSr;
    l.maxSide = static_cast<int>(std::sqrt(limits->maxLumaPs * 8.0));
    // Widened before multiplying, so that a very large picture does not overflow int.
    if (pic.width > 0 && pic.height > 0) l.maxRefs = HevcMaxDpbSize(*limits, int64_t{pic.width} * pic.height);
    l.bitsPerSecond = (high ? limits->maxBrHighKbps : limits->maxBrMainKbps) * 1000.0;
    l.bufferBits = (high ? limits->maxCpbHighKbit : limits->maxCpbMainKbit) * 1000.0;
    CheckLimits(l, pic, timing_, from, to, out);
}

void Checker::CheckMpeg4(const Format& f, const Picture& pic, size_t from, size_t to,
                         std::vector<std::string>* out) const {
    const int maxLevel = PromisedLevel("mpeg4");
    const int vos = f.level;
    // An unsaid profile is a problem only when a level was promised. In either case there is no
    // level whose limits could be applied.
    if (vos < 0) {
        if (maxLevel > 0) out->push_back("the MPEG-4 video does not say its profile and level");
        return;
    }
    const Mpeg4SimpleLevel* simple = FindMpeg4SimpleLevel(vos);
    // Not a Simple profile level, Advanced Simple for example. The table has no limits for it, so
    // the check ends with this one message.
    if (!simple) {
        if (maxLevel > 0)
            out->push_back(Mpeg4Name(vos) + ", the profile allows Simple level " + Mpeg4PromisedName(maxLevel));
        else
            out->push_back(Mpeg4Name(vos) + ", the devices play the Simple profile");
        return;
    }
    if (maxLevel > 0 && Mpeg4Rank(vos) > maxLevel)
        out->push_back(Mpeg4Name(vos) + ", the profile allows Simple level " + Mpeg4PromisedName(maxLevel));
    // maxSide and maxRefs keep their defaults, which switch those two checks off for MPEG-4.
    Limits l;
    l.name = Mpeg4Name(vos);
    l.maxPicture = simple->maxFs;
    l.maxPerSecond = simple->maxMbps;
    l.bitsPerSecond = simple->maxBrKbps * 1000.0;
    // The VBV size counts units of 16384 bits, so 10 units are 163840 bits.
    l.bufferBits = simple->vbvUnits * 16384.0;
    CheckLimits(l, pic, timing_, from, to, out);
}

// Each parameter set against the promise and its own level, over the pictures it governs. What a
// later one adds is told with the time it starts.
// Each parameter set against the promise and its own level, over the pictures it governs. What a
// later one adds is told with the time it starts.
void Checker::CheckParameterSets(bool* colourTold) {
    // Without a parameter set there is no profile or level to judge, so its absence is the whole
    // finding.
    if (codec_ == Codec::H264 && m_.segments.empty()) {
        Add("the H.264 video carries no sequence parameter set");
        return;
    }
    if (codec_ == Codec::Hevc && m_.segments.empty()) {
        Add("the HEVC video carries no sequence parameter set");
        return;
    }
    std::vector<Segment> segments = m_.segments;
    // MPEG-4 without headers still gets one segment over the whole file, so that CheckMpeg4 can
    // report the unsaid profile where a level was promised.
    if (codec_ == Codec::Mpeg4 && segments.empty()) {
        Format unsaid;
        unsaid.level = -1;
        segments.push_back({unsaid, 0});
    }
    std::vector<std::string> told;
    for (size_t i = 0; i < segments.size(); ++i) {
        const Format& f = segments[i].format;
        Picture pic{f.width, f.height, f_.frameRate, f.refs};
        // A set whose size was not read is judged with the size from the stream info.
        if (pic.width <= 0 || pic.height <= 0) {
            pic.width = f_.width;
            pic.height = f_.height;
        }
        const size_t from = segments[i].firstPacket;
        // to is one past the last packet governed, or SIZE_MAX for the end of the file. With
        // segments at packets 0, 0 and 50, the first two both cover 0 to 49 and the third covers
        // the rest.
        size_t to = i + 1 < segments.size() ? segments[i + 1].firstPacket : SIZE_MAX;
        // Parameter sets that arrive together govern the same pictures.
        for (size_t j = i + 1; j < segments.size() && segments[j].firstPacket == from; ++j)
            to = j + 1 < segments.size() ? segments[j + 1].firstPacket : SIZE_MAX;
        std::vector<std::string> problems;
        if (codec_ == Codec::H264)
            CheckH264(f, pic, from, to, &problems, colourTold);
        else if (codec_ == Codec::Hevc)
            CheckHevc(f, pic, from, to, &problems, colourTold);
        else
            CheckMpeg4(f, pic, from, to, &problems);
        const double at = PacketTime(timing_, from);
        for (const std::string& p : problems) {
            // Compared before the time is added, so a problem that returns in a later segment is
            // told once, with the time of its first appearance.
            if (std::find(told.begin(), told.end(), p) != told.end()) continue;
            told.push_back(p);
            Add(i == 0 || at <= 0 ? p : p + Say(" (from %.2f s)", at));
        }
    }
}

void Checker::CheckSize(int w, int h, const std::string& when) {
    if (w % 2 || h % 2) Add(Say("an odd picture size %dx%d, the devices need even sizes", w, h) + when);
    if (p_.width > 0 && p_.height > 0 && (w != p_.width || h != p_.height))
        Add(Say("pictures %dx%d, the profile asks for %dx%d", w, h, p_.width, p_.height) + when);
    if (p_.boxWidth > 0 && p_.boxHeight > 0) {
        // The screen may be held either way, so 480x800 fits a box of 800x480.
        const bool fits = (w <= p_.boxWidth && h <= p_.boxHeight) || (w <= p_.boxHeight && h <= p_.boxWidth);
        if (!fits) Add(Say("pictures %dx%d do not fit the %dx%d screen", w, h, p_.boxWidth, p_.boxHeight) + when);
    }
}

void Checker::CheckPicture(bool colourTold) {
    const int format = m_.decodedFormat;
    // YUVJ420P has the same 8-bit 4:2:0 layout and differs only in its value range, so it passes
    // as well.
    if (format != AV_PIX_FMT_NONE && format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P && !colourTold)
        Add("pictures in " + f_.pixelFormat + ", the devices need 8-bit 4:2:0 (yuv420p)");
    for (size_t i = 0; i < f_.sizes.size(); ++i) {
        const double at = m_.sizeTimes[i];
        CheckSize(f_.sizes[i].first, f_.sizes[i].second, at > 0 ? Say(" (from %.2f s)", at) : "");
    }
    switch (m_.matrix) {
        case Matrix::Mirror:
            Add("the file asks the player to mirror the picture");
            break;
        case Matrix::Turn:
            Add(Say("the file asks the player to turn the picture %d degrees", f_.rotation));
            break;
        case Matrix::Stretch:
            Add("the file asks the player to stretch the picture");
            break;
        case Matrix::None:
            break;
    }
}

void Checker::CheckTiming() {
    if (!f_.constantRate) Add(Say("a variable frame rate (steps from %.1f to %.1f ms)", f_.minStepMs, f_.maxStepMs));
    if (f_.frameRate > 0) {
        // The tolerance is 0.1 percent of the promised rate, which is 0.025 fps at 25 fps.
        if (p_.frameRate > 0 && std::fabs(f_.frameRate - p_.frameRate) > p_.frameRate * 0.001)
            Add(Say("a frame rate of %.2f fps, the profile asks for %.2f fps", f_.frameRate, p_.frameRate));
        // A promise can lower the ceiling of 60 but not raise it: 30 gives 30, while 120 leaves
        // 60.
        const bool own = p_.maxFrameRate > 0 && p_.maxFrameRate <= 60;
        const double most = own ? p_.maxFrameRate : 60;
        if (f_.frameRate > most * 1.001)
            Add(Say("a frame rate of %.2f fps, the %s at most %.2f fps", f_.frameRate,
                    own ? "profile allows" : "devices allow", most));
    }

    if (p_.videoKbps > 0 && f_.seconds > 0) {
        // On top of 20 percent the stream may hold one more buffer, or one second at the promised
        // rate when no buffer is given. 1000 kbit/s over 10 s allows 12000 + 1000 kbit; the extra
        // part matters in short clips, where the first picture weighs most.
        const double allowance = (p_.bufferKbit > 0 ? p_.bufferKbit : p_.videoKbps) * 1000.0;
        if (TotalBits(timing_) > 1.2 * p_.videoKbps * 1000.0 * f_.seconds + allowance)
            Add(Say("video at %.0f kbit/s on average, the profile asks for %d kbit/s", f_.videoKbps, p_.videoKbps));
    }
    if (p_.maxRateKbps > 0 && p_.bufferKbit > 0) {
        // Runs over the whole file with the promise's own rate and buffer, apart from the level
        // limits that CheckLimits applies to each segment.
        const double at = FirstOverflow(timing_, p_.maxRateKbps * 1000.0, p_.bufferKbit * 1000.0);
        if (at >= 0)
            Add(Say("the video exceeds %d kbit/s with a %d kbit buffer at %.2f s", p_.maxRateKbps, p_.bufferKbit, at));
    }
}

void Checker::CheckSound() {
    const int type = m_.aacType;
    // Type 2 is AAC-LC. -1, for other sound or an unknown type, passes here.
    if (type > 0 && type != 2) Add(AacName(type) + " sound, the devices need AAC-LC");
    const int rate = f_.sampleRate, channels = f_.channels;
    static const int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    // A promised rate is the only test; the list applies when none is promised. 44000 Hz lies
    // within the range but is not in the list, which is what the second wording below is for.
    if (p_.sampleRate > 0) {
        if (rate != p_.sampleRate) Add(Say("sound at %d Hz, the profile asks for %d Hz", rate, p_.sampleRate));
    } else if (std::find(std::begin(kRates), std::end(kRates), rate) == std::end(kRates)) {
        Add(rate < 8000 || rate > 48000 ? Say("sound at %d Hz, the devices take 8000 to 48000 Hz", rate)
                                        : Say("sound at %d Hz, a rate the devices do not take", rate));
    }
    if (p_.channels > 0) {
        if (channels != p_.channels) Add(Say("%d sound channels, the profile asks for %d", channels, p_.channels));
    } else if (channels < 1 || channels > 2) {
        Add(Say("%d sound channels, the devices take 1 or 2", channels));
    }
}

void Checker::Run() {
    r_.readable = true;
    CheckContainer();
    CheckStreams(m_.videoStreams, m_.audioStreams);
    if (m_.video) {
        bool colourTold = false;
        // Comes before CheckPicture, which needs to know whether the colour format has already
        // been reported.
        if (codec_ != Codec::Other) CheckParameterSets(&colourTold);
        CheckPicture(colourTold);
        CheckTiming();
    }
    if (m_.audio) CheckSound();
    // Has to be last, because fits is nothing more than an empty problem list.
    r_.fits = r_.problems.empty();
}

}  // namespace

// The factor by which a profile may exceed the table's bit rate and buffer. CheckH264 and
// SmallestH264Level both use it, so choosing a level and checking one follow the same rule.
double H264RateFactor(int profileIdc) {
    switch (profileIdc) {
        case 100:
            return 1.25;
        case 110:
            return 3;
        case 122:
        case 244:
        case 44:
            return 4;
        default:
            return 1;
    }
}

int SmallestH264Level(int width, int height, double fps, int kbps, int profileIdc) {
    const int wide = Macroblocks(width), high = Macroblocks(height);
    const int mbs = wide * high;
    const double factor = H264RateFactor(profileIdc);
    // The first fit wins, which needs the table sorted from the lowest level up. 1280x720 at 30
    // fps is 3600 macroblocks and 108000 a second, exactly what level 3.1 allows, so it gives 31
    // if the bit rate fits. Buffer size and reference pictures are not considered.
    for (const H264Level& l : kH264Levels) {
        const int side = static_cast<int>(std::sqrt(l.maxFs * 8.0));
        if (mbs <= l.maxFs && wide <= side && high <= side && mbs * fps <= l.maxMbps * 1.001 &&
            kbps <= l.maxBrKbps * factor)
            return l.levelIdc;
    }
    return 0;
}

int SmallestMpeg4SimpleLevel(int width, int height, double fps, int kbps) {
    const int mbs = Macroblocks(width) * Macroblocks(height);
    for (const Mpeg4SimpleLevel& l : kMpeg4SimpleLevels) {
        // Leaves out L0 and L0b, 8 and 9, so that the result is a plain level number that can
        // serve as a promise's maxLevel.
        if (l.indication < 1 || l.indication > 6) continue;
        if (mbs <= l.maxFs && mbs * fps <= l.maxMbps * 1.001 && kbps <= l.maxBrKbps) return l.indication;
    }
    return 0;
}

int H264MaxReferenceFrames(int levelIdc, int widthMbs, int heightMbs) {
    const H264Level* l = FindH264Level(levelIdc);
    const int frame = widthMbs * heightMbs;
    // 16 is the most H.264 ever allows, so an unknown level or an empty picture sets no tighter
    // limit and avoids a division by zero.
    if (!l || frame <= 0) return 16;
    // The level's picture memory divided by the frame, rounded down: 8100 macroblocks hold 6
    // frames of 45 x 30.
    return std::min(l->maxDpbMbs / frame, 16);
}

const HevcLevel* FindHevcLevel(int levelIdc) {
    for (const HevcLevel& l : kHevcLevels)
        if (l.levelIdc == levelIdc) return &l;
    return nullptr;
}

DevicePromise AnyDevicePromise() {
    DevicePromise p;
    p.container = kAnyDeviceKind;
    p.videoCodec = kAnyDeviceKind;
    p.audioCodec = kAnyDeviceKind;
    return p;
}

std::vector<DeviceCheck> CheckDevices(const std::string& path, const std::vector<DevicePromise>& promises) {
    // One result per promise, in the same order, even when the file cannot be read.
    std::vector<DeviceCheck> results(promises.size());
    AVFormatContext* ic = nullptr;
    bool read = avformat_open_input(&ic, path.c_str(), nullptr, nullptr) >= 0;
    read = read && avformat_find_stream_info(ic, nullptr) >= 0;
    if (!read) {
        // A failed open leaves ic null, which this call accepts, so it serves both kinds of
        // failure.
        avformat_close_input(&ic);
        for (DeviceCheck& r : results) r.problems.push_back("the file cannot be read");
        return results;
    }
    Media media;
    Reader(&media).Run(ic);
    // Can be closed before judging, because Media holds copies and no pointers into the context.
    avformat_close_input(&ic);
    for (size_t i = 0; i < promises.size(); ++i) Checker(media, promises[i], &results[i]).Run();
    return results;
}

DeviceCheck CheckDevice(const std::string& path, const DevicePromise& promise) {
    // One promise gives exactly one result, so front() has an element even for an unreadable file.
    return CheckDevices(path, {promise}).front();
}
