/*
 * Decodes a finished output from its first packet to its last and judges whether it is whole and
 * as long as expected. Each sound or picture stream that can be decoded gets a Track; packets go
 * through that Track's decoder, and Account adds each frame that comes out to the Track's time
 * span. Once the packets end, the decoders are flushed and the Tracks merged into one error count,
 * frame count and length, from which one problem text at most is chosen.
 */
#include "output_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// One stream's decoder and what has come out of it so far. start and end are seconds on the file's
// own clock and hold nothing real until started is set. The destructor frees the decoder, so a
// Track given up during set-up leaks nothing.
struct Track {
    AVCodecContext* dec = nullptr;
    bool started = false;
    double start = 0, end = 0;
    int errors = 0;
    int64_t frames = 0;
    ~Track() { avcodec_free_context(&dec); }
};

void Account(Track& t, const AVStream* st, const AVFrame* f) {
    const double tb = av_q2d(st->time_base);
    // A frame without a timestamp is placed where the previous one ended, or at 0 when it is the
    // first.
    double start = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp * tb : t.end;
    double duration = 0;
    // Sound lasts as long as its samples: 1024 at 48000 Hz are about 0.021 s. A picture without a
    // duration gets one interval of the average rate, 0.04 s at 25 per second, or 0 if that is
    // unknown too.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        duration = f->sample_rate > 0 ? static_cast<double>(f->nb_samples) / f->sample_rate : 0;
    else if (f->pkt_duration > 0)
        duration = f->pkt_duration * tb;
    else if (st->avg_frame_rate.num > 0)
        duration = 1.0 / av_q2d(st->avg_frame_rate);
    if (!t.started) {
        t.started = true;
        t.start = start;
        t.end = start;
    }
    t.end = std::max(t.end, start + duration);
    ++t.frames;
}

}  // namespace

OutputCheck CheckOutput(const std::string& path, double expectedSeconds, double toleranceSeconds) {
    OutputCheck result;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) {
        result.problem = "the output file is missing or cannot be read";
        return result;
    }
    if (avformat_find_stream_info(ic, nullptr) < 0) {
        // A failed open frees the context itself; from here on each way out must close it.
        avformat_close_input(&ic);
        result.problem = "the output file has no readable streams";
        return result;
    }
    // Indexed by stream number; a slot stays null for other kinds of stream and where no decoder
    // opens.
    std::vector<std::unique_ptr<Track>> tracks(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO && par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) continue;
        auto t = std::make_unique<Track>();
        t->dec = avcodec_alloc_context3(codec);
        if (!t->dec || avcodec_parameters_to_context(t->dec, par) < 0) continue;
        t->dec->pkt_timebase = ic->streams[i]->time_base;
        if (avcodec_open2(t->dec, codec, nullptr) < 0) continue;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) result.hasVideo = true;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) result.hasAudio = true;
        tracks[i] = std::move(t);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One packet may give no frame or several, so the decoder is emptied after each send;
    // otherwise it could refuse the next packet.
    auto drain = [&](unsigned i) {
        Track& t = *tracks[i];
        while (true) {
            int ret = avcodec_receive_frame(t.dec, frame);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
            if (ret < 0) {
                ++t.errors;
                break;
            }
            Account(t, ic->streams[i], frame);
            av_frame_unref(frame);
        }
    };
    int read = pkt && frame ? 0 : AVERROR(ENOMEM);
    while (read >= 0 && (read = av_read_frame(ic, pkt)) >= 0) {
        unsigned i = static_cast<unsigned>(pkt->stream_index);
        // Some containers reveal new streams while being read, beyond the slots made above.
        if (i < tracks.size() && tracks[i]) {
            if (avcodec_send_packet(tracks[i]->dec, pkt) < 0) ++tracks[i]->errors;
            drain(i);
        }
        av_packet_unref(pkt);
    }
    // A file of ours that cannot be read to its end is not whole.
    int errors = read == AVERROR_EOF ? 0 : 1;
    int64_t frames = 0;
    // The file lasts from its first decoded frame to its last, whichever
    // stream they belong to: sound that starts late still counts from 0.
    bool any = false;
    double first = 0, last = 0;
    for (unsigned i = 0; i < tracks.size(); ++i) {
        if (!tracks[i]) continue;
        // The null packet makes the decoder hand out frames it still holds back; without it the
        // end would come out too early.
        if (int ret = avcodec_send_packet(tracks[i]->dec, nullptr); ret < 0 && ret != AVERROR_EOF) ++tracks[i]->errors;
        drain(i);
        errors += tracks[i]->errors;
        frames += tracks[i]->frames;
        if (!tracks[i]->started) continue;
        first = any ? std::min(first, tracks[i]->start) : tracks[i]->start;
        last = any ? std::max(last, tracks[i]->end) : tracks[i]->end;
        any = true;
    }
    // Players count from 0; a file whose clock starts far later is counted
    // from its own start.
    const double origin = first < 1.0 ? 0.0 : first;
    // Frames from 0.2 s to 10 s count as 10 s, and so do frames from 5 s to 15 s.
    const double seconds = any ? std::max(0.0, last - origin) : 0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&ic);

    result.seconds = seconds;
    char text[160];
    // The first test that fails gives the text, so the length is judged only when decoding went
    // without errors. With 10 s expected and 0.5 s tolerance, 9.6 s passes, 10.6 s is a problem,
    // and 9.4 s is a problem that also sets shorter.
    if (!result.hasVideo && !result.hasAudio) {
        result.problem = "the output file holds no sound or picture";
    } else if (errors > 0) {
        snprintf(text, sizeof text, "the output file does not decode cleanly (%d errors)", errors);
        result.problem = text;
    } else if (frames == 0) {
        result.problem = "the output file holds no decodable frames";
    } else if (expectedSeconds > 0 && std::fabs(seconds - expectedSeconds) > toleranceSeconds) {
        snprintf(text, sizeof text, "the output lasts %.2f s instead of %.2f s", seconds, expectedSeconds);
        result.problem = text;
        result.shorter = seconds < expectedSeconds;
    }
    result.ok = result.problem.empty();
    return result;
}
