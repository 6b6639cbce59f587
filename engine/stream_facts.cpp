#include "stream_facts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace {

double Value(AVRational r) { return r.den ? static_cast<double>(r.num) / r.den : 0.0; }

// Averages of real recordings land near these; a clean rate is what devices
// and people expect.
constexpr AVRational kCommonRates[] = {{10, 1},       {12, 1}, {25, 2},       {15, 1},        {20, 1}, {24000, 1001},
                                       {24, 1},       {25, 1}, {30000, 1001}, {30, 1},        {48, 1}, {50, 1},
                                       {60000, 1001}, {60, 1}, {100, 1},      {120000, 1001}, {120, 1}};

const AVRational* Nearest(AVRational rate, double tolerance) {
    const double v = Value(rate);
    const AVRational* best = nullptr;
    double bestError = tolerance;
    for (const AVRational& r : kCommonRates) {
        const double error = std::fabs(v - Value(r)) / Value(r);
        if (error < bestError) {
            bestError = error;
            best = &r;
        }
    }
    return best;
}

AVRational Snap(AVRational rate) {
    const double v = Value(rate);
    const AVRational* best = Nearest(rate, 0.03);
    if (best) return *best;
    // An exact rate stays exact; an average is made readable.
    if (rate.den <= 1001) return rate;
    return av_d2q(v, 1001);
}

}  // namespace

AVRational SnapFrameRate(AVRational rate) { return Snap(rate); }

bool PlausiblePictureRate(AVRational rate) { return rate.num > 0 && rate.den > 0 && Value(rate) <= kMaxPictureRate; }

bool IsAttachedPicture(const AVStream* st) {
    return st && (st->disposition & (AV_DISPOSITION_ATTACHED_PIC | AV_DISPOSITION_TIMED_THUMBNAILS));
}

namespace {

int MainStream(AVFormatContext* ic, AVMediaType type) {
    int first = -1, count = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        if (st->codecpar->codec_type != type || IsAttachedPicture(st)) continue;
        if (first < 0) first = static_cast<int>(i);
        ++count;
    }
    if (count > 1) {
        const int best = av_find_best_stream(ic, type, -1, -1, nullptr, 0);
        if (best >= 0 && !IsAttachedPicture(ic->streams[best])) return best;
    }
    return first;
}

}  // namespace

int MainVideoStream(AVFormatContext* ic) { return MainStream(ic, AVMEDIA_TYPE_VIDEO); }
int MainAudioStream(AVFormatContext* ic) { return MainStream(ic, AVMEDIA_TYPE_AUDIO); }

int DisplayRotation(const AVStream* st, bool* mirrored) {
    if (mirrored) *mirrored = false;
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) return 0;
    int32_t m[9];
    memcpy(m, data, sizeof m);
    // A negative determinant is a mirror; undo it (first row, the x terms)
    // to read the turn that follows it.
    const bool flip = static_cast<double>(m[0]) * m[4] - static_cast<double>(m[1]) * m[3] < 0;
    if (flip) {
        m[0] = -m[0];
        m[1] = -m[1];
    }
    const double counterClockwise = av_display_rotation_get(m);
    if (std::isnan(counterClockwise)) return 0;
    long quarter = std::lround(-counterClockwise / 90.0) % 4;
    if (quarter < 0) quarter += 4;
    if (mirrored) *mirrored = flip;
    return static_cast<int>(quarter * 90);
}

AVRational NominalFrameRate(const AVStream* st) {
    const AVRational r = st->r_frame_rate, a = st->avg_frame_rate;
    const bool rValid = PlausiblePictureRate(r), aValid = PlausiblePictureRate(a);
    if (rValid && aValid) {
        const double rv = Value(r), av = Value(a);
        // A container rate well above the average counts ticks (or fields),
        // not pictures; one well below it is no rate of this stream.
        if (rv > av * 1.5 || rv < av / 1.1) return Snap(a);
        return Snap(r);
    }
    if (aValid) return Snap(a);
    // Without an average, a very high container rate is a time base.
    if (rValid && Value(r) <= 240.0) return Snap(r);
    return AVRational{0, 1};
}

bool IdentifyCodecByTag(AVStream* st) {
    AVCodecParameters* par = st->codecpar;
    if (par->codec_id != AV_CODEC_ID_NONE) return true;
    if (!par->codec_tag) return false;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        const AVCodecTag* tables[] = {avformat_get_riff_video_tags(), avformat_get_mov_video_tags(), nullptr};
        id = av_codec_get_id(tables, par->codec_tag);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        const AVCodecTag* tables[] = {avformat_get_riff_audio_tags(), avformat_get_mov_audio_tags(), nullptr};
        id = av_codec_get_id(tables, par->codec_tag);
    }
    if (id == AV_CODEC_ID_NONE) return false;
    par->codec_id = id;
    return true;
}

bool MendWrappedSampleRate(const AVFormatContext* ic, AVStream* st) {
    AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || !ic->iformat || !strstr(ic->iformat->name, "mov")) return false;
    // QuickTime gives a sound track its sample rate as its clock.
    const AVRational tb = st->time_base;
    constexpr int kMaxSampleRate = 768000;
    if (tb.num != 1 || tb.den <= 0xFFFF || tb.den > kMaxSampleRate) return false;
    if (par->sample_rate != (tb.den & 0xFFFF)) return false;
    par->sample_rate = tb.den;
    return true;
}

// "-threads N" asks for N cores' worth of work. Each library keeps a core
// busy with its own number of threads: libavcodec's frame threading one more
// than the cores; x264 three per core (at most 16), since the decoder and the
// main loop leave gaps its own rule of one and a half does not fill: on two
// cores that ran 1.8 times faster than one thread, against 1.3 with its own
// rule. One stays one.
int CodecThreadCount(const AVCodec* codec, int cores) {
    if (cores <= 1 || !codec) return cores;
    if (strcmp(codec->name, "libx264") == 0) return std::min(cores * 3, 16);
    if (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) return std::min(cores + 1, 16);
    return cores;
}
