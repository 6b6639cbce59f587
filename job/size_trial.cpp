#include "size_trial.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "av_handles.h"
#include "picture.h"
#include "stream_facts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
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
// How far, in output slots, a picture may come before or after its slot
// before a run leaves it out or repeats the one before.
constexpr double kSyncSlots = 0.6;
// Reading gives up after this many packets without the run's pictures: a
// declared picture stream that holds nothing must not read an hour of sound.
constexpr int kMostPacketsPerRun = 3000;
// The finest quantizer a rate control reaches when it cannot spend its rate.
// x264 goes on down to 0 but then rarely leaves 1 to 3.
constexpr int kX264FloorQp = 2;
constexpr int kClassicFloorQ = 2;
// A rehearsal encodes every picture of the source as the run will: up to
// 10 s of 640x480 at 30 a second, about the processor time of the run's own
// encoding. The HEVC encoder takes several times as long a picture; its
// own rate control misses most on a short source (it spent half the rate
// asked on 4 s of DVD), so it rehearses up to two thirds as many.
constexpr double kRehearsalPixels = 300.0 * 640 * 480;
constexpr double kHevcCost = 1.5;

using Key = std::tuple<std::string, int64_t, int64_t, std::string, int, int, int, int, int, int, std::string,
                       std::string, std::string, std::string, int, int64_t, int64_t, std::string>;
// A trial's answer, a rehearsal's packets, and the encoder's headers.
struct Answer {
    double kbps = -1;
    std::shared_ptr<const RehearsedStream> packets;
    int headerBytes = -1;
};
std::mutex cacheMutex;
std::map<Key, Answer> cache;
// Raised by CallOffSizeTrials; a trial that sees it change gives up.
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

// The job's scaler filter as the engine reads it; the libraries' own
// default (bicubic) when the job names none.
int ScalerFlags(const std::string& name) {
    int64_t flags = SWS_BICUBIC;
    if (name.empty()) return static_cast<int>(flags);
    ScalerPtr holder(sws_alloc_context());
    if (holder && av_opt_set(holder.get(), "sws_flags", name.c_str(), 0) >= 0 &&
        av_opt_get_int(holder.get(), "sws_flags", 0, &flags) >= 0)
        return static_cast<int>(flags);
    return SWS_BICUBIC;
}

// Opens the source and the decoder of the stream of this kind a run takes,
// as a run finds it (codecs known by their tags, a wrapped sample rate
// mended), with one thread: the trials read short runs, where threads would
// only hold frames back.
bool OpenDecoder(const std::string& path, AVMediaType type, InputContextPtr& in, int& stream, CodecContextPtr& dec) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    in.reset(raw);
    // A stream whose details cannot all be found still decodes, as in a run.
    (void)avformat_find_stream_info(in.get(), nullptr);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        IdentifyCodecByTag(in->streams[i]);
        MendWrappedSampleRate(in.get(), in->streams[i]);
    }
    stream = type == AVMEDIA_TYPE_VIDEO ? MainVideoStream(in.get()) : MainAudioStream(in.get());
    if (stream < 0) return false;
    const AVStream* st = in->streams[stream];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return false;
    dec.reset(avcodec_alloc_context3(decoder));
    if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return false;
    dec->thread_count = 1;
    // A damaged source's complaints belong to its conversion's log, not to
    // whatever run is under way while the trial looks at it.
    dec->log_level_offset = AV_LOG_TRACE;
    return avcodec_open2(dec.get(), decoder, nullptr) >= 0;
}

struct Tally {
    int64_t keyBytes = 0, otherBytes = 0;
    int keys = 0, others = 0;
};

// A rehearsal keeps every packet; a trial at the floor only counts them.
bool Drain(AVCodecContext* enc, AVPacket* pkt, Tally& t, RehearsedStream* keep) {
    for (;;) {
        const int r = avcodec_receive_packet(enc, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        if (keep)
            keep->packets.push_back(
                {pkt->pts, pkt->dts, pkt->duration, pkt->size, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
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

    // The rehearsal's packets once Run has made them; null for a trial at the floor.
    std::shared_ptr<const RehearsedStream> Kept() const { return kept_; }
    // The encoder's headers kept beside its packets; -1 before it opened.
    int HeaderBytes() const { return enc_ ? enc_->extradata_size : -1; }

    double Run(const std::string& path) {
        if (!OpenDecoder(path, AVMEDIA_TYPE_VIDEO, in_, stream_, dec_)) return -1;
        const AVStream* st = in_->streams[stream_];
        if (!OpenEncoder()) return -1;
        if (shape_.rehearse) {
            kept_ = std::make_shared<RehearsedStream>();
            kept_->timeBaseNum = enc_->time_base.num;
            kept_->timeBaseDen = enc_->time_base.den;
        }
        pkt_.reset(av_packet_alloc());
        out_.reset(av_packet_alloc());
        decoded_.reset(av_frame_alloc());
        last_.reset(av_frame_alloc());
        if (!pkt_ || !out_ || !decoded_ || !last_) return -1;

        const double nominal = av_q2d(NominalFrameRate(st));
        const double sourceRate = nominal > 0 ? nominal : shape_.framesPerSecond;
        sourceRate_ = sourceRate;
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
            const int64_t before = encoded_;
            if (!EncodeRun(runSeconds, runs == 1, &end)) return -1;
            sawEnd = sawEnd || end;
            if (encoded_ > before) distanceKeys_ += (encoded_ - before - 1) / KeyDistance(job_);
        }
        if (avcodec_send_frame(enc_.get(), nullptr) < 0 || !Drain(enc_.get(), out_.get(), tally_, kept_.get()))
            return -1;
        if (kept_) kept_->extradataBytes = enc_->extradata_size;
        const int pictures = tally_.keys + tally_.others;
        if (pictures == 0 && encoded_ == 0 && runs > 1) return kNothingAfterSeeking;
        if (pictures == 0) return encoded_ == 0 && sawEnd && runs == 1 ? 0 : -1;
        // Shared over the source's whole length: a picture stream that ends
        // early or holds one picture spends its bytes over the part all the same.
        if (shape_.rehearse) return static_cast<double>(tally_.keyBytes + tally_.otherBytes) * 8 / wholeSeconds / 1000;
        // The runs each began with a key picture the whole part has only once
        // in a key distance, and the encoder put one every key distance
        // after; key pictures beyond those (scene changes) come as often as here.
        const double keyShare =
            std::min(1.0, 1.0 / KeyDistance(job_) + std::max<int64_t>(0, tally_.keys - runs_ - distanceKeys_) /
                                                        static_cast<double>(pictures));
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
        // Headers kept out of the pictures, as the container asks: the
        // encoder's rate control counts them when they are in.
        if (const AVOutputFormat* muxer = av_guess_format(shape_.container.c_str(), nullptr, nullptr);
            muxer && (muxer->flags & AVFMT_GLOBALHEADER))
            enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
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
        if (av_frame_get_buffer(picture_.get(), 0) < 0) return false;
        // A source shown turned (a phone held upright) is turned as a run turns it.
        bool mirrored = false;
        const int rotation = DisplayRotation(in_->streams[stream_], &mirrored);
        if ((rotation != 0 || mirrored) && CanOrient(enc_->pix_fmt, rotation)) {
            rotation_ = rotation;
            mirrored_ = mirrored;
            const bool quarter = rotation == 90 || rotation == 270;
            upright_.reset(av_frame_alloc());
            turned_.reset(av_frame_alloc());
            if (!upright_ || !turned_) return false;
            upright_->format = turned_->format = enc_->pix_fmt;
            upright_->width = quarter ? height_ : width_;
            upright_->height = quarter ? width_ : height_;
            turned_->width = width_;
            turned_->height = height_;
            if (av_frame_get_buffer(upright_.get(), 0) < 0 || av_frame_get_buffer(turned_.get(), 0) < 0) return false;
        }
        return true;
    }

    // The job's own rate control, as the engine sets it up for the run.
    template <typename Set>
    void SetRateControl(const Set& set) {
        // A rate control with several pictures under way spends differently
        // on a short source (x264 a fifth more on a second of it with six
        // threads than with one): the rehearsal runs with the run's threads.
        enc_->thread_count = CodecThreadCount(enc_->codec, std::max(1, job_.threadCount));
        enc_->max_qdiff = kDefaultQuantizerStep;
        enc_->bit_rate = int64_t{std::max(1, job_.videoBitrateKbps)} * 1000;
        if (job_.bitrateToleranceKbps > 0) enc_->bit_rate_tolerance = job_.bitrateToleranceKbps * 1000;
        if (job_.maxRateKbps > 0) enc_->rc_max_rate = int64_t{job_.maxRateKbps} * 1000;
        if (job_.bufferSizeKbps > 0) enc_->rc_buffer_size = job_.bufferSizeKbps * 1000;
        // An encoder with its own starting fill (x264's) keeps it, as in a run.
        if (enc_->rc_initial_buffer_occupancy == 0)
            enc_->rc_initial_buffer_occupancy = static_cast<int>(int64_t{enc_->rc_buffer_size} * 3 / 4);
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
        set("profile", job_.videoProfile);
        if (job_.videoCodec == "libx264")
            set("x264-params", job_.x264Params.empty() ? "log=-1" : job_.x264Params + ":log=-1");
        else
            set("x265-params", job_.x265Params.empty() ? "log-level=none" : job_.x265Params + ":log-level=none");
    }

    // Decodes the pictures of one run and hands them to the encoder at the
    // output's rate, repeating or leaving out source pictures as a run does:
    // a picture more than kSyncSlots early is left out, one later fills the
    // slots before its own, and the last one covers its own time. A run from
    // the file's start keeps the file's clock, as the run's does.
    bool EncodeRun(double runSeconds, bool fromFileStart, bool* end) {
        const double fps = shape_.framesPerSecond;
        const int64_t wanted = std::max<int64_t>(1, std::llround(runSeconds * fps));
        const AVRational tb = in_->streams[stream_]->time_base;
        bool haveOrigin = fromFileStart && in_->start_time != AV_NOPTS_VALUE;
        double origin = haveOrigin ? static_cast<double>(in_->start_time) / AV_TIME_BASE : 0;
        int64_t position = 0;  // the next free output slot
        bool haveLast = false;
        double lastStart = 0, lastEnd = 0;  // the last picture's time, from the origin
        int packets = 0;
        ++runs_;
        const auto emit = [&](int64_t copies) -> bool {
            for (; copies > 0 && position < wanted; --copies, ++position)
                if (!Encode(position == 0)) return false;
            return true;
        };
        const auto take = [&](AVFrame* f) -> bool {
            const int64_t pts = f->best_effort_timestamp;
            double t = pts != AV_NOPTS_VALUE ? pts * av_q2d(tb) - origin : lastEnd;
            if (!haveOrigin) origin = t, t = 0, haveOrigin = true;
            const double duration = f->pkt_duration > 0 ? f->pkt_duration * av_q2d(tb) : 1 / sourceRate_;
            const double delta = t * fps - static_cast<double>(position);
            const int64_t copies = delta < -kSyncSlots ? 0 : delta > kSyncSlots ? std::llround(delta) + 1 : 1;
            av_frame_unref(last_.get());
            if (av_frame_ref(last_.get(), f) < 0) return false;
            haveLast = true;
            lastStart = t;
            lastEnd = t + duration;
            return emit(copies);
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
        while (position < wanted) {
            const int r = av_read_frame(in_.get(), pkt_.get());
            if (r < 0) {
                *end = true;
                // The decoder's held pictures, then the last one for its own time.
                if (avcodec_send_packet(dec_.get(), nullptr) >= 0 && !receive()) return false;
                if (haveLast) {
                    const int64_t copies =
                        std::min(std::llround(lastEnd * fps) - position, std::llround((lastEnd - lastStart) * fps) + 1);
                    if (!emit(copies)) return false;
                }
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
            const bool quarter = upright_ && (rotation_ == 90 || rotation_ == 270);
            scaler_.reset(sws_getContext(src->width, src->height, static_cast<AVPixelFormat>(src->format),
                                         quarter ? height_ : width_, quarter ? width_ : height_, enc_->pix_fmt,
                                         ScalerFlags(job_.scaler), nullptr, nullptr, nullptr));
            if (!scaler_) return false;
            srcWidth_ = src->width, srcHeight_ = src->height, srcFormat_ = src->format;
        }
        if (av_frame_make_writable(picture_.get()) < 0) return false;
        ptrdiff_t lines[4];
        for (int i = 0; i < 4; ++i) lines[i] = picture_->linesize[i];
        if (av_image_fill_black(picture_->data, lines, enc_->pix_fmt, AVCOL_RANGE_MPEG, enc_->width, enc_->height) < 0)
            return false;
        if (upright_) {
            // Scaled as stored, then turned as the source asks to be shown.
            if (av_frame_make_writable(upright_.get()) < 0 ||
                sws_scale(scaler_.get(), src->data, src->linesize, 0, src->height, upright_->data,
                          upright_->linesize) <= 0 ||
                av_frame_make_writable(turned_.get()) < 0 ||
                !OrientPicture(turned_.get(), upright_.get(), rotation_, mirrored_))
                return false;
            CopyIntoInner(picture_.get(), turned_.get(), padTop_, padLeft_);
        } else {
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
        }
        picture_->pts = encoded_++;
        picture_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(enc_.get(), picture_.get()) < 0) return false;
        return Drain(enc_.get(), out_.get(), tally_, kept_.get());
    }

    const ConversionJob& job_;
    const TrialShape& shape_;
    const bool fromStart_;
    const unsigned callOffs_;
    InputContextPtr in_;
    CodecContextPtr dec_, enc_;
    PacketPtr pkt_, out_;
    FramePtr decoded_, last_, picture_;
    FramePtr upright_, turned_;  // a turned source's picture before and after its turn
    int rotation_ = 0;
    bool mirrored_ = false;
    ScalerPtr scaler_;
    int stream_ = -1;
    int width_ = 0, height_ = 0, padLeft_ = 0, padTop_ = 0;
    int srcWidth_ = 0, srcHeight_ = 0, srcFormat_ = -1;
    int64_t encoded_ = 0;
    int runs_ = 0;
    int64_t distanceKeys_ = 0;  // key pictures the encoder put a key distance after another
    double sourceRate_ = 25;
    Tally tally_;
    std::shared_ptr<RehearsedStream> kept_;  // a rehearsal's packets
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
                            job.level, job.coder, job.macroblockDecision, job.trellis, std::max(1, job.threadCount)})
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
               job.x264Params + "|" + job.x265Params + "|" + job.scaler,
               job.codecFlags,
               job.gopSize,
               std::llround(shape.framesPerSecond * 1000),
               std::llround(shape.sourceSeconds * 1000),
               rates + shape.container};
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
    return it != cache.end() ? it->second.kbps : kTrialNotKnownYet;
}

double TrialVideoKbps(const std::string& sourcePath, const ConversionJob& job, const TrialShape& shape) {
    const std::optional<Key> key = KeyOf(sourcePath, job, shape);
    if (!key) return -1;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (auto it = cache.find(*key); it != cache.end()) return it->second.kbps;
    }
    // Two callers asking at once both run it; the answers are the same.
    const unsigned called = callOffs.load();
    Answer answer;
    {
        Trial trial(job, shape, false, called);
        answer.kbps = trial.Run(sourcePath);
        answer.packets = trial.Kept();
        answer.headerBytes = trial.HeaderBytes();
    }
    if (answer.kbps == kNothingAfterSeeking) {
        Trial trial(job, shape, true, called);
        answer.kbps = trial.Run(sourcePath);
        answer.packets = trial.Kept();
        answer.headerBytes = trial.HeaderBytes();
    }
    if (callOffs.load() != called) return -1;
    if (answer.kbps < 0) answer.packets.reset();
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache[*key] = answer;
    return answer.kbps;
}

int TrialHeaderBytes(const std::string& sourcePath, const ConversionJob& job, const TrialShape& shape) {
    const std::optional<Key> key = KeyOf(sourcePath, job, shape);
    if (!key) return -1;
    std::lock_guard<std::mutex> lock(cacheMutex);
    const auto it = cache.find(*key);
    return it != cache.end() ? it->second.headerBytes : -1;
}

std::shared_ptr<const RehearsedStream> RehearsedPictures(const std::string& sourcePath, const ConversionJob& job,
                                                         const TrialShape& shape) {
    const std::optional<Key> key = KeyOf(sourcePath, job, shape);
    if (!key) return nullptr;
    std::lock_guard<std::mutex> lock(cacheMutex);
    const auto it = cache.find(*key);
    return it != cache.end() ? it->second.packets : nullptr;
}

void CallOffSizeTrials() { ++callOffs; }

// ---- The sound ----------------------------------------------------------------

namespace {

// About a second of an AAC encoder's time on this much stereo sound.
constexpr double kSoundRehearsalSeconds = 60;
// A longer source is told from runs of its sound spread over it, a tenth of
// a second's encoding in all: enough to hear a quiet or narrow sound.
constexpr int kSoundRuns = 4;
constexpr double kSoundRunSeconds = 2;
// Reading gives up after this many packets without a sound to decode: a
// declared sound stream that holds nothing must not read an hour of pictures.
constexpr int kMostPacketsWithoutSound = 3000;

struct FifoFreer {
    void operator()(AVAudioFifo* p) const { av_audio_fifo_free(p); }
};
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFreer>;

// The engine's own alias for the AAC encoder.
const char* SoundEncoderName(const std::string& encoder) { return encoder == "libfaac" ? "aac" : encoder.c_str(); }

class SoundTrial {
public:
    SoundTrial(const SoundTrialShape& shape, unsigned callOffsAtStart) : shape_(shape), callOffs_(callOffsAtStart) {}
    ~SoundTrial() { av_channel_layout_uninit(&inLayout_); }
    SoundTrial(const SoundTrial&) = delete;
    SoundTrial& operator=(const SoundTrial&) = delete;

    // The packets of a whole rehearsal; null after runs of a long source.
    std::shared_ptr<const RehearsedStream> Kept() const { return sampled_ ? nullptr : kept_; }

    // What the encoder spends a second, in kbit/s: over the source's whole
    // length when all of it was encoded, over the sound encoded when runs of
    // a long source were; negative when it cannot be told.
    double Run(const std::string& path) {
        if (!OpenDecoder(path, AVMEDIA_TYPE_AUDIO, in_, stream_, dec_)) return -1;
        if (!OpenEncoder()) return -1;
        pkt_.reset(av_packet_alloc());
        out_.reset(av_packet_alloc());
        decoded_.reset(av_frame_alloc());
        if (!pkt_ || !out_ || !decoded_) return -1;

        sampled_ = !MayRehearseSound(shape_.sourceSeconds);
        const int runs = sampled_ ? kSoundRuns : 1;
        for (int k = 0; k < runs; ++k) {
            int64_t until = INT64_MAX;
            if (sampled_) {
                const double at = shape_.sourceSeconds * (k + 0.5) / runs;
                const int64_t ts =
                    static_cast<int64_t>(at * AV_TIME_BASE) + (in_->start_time != AV_NOPTS_VALUE ? in_->start_time : 0);
                if (av_seek_frame(in_.get(), -1, ts, AVSEEK_FLAG_BACKWARD) < 0) return -1;
                avcodec_flush_buffers(dec_.get());
                until = queued_ + std::llround(kSoundRunSeconds * enc_->sample_rate);
            }
            int packetsWithoutSound = 0;
            while (queued_ < until) {
                const int r = av_read_frame(in_.get(), pkt_.get());
                if (r < 0) break;  // the end, or damage that ends the reading as it ends a run's
                const bool ours = pkt_->stream_index == stream_;
                // A packet the decoder refuses is skipped, as a run skips it.
                if (ours) (void)avcodec_send_packet(dec_.get(), pkt_.get());
                av_packet_unref(pkt_.get());
                if (ours && !Receive()) return -1;
                if (decodedFrames_ == 0 && ++packetsWithoutSound > kMostPacketsWithoutSound) break;
            }
        }
        if (!sampled_ && avcodec_send_packet(dec_.get(), nullptr) >= 0 && !Receive()) return -1;
        if (resampler_ && !Resample(nullptr)) return -1;
        if (!EncodeFromFifo(true)) return -1;
        if (avcodec_send_frame(enc_.get(), nullptr) < 0 || !DrainSound()) return -1;
        if (!sampled_) return static_cast<double>(bytes_) * 8 / shape_.sourceSeconds / 1000;
        return samples_ > 0 ? static_cast<double>(bytes_) * 8 * enc_->sample_rate / samples_ / 1000 : -1;
    }

private:
    bool OpenEncoder() {
        const AVCodec* encoder = avcodec_find_encoder_by_name(SoundEncoderName(shape_.encoder));
        if (!encoder) return false;
        enc_.reset(avcodec_alloc_context3(encoder));
        if (!enc_) return false;
        enc_->log_level_offset = AV_LOG_TRACE;
        enc_->sample_rate = shape_.sampleRate;
        av_channel_layout_default(&enc_->ch_layout, std::max(1, shape_.channels));
        enc_->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        enc_->bit_rate = std::llround(shape_.kbps * 1000);
        enc_->time_base = AVRational{1, enc_->sample_rate};
        if (avcodec_open2(enc_.get(), encoder, nullptr) < 0) return false;
        kept_ = std::make_shared<RehearsedStream>();
        kept_->timeBaseNum = enc_->time_base.num;
        kept_->timeBaseDen = enc_->time_base.den;
        kept_->extradataBytes = enc_->extradata_size;
        frameSamples_ = enc_->frame_size > 0 ? enc_->frame_size : 1024;
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, enc_->ch_layout.nb_channels, frameSamples_ * 2));
        frame_.reset(av_frame_alloc());
        SwrContext* swr = nullptr;
        if (swr_alloc_set_opts2(&swr, &enc_->ch_layout, enc_->sample_fmt, enc_->sample_rate, &enc_->ch_layout,
                                AV_SAMPLE_FMT_S16, enc_->sample_rate, 0, nullptr) < 0)
            return false;
        toEncoder_.reset(swr);
        return fifo_ && frame_ && swr_init(toEncoder_.get()) >= 0;
    }

    bool Receive() {
        for (;;) {
            const int r = avcodec_receive_frame(dec_.get(), decoded_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return true;  // a damaged frame: the next one may decode
            ++decodedFrames_;
            const bool ok = Resample(decoded_.get()) && EncodeFromFifo(false);
            av_frame_unref(decoded_.get());
            if (!ok) return false;
        }
    }

    // Into the encoder's rate and channels as a run brings it there: 16-bit
    // samples at the source's rate, then 16-bit resampling (the 16-bit steps
    // leave a noise floor the encoder spends on; float all the way would
    // tell a narrow-band sound too small). A source whose sound changes its
    // shape on the way gets new converters.
    bool Resample(const AVFrame* in) {
        if (in) {
            if (in->sample_rate <= 0 || in->ch_layout.nb_channels <= 0 || in->nb_samples <= 0) return true;
            if (!toS16_ || in->sample_rate != inRate_ || in->format != inFormat_ ||
                av_channel_layout_compare(&in->ch_layout, &inLayout_) != 0) {
                if (resampler_ && !Resample(nullptr)) return false;
                av_channel_layout_uninit(&inLayout_);
                if (av_channel_layout_copy(&inLayout_, &in->ch_layout) < 0) return false;
                AVChannelLayout layout{};
                if (inLayout_.order == AV_CHANNEL_ORDER_UNSPEC)
                    av_channel_layout_default(&layout, inLayout_.nb_channels);
                else if (av_channel_layout_copy(&layout, &inLayout_) < 0)
                    return false;
                AVChannelLayout plain{};
                av_channel_layout_default(&plain, inLayout_.nb_channels);
                SwrContext* swr = nullptr;
                int r = swr_alloc_set_opts2(&swr, &plain, AV_SAMPLE_FMT_S16, in->sample_rate, &layout,
                                            static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
                toS16_.reset(swr);
                swr = nullptr;
                if (r >= 0) r = swr_init(toS16_.get());
                if (r >= 0)
                    r = swr_alloc_set_opts2(&swr, &enc_->ch_layout, AV_SAMPLE_FMT_S16, enc_->sample_rate, &plain,
                                            AV_SAMPLE_FMT_S16, in->sample_rate, 0, nullptr);
                resampler_.reset(swr);
                av_channel_layout_uninit(&layout);
                av_channel_layout_uninit(&plain);
                if (r < 0 || swr_init(resampler_.get()) < 0) return false;
                inRate_ = in->sample_rate;
                inFormat_ = in->format;
            }
            // The source's rate in 16 bits first.
            const int channels = inLayout_.nb_channels;
            std::vector<int16_t> s16(static_cast<size_t>(in->nb_samples) * channels);
            uint8_t* s16Planes[1] = {reinterpret_cast<uint8_t*>(s16.data())};
            const int made = swr_convert(toS16_.get(), s16Planes, in->nb_samples,
                                         const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
            if (made < 0) return false;
            const uint8_t* from[1] = {s16Planes[0]};
            return ResampleS16(from, made);
        }
        return ResampleS16(nullptr, 0);
    }

    // 16-bit samples at the source's rate into the encoder's rate and
    // channels, queued; none: the resampler's last ones.
    bool ResampleS16(const uint8_t** from, int count) {
        const int room = swr_get_out_samples(resampler_.get(), count);
        if (room < 0) return false;
        if (room == 0) return true;
        std::vector<int16_t> out(static_cast<size_t>(room) * enc_->ch_layout.nb_channels);
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data())};
        const int made = swr_convert(resampler_.get(), outPlanes, room, from, count);
        if (made < 0 ||
            (made > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(outPlanes), made) != made))
            return false;
        queued_ += made;
        return true;
    }

    // Whole frames to the encoder, in its own sample format; at the end the
    // last, shorter one too.
    bool EncodeFromFifo(bool end) {
        std::vector<int16_t> s16;
        for (;;) {
            if (callOffs.load(std::memory_order_relaxed) != callOffs_) return false;
            const int have = av_audio_fifo_size(fifo_.get());
            if (have == 0 || (!end && have < frameSamples_)) return true;
            const int n = std::min(have, frameSamples_);
            s16.resize(static_cast<size_t>(n) * enc_->ch_layout.nb_channels);
            uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(s16.data())};
            if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(planes), n) != n) return false;
            av_frame_unref(frame_.get());
            frame_->nb_samples = n;
            frame_->format = enc_->sample_fmt;
            frame_->sample_rate = enc_->sample_rate;
            if (av_channel_layout_copy(&frame_->ch_layout, &enc_->ch_layout) < 0 ||
                av_frame_get_buffer(frame_.get(), 0) < 0)
                return false;
            const uint8_t* from[1] = {planes[0]};
            if (swr_convert(toEncoder_.get(), frame_->extended_data, n, from, n) != n) return false;
            frame_->pts = samples_;
            samples_ += n;
            if (avcodec_send_frame(enc_.get(), frame_.get()) < 0 || !DrainSound()) return false;
        }
    }

    bool DrainSound() {
        for (;;) {
            const int r = avcodec_receive_packet(enc_.get(), out_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            bytes_ += out_->size;
            kept_->packets.push_back(
                {out_->pts, out_->dts, out_->duration, out_->size, (out_->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(out_.get());
        }
    }

    const SoundTrialShape& shape_;
    const unsigned callOffs_;
    InputContextPtr in_;
    CodecContextPtr dec_, enc_;
    PacketPtr pkt_, out_;
    FramePtr decoded_, frame_;
    ResamplerPtr toS16_, resampler_, toEncoder_;
    FifoPtr fifo_;
    AVChannelLayout inLayout_{};
    int inRate_ = 0, inFormat_ = -1;
    int stream_ = -1;
    int frameSamples_ = 0;
    int64_t samples_ = 0, bytes_ = 0, decodedFrames_ = 0;
    int64_t queued_ = 0;    // samples handed to the encoder's queue
    bool sampled_ = false;  // runs of a long source, not all of it
    std::shared_ptr<RehearsedStream> kept_;
};

using SoundKey = std::tuple<std::string, int64_t, int64_t, std::string, int, int, int64_t, int64_t>;
std::map<SoundKey, Answer> soundCache;

std::optional<SoundKey> SoundKeyOf(const std::string& sourcePath, const SoundTrialShape& shape) {
    if (shape.sourceSeconds <= 0 || shape.encoder.empty() || shape.sampleRate <= 0 || shape.kbps <= 0)
        return std::nullopt;
    struct stat st {};
    if (stat(sourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return SoundKey{sourcePath,
                    static_cast<int64_t>(st.st_size),
                    static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                    SoundEncoderName(shape.encoder),
                    shape.sampleRate,
                    shape.channels,
                    std::llround(shape.kbps * 1000),
                    std::llround(shape.sourceSeconds * 1000)};
}

}  // namespace

bool MayRehearseSound(double sourceSeconds) { return sourceSeconds > 0 && sourceSeconds <= kSoundRehearsalSeconds; }

double KnownTrialSoundKbps(const std::string& sourcePath, const SoundTrialShape& shape) {
    const std::optional<SoundKey> key = SoundKeyOf(sourcePath, shape);
    if (!key) return -1;
    std::lock_guard<std::mutex> lock(cacheMutex);
    const auto it = soundCache.find(*key);
    return it != soundCache.end() ? it->second.kbps : kTrialNotKnownYet;
}

double TrialSoundKbps(const std::string& sourcePath, const SoundTrialShape& shape) {
    const std::optional<SoundKey> key = SoundKeyOf(sourcePath, shape);
    if (!key) return -1;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (auto it = soundCache.find(*key); it != soundCache.end()) return it->second.kbps;
    }
    const unsigned called = callOffs.load();
    Answer answer;
    {
        SoundTrial trial(shape, called);
        answer.kbps = trial.Run(sourcePath);
        if (answer.kbps >= 0) answer.packets = trial.Kept();
    }
    if (callOffs.load() != called) return -1;
    std::lock_guard<std::mutex> lock(cacheMutex);
    soundCache[*key] = answer;
    return answer.kbps;
}

std::shared_ptr<const RehearsedStream> RehearsedSound(const std::string& sourcePath, const SoundTrialShape& shape) {
    const std::optional<SoundKey> key = SoundKeyOf(sourcePath, shape);
    if (!key) return nullptr;
    std::lock_guard<std::mutex> lock(cacheMutex);
    const auto it = soundCache.find(*key);
    return it != soundCache.end() ? it->second.packets : nullptr;
}
