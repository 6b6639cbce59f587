/*
 * Reads a media file once from start to end, decodes what it can and gathers the findings in a
 * MediaReport. Inspect keeps one Decoder per stream at the same index as its StreamReport; decoded
 * audio and video frames go through Account, which updates the report and the running sums in the
 * Decoder. After the last packet the decoders are flushed and the sums become the audio level. A
 * file that cannot be opened or understood returns early with an error text, while decoding
 * trouble is counted per stream and reading goes on.
 */
#include "media_check.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace mediacheck {

namespace {

// An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry back
// moves to the next. Where a key occurs twice, the later value wins.
std::map<std::string, std::string> DictToMap(const AVDictionary* d) {
    std::map<std::string, std::string> m;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) m[e->key] = e->value;
    return m;
}

// Brings a sample to the range -1 to 1 whatever its format, so that the thresholds in Account hold
// for all handled formats; other formats read as 0. For unsigned bytes 128 is silence, hence the
// subtraction.
double SampleValue(const AVFrame* f, int ch, int i) {
    auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int channels = f->ch_layout.nb_channels;
    const uint8_t* base = planar ? f->extended_data[ch] : f->extended_data[0];
    // Planar audio has a buffer per channel, packed audio interleaves them in one: in stereo,
    // sample 3 of channel 1 is at 3 * 2 + 1 = 7.
    const int index = planar ? i : i * channels + ch;
    switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8: return (base[index] - 128) / 128.0;
        case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(base)[index] / 32768.0;
        case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(base)[index] / 2147483648.0;
        case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[index];
        case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(base)[index];
        default: return 0;
    }
}

// Owns its codec context, so a copy would free it twice; Inspect creates the vector at its final
// size and never copies an element. A null ctx means the stream is not decoded, and freeing it
// does nothing.
struct Decoder {
    AVCodecContext* ctx = nullptr;
    bool haveStart = false;
    double sumSquares = 0;
    int64_t firstHalfSamples = 0;
    ~Decoder() { avcodec_free_context(&ctx); }
};

void Account(StreamReport& r, Decoder& d, const AVStream* st, const AVFrame* f) {
    const double tb = av_q2d(st->time_base);
    int64_t ts = f->best_effort_timestamp;
    // A frame without a timestamp is taken to begin where the stream has ended so far.
    double start = ts != AV_NOPTS_VALUE ? ts * tb : r.end;
    double duration = 0;
    if (!d.haveStart) {
        r.start = start;
        d.haveStart = true;
    }
    if (r.type == AVMEDIA_TYPE_AUDIO) {
        duration = f->sample_rate > 0 ? static_cast<double>(f->nb_samples) / f->sample_rate : 0;
        r.samples += f->nb_samples;
        for (int ch = 0; ch < f->ch_layout.nb_channels; ++ch) {
            for (int i = 0; i < f->nb_samples; ++i) {
                double v = SampleValue(f, ch, i);
                r.peak = std::max(r.peak, std::fabs(v));
                if (r.eventTime < 0 && std::fabs(v) > 0.05) r.eventTime = start + static_cast<double>(i) / f->sample_rate;
                // The half second is measured from the stream's own first frame, not from zero, so
                // a late start does not empty it.
                if (start + static_cast<double>(i) / f->sample_rate - r.start < 0.5) {
                    d.sumSquares += v * v;
                    // Counts samples of all channels together, so the level is an average over
                    // them: half a second of 48 kHz stereo gives 48000.
                    d.firstHalfSamples++;
                }
            }
        }
    } else {
        r.frames++;
        // Without a duration of its own a picture lasts one period of the average rate, 0.04 s at
        // 25/1, or 0 if that is unknown too.
        duration = f->pkt_duration > 0 ? f->pkt_duration * tb : (r.frameRate.num ? 1.0 / av_q2d(r.frameRate) : 0);
        // The clone holds its own reference to the picture, which therefore outlives the unref in
        // drain and the closing of the file.
        if (!r.firstPicture) r.firstPicture.reset(av_frame_clone(f));
        if (r.eventTime < 0 && f->data[0] && f->width > 0 && f->height > 0) {
            int64_t sum = 0, n = 0;
            for (int y = 0; y < f->height; y += 4)
                for (int x = 0; x < f->width; x += 4, ++n) sum += f->data[0][y * f->linesize[0] + x];
            // Every fourth pixel of every fourth row is averaged, 80 * 60 = 4800 of them at
            // 320x240. The division drops the fraction, so the average must reach 61.
            if (n && sum / n > 60) r.eventTime = start;
        }
    }
    if (start + duration > r.end) r.end = start + duration;
}

}  // namespace

int MediaReport::Count(AVMediaType type) const {
    int n = 0;
    for (const auto& s : streams) n += s.type == type;
    return n;
}

// The pointer leads into this report's vector and is valid only as long as that is; null means no
// stream of the type.
const StreamReport* MediaReport::First(AVMediaType type) const {
    for (const auto& s : streams)
        if (s.type == type) return &s;
    return nullptr;
}

int MediaReport::DecodeErrors() const {
    int n = 0;
    for (const auto& s : streams) n += s.decodeErrors;
    return n;
}

MediaReport Inspect(const std::string& path) {
    MediaReport report;
    AVFormatContext* ic = nullptr;
    // On failure avformat_open_input frees the context itself, so only the later exits have to
    // close it.
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) {
        report.error = "cannot open";
        return report;
    }
    if (avformat_find_stream_info(ic, nullptr) < 0) {
        report.error = "no stream info";
        avformat_close_input(&ic);
        return report;
    }
    report.opened = true;
    report.format = ic->iformat->name;
    report.duration = ic->duration != AV_NOPTS_VALUE ? ic->duration / static_cast<double>(AV_TIME_BASE) : 0;
    report.metadata = DictToMap(ic->metadata);
    report.startTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time / static_cast<double>(AV_TIME_BASE) : 0;

    std::vector<Decoder> decoders(ic->nb_streams);
    report.streams.resize(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        StreamReport& r = report.streams[i];
        r.type = st->codecpar->codec_type;
        r.codec = avcodec_get_name(st->codecpar->codec_id);
        r.width = st->codecpar->width;
        r.height = st->codecpar->height;
        // The container's pixel shape goes before the codec's when it is set.
        r.sampleAspect = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
        r.frameRate = st->avg_frame_rate;
        r.sampleRate = st->codecpar->sample_rate;
        r.channels = st->codecpar->ch_layout.nb_channels;
        r.bitRate = st->codecpar->bit_rate;
        r.pixelFormat = st->codecpar->format;
        r.metadata = DictToMap(st->metadata);
        if (r.type != AVMEDIA_TYPE_AUDIO && r.type != AVMEDIA_TYPE_VIDEO && r.type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) continue;
        decoders[i].ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[i].ctx, st->codecpar);
        decoders[i].ctx->pkt_timebase = st->time_base;
        // A decoder that will not open leaves ctx null: the stream keeps its declared facts and
        // packet counts, and no decode error is recorded.
        if (avcodec_open2(decoders[i].ctx, codec, nullptr) < 0) avcodec_free_context(&decoders[i].ctx);
    }

    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One packet may give no frame or several, so frames are taken until the decoder asks for more
    // input or reports its end.
    auto drain = [&](unsigned index) {
        Decoder& d = decoders[index];
        while (true) {
            int ret = avcodec_receive_frame(d.ctx, frame);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
            if (ret < 0) {
                report.streams[index].decodeErrors++;
                break;
            }
            Account(report.streams[index], d, ic->streams[index], frame);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(ic, pkt) >= 0) {
        unsigned index = static_cast<unsigned>(pkt->stream_index);
        if (index < ic->nb_streams) {
            StreamReport& r = report.streams[index];
            r.packets++;
            r.bytes += pkt->size;
            if (pkt->flags & AV_PKT_FLAG_KEY) r.keyPackets++;
            if (r.packets == 1) r.firstPacketKey = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            if (r.type == AVMEDIA_TYPE_SUBTITLE) {
                if (decoders[index].ctx) {
                    AVSubtitle sub;
                    int got = 0;
                    if (avcodec_decode_subtitle2(decoders[index].ctx, &sub, &got, pkt) < 0) {
                        r.decodeErrors++;
                    } else if (got) {
                        // A subtitle without rectangles shows nothing and gets no time, but it
                        // still has to be freed.
                        if (sub.num_rects > 0) {
                            double t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts * av_q2d(ic->streams[index]->time_base) : 0;
                            // The display offset is in milliseconds: a packet at 2.0 s with an
                            // offset of 500 is recorded as 2.5.
                            r.subtitleTimes.push_back(t + sub.start_display_time / 1000.0);
                        }
                        avsubtitle_free(&sub);
                    }
                }
            } else if (decoders[index].ctx) {
                if (avcodec_send_packet(decoders[index].ctx, pkt) < 0) report.streams[index].decodeErrors++;
                drain(index);
            }
        }
        av_packet_unref(pkt);
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        if (!decoders[i].ctx || report.streams[i].type == AVMEDIA_TYPE_SUBTITLE) continue;
        // The null packet tells the decoder that no more input comes, which releases the frames it
        // held back. Without it the last pictures would be missing from the counts.
        avcodec_send_packet(decoders[i].ctx, nullptr);
        drain(i);
        // With no audio samples counted the level keeps its -1, which tells "not measured" from
        // silence.
        if (decoders[i].firstHalfSamples > 0)
            report.streams[i].rmsFirstHalfSecond = std::sqrt(decoders[i].sumSquares / decoders[i].firstHalfSamples);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return report;
}

}  // namespace mediacheck
