#include "media_probe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "av_handles.h"
#include "conversion_job.h"
#include "engine.h"
#include "stream_facts.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace {

// A file that ends this much short of its container's claim has lost its end.
constexpr int64_t kClaimSlack = 3 * int64_t{AV_TIME_BASE} / 2;

void CopyBounded(char* dst, size_t size, const char* src) {
    if (!src) src = "";
    size_t n = strlen(src);
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// The engine's stop request, seen by the container library between reads.
int StopRequested(void*) { return EngineAbortRequested() ? 1 : 0; }

// The source opened and its stream details read; null with the library's
// code in *error when it cannot be opened.
InputContextPtr OpenSource(const std::string& name, bool stoppable, int* error) {
    AVFormatContext* ic = avformat_alloc_context();
    if (!ic) {
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    if (stoppable) ic->interrupt_callback = AVIOInterruptCB{StopRequested, nullptr};
    // Meaningful only to raw demuxers, which cannot learn them from the file;
    // one that cannot be set leaves the demuxer's own default.
    AVDictionary* params = nullptr;
    av_dict_set(&params, "framerate", "25", 0);
    av_dict_set(&params, "sample_rate", "44100", 0);
    av_dict_set(&params, "channels", "1", 0);
    av_dict_set(&params, "standard", "ntsc", 0);
    const int ret = avformat_open_input(&ic, name.c_str(), nullptr, &params);  // frees ic when it fails
    av_dict_free(&params);
    if (ret < 0) {
        *error = ret;
        return nullptr;
    }
    InputContextPtr input(ic);
    // Details that cannot all be read (a damaged or stopped read) leave
    // what was found; the streams' parameters say what can be converted.
    if (avformat_find_stream_info(ic, nullptr) < 0 && stoppable && EngineAbortRequested()) {
        *error = AVERROR_EXIT;
        return nullptr;
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        IdentifyCodecByTag(ic->streams[i]);
        MendWrappedSampleRate(ic, ic->streams[i]);
    }
    return input;
}

// The timestamps of the streams a conversion takes, followed as the engine
// follows them: a jump of more than ten seconds either way is a repaired
// discontinuity, not time that passes.
class EndTracker {
public:
    EndTracker(const AVFormatContext* ic, std::vector<int> streams) : ic_(ic), streams_(std::move(streams)) {
        next_.assign(ic->nb_streams, AV_NOPTS_VALUE);
    }

    void Add(const AVPacket* pkt) {
        // The demuxer's own word that the file ended inside this packet.
        if (pkt->flags & AV_PKT_FLAG_CORRUPT) cut_ = true;
        if (std::find(streams_.begin(), streams_.end(), pkt->stream_index) == streams_.end()) return;
        const AVStream* st = ic_->streams[pkt->stream_index];
        int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (ts == AV_NOPTS_VALUE) return;
        int64_t us = av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q) + offset_;
        int64_t& next = next_[pkt->stream_index];
        if (next != AV_NOPTS_VALUE && std::llabs(us - next) > kJump) {
            offset_ -= us - next;
            us = next;
        }
        const int64_t end = us + Duration(st, pkt);
        next = end;
        if (end > end_) end_ = end;
        if (us < start_) start_ = us;
        seen_ = true;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++pictures_;
            firstPicture_ = std::min(firstPicture_, us);
            lastPicture_ = std::max(lastPicture_, us);
        }
    }

    bool Seen() const { return seen_; }
    bool Cut() const { return cut_; }
    int64_t End() const { return end_; }
    // Pictures per second over the packets seen; 0 when too few to tell.
    double PictureRate() const {
        if (pictures_ < 3 || lastPicture_ <= firstPicture_) return 0;
        return (pictures_ - 1) * double{AV_TIME_BASE} / static_cast<double>(lastPicture_ - firstPicture_);
    }

private:
    static constexpr int64_t kJump = 10 * int64_t{AV_TIME_BASE};

    static int64_t Duration(const AVStream* st, const AVPacket* pkt) {
        if (pkt->duration > 0) return av_rescale_q(pkt->duration, st->time_base, AV_TIME_BASE_Q);
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 && par->frame_size > 0)
            return int64_t{AV_TIME_BASE} * par->frame_size / par->sample_rate;
        const AVRational rate = NominalFrameRate(st);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && rate.num > 0)
            return av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q);
        return 0;
    }

    const AVFormatContext* ic_;
    std::vector<int> streams_;
    std::vector<int64_t> next_;
    int64_t offset_ = 0;
    int64_t start_ = INT64_MAX, end_ = INT64_MIN;
    bool seen_ = false;
    bool cut_ = false;
    int64_t pictures_ = 0, firstPicture_ = INT64_MAX, lastPicture_ = INT64_MIN;
};

std::vector<int> ConvertedStreams(AVFormatContext* ic) {
    std::vector<int> streams;
    for (int s : {MainVideoStream(ic), MainAudioStream(ic)})
        if (s >= 0) streams.push_back(s);
    return streams;
}

// Reads every packet (no decoding) and returns the end of the converted
// streams in microseconds of the file's clock, or AV_NOPTS_VALUE; *cut
// when the file ends inside a packet.
int64_t ScanToEnd(const std::string& name, bool stoppable, double* pictureRate, bool* cut) {
    int error = 0;
    InputContextPtr ic = OpenSource(name, stoppable, &error);
    if (!ic) return AV_NOPTS_VALUE;
    const std::vector<int> streams = ConvertedStreams(ic.get());
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (std::find(streams.begin(), streams.end(), static_cast<int>(i)) == streams.end())
            ic->streams[i]->discard = AVDISCARD_ALL;
    EndTracker tracker(ic.get(), streams);
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return AV_NOPTS_VALUE;
    // Any end of reading (the end, damage, a stop) ends the scan.
    while (av_read_frame(ic.get(), pkt) >= 0) {
        tracker.Add(pkt);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    *pictureRate = tracker.PictureRate();
    *cut = *cut || tracker.Cut();
    return tracker.Seen() ? tracker.End() : AV_NOPTS_VALUE;
}

// True when packets really reach the end the container claims: a seek to
// shortly before it finds them. A truncated file has nothing there; *cut
// when the packets found end inside one.
bool ClaimHolds(AVFormatContext* ic, int64_t claimedEnd, int64_t* measuredEnd, double* pictureRate, bool* cut) {
    const std::vector<int> streams = ConvertedStreams(ic);
    if (streams.empty()) return false;
    const int64_t target = std::max<int64_t>(claimedEnd - 5 * int64_t{AV_TIME_BASE},
                                             ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0);
    if (av_seek_frame(ic, -1, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    EndTracker tracker(ic, streams);
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return false;
    // Any end of reading (the end, damage, a stop) ends the look.
    while (av_read_frame(ic, pkt) >= 0) {
        tracker.Add(pkt);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    *cut = *cut || tracker.Cut();
    if (!tracker.Seen()) return false;
    *measuredEnd = tracker.End();
    *pictureRate = tracker.PictureRate();
    return tracker.End() >= claimedEnd - kClaimSlack;
}

void DescribePicture(const AVStream* st, AVFormatContext* ic, MediaInfo* r) {
    const AVCodecParameters* par = st->codecpar;
    r->width = par->width;
    r->height = par->height;
    const AVRational nominal = NominalFrameRate(st);
    if (nominal.num > 0) {
        r->frameRate = static_cast<float>(av_q2d(nominal));
    } else {
        // A time base counts ticks; only a picture-like one says the rate.
        AVRational tb = av_stream_get_codec_timebase(st);
        if (tb.num > 0 && tb.den > 0 && PlausiblePictureRate(av_inv_q(tb)) && av_q2d(av_inv_q(tb)) <= 240)
            r->frameRate = static_cast<float>(av_q2d(av_inv_q(tb)));
    }
    bool mirrored = false;
    r->rotation = DisplayRotation(st, &mirrored);
    r->mirrored = mirrored ? 1 : 0;
    AVRational sar = av_guess_sample_aspect_ratio(ic, const_cast<AVStream*>(st), nullptr);
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
    av_reduce(&r->sarNum, &r->sarDen, sar.num, sar.den, 1 << 16);
    const double shownWidth = par->width * av_q2d(sar);
    const bool quarter = r->rotation == 90 || r->rotation == 270;
    r->displayWidth = quarter ? par->height : shownWidth;
    r->displayHeight = quarter ? shownWidth : par->height;
    CopyBounded(r->pixelFormat, sizeof r->pixelFormat,
                par->format >= 0 ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format)) : "");
    CopyBounded(r->videoCodec, sizeof r->videoCodec, avcodec_get_name(par->codec_id));
    r->hasVideo = 1;
}

}  // namespace

bool ProbeMedia(const std::string& path, MediaInfo* info, bool stoppable, ProbeReport* report) {
    ProbeReport ignored;
    if (!report) report = &ignored;
    *report = ProbeReport{};
    if (!info) return false;
    const bool pipe = path == "-";
    // A file path, whatever its first character or colons.
    const std::string name = pipe ? "pipe:" : EnginePathWord(path);
    auto stopped = [&] {
        report->stopped = stoppable && EngineAbortRequested();
        return report->stopped;
    };
    InputContextPtr input = OpenSource(name, stoppable, &report->error);
    if (!input) {
        stopped();
        return false;
    }
    AVFormatContext* ic = input.get();

    MediaInfo r;
    CopyBounded(r.fileName, sizeof r.fileName, pipe ? name.c_str() : path.c_str());
    CopyBounded(r.formatName, sizeof r.formatName, ic->iformat ? ic->iformat->name : "");
    const int64_t size = ic->pb ? avio_size(ic->pb) : -1;
    r.fileSizeKB = size > 0 ? static_cast<float>(size / 1024) : 0;
    r.durationSeconds = static_cast<float>(ic->duration * 0.000001);
    r.startTimeSeconds = static_cast<float>(ic->start_time * 0.000001);
    r.bitRateKbps = static_cast<int32_t>(ic->bit_rate / 1000);
    r.streamCount = static_cast<int32_t>(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && IsAttachedPicture(ic->streams[i]))
            r.hasCoverArt = 1;
    }
    const int video = MainVideoStream(ic);
    if (video >= 0) DescribePicture(ic->streams[video], ic, &r);
    const int audio = MainAudioStream(ic);
    if (audio >= 0) {
        const AVCodecParameters* par = ic->streams[audio]->codecpar;
        r.hasAudio = 1;
        r.audioSampleRate = par->sample_rate;
        r.audioChannels = par->ch_layout.nb_channels;
        CopyBounded(r.audioCodec, sizeof r.audioCodec, avcodec_get_name(par->codec_id));
    }

    // The engine counts from the container's start; so does the person.
    const int64_t start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    r.firstTimestampSeconds = start * 0.000001;
    int64_t end = AV_NOPTS_VALUE;
    double pictureRate = 0;
    bool cut = false;
    const bool claimed = ic->duration != AV_NOPTS_VALUE && ic->duration > 0 &&
                         ic->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    const int64_t claimedEnd = claimed ? start + ic->duration : AV_NOPTS_VALUE;
    if (claimed && !ClaimHolds(ic, claimedEnd, &end, &pictureRate, &cut)) end = AV_NOPTS_VALUE;
    input.reset();
    if (end == AV_NOPTS_VALUE && !pipe && !stopped()) end = ScanToEnd(name, stoppable, &pictureRate, &cut);
    // A stopped probe measured nothing it can vouch for.
    if (stopped()) return false;
    r.damaged = cut || (claimed && end != AV_NOPTS_VALUE && end < claimedEnd - kClaimSlack);
    // Files that state no rate at all (ASF keeps millisecond stamps only)
    // show the rate their pictures come at.
    if (r.hasVideo && r.frameRate <= 0 && pictureRate > 0)
        r.frameRate = static_cast<float>(av_q2d(SnapFrameRate(av_d2q(pictureRate, 100000))));
    r.lengthMeasured = end != AV_NOPTS_VALUE;
    if (end != AV_NOPTS_VALUE) r.lengthSeconds = std::max(0.0, (end - start) * 0.000001);
    *info = r;
    return true;
}

double ReadableSeconds(const std::string& path, const MediaInfo& info) {
    double pictureRate = 0;
    bool cut = false;
    const int64_t end = ScanToEnd(EnginePathWord(path), false, &pictureRate, &cut);
    if (end == AV_NOPTS_VALUE) return -1;
    return std::max(0.0, end * 0.000001 - info.firstTimestampSeconds);
}
