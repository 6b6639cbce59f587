// The device check against small outputs made here with the library's own
// encoders: each good kind fits, each planted fault comes back in words.
#include "device_check.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>

#include "fixturegen.h"
#include "test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/common.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

using namespace testsupport;

namespace {

// Defaults give an ordinary 320x240 clip at 25 fps, so a case names only what it changes. Zero in
// maxKbps and bufferKbit sets no peak or buffer limit.
struct VideoMake {
    std::string encoder = "libx264";
    int width = 320, height = 240;
    AVRational rate{25, 1};
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
    int kbps = 250, maxKbps = 0, bufferKbit = 0;
    std::vector<std::pair<std::string, std::string>> options;  // the encoder's own, e.g. profile and level
    // The unknown values leave the choice to the encoder, or to the profile and level given in
    // options.
    int profile = FF_PROFILE_UNKNOWN, level = FF_LEVEL_UNKNOWN;
    // A negative number keeps the encoder's own default; 0 would forbid B-frames outright.
    int bFrames = -1;
    bool noise = false;        // pictures that do not compress
    bool unevenSteps = false;  // steps of 3 and 1 half-frames, the average rate kept
    int rotation = 0;          // clockwise degrees left to the player
    bool mirror = false;       // a left-right flip left to the player
    std::string tag;           // the sample entry ("hvc1"); empty: the muxer's own
};

// The profile stays unknown unless a case wants a particular AAC object type, in which case the
// encoder is asked for it by number.
struct AudioMake {
    std::string encoder = "aac";
    int sampleRate = 44100, channels = 2, kbps = 64;
    int profile = FF_PROFILE_UNKNOWN;
};

// Both streams are present from the start, so a case may write through m.video-> and m.audio->
// without testing them first. Resetting one of the optionals leaves that stream out of the file.
struct FileMake {
    std::string format = "mp4";
    std::optional<VideoMake> video = VideoMake{};
    std::optional<AudioMake> audio = AudioMake{};
    double seconds = 1.0;
};

// One stream's encoding state. The context and the frame belong to this struct and are freed with
// it; the stream belongs to the AVFormatContext, so the destructor leaves st alone. A copy would
// free both twice, which is why WriteMedia keeps these behind unique_ptr.
struct Encoder {
    AVCodecContext* ctx = nullptr;
    AVStream* st = nullptr;
    AVFrame* frame = nullptr;
    // index numbers the next frame to paint and total is where painting stops. flushed is set once
    // the encoder has been told that no more frames come.
    int64_t index = 0, total = 0;
    bool flushed = false;
    ~Encoder() {
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
};

// Returns false every time, so a caller can store the message and leave in one statement.
bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

// Settings go into the context before avcodec_open2, and the stream is described from it
// afterwards, because opening fills in the codec headers and the final values. On failure the
// half-made context stays in e, whose destructor frees it.
bool OpenVideo(const VideoMake& v, double seconds, AVFormatContext* oc, Encoder* e, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(v.encoder.c_str());
    if (!codec) return Fail(error, "no encoder " + v.encoder);
    AVCodecContext* c = e->ctx = avcodec_alloc_context3(codec);
    c->width = v.width;
    c->height = v.height;
    c->pix_fmt = v.pixelFormat;
    c->framerate = v.rate;
    // Half-frame ticks leave room for the uneven steps.
    c->time_base = av_inv_q(av_mul_q(v.rate, AVRational{2, 1}));
    c->bit_rate = v.kbps * 1000;
    c->rc_max_rate = v.maxKbps * 1000;
    c->rc_buffer_size = v.bufferKbit * 1000;
    c->profile = v.profile;
    c->level = v.level;
    // At most 12 pictures from one key picture to the next, so even a one-second clip at 15 fps
    // holds more than one.
    c->gop_size = 12;
    if (v.bFrames >= 0) c->max_b_frames = v.bFrames;
    // Containers such as mp4 keep the parameter sets in the file header, so the encoder must hand
    // them over as extradata instead of repeating them in the stream. The flag has no effect once
    // the encoder is open.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : v.options) av_dict_set(&options, key.c_str(), value.c_str(), 0);
    // avcodec_open2 takes out the entries it uses and leaves the others in the dictionary, so the
    // dictionary is freed whether or not opening worked.
    const int ret = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (ret < 0) return Fail(error, "cannot open " + v.encoder);
    e->st = avformat_new_stream(oc, nullptr);
    // This is a wish: avformat_write_header may replace it with a time base that suits the
    // container, so Drain reads the stream's value again for each packet.
    e->st->time_base = c->time_base;
    avcodec_parameters_from_context(e->st->codecpar, c);
    // Must follow avcodec_parameters_from_context, which overwrites codec_tag. A tag that is not
    // exactly four characters long is ignored, and the muxer then picks its own.
    if (v.tag.size() == 4) e->st->codecpar->codec_tag = MKTAG(v.tag[0], v.tag[1], v.tag[2], v.tag[3]);
    if (v.rotation != 0 || v.mirror) {
        // The display matrix is nine 32-bit integers stored beside the stream. The pictures
        // themselves are not turned; a player is expected to apply the matrix.
        auto* matrix =
            reinterpret_cast<int32_t*>(av_stream_new_side_data(e->st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        // This fills the whole matrix, so it runs for a plain mirror too, where 0 degrees gives
        // the identity. The flip edits what is already there and has to come second.
        av_display_rotation_set(matrix, v.rotation);
        if (v.mirror) av_display_matrix_flip(matrix, 1, 0);
    }
    // The one frame is reused for every picture. Its format and size must be set before
    // av_frame_get_buffer, which works out the planes from them.
    e->frame = av_frame_alloc();
    e->frame->format = v.pixelFormat;
    e->frame->width = v.width;
    e->frame->height = v.height;
    av_frame_get_buffer(e->frame, 0);
    // Rounded to whole pictures: one second at 30000/1001 fps is 29.97, so 30 pictures are made.
    e->total = std::lround(seconds * av_q2d(v.rate));
    return true;
}

// Follows the same order as OpenVideo: settings, open, describe the stream, allocate the frame.
// The frame must come after opening, since frame_size is known only then.
bool OpenAudio(const AudioMake& a, AVFormatContext* oc, Encoder* e, double seconds, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(a.encoder.c_str());
    if (!codec) return Fail(error, "no encoder " + a.encoder);
    AVCodecContext* c = e->ctx = avcodec_alloc_context3(codec);
    av_channel_layout_default(&c->ch_layout, a.channels);
    c->sample_rate = a.sampleRate;
    // The first sample format the encoder lists. PaintSound can fill planar float and interleaved
    // 16-bit, so an encoder used here has to list one of those first.
    c->sample_fmt = codec->sample_fmts[0];
    c->time_base = AVRational{1, a.sampleRate};
    c->bit_rate = a.kbps * 1000;
    c->profile = a.profile;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0) return Fail(error, "cannot open " + a.encoder);
    e->st = avformat_new_stream(oc, nullptr);
    e->st->time_base = c->time_base;
    avcodec_parameters_from_context(e->st->codecpar, c);
    e->frame = av_frame_alloc();
    e->frame->format = c->sample_fmt;
    // A frame_size of 0 means the encoder accepts any number of samples, and 1024 is then used.
    e->frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    av_channel_layout_copy(&e->frame->ch_layout, &c->ch_layout);
    e->frame->sample_rate = a.sampleRate;
    av_frame_get_buffer(e->frame, 0);
    // Counted in whole frames: one second at 44100 Hz in frames of 1024 samples is 43.07, so 43
    // frames are made and the sound ends just short of the second.
    e->total = std::lround(seconds * a.sampleRate / e->frame->nb_samples);
    return true;
}

// A drifting gradient with a moving box, or noise.
void PaintPicture(const VideoMake& v, AVFrame* f, int64_t n) {
    // The encoder may still hold a reference to the buffers of the previous picture. This gives
    // the frame buffers of its own where they are shared, so painting cannot change a picture that
    // waits to be encoded.
    av_frame_make_writable(f);
    // The seed depends on the picture number alone, so noise differs from picture to picture but
    // is the same on every run.
    uint32_t seed = static_cast<uint32_t>(n * 2654435761u + 1);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    const bool high = d->comp[0].depth > 8;
    // Three planes are assumed, which holds for the planar YUV formats the cases use.
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma sizes round up so that odd widths are covered. In 4:2:0 a 320x240 picture has
        // 160x120 chroma; in 4:2:2 the height shift is 0 and chroma is 160x240.
        const int w = plane ? AV_CEIL_RSHIFT(f->width, d->log2_chroma_w) : f->width;
        const int h = plane ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Chroma 128 is neutral, so the picture is grey. The luma ramp wraps at 256 and
                // moves by 3 for each picture.
                int value = plane ? 128 : (x + y + 3 * static_cast<int>(n)) & 255;
                // The box moves 4 pixels a picture and starts over after 50. In picture 0 it
                // covers x 21 to 59 and y 41 to 79; in picture 10, x 61 to 99.
                if (!plane && x > 20 + n * 4 % 200 && x < 60 + n * 4 % 200 && y > 40 && y < 80) value = 235;
                if (v.noise) {
                    seed = seed * 1664525u + 1013904223u;
                    // The top byte is used because the low bits of such a generator repeat after
                    // very few steps.
                    value = (seed >> 24) & 255;
                }
                // Formats deeper than 8 bits store each sample in 16. The shift by 2 scales to 10
                // bits: 235 becomes 940 and 128 becomes 512. linesize counts bytes, so the row
                // offset is added before the cast.
                if (high)
                    reinterpret_cast<uint16_t*>(f->data[plane] + y * f->linesize[plane])[x] =
                        static_cast<uint16_t>(value << 2);
                else
                    f->data[plane][y * f->linesize[plane] + x] = static_cast<uint8_t>(value);
            }
        }
    }
    // Two ticks per picture, and odd pictures come one tick late when the steps are uneven: 0, 3,
    // 4, 7, 8. At 25 fps a tick is 20 ms, so the steps alternate between 60 and 20 ms, which the
    // UnevenSteps case expects to read.
    f->pts = 2 * n + (v.unevenSteps && n % 2 ? 1 : 0);
}

// A 440 Hz tone, the same in each channel. Time is counted from the start of the stream, not of
// the frame, so the wave runs on without a click at frame borders.
void PaintSound(AVFrame* f, int64_t n) {
    av_frame_make_writable(f);
    const int channels = f->ch_layout.nb_channels;
    for (int i = 0; i < f->nb_samples; ++i) {
        const double t = static_cast<double>(n * f->nb_samples + i) / f->sample_rate;
        const double s = 0.3 * std::sin(2 * std::numbers::pi * 440 * t);
        for (int ch = 0; ch < channels; ++ch) {
            // Planar float has one plane per channel. Interleaved 16-bit puts all channels into
            // data[0], so with two channels sample 5 of the second one sits at index 11.
            if (f->format == AV_SAMPLE_FMT_FLTP)
                reinterpret_cast<float*>(f->data[ch])[i] = static_cast<float>(s);
            else if (f->format == AV_SAMPLE_FMT_S16)
                reinterpret_cast<int16_t*>(f->data[0])[i * channels + ch] = static_cast<int16_t>(s * 32767);
        }
    }
    // The encoder's time base is one sample, so the timestamp is the number of samples before this
    // frame: frame 2 of 1024 samples starts at 2048.
    f->pts = n * f->nb_samples;
}

// Writes out whatever packets the encoder has ready. A negative answer from
// avcodec_receive_packet, such as a wish for more input or the end of the stream, just ends the
// loop; false is returned only when the muxer refuses a packet.
bool Drain(AVFormatContext* oc, Encoder* e, AVPacket* pkt) {
    while (avcodec_receive_packet(e->ctx, pkt) >= 0) {
        // Packets carry encoder ticks, but the muxer reads them in the stream's time base. At 25
        // fps tick 2 of 1/50 s becomes 40 in a container that counts milliseconds.
        av_packet_rescale_ts(pkt, e->ctx->time_base, e->st->time_base);
        pkt->stream_index = e->st->index;
        // The call takes over the packet's data and leaves pkt blank, so the same packet can be
        // filled again on the next round.
        if (av_interleaved_write_frame(oc, pkt) < 0) return false;
    }
    return true;
}

// Opens the encoders, writes the header, feeds the streams in time order, then writes the trailer.
// ok carries the first failure through every later step, so the clean-up at the end runs on
// success and failure alike.
bool WriteMedia(const FileMake& m, const std::string& path, std::string* error) {
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, m.format.c_str(), path.c_str()) < 0)
        return Fail(error, "no muxer " + m.format);
    // encoders and isVideo run in parallel: entry i of one describes entry i of the other.
    std::vector<std::unique_ptr<Encoder>> encoders;
    std::vector<bool> isVideo;
    bool ok = true;
    if (m.video) {
        encoders.push_back(std::make_unique<Encoder>());
        isVideo.push_back(true);
        ok = OpenVideo(*m.video, m.seconds, oc, encoders.back().get(), error);
    }
    if (ok && m.audio) {
        encoders.push_back(std::make_unique<Encoder>());
        isVideo.push_back(false);
        ok = OpenAudio(*m.audio, oc, encoders.back().get(), m.seconds, error);
    }
    // The order matters: the streams must exist and the file must be open before the header is
    // written. The && chain stops at the first failure, so no header is tried on a file that did
    // not open.
    ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    while (ok) {
        // The stream whose next frame starts first goes next, so the muxer sees them interleaved.
        Encoder* next = nullptr;
        size_t which = 0;
        double soonest = 1e9;
        for (size_t i = 0; i < encoders.size(); ++i) {
            Encoder& e = *encoders[i];
            if (e.flushed) continue;
            // The start of the next frame in seconds. A picture lasts two ticks, so picture 5 at
            // 25 fps starts at 5 x 2 x 0.02 = 0.2 s; sound frame 9 of 1024 samples at 44100 Hz
            // starts at 0.209 s, so the picture goes first.
            const double at = e.index * (isVideo[i] ? 2 * av_q2d(e.ctx->time_base)
                                                    : static_cast<double>(e.frame->nb_samples) / e.ctx->sample_rate);
            // The comparison is strict, so on a tie, as at time 0, the encoder added first wins;
            // that is the video when there is one.
            if (at < soonest) soonest = at, next = &e, which = i;
        }
        // Every encoder is flushed, which is the normal end of the loop. A file with no streams
        // would also end here.
        if (!next) break;
        if (next->index < next->total) {
            if (isVideo[which])
                PaintPicture(*m.video, next->frame, next->index);
            else
                PaintSound(next->frame, next->index);
            ++next->index;
            ok = avcodec_send_frame(next->ctx, next->frame) >= 0;
        } else {
            // A null frame tells the encoder that the input is over, and Drain then collects the
            // pictures it had held back, for instance for B-frames. After this the encoder is
            // skipped, since sending to it again would be an error.
            avcodec_send_frame(next->ctx, nullptr);
            next->flushed = true;
        }
        ok = ok && Drain(oc, next, pkt);
    }
    av_packet_free(&pkt);
    // The trailer is written only after a good header and good packets, and before the file is
    // closed, because mp4 writes its index at this point.
    if (ok) ok = av_write_trailer(oc) >= 0;
    if (oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
    // OpenVideo and OpenAudio leave a more exact message, which is kept; this one covers the
    // muxing and encoding steps that leave none.
    if (!ok && error->empty()) *error = "cannot write " + path;
    return ok;
}

// Builds the file in the scratch directory and returns its path. A failure is recorded against the
// running test but does not stop it, so the path comes back even when the file is incomplete.
std::string Make(const std::string& name, const FileMake& m) {
    // The encoders' reports would bury the test output.
    const int logLevel = av_log_get_level();
    // The level is global to the library, so the old one is put back before returning.
    av_log_set_level(AV_LOG_ERROR);
    const std::string path = ScratchPath("device_" + name + (m.format == "asf" ? ".wmv" : "." + m.format));
    std::string error;
    if (!WriteMedia(m, path, &error)) ADD_FAILURE() << name << ": " << error;
    av_log_set_level(logLevel);
    return path;
}

// ---- the good kinds and their promises ----

FileMake Wmv() {
    // Size and rate stay at the defaults, 320x240 at 25 fps, and WmvPromise asks for exactly
    // those.
    FileMake m;
    m.format = "asf";
    m.video->encoder = "wmv2";
    m.video->kbps = 300;
    m.audio->encoder = "wmav2";
    return m;
}

DevicePromise WmvPromise() {
    // Asks for an exact size and rate, where BaselinePromise gives a box and a highest rate.
    DevicePromise p;
    p.container = "asf";
    p.videoCodec = "wmv2";
    p.width = 320;
    p.height = 240;
    p.frameRate = 25;
    p.videoKbps = 300;
    p.audioCodec = "wmav2";
    p.sampleRate = 44100;
    p.channels = 2;
    return p;
}

// Baseline 1.3 kept under a 384 kbit/s peak, as a small player wants it.
FileMake Baseline() {
    FileMake m;
    m.video->options = {{"profile", "baseline"}, {"level", "1.3"}, {"preset", "veryfast"}};
    // A 768 kbit buffer holds two seconds at the 384 kbit/s peak.
    m.video->kbps = 256;
    m.video->maxKbps = 384;
    m.video->bufferKbit = 768;
    // At 15 fps the picture's 20 x 15 = 300 macroblocks make 4500 a second, well under the 11880
    // that level 1.3 allows.
    m.video->rate = {15, 1};
    return m;
}

DevicePromise BaselinePromise() {
    DevicePromise p;
    p.container = "mp4";
    p.videoCodec = "h264";
    p.h264Profile = 66;
    // H.264 levels are written as ten times their number, so 13 is level 1.3.
    p.maxLevel = 13;
    // The box is an upper bound and may be turned: a 240x320 picture is expected to fit it as
    // well.
    p.boxWidth = 320;
    p.boxHeight = 240;
    p.maxFrameRate = 30;
    p.videoKbps = 256;
    p.maxRateKbps = 384;
    p.bufferKbit = 768;
    p.audioCodec = "aac";
    p.sampleRate = 44100;
    p.channels = 2;
    return p;
}

// Rate and buffer stay within Simple profile level 3, so the file fits both Mpeg4Promise and the
// limits of the level it declares.
FileMake Mpeg4() {
    FileMake m;
    m.video->encoder = "mpeg4";
    m.video->profile = 0;  // Simple
    m.video->level = 3;
    m.video->kbps = 300;
    m.video->maxKbps = 384;
    // Whole-number division: 655360 / 1000 gives 655 kbit, rounded down and so never above the
    // level's buffer.
    m.video->bufferKbit = 40 * 16384 / 1000;  // the level's VBV
    return m;
}

// Starts from BaselinePromise and clears what belongs to H.264. With no peak or buffer promised,
// what remains is the limit of the level the file declares.
DevicePromise Mpeg4Promise() {
    DevicePromise p = BaselinePromise();
    p.videoCodec = "mpeg4";
    p.h264Profile = 0;
    // maxLevel uses the numbering of the promised codec: plain 3 here, 13 for H.264 level 1.3.
    p.maxLevel = 3;
    p.videoKbps = 300;
    p.maxRateKbps = 0;
    p.bufferKbit = 0;
    return p;
}

// HEVC Main 4.1 as phones take it: its parameter sets in an hvc1 entry.
FileMake Hevc() {
    FileMake m;
    m.video->encoder = "libx265";
    // The level is fixed because x265 would otherwise name one to suit the small picture. x265
    // reports through a log setting of its own, so it is quietened here and not by
    // av_log_set_level.
    m.video->options = {{"preset", "ultrafast"}, {"x265-params", "log-level=error:level-idc=4.1"}};
    m.video->kbps = 300;
    m.video->tag = "hvc1";
    return m;
}

DevicePromise HevcPromise() {
    DevicePromise p;
    p.container = "mp4";
    p.videoCodec = "hevc";
    p.videoTag = "hvc1";
    p.hevcProfile = 1;
    // HEVC writes a level as thirty times its number: 4.1 x 30 = 123.
    p.maxLevel = 123;
    p.boxWidth = 1920;
    p.boxHeight = 1080;
    p.maxFrameRate = 60;
    p.audioCodec = "aac";
    p.sampleRate = 44100;
    p.channels = 2;
    return p;
}

// Replaces the whole option list, so the level 4.1 set by Hevc is gone unless params names it
// again. The string is captured by copy because the returned function runs long after the caller's
// argument is gone.
std::function<FileMake()> HevcWith(const std::string& params) {
    return [params] {
        FileMake m = Hevc();
        m.video->options = {{"preset", "ultrafast"}, {"x265-params", "log-level=error:" + params}};
        return m;
    };
}

// One row of the table. make and promise are functions, so each test builds its own fresh values
// and no case can change another's.
struct DeviceCase {
    // Also becomes the test's name and part of the file's name, so it must be unique and made of
    // letters and digits.
    const char* name;
    std::function<FileMake()> make;
    std::function<DevicePromise()> promise;
    std::vector<std::string> words;  // one per expected problem; none: the file fits
};

// Without this, googletest would print the raw bytes of the struct when a case fails. It finds the
// function by its name and its place in the same namespace.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

// Derives one maker from another: each call takes a fresh value from base, edits it and returns
// it. Callers spell out T, since it cannot be deduced from a lambda or a plain function.
// Everything is captured by copy, so makers can be nested.
template <typename T>
std::function<T()> With(std::function<T()> base, std::function<void(T&)> change) {
    return [=] {
        T t = base();
        change(t);
        return t;
    };
}

const std::vector<DeviceCase>& Cases() {
    // Static, because the function hands out a reference. Most cases depart from a fitting pair in
    // one respect, and the extra settings in some of them keep other rules from adding problems
    // that are not listed.
    static const std::vector<DeviceCase> cases = {
        {"WmvFits", Wmv, WmvPromise, {}},
        // ASF keeps milliseconds, so 29.97 fps alternates 33 and 34 ms steps.
        {"WmvAtNtscRateFits",
         With<FileMake>(Wmv,
                        [](FileMake& m) {
                            // Pictures fall due at 0, 33.37, 66.73 and 100.1 ms and are stored as
                            // 0, 33, 67 and 100.
                            m.video->rate = {30000, 1001};
                        }),
         With<DevicePromise>(WmvPromise, [](DevicePromise& p) { p.frameRate = 29.97; }),
         {}},
        {"BaselineFits", Baseline, BaselinePromise, {}},
        {"PortraitBaselineFitsTheTurnedBox",
         With<FileMake>(Baseline,
                        [](FileMake& m) {
                            m.video->width = 240;
                            m.video->height = 320;
                        }),
         BaselinePromise,
         {}},
        {"MainWithBFramesFits",
         With<FileMake>(Baseline,
                        [](FileMake& m) {
                            m.video->options = {{"profile", "main"}, {"level", "3"}, {"preset", "medium"}};
                            m.video->rate = {30000, 1001};
                            // Packets with B-frames are stored in decoding order, so their display
                            // times jump back and forth; the rate must still be read as a constant
                            // 29.97 fps.
                            m.video->bFrames = 3;
                        }),
         With<DevicePromise>(BaselinePromise,
                             [](DevicePromise& p) {
                                 p.h264Profile = 77;
                                 p.maxLevel = 30;
                                 p.frameRate = 29.97;
                             }),
         {}},
        {"Mpeg4SimpleFits", Mpeg4, Mpeg4Promise, {}},
        {"XvidWithoutBFramesFits",
         With<FileMake>(Mpeg4,
                        [](FileMake& m) {
                            m.video->encoder = "libxvid";
                            // With neither value handed over, the profile and level in the file
                            // are the encoder's own choice, and they must still fit.
                            m.video->profile = FF_PROFILE_UNKNOWN;
                            m.video->level = FF_LEVEL_UNKNOWN;
                        }),
         Mpeg4Promise,
         {}},
        {"AnyDeviceTakesWmv", Wmv, AnyDevicePromise, {}},
        {"AnyDeviceTakesBaseline", Baseline, AnyDevicePromise, {}},
        {"AnyDeviceTakesMpeg4", Mpeg4, AnyDevicePromise, {}},

        {"MatroskaIsNotMp4",
         With<FileMake>(Baseline, [](FileMake& m) { m.format = "matroska"; }),
         BaselinePromise,
         {"a matroska file, the profile asks for mp4"}},
        {"AnyDeviceRefusesMatroska",
         With<FileMake>(Baseline, [](FileMake& m) { m.format = "matroska"; }),
         AnyDevicePromise,
         {"a matroska file, the devices take asf or mp4"}},
        {"Mpeg4WhereH264Promised", Mpeg4, BaselinePromise, {"pictures in mpeg4, the profile asks for h264"}},
        {"H264InAsfForAnyDevice",
         With<FileMake>(Baseline,
                        [](FileMake& m) {
                            m.format = "asf";
                            m.audio->encoder = "wmav2";
                        }),
         AnyDevicePromise,
         {"pictures in h264, the devices take"}},
        {"High10",
         With<FileMake>(Baseline,
                        [](FileMake& m) {
                            m.video->options = {{"profile", "high10"}, {"preset", "veryfast"}};
                            m.video->pixelFormat = AV_PIX_FMT_YUV420P10;
                        }),
         With<DevicePromise>(BaselinePromise,
                             [](DevicePromise& p) {
                                 p.h264Profile = 100;
                                 // Zero lifts the level limit. No level is given to the encoder
                                 // here, so the one it picks must not count as a third problem.
                                 p.maxLevel = 0;
                             }),
         {"H.264 High 10 profile, the profile allows High", "H.264 with 10-bit pictures"}},
        {"High422",
         With<FileMake>(Baseline,
                        [](FileMake& m) {
                            m.video->options = {{"profile", "high422"}, {"preset", "veryfast"}};
                            m.video->pixelFormat = AV_PIX_FMT_YUV422P;
                        }),
         AnyDevicePromise,
         {"H.264 High 4:2:2 profile, the devices play Baseline, Main or High", "H.264 with 4:2:2 colour"}},
        {"HighWhereBaselinePromised",
         With<FileMake>(Baseline,
                        [](FileMake& m) {
                            // For x264 the profile is a ceiling, and the file is labelled High
                            // only if a High tool is used. The default preset uses one, the 8x8
                            // transform.
                            m.video->options = {{"profile", "high"}, {"level", "1.3"}};
                        }),
         BaselinePromise,
         {"H.264 High profile, the profile allows Baseline"}},
        {"LevelAboveThePromise",
         With<FileMake>(Baseline,
                        [](FileMake& m) {
                            // Only the declared level rises; size and rate would still suit level
                            // 1.3. The case shows that the label alone is enough to miss the
                            // promise.
                            m.video->options = {{"profile", "baseline"}, {"level", "3.1"}};
                        }),
         BaselinePromise,
         {"H.264 level 3.1, the profile allows 1.3"}},
        {"LevelTooSmallForThePicture",
         With<FileMake>(Baseline,
                        [](FileMake& m) {
                            m.video->options = {{"profile", "baseline"}, {"level", "1"}};
                            // Stays below the 64 kbit/s of level 1, so that the two macroblock
                            // limits are the only ones broken: 300 in a picture and 300 x 15 =
                            // 4500 a second.
                            m.video->kbps = 40;
                            m.video->maxKbps = m.video->bufferKbit = 0;
                        }),
         AnyDevicePromise,
         {"320x240 pictures take 300 macroblocks, H.264 level 1 allows 99",
          "4500 macroblocks a second, H.264 level 1 allows 1485"}},
        {"LevelTooSmallForTheRate",
         With<FileMake>(Baseline,
                        [](FileMake& m) {
                            m.video->options = {{"profile", "baseline"}, {"level", "1.1"}, {"crf", "12"}};
                            // 11 x 9 = 99 macroblocks at 15 fps fit level 1.1, which leaves the
                            // bit rate as the one limit to break. Noise at a fixed high quality
                            // does that, with the encoder's own peak limit switched off.
                            m.video->width = 176;
                            m.video->height = 144;
                            m.video->noise = true;
                            m.video->maxKbps = m.video->bufferKbit = 0;
                        }),
         AnyDevicePromise,
         {"the video exceeds 192 kbit/s with a 500 kbit buffer at"}},
        // The library's own MPEG-4 encoder says level 1 unless told otherwise.
        {"Mpeg4DefaultLevelTooSmall",
         With<FileMake>(Mpeg4, [](FileMake& m) { m.video->level = FF_LEVEL_UNKNOWN; }),
         AnyDevicePromise,
         {"320x240 pictures take 300 macroblocks, MPEG-4 Simple profile level 1 allows 99",
          "7500 macroblocks a second, MPEG-4 Simple profile level 1 allows 1485",
          "the limit of MPEG-4 Simple profile level 1"}},
        // Through the library, xvid with B-frames also loses the reordering from its timestamps.
        {"XvidBFramesAreAdvancedSimple",
         With<FileMake>(Mpeg4,
                        [](FileMake& m) {
                            m.video->encoder = "libxvid";
                            m.video->bFrames = 2;
                        }),
         Mpeg4Promise,
         {"MPEG-4 Advanced Simple profile level 5, the profile allows Simple level 3", "a variable frame rate"}},
        {"Mpeg4LevelAboveThePromise",
         With<FileMake>(Mpeg4, [](FileMake& m) { m.video->level = 5; }),
         Mpeg4Promise,
         {"MPEG-4 Simple profile level 5, the profile allows Simple level 3"}},
        {"Mpeg4BFramesMakeAdvancedSimple",
         With<FileMake>(Mpeg4,
                        [](FileMake& m) {
                            // Lets the encoder choose the profile, since B-frames are not part of
                            // Simple. The level stays at 3, as the expected message shows.
                            m.video->profile = FF_PROFILE_UNKNOWN;
                            m.video->bFrames = 2;
                        }),
         Mpeg4Promise,
         {"MPEG-4 Advanced Simple profile level 3, the profile allows Simple level 3"}},
        {"WrongSize",
         Baseline,
         With<DevicePromise>(BaselinePromise,
                             [](DevicePromise& p) {
                                 p.width = 176;
                                 p.height = 144;
                             }),
         {"pictures 320x240, the profile asks for 176x144"}},
        {"TooBigForTheScreen",
         With<FileMake>(Wmv,
                        [](FileMake& m) {
                            m.video->width = 400;
                            m.video->height = 240;
                        }),
         With<DevicePromise>(WmvPromise,
                             [](DevicePromise& p) {
                                 // The exact size is cleared so that only the box is tested. A
                                 // picture 400 wide does not fit a 320x240 box turned either way.
                                 p.width = p.height = 0;
                                 p.boxWidth = 320;
                                 p.boxHeight = 240;
                             }),
         {"pictures 400x240 do not fit the 320x240 screen"}},
        {"UnevenSteps",
         With<FileMake>(Wmv, [](FileMake& m) { m.video->unevenSteps = true; }),
         WmvPromise,
         {"a variable frame rate (steps from 20.0 to 60.0 ms)"}},
        {"OtherRateThanAsked",
         Wmv,
         With<DevicePromise>(WmvPromise, [](DevicePromise& p) { p.frameRate = 29.97; }),
         {"a frame rate of 25.00 fps, the profile asks for 29.97 fps"}},
        {"RateAboveTheMax",
         With<FileMake>(Baseline,
                        [](FileMake& m) {
                            // 300 macroblocks x 50 = 15000 a second. The file still declares level
                            // 1.3, so it breaks its own level as well as the promised highest
                            // rate.
                            m.video->rate = {50, 1};
                        }),
         With<DevicePromise>(BaselinePromise, [](DevicePromise& p) { p.maxLevel = 0; }),
         {"a frame rate of 50.00 fps, the profile allows at most 30.00 fps",
          "15000 macroblocks a second, H.264 level 1.3 allows 11880"}},
        {"RateAboveSixtyForAnyDevice",
         With<FileMake>(Wmv,
                        [](FileMake& m) {
                            m.video->rate = {100, 1};
                        }),
         AnyDevicePromise,
         {"a frame rate of 100.00 fps, the devices allow at most 60.00 fps"}},
        {"BitRateFarAboveTarget",
         With<FileMake>(Baseline,
                        [](FileMake& m) {
                            // Level 4.1 leaves ample room for the noise, and the promise below
                            // drops its level, peak and buffer limits, so that only the average
                            // rate is left to complain about.
                            m.video->options = {{"profile", "baseline"}, {"level", "4.1"}, {"crf", "12"}};
                            m.video->noise = true;
                            m.video->maxKbps = m.video->bufferKbit = 0;
                        }),
         With<DevicePromise>(BaselinePromise,
                             [](DevicePromise& p) {
                                 p.maxLevel = 0;
                                 p.maxRateKbps = p.bufferKbit = 0;
                             }),
         {"kbit/s on average, the profile asks for 256 kbit/s"}},
        {"BucketOverflows",
         Baseline,
         With<DevicePromise>(BaselinePromise, [](DevicePromise& p) { p.bufferKbit = 20; }),
         {"the video exceeds 384 kbit/s with a 20 kbit buffer at 0.00 s"}},
        {"TurnLeftToThePlayer",
         With<FileMake>(Baseline, [](FileMake& m) { m.video->rotation = 90; }),
         BaselinePromise,
         {"the file asks the player to turn the picture 90 degrees"}},
        {"MirrorLeftToThePlayer",
         With<FileMake>(Baseline, [](FileMake& m) { m.video->mirror = true; }),
         BaselinePromise,
         {"the file asks the player to mirror the picture"}},
        {"OtherSampleRate",
         With<FileMake>(Baseline, [](FileMake& m) { m.audio->sampleRate = 22050; }),
         BaselinePromise,
         {"sound at 22050 Hz, the profile asks for 44100 Hz"}},
        {"UnusualSampleRateForAnyDevice",
         With<FileMake>(Baseline, [](FileMake& m) { m.audio->sampleRate = 96000; }),
         AnyDevicePromise,
         {"sound at 96000 Hz"}},
        {"SixChannels",
         With<FileMake>(Baseline, [](FileMake& m) { m.audio->channels = 6; }),
         BaselinePromise,
         {"6 sound channels, the profile asks for 2"}},
        {"SixChannelsForAnyDevice",
         With<FileMake>(Baseline, [](FileMake& m) { m.audio->channels = 6; }),
         AnyDevicePromise,
         {"6 sound channels, the devices take 1 or 2"}},
        {"AacMain",
         With<FileMake>(Baseline, [](FileMake& m) { m.audio->profile = FF_PROFILE_AAC_MAIN; }),
         BaselinePromise,
         {"AAC Main sound, the devices need AAC-LC"}},
        {"WmaWhereAacPromised",
         Wmv,
         With<DevicePromise>(WmvPromise, [](DevicePromise& p) { p.audioCodec = "aac"; }),
         {"sound in wmav2, the profile asks for aac"}},
        {"MissingSound",
         With<FileMake>(Baseline, [](FileMake& m) { m.audio.reset(); }),
         BaselinePromise,
         {"no sound stream, the profile asks for aac"}},
        {"UnaskedSound",
         Baseline,
         With<DevicePromise>(BaselinePromise, [](DevicePromise& p) { p.audioCodec = ""; }),
         {"a sound stream, the profile has no sound"}},
        {"MissingPicture",
         With<FileMake>(Baseline, [](FileMake& m) { m.video.reset(); }),
         BaselinePromise,
         {"no picture stream, the profile asks for h264"}},

        {"HevcMainFits", Hevc, HevcPromise, {}},
        {"AnyDeviceTakesHevcMain", Hevc, AnyDevicePromise, {}},
        {"HevcWithoutTheHvc1Entry",
         With<FileMake>(Hevc, [](FileMake& m) { m.video->tag.clear(); }),
         HevcPromise,
         {"hevc in a hev1 entry, the devices need hvc1"}},
        {"HevcMain10WhereMainPromised",
         With<FileMake>(Hevc,
                        [](FileMake& m) {
                            m.video->pixelFormat = AV_PIX_FMT_YUV420P10;
                            // Added to the existing options, so the level and preset set by Hevc
                            // stay in force.
                            m.video->options.push_back({"profile", "main10"});
                        }),
         HevcPromise,
         {"HEVC Main 10 profile, the profile allows Main", "HEVC with 10-bit pictures, the profile allows 8-bit"}},
        {"HevcMain422ForAnyDevice",
         With<FileMake>(Hevc, [](FileMake& m) { m.video->pixelFormat = AV_PIX_FMT_YUV422P; }),
         AnyDevicePromise,
         {"HEVC Format Range Extensions profile, the devices play Main", "HEVC with 4:2:2 colour"}},
        {"HevcLevelAboveThePromise",
         HevcWith("level-idc=5.1"),
         HevcPromise,
         {"HEVC level 5.1, the profile allows 4.1"}},
        {"HevcHighTier",
         HevcWith("level-idc=4.1:high-tier=1:vbv-maxrate=30000:vbv-bufsize=30000"),
         HevcPromise,
         {"HEVC High tier, the devices play the Main tier"}},
        // Unbounded, the encoder still names the level of the picture's size and rate.
        {"HevcBreaksItsOwnLevelsBuffer",
         With<FileMake>(HevcWith("crf=4"),
                        [](FileMake& m) {
                            m.video->noise = true;
                            // The small picture earns a low level with a small buffer, which the
                            // noise then overruns.
                            m.video->width = 176;
                            m.video->height = 144;
                            // Names no target rate, which leaves crf=4 to decide how large the
                            // pictures get.
                            m.video->kbps = 0;
                        }),
         AnyDevicePromise,
         {"the video exceeds 1500 kbit/s with a 1500 kbit buffer at", "the limit of HEVC level 2"}},
        {"TooManyReferencePicturesForTheLevel",
         With<FileMake>(Baseline,
                        [](FileMake& m) {
                            m.video->options = {{"profile", "main"}, {"level", "3"}, {"x264-params", "ref=16"}};
                            // 40 x 30 = 1200 macroblocks a picture. Level 3 has room for 8100 in
                            // its picture store, and 8100 / 1200 gives 6 whole pictures, far below
                            // the 16 asked for.
                            m.video->width = 640;
                            m.video->height = 480;
                            m.video->maxKbps = m.video->bufferKbit = 0;
                        }),
         AnyDevicePromise,
         {"16 reference pictures of 640x480, H.264 level 3 keeps 6"}},
    };
    return cases;
}

// Every expected phrase is in some problem, and every problem was expected.
void ExpectProblems(const DeviceCheck& check, const std::vector<std::string>& words) {
    // Gathered into one text for the trace, so any failure below also shows the full list of
    // problems.
    std::string all;
    for (const std::string& p : check.problems) all += "\n  " + p;
    SCOPED_TRACE("problems:" + all);
    for (const std::string& w : words) {
        bool found = false;
        // Matching by substring lets a phrase leave out figures that depend on the encoder, such
        // as the time of an overflow.
        for (const std::string& p : check.problems) found |= p.find(w) != std::string::npos;
        EXPECT_TRUE(found) << "missing: " << w;
    }
    for (const std::string& p : check.problems) {
        bool expected = false;
        // With no words at all every problem is unexpected, so this loop is what tests the cases
        // that should fit. The numbers of phrases and problems are not compared; two phrases may
        // match the same problem.
        for (const std::string& w : words) expected |= p.find(w) != std::string::npos;
        EXPECT_TRUE(expected) << "unexpected: " << p;
    }
}

class DeviceCheckCases : public ::testing::TestWithParam<DeviceCase> {};

// Makes the file, checks it against the promise and compares the problems in both directions.
TEST_P(DeviceCheckCases, SaysEveryWayTheFileMissesThePromise) {
    const DeviceCase& c = GetParam();
    const std::string path = Make(c.name, c.make());
    const DeviceCheck check = CheckDevice(path, c.promise());
    EXPECT_TRUE(check.readable);
    ExpectProblems(check, c.words);
    // The verdict has to agree with the list: it fits exactly when no problem was expected.
    EXPECT_EQ(check.fits, c.words.empty());
}

INSTANTIATE_TEST_SUITE_P(Device, DeviceCheckCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

// Reads the measured facts directly, which the table above tests only through the wording of the
// problems.
TEST(DeviceCheck, FactsOfTheBaselineFile) {
    const std::string path = Make("facts", Baseline());
    const DeviceFacts f = CheckDevice(path, BaselinePromise()).facts;
    EXPECT_EQ(f.container, "mp4");
    EXPECT_EQ(f.videoCodec, "h264");
    EXPECT_EQ(f.audioCodec, "aac");
    EXPECT_EQ(f.pixelFormat, "yuv420p");
    EXPECT_EQ(f.profileIdc, 66);
    EXPECT_EQ(f.levelIdc, 13);
    EXPECT_EQ(f.chromaFormatIdc, 1);
    EXPECT_EQ(f.bitDepth, 8);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
    EXPECT_NEAR(f.frameRate, 15, 0.01);
    EXPECT_TRUE(f.constantRate);
    // The tolerance is a little more than one picture, which lasts 66.7 ms at 15 fps.
    EXPECT_NEAR(f.seconds, 1.0, 0.07);
    // Only a loose lower bound: the encoder need not reach its 256 kbit/s target in a single
    // second.
    EXPECT_GT(f.videoKbps, 50);
    EXPECT_EQ(f.rotation, 0);
    EXPECT_EQ(f.sampleRate, 44100);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.audioProfile, FF_PROFILE_AAC_LOW);
    // No tag was asked for, so this is the muxer's own choice for H.264 in mp4.
    EXPECT_EQ(f.videoTag, "avc1");
    EXPECT_EQ(f.sizes, (std::vector<std::pair<int, int>>{{320, 240}}));
}

TEST(DeviceCheck, FactsOfTheHevcFile) {
    const DeviceFacts f = CheckDevice(Make("hevc_facts", Hevc()), HevcPromise()).facts;
    EXPECT_EQ(f.videoCodec, "hevc");
    EXPECT_EQ(f.videoTag, "hvc1");
    EXPECT_EQ(f.profileIdc, 1);
    EXPECT_EQ(f.levelIdc, 123);
    EXPECT_EQ(f.tier, 0);
    EXPECT_EQ(f.chromaFormatIdc, 1);
    EXPECT_EQ(f.bitDepth, 8);
    EXPECT_EQ(f.sizes, (std::vector<std::pair<int, int>>{{320, 240}}));
}

// Pins down the facts behind the WmvAtNtscRateFits case: steps of two different lengths, yet a
// constant rate.
TEST(DeviceCheck, AsfMillisecondStepsAtNtscRateCountAsConstant) {
    FileMake m = Wmv();
    m.video->rate = {30000, 1001};
    const DeviceFacts f = CheckDevice(Make("ntsc_facts", m), WmvPromise()).facts;
    EXPECT_TRUE(f.constantRate);
    EXPECT_NEAR(f.minStepMs, 33, 0.01);
    EXPECT_NEAR(f.maxStepMs, 34, 0.01);
    // Looser than for the mp4 file, because the rate comes from times rounded to whole
    // milliseconds.
    EXPECT_NEAR(f.frameRate, 29.97, 0.03);
}

// The first path holds 4096 bytes that form no container, and the second is never written by this
// test. Both must give the same single problem rather than a list of missing streams.
TEST(DeviceCheck, UnreadableFile) {
    const std::string path = ScratchPath("device_garbage.mp4");
    WriteFile(path, std::string(4096, 'x'));
    for (const std::string& p : {path, ScratchPath("device_missing.mp4")}) {
        const DeviceCheck check = CheckDevice(p, AnyDevicePromise());
        EXPECT_FALSE(check.readable);
        EXPECT_FALSE(check.fits);
        EXPECT_EQ(check.problems, std::vector<std::string>{"the file cannot be read"});
    }
}

// Shared by the two level tests. The MPEG-4 one does not use profileIdc and leaves it at 0; an
// expected level of 0 means that no level is large enough.
struct LevelCase {
    const char* name;
    int width, height;
    double fps;
    int kbps, profileIdc;
    int level;
};

TEST(DeviceCheck, SmallestH264Level) {
    // The values sit near the borders. 9 stands for level 1b. High may exceed a level's rate by a
    // quarter: 64 x 1.25 = 80 still fits level 1. 1080 lines round up to 68 rows of macroblocks,
    // so the picture has 120 x 68 = 8160. The strip has only 512, but no side may exceed the root
    // of eight times the level's picture limit: 128 needs at least 2048, which level 3 with 1620
    // lacks.
    const LevelCase cases[] = {
        {"QcifAtLevel1", 176, 144, 15, 64, 66, 10},
        {"QcifAtTwiceTheRateIs1b", 176, 144, 15, 128, 66, 9},
        {"HighRatesGoFurther", 176, 144, 15, 80, 100, 10},
        {"QvgaThirty", 320, 240, 30, 768, 66, 13},
        {"QvgaAboveTheRateOf13", 320, 240, 30, 800, 66, 20},
        {"QvgaHighKeeps13", 320, 240, 30, 800, 100, 13},
        {"VgaThirty", 640, 480, 30, 1500, 77, 30},
        {"HdThirty", 1280, 720, 30, 4000, 100, 31},
        {"FullHdRoundsUpTo1088", 1920, 1080, 30, 8000, 100, 40},
        {"FullHdSixty", 1920, 1080, 60, 8000, 100, 42},
        {"NarrowStripNeedsTheSideRule", 2048, 64, 10, 500, 66, 31},
        {"BeyondTheTable", 4096, 2304, 60, 8000, 100, 0},
    };
    for (const LevelCase& c : cases)
        EXPECT_EQ(SmallestH264Level(c.width, c.height, c.fps, c.kbps, c.profileIdc), c.level) << c.name;
}

TEST(DeviceCheck, SmallestMpeg4SimpleLevel) {
    // Level 4 stands for 4a. CIF at 30 fps exactly fills level 3 with 396 x 30 = 11880 macroblocks
    // a second. The last two rows go beyond the table, one by picture size and the other by bit
    // rate alone.
    const LevelCase cases[] = {
        {"QcifAtLevel1", 176, 144, 15, 64, 0, 1},  {"QcifAtTwiceTheRate", 176, 144, 15, 128, 0, 2},
        {"CifFifteen", 352, 288, 15, 384, 0, 3},   {"CifThirty", 352, 288, 30, 384, 0, 3},
        {"VgaIs4a", 640, 480, 30, 2000, 0, 4},     {"Pal", 720, 576, 25, 6000, 0, 5},
        {"Hd", 1280, 720, 30, 10000, 0, 6},        {"FullHdBeyond", 1920, 1080, 30, 10000, 0, 0},
        {"RateBeyond", 352, 288, 15, 20000, 0, 0},
    };
    for (const LevelCase& c : cases)
        EXPECT_EQ(SmallestMpeg4SimpleLevel(c.width, c.height, c.fps, c.kbps), c.level) << c.name;
}

// ---- every parameter set of the stream counts, not only the first ----

struct ChangeCase {
    // Names the test and the scratch file, so it must be unique here too.
    const char* name;
    std::string encoder;
    std::vector<std::pair<std::string, std::string>> options;
    int width, height, changedWidth, changedHeight;  // changedWidth 0: no change
    std::function<DevicePromise()> promise;
    std::vector<std::string> words;  // one per expected problem; none: the file fits
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// A broadcast that switches programmes: the codec's headers travel in the stream, so the second
// part's picture is announced by a parameter set of its own.
std::string MakeChange(const ChangeCase& c) {
    fixturegen::ClipSpec spec;
    spec.format = "mpegts";
    spec.video.codec = c.encoder;
    spec.video.width = c.width;
    spec.video.height = c.height;
    for (const auto& [key, value] : c.options) spec.video.encoderOptions[key] = value;
    if (c.changedWidth > 0) {
        // Halfway through the four seconds. The expected phrases that end in "from 2.00 s" depend
        // on this number.
        spec.video.changeAtSeconds = 2.0;
        spec.video.changedWidth = c.changedWidth;
        spec.video.changedHeight = c.changedHeight;
    }
    // Matches the sound the three promises ask for, so it adds no problem of its own.
    spec.audio.push_back({"aac", 44100, 2, 64000});
    spec.durationSeconds = 4.0;
    const std::string path = ScratchPath(std::string("device_change_") + c.name + ".ts");
    std::string error;
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    // As in Make, a failure is noted and the test goes on with the path.
    if (!fixturegen::MakeClip(spec, path, &error)) ADD_FAILURE() << c.name << ": " << error;
    av_log_set_level(logLevel);
    return path;
}

// The promises of the small players, in whatever container the broadcast came.
DevicePromise InAnyContainer(DevicePromise p) {
    // The argument is a copy, so the caller's promise is untouched. Container and sample entry are
    // cleared because they describe an mp4 file, while the clip is a transport stream.
    p.container.clear();
    p.videoTag.clear();
    // The cases name no bit rate for the clip, so none is promised. Limits that follow from the
    // declared level still apply, as the 655 kbit buffer in the MPEG-4 case shows.
    p.videoKbps = p.maxRateKbps = p.bufferKbit = 0;
    p.maxFrameRate = 30;
    return p;
}

// In each changing case the first half fits and the second does not, so a check that stopped at
// the first parameter set would find nothing. 640x480 gives 40 x 30 = 1200 macroblocks, and the
// 30000 a second expected for it mean 25 fps.
const ChangeCase kChangeCases[] = {
    {"H264KeepsItsSize",
     "libx264",
     {{"profile", "baseline"}, {"level", "1.3"}, {"preset", "veryfast"}},
     320,
     240,
     0,
     0,
     [] { return InAnyContainer(BaselinePromise()); },
     {}},
    {"H264SecondHalfTooBigForTheScreen",
     "libx264",
     {{"profile", "baseline"}, {"preset", "veryfast"}},
     320,
     240,
     1280,
     720,
     [] { return InAnyContainer(BaselinePromise()); },
     {"pictures 1280x720 do not fit the 320x240 screen (from 2.00 s)",
      "H.264 level 3.1, the profile allows 1.3 (from 2.00 s)"}},
    {"Mpeg4SecondHalfTooBigForTheScreen",
     "mpeg4",
     {{"profile", "0"}, {"level", "3"}},
     320,
     240,
     640,
     480,
     [] { return InAnyContainer(Mpeg4Promise()); },
     {"pictures 640x480 do not fit the 320x240 screen (from 2.00 s)",
      "640x480 pictures take 1200 macroblocks, MPEG-4 Simple profile level 3 allows 396 (from 2.00 s)",
      "30000 macroblocks a second, MPEG-4 Simple profile level 3 allows 11880 (from 2.00 s)",
      "with a 655 kbit buffer at 2."}},
    {"HevcSecondHalfTooBigForTheScreen",
     "libx265",
     {{"preset", "ultrafast"}, {"x265-params", "log-level=error"}},
     320,
     240,
     1280,
     720,
     [] {
         DevicePromise p = InAnyContainer(HevcPromise());
         // The box is narrowed from 1920x1080, which would hold the second half too. At 640x360 it
         // still takes the 320x240 first half but not 1280x720.
         p.boxWidth = 640;
         p.boxHeight = 360;
         return p;
     },
     {"pictures 1280x720 do not fit the 640x360 screen (from 2.00 s)"}},
};

class ParameterSetCases : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ParameterSetCases, EveryPictureSizeTheStreamAnnouncesIsChecked) {
    const ChangeCase& c = GetParam();
    const DeviceCheck check = CheckDevice(MakeChange(c), c.promise());
    // Stops the test here, since the facts of an unreadable file would only add misleading
    // failures.
    ASSERT_TRUE(check.readable);
    ExpectProblems(check, c.words);
    // The comparison covers order as well: the sizes must be listed as they first appear. A
    // transport stream repeats its headers, and a repeated size must not be listed again.
    std::vector<std::pair<int, int>> sizes = {{c.width, c.height}};
    if (c.changedWidth > 0) sizes.emplace_back(c.changedWidth, c.changedHeight);
    EXPECT_EQ(check.facts.sizes, sizes);
}

INSTANTIATE_TEST_SUITE_P(Device, ParameterSetCases, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

}  // namespace
