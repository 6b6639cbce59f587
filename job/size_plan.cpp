#include "size_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>
#include <vector>

#include "output_plan.h"
#include "run_controller.h"
#include "settings_table.h"
#include "size_trial.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace {

// The first file aims this far below the maximum: two-pass encoders land
// within a percent or two, the sound within a few.
constexpr double kFirstAim = 0.96;
// A corrected file aims from what the first one really spent.
constexpr double kCorrectedAim = 0.97;

// Bits per pixel of one picture: below "sensible" a smaller picture looks
// better; below "least" no picture is worth looking at.
struct RateFloor {
    const char* codec;
    double sensibleBpp;
    double leastBpp;
};
constexpr RateFloor kRateFloors[] = {
    {"h264", 0.05, 0.012},
    {"hevc", 0.035, 0.008},
    // Their coarsest quantizer spends about 0.04 bits a pixel on a plain picture.
    {"mpeg4", 0.08, 0.05},
    {"wmv2", 0.08, 0.05},
};
constexpr int kLeastVideoKbps = 32;

// The lowest sound rate that still sounds right, per channel pair.
double SoundFloorKbps(const std::string& audioCodec, int channels) {
    if (audioCodec == "wmav2") return 48;
    return channels >= 2 ? 64 : 32;
}

// Smaller screens a fitted profile steps down to, long side first.
struct Box {
    int longSide, shortSide;
};
constexpr Box kSmallerScreens[] = {{854, 480}, {640, 360}};

const RateFloor& FloorOf(const std::string& codec) {
    for (const RateFloor& f : kRateFloors)
        if (codec == f.codec) return f;
    return kRateFloors[2];
}

std::string Format(const char* format, double a, double b = 0, double c = 0) {
    char text[256];
    snprintf(text, sizeof text, format, a, b, c);
    return text;
}

std::string LengthText(double seconds) {
    const int64_t s = std::max<int64_t>(0, static_cast<int64_t>(seconds));
    char text[64];
    if (s >= 3600)
        snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(s / 3600),
                 static_cast<long long>(s % 3600 / 60));
    else if (s >= 60)
        snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(s / 60),
                 static_cast<long long>(s % 60));
    else
        snprintf(text, sizeof text, "%.1f s", std::max(0.0, seconds));
    return text;
}

// ---- Muxing into nothing ------------------------------------------------------

struct CountingSink {
    int64_t position = 0;
    int64_t size = 0;
};

int CountWrite(void* opaque, uint8_t*, int size) {
    auto* sink = static_cast<CountingSink*>(opaque);
    sink->position += size;
    sink->size = std::max(sink->size, sink->position);
    return size;
}

int64_t CountSeek(void* opaque, int64_t offset, int whence) {
    auto* sink = static_cast<CountingSink*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            sink->position = offset;
            break;
        case SEEK_CUR:
            sink->position += offset;
            break;
        case SEEK_END:
            sink->position = sink->size + offset;
            break;
        case AVSEEK_SIZE:
            return sink->size;
        default:
            return -1;
    }
    return sink->position;
}

int SampleRateIndex(int rate) {
    static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (int i = 0; i < 12; ++i)
        if (kRates[i] == rate) return i;
    return 4;
}

bool SetExtradata(AVCodecParameters* par, const std::vector<uint8_t>& bytes) {
    par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return false;
    memcpy(par->extradata, bytes.data(), bytes.size());
    par->extradata_size = static_cast<int>(bytes.size());
    return true;
}

// One packet to mux into nothing, in its stream's time base.
struct CountedPacket {
    bool video = false;
    int64_t pts = 0, dts = 0, duration = 0;
    int size = 0;
    bool key = false;
};

// Total bytes the muxer writes for these packets, and the packets' own
// bytes. The shape gives the streams; the packets come in the order they
// are to be written.
bool MuxIntoNothing(const MuxShape& shape, AVRational videoTimeBase, AVRational audioTimeBase,
                    const std::vector<CountedPacket>& packets, int64_t* total, int64_t* payload) {
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, shape.container.c_str(), nullptr) < 0 || !oc) return false;
    CountingSink sink;
    constexpr int kBufferSize = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, kBufferSize, 1, &sink, nullptr, CountWrite, CountSeek) : nullptr;
    bool ok = io != nullptr;
    if (!io) av_free(buffer);
    oc->pb = io;
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (ok && !shape.title.empty()) ok = av_dict_set(&oc->metadata, "title", shape.title.c_str(), 0) >= 0;

    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    const bool asf = shape.container == "asf";
    if (ok && !shape.videoCodec.empty() && shape.framesPerSecond > 0) {
        video = avformat_new_stream(oc, nullptr);
        ok = video != nullptr;
        if (ok) {
            AVCodecParameters* par = video->codecpar;
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            // The sample tables do not depend on the codec: an MPEG-4 track
            // needs no parameter sets made up for it.
            par->codec_id = asf ? AV_CODEC_ID_WMV2 : AV_CODEC_ID_MPEG4;
            par->width = std::max(16, shape.width);
            par->height = std::max(16, shape.height);
            par->bit_rate = shape.videoBitsPerSecond;
            if (shape.videoExtradataBytes > 0)
                ok = SetExtradata(par, std::vector<uint8_t>(static_cast<size_t>(shape.videoExtradataBytes), 0));
            else if (asf)
                ok = SetExtradata(par, {0x4f, 0x03, 0x00, 0x00});
            video->time_base = videoTimeBase;
        }
    }
    if (ok && !shape.audioCodec.empty() && shape.sampleRate > 0 && shape.samplesPerPacket > 0) {
        audio = avformat_new_stream(oc, nullptr);
        ok = audio != nullptr;
        if (ok) {
            AVCodecParameters* par = audio->codecpar;
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->sample_rate = shape.sampleRate;
            av_channel_layout_default(&par->ch_layout, std::max(1, shape.channels));
            par->bit_rate = shape.audioBitsPerSecond;
            par->frame_size = shape.samplesPerPacket;
            if (asf) {
                par->codec_id = AV_CODEC_ID_WMAV2;
                par->block_align = static_cast<int>(
                    std::max<int64_t>(1, shape.audioBitsPerSecond * shape.samplesPerPacket / 8 / shape.sampleRate));
                ok = SetExtradata(par, {0, 0, 0, 0, 0x01, 0x00, 0, 0, 0, 0});
            } else {
                par->codec_id = AV_CODEC_ID_AAC;
                const int index = SampleRateIndex(shape.sampleRate);
                const int ch = std::clamp(shape.channels, 1, 7);
                ok = SetExtradata(par, {static_cast<uint8_t>((2 << 3) | (index >> 1)),
                                        static_cast<uint8_t>(((index & 1) << 7) | (ch << 3))});
            }
            audio->time_base = audioTimeBase;
        }
    }
    ok = ok && (video || audio) && avformat_write_header(oc, nullptr) >= 0;

    int64_t sent = 0;
    if (ok) {
        AVPacket* pkt = av_packet_alloc();
        ok = pkt != nullptr;
        for (const CountedPacket& c : packets) {
            AVStream* st = c.video ? video : audio;
            if (!ok || !st) continue;
            if (av_new_packet(pkt, std::max(1, c.size)) < 0) {
                ok = false;
                break;
            }
            // Zeros: a muxer that looks into a packet finds no header in it.
            memset(pkt->data, 0, pkt->size);
            pkt->pts = c.pts;
            pkt->dts = c.dts;
            pkt->duration = c.duration;
            pkt->stream_index = st->index;
            if (c.key) pkt->flags |= AV_PKT_FLAG_KEY;
            av_packet_rescale_ts(pkt, c.video ? videoTimeBase : audioTimeBase, st->time_base);
            sent += pkt->size;
            ok = av_interleaved_write_frame(oc, pkt) >= 0;
        }
        av_packet_free(&pkt);
        ok = ok && av_write_trailer(oc) >= 0;
    }
    if (io) {
        // A flush failure changes nothing: the sink only counts.
        avio_flush(io);
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    oc->pb = nullptr;
    avformat_free_context(oc);
    *total = sink.size;
    *payload = sent;
    return ok;
}

// `seconds` of packets of the planned rates: a key picture every two
// seconds, B-frames' reordering when the shape has it, and sizes that differ
// by a byte from packet to packet, as real ones differ: MP4 keeps a single
// size for a track whose packets all have it.
bool MuxIntoNothing(const MuxShape& shape, double seconds, int64_t* total, int64_t* payload) {
    constexpr AVRational kVideoTimeBase{1, 90000};
    const AVRational audioTimeBase{1, std::max(1, shape.sampleRate)};
    const bool video = !shape.videoCodec.empty() && shape.framesPerSecond > 0;
    const bool audio = !shape.audioCodec.empty() && shape.sampleRate > 0 && shape.samplesPerPacket > 0;
    std::vector<CountedPacket> packets;
    const double frameSeconds = video ? 1.0 / shape.framesPerSecond : 0;
    const double audioSeconds = audio ? static_cast<double>(shape.samplesPerPacket) / shape.sampleRate : 0;
    const int videoBytes =
        video ? static_cast<int>(std::max<double>(1, shape.videoBitsPerSecond / 8.0 * frameSeconds)) : 0;
    const int audioBytes =
        audio ? static_cast<int>(std::max<double>(1, shape.audioBitsPerSecond / 8.0 * audioSeconds)) : 0;
    const int keyInterval = std::max(1, static_cast<int>(std::lround(shape.framesPerSecond * 2)));
    const int64_t dur = video ? std::max<int64_t>(1, std::llround(frameSeconds * kVideoTimeBase.den)) : 0;
    for (int64_t v = 0, a = 0;;) {
        const double vt = video ? v * frameSeconds : 1e300;
        const double at = audio ? a * audioSeconds : 1e300;
        if (std::min(vt, at) >= seconds) break;
        CountedPacket c;
        if (vt <= at) {
            // Decode order: every third picture shown two later, as B-frames are.
            const int64_t shift = shape.reordered ? (v % 3 == 0 ? 2 : -1) + 1 : 0;
            c.video = true;
            c.dts = v * dur;
            c.pts = std::max(c.dts, (v + shift) * dur);
            c.duration = dur;
            c.size = videoBytes + static_cast<int>(v % 2);
            c.key = v % keyInterval == 0;
            ++v;
        } else {
            c.pts = c.dts = a * shape.samplesPerPacket;
            c.duration = shape.samplesPerPacket;
            c.size = audioBytes + static_cast<int>(a % 2);
            c.key = true;
            ++a;
        }
        packets.push_back(c);
    }
    return MuxIntoNothing(shape, kVideoTimeBase, audioTimeBase, packets, total, payload);
}

struct Overhead {
    double fixedBytes = 0, bytesPerSecond = 0;
};

using OverheadShapeKey = std::tuple<std::string, int64_t, int64_t, int64_t, int64_t, int64_t, bool, int64_t>;
std::mutex overheadMutex;
std::map<OverheadShapeKey, Overhead> overheads;
std::map<std::tuple<OverheadShapeKey, double>, int64_t> shortOverheads;

// The spans the overhead is measured over.
constexpr double kOverheadShortSeconds = 4, kOverheadLongSeconds = 16;

OverheadShapeKey OverheadKey(const MuxShape& shape) {
    // Packet sizes within a few percent share one measurement.
    auto bucket = [](int64_t v) { return v <= 0 ? 0 : static_cast<int64_t>(std::lround(std::log(v) * 20)); };
    return std::make_tuple(
        shape.container + "|" + shape.videoCodec + "|" + shape.audioCodec, std::llround(shape.framesPerSecond * 1000),
        bucket(shape.videoBitsPerSecond), int64_t{shape.sampleRate} * 16 + shape.channels,
        bucket(shape.audioBitsPerSecond), int64_t{shape.samplesPerPacket}, shape.reordered,
        // The bytes every file has: its title and the encoder's headers.
        static_cast<int64_t>(shape.title.size()) * 1000000 + std::max(-1, shape.videoExtradataBytes));
}

// Two spans give the bytes every file has and those that grow with its length.
Overhead MeasureOverhead(const MuxShape& shape) {
    const OverheadShapeKey key = OverheadKey(shape);
    {
        std::lock_guard<std::mutex> lock(overheadMutex);
        if (auto it = overheads.find(key); it != overheads.end()) return it->second;
    }
    constexpr double kShort = kOverheadShortSeconds, kLong = kOverheadLongSeconds;
    int64_t t1 = 0, p1 = 0, t2 = 0, p2 = 0;
    Overhead o;
    if (MuxIntoNothing(shape, kShort, &t1, &p1) && MuxIntoNothing(shape, kLong, &t2, &p2)) {
        const double e1 = static_cast<double>(t1 - p1), e2 = static_cast<double>(t2 - p2);
        o.bytesPerSecond = std::max(0.0, (e2 - e1) / (kLong - kShort));
        o.fixedBytes = std::max(0.0, e1 - o.bytesPerSecond * kShort);
    } else {
        // A container the libraries cannot write counts by its packets alone;
        // the file is checked after it is made anyway.
        o.bytesPerSecond = 0;
        o.fixedBytes = 4096;
    }
    std::lock_guard<std::mutex> lock(overheadMutex);
    overheads[key] = o;
    return o;
}

struct AudioRateKey {
    std::string encoder;
    int rate, channels;
    int64_t bits;
    bool operator<(const AudioRateKey& o) const {
        return std::tie(encoder, rate, channels, bits) < std::tie(o.encoder, o.rate, o.channels, o.bits);
    }
};
struct AudioRate {
    bool ok = false;
    double kbps = 0;
    int samples = 0;
};
std::mutex audioMutex;
std::map<AudioRateKey, AudioRate> audioRates;

// ---- The plan --------------------------------------------------------------------

const char* EncoderName(const std::string& encoder) {
    // The engine's own alias for the AAC encoder.
    return encoder == "libfaac" ? "aac" : encoder.c_str();
}

struct Shape {
    MuxShape mux;
    double audioKbps = 0;  // what the encoder really spends
    bool audio = false, video = false;
    // The sound was tried: audioKbps is what it takes a second (all of a
    // short source, its first and last packets included; runs of a long one).
    bool soundTried = false;
};

// The sound as the job will make it.
Shape ShapeOf(const OutputSettings& s, const ConversionJob& job, const OutputPlan& plan, const MediaInfo& source) {
    Shape shape;
    shape.mux.container = ContainerForExtension(ExtensionFor(s));
    shape.video = !plan.promise.videoCodec.empty() && source.hasVideo;
    if (shape.video) {
        shape.mux.videoCodec = plan.promise.videoCodec;
        shape.mux.framesPerSecond = job.frameRate > 0 ? job.frameRate : (source.frameRate > 0 ? source.frameRate : 25);
        shape.mux.width = job.frameWidth;
        shape.mux.height = job.frameHeight;
        // Main and High H.264 and HEVC order pictures with B-frames.
        shape.mux.reordered = (plan.promise.videoCodec == "h264" && job.videoProfile != "baseline" && job.coder != 0) ||
                              plan.promise.videoCodec == "hevc";
    }
    shape.audio = !plan.promise.audioCodec.empty() && source.hasAudio && job.disableAudio <= 0;
    if (shape.audio) {
        shape.mux.audioCodec = plan.promise.audioCodec;
        shape.mux.sampleRate = job.audioSampleRate > 0 ? job.audioSampleRate : 44100;
        shape.mux.channels = job.audioChannels > 0 ? job.audioChannels : 2;
        const std::string encoder = !job.audioCodec.empty() ? job.audioCodec : plan.promise.audioCodec;
        const double asked = job.audioBitrateKbps > 0 ? job.audioBitrateKbps : 128;
        double actual = asked;
        int samples = plan.promise.audioCodec == "wmav2" ? 2048 : 1024;
        // WMA spends whole blocks; the AAC encoder keeps the rate asked, a
        // packet for 1024 samples.
        if (plan.promise.audioCodec == "wmav2")
            AudioEncoderRate(encoder, shape.mux.sampleRate, shape.mux.channels, asked, &actual, &samples);
        shape.audioKbps = actual;
        shape.mux.audioBitsPerSecond = std::llround(actual * 1000);
        shape.mux.samplesPerPacket = samples;
    }
    return shape;
}

int64_t BytesOf(double kbps, double seconds) { return std::llround(kbps * 1000 / 8 * seconds); }

// The sound's bytes: whole packets, and the ones an encoder adds at the
// ends (AAC's priming packet and the last, partly filled one).
int64_t SoundBytes(const Shape& shape, double seconds) {
    if (!shape.audio) return 0;
    if (shape.soundTried) return BytesOf(shape.audioKbps, seconds);
    const int spp = std::max(1, shape.mux.samplesPerPacket);
    const double packets = std::ceil(seconds * shape.mux.sampleRate / spp) + (shape.mux.audioCodec == "aac" ? 2 : 1);
    return std::llround(packets * shape.audioKbps * 1000 / 8 * spp / std::max(1, shape.mux.sampleRate));
}

// The file's size at these rates.
int64_t FileBytes(Shape shape, int videoKbps, double seconds, int64_t* overhead) {
    shape.mux.videoBitsPerSecond = int64_t{videoKbps} * 1000;
    *overhead = ContainerOverheadBytes(shape.mux, seconds);
    return (shape.video ? BytesOf(videoKbps, seconds) : 0) + SoundBytes(shape, seconds) + *overhead;
}

// The video rate that fills `bytes`, found from the overhead at that rate.
int VideoKbpsFor(const Shape& shape, int64_t bytes, double seconds) {
    if (seconds <= 0) return 0;
    double kbps = 0;
    for (int round = 0; round < 3; ++round) {
        int64_t overhead = 0;
        FileBytes(shape, std::max(1, static_cast<int>(kbps)), seconds, &overhead);
        const double left = static_cast<double>(bytes - overhead - SoundBytes(shape, seconds));
        kbps = left * 8 / 1000 / seconds;
        if (kbps <= 0) return 0;
    }
    return static_cast<int>(std::floor(kbps));
}

// How a one-pass rate control spends against what the encoder spends at its
// finest quantizer on the same pictures (the trial): the share of that it
// reaches, and how softly an asked rate near it bends (0: not at all, the
// lesser of the two). Read off the real sample set: the WMV encoder's
// control rarely stays at its floor.
struct SpendingHabit {
    const char* encoder;
    double ofFloor;
    double knee;
};
constexpr SpendingHabit kHabits[] = {
    {"wmv2", 1.0, 3}, {"mpeg4", 0.95, 2}, {"libxvid", 0.95, 2}, {"libx264", 1.0, 4}, {"libx265", 1.1, 0},
};
const SpendingHabit& HabitOf(const std::string& encoder) {
    static constexpr SpendingHabit kOthers = {"", 1.0, 0};
    for (const SpendingHabit& h : kHabits)
        if (encoder == h.encoder) return h;
    return kOthers;
}

// How near a part's end may stand to the source's end and still be the whole.
constexpr double kWholeSlackSeconds = 0.05;

// The file's bytes from the rehearsals' own packets: all of them for the
// whole source, else those shown within [start, start + seconds), moved to
// start at 0 as the run's are. Either stream may be missing.
bool RehearsedFileBytes(const MuxShape& shape, const RehearsedStream* video, const RehearsedStream* audio, double start,
                        double seconds, bool whole, int64_t* total, int64_t* payload, int64_t* videoBytes,
                        int64_t* audioBytes) {
    *videoBytes = *audioBytes = 0;
    std::vector<std::pair<double, CountedPacket>> timed;  // by the time they are written
    const auto add = [&](const RehearsedStream* stream, bool isVideo, int64_t* bytes) {
        if (!stream) return;
        const AVRational tb{stream->timeBaseNum, stream->timeBaseDen};
        const int64_t shift = whole ? 0 : av_rescale_q(std::llround(start * 1e6), AV_TIME_BASE_Q, tb);
        for (const TrialPacket& p : stream->packets) {
            const double shown = p.pts * av_q2d(tb);
            if (!whole && (shown < start || shown >= start + seconds)) continue;
            CountedPacket c;
            c.video = isVideo;
            c.pts = p.pts - shift;
            c.dts = p.dts - shift;
            c.duration = p.duration;
            c.size = p.size;
            c.key = p.key;
            *bytes += p.size;
            timed.emplace_back(c.dts * av_q2d(tb), c);
        }
    };
    add(video, true, videoBytes);
    add(audio, false, audioBytes);
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CountedPacket> packets;
    packets.reserve(timed.size());
    for (const auto& t : timed) packets.push_back(t.second);
    MuxShape streams = shape;
    if (!video) streams.videoCodec.clear();
    if (!audio) streams.audioCodec.clear();
    if (video) streams.videoExtradataBytes = video->extradataBytes;
    const AVRational videoTb = video ? AVRational{video->timeBaseNum, video->timeBaseDen} : AVRational{1, 90000};
    const AVRational audioTb =
        audio ? AVRational{audio->timeBaseNum, audio->timeBaseDen} : AVRational{1, std::max(1, shape.sampleRate)};
    return MuxIntoNothing(streams, videoTb, audioTb, packets, total, payload);
}

void ResetPlanWords(ConversionJob& job) {
    job.padTop = job.padBottom = job.padLeft = job.padRight = -1;
    job.pixelFormat.clear();
    job.videoProfile.clear();
    job.videoTag.clear();
    job.scaler.clear();
    job.x265Params.clear();
}

// The sound lowered to its floor when it would take more than a third of the size.
void HoldSound(const OutputSettings& s, ConversionJob& job, OutputPlan& plan, const MediaInfo& source, double seconds,
               int64_t maxBytes) {
    Shape shape = ShapeOf(s, job, plan, source);
    if (!shape.audio) return;
    const double floor = SoundFloorKbps(shape.mux.audioCodec, shape.mux.channels);
    if (SoundBytes(shape, seconds) * 3 <= maxBytes || shape.audioKbps <= floor + 0.5) return;
    job.audioBitrateKbps = floor;
    plan.notes.push_back("the sound would take more than a third of the " + SizeText(maxBytes) + ": it is lowered to " +
                         Format("%.0f kbit/s", floor));
}

void Estimate(const OutputSettings& s, const MediaInfo& source, double seconds, const ConversionJob& job,
              OutputPlan& plan) {
    SizePlan& size = plan.size;
    size.seconds = seconds;
    const Shape shape = ShapeOf(s, job, plan, source);
    const bool x264 = job.videoCodec == "libx264" || job.videoCodec == "libx265";
    // Without a rate these encoders keep a quality, not a size.
    size.known = seconds > 0 && (!shape.video || job.videoBitrateKbps > 0 || !x264);
    size.videoKbps = shape.video ? (job.videoBitrateKbps > 0 ? job.videoBitrateKbps : 200) : 0;
    size.audioKbps = shape.audio ? shape.audioKbps : 0;
    if (seconds > 0) size.bytes = FileBytes(shape, size.videoKbps, seconds, &size.overheadBytes);
}

}  // namespace

bool AudioEncoderRate(const std::string& encoder, int sampleRate, int channels, double askedKbps, double* actualKbps,
                      int* samplesPerPacket) {
    const AudioRateKey key{EncoderName(encoder), sampleRate, channels, std::llround(askedKbps * 1000)};
    {
        std::lock_guard<std::mutex> lock(audioMutex);
        if (auto it = audioRates.find(key); it != audioRates.end()) {
            if (it->second.ok) *actualKbps = it->second.kbps, *samplesPerPacket = it->second.samples;
            return it->second.ok;
        }
    }
    AudioRate r;
    const AVCodec* codec = avcodec_find_encoder_by_name(key.encoder.c_str());
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (c) {
        c->sample_rate = sampleRate;
        av_channel_layout_default(&c->ch_layout, std::max(1, channels));
        c->bit_rate = key.bits;
        c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        c->time_base = AVRational{1, sampleRate};
        if (avcodec_open2(c, codec, nullptr) >= 0) {
            r.ok = true;
            r.samples = c->frame_size > 0 ? c->frame_size : 1024;
            r.kbps = c->bit_rate > 0 ? c->bit_rate / 1000.0 : askedKbps;
        }
        avcodec_free_context(&c);
    }
    std::lock_guard<std::mutex> lock(audioMutex);
    audioRates[key] = r;
    if (r.ok) *actualKbps = r.kbps, *samplesPerPacket = r.samples;
    return r.ok;
}

int64_t ContainerOverheadBytes(const MuxShape& shape, double seconds) {
    // A part shorter than the spans measured is muxed as it is: ASF's fixed
    // packets make a file of a fraction of a second no straight line.
    if (seconds > 0 && seconds < kOverheadShortSeconds) {
        const double rounded = std::ceil(seconds * 100) / 100;
        const auto key = std::make_tuple(OverheadKey(shape), rounded);
        {
            std::lock_guard<std::mutex> lock(overheadMutex);
            if (auto it = shortOverheads.find(key); it != shortOverheads.end()) return it->second;
        }
        int64_t total = 0, payload = 0;
        if (MuxIntoNothing(shape, rounded, &total, &payload)) {
            const int64_t bytes = std::max<int64_t>(0, total - payload);
            std::lock_guard<std::mutex> lock(overheadMutex);
            shortOverheads[key] = bytes;
            return bytes;
        }
    }
    const Overhead o = MeasureOverhead(shape);
    return std::llround(o.fixedBytes + o.bytesPerSecond * std::max(0.0, seconds));
}

bool HasTwoPasses(const std::string& encoder) {
    // The WMV encoder's second pass is not used: when the rate is too low for
    // its coarsest quantizer the libraries' rate control fails to set up and
    // then frees its own state twice, which ends the process. One pass and
    // the corrections keep its size.
    return encoder == "libx264" || encoder == "libxvid";
}

int CorrectedVideoKbps(int videoKbps, int64_t madeVideoBytes, int64_t madeOtherBytes, int64_t targetBytes) {
    if (madeVideoBytes <= 0 || videoKbps <= 0) return videoKbps;
    const double room = static_cast<double>(targetBytes - madeOtherBytes);
    if (room <= 0) return 1;
    return std::max(1, static_cast<int>(std::floor(videoKbps * room / static_cast<double>(madeVideoBytes))));
}

bool StreamBytes(const std::string& path, int64_t* videoBytes, int64_t* audioBytes) {
    *videoBytes = *audioBytes = 0;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return false;
    AVPacket* pkt = av_packet_alloc();
    bool ok = pkt && avformat_find_stream_info(ic, nullptr) >= 0;
    while (ok && av_read_frame(ic, pkt) >= 0) {
        const AVMediaType type = ic->streams[pkt->stream_index]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO) *videoBytes += pkt->size;
        if (type == AVMEDIA_TYPE_AUDIO) *audioBytes += pkt->size;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return ok;
}

void EstimateFromSource(const std::string& sourcePath, const OutputSettings& settings, const MediaInfo& source,
                        const ConversionJob& job, OutputPlan& plan, double startSeconds, SizeTrial use) {
    SizePlan& size = plan.size;
    if (!size.known || size.refused || size.seconds <= 0) return;
    Shape shape = ShapeOf(settings, job, plan, source);
    shape.mux.title = SourceBaseName(sourcePath);
    bool changed = false;
    // A maximum size is kept by two passes and corrections, not by what one
    // pass would spend: only a still picture's floor tells it more.
    const bool rehearse = size.maxBytes == 0;

    // The sound's trial runs beside the pictures' where a thread can be had:
    // an hour's estimate keeps within half a second.
    const bool trySound = rehearse && shape.audio && source.lengthSeconds > 0;
    SoundTrialShape sound;
    sound.encoder = !job.audioCodec.empty() ? job.audioCodec : plan.promise.audioCodec;
    sound.sampleRate = shape.mux.sampleRate;
    sound.channels = shape.mux.channels;
    sound.kbps = job.audioBitrateKbps > 0 ? job.audioBitrateKbps : 128;
    sound.sourceSeconds = source.lengthSeconds;
    std::future<double> soundTrial;
    if (trySound && use == SizeTrial::Run) {
        try {
            soundTrial = std::async(std::launch::async, [&] { return TrialSoundKbps(sourcePath, sound); });
        } catch (const std::system_error&) {
            // No thread to be had: it runs after the pictures' instead.
        }
    }

    int videoKbps = size.videoKbps;
    std::shared_ptr<const RehearsedStream> picturePackets;
    if (shape.video && videoKbps > 0) {
        TrialShape trial;
        trial.framesPerSecond = shape.mux.framesPerSecond;
        trial.sourceSeconds = source.lengthSeconds;
        trial.width =
            (job.frameWidth > 0 ? job.frameWidth : source.width) + std::max(0, job.padLeft) + std::max(0, job.padRight);
        trial.height = (job.frameHeight > 0 ? job.frameHeight : source.height) + std::max(0, job.padTop) +
                       std::max(0, job.padBottom);
        trial.container = shape.mux.container;
        trial.rehearse = rehearse && MayRehearse(job, trial);
        const double tried = use == SizeTrial::Run ? TrialVideoKbps(sourcePath, job, trial)
                                                   : KnownTrialVideoKbps(sourcePath, job, trial);
        if (tried == kTrialNotKnownYet) size.trialPending = true;
        if (tried >= 0 && trial.rehearse) {
            videoKbps = static_cast<int>(std::lround(tried));
            picturePackets = RehearsedPictures(sourcePath, job, trial);
        } else if (tried >= 0) {
            shape.mux.videoExtradataBytes = TrialHeaderBytes(sourcePath, job, trial);
            changed = changed || shape.mux.videoExtradataBytes > 0;
            const SpendingHabit& habit = HabitOf(job.videoCodec);
            const double most = tried * habit.ofFloor;
            const double asked = videoKbps;
            const double spent = most <= 0        ? 0
                                 : habit.knee > 0 ? std::pow(std::pow(asked, -habit.knee) + std::pow(most, -habit.knee),
                                                             -1.0 / habit.knee)
                                                  : std::min(asked, most);
            if (spent < asked) videoKbps = static_cast<int>(std::floor(spent));
        }
        changed = changed || videoKbps != size.videoKbps;
    }

    std::shared_ptr<const RehearsedStream> soundPackets;
    if (trySound) {
        const double tried = soundTrial.valid()      ? soundTrial.get()
                             : use == SizeTrial::Run ? TrialSoundKbps(sourcePath, sound)
                                                     : KnownTrialSoundKbps(sourcePath, sound);
        if (tried == kTrialNotKnownYet) size.trialPending = true;
        if (tried >= 0) {
            shape.audioKbps = tried;
            shape.soundTried = true;
            size.audioKbps = tried;
            changed = true;
            soundPackets = RehearsedSound(sourcePath, sound);
        }
    }
    if (!changed) return;
    size.videoKbps = videoKbps;
    // Every stream rehearsed: its own packets muxed as the run will mux them.
    if ((!shape.video || picturePackets) && (!shape.audio || soundPackets)) {
        const bool whole = startSeconds <= 0 && size.seconds >= source.lengthSeconds - kWholeSlackSeconds;
        int64_t total = 0, payload = 0, videoBytes = 0, audioBytes = 0;
        if (RehearsedFileBytes(shape.mux, picturePackets.get(), soundPackets.get(), std::max(0.0, startSeconds),
                               size.seconds, whole, &total, &payload, &videoBytes, &audioBytes)) {
            size.bytes = total;
            size.overheadBytes = total - payload;
            size.videoKbps = static_cast<int>(std::lround(videoBytes * 8 / size.seconds / 1000));
            size.audioKbps = audioBytes * 8 / size.seconds / 1000;
            return;
        }
    }
    size.bytes = FileBytes(shape, size.videoKbps, size.seconds, &size.overheadBytes);
}

std::string EstimateText(const SizePlan& size) {
    if (!size.known || size.bytes <= 0) return "unknown";
    return "about " + SizeText(size.bytes);
}

OutputPlan PlanOutputForPart(const OutputSettings& settings, const MediaInfo& source, double seconds,
                             ConversionJob& job) {
    OutputPlan plan = PlanOutput(settings, source, job);
    if (settings.max_size <= 0) {
        Estimate(settings, source, seconds, job, plan);
        return plan;
    }
    const int64_t maxBytes = std::llround(settings.max_size * 1e6);
    const int64_t aim = std::llround(maxBytes * kFirstAim);
    if (seconds <= 0) {
        // Nothing to share the size over (a single picture, a stream
        // without times): the profile's own rate, and the finished file is
        // still held to the maximum and made again smaller when over it.
        SizePlan& size = plan.size;
        size.maxBytes = maxBytes;
        size.cap = SizeCap::Profile;
        size.capKbps = job.videoBitrateKbps;
        size.ceilingKbps = job.videoBitrateKbps;
        size.ceilingKind = SizeCap::Profile;
        plan.notes.push_back(
            "the length of the source cannot be told: the file is made at the profile's own rate "
            "and kept only if it fits in " +
            SizeText(maxBytes));
        return plan;
    }

    // Fitted screens may step down to a smaller one when the rate is thin
    // for the profile's own.
    std::vector<Box> screens;
    const bool fitted = settings.fit == "fit" && settings.width > 0 && settings.height > 0;
    const int profileLong = std::max(settings.width, settings.height);
    const int profileShort = std::min(settings.width, settings.height);
    screens.push_back({profileLong, profileShort});
    if (fitted)
        for (const Box& b : kSmallerScreens)
            if (b.longSide < profileLong) screens.push_back(b);

    for (size_t k = 0; k < screens.size(); ++k) {
        OutputSettings s = settings;
        if (fitted) {
            const bool portrait = settings.height > settings.width;
            s.width = portrait ? screens[k].shortSide : screens[k].longSide;
            s.height = portrait ? screens[k].longSide : screens[k].shortSide;
        }
        ResetPlanWords(job);
        plan = PlanOutput(s, source, job);
        HoldSound(s, job, plan, source, seconds, maxBytes);
        SizePlan& size = plan.size;
        size.maxBytes = maxBytes;
        size.seconds = seconds;
        const Shape shape = ShapeOf(s, job, plan, source);
        size.audioKbps = shape.audio ? shape.audioKbps : 0;

        if (!shape.video) {
            // Sound alone: its rate is all there is to choose.
            size.bytes = FileBytes(shape, 0, seconds, &size.overheadBytes);
            size.known = true;
            if (size.bytes > maxBytes) {
                const double perSecond = shape.audioKbps * 1000 / 8 + static_cast<double>(size.overheadBytes) / seconds;
                size.refused = true;
                size.refusal = "the sound alone takes " + SizeText(size.bytes) + ", more than the " +
                               SizeText(maxBytes) + " allowed: at most " + LengthText(maxBytes * 0.98 / perSecond) +
                               " of this source fits at this size with these settings";
            } else if (size.bytes < maxBytes * 9 / 10) {
                size.cap = SizeCap::Profile;
                size.capKbps = static_cast<int>(shape.audioKbps);
            }
            return plan;
        }

        const RateFloor& floor = FloorOf(shape.mux.videoCodec);
        const double pixelsPerSecond =
            std::max(1.0, static_cast<double>(std::max(1, job.frameWidth)) * std::max(1, job.frameHeight) *
                              std::max(1.0, shape.mux.framesPerSecond));
        const int least =
            std::max(kLeastVideoKbps, static_cast<int>(std::ceil(floor.leastBpp * pixelsPerSecond / 1000)));
        const int sensible = static_cast<int>(std::ceil(floor.sensibleBpp * pixelsPerSecond / 1000));
        int kbps = VideoKbpsFor(shape, aim, seconds);
        const bool last = k + 1 == screens.size();
        if (!last && kbps < sensible) continue;
        if (kbps < least) {
            // How long a part fits at the least rates, sound at its floor.
            Shape lowest = shape;
            if (lowest.audio) {
                const double soundFloor = SoundFloorKbps(lowest.mux.audioCodec, lowest.mux.channels);
                lowest.audioKbps = std::min(lowest.audioKbps, soundFloor);
                lowest.mux.audioBitsPerSecond = std::llround(lowest.audioKbps * 1000);
            }
            double fits = 0;
            for (double lo = 0, hi = seconds, i = 0; i < 40; ++i) {
                const double mid = (lo + hi) / 2;
                int64_t overhead = 0;
                if (FileBytes(lowest, least, mid, &overhead) <= aim)
                    lo = fits = mid;
                else
                    hi = mid;
            }
            size.refused = true;
            size.known = false;
            size.refusal = "a part of " + LengthText(seconds) + " does not fit in " + SizeText(maxBytes) +
                           " with these settings: at most " + LengthText(fits) +
                           " of this source fits at this size (the picture at " + std::to_string(least) +
                           " kbit/s, the least worth watching" +
                           (lowest.audio ? ", the sound at " + Format("%.0f kbit/s", lowest.audioKbps) : "") + ")";
            return plan;
        }

        // The profile's own rate (for the picture kept) and the level's are ceilings.
        const int own = job.videoBitrateKbps > 0 ? job.videoBitrateKbps : 0;
        if (own > 0) {
            size.ceilingKbps = own;
            size.ceilingKind = SizeCap::Profile;
        }
        if (job.maxRateKbps > 0 && (size.ceilingKbps == 0 || job.maxRateKbps < size.ceilingKbps)) {
            size.ceilingKbps = job.maxRateKbps;
            size.ceilingKind = SizeCap::Level;
        }
        if (own > 0 && kbps > own) {
            kbps = own;
            size.cap = SizeCap::Profile;
            size.capKbps = own;
        }
        if (job.maxRateKbps > 0 && kbps > job.maxRateKbps) {
            kbps = job.maxRateKbps;
            size.cap = SizeCap::Level;
            size.capKbps = job.maxRateKbps;
        }
        job.videoBitrateKbps = kbps;
        if (job.videoCodec == "wmv2") job.bitrateToleranceKbps = std::max(1, kbps / 12);
        plan.promise.videoKbps = kbps;
        size.videoKbps = kbps;
        size.known = true;
        size.twoPass = HasTwoPasses(job.videoCodec);
        size.bytes = FileBytes(shape, kbps, seconds, &size.overheadBytes);
        if (k > 0)
            plan.notes.push_back(Format("the picture is made %.0fx%.0f so that %.0f kbit/s go a long enough way",
                                        job.frameWidth, job.frameHeight, kbps));
        if (size.cap == SizeCap::Profile)
            plan.notes.push_back("the file will take about " + SizeText(size.bytes) + " of the " + SizeText(maxBytes) +
                                 " allowed: " + Format("%.0f kbit/s", size.capKbps) +
                                 " is the most the profile uses for this picture");
        else if (size.cap == SizeCap::Level)
            plan.notes.push_back("the file will take about " + SizeText(size.bytes) + " of the " + SizeText(maxBytes) +
                                 " allowed: " + Format("%.0f kbit/s", size.capKbps) +
                                 " is the most the device's level allows");
        return plan;
    }
    return plan;
}
