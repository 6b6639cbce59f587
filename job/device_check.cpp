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
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(p[i]);
        zeros = p[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

class BitReader {
public:
    explicit BitReader(std::vector<uint8_t> data) : data_(std::move(data)) {}
    unsigned Bit() {
        if (pos_ >= data_.size() * 8) {
            over_ = true;
            return 0;
        }
        unsigned b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    unsigned Read(int n) {
        unsigned v = 0;
        while (n-- > 0) v = (v << 1) | Bit();
        return v;
    }
    unsigned Ue() {
        int zeros = 0;
        while (!Bit()) {
            if (over_ || ++zeros > 31) {
                over_ = true;
                return 0;
            }
        }
        return ((1u << zeros) - 1) + Read(zeros);
    }
    bool Over() const { return over_; }

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
    bool over_ = false;
};

struct Sps {
    bool found = false;
    int profileIdc = 0, constraints = 0, levelIdc = 0;
    int chromaFormatIdc = 0, bitDepth = 0;  // 0: not read
};

bool HasHighSyntax(int profileIdc) {
    static const int kIdcs[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(std::begin(kIdcs), std::end(kIdcs), profileIdc) != std::end(kIdcs);
}

// nal starts at the NAL header byte.
bool ParseSps(const uint8_t* nal, size_t size, Sps* sps) {
    if (size < 4 || (nal[0] & 0x1f) != 7) return false;
    BitReader bits(Unescape(nal + 1, size - 1));
    Sps s;
    s.profileIdc = static_cast<int>(bits.Read(8));
    s.constraints = static_cast<int>(bits.Read(8));
    s.levelIdc = static_cast<int>(bits.Read(8));
    s.found = true;
    bits.Ue();  // seq_parameter_set_id
    int chroma = 1, lumaDepth = 8, chromaDepth = 8;
    if (HasHighSyntax(s.profileIdc)) {
        chroma = static_cast<int>(bits.Ue());
        if (chroma == 3) bits.Bit();  // separate_colour_plane_flag
        lumaDepth = static_cast<int>(bits.Ue()) + 8;
        chromaDepth = static_cast<int>(bits.Ue()) + 8;
    }
    if (!bits.Over()) {
        s.chromaFormatIdc = chroma;
        // Monochrome streams carry no chroma depth worth counting.
        s.bitDepth = chroma == 0 ? lumaDepth : std::max(lumaDepth, chromaDepth);
    }
    *sps = s;
    return true;
}

bool FindAnnexBSps(const uint8_t* p, size_t n, Sps* sps) {
    size_t i = 0;
    while (i + 3 < n) {
        if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) {
            ++i;
            continue;
        }
        const size_t start = i + 3;
        size_t end = start;
        while (end + 2 < n && !(p[end] == 0 && p[end + 1] == 0 && p[end + 2] <= 1)) ++end;
        if (end + 2 >= n) end = n;
        if (ParseSps(p + start, end - start, sps)) return true;
        i = end;
    }
    return false;
}

bool FindLengthPrefixedSps(const uint8_t* p, size_t n, int lengthSize, Sps* sps) {
    size_t off = 0;
    while (off + lengthSize <= n) {
        size_t len = 0;
        for (int k = 0; k < lengthSize; ++k) len = (len << 8) | p[off + k];
        off += lengthSize;
        if (len == 0 || off + len > n) return false;
        if (ParseSps(p + off, len, sps)) return true;
        off += len;
    }
    return false;
}

bool LooksAnnexB(const uint8_t* p, size_t n) {
    return (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) ||
           (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}

// The avcC record's own profile bytes stand in when its SPS cannot be parsed.
bool FindAvcCSps(const uint8_t* p, size_t n, Sps* sps) {
    if (n < 7 || p[0] != 1) return false;
    const int count = p[5] & 0x1f;
    size_t off = 6;
    for (int k = 0; k < count && off + 2 <= n; ++k) {
        const size_t len = (size_t{p[off]} << 8) | p[off + 1];
        off += 2;
        if (off + len > n) break;
        if (ParseSps(p + off, len, sps)) return true;
        off += len;
    }
    sps->found = true;
    sps->profileIdc = p[1];
    sps->constraints = p[2];
    sps->levelIdc = p[3];
    return true;
}

std::string H264ProfileName(int idc, int constraints) {
    switch (idc) {
        case 66:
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
    int rank = 99;
    for (int i = 0; i < 6; ++i)
        if (kOrder[i] == idc) rank = i;
    if (constraints & 0x80) return 0;
    if (constraints & 0x40) return std::min(rank, 1);
    return rank;
}

// Baseline and Main spell 1b as 1.1 with constraint_set3.
int EffectiveLevelIdc(int profileIdc, int constraints, int levelIdc) {
    if (levelIdc == 11 && (constraints & 0x10) && (profileIdc == 66 || profileIdc == 77 || profileIdc == 88)) return 9;
    return levelIdc;
}

const H264Level* FindH264Level(int levelIdc) {
    for (const H264Level& l : kH264Levels)
        if (l.levelIdc == levelIdc) return &l;
    return nullptr;
}

// Position in the table, so that 1b sorts between 1 and 1.1.
double H264Rank(int levelIdc) {
    for (size_t i = 0; i < std::size(kH264Levels); ++i)
        if (kH264Levels[i].levelIdc == levelIdc) return static_cast<double>(i);
    return levelIdc > 52 ? 1000.0 + levelIdc : levelIdc / 10.0;
}

std::string H264LevelName(int levelIdc) {
    if (const H264Level* l = FindH264Level(levelIdc)) return l->name;
    return levelIdc % 10 ? Say("%d.%d", levelIdc / 10, levelIdc % 10) : Say("%d", levelIdc / 10);
}

int FindVisualObjectSequence(const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 4 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xb0) return p[i + 4];
    return -1;
}

const Mpeg4SimpleLevel* FindMpeg4SimpleLevel(int indication) {
    for (const Mpeg4SimpleLevel& l : kMpeg4SimpleLevels)
        if (l.indication == indication) return &l;
    return nullptr;
}

// L0 sits with L1; L0b allows more than L1 and less than L2.
double Mpeg4Rank(int indication) {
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
    if (indication >= 0xf0 && indication <= 0xf5)
        return Say("MPEG-4 Advanced Simple profile level %d", indication & 15);
    if (indication == 0xf7) return "MPEG-4 Advanced Simple profile level 3b";
    return Say("MPEG-4 profile and level 0x%02X", indication);
}

int AacObjectType(const uint8_t* p, size_t n) {
    if (!p || n < 1) return -1;
    int type = p[0] >> 3;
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
    int64_t pts, dts;
    int64_t bytes;
    bool discard;
};

struct Timing {
    std::vector<Packet> packets;  // in file order, which is decoding order
    double tick = 0;              // seconds
};

// Seconds from the first packet to the first packet that overflows the bucket, or -1.
double FirstOverflow(const Timing& t, double bitsPerSecond, double bufferBits) {
    if (t.packets.empty() || bitsPerSecond <= 0 || bufferBits <= 0) return -1;
    const bool useDts =
        std::all_of(t.packets.begin(), t.packets.end(), [](const Packet& p) { return p.dts != AV_NOPTS_VALUE; });
    // Container framing is not in the packets, so the bucket gets a little slack.
    const double limit = bufferBits * 1.02;
    double fill = 0, first = 0, last = 0;
    bool started = false;
    for (const Packet& p : t.packets) {
        const int64_t ts = useDts ? p.dts : p.pts;
        if (ts == AV_NOPTS_VALUE) continue;
        const double now = ts * t.tick;
        if (!started) first = last = now;
        started = true;
        fill = std::max(0.0, fill - bitsPerSecond * std::max(0.0, now - last));
        last = std::max(last, now);
        fill += p.bytes * 8.0;
        if (fill > limit) return now - first;
    }
    return -1;
}

int64_t TotalBits(const Timing& t) {
    int64_t bits = 0;
    for (const Packet& p : t.packets) bits += p.bytes * 8;
    return bits;
}

std::string ContainerName(const char* demuxer) {
    const std::string names = demuxer ? demuxer : "";
    if (names.rfind("mov", 0) == 0 || names.find("mp4") != std::string::npos) return "mp4";
    return names.substr(0, names.find(','));
}

std::string Article(const std::string& word) {
    return (!word.empty() && std::strchr("aeiouAEIOU", word[0])) ? "an " : "a ";
}

bool Has(const char* const* list, const std::string& name) {
    for (; *list; ++list)
        if (name == *list) return true;
    return false;
}

int Macroblocks(int pixels) { return (pixels + 15) / 16; }

struct Limits {
    std::string name;  // "H.264 level 3"
    int maxFs = 0, maxMbps = 0;
    int maxSideMbs = 0;  // 0: no limit on either side alone
    double bitsPerSecond = 0, bufferBits = 0;
};

void CheckLimits(const Limits& l, const DeviceFacts& f, const Timing& t, std::vector<std::string>* problems) {
    if (f.width <= 0 || f.height <= 0) return;
    const int mbs = Macroblocks(f.width) * Macroblocks(f.height);
    if (mbs > l.maxFs)
        problems->push_back(
            Say("%dx%d pictures take %d macroblocks, %s allows %d", f.width, f.height, mbs, l.name.c_str(), l.maxFs));
    else if (l.maxSideMbs > 0 && std::max(Macroblocks(f.width), Macroblocks(f.height)) > l.maxSideMbs)
        problems->push_back(Say("%dx%d pictures are %d macroblocks across, %s allows %d", f.width, f.height,
                                std::max(Macroblocks(f.width), Macroblocks(f.height)), l.name.c_str(), l.maxSideMbs));
    const double perSecond = mbs * f.frameRate;
    if (perSecond > l.maxMbps * 1.001)
        problems->push_back(Say("%.0f macroblocks a second, %s allows %d", perSecond, l.name.c_str(), l.maxMbps));
    const double at = FirstOverflow(t, l.bitsPerSecond, l.bufferBits);
    if (at >= 0)
        problems->push_back(Say("the video exceeds %.0f kbit/s with a %.0f kbit buffer at %.2f s, the limit of %s",
                                l.bitsPerSecond / 1000, l.bufferBits / 1000, at, l.name.c_str()));
}

class Checker {
public:
    Checker(const DevicePromise& promise, DeviceCheck* result) : p_(promise), r_(*result), f_(result->facts) {}

    void Run(AVFormatContext* ic);

private:
    void Add(std::string text) { r_.problems.push_back(std::move(text)); }
    void ReadPackets(AVFormatContext* ic, int video);
    void CheckContainer();
    void CheckStreams(int videoStreams, int audioStreams);
    int PromisedLevel(const char* codec) const;
    void CheckH264();
    void CheckMpeg4();
    void CheckPicture(const AVStream* st, bool colourTold);
    void MeasureTiming(const AVStream* st);
    void CheckTiming();
    void CheckSound(const AVStream* st);

    const DevicePromise& p_;
    DeviceCheck& r_;
    DeviceFacts& f_;
    Timing timing_;
    Sps sps_;
    int vos_ = -1;
    int decodedFormat_ = AV_PIX_FMT_NONE;
};

void Checker::ReadPackets(AVFormatContext* ic, int video) {
    const AVStream* st = video >= 0 ? ic->streams[video] : nullptr;
    if (st) timing_.tick = av_q2d(st->time_base);
    const AVCodecParameters* par = st ? st->codecpar : nullptr;
    const bool h264 = par && par->codec_id == AV_CODEC_ID_H264;
    const bool mpeg4 = par && par->codec_id == AV_CODEC_ID_MPEG4;
    int lengthSize = 4;
    if (h264 && par->extradata_size > 0) {
        const uint8_t* x = par->extradata;
        const size_t n = static_cast<size_t>(par->extradata_size);
        if (LooksAnnexB(x, n))
            FindAnnexBSps(x, n, &sps_);
        else if (FindAvcCSps(x, n, &sps_))
            lengthSize = (x[4] & 3) + 1;
    }
    if (mpeg4 && par->extradata_size > 0)
        vos_ = FindVisualObjectSequence(par->extradata, static_cast<size_t>(par->extradata_size));

    // Only when the stream info left the picture format open does a decoder get the first pictures.
    AVCodecContext* dec = nullptr;
    if (par && par->format == AV_PIX_FMT_NONE) {
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        dec = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (dec && (avcodec_parameters_to_context(dec, par) < 0 || avcodec_open2(dec, codec, nullptr) < 0))
            avcodec_free_context(&dec);
    } else if (par) {
        decodedFormat_ = par->format;
    }
    AVFrame* frame = dec ? av_frame_alloc() : nullptr;
    int fed = 0;

    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == video) {
            timing_.packets.push_back({pkt->pts, pkt->dts, pkt->size, (pkt->flags & AV_PKT_FLAG_DISCARD) != 0});
            const bool early = timing_.packets.size() <= 8;
            if (h264 && !sps_.found && early) {
                if (LooksAnnexB(pkt->data, pkt->size))
                    FindAnnexBSps(pkt->data, pkt->size, &sps_);
                else
                    FindLengthPrefixedSps(pkt->data, pkt->size, lengthSize, &sps_);
            }
            if (mpeg4 && vos_ < 0 && early) vos_ = FindVisualObjectSequence(pkt->data, pkt->size);
            if (dec && frame && fed < 64) {
                ++fed;
                if (avcodec_send_packet(dec, pkt) >= 0 && avcodec_receive_frame(dec, frame) >= 0) {
                    decodedFormat_ = frame->format;
                    avcodec_free_context(&dec);
                }
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&dec);
}

void Checker::CheckContainer() {
    const std::string& want = p_.container;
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
    static const char* const kMp4Video[] = {"h264", "mpeg4", nullptr};
    static const char* const kAsfAudio[] = {"wmav2", nullptr};
    static const char* const kMp4Audio[] = {"aac", nullptr};
    const bool asf = container == "asf", mp4 = container == "mp4";
    if (video) return (!mp4 && Has(kAsfVideo, codec)) || (!asf && Has(kMp4Video, codec));
    return (!mp4 && Has(kAsfAudio, codec)) || (!asf && Has(kMp4Audio, codec));
}

void Checker::CheckStreams(int videoStreams, int audioStreams) {
    if (videoStreams == 0 && audioStreams == 0) {
        Add("the file holds no sound or picture");
        return;
    }
    const std::string& v = p_.videoCodec;
    if (v.empty()) {
        if (videoStreams > 0) Add("a picture stream, the profile is for sound only");
    } else if (v == kAnyDeviceKind) {
        if (videoStreams > 0 && !UsualCodec(f_.container, f_.videoCodec, true))
            Add("pictures in " + f_.videoCodec + ", the devices take wmv2 in asf, h264 or mpeg4 in mp4");
    } else if (videoStreams == 0) {
        Add("no picture stream, the profile asks for " + v);
    } else if (f_.videoCodec != v) {
        Add("pictures in " + f_.videoCodec + ", the profile asks for " + v);
    }
    if (videoStreams > 1) Add(Say("%d picture streams, the devices play one", videoStreams));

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
    return (v.empty() || v == kAnyDeviceKind || v == codec) ? p_.maxLevel : 0;
}

void Checker::CheckH264() {
    const int maxLevel = PromisedLevel("h264");
    if (!sps_.found) {
        Add("the H.264 video carries no sequence parameter set");
        return;
    }
    const int profile = sps_.profileIdc, cs = sps_.constraints;
    const std::string name = H264ProfileName(profile, cs);
    if (H264ProfileRank(profile, cs) > H264ProfileRank(p_.h264Profile > 0 ? p_.h264Profile : 100, 0)) {
        if (p_.h264Profile > 0)
            Add("H.264 " + name + " profile, the profile allows " + H264ProfileName(p_.h264Profile, 0));
        else
            Add("H.264 " + name + " profile, the devices play Baseline, Main or High");
    }
    if (sps_.chromaFormatIdc != 0 && sps_.chromaFormatIdc != 1) {
        static const char* const kColour[] = {"monochrome", "4:2:0", "4:2:2", "4:4:4"};
        Add(std::string("H.264 with ") + kColour[std::min(sps_.chromaFormatIdc, 3)] +
            " colour, the devices need 4:2:0");
    }
    if (sps_.bitDepth != 0 && sps_.bitDepth != 8)
        Add(Say("H.264 with %d-bit pictures, the devices need 8-bit", sps_.bitDepth));

    const int level = EffectiveLevelIdc(profile, cs, sps_.levelIdc);
    if (maxLevel > 0 && H264Rank(level) > H264Rank(maxLevel))
        Add("H.264 level " + H264LevelName(level) + ", the profile allows " + H264LevelName(maxLevel));
    const H264Level* limits = FindH264Level(level);
    if (!limits) {
        if (maxLevel == 0) Add("H.264 level " + H264LevelName(level) + ", beyond what the devices play");
        return;
    }
    const double factor = H264RateFactor(profile);
    Limits l;
    l.name = "H.264 level " + H264LevelName(level);
    l.maxFs = limits->maxFs;
    l.maxMbps = limits->maxMbps;
    l.maxSideMbs = static_cast<int>(std::sqrt(limits->maxFs * 8.0));
    l.bitsPerSecond = limits->maxBrKbps * 1000.0 * factor;
    l.bufferBits = limits->maxCpbKbit * 1000.0 * factor;
    CheckLimits(l, f_, timing_, &r_.problems);
}

void Checker::CheckMpeg4() {
    const int maxLevel = PromisedLevel("mpeg4");
    if (vos_ < 0) {
        if (maxLevel > 0) Add("the MPEG-4 video does not say its profile and level");
        return;
    }
    const Mpeg4SimpleLevel* simple = FindMpeg4SimpleLevel(vos_);
    if (!simple) {
        if (maxLevel > 0) Add(Mpeg4Name(vos_) + ", the profile allows Simple level " + Mpeg4PromisedName(maxLevel));
        return;
    }
    if (maxLevel > 0 && Mpeg4Rank(vos_) > maxLevel)
        Add(Mpeg4Name(vos_) + ", the profile allows Simple level " + Mpeg4PromisedName(maxLevel));
    Limits l;
    l.name = Mpeg4Name(vos_);
    l.maxFs = simple->maxFs;
    l.maxMbps = simple->maxMbps;
    l.bitsPerSecond = simple->maxBrKbps * 1000.0;
    l.bufferBits = simple->vbvUnits * 16384.0;
    CheckLimits(l, f_, timing_, &r_.problems);
}

void Checker::CheckPicture(const AVStream* st, bool colourTold) {
    const AVCodecParameters* par = st->codecpar;
    if (decodedFormat_ != AV_PIX_FMT_NONE && decodedFormat_ != AV_PIX_FMT_YUV420P &&
        decodedFormat_ != AV_PIX_FMT_YUVJ420P && !colourTold)
        Add("pictures in " + f_.pixelFormat + ", the devices need 8-bit 4:2:0 (yuv420p)");

    const int w = par->width, h = par->height;
    if (w % 2 || h % 2) Add(Say("an odd picture size %dx%d, the devices need even sizes", w, h));
    if (p_.width > 0 && p_.height > 0 && (w != p_.width || h != p_.height))
        Add(Say("pictures %dx%d, the profile asks for %dx%d", w, h, p_.width, p_.height));
    if (p_.boxWidth > 0 && p_.boxHeight > 0) {
        const bool fits = (w <= p_.boxWidth && h <= p_.boxHeight) || (w <= p_.boxHeight && h <= p_.boxWidth);
        if (!fits) Add(Say("pictures %dx%d do not fit the %dx%d screen", w, h, p_.boxWidth, p_.boxHeight));
    }

    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data && size >= 9 * sizeof(int32_t)) {
        int32_t m[9];
        std::memcpy(m, data, sizeof m);
        const double angle = av_display_rotation_get(m);
        if (std::isfinite(angle)) {
            // The library counts anticlockwise; people and players say clockwise.
            f_.rotation = ((static_cast<int>(std::lround(-angle)) % 360) + 360) % 360;
        }
        const bool identity = m[0] == 1 << 16 && m[1] == 0 && m[3] == 0 && m[4] == 1 << 16;
        // A mirror also reads as a turn; its negative determinant tells them apart.
        const bool mirror = static_cast<double>(m[0]) * m[4] - static_cast<double>(m[1]) * m[3] < 0;
        if (mirror)
            Add("the file asks the player to mirror the picture");
        else if (f_.rotation != 0)
            Add(Say("the file asks the player to turn the picture %d degrees", f_.rotation));
        else if (!identity)
            Add("the file asks the player to stretch the picture");
    }
}

void Checker::MeasureTiming(const AVStream* st) {
    std::vector<int64_t> pts;
    for (const Packet& p : timing_.packets)
        if (p.pts != AV_NOPTS_VALUE && !p.discard) pts.push_back(p.pts);
    std::sort(pts.begin(), pts.end());
    const double tick = timing_.tick;
    double step = 0;
    if (pts.size() >= 2) {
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
        f_.constantRate = hi - step <= slack && step - lo <= slack;
        if (step > 0) f_.frameRate = 1 / step;
        f_.seconds = (pts.back() - pts.front()) * tick + step;
    } else {
        f_.constantRate = true;
        f_.frameRate = st->avg_frame_rate.num > 0 ? av_q2d(st->avg_frame_rate) : 0;
        f_.seconds = f_.frameRate > 0 ? pts.size() / f_.frameRate : 0;
    }
    if (f_.seconds > 0) f_.videoKbps = TotalBits(timing_) / f_.seconds / 1000;
}

void Checker::CheckTiming() {
    if (!f_.constantRate) Add(Say("a variable frame rate (steps from %.1f to %.1f ms)", f_.minStepMs, f_.maxStepMs));
    if (f_.frameRate > 0) {
        if (p_.frameRate > 0 && std::fabs(f_.frameRate - p_.frameRate) > p_.frameRate * 0.001)
            Add(Say("a frame rate of %.2f fps, the profile asks for %.2f fps", f_.frameRate, p_.frameRate));
        const bool own = p_.maxFrameRate > 0 && p_.maxFrameRate <= 60;
        const double most = own ? p_.maxFrameRate : 60;
        if (f_.frameRate > most * 1.001)
            Add(Say("a frame rate of %.2f fps, the %s at most %.2f fps", f_.frameRate,
                    own ? "profile allows" : "devices allow", most));
    }

    if (p_.videoKbps > 0 && f_.seconds > 0) {
        const double allowance = (p_.bufferKbit > 0 ? p_.bufferKbit : p_.videoKbps) * 1000.0;
        if (TotalBits(timing_) > 1.2 * p_.videoKbps * 1000.0 * f_.seconds + allowance)
            Add(Say("video at %.0f kbit/s on average, the profile asks for %d kbit/s", f_.videoKbps, p_.videoKbps));
    }
    if (p_.maxRateKbps > 0 && p_.bufferKbit > 0) {
        const double at = FirstOverflow(timing_, p_.maxRateKbps * 1000.0, p_.bufferKbit * 1000.0);
        if (at >= 0)
            Add(Say("the video exceeds %d kbit/s with a %d kbit buffer at %.2f s", p_.maxRateKbps, p_.bufferKbit, at));
    }
}

void Checker::CheckSound(const AVStream* st) {
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_id == AV_CODEC_ID_AAC) {
        int type = AacObjectType(par->extradata, static_cast<size_t>(par->extradata_size));
        // The decoder may have found SBR or PS that the config only implies.
        if (par->profile != FF_PROFILE_UNKNOWN && (type < 0 || par->profile + 1 != 2)) type = par->profile + 1;
        f_.audioProfile = type > 0 ? type - 1 : par->profile;
        if (type > 0 && type != 2) Add(AacName(type) + " sound, the devices need AAC-LC");
    }
    const int rate = f_.sampleRate, channels = f_.channels;
    static const int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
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

void Checker::Run(AVFormatContext* ic) {
    f_.container = ContainerName(ic->iformat ? ic->iformat->name : nullptr);
    int video = -1, audio = -1, videoStreams = 0, audioStreams = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            if (video < 0) video = static_cast<int>(i);
            ++videoStreams;
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (audio < 0) audio = static_cast<int>(i);
            ++audioStreams;
        }
    }
    const AVStream* vst = video >= 0 ? ic->streams[video] : nullptr;
    const AVStream* ast = audio >= 0 ? ic->streams[audio] : nullptr;
    if (vst) {
        f_.videoCodec = avcodec_get_name(vst->codecpar->codec_id);
        f_.width = vst->codecpar->width;
        f_.height = vst->codecpar->height;
    }
    if (ast) {
        f_.audioCodec = avcodec_get_name(ast->codecpar->codec_id);
        f_.sampleRate = ast->codecpar->sample_rate;
        f_.channels = ast->codecpar->ch_layout.nb_channels;
    }
    ReadPackets(ic, video);
    if (decodedFormat_ != AV_PIX_FMT_NONE) {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(decodedFormat_));
        f_.pixelFormat = name ? name : "";
    }
    if (vst && vst->codecpar->codec_id == AV_CODEC_ID_H264) {
        f_.profileIdc = sps_.profileIdc;
        f_.constraintFlags = sps_.constraints;
        f_.levelIdc = sps_.levelIdc;
        f_.chromaFormatIdc = sps_.chromaFormatIdc;
        f_.bitDepth = sps_.bitDepth;
    } else if (vst && vst->codecpar->codec_id == AV_CODEC_ID_MPEG4) {
        f_.levelIdc = std::max(vos_, 0);
    }
    if (!vst && ic->duration > 0) f_.seconds = ic->duration / static_cast<double>(AV_TIME_BASE);

    CheckContainer();
    CheckStreams(videoStreams, audioStreams);
    if (vst) {
        MeasureTiming(vst);
        bool colourTold = false;
        if (vst->codecpar->codec_id == AV_CODEC_ID_H264) {
            CheckH264();
            colourTold = (sps_.chromaFormatIdc > 1 || (sps_.bitDepth != 0 && sps_.bitDepth != 8));
        } else if (vst->codecpar->codec_id == AV_CODEC_ID_MPEG4) {
            CheckMpeg4();
        }
        CheckPicture(vst, colourTold);
        CheckTiming();
    }
    if (ast) CheckSound(ast);
}

}  // namespace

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
        if (l.indication < 1 || l.indication > 6) continue;
        if (mbs <= l.maxFs && mbs * fps <= l.maxMbps * 1.001 && kbps <= l.maxBrKbps) return l.indication;
    }
    return 0;
}

DevicePromise AnyDevicePromise() {
    DevicePromise p;
    p.container = kAnyDeviceKind;
    p.videoCodec = kAnyDeviceKind;
    p.audioCodec = kAnyDeviceKind;
    return p;
}

DeviceCheck CheckDevice(const std::string& path, const DevicePromise& promise) {
    DeviceCheck result;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) {
        result.problems.push_back("the file cannot be read");
        return result;
    }
    if (avformat_find_stream_info(ic, nullptr) < 0) {
        avformat_close_input(&ic);
        result.problems.push_back("the file cannot be read");
        return result;
    }
    result.readable = true;
    Checker(promise, &result).Run(ic);
    avformat_close_input(&ic);
    result.fits = result.problems.empty();
    return result;
}
