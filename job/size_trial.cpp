#include "size_trial.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "av_handles.h"
#include "stream_facts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Runs of pictures taken across the source: enough pictures to see key
// pictures and what follows them in several places, few enough to stay well
// under half a second on an hour of 640x480 (the budget is in pictures of
// that size). A source within the budget is encoded whole.
constexpr int kRuns = 4;
constexpr double kBudgetPixels = 32.0 * 640 * 480;
constexpr int kLeastPictures = 24, kMostPictures = 240;
// A run covers at least this many of the source's own pictures, so that a
// one-picture-a-second source shows its changes, not only repeats.
constexpr int kSourcePicturesPerRun = 3;
// Reading gives up after this many packets without the run's pictures: a
// declared picture stream that holds nothing must not read an hour of sound.
constexpr int kMostPacketsPerRun = 3000;
// The finest quantizer a rate control reaches when it cannot spend its rate.
// x264 goes on down to 0 but then rarely leaves 1 to 3.
constexpr int kX264FloorQp = 2;
constexpr int kClassicFloorQ = 2;
// A rehearsal encodes every picture of the source: up to 10 s of 640x480
// at 30 a second, about half the processor time of the run's own encoding.
// The HEVC encoder takes several times as long a picture.
constexpr double kRehearsalPixels = 300.0 * 640 * 480;
constexpr double kHevcCost = 6;
// The rehearsal's speed: the H.264 encoder's rate control spends within a
// percent or two of its default speed's at this one (its look-ahead and
// B-frames are those that steer it), at two thirds of the time; faster
// ones spend far more on a still picture.
constexpr const char* kRehearsalPreset = "faster";

using Key = std::tuple<std::string, int64_t, int64_t, std::string, int, int, int, int, int, int, std::string,
                       std::string, std::string, std::string, int, int64_t, int64_t, std::string>;
std::mutex cacheMutex;
std::map<Key, double> cache;
// Raised by CallOffPictureTrials; a trial that sees it change gives up.
std::atomic<unsigned> callOffs{0};

bool IsX26x(const std::string& encoder) { return encoder == "libx264" || encoder == "libx265"; }

// The encoder's own distance between key pictures when the job sets none.
int KeyDistance(const ConversionJob& job) {
    if (job.gopSize > 0) return job.gopSize;
    return IsX26x(job.videoCodec) ? 250 : 12;
}

// The HEVC encoder refuses a constant quantizer beside a level it must keep
// (its rate guarantee): the trial keeps the rest of the job's words.
std::string TrialX265Params(const std::string& params) {
    std::string kept;
    size_t at = 0;
    while (at <= params.size()) {
        size_t end = params.find(':', at);
        if (end == std::string::npos) end = params.size();
        const std::string word = params.substr(at, end - at);
        const std::string key = word.substr(0, word.find('='));
        if (!word.empty() && key != "level-idc" && key != "high-tier" && key != "log-level") kept += word + ":";
        at = end + 1;
    }
    return kept + "log-level=none";
}

struct Tally {
    int64_t keyBytes = 0, otherBytes = 0;
    int keys = 0, others = 0;
};

bool Drain(AVCodecContext* enc, AVPacket* pkt, Tally& t) {
    for (;;) {
        const int r = avcodec_receive_packet(enc, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        if (pkt->flags & AV_PKT_FLAG_KEY)
            t.keyBytes += pkt->size, ++t.keys;
        else
            t.otherBytes += pkt->size, ++t.others;
        av_packet_unref(pkt);
    }
}

// Some containers seek only roughly and some decoders want a key picture
// the seek did not land on: then one run from the start tells it.
constexpr double kNothingAfterSeeking = -2;

class Trial {
public:
    // callOffsAtStart: the count of call-offs when the trial was asked for.
    Trial(const ConversionJob& job, const TrialShape& shape, bool fromStart, unsigned callOffsAtStart)
        : job_(job), shape_(shape), fromStart_(fromStart), callOffs_(callOffsAtStart) {}

    double Run(const std::string& path) {
        AVFormatContext* raw = nullptr;
        if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return -1;
        in_.reset(raw);
        // A stream whose details cannot all be found still decodes, as in a run.
        (void)avformat_find_stream_info(in_.get(), nullptr);
        for (unsigned i = 0; i < in_->nb_streams; ++i) IdentifyCodecByTag(in_->streams[i]);
        stream_ = MainVideoStream(in_.get());
        if (stream_ < 0) return -1;
        const AVStream* st = in_->streams[stream_];
        const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
        if (!decoder) return -1;
        dec_.reset(avcodec_alloc_context3(decoder));
        if (!dec_ || avcodec_parameters_to_context(dec_.get(), st->codecpar) < 0) return -1;
        dec_->thread_count = 1;  // the runs are short; threads would only hold pictures back
        // A damaged source's complaints belong to its conversion's log, not
        // to whatever run is under way while the trial looks at it.
        dec_->log_level_offset = AV_LOG_TRACE;
        if (avcodec_open2(dec_.get(), decoder, nullptr) < 0) return -1;
        if (!OpenEncoder()) return -1;
        pkt_.reset(av_packet_alloc());
        out_.reset(av_packet_alloc());
        decoded_.reset(av_frame_alloc());
        last_.reset(av_frame_alloc());
        if (!pkt_ || !out_ || !decoded_ || !last_) return -1;

        const double nominal = av_q2d(NominalFrameRate(st));
        const double sourceRate = nominal > 0 ? nominal : shape_.framesPerSecond;
        const double fps = shape_.framesPerSecond;
        const int budget =
            std::clamp(static_cast<int>(kBudgetPixels / (static_cast<double>(enc_->width) * enc_->height)),
                       kLeastPictures, kMostPictures);
        const double wholeSeconds = shape_.sourceSeconds > 0 ? shape_.sourceSeconds : 0;
        int runs = kRuns;
        double runSeconds = std::max(budget / kRuns / fps, kSourcePicturesPerRun / std::max(0.01, sourceRate));
        if (wholeSeconds > 0 && wholeSeconds * fps <= budget * 1.5)
            runs = 1, runSeconds = wholeSeconds + 1;
        else if (wholeSeconds < runSeconds * kRuns * 2)
            runs = 1, runSeconds = budget / fps;
        if (fromStart_) runs = 1, runSeconds = std::min(runSeconds * kRuns, budget / fps);
        if (shape_.rehearse) runs = 1, runSeconds = wholeSeconds + 1;
        bool sawEnd = false;
        for (int k = 0; k < runs; ++k) {
            const double at = runs == 1 ? 0 : shape_.sourceSeconds * (k + 0.5) / runs;
            if (k > 0 || at > 0) {
                const int64_t ts =
                    static_cast<int64_t>(at * AV_TIME_BASE) + (in_->start_time != AV_NOPTS_VALUE ? in_->start_time : 0);
                if (av_seek_frame(in_.get(), -1, ts, AVSEEK_FLAG_BACKWARD) < 0) break;
                avcodec_flush_buffers(dec_.get());
            }
            bool end = false;
            if (!EncodeRun(runSeconds, &end)) return -1;
            sawEnd = sawEnd || end;
        }
        if (avcodec_send_frame(enc_.get(), nullptr) < 0 || !Drain(enc_.get(), out_.get(), tally_)) return -1;
        const int pictures = tally_.keys + tally_.others;
        if (pictures == 0 && encoded_ == 0 && runs > 1) return kNothingAfterSeeking;
        if (pictures == 0) return encoded_ == 0 && sawEnd && runs == 1 ? 0 : -1;
        // Shared over the source's whole length: a picture stream that ends
        // early or holds one picture spends its bytes over the part all the same.
        if (shape_.rehearse) return static_cast<double>(tally_.keyBytes + tally_.otherBytes) * 8 / wholeSeconds / 1000;
        // The runs each began with a key picture the whole part has only once
        // in a key distance; key pictures beyond those (scene changes) come
        // as often as here.
        const double keyShare =
            std::min(1.0, 1.0 / KeyDistance(job_) + std::max(0, tally_.keys - runs_) / static_cast<double>(pictures));
        const double keyAverage = tally_.keys > 0 ? static_cast<double>(tally_.keyBytes) / tally_.keys : 0;
        const double otherAverage =
            tally_.others > 0 ? static_cast<double>(tally_.otherBytes) / tally_.others : keyAverage;
        const double perPicture = keyAverage * keyShare + otherAverage * (1 - keyShare);
        return perPicture * 8 * shape_.framesPerSecond / 1000;
    }

private:
    bool OpenEncoder() {
        const AVCodec* encoder = avcodec_find_encoder_by_name(job_.videoCodec.c_str());
        if (!encoder) return false;
        enc_.reset(avcodec_alloc_context3(encoder));
        if (!enc_) return false;
        enc_->log_level_offset = AV_LOG_TRACE;
        padLeft_ = std::max(0, job_.padLeft) & ~1;
        padTop_ = std::max(0, job_.padTop) & ~1;
        width_ = job_.frameWidth > 0 ? job_.frameWidth : dec_->width;
        height_ = job_.frameHeight > 0 ? job_.frameHeight : dec_->height;
        if (width_ <= 0 || height_ <= 0) return false;
        enc_->width = width_ + padLeft_ + std::max(0, job_.padRight);
        enc_->height = height_ + padTop_ + std::max(0, job_.padBottom);
        AVPixelFormat format = av_get_pix_fmt(job_.pixelFormat.c_str());
        if (format == AV_PIX_FMT_NONE) format = encoder->pix_fmts ? encoder->pix_fmts[0] : AV_PIX_FMT_YUV420P;
        enc_->pix_fmt = format;
        const AVRational rate = av_d2q(shape_.framesPerSecond, 100000);
        enc_->time_base = av_inv_q(rate);
        enc_->framerate = rate;
        enc_->thread_count = 1;
        if (job_.gopSize > 0) enc_->gop_size = job_.gopSize;
        AVDictionary* options = nullptr;
        const auto set = [&options](const char* name, const std::string& value) {
            if (!value.empty()) av_dict_set(&options, name, value.c_str(), 0);
        };
        // The encoder's fast settings: its bits at one quantizer change
        // little with its speed, and the plan's spending habits were read
        // with these.
        if (shape_.rehearse) {
            SetRateControl(set);
        } else if (IsX26x(job_.videoCodec)) {
            set("qp", std::to_string(kX264FloorQp));
            set("preset", "superfast");
            set("profile", job_.videoProfile);
            // The trial's encoder keeps quiet: its summary is no one's business.
            if (job_.videoCodec == "libx264")
                set("x264-params", job_.x264Params.empty() ? "log=-1" : job_.x264Params + ":log=-1");
            else
                set("x265-params", TrialX265Params(job_.x265Params));
        } else {
            enc_->flags |= AV_CODEC_FLAG_QSCALE;
            enc_->global_quality = FF_QP2LAMBDA * kClassicFloorQ;
            set("flags", job_.codecFlags);
        }
        const int r = avcodec_open2(enc_.get(), encoder, &options);
        // Words this encoder does not take are left in the dictionary: the
        // trial goes on with what it took.
        av_dict_free(&options);
        if (r < 0) return false;
        picture_.reset(av_frame_alloc());
        if (!picture_) return false;
        picture_->format = enc_->pix_fmt;
        picture_->width = enc_->width;
        picture_->height = enc_->height;
        return av_frame_get_buffer(picture_.get(), 0) >= 0;
    }

    // The job's own rate control, as the engine sets it up for the run.
    template <typename Set>
    void SetRateControl(const Set& set) {
        // A rate control with several pictures under way spends differently
        // on a short source: the rehearsal runs with a run's threads.
        enc_->thread_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        enc_->bit_rate = int64_t{std::max(1, job_.videoBitrateKbps)} * 1000;
        if (job_.bitrateToleranceKbps > 0) enc_->bit_rate_tolerance = job_.bitrateToleranceKbps * 1000;
        if (job_.maxRateKbps > 0) enc_->rc_max_rate = int64_t{job_.maxRateKbps} * 1000;
        if (job_.bufferSizeKbps > 0) {
            enc_->rc_buffer_size = job_.bufferSizeKbps * 1000;
            enc_->rc_initial_buffer_occupancy = static_cast<int>(int64_t{enc_->rc_buffer_size} * 3 / 4);
        }
        // The HEVC encoder's level travels in its own words.
        if (job_.level > 0 && job_.videoCodec != "libx265") enc_->level = job_.level;
        const auto number = [&set](const char* name, int value) {
            if (value >= 0) set(name, std::to_string(value));
        };
        number("coder", job_.coder);
        number("mbd", job_.macroblockDecision);
        number("trellis", job_.trellis);
        set("flags", job_.codecFlags);
        if (!IsX26x(job_.videoCodec)) return;
        set("preset", kRehearsalPreset);
        set("profile", job_.videoProfile);
        if (job_.videoCodec == "libx264")
            set("x264-params", job_.x264Params.empty() ? "log=-1" : job_.x264Params + ":log=-1");
        else
            set("x265-params", job_.x265Params.empty() ? "log-level=none" : job_.x265Params + ":log-level=none");
    }

    // Decodes the pictures of one run and hands them to the encoder at the
    // output's rate, repeating or leaving out source pictures as the job does.
    bool EncodeRun(double runSeconds, bool* end) {
        const int wanted = std::max(1, static_cast<int>(std::lround(runSeconds * shape_.framesPerSecond)));
        const AVRational tb = in_->streams[stream_]->time_base;
        int ticks = 0;
        bool haveLast = false, first = true;
        double start = 0, lastTime = 0;
        int packets = 0;
        ++runs_;
        const auto emitUpTo = [&](double t) -> bool {
            // Every output tick before t shows the last picture.
            while (haveLast && ticks < wanted && start + ticks / shape_.framesPerSecond < t) {
                if (!Encode(ticks == 0)) return false;
                ++ticks;
            }
            return true;
        };
        const auto take = [&](AVFrame* f) -> bool {
            const int64_t pts = f->best_effort_timestamp;
            double t = pts != AV_NOPTS_VALUE ? pts * av_q2d(tb) : lastTime + 1 / shape_.framesPerSecond;
            if (first) start = t, first = false;
            if (haveLast && t < lastTime) t = lastTime;  // a clock that steps back adds no time
            if (!emitUpTo(t)) return false;
            av_frame_unref(last_.get());
            if (av_frame_ref(last_.get(), f) < 0) return false;
            haveLast = true;
            lastTime = t;
            return true;
        };
        const auto receive = [&]() -> bool {
            for (;;) {
                const int r = avcodec_receive_frame(dec_.get(), decoded_.get());
                if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
                if (r < 0) return true;  // a damaged picture: the next one may decode
                const bool ok = take(decoded_.get());
                av_frame_unref(decoded_.get());
                if (!ok) return false;
            }
        };
        while (ticks < wanted) {
            const int r = av_read_frame(in_.get(), pkt_.get());
            if (r < 0) {
                *end = true;
                // The decoder's held pictures, then the last one for its own time.
                if (avcodec_send_packet(dec_.get(), nullptr) >= 0 && !receive()) return false;
                if (!emitUpTo(lastTime + 1 / shape_.framesPerSecond + 1e-9)) return false;
                break;
            }
            const bool ours = pkt_->stream_index == stream_;
            if (ours) {
                // A packet the decoder refuses is skipped, as a run skips it.
                const int s = avcodec_send_packet(dec_.get(), pkt_.get());
                (void)s;
            }
            av_packet_unref(pkt_.get());
            if (ours && !receive()) return false;
            if (++packets > kMostPacketsPerRun && !haveLast) break;
        }
        return true;
    }

    bool Encode(bool key) {
        if (callOffs.load(std::memory_order_relaxed) != callOffs_) return false;
        AVFrame* src = last_.get();
        if (!scaler_ || src->width != srcWidth_ || src->height != srcHeight_ || src->format != srcFormat_) {
            scaler_.reset(sws_getContext(src->width, src->height, static_cast<AVPixelFormat>(src->format), width_,
                                         height_, enc_->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (!scaler_) return false;
            srcWidth_ = src->width, srcHeight_ = src->height, srcFormat_ = src->format;
        }
        if (av_frame_make_writable(picture_.get()) < 0) return false;
        ptrdiff_t lines[4];
        for (int i = 0; i < 4; ++i) lines[i] = picture_->linesize[i];
        if (av_image_fill_black(picture_->data, lines, enc_->pix_fmt, AVCOL_RANGE_MPEG, enc_->width, enc_->height) < 0)
            return false;
        // The picture goes inside its bands.
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(enc_->pix_fmt);
        uint8_t* dst[4] = {};
        for (int i = 0; i < 4 && picture_->data[i]; ++i) {
            const bool chroma = i == 1 || i == 2;
            const int x = chroma ? padLeft_ >> d->log2_chroma_w : padLeft_;
            const int y = chroma ? padTop_ >> d->log2_chroma_h : padTop_;
            const int step = d->comp[std::min(i, d->nb_components - 1)].step;
            dst[i] = picture_->data[i] + static_cast<ptrdiff_t>(y) * picture_->linesize[i] + x * step;
        }
        if (sws_scale(scaler_.get(), src->data, src->linesize, 0, src->height, dst, picture_->linesize) <= 0)
            return false;
        picture_->pts = encoded_++;
        picture_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(enc_.get(), picture_.get()) < 0) return false;
        return Drain(enc_.get(), out_.get(), tally_);
    }

    const ConversionJob& job_;
    const TrialShape& shape_;
    const bool fromStart_;
    const unsigned callOffs_;
    InputContextPtr in_;
    CodecContextPtr dec_, enc_;
    PacketPtr pkt_, out_;
    FramePtr decoded_, last_, picture_;
    ScalerPtr scaler_;
    int stream_ = -1;
    int width_ = 0, height_ = 0, padLeft_ = 0, padTop_ = 0;
    int srcWidth_ = 0, srcHeight_ = 0, srcFormat_ = -1;
    int64_t encoded_ = 0;
    int runs_ = 0;
    Tally tally_;
};

}  // namespace

namespace {

// The cache's key; none when no trial can be made (no rate, no file).
std::optional<Key> KeyOf(const std::string& sourcePath, const ConversionJob& job, const TrialShape& shape) {
    if (shape.framesPerSecond <= 0 || job.videoCodec.empty()) return std::nullopt;
    struct stat st {};
    if (stat(sourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // A rehearsal's answer holds only for its rate control.
    std::string rates;
    if (shape.rehearse)
        for (const int v : {job.videoBitrateKbps, job.bitrateToleranceKbps, job.maxRateKbps, job.bufferSizeKbps,
                            job.level, job.coder, job.macroblockDecision, job.trellis})
            rates += std::to_string(v) + " ";
    return Key{sourcePath,
               static_cast<int64_t>(st.st_size),
               static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
               job.videoCodec,
               job.frameWidth,
               job.frameHeight,
               job.padLeft,
               job.padRight,
               job.padTop,
               job.padBottom,
               job.pixelFormat,
               job.videoProfile,
               job.x264Params + "|" + job.x265Params,
               job.codecFlags,
               job.gopSize,
               std::llround(shape.framesPerSecond * 1000),
               std::llround(shape.sourceSeconds * 1000),
               rates};
}

}  // namespace

bool MayRehearse(const ConversionJob& job, const TrialShape& shape) {
    if (shape.sourceSeconds <= 0 || shape.framesPerSecond <= 0 || shape.width <= 0 || shape.height <= 0 ||
        job.videoBitrateKbps <= 0)
        return false;
    const double cost = job.videoCodec == "libx265" ? kHevcCost : 1;
    return shape.sourceSeconds * shape.framesPerSecond * shape.width * shape.height * cost <= kRehearsalPixels;
}

double KnownTrialVideoKbps(const std::string& sourcePath, const ConversionJob& job, const TrialShape& shape) {
    const std::optional<Key> key = KeyOf(sourcePath, job, shape);
    if (!key) return -1;
    std::lock_guard<std::mutex> lock(cacheMutex);
    const auto it = cache.find(*key);
    return it != cache.end() ? it->second : kTrialNotKnownYet;
}

double TrialVideoKbps(const std::string& sourcePath, const ConversionJob& job, const TrialShape& shape) {
    const std::optional<Key> key = KeyOf(sourcePath, job, shape);
    if (!key) return -1;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (auto it = cache.find(*key); it != cache.end()) return it->second;
    }
    // Two callers asking at once both run it; the answers are the same.
    const unsigned called = callOffs.load();
    double kbps = Trial(job, shape, false, called).Run(sourcePath);
    if (kbps == kNothingAfterSeeking) kbps = Trial(job, shape, true, called).Run(sourcePath);
    if (callOffs.load() != called) return -1;
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache[*key] = kbps;
    return kbps;
}

void CallOffPictureTrials() { ++callOffs; }
