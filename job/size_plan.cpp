#include "size_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "output_plan.h"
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

// Total bytes the muxer writes for `seconds` of packets, and the packets' own bytes.
bool MuxIntoNothing(const MuxShape& shape, double seconds, int64_t* total, int64_t* payload) {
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
            if (asf) ok = SetExtradata(par, {0x4f, 0x03, 0x00, 0x00});
            video->time_base = AVRational{1, 90000};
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
            audio->time_base = AVRational{1, shape.sampleRate};
        }
    }
    ok = ok && (video || audio) && avformat_write_header(oc, nullptr) >= 0;

    int64_t sent = 0;
    if (ok) {
        const double frameSeconds = video ? 1.0 / shape.framesPerSecond : 0;
        const double audioSeconds = audio ? static_cast<double>(shape.samplesPerPacket) / shape.sampleRate : 0;
        const int videoBytes =
            video ? static_cast<int>(std::max<double>(1, shape.videoBitsPerSecond / 8.0 * frameSeconds)) : 0;
        const int audioBytes =
            audio ? static_cast<int>(std::max<double>(1, shape.audioBitsPerSecond / 8.0 * audioSeconds)) : 0;
        std::vector<uint8_t> data(static_cast<size_t>(std::max(videoBytes, audioBytes)) + 1, 0);
        AVPacket* pkt = av_packet_alloc();
        ok = pkt != nullptr;
        const int keyInterval = std::max(1, static_cast<int>(std::lround(shape.framesPerSecond * 2)));
        int64_t v = 0, a = 0;
        while (ok) {
            const double vt = video ? v * frameSeconds : 1e300;
            const double at = audio ? a * audioSeconds : 1e300;
            if (std::min(vt, at) >= seconds) break;
            if (av_new_packet(pkt, vt <= at ? videoBytes : audioBytes) < 0) {
                ok = false;
                break;
            }
            if (vt <= at) {
                const AVRational tb = video->time_base;
                const int64_t dur = std::max<int64_t>(1, std::llround(frameSeconds * tb.den / tb.num));
                // Decode order: every third picture shown two later, as B-frames are.
                const int64_t shift = shape.reordered ? (v % 3 == 0 ? 2 : -1) + 1 : 0;
                pkt->dts = v * dur;
                pkt->pts = std::max(pkt->dts, (v + shift) * dur);
                pkt->duration = dur;
                pkt->stream_index = video->index;
                if (v % keyInterval == 0) pkt->flags |= AV_PKT_FLAG_KEY;
                ++v;
            } else {
                pkt->pts = pkt->dts = a * shape.samplesPerPacket;
                pkt->duration = shape.samplesPerPacket;
                pkt->stream_index = audio->index;
                pkt->flags |= AV_PKT_FLAG_KEY;
                ++a;
            }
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

struct Overhead {
    double fixedBytes = 0, bytesPerSecond = 0;
};

std::mutex overheadMutex;
std::map<std::tuple<std::string, int64_t, int64_t, int64_t, int64_t, int64_t, bool>, Overhead> overheads;

// Two spans give the bytes every file has and those that grow with its length.
Overhead MeasureOverhead(const MuxShape& shape) {
    // Packet sizes within a few percent share one measurement.
    auto bucket = [](int64_t v) { return v <= 0 ? 0 : static_cast<int64_t>(std::lround(std::log(v) * 20)); };
    const auto key = std::make_tuple(shape.container + "|" + shape.videoCodec + "|" + shape.audioCodec,
                                     std::llround(shape.framesPerSecond * 1000), bucket(shape.videoBitsPerSecond),
                                     int64_t{shape.sampleRate} * 16 + shape.channels, bucket(shape.audioBitsPerSecond),
                                     int64_t{shape.samplesPerPacket}, shape.reordered);
    {
        std::lock_guard<std::mutex> lock(overheadMutex);
        if (auto it = overheads.find(key); it != overheads.end()) return it->second;
    }
    constexpr double kShort = 4, kLong = 16;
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
        const double left =
            static_cast<double>(bytes - overhead - SoundBytes(shape, seconds));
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
    {"wmv2", 0.85, 3},
    {"mpeg4", 0.95, 2},
    {"libxvid", 0.95, 2},
    {"libx264", 1.0, 4},
    {"libx265", 1.1, 0},
};
const SpendingHabit& HabitOf(const std::string& encoder) {
    static constexpr SpendingHabit kOthers = {"", 1.0, 0};
    for (const SpendingHabit& h : kHabits)
        if (encoder == h.encoder) return h;
    return kOthers;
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

void EstimateFromPictures(const std::string& sourcePath, const OutputSettings& settings, const MediaInfo& source,
                          const ConversionJob& job, OutputPlan& plan, PictureTrial use) {
    SizePlan& size = plan.size;
    if (!size.known || size.refused || size.seconds <= 0 || size.videoKbps <= 0) return;
    const Shape shape = ShapeOf(settings, job, plan, source);
    if (!shape.video) return;
    TrialShape trial;
    trial.framesPerSecond = shape.mux.framesPerSecond;
    trial.sourceSeconds = source.lengthSeconds;
    trial.width =
        (job.frameWidth > 0 ? job.frameWidth : source.width) + std::max(0, job.padLeft) + std::max(0, job.padRight);
    trial.height =
        (job.frameHeight > 0 ? job.frameHeight : source.height) + std::max(0, job.padTop) + std::max(0, job.padBottom);
    // A maximum size is kept by two passes and corrections, not by what one
    // pass would spend.
    trial.rehearse = size.maxBytes == 0 && MayRehearse(job, trial);
    const double tried =
        use == PictureTrial::Run ? TrialVideoKbps(sourcePath, job, trial) : KnownTrialVideoKbps(sourcePath, job, trial);
    if (tried == kTrialNotKnownYet) size.picturesPending = true;
    if (tried < 0) return;
    if (trial.rehearse) {
        size.videoKbps = static_cast<int>(std::lround(tried));
        size.bytes = FileBytes(shape, size.videoKbps, size.seconds, &size.overheadBytes);
        return;
    }
    const SpendingHabit& habit = HabitOf(job.videoCodec);
    const double most = tried * habit.ofFloor;
    const double asked = size.videoKbps;
    const double spent =
        most <= 0 ? 0
        : habit.knee > 0 ? std::pow(std::pow(asked, -habit.knee) + std::pow(most, -habit.knee), -1.0 / habit.knee)
                         : std::min(asked, most);
    if (spent >= asked) return;
    size.videoKbps = static_cast<int>(std::floor(spent));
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
        plan.notes.push_back("the length of the source cannot be told: the file is made at the profile's own rate "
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
