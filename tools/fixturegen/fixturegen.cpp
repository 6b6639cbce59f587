/*
 * Makes small media files from a description with FFmpeg's libraries, and cuts or damages existing
 * files on request. MakeClip checks a ClipSpec, sets up one Stream per track and a muxer, then
 * keeps encoding the next piece of whichever stream is furthest behind. The output grows under a
 * temporary name and gets its real name as the last step. EnsureClip finds a standard clip by name
 * and places it in a folder, through a cache shared between processes if one is set up. Pictures
 * and sound are computed from frame or sample numbers and fixed seeds, so their content does not
 * depend on the time or the run.
 */
#include "fixturegen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <set>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace fixturegen {
namespace {

// The unit of the ...Us fields in ClipSpec. Times are brought to this base first and then rescaled
// with integers into each stream's own ticks, so one spec value means the same moment in every
// stream.
constexpr AVRational kMicros{1, 1000000};
constexpr double kMaxSeconds = 3600.0;
// Keeps offset arithmetic far from int64 overflow in any time base.
constexpr int64_t kMaxOffsetUs = int64_t{1000} * 24 * 3600 * 1000000;

// av_strerror fills the buffer with a generic text even for a code it does not know, so its return
// value can be ignored here.
std::string AvErr(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// Returns false so that a caller can report and leave in one statement, either as "return
// Fail(...)" or as "ok || Fail(...)". A null error pointer is accepted and the text is then
// dropped; a later call replaces an earlier message.
bool Fail(std::string* error, std::string msg) {
    if (error) *error = std::move(msg);
    return false;
}

// The avcodec and avutil free functions take the address of the caller's pointer and null it. Here
// that is the by-value parameter, so only a copy is nulled, which is enough because unique_ptr
// forgets its own pointer itself.
struct CodecCtxDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using CodecCtxPtr = std::unique_ptr<AVCodecContext, CodecCtxDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// Options for a library call; the library takes out what it used.
struct Dict {
    // A null pointer is FFmpeg's empty dictionary. Library calls get the address of this field and
    // may replace the pointer, so whatever is here afterwards is what has to be freed.
    AVDictionary* d = nullptr;
    // With flags 0 av_dict_set copies key and value, so the dictionary does not depend on the map
    // once it is built.
    explicit Dict(const std::map<std::string, std::string>& m) {
        for (const auto& kv : m) av_dict_set(&d, kv.first.c_str(), kv.second.c_str(), 0);
    }
    ~Dict() { av_dict_free(&d); }
    // Two copies would free the same dictionary twice.
    Dict(const Dict&) = delete;
    Dict& operator=(const Dict&) = delete;
    // A misspelt option would otherwise be dropped without a word.
    std::string Unused() const {
        // An empty key with AV_DICT_IGNORE_SUFFIX matches any entry, so this yields the first
        // option the library left behind. An empty result means none was left, which is why
        // ValidateClip refuses options with an empty name: one of those would look the same.
        const AVDictionaryEntry* e = av_dict_get(d, "", nullptr, AV_DICT_IGNORE_SUFFIX);
        return e ? e->key : "";
    }
};

// Owns the muxer context and its file; removes the temporary file unless the
// clip was finished, so a failed run leaves nothing behind.
struct Output {
    AVFormatContext* ctx = nullptr;
    // Stays empty until the file has really been created, so an earlier failure removes nothing.
    std::string tempPath;
    bool keep = false;
    ~Output() {
        // The file handle is reached through the context, so it has to be closed before the
        // context goes. After a successful run MakeClipImpl has already closed it and avio_closep
        // left null there, which makes this second close do nothing.
        if (ctx) {
            if (!(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
            avformat_free_context(ctx);
        }
        // Comes after the close above, so the file is no longer open when it is removed.
        if (!keep && !tempPath.empty()) std::remove(tempPath.c_str());
    }
};

// Captions start at 500, 1500, 2500 ms and so on, each shown for 700 ms. Shown time must stay
// below the spacing: with DVB the page that clears a caption goes out at its start plus 700 ms and
// has to precede the next caption.
constexpr int64_t kSubtitleFirstMs = 500;
constexpr int64_t kSubtitleEveryMs = 1000;
constexpr int64_t kSubtitleShownMs = 700;

// Everything one track needs between setup and the last packet. The Setup functions fill it,
// NextTick tells the main loop when its next piece is due, and the EncodeNext functions advance
// next until Done. Times are in tickBase units, which is also the encoder's time base; only
// WritePackets and WriteSubtitlePacket convert to the muxer's base. The AVStream belongs to the
// muxer context, the encoder and converters to this object.
struct Stream {
    bool video = false;
    bool subtitle = false;
    AVStream* st = nullptr;
    CodecCtxPtr enc;
    AVRational tickBase{0, 1};   // encoder time base: one nominal frame, one sample or as asked
    AVRational frameStep{0, 1};  // video in a time base of its own: one nominal frame
    bool jitter = false;         // frames are long enough in ticks to move by one
    // Video: frames; audio: samples.
    int64_t next = 0, total = 0;
    int64_t startTicks = 0;  // leading gap (audio delay), in ticks
    // The offset shifts the whole stream. The jump moves packets from jumpAtTicks on by
    // jumpByTicks more, and that point is measured without the offset; -1 means there is no jump.
    int64_t offsetTicks = 0, jumpByTicks = 0, jumpAtTicks = -1;
    bool variable = false, interlaced = false;
    bool marker = false;
    int rotation = 0;
    // The frame from which the picture is encoded anew at another size; -1 never.
    int64_t changeAtFrame = -1;
    // Kept, like the pixel format, because OpenVideoEncoder runs a second time when the picture
    // changes size.
    const AVCodec* codec = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    int64_t scrambleFromTicks = -1;  // video: pictures from here on are noise
    bool withholdPackets = false;    // video: the stream is declared, its packets never written
    // A fixed start makes the scrambled bytes the same in every run. It must not be zero, as an
    // xorshift generator never leaves zero.
    uint32_t scrambleState = 0x9E3779B9u;
    double toneHz = 440.0;
    double loudUntil = -1;  // seconds of noise before silence; < 0 = tone
    uint32_t noise = 1;     // generator state, seeded per stream
    int chunk = 0;          // audio samples per frame
    // Reused for each frame and never handed to the encoder, which gets a converted copy; drawing
    // over it is therefore harmless to pictures the encoder still refers to.
    FramePtr src;           // generator-side picture, converted per frame
    std::string content;    // VideoSpec::content
    std::vector<uint8_t> scene;  // RGB, sceneWidth x sceneHeight: what a camera pans across
    int sceneWidth = 0, sceneHeight = 0;
    // Built for one picture size and replaced together with src and enc in OpenVideoEncoder. The
    // three must always agree on width and height.
    SwsPtr sws;
    SwrPtr swr;

    int64_t ContentTick(int64_t index) const {
        // Durations 1,2,1,2... so frame i starts at i + i/2.
        if (frameStep.num == 0) return variable ? index + index / 2 : index;
        // Every 7th frame lasts two, so frame i starts i/7 slots late.
        const int64_t slot = variable ? index + index / 7 : index;
        // Rescaled from the slot number each time and not added up frame by frame, so rounding
        // does not accumulate. At 30 frames a second in 1/600 a slot is 20 ticks: with variable
        // timing frame 7 sits in slot 8, at tick 160, and jitter makes it 161.
        int64_t tick = av_rescale_q(slot, frameStep, tickBase);
        if (variable && jitter && index > 0) {
            static constexpr int kJitter[3] = {0, 1, -1};
            tick += kJitter[index % 3];
        }
        // Jitter runs 0, +1, -1, so two neighbouring frames can come up to two ticks closer
        // together. SetupVideo turns it on only if a frame lasts at least four ticks, which keeps
        // the results rising.
        return tick;
    }
    // Start of the next piece in tickBase units, without the timestamp offset, which is added
    // later when the piece is stamped. The main loop compares these values across streams, so they
    // must not run backwards within one stream.
    int64_t NextTick() const {
        if (subtitle) return kSubtitleFirstMs + next * kSubtitleEveryMs;
        return startTicks + (video ? ContentTick(next) : next);
    }
    // A subtitle stream in a clip too short for a caption has a total of 0 and is done before it
    // starts.
    bool Done() const { return next >= total; }
};

// Zero and negative parts are both refused, so a value that passes can be inverted and divided by.
// 0/1, the usual mark for "not set", does not pass.
bool ValidRational(AVRational r) { return r.num > 0 && r.den > 0; }

// Refuses a bad spec before a library object or file exists, and the setup code relies on these
// limits without repeating them. Video fields count only if a video codec is named. Whether an
// encoder or container takes the values is found out later, during setup.
bool ValidateClip(const ClipSpec& spec, std::string* error) {
    // The finite test comes first because NaN compares false with everything and would slip
    // through both range tests. The same goes for the other floating-point fields checked here.
    if (!std::isfinite(spec.durationSeconds) || spec.durationSeconds <= 0 || spec.durationSeconds > kMaxSeconds)
        return Fail(error, "duration must be between 0 and 3600 seconds");
    if (!std::isfinite(spec.audioDelaySeconds) || spec.audioDelaySeconds < 0 || spec.audioDelaySeconds > kMaxSeconds)
        return Fail(error, "audio delay must be between 0 and 3600 seconds");
    if (spec.timestampOffsetUs < 0 || spec.timestampOffsetUs > kMaxOffsetUs)
        return Fail(error, "timestamp offset out of range");
    // A negative jumpAtUs means no jump, and jumpByUs is then not looked at.
    if (spec.jumpAtUs >= 0 && (spec.jumpByUs < 0 || spec.jumpByUs > kMaxOffsetUs))
        return Fail(error, "timestamp jump must be forward and in range");
    // Subtitles or cover art alone do not make a clip; at least one video or audio stream has to
    // carry it.
    if (spec.video.codec.empty() && spec.audio.empty()) return Fail(error, "clip has neither video nor audio");
    if (spec.audio.size() > 16) return Fail(error, "too many audio streams");
    for (const auto& kv : spec.metadata)
        if (kv.first.empty()) return Fail(error, "empty metadata key");
    const VideoSpec& v = spec.video;
    if (!v.codec.empty()) {
        if (v.width <= 0 || v.height <= 0 || v.width > 8192 || v.height > 8192)
            return Fail(error, "video size out of range");
        if (!ValidRational(v.frameRate) || av_q2d(v.frameRate) > 1000.0) return Fail(error, "invalid frame rate");
        if (!ValidRational(v.sampleAspect)) return Fail(error, "invalid sample aspect ratio");
        if (v.bitRate < 0) return Fail(error, "negative video bit rate");
        // -1 leaves the number of B-frames to the encoder.
        if (v.maxBFrames < -1 || v.maxBFrames > 16) return Fail(error, "max B-frames out of range");
        if (v.rotation != 0 && v.rotation != 90 && v.rotation != 180 && v.rotation != 270)
            return Fail(error, "rotation must be 0, 90, 180 or 270");
        // The corner squares and the middle area need a few pixels each.
        if (v.marker && (v.width < 16 || v.height < 16)) return Fail(error, "marker picture needs at least 16x16");
        if (!v.content.empty() && v.content != "still" && v.content != "scene" && v.content != "busy")
            return Fail(error, "content must be still, scene or busy");
        if (!v.content.empty() && v.marker) return Fail(error, "a marker picture shows no other content");
        // A numerator of 0 means the encoder counts in frames. Otherwise one frame must last at
        // least one tick: 1/600 at 30 frames a second gives 0.05 and passes, 1/20 at 25 gives 1.25
        // and is refused. The check for a valid fraction has to come first, since the product
        // divides by the denominator.
        if (v.timeBase.num != 0) {
            if (!ValidRational(v.timeBase)) return Fail(error, "invalid time base");
            // Two frames must never land on the same tick.
            if (av_q2d(v.timeBase) * av_q2d(v.frameRate) > 1.0) return Fail(error, "time base coarser than a frame");
        }
        for (const auto& kv : v.encoderOptions)
            if (kv.first.empty()) return Fail(error, "empty encoder option name");
        // SetupVideo reads exactly four characters of the tag.
        if (!v.codecTag.empty() && v.codecTag.size() != 4) return Fail(error, "codec tag must be four characters");
        // A negative time means the picture keeps its size, and the changed... fields are ignored.
        if (v.changeAtSeconds >= 0) {
            if (!std::isfinite(v.changeAtSeconds) || v.changeAtSeconds >= spec.durationSeconds)
                return Fail(error, "the picture must change inside the clip");
            if (v.changedWidth <= 0 || v.changedHeight <= 0 || v.changedWidth > 8192 || v.changedHeight > 8192)
                return Fail(error, "changed video size out of range");
            if (!ValidRational(v.changedSampleAspect)) return Fail(error, "invalid changed sample aspect ratio");
            if (v.marker && (v.changedWidth < 16 || v.changedHeight < 16))
                return Fail(error, "marker picture needs at least 16x16");
            if (v.variableFrameRate || v.interlaced || v.rotation)
                return Fail(error, "a picture change goes with a plain constant-rate picture only");
        }
    }
    if (spec.coverArt && spec.coverArtCodec != "mjpeg" && spec.coverArtCodec != "png")
        return Fail(error, "cover art codec must be mjpeg or png");
    if (spec.coverArtFirst && !spec.coverArt) return Fail(error, "cover art first without cover art");
    for (const auto& kv : spec.muxerOptions)
        if (kv.first.empty()) return Fail(error, "empty muxer option name");
    if (spec.subtitles.size() > 4) return Fail(error, "too many subtitle streams");
    // EncodeNextSubtitle draws a bitmap caption, so only encoders that take bitmaps are let in.
    for (const SubtitleSpec& t : spec.subtitles)
        if (t.codec != "dvdsub" && t.codec != "dvbsub") return Fail(error, "subtitle codec must be dvdsub or dvbsub");
    for (const AudioSpec& a : spec.audio) {
        if (a.codec.empty()) return Fail(error, "audio stream without codec name");
        if (a.sampleRate <= 0 || a.sampleRate > 768000) return Fail(error, "sample rate out of range");
        if (a.channels <= 0 || a.channels > 16) return Fail(error, "channel count out of range");
        if (a.bitRate < 0) return Fail(error, "negative audio bit rate");
        if (a.vbr && a.codec != "libmp3lame") return Fail(error, "quality mode is only set up for libmp3lame");
        // RewriteSoundDescriptions edits the boxes the mov muxer writes, and VersionOneEntry
        // accepts 24- and 32-bit integer samples only. The format must be spelled out as "mov";
        // one left to be guessed from the file name is refused here.
        if (a.soundDescriptionV1) {
            static const std::set<std::string> kIntegerPcm = {"pcm_s24le", "pcm_s24be", "pcm_s32le", "pcm_s32be"};
            if (spec.format != "mov" || !kIntegerPcm.count(a.codec))
                return Fail(error, "a version 1 sound description is made for 24- or 32-bit PCM in mov only");
        }
        // Negative values are meaningful in these two fields (a tone instead of noise, sound for
        // the whole clip), so only NaN and infinity are refused.
        if (!std::isfinite(a.loudUntilSeconds)) return Fail(error, "invalid noise length");
        if (!std::isfinite(a.lastsSeconds)) return Fail(error, "invalid sound length");
    }
    return true;
}

// Looks up by encoder name and not by codec id, because several encoders can produce the same
// codec and the spec picks one of them. The result is the library's own static data and is not
// freed. On failure the error is set and null returned.
const AVCodec* FindEncoder(const std::string& name, AVMediaType type, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) {
        Fail(error, "unknown encoder '" + name + "'");
        return nullptr;
    }
    if (codec->type != type) {
        Fail(error, "encoder '" + name + "' is not a " + (type == AVMEDIA_TYPE_VIDEO ? "video" : "audio") + " encoder");
        return nullptr;
    }
    return codec;
}

bool CheckMuxerTakes(const AVOutputFormat* fmt, const AVCodec* codec, std::string* error) {
    // Negative means the muxer cannot tell; the header write will decide then.
    if (avformat_query_codec(fmt, codec->id, FF_COMPLIANCE_EXPERIMENTAL) == 0)
        return Fail(error, std::string("format '") + fmt->name + "' cannot store codec '" + codec->name + "'");
    // Both "yes" and "cannot tell" pass; only a definite no has been refused above.
    return true;
}

// Internal encoders default to 200 kb/s whatever the picture size; external
// libraries and intra/lossless codecs pick their own quality.
bool WantsSensibleBitRate(const AVCodec* codec) {
    const std::string name = codec->name;
    // rfind with position 0 can match only at the very start, so this is a prefix test: "libx264"
    // keeps its own rate control, while "mpeg4" goes on to the list below and gets a computed
    // rate.
    if (name.rfind("lib", 0) == 0) return false;
    static const std::set<std::string> kOwnRate = {"dvvideo", "rawvideo", "ffv1",  "huffyuv", "ffvhuff",
                                                   "utvideo", "png",      "qtrle", "v210"};
    return !kOwnRate.count(name);
}

// Has to run after avcodec_open2, which is when an encoder fills in this data. The stream gets
// copies of its own because the encoder may be freed or replaced while the stream lives on. An
// entry that cannot be allocated is left out without failing the clip.
void CopyCodedSideData(const AVCodecContext* enc, AVStream* st) {
    // Lets muxers such as MPEG-PS see the encoder's VBV size.
    for (int i = 0; i < enc->nb_coded_side_data; ++i) {
        const AVPacketSideData& sd = enc->coded_side_data[i];
        uint8_t* dst = av_stream_new_side_data(st, sd.type, sd.size);
        if (dst) memcpy(dst, sd.data, sd.size);
    }
}

// Opens the stream's video encoder for pictures of this size and pixel
// shape, with the generator's own picture of that size to draw into.
bool OpenVideoEncoder(const VideoSpec& v, const AVFormatContext* oc, int width, int height, AVRational sampleAspect,
                      Stream* s, std::string* error) {
    // The codec, pixel format and tick base must already be in the stream. The reset below frees
    // the encoder in use, so at a size change the caller has to flush that one first or its last
    // pictures are lost.
    const AVCodec* codec = s->codec;
    s->enc.reset(avcodec_alloc_context3(codec));
    if (!s->enc) return Fail(error, "out of memory");
    AVCodecContext* c = s->enc.get();
    c->width = width;
    c->height = height;
    c->pix_fmt = s->pixelFormat;
    // With this base a frame's pts is simply its tick, and packets come back in ticks too, which
    // the jump and scramble tests in WritePackets depend on.
    c->time_base = s->tickBase;
    c->framerate = v.frameRate;
    c->sample_aspect_ratio = sampleAspect;
    c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (v.bitRate > 0) {
        c->bit_rate = v.bitRate;
    } else if (WantsSensibleBitRate(codec)) {
        const double pixelsPerSecond = double(width) * height * av_q2d(v.frameRate);
        // 0.2 bits per pixel, but at least 300 kb/s. 320x240 at 25 frames a second is 1,920,000
        // pixels a second and gives 384 kb/s; 160x120 would come to 96 kb/s and is raised to 300.
        c->bit_rate = std::max<int64_t>(300000, int64_t(pixelsPerSecond * 0.2));
    }
    if (codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO) {
        // Program-stream muxers size their buffers from the VBV size (the DVD
        // value here), and the encoder only takes it together with a peak rate.
        c->rc_buffer_size = 224 * 1024 * 8;
        // Derived from the average rate, so it must come after the block that settles bit_rate.
        c->rc_max_rate = 2 * c->bit_rate;
    }
    if (v.maxBFrames >= 0) c->max_b_frames = v.maxBFrames;
    // Decoding times must keep rising across the seam between two encoders,
    // and a decoder must hold no picture back that the new sequence would
    // make it drop.
    if (v.changeAtSeconds >= 0) {
        // Overrides the spec's maxBFrames, so this has to stay below the line that applies it.
        c->max_b_frames = 0;
        if (codec->id == AV_CODEC_ID_MPEG2VIDEO) c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    }
    if (v.interlaced) {
        c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        c->field_order = AV_FIELD_TT;
    }
    // Must be set before the encoder is opened. It puts the codec's headers into extradata, from
    // where the stream parameters are copied, instead of into the packets.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // avcodec_open2 takes out the options it recognises. What is left was known neither to the
    // codec layer nor to this encoder, and the clip fails on it.
    Dict options(v.encoderOptions);
    int ret = avcodec_open2(c, codec, &options.d);
    if (ret < 0) return Fail(error, "cannot open video encoder '" + v.codec + "': " + AvErr(ret));
    if (!options.Unused().empty())
        return Fail(error, "encoder '" + v.codec + "' has no option '" + options.Unused() + "'");

    s->src.reset(av_frame_alloc());
    if (!s->src) return Fail(error, "out of memory");
    s->src->format = AV_PIX_FMT_RGB24;
    s->src->width = width;
    s->src->height = height;
    // Alignment 0 lets the library choose, so a row may be longer than 3 * width bytes. The
    // drawing functions therefore step from row to row by linesize and never by width.
    ret = av_frame_get_buffer(s->src.get(), 0);
    if (ret < 0) return Fail(error, "cannot allocate picture: " + AvErr(ret));
    // Source and target have the same size, so this converts the pixel format and does not scale.
    s->sws.reset(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, s->pixelFormat, SWS_BILINEAR, nullptr,
                                nullptr, nullptr));
    if (!s->sws)
        return Fail(error, std::string("cannot convert to pixel format '") + av_get_pix_fmt_name(s->pixelFormat) + "'");
    return true;
}

// Checks what the encoder and container can take, opens the encoder, then declares the stream from
// the opened encoder, and last counts the frames. The order matters: stream parameters exist only
// after the open, and counting needs the tick base and the jitter choice.
bool SetupVideo(const ClipSpec& spec, AVFormatContext* oc, Stream* s, std::string* error) {
    const VideoSpec& v = spec.video;
    const AVCodec* codec = FindEncoder(v.codec, AVMEDIA_TYPE_VIDEO, error);
    if (!codec || !CheckMuxerTakes(oc->oformat, codec, error)) return false;

    // Only a stream that carries the codec's headers in band can start a new
    // sequence at another size.
    if (v.changeAtSeconds >= 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER))
        return Fail(error, std::string("format '") + oc->oformat->name + "' cannot carry a picture size change");
    // Used as it stands only if the spec names no format and the encoder lists none. A named
    // format wins; without one the encoder's first listed format is taken.
    AVPixelFormat pix = AV_PIX_FMT_YUV420P;
    if (!v.pixelFormat.empty()) {
        pix = av_get_pix_fmt(v.pixelFormat.c_str());
        if (pix == AV_PIX_FMT_NONE) return Fail(error, "unknown pixel format '" + v.pixelFormat + "'");
    } else if (codec->pix_fmts) {
        pix = codec->pix_fmts[0];
    }
    // An encoder without a list is not checked here; opening it decides. The list ends with
    // AV_PIX_FMT_NONE.
    if (codec->pix_fmts) {
        bool ok = false;
        for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) ok |= (*p == pix);
        if (!ok)
            return Fail(error, std::string("encoder '") + codec->name + "' does not take pixel format '" +
                                   av_get_pix_fmt_name(pix) + "'");
    }

    // Some encoders leak on this refusal, so catch it before opening them.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pix);
    if (desc) {
        // Chroma planes are smaller by these powers of two, and the picture must divide evenly.
        // yuv420p gives 2x2, yuv422p10le 2x1 and yuvj444p 1x1, so 321x241 is accepted with the
        // last of these only.
        const int stepW = 1 << desc->log2_chroma_w, stepH = 1 << desc->log2_chroma_h;
        const bool changedOdd = v.changeAtSeconds >= 0 && (v.changedWidth % stepW || v.changedHeight % stepH);
        if (v.width % stepW || v.height % stepH || changedOdd)
            return Fail(error, std::string("size must be a multiple of ") + std::to_string(stepW) + "x" +
                                   std::to_string(stepH) + " for pixel format '" + desc->name + "'");
    }

    s->video = true;
    s->variable = v.variableFrameRate;
    s->interlaced = v.interlaced;
    s->marker = v.marker;
    s->content = v.content;
    s->rotation = v.rotation;
    // One tick per nominal frame, for example 1001/30000 s at 30000/1001 frames a second, so frame
    // numbers serve as timestamps without rounding.
    s->tickBase = av_inv_q(v.frameRate);
    if (v.timeBase.num != 0) {
        // The nominal frame length is saved before tickBase is replaced by the finer base. A
        // non-zero frameStep is also how ContentTick and EncodeNextVideo recognise a stream with a
        // time base of its own.
        s->frameStep = s->tickBase;
        s->tickBase = v.timeBase;
        // A tick of jitter must not reorder or merge frames.
        s->jitter = av_rescale_q(1, s->frameStep, s->tickBase) >= 4;
    }
    if (v.scrambledFromSeconds >= 0)
        s->scrambleFromTicks = av_rescale_q(static_cast<int64_t>(v.scrambledFromSeconds * 1000000.0), AV_TIME_BASE_Q,
                                            s->tickBase);
    s->withholdPackets = v.withoutPictures;
    s->codec = codec;
    s->pixelFormat = pix;
    // OpenVideoEncoder reads tickBase, codec and pixelFormat from the stream, so the assignments
    // above must precede it.
    if (!OpenVideoEncoder(v, oc, v.width, v.height, v.sampleAspect, s, error)) return false;
    AVCodecContext* c = s->enc.get();

    s->st = avformat_new_stream(oc, nullptr);
    if (!s->st) return Fail(error, "out of memory");
    // A wish only: the muxer may choose another base when it writes the header. That is why
    // packets are rescaled to st->time_base when they are written and not to this value.
    s->st->time_base = c->time_base;
    s->st->sample_aspect_ratio = v.sampleAspect;
    // With variable timing there is no constant rate to declare, so the field is left unset.
    if (!v.variableFrameRate) s->st->avg_frame_rate = v.frameRate;
    int ret = avcodec_parameters_from_context(s->st->codecpar, c);
    if (ret < 0) return Fail(error, "cannot copy video parameters: " + AvErr(ret));
    CopyCodedSideData(c, s->st);
    // After the parameters have been copied from the encoder, because that copy sets codec_tag too
    // and would undo this.
    if (!v.codecTag.empty())
        s->st->codecpar->codec_tag = MKTAG(v.codecTag[0], v.codecTag[1], v.codecTag[2], v.codecTag[3]);
    if (v.rotation != 0) {
        // The setter takes a clockwise angle; the getter answers counter-clockwise
        // (-90 for this 90), as display.h says for each.
        uint8_t* sd = av_stream_new_side_data(s->st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
        if (!sd) return Fail(error, "out of memory");
        av_display_rotation_set(reinterpret_cast<int32_t*>(sd), v.rotation);
    }

    // 2 s at 25 frames a second is 50 ticks. Constant timing gives 50 frames. Variable timing
    // gives 34: frame 33 starts at 33 + 16 = 49 and still counts, frame 34 would start at 51.
    const int64_t durTicks = av_rescale_q(llround(spec.durationSeconds * 1e6), kMicros, s->tickBase);
    // Frames whose start lies inside the duration.
    int64_t frames = 0;
    while (s->ContentTick(frames) < durTicks) ++frames;
    // A duration that rounds to 0 ticks still yields one frame, so the stream is never empty.
    s->total = std::max<int64_t>(frames, 1);

    if (v.changeAtSeconds >= 0) {
        // Finds the first frame that starts at or after the change: 2.0 s at 25 frames a second
        // makes it frame 50. EncodeNextVideo compares its frame number with this one before
        // drawing.
        const int64_t changeTicks = av_rescale_q(llround(v.changeAtSeconds * 1e6), kMicros, s->tickBase);
        s->changeAtFrame = 0;
        while (s->ContentTick(s->changeAtFrame) < changeTicks) ++s->changeAtFrame;
    }
    return true;
}

// Finds a layout with the wanted number of channels that the encoder accepts. The usual layout for
// that number is preferred; failing that, the encoder's first entry with the same count is taken.
// The caller's context owns the result.
bool PickLayout(const AVCodec* codec, int channels, AVChannelLayout* out, std::string* error) {
    AVChannelLayout def;
    av_channel_layout_default(&def, channels);
    if (!codec->ch_layouts) {
        *out = def;
        // The default layout has been handed over to the caller here, so unlike on the path below
        // it must not be released.
        return true;
    }
    const AVChannelLayout* match = nullptr;
    // The list ends with an entry of 0 channels. A layout that merely has the right count is
    // remembered while the search goes on, since an exact match further down should still win.
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
        if (!av_channel_layout_compare(l, &def)) {
            match = l;
            break;
        }
        if (!match && l->nb_channels == channels) match = l;
    }
    av_channel_layout_uninit(&def);
    if (!match)
        return Fail(error, std::string("encoder '") + codec->name + "' does not take " + std::to_string(channels) +
                               " channels");
    // Copied because the match points into the encoder's static list, while the context will
    // release its own layout.
    return av_channel_layout_copy(out, match) >= 0 || Fail(error, "out of memory");
}

// Opens the encoder, declares the stream from it and prepares a converter from the generator's
// float samples to the encoder's format. Index is the position among the audio streams and sets
// the tone and the noise seed, so that tracks in one clip sound different.
bool SetupAudio(const ClipSpec& spec, const AudioSpec& a, int index, AVFormatContext* oc, Stream* s,
                std::string* error) {
    const AVCodec* codec = FindEncoder(a.codec, AVMEDIA_TYPE_AUDIO, error);
    if (!codec || !CheckMuxerTakes(oc->oformat, codec, error)) return false;
    // A null list means the encoder does not restrict the rate here; a list ends with 0.
    if (codec->supported_samplerates) {
        bool ok = false;
        for (const int* r = codec->supported_samplerates; *r; ++r) ok |= (*r == a.sampleRate);
        if (!ok)
            return Fail(error, "encoder '" + a.codec + "' does not take sample rate " + std::to_string(a.sampleRate));
    }

    s->video = false;
    s->tickBase = AVRational{1, a.sampleRate};
    // Stream 0 sounds at 440 Hz, stream 1 at 660, stream 2 at 880.
    s->toneHz = 440.0 * (1.0 + 0.5 * index);
    s->loudUntil = a.loudUntilSeconds;
    // With at most 16 audio streams index + 1 changes only low bits, so every stream gets its own
    // seed and none of them is zero, where the generator would stick.
    s->noise = 0x9E3779B9u ^ uint32_t(index + 1);
    s->enc.reset(avcodec_alloc_context3(codec));
    if (!s->enc) return Fail(error, "out of memory");
    AVCodecContext* c = s->enc.get();
    if (!PickLayout(codec, a.channels, &c->ch_layout, error)) return false;
    c->sample_rate = a.sampleRate;
    // The encoder's first listed format, or 16-bit integers if it lists none. Samples are computed
    // as floats in any case and converted to this.
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->time_base = s->tickBase;
    c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (a.bitRate > 0) c->bit_rate = a.bitRate;
    if (a.vbr) {
        // Selects constant quality. global_quality is counted in lambda units, so level 4 is
        // multiplied by FF_QP2LAMBDA.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = 4 * FF_QP2LAMBDA;
    }
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    int ret = avcodec_open2(c, codec, nullptr);
    if (ret < 0) return Fail(error, "cannot open audio encoder '" + a.codec + "': " + AvErr(ret));

    s->st = avformat_new_stream(oc, nullptr);
    if (!s->st) return Fail(error, "out of memory");
    s->st->time_base = c->time_base;
    ret = avcodec_parameters_from_context(s->st->codecpar, c);
    if (ret < 0) return Fail(error, "cannot copy audio parameters: " + AvErr(ret));
    CopyCodedSideData(c, s->st);

    // frame_size is known only after the open. Encoders such as PCM report 0 because they take any
    // number of samples; they get 1024 at a time.
    s->chunk = c->frame_size;
    if (s->chunk <= 0 || (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE && c->frame_size == 0))
        s->chunk = 1024;
    // A negative lastsSeconds means as long as the clip, and a longer one is cut to the clip's
    // length. 2 s at 44100 Hz is 88200 samples. At least one sample is always encoded.
    s->total = std::max<int64_t>(
        1, llround((a.lastsSeconds >= 0 ? std::min(a.lastsSeconds, spec.durationSeconds) : spec.durationSeconds) *
                   a.sampleRate));
    // The delay shifts timestamps and takes nothing off the total, so a delayed stream also ends
    // later by the same amount. 0.5 s at 44100 Hz is 22050 ticks.
    s->startTicks = llround(spec.audioDelaySeconds * a.sampleRate);

    SwrContext* swr = nullptr;
    ret = swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &c->ch_layout, AV_SAMPLE_FMT_FLT,
                              c->sample_rate, 0, nullptr);
    // Ownership is taken before the result is checked, so a converter that was allocated but fails
    // to initialise is still freed. Rate and layout are equal on both sides, so the sample count
    // does not change, and EncodeNextAudio relies on that.
    s->swr.reset(swr);
    if (ret >= 0 && swr) ret = swr_init(swr);
    if (ret < 0 || !swr) return Fail(error, "cannot set up sample conversion: " + AvErr(ret));
    return true;
}

// Opens a bitmap subtitle encoder that counts in milliseconds and works out how many captions fit.
// Nothing is drawn until the main loop asks for a caption.
bool SetupSubtitle(const ClipSpec& spec, const SubtitleSpec& t, AVFormatContext* oc, Stream* s, std::string* error) {
    const AVCodec* codec = FindEncoder(t.codec, AVMEDIA_TYPE_SUBTITLE, error);
    if (!codec || !CheckMuxerTakes(oc->oformat, codec, error)) return false;
    s->subtitle = true;
    s->tickBase = AVRational{1, 1000};
    s->enc.reset(avcodec_alloc_context3(codec));
    if (!s->enc) return Fail(error, "out of memory");
    AVCodecContext* c = s->enc.get();
    // The canvas must match the picture, since EncodeNextSubtitle places the caption from its
    // bottom edge. Without video a PAL-sized one is used.
    c->width = spec.video.codec.empty() ? 720 : spec.video.width;
    c->height = spec.video.codec.empty() ? 576 : spec.video.height;
    c->time_base = s->tickBase;
    int ret = avcodec_open2(c, codec, nullptr);
    if (ret < 0) return Fail(error, "cannot open subtitle encoder '" + t.codec + "': " + AvErr(ret));
    s->st = avformat_new_stream(oc, nullptr);
    if (!s->st) return Fail(error, "out of memory");
    s->st->time_base = s->tickBase;
    ret = avcodec_parameters_from_context(s->st->codecpar, c);
    if (ret < 0) return Fail(error, "cannot copy subtitle parameters: " + AvErr(ret));
    // Counts captions that are shown in full before the clip ends. 2000 ms gives (2000 - 1200) /
    // 1000 + 1 = 1, and 3000 ms gives 2, at 500 and 1500. A length of 1200 ms or less gives none.
    const int64_t lengthMs = llround(spec.durationSeconds * 1000);
    s->total = lengthMs > kSubtitleFirstMs + kSubtitleShownMs
                   ? (lengthMs - kSubtitleFirstMs - kSubtitleShownMs) / kSubtitleEveryMs + 1
                   : 0;
    return true;
}

bool WriteSubtitlePacket(AVFormatContext* oc, Stream* s, AVSubtitle* sub, int64_t ms, int64_t durationMs, AVPacket* pkt,
                         std::string* error) {
    // Subtitles go through the older call that fills a plain buffer, so the packet is built by
    // hand here and its times are set without WritePackets.
    std::vector<uint8_t> buffer(65536);
    const int size = avcodec_encode_subtitle(s->enc.get(), buffer.data(), int(buffer.size()), sub);
    if (size < 0) return Fail(error, "subtitle encoding failed: " + AvErr(size));
    int ret = av_new_packet(pkt, size);
    if (ret < 0) return Fail(error, "out of memory");
    std::memcpy(pkt->data, buffer.data(), size_t(size));
    // The offset is added here because subtitles do not pass through OutputPts. Nothing is
    // reordered, so both timestamps are equal. In a 1/90000 base a caption at 500 ms gets 45000.
    pkt->pts = pkt->dts = av_rescale_q(ms + s->offsetTicks, s->tickBase, s->st->time_base);
    pkt->duration = av_rescale_q(durationMs, s->tickBase, s->st->time_base);
    pkt->stream_index = s->st->index;
    // The call takes over the packet's data and leaves pkt blank, also on failure, so the caller
    // can use the same packet again.
    ret = av_interleaved_write_frame(oc, pkt);
    if (ret < 0) return Fail(error, "writing a subtitle failed: " + AvErr(ret));
    return true;
}

// One caption: a 64x16 box with a light border, four palette colours.
bool EncodeNextSubtitle(AVFormatContext* oc, Stream* s, AVPacket* pkt, std::string* error) {
    const int w = 64, h = 16;
    // One palette index per pixel: 1 on the border, and 2 or 3 inside in stripes 8 pixels wide.
    // The caption number swaps the two stripe colours, so consecutive captions differ.
    std::vector<uint8_t> pixels(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[size_t(y) * w + x] =
                (x == 0 || y == 0 || x == w - 1 || y == h - 1) ? 1 : ((x / 8 + s->next) % 2 ? 2 : 3);
    // Each entry holds alpha, red, green and blue from the top byte down: transparent, white,
    // black, yellow. Index 0 is not used by the drawing above.
    uint32_t palette[4] = {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFFFFFF00u};
    // The rectangle borrows the vector and the array of this function, so the subtitle must not be
    // given to avsubtitle_free, and nothing may hold on to it after the return.
    AVSubtitleRect rect{};
    rect.x = 16;
    rect.y = int(s->enc->height) - h - 16;
    rect.w = w;
    rect.h = h;
    rect.nb_colors = 4;
    rect.type = SUBTITLE_BITMAP;
    rect.data[0] = pixels.data();
    rect.linesize[0] = w;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    rect.linesize[1] = 4 * 4;
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle sub{};
    sub.format = 0;
    sub.start_display_time = 0;
    // In milliseconds counted from pts, whereas pts itself is in microseconds.
    sub.end_display_time = uint32_t(kSubtitleShownMs);
    sub.num_rects = 1;
    sub.rects = rects;
    const int64_t ms = s->NextTick();
    sub.pts = av_rescale_q(ms, s->tickBase, kMicros);
    const bool dvb = s->enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // A DVB caption is given no duration because the empty page below ends it; the other codec
    // carries its display time with it.
    if (!WriteSubtitlePacket(oc, s, &sub, ms, dvb ? 0 : kSubtitleShownMs, pkt, error)) return false;
    if (dvb) {
        // A DVB page stays until a page without regions clears it.
        sub.num_rects = 0;
        sub.pts = av_rescale_q(ms + kSubtitleShownMs, s->tickBase, kMicros);
        if (!WriteSubtitlePacket(oc, s, &sub, ms + kSubtitleShownMs, 0, pkt, error)) return false;
    }
    // Counts captions and not packets, so it moves on by one even when a DVB caption took two.
    ++s->next;
    return true;
}

// Draws frame i: colour bars drifting left, a diagonal gradient and a white
// box that moves every frame, so every frame differs from the last.
void DrawPicture(AVFrame* f, int64_t i) {
    static const uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                        {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    const int w = f->width, h = f->height;
    // The bars move 4 pixels a frame and wrap round at the picture's width. The max guards keep
    // each divisor above 0.
    const int shift = int((i * 4) % std::max(w, 1));
    // A sixth of the shorter side but at least 8, which is 40 for 320x240. The box is drawn by
    // testing each pixel, so one that is larger than a tiny picture is clipped and does not write
    // outside it.
    const int box = std::max(8, std::min(w, h) / 6);
    const int bx = int((i * 7) % std::max(1, w - box + 1));
    const int by = int((i * 3) % std::max(1, h - box + 1));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + int64_t(y) * f->linesize[0];
        for (int x = 0; x < w; ++x) {
            uint8_t* px = row + 3 * x;
            if (y < h * 2 / 3) {
                // Scales the position to 0..7. At a width of 320 each bar is 40 pixels wide, so x
                // + shift = 100 falls into bar 2.
                const int bar = ((x + shift) % w) * 8 / w;
                px[0] = kBars[bar][0];
                px[1] = kBars[bar][1];
                px[2] = kBars[bar][2];
            } else {
                const uint8_t g = uint8_t((x * 255 / std::max(w - 1, 1) + y + i * 5) & 0xff);
                px[0] = g;
                px[1] = uint8_t(255 - g);
                px[2] = uint8_t(i * 9);
            }
            // Tested last, so the box lies over bars and gradient alike.
            if (x >= bx && x < bx + box && y >= by && y < by + box) px[0] = px[1] = px[2] = 255;
        }
    }
}

// One xorshift32 step. The state must not be zero, as it would stay zero. The sequence depends on
// the seed alone, which keeps scenes and grain the same from run to run.
uint32_t NextRandom(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

// Value noise summed over octaves from `largest` pixels down to 2: detail at every scale, as
// photographs have, falling off towards the fine end.
std::vector<float> Fractal(int w, int h, int largest, uint32_t seed) {
    std::vector<float> out(size_t(w) * h, 0.0f);
    float amplitude = 1.0f, total = 0.0f;
    // Each round halves the cell size and weighs 0.78 of the one before. With a largest cell of 8
    // the rounds use 8, 4 and 2 with weights 1, 0.78 and 0.6084.
    for (int cell = largest; cell >= 2; cell /= 2) {
        // Two more than the whole cells, since each pixel also reads the grid point to its right
        // and below. With w = 10 and cell = 4 the last pixel is in column 2 and reads column 3,
        // the last of 4.
        const int gw = w / cell + 2, gh = h / cell + 2;
        std::vector<float> grid(size_t(gw) * gh);
        for (float& g : grid) g = float(NextRandom(&seed) & 0xffff) / 65535.0f;
        for (int y = 0; y < h; ++y) {
            const int gy = y / cell;
            float fy = float(y % cell) / cell;
            // Eases the fraction so that the slope is zero at grid points; plain linear blending
            // would show the grid as creases.
            fy = fy * fy * (3 - 2 * fy);
            for (int x = 0; x < w; ++x) {
                const int gx = x / cell;
                float fx = float(x % cell) / cell;
                fx = fx * fx * (3 - 2 * fx);
                const float* g0 = &grid[size_t(gy) * gw + gx];
                const float* g1 = g0 + gw;
                const float top = g0[0] + (g0[1] - g0[0]) * fx, bottom = g1[0] + (g1[1] - g1[0]) * fx;
                out[size_t(y) * w + x] += amplitude * (top + (bottom - top) * fy);
            }
        }
        total += amplitude;
        amplitude *= 0.78f;
    }
    // Divides by the sum of the weights, which brings the values back into 0..1 whatever the
    // number of rounds. MakeScene relies on that range.
    for (float& v : out) v /= total;
    return out;
}

// Clamping comes first because converting an out-of-range float to an 8-bit integer is undefined
// in C++.
uint8_t Clamp8(float v) { return uint8_t(std::clamp(v, 0.0f, 255.0f)); }

// A landscape of soft textures with hard-edged shapes on it (blocks, discs, slanted bars, thin
// lines), larger than the picture so that a camera can pan across it.
void MakeScene(Stream* s, int width, int height) {
    // Half as large again as the picture plus 16 pixels, so 320x240 gets 496x376. DrawScene tests
    // for these same formulas to see whether the scene still fits; if only one place changed, the
    // scene would be built anew for every frame.
    const int w = width * 3 / 2 + 16, h = height * 3 / 2 + 16;
    s->sceneWidth = w;
    s->sceneHeight = h;
    const int largest = std::max(8, std::min(w, h) / 4);
    // Three independent fields: one for brightness, one that pushes red up while it pulls blue
    // down, one for green. The fixed seeds give the same scene for the same size.
    const std::vector<float> light = Fractal(w, h, largest, 0x1234567u);
    const std::vector<float> warm = Fractal(w, h, largest, 0x89abcdefu);
    const std::vector<float> green = Fractal(w, h, largest, 0x2468ace1u);
    s->scene.assign(size_t(w) * h * 3, 0);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        // Brightness runs from 40 to 230, which leaves some room for the colour shifts before
        // Clamp8 cuts them off.
        const float l = 40 + 190 * light[i];
        s->scene[3 * i] = Clamp8(l + 70 * (warm[i] - 0.5f));
        s->scene[3 * i + 1] = Clamp8(l + 60 * (green[i] - 0.5f));
        s->scene[3 * i + 2] = Clamp8(l - 50 * (warm[i] - 0.5f));
    }
    uint32_t seed = 0x5eed5eedu;
    // Gives 0 to n - 1. The guard makes n = 0 count as 1, so there is no division by zero.
    auto random = [&](int n) { return int(NextRandom(&seed) % uint32_t(std::max(n, 1))); };
    const int unit = std::max(4, std::min(w, h) / 40);
    for (int k = 0; k < 70; ++k) {
        const int kind = k % 4, cx = random(w), cy = random(h);
        // Half width and half height, each from unit to 6 * unit - 1. For a 496x376 scene unit is
        // 9, so shapes reach 9 to 53 pixels from their centre.
        const int a = unit + random(unit * 5), b = unit + random(unit * 5);
        // Muted colours, as the world has them more often than not.
        const int grey = 60 + random(140);
        uint8_t colour[3];
        // Averages a grey shared by the three channels with a random part per channel, which
        // halves the differences between them. The results lie between 50 and 207.
        for (uint8_t& c : colour) c = uint8_t((grey + 40 + random(176)) / 2);
        const float slope = float(random(200) - 100) / 100.0f;
        // The limits are clipped to the scene, as a centre may lie close to an edge.
        for (int y = std::max(0, cy - b); y < std::min(h, cy + b); ++y) {
            for (int x = std::max(0, cx - a); x < std::min(w, cx + a); ++x) {
                const float dx = float(x - cx) / a, dy = float(y - cy) / b;
                bool inside = false;
                if (kind == 0) inside = true;                                      // a block
                if (kind == 1) inside = dx * dx + dy * dy < 1;                      // a disc
                if (kind == 2) inside = std::fabs(dy - slope * dx) < 0.15f;          // a slanted bar
                if (kind == 3) inside = std::fabs(dx) < 0.04f || std::fabs(dy) < 0.04f;  // thin lines
                if (!inside) continue;
                uint8_t* px = &s->scene[(size_t(y) * w + x) * 3];
                // Multiplies the shape's colour by 0.4 to 1.6 following the background's
                // brightness, so shapes have texture inside and not flat areas.
                const float texture = 0.4f + 1.2f * light[size_t(y) * w + x];
                for (int c = 0; c < 3; ++c) px[c] = Clamp8(colour[c] * texture);
            }
        }
    }
}

// Frame i of the scene: a camera window moving across it (bilinear, so the motion is not whole
// pixels), discs passing in front, and for "busy" film grain.
void DrawScene(Stream* s, AVFrame* f, int64_t i) {
    const int w = f->width, h = f->height;
    // A picture that changes size gets a scene of its own size.
    if (s->sceneWidth != w * 3 / 2 + 16 || s->sceneHeight != h * 3 / 2 + 16) MakeScene(s, w, h);
    // Any content other than "busy" or "still" moves slowly without grain, and ValidateClip leaves
    // only "scene" for that case.
    const bool busy = s->content == "busy", still = s->content == "still";
    const double speed = still ? 0 : (busy ? 5.3 : 1.3);
    // How far the window may travel. The 2 keeps one more column and row for the interpolation: a
    // 320-pixel window in a 496-pixel scene moves at most 174, and its last read is column 494.
    const int spanX = s->sceneWidth - w - 2, spanY = s->sceneHeight - h - 2;
    // Back and forth, so that a long clip never runs off the scene.
    auto bounce = [](double v, int span) {
        if (span <= 0) return 0.0;
        // A triangle wave. With a span of 174 a distance of 200 lies past the turning point and
        // gives 348 - 200 = 148.
        const double period = 2.0 * span;
        const double m = std::fmod(v, period);
        return m < span ? m : period - m;
    };
    const double ox = bounce(i * speed, spanX), oy = bounce(i * speed * 0.45, spanY);
    const int ix = int(ox), iy = int(oy);
    // The fraction of a pixel in steps of 1/256: a position of 1.3 gives whole pixel 1 and
    // fraction 76.
    const int fx = int((ox - ix) * 256), fy = int((oy - iy) * 256);
    const int sw = s->sceneWidth;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + int64_t(y) * f->linesize[0];
        const uint8_t* a = &s->scene[(size_t(iy + y) * sw + ix) * 3];
        const uint8_t* b = a + size_t(sw) * 3;
        // Counts bytes and not pixels, so the neighbour to the right in the same colour is three
        // bytes on.
        for (int x = 0; x < 3 * w; ++x) {
            const int top = a[x] * (256 - fx) + a[x + 3] * fx, bottom = b[x] * (256 - fx) + b[x + 3] * fx;
            // The four weights add up to 65536, which the shift by 16 takes out again, and 1 << 15
            // rounds to nearest. The largest sum is about 16.7 million and fits an int.
            row[x] = uint8_t((top * (256 - fy) + bottom * fy + (1 << 15)) >> 16);
        }
    }
    if (!still) {
        const int radius = std::max(4, h / 8);
        for (int k = 0; k < 3; ++k) {
            // Each disc moves faster than the one before and starts a third of the width further
            // along, so they pass each other at different speeds.
            const double step = (busy ? 9.0 : 2.0) * (k + 1);
            const int cx = int(bounce(i * step + k * w / 3, w)), cy = h / 4 + k * h / 4;
            for (int y = std::max(0, cy - radius); y < std::min(h, cy + radius); ++y) {
                uint8_t* row = f->data[0] + int64_t(y) * f->linesize[0];
                for (int x = std::max(0, cx - radius); x < std::min(w, cx + radius); ++x) {
                    const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                    if (d2 >= radius * radius) continue;
                    // Each disc carries a piece of the scene of its own.
                    const uint8_t* t = &s->scene[(size_t(y) * sw + (x + k * radius * 2) % sw) * 3];
                    // A dark ring 3 pixels wide gives the disc a hard edge; inside, the borrowed
                    // piece of scene is shown as its negative so that it stands out.
                    const bool rim = d2 > (radius - 3) * (radius - 3);
                    for (int c = 0; c < 3; ++c) row[3 * x + c] = rim ? 20 : uint8_t(255 - t[c]);
                }
            }
        }
    }
    if (busy) {
        // Seeded from the frame number, so the grain changes with every frame but a given frame
        // always gets the same grain.
        uint32_t seed = uint32_t(i * 2654435761u + 7);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = f->data[0] + int64_t(y) * f->linesize[0];
            for (int x = 0; x < w; ++x) {
                // From -20 to 20, added equally to the three channels, so the grain changes
                // brightness and not hue.
                const int grain = int(NextRandom(&seed) % 41) - 20;
                for (int c = 0; c < 3; ++c) row[3 * x + c] = Clamp8(float(row[3 * x + c] + grain));
            }
        }
    }
}

// Corners numbered clockwise from the top-left, so a clockwise display turn
// by 90 degrees moves every corner on by one.
int StoredCorner(int shownCorner, int rotation) { return (shownCorner - rotation / 90 + 4) % 4; }

// Grey with red, green and blue squares in the corners that show as
// top-left, top-right and bottom-right, and a dark square drifting inside
// the middle half so it never reaches them.
void DrawMarker(AVFrame* f, int64_t i, int rotation) {
    static const uint8_t kCorner[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const int w = f->width, h = f->height;
    const int qw = w / 4, qh = h / 4;
    // Sets only the visible bytes of each row; the padding that linesize may add is left alone.
    for (int y = 0; y < h; ++y) memset(f->data[0] + int64_t(y) * f->linesize[0], 128, size_t(w) * 3);
    for (int k = 0; k < 3; ++k) {
        // Where the square has to be stored to show up in corner k. For a rotation of 90 the one
        // shown top-left (0) is stored in corner (0 - 1 + 4) % 4 = 3, the bottom-left, which a
        // clockwise quarter turn brings to the top-left.
        const int c = StoredCorner(k, rotation);
        // Corners 1 and 2 lie on the right, 2 and 3 at the bottom.
        const int x0 = (c == 1 || c == 2) ? w - qw : 0;
        const int y0 = (c >= 2) ? h - qh : 0;
        for (int y = y0; y < y0 + qh; ++y) {
            uint8_t* row = f->data[0] + int64_t(y) * f->linesize[0];
            for (int x = x0; x < x0 + qw; ++x) memcpy(row + 3 * x, kCorner[k], 3);
        }
    }
    // A square's width clear of the middle's edges: chroma subsampling and
    // block transforms smear a little.
    const int box = std::max(2, std::min(w, h) / 16);
    // The room left once a box width is kept free on each side. At 320x240 the box is 15 wide and
    // spanX is 115, so it starts between 95 and 209 and ends before 225, clear of the corner
    // square at 240. The guards keep the divisors above 0 for small pictures.
    const int spanX = std::max(1, w - 2 * qw - 3 * box), spanY = std::max(1, h - 2 * qh - 3 * box);
    const int bx = qw + box + int((i * 3) % spanX), by = qh + box + int((i * 2) % spanY);
    for (int y = by; y < by + box; ++y) memset(f->data[0] + int64_t(y) * f->linesize[0] + 3 * bx, 32, size_t(box) * 3);
}

// Uniform in [-1, 1), xorshift32.
float NextNoise(uint32_t* state) {
    // The same steps as in NextRandom, with the same rule that the state must not be zero; only
    // the scaling of the result differs.
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return float(double(x) / 2147483648.0 - 1.0);
}

// Adds the start offset to a video or audio frame before encoding. The jump is left out on purpose
// of this step: WritePackets applies it to finished packets, so the encoder sees evenly running
// time.
int64_t OutputPts(const ClipSpec&, const Stream& s, int64_t tick) { return tick + s.offsetTicks; }

// Takes out every packet the encoder has ready, changes it as the stream demands, and passes it to
// the muxer. The jump and scramble tests work in encoder ticks, so they must come before the
// rescaling.
bool WritePackets(AVFormatContext* oc, Stream* s, AVPacket* pkt, std::string* error) {
    for (;;) {
        int ret = avcodec_receive_packet(s->enc.get(), pkt);
        // Both are ordinary ends: the encoder wants more input, or it has been flushed and is
        // empty.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret < 0) return Fail(error, "encoding failed: " + AvErr(ret));
        // Withheld packets are still taken out and dropped, so the encoder goes on accepting
        // frames as usual.
        if (s->withholdPackets) {
            av_packet_unref(pkt);
            continue;
        }
        // A discontinuity is a property of the stream as muxed: every packet from
        // the jump on, in decoding order, moves by the same amount.
        if (s->jumpAtTicks >= 0 && pkt->dts != AV_NOPTS_VALUE && pkt->dts - s->offsetTicks >= s->jumpAtTicks) {
            // Both timestamps move together, so their distance stays the same. At 25 frames a
            // second, a jump of 20 s at 1 s turns a decoding time of 25 into 525.
            pkt->dts += s->jumpByTicks;
            if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += s->jumpByTicks;
        }
        if (s->scrambleFromTicks >= 0 && pkt->pts != AV_NOPTS_VALUE && pkt->pts - s->offsetTicks >= s->scrambleFromTicks) {
            // The encoder may still share the packet's buffer, so a private copy is made if needed
            // before its bytes are overwritten.
            ret = av_packet_make_writable(pkt);
            if (ret < 0) return Fail(error, "cannot scramble a packet: " + AvErr(ret));
            // Each byte becomes noise, while size, timestamps and flags stay, so the container's
            // framing remains intact. The scaling starts at 1, so no zero bytes occur. The
            // generator state runs on from packet to packet.
            for (int i = 0; i < pkt->size; ++i)
                pkt->data[i] = static_cast<uint8_t>(NextNoise(&s->scrambleState) * 127.0f + 128.0f);
        }
        // st->time_base may have been changed by the muxer in avformat_write_header, so the
        // conversion uses the value found now.
        av_packet_rescale_ts(pkt, s->enc->time_base, s->st->time_base);
        pkt->stream_index = s->st->index;
        // Hands the packet's data over to the muxer and leaves pkt blank for the next round.
        ret = av_interleaved_write_frame(oc, pkt);
        if (ret < 0) return Fail(error, "writing a packet failed: " + AvErr(ret));
    }
}

// Gives one frame to the encoder and drains it at once, so its output queue is empty again before
// the next frame. A null frame flushes: the packets held back come out, and after that the encoder
// takes no further frames.
bool Send(AVFormatContext* oc, Stream* s, AVFrame* frame, AVPacket* pkt, std::string* error) {
    int ret = avcodec_send_frame(s->enc.get(), frame);
    if (ret < 0) return Fail(error, "encoder refused a frame: " + AvErr(ret));
    return WritePackets(oc, s, pkt, error);
}

// Draws, converts, stamps and encodes one frame. If this frame begins the changed picture, the
// encoder is replaced first, so that drawing already happens at the new size.
bool EncodeNextVideo(const ClipSpec& spec, AVFormatContext* oc, Stream* s, AVPacket* pkt, std::string* error) {
    if (s->next == s->changeAtFrame) {
        // The first encoder's last pictures, then a new sequence at the new size.
        if (!Send(oc, s, nullptr, pkt, error)) return false;
        const VideoSpec& v = spec.video;
        if (!OpenVideoEncoder(v, oc, v.changedWidth, v.changedHeight, v.changedSampleAspect, s, error)) return false;
    }
    // Fetched only now, because a change of size above frees the old context and puts a new one in
    // its place.
    AVCodecContext* c = s->enc.get();
    if (s->marker)
        DrawMarker(s->src.get(), s->next, s->rotation);
    else if (!s->content.empty())
        DrawScene(s, s->src.get(), s->next);
    else
        DrawPicture(s->src.get(), s->next);
    // With a time base of its own the frame's real time counts; before, the
    // frame number did.
    const double shownAt = s->frameStep.num ? double(s->ContentTick(s->next)) * av_q2d(s->tickBase)
                                            : double(s->next) * av_q2d(av_inv_q(spec.video.frameRate));
    // Frames before the event are painted black over whatever was drawn. The small tolerance keeps
    // rounding from blackening the frame that starts exactly at the event: with an event at 1.0 s
    // and 25 frames a second, frame 24 is black and frame 25 is not.
    if (spec.eventAtSeconds >= 0 && shownAt < spec.eventAtSeconds - 1e-9) {
        AVFrame* src = s->src.get();
        for (int y = 0; y < src->height; ++y)
            memset(src->data[0] + int64_t(y) * src->linesize[0], 0, size_t(src->width) * 3);
    }
    // A fresh frame each time: encoders with reordering keep references.
    FramePtr f(av_frame_alloc());
    if (!f) return Fail(error, "out of memory");
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    int ret = av_frame_get_buffer(f.get(), 0);
    if (ret < 0) return Fail(error, "cannot allocate frame: " + AvErr(ret));
    if (sws_scale(s->sws.get(), s->src->data, s->src->linesize, 0, c->height, f->data, f->linesize) <= 0)
        return Fail(error, "cannot convert a picture");
    const int64_t tick = s->NextTick();
    f->pts = OutputPts(spec, *s, tick);
    f->sample_aspect_ratio = c->sample_aspect_ratio;
    // Only marks the frame as interlaced with the top field first; both fields come from one drawn
    // picture, so there is no motion between them.
    if (s->interlaced) {
        f->interlaced_frame = 1;
        f->top_field_first = 1;
    }
    ++s->next;
    return Send(oc, s, f.get(), pkt, error);
}

// Computes one chunk of samples as interleaved floats, converts it to the encoder's format and
// sends it. As next counts samples, it also serves as the timestamp in the 1/sampleRate base.
bool EncodeNextAudio(const ClipSpec& spec, AVFormatContext* oc, Stream* s, AVPacket* pkt, std::string* error) {
    AVCodecContext* c = s->enc.get();
    // The last chunk may be shorter: 88200 samples in chunks of 1024 make 86 full ones and a last
    // one of 136.
    const int n = int(std::min<int64_t>(s->chunk, s->total - s->next));
    const int channels = c->ch_layout.nb_channels;

    FramePtr src(av_frame_alloc());
    FramePtr dst(av_frame_alloc());
    if (!src || !dst) return Fail(error, "out of memory");
    src->format = AV_SAMPLE_FMT_FLT;
    src->sample_rate = c->sample_rate;
    src->nb_samples = n;
    dst->format = c->sample_fmt;
    dst->sample_rate = c->sample_rate;
    dst->nb_samples = n;
    int ret = av_channel_layout_copy(&src->ch_layout, &c->ch_layout);
    if (ret >= 0) ret = av_channel_layout_copy(&dst->ch_layout, &c->ch_layout);
    if (ret >= 0) ret = av_frame_get_buffer(src.get(), 0);
    if (ret >= 0) ret = av_frame_get_buffer(dst.get(), 0);
    if (ret < 0) return Fail(error, "cannot allocate audio frame: " + AvErr(ret));

    float* out = reinterpret_cast<float*>(src->data[0]);
    for (int i = 0; i < n; ++i) {
        // Counted from the stream's first sample, not from the start of the chunk, so the sine
        // wave runs on across chunk borders without a click. The audio delay is not included.
        const double t = double(s->next + i) / c->sample_rate;
        const bool silent = spec.eventAtSeconds >= 0 && t < spec.eventAtSeconds;
        // A value of 0 or more selects noise up to that second and silence after it; a negative
        // one selects the tone below.
        if (s->loudUntil >= 0) {
            // Independent channels: noise an encoder cannot share between them.
            for (int ch = 0; ch < channels; ++ch)
                out[i * channels + ch] = silent || t >= s->loudUntil ? 0.0f : 0.7f * NextNoise(&s->noise);
            continue;
        }
        const float v = silent ? 0.0f : float(0.3 * std::sin(2.0 * std::numbers::pi * s->toneHz * t));
        for (int ch = 0; ch < channels; ++ch) out[i * channels + ch] = v;
    }
    // No rate conversion takes place, so exactly as many samples must come out as went in. Any
    // other number would throw the following timestamps off.
    const int got = swr_convert(s->swr.get(), dst->data, n, const_cast<const uint8_t**>(src->data), n);
    if (got != n) return Fail(error, "sample conversion failed");

    const int64_t tick = s->NextTick();
    dst->pts = OutputPts(spec, *s, tick);
    s->next += n;
    return Send(oc, s, dst.get(), pkt, error);
}

// Even, as the 4:2:0 format used for JPEG needs.
constexpr int kCoverSize = 160;

// A square picture in its own colours (orange to purple with a light frame)
// so it cannot be mistaken for a video frame; one packet, as containers
// store it.
bool EncodeCover(const std::string& codecName, AVPacket* pkt, AVCodecID* id, std::string* error) {
    // Encodes one still picture with an encoder of its own, apart from the clip's streams, and
    // gives back the packet with the codec's id. It runs during setup, so an encoder failure shows
    // before the output file is created.
    const AVCodec* codec = FindEncoder(codecName, AVMEDIA_TYPE_VIDEO, error);
    if (!codec) return false;
    const bool png = codec->id == AV_CODEC_ID_PNG;
    CodecCtxPtr enc(avcodec_alloc_context3(codec));
    FramePtr rgb(av_frame_alloc()), pic(av_frame_alloc());
    if (!enc || !rgb || !pic) return Fail(error, "out of memory");
    AVCodecContext* c = enc.get();
    c->width = c->height = kCoverSize;
    // SetupCover declares the same two formats for the stream, so a change here has to be made
    // there as well.
    c->pix_fmt = png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUVJ420P;
    // The encoder needs some time base to open. The value does not matter for a single picture
    // whose times SetupCover sets again.
    c->time_base = AVRational{1, 25};
    int ret = avcodec_open2(c, codec, nullptr);
    if (ret < 0) return Fail(error, "cannot open cover encoder '" + codecName + "': " + AvErr(ret));

    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = rgb->height = kCoverSize;
    pic->format = c->pix_fmt;
    pic->width = pic->height = kCoverSize;
    ret = av_frame_get_buffer(rgb.get(), 0);
    if (ret >= 0) ret = av_frame_get_buffer(pic.get(), 0);
    if (ret < 0) return Fail(error, "cannot allocate cover picture: " + AvErr(ret));
    for (int y = 0; y < kCoverSize; ++y) {
        uint8_t* row = rgb->data[0] + int64_t(y) * rgb->linesize[0];
        for (int x = 0; x < kCoverSize; ++x) {
            const bool frame = x < 8 || y < 8 || x >= kCoverSize - 8 || y >= kCoverSize - 8;
            // Inside the 8-pixel frame the colour depends on the row alone: from 236, 116, 48 in
            // row 8 to 165, 45, 191 in row 151.
            row[3 * x] = frame ? 230 : uint8_t(240 - y / 2);
            row[3 * x + 1] = frame ? 230 : uint8_t(120 - y / 2);
            row[3 * x + 2] = frame ? 230 : uint8_t(40 + y);
        }
    }
    SwsPtr sws(sws_getContext(kCoverSize, kCoverSize, AV_PIX_FMT_RGB24, kCoverSize, kCoverSize, c->pix_fmt,
                              SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) return Fail(error, "cannot convert the cover picture");
    if (sws_scale(sws.get(), rgb->data, rgb->linesize, 0, kCoverSize, pic->data, pic->linesize) <= 0)
        return Fail(error, "cannot convert the cover picture");
    pic->pts = 0;
    ret = avcodec_send_frame(c, pic.get());
    // Flushing straight after the only frame makes its packet available to the next call even if
    // the encoder would hold pictures back.
    if (ret >= 0) ret = avcodec_send_frame(c, nullptr);
    if (ret >= 0) ret = avcodec_receive_packet(c, pkt);
    if (ret < 0) return Fail(error, "cannot encode the cover picture: " + AvErr(ret));
    *id = codec->id;
    return true;
}

// Links the declared cover stream with its packet between SetupCover and the moment the header has
// been written. The stream belongs to the muxer context, the packet to this object.
struct Cover {
    AVStream* st = nullptr;
    PacketPtr pkt;  // written once the header is out; none for an attachment
};

// Adds the cover in the form the container keeps it: an attachment whose bytes sit in the stream's
// extradata, or a picture stream with one packet. Streams are numbered in the order they are
// created, so the moment of this call decides whether the cover precedes the other tracks.
bool SetupCover(const ClipSpec& spec, AVFormatContext* oc, Cover* cover, std::string* error) {
    const std::string format = oc->oformat->name;
    // Elsewhere the picture would turn into a one-frame video track.
    static const std::set<std::string> kPictureStream = {"mp4", "ipod", "mp3"};
    const bool attachment = format == "matroska";
    if (!attachment && !kPictureStream.count(format))
        return Fail(error, "format '" + format + "' cannot carry cover art");
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return Fail(error, "out of memory");
    AVCodecID id = AV_CODEC_ID_NONE;
    if (!EncodeCover(spec.coverArtCodec, pkt.get(), &id, error)) return false;
    const bool png = id == AV_CODEC_ID_PNG;

    cover->st = avformat_new_stream(oc, nullptr);
    if (!cover->st) return Fail(error, "out of memory");
    AVCodecParameters* par = cover->st->codecpar;
    par->codec_id = id;
    par->width = par->height = kCoverSize;
    if (attachment) {
        // Matroska keeps the picture as a file beside the tracks; its demuxer
        // turns an image attachment back into an attached-picture stream.
        par->codec_type = AVMEDIA_TYPE_ATTACHMENT;
        // The muxer context frees extradata itself, so it must come from FFmpeg's allocator, and
        // FFmpeg requires zeroed padding behind it. The encoded packet is released on return, as
        // its bytes are copied here.
        par->extradata = static_cast<uint8_t*>(av_mallocz(size_t(pkt->size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata) return Fail(error, "out of memory");
        memcpy(par->extradata, pkt->data, size_t(pkt->size));
        par->extradata_size = pkt->size;
        av_dict_set(&cover->st->metadata, "filename", png ? "cover.png" : "cover.jpg", 0);
        av_dict_set(&cover->st->metadata, "mimetype", png ? "image/png" : "image/jpeg", 0);
        return true;
    }
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    // Has to name the format EncodeCover encoded with, because no encoder context is at hand to
    // copy it from.
    par->format = png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUVJ420P;
    cover->st->disposition = AV_DISPOSITION_ATTACHED_PIC;
    cover->st->time_base = AVRational{1, 90000};
    pkt->pts = pkt->dts = 0;
    pkt->flags |= AV_PKT_FLAG_KEY;
    // Kept for later, since packets cannot be written before the header. A packet being present is
    // also how MakeClipImpl tells a picture stream from an attachment.
    cover->pkt = std::move(pkt);
    return true;
}

// Together with the process id it makes temporary names distinct, even if several threads make a
// clip for the same path at once.
std::atomic<unsigned> g_tempCounter{0};

// ---- QuickTime boxes, for the sound descriptions the muxer does not write ----

uint32_t ReadU32(const std::string& d, size_t at) {
    // Big-endian, as these boxes store numbers. The casts matter because char may be signed, and a
    // byte above 127 would then fill the upper bits with ones. The four bytes must lie inside the
    // string; the callers check that.
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 | uint32_t(uint8_t(d[at + 2])) << 8 |
           uint32_t(uint8_t(d[at + 3]));
}
uint16_t ReadU16(const std::string& d, size_t at) { return uint16_t(uint8_t(d[at]) << 8 | uint8_t(d[at + 1])); }
// Overwrites four existing bytes, whereas PutU32 below appends. The string must already reach that
// far.
void WriteU32(std::string& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = char(v >> (24 - 8 * i));
}
void PutU32(std::string& d, uint32_t v) {
    d.append(4, '\0');
    WriteU32(d, d.size() - 4, v);
}
void PutU16(std::string& d, uint16_t v) {
    d.push_back(char(v >> 8));
    d.push_back(char(v));
}
// Packs four characters the way ReadU32 reads a box type, so types can be compared as numbers.
uint32_t Tag(const char* t) { return ReadU32(std::string(t, 4), 0); }

// Positions in the file's bytes and not pointers, with end one past the last byte. They hold as
// long as nothing before them is inserted or removed.
struct Box {
    size_t at = 0, end = 0;  // the box, header included
    uint32_t type = 0;
    // Skips the 4-byte size and the 4-byte type.
    size_t Body() const { return at + 8; }
};

// The boxes directly inside [from, to); only 32-bit sizes, as the muxer
// writes the index.
bool Children(const std::string& d, size_t from, size_t to, std::vector<Box>* out) {
    out->clear();
    for (size_t at = from; at + 8 <= to;) {
        const uint32_t size = ReadU32(d, at);
        // A size below 8 could not even hold the header, and 0 would keep the loop in place for
        // ever. It also covers the special values 0 and 1, which mean "to the end" and "64-bit
        // size". Fewer than 8 bytes left at the end are ignored.
        if (size < 8 || at + size > to) return false;
        out->push_back({at, at + size, ReadU32(d, at + 4)});
        at += size;
    }
    return true;
}

// Returns the first match among the given boxes and does not look inside them. The pointer refers
// into the vector, so it becomes invalid when the vector is filled again; callers that need the
// box for longer copy it.
const Box* Find(const std::vector<Box>& boxes, const char* type) {
    for (const Box& b : boxes)
        if (b.type == Tag(type)) return &b;
    return nullptr;
}

// A version 2 'lpcm' sample entry turned into the version 1 one of the
// same samples; its child boxes (the channel layout) are kept.
bool VersionOneEntry(const std::string& d, const Box& entry, std::string* out, std::string* error) {
    // The fixed part of a version 2 entry is 72 bytes and the version sits at offset 16. The
    // length is tested before the version is read, and the reads below stay within these 72 bytes.
    if (entry.type != Tag("lpcm") || entry.end - entry.at < 72 || ReadU16(d, entry.at + 16) != 2)
        return Fail(error, "the muxer wrote no version 2 'lpcm' sound description");
    // The sample rate is a 64-bit float stored big-endian at offset 40. The bytes are gathered
    // into an integer and then copied over as they are, which gives the right value whatever the
    // machine's byte order.
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | uint8_t(d[entry.at + 40 + i]);
    double rateValue = 0;
    std::memcpy(&rateValue, &bits, sizeof rateValue);
    const uint32_t rate = uint32_t(std::llround(rateValue));
    const uint32_t channels = ReadU32(d, entry.at + 48);
    const uint32_t depth = ReadU32(d, entry.at + 56);
    const uint32_t flags = ReadU32(d, entry.at + 60);
    // Bit 0 of the flags marks floating point and bit 1 big-endian samples.
    if ((flags & 1) || (depth != 24 && depth != 32)) return Fail(error, "not 24- or 32-bit integer PCM");
    const bool bigEndian = flags & 2;
    const char* tag = depth == 24 ? "in24" : "in32";
    std::string e;
    // A placeholder, filled in at the end when the length of the entry is known.
    PutU32(e, 0);  // size, below
    PutU32(e, Tag(tag));
    e.append(6, '\0');
    e.append(d, entry.at + 14, 2);  // data reference index
    PutU16(e, 1);                   // version
    PutU16(e, 0);                   // revision
    PutU32(e, 0);                   // vendor
    PutU16(e, uint16_t(channels));
    PutU16(e, 16);          // sample size, by convention
    PutU16(e, 0);           // compression id
    PutU16(e, 0);           // packet size
    PutU32(e, rate << 16);  // 16.16: the integer part keeps 16 bits
    PutU32(e, 1);           // samples per packet
    PutU32(e, depth / 8);   // bytes per packet
    // Bytes per frame across the channels: 24-bit stereo gives 3 * 2 = 6.
    PutU32(e, depth / 8 * channels);
    PutU32(e, 2);  // bytes per sample, by convention
    if (!bigEndian) {
        // Little-endian samples are told in a 'wave' box: the format, then
        // 'enda' 1.
        std::string wave;
        PutU32(wave, 12);
        PutU32(wave, Tag("frma"));
        PutU32(wave, Tag(tag));
        PutU32(wave, 10);
        PutU32(wave, Tag("enda"));
        PutU16(wave, 1);
        PutU32(wave, 8);  // terminator
        PutU32(wave, 0);
        // The boxes inside are 12, 10 and 8 bytes long, which makes 30, and the header brings the
        // size to 38.
        PutU32(e, uint32_t(8 + wave.size()));
        PutU32(e, Tag("wave"));
        e += wave;
    }
    // Whatever follows the 72 fixed bytes is taken over unchanged.
    e.append(d, entry.at + 72, entry.end - entry.at - 72);
    WriteU32(e, 0, uint32_t(e.size()));
    *out = std::move(e);
    return true;
}

// Rewrites the sound descriptions the spec asks for as version 1, growing
// or shrinking every box around them. The index must follow the samples,
// as the muxer writes it without faststart, so no chunk offset moves.
bool RewriteSoundDescriptions(const ClipSpec& spec, const std::string& path, std::string* error) {
    // Most clips end here: without a stream that asks for version 1 the file is not even opened,
    // so formats without boxes never reach the parser.
    bool wanted = false;
    for (const AudioSpec& a : spec.audio) wanted |= a.soundDescriptionV1;
    if (!wanted) return true;
    std::string d;
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return Fail(error, "cannot read back '" + path + "'");
        char buf[65536];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.append(buf, n);
        std::fclose(f);
    }
    std::vector<Box> top;
    if (!Children(d, 0, d.size(), &top)) return Fail(error, "cannot read the file's boxes");
    const Box* moov = Find(top, "moov");
    const Box* mdat = Find(top, "mdat");
    // Chunk offsets in the index are counted from the start of the file. With the samples in
    // front, an index of another length moves none of them; with the index first, each offset
    // would be wrong, so that case is refused.
    if (!moov || !mdat || moov->at < mdat->at) return Fail(error, "the index must follow the samples");
    const Box movie = *moov;

    // One planned replacement. Edits are collected first and applied afterwards, so the positions
    // found while parsing stay valid during the whole search.
    struct Edit {
        std::vector<size_t> parents;  // offsets of the boxes around the entry
        Box entry;
        std::string replacement;
    };
    std::vector<Edit> edits;
    std::vector<Box> tracks, level;
    if (!Children(d, movie.Body(), movie.end, &tracks)) return Fail(error, "cannot read the index");
    // Counts the sound tracks in file order. MakeClipImpl creates the audio streams in the order
    // of spec.audio, so this number is the index into that list.
    size_t sound = 0;
    for (const Box& trak : tracks) {
        if (trak.type != Tag("trak")) continue;
        std::vector<size_t> parents = {movie.at, trak.at};
        Box box = trak;
        std::vector<Box> inside;
        bool isSound = false;
        bool found = true;
        // Each round lists the children of the current box and steps into the named one. The path
        // is moov, trak, mdia, minf, stbl, stsd, and every box on it is recorded as a parent
        // because its size must change with the entry.
        for (const char* name : {"mdia", "minf", "stbl", "stsd"}) {
            if (!Children(d, box.Body(), box.end, &inside)) return Fail(error, "cannot read a track");
            if (std::strcmp(name, "minf") == 0) {
                const Box* hdlr = Find(inside, "hdlr");
                // The handler box is a sibling of minf, so it is looked for in this round. Its
                // type sits 16 bytes from the start of the box, hence the demand for at least 20.
                isSound = hdlr && hdlr->end - hdlr->at >= 20 && ReadU32(d, hdlr->at + 16) == Tag("soun");
            }
            const Box* next = Find(inside, name);
            if (!next) {
                found = false;
                break;
            }
            box = *next;
            parents.push_back(box.at);
        }
        if (!found || !isSound) continue;
        // Raised for every sound track, including those that stay as they are; otherwise the
        // numbers would no longer match spec.audio.
        const size_t index = sound++;
        if (index >= spec.audio.size() || !spec.audio[index].soundDescriptionV1) continue;
        // stsd: version and flags, entry count, then the entries.
        if (!Children(d, box.Body() + 8, box.end, &level) || level.empty())
            return Fail(error, "cannot read a sound description");
        Edit edit;
        edit.parents = parents;
        edit.entry = level.front();
        if (!VersionOneEntry(d, edit.entry, &edit.replacement, error)) return false;
        edits.push_back(std::move(edit));
    }
    // From the last to the first, so that the offsets still to be used stay.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        // Signed, because entries can shrink. The new fixed part is 52 bytes, or 90 with the
        // little-endian 'wave' box, against 72 before: a change of -20 or +18.
        const int64_t delta = int64_t(it->replacement.size()) - int64_t(it->entry.end - it->entry.at);
        d.replace(it->entry.at, it->entry.end - it->entry.at, it->replacement);
        // The parents start before the entry, so their own positions have not moved. The size is
        // read afresh each time, which lets several edits add up in the shared moov box.
        for (size_t parent : it->parents) WriteU32(d, parent, uint32_t(int64_t(ReadU32(d, parent)) + delta));
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return Fail(error, "cannot rewrite '" + path + "'");
    const bool written = std::fwrite(d.data(), 1, d.size(), f) == d.size();
    // Buffered data may fail to reach the disk only at the close, so its result counts as much as
    // that of the write.
    if (std::fclose(f) != 0 || !written) return Fail(error, "cannot rewrite '" + path + "'");
    return true;
}

// Does the whole job in a fixed order: check, choose the muxer, create streams, write the header,
// encode, flush, write the trailer, close, rewrite, rename. Any failure returns early, and the
// destructors then free the library objects and remove the temporary file.
bool MakeClipImpl(const ClipSpec& spec, const std::string& path, std::string* error) {
    if (path.empty()) return Fail(error, "empty output path");
    if (!ValidateClip(spec, error)) return false;

    const AVOutputFormat* fmt = nullptr;
    // The guess uses the final path, as the temporary name ends in a number and has lost the
    // extension.
    if (spec.format.empty()) {
        fmt = av_guess_format(nullptr, path.c_str(), nullptr);
        if (!fmt) return Fail(error, "cannot guess a format from '" + path + "'");
    } else {
        fmt = av_guess_format(spec.format.c_str(), nullptr, nullptr);
        if (!fmt) return Fail(error, "unknown format '" + spec.format + "'");
    }

    // Declared before the streams and therefore destroyed after them, so the AVStream pointers
    // they hold stay valid for as long as they exist.
    Output out;
    const std::string temp =
        path + ".part-" + std::to_string(getpid()) + "-" + std::to_string(g_tempCounter.fetch_add(1));
    int ret = avformat_alloc_output_context2(&out.ctx, fmt, nullptr, temp.c_str());
    if (ret < 0 || !out.ctx) return Fail(error, "cannot create muxer: " + AvErr(ret));
    AVFormatContext* oc = out.ctx;
    oc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // AVI times come from chunk counts: shifting everything by the audio
    // encoder's priming delay would turn into a skipped video frame.
    if (std::strcmp(fmt->name, "avi") == 0) oc->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    for (const auto& kv : spec.metadata) av_dict_set(&oc->metadata, kv.first.c_str(), kv.second.c_str(), 0);

    // Streams are created in the order they get in the file: cover if it is to come first, video,
    // audio, subtitles, and otherwise the cover last.
    Cover cover;
    if (spec.coverArt && spec.coverArtFirst && !SetupCover(spec, oc, &cover, error)) return false;
    std::vector<std::unique_ptr<Stream>> streams;
    if (!spec.video.codec.empty()) {
        streams.push_back(std::make_unique<Stream>());
        if (!SetupVideo(spec, oc, streams.back().get(), error)) return false;
    }
    for (size_t i = 0; i < spec.audio.size(); ++i) {
        streams.push_back(std::make_unique<Stream>());
        Stream* s = streams.back().get();
        if (!SetupAudio(spec, spec.audio[i], int(i), oc, s, error)) return false;
    }
    for (const SubtitleSpec& t : spec.subtitles) {
        streams.push_back(std::make_unique<Stream>());
        if (!SetupSubtitle(spec, t, oc, streams.back().get(), error)) return false;
    }
    if (spec.coverArt && !spec.coverArtFirst && !SetupCover(spec, oc, &cover, error)) return false;
    for (auto& s : streams) {
        // Possible only after setup, which decides each stream's tick base. Ten hours become
        // 900,000 ticks at 25 frames a second and 1,728,000,000 at 48000 Hz, the same moment in
        // both.
        s->offsetTicks = av_rescale_q(spec.timestampOffsetUs, kMicros, s->tickBase);
        if (spec.jumpAtUs >= 0) {
            s->jumpByTicks = av_rescale_q(spec.jumpByUs, kMicros, s->tickBase);
            s->jumpAtTicks = av_rescale_q(spec.jumpAtUs, kMicros, s->tickBase);
        }
    }

    if (!(fmt->flags & AVFMT_NOFILE)) {
        ret = avio_open(&oc->pb, temp.c_str(), AVIO_FLAG_WRITE);
        if (ret < 0) return Fail(error, "cannot create '" + temp + "': " + AvErr(ret));
    }
    // Set once the file exists; from here on any early return removes it.
    out.tempPath = temp;
    Dict muxerOptions(spec.muxerOptions);
    // QuickTime muxers scale a coarse time base up; a phone's 1/600 would not
    // come back as written.
    if (spec.video.timeBase.num == 1 && !spec.video.codec.empty() &&
        !spec.muxerOptions.count("video_track_timescale") && oc->priv_data &&
        av_opt_find(oc->priv_data, "video_track_timescale", nullptr, 0, 0))
        av_dict_set_int(&muxerOptions.d, "video_track_timescale", spec.video.timeBase.den, 0);
    // May change the streams' time bases, so no packet time can be converted before this call. It
    // also takes out the options it knows, and what is left counts as an error.
    ret = avformat_write_header(oc, &muxerOptions.d);
    if (ret < 0) return Fail(error, std::string("format '") + fmt->name + "' refused the streams: " + AvErr(ret));
    if (!muxerOptions.Unused().empty())
        return Fail(error, std::string("format '") + fmt->name + "' has no option '" + muxerOptions.Unused() + "'");

    if (cover.pkt) {
        // Before any sound: the mp3 muxer holds audio back until it has the
        // picture for its tag.
        cover.pkt->stream_index = cover.st->index;
        ret = av_interleaved_write_frame(oc, cover.pkt.get());
        // A null packet empties the interleaving queue. Without it the picture could wait there
        // for packets of the other streams.
        if (ret >= 0) ret = av_interleaved_write_frame(oc, nullptr);
        if (ret < 0) return Fail(error, "writing the cover picture failed: " + AvErr(ret));
    }

    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return Fail(error, "out of memory");

    // Feed whichever stream is furthest behind so the muxer gets them in order.
    for (;;) {
        Stream* pick = nullptr;
        for (auto& s : streams) {
            if (s->Done()) continue;
            // Compares times in different bases exactly, without converting them to floating
            // point. The test is strict, so on a tie the stream created earlier goes first.
            if (!pick || av_compare_ts(s->NextTick(), s->tickBase, pick->NextTick(), pick->tickBase) < 0)
                pick = s.get();
        }
        if (!pick) break;
        const bool ok = pick->subtitle ? EncodeNextSubtitle(oc, pick, pkt.get(), error)
                        : pick->video  ? EncodeNextVideo(spec, oc, pick, pkt.get(), error)
                                       : EncodeNextAudio(spec, oc, pick, pkt.get(), error);
        if (!ok) return false;
    }
    // Encoders may hold frames back, so each is flushed before the trailer. Subtitle encoders
    // return their result at once and have nothing left to give.
    for (auto& s : streams)
        if (!s->subtitle && !Send(oc, s.get(), nullptr, pkt.get(), error)) return false;

    ret = av_write_trailer(oc);
    if (ret < 0) return Fail(error, "cannot finish the file: " + AvErr(ret));
    if (!(fmt->flags & AVFMT_NOFILE)) {
        // Closed here and not left to the destructor, because an error at this point means an
        // incomplete file and has to be reported.
        ret = avio_closep(&oc->pb);
        if (ret < 0) return Fail(error, "cannot close the file: " + AvErr(ret));
    }
    // Needs the finished, closed file, and must come before the rename so that the real name never
    // shows an entry still to be rewritten.
    if (!RewriteSoundDescriptions(spec, temp, error)) return false;
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        return Fail(error, "cannot rename '" + temp + "' to '" + path + "'");
    // The temporary name no longer exists after the rename, so the destructor has nothing to
    // remove.
    out.keep = true;
    return true;
}

// Puts together a table entry from its usual parts; callers change the copy for anything special.
// The clip's name also becomes its title tag.
NamedClip Clip(std::string name, std::string file, std::string format, VideoSpec video, std::vector<AudioSpec> audio,
               double seconds = 2.0) {
    NamedClip c;
    c.name = std::move(name);
    c.fileName = std::move(file);
    c.spec.format = std::move(format);
    c.spec.video = std::move(video);
    c.spec.audio = std::move(audio);
    c.spec.durationSeconds = seconds;
    c.spec.metadata["title"] = c.name;
    return c;
}

VideoSpec Video(std::string codec, int w, int h, AVRational rate) {
    VideoSpec v;
    v.codec = std::move(codec);
    v.width = w;
    v.height = h;
    v.frameRate = rate;
    return v;
}

AudioSpec Audio(std::string codec, int rate, int channels) {
    AudioSpec a;
    a.codec = std::move(codec);
    a.sampleRate = rate;
    a.channels = channels;
    return a;
}

// The table behind StandardClips. Names must be unique, as EnsureClip takes the last entry that
// matches, and so must file names, because clips can share a folder. Each entry sets only what
// makes it different; the rest keeps the defaults of the spec.
std::vector<NamedClip> BuildStandardClips() {
    // Exact fractions, since 29.97 and 23.976 as decimals would drift from the real rates.
    const AVRational k25{25, 1}, kNtsc{30000, 1001}, kFilm{24000, 1001};
    std::vector<NamedClip> t;
    t.push_back(Clip("avi_mpeg4_mp3", "avi_mpeg4_mp3.avi", "avi", Video("mpeg4", 320, 240, k25),
                     {Audio("libmp3lame", 44100, 2)}));
    t.push_back(Clip("avi_mpeg4_pcm", "avi_mpeg4_pcm.avi", "avi", Video("mpeg4", 320, 240, k25),
                     {Audio("pcm_s16le", 22050, 1)}));
    t.push_back(Clip("mpeg_ps", "mpeg_ps.mpg", "mpeg", Video("mpeg1video", 352, 288, k25), {Audio("mp2", 44100, 2)}));
    {
        NamedClip c = Clip("vob_mpeg2_ac3_6ch", "vob_mpeg2_ac3_6ch.vob", "vob", Video("mpeg2video", 720, 480, kNtsc),
                           {Audio("ac3", 48000, 6)});
        c.spec.video.interlaced = true;
        // 720 * 8/9 = 640, so the 720x480 picture is shown as 640x480, which is 4:3.
        c.spec.video.sampleAspect = AVRational{8, 9};
        c.spec.video.maxBFrames = 2;
        t.push_back(c);
    }
    t.push_back(
        Clip("asf_wmv2_wma", "asf_wmv2_wma.wmv", "asf", Video("wmv2", 320, 240, k25), {Audio("wmav2", 44100, 2)}));
    t.push_back(
        Clip("mp4_h264_aac", "mp4_h264_aac.mp4", "mp4", Video("libx264", 320, 240, k25), {Audio("aac", 48000, 2)}));
    t.push_back(Clip("mov_h264_aac_2997", "mov_h264_aac_2997.mov", "mov", Video("libx264", 320, 240, kNtsc),
                     {Audio("aac", 44100, 2)}));
    t.push_back(
        Clip("flv_flv1_mp3", "flv_flv1_mp3.flv", "flv", Video("flv", 320, 240, k25), {Audio("libmp3lame", 44100, 2)}));
    t.push_back(
        Clip("rm_rv20_ac3", "rm_rv20_ac3.rm", "rm", Video("rv20", 320, 240, {15, 1}), {Audio("ac3", 44100, 2)}));
    t.push_back(Clip("mkv_h264_ac3_23976", "mkv_h264_ac3_23976.mkv", "matroska", Video("libx264", 320, 240, kFilm),
                     {Audio("ac3", 48000, 2)}));
    {
        NamedClip c =
            Clip("mkv_vfr", "mkv_vfr.mkv", "matroska", Video("libx264", 320, 240, k25), {Audio("aac", 48000, 2)});
        // Without a time base of its own the frames last 1, 2, 1, 2 ticks, so the 2 seconds hold
        // 34 frames where constant timing would hold 50.
        c.spec.video.variableFrameRate = true;
        t.push_back(c);
    }
    {
        NamedClip c =
            Clip("dv_pal", "dv_pal.dv", "dv", Video("dvvideo", 720, 576, k25), {Audio("pcm_s16le", 48000, 2)}, 1.0);
        c.spec.video.pixelFormat = "yuv420p";
        // 720 * 16/15 = 768, and 768x576 is 4:3.
        c.spec.video.sampleAspect = AVRational{16, 15};
        t.push_back(c);
    }
    t.push_back(Clip("mp4_two_audio", "mp4_two_audio.mp4", "mp4", Video("libx264", 320, 240, k25),
                     {Audio("aac", 48000, 2), Audio("aac", 44100, 1)}));
    t.push_back(Clip("audio_only_mp3", "audio_only_mp3.mp3", "mp3", VideoSpec{}, {Audio("libmp3lame", 44100, 2)}));
    t.push_back(Clip("audio_only_wav", "audio_only_wav.wav", "wav", VideoSpec{}, {Audio("pcm_s16le", 48000, 2)}));
    {
        NamedClip c = Clip("avi_audio_late", "avi_audio_late.mkv", "matroska", Video("mpeg4", 320, 240, k25),
                           {Audio("libmp3lame", 44100, 2)});
        c.spec.audioDelaySeconds = 0.5;
        t.push_back(c);
    }
    {
        NamedClip c =
            Clip("ts_jump", "ts_jump.ts", "mpegts", Video("mpeg2video", 320, 240, k25), {Audio("mp2", 48000, 2)});
        c.spec.jumpAtUs = 1000000;
        // The packet due at 1 s carries 21 s, and what follows runs on from there.
        c.spec.jumpByUs = 20000000;
        t.push_back(c);
    }
    {
        NamedClip c = Clip("mkv_10h_offset", "mkv_10h_offset.mkv", "matroska", Video("libx264", 320, 240, k25),
                           {Audio("aac", 48000, 2)});
        c.spec.timestampOffsetUs = int64_t{10} * 3600 * 1000000;
        t.push_back(c);
    }
    {
        NamedClip c = Clip("mkv_dvdsub", "mkv_dvdsub.mkv", "matroska", Video("mpeg4", 320, 240, k25),
                           {Audio("ac3", 48000, 2)}, 3.0);
        // In 3 seconds there is room for two captions, at 0.5 and 1.5 s.
        c.spec.subtitles.push_back({"dvdsub"});
        t.push_back(c);
    }
    {
        NamedClip c = Clip("vob_dvdsub", "vob_dvdsub.vob", "vob", Video("mpeg2video", 720, 576, k25),
                           {Audio("mp2", 48000, 2)}, 3.0);
        c.spec.subtitles.push_back({"dvdsub"});
        t.push_back(c);
    }
    {
        NamedClip c = Clip("ts_dvbsub", "ts_dvbsub.ts", "mpegts", Video("mpeg2video", 720, 576, k25),
                           {Audio("mp2", 48000, 2)}, 3.0);
        c.spec.subtitles.push_back({"dvbsub"});
        t.push_back(c);
    }
    // Late starts as recordings and disc rips have them, near and far from 0.
    for (const auto& [suffix, offsetUs] : {std::pair<std::string, int64_t>{"10s", int64_t{10} * 1000000},
                                           std::pair<std::string, int64_t>{"10h", int64_t{10} * 3600 * 1000000}}) {
        NamedClip ts = Clip("ts_start_" + suffix, "ts_start_" + suffix + ".ts", "mpegts",
                            Video("mpeg2video", 320, 240, k25), {Audio("mp2", 48000, 2)});
        NamedClip ps = Clip("ps_start_" + suffix, "ps_start_" + suffix + ".mpg", "mpeg",
                            Video("mpeg1video", 352, 288, k25), {Audio("mp2", 44100, 2)});
        NamedClip vob = Clip("vob_start_" + suffix, "vob_start_" + suffix + ".vob", "vob",
                             Video("mpeg2video", 720, 480, kNtsc), {Audio("ac3", 48000, 2)});
        vob.spec.video.sampleAspect = AVRational{8, 9};
        // The same late start in three containers; the pointers allow the specs to be changed in
        // place before they are copied into the table.
        for (NamedClip* c : {&ts, &ps, &vob}) {
            c->spec.timestampOffsetUs = offsetUs;
            t.push_back(*c);
        }
    }
    // Phone recordings: a fine time base and frames that come when they come.
    {
        NamedClip c = Clip("mov_vfr_600", "mov_vfr_600.mov", "mov", Video("libx264", 640, 360, {30, 1}),
                           {Audio("aac", 44100, 2)}, 4.0);
        // A nominal frame is 20 ticks long, enough for the one-tick jitter. With every seventh
        // frame lasting two slots, 4 seconds hold 105 frames and not 120.
        c.spec.video.timeBase = AVRational{1, 600};
        c.spec.video.variableFrameRate = true;
        c.spec.video.encoderOptions["preset"] = "veryfast";
        t.push_back(c);
    }
    {
        NamedClip c = Clip("mp4_vfr_90k", "mp4_vfr_90k.mp4", "mp4", Video("libx264", 640, 360, {30, 1}),
                           {Audio("aac", 48000, 2)}, 4.0);
        c.spec.video.timeBase = AVRational{1, 90000};
        c.spec.video.variableFrameRate = true;
        c.spec.video.encoderOptions["preset"] = "veryfast";
        t.push_back(c);
    }
    // Music and downloads with embedded album art.
    {
        NamedClip c = Clip("mp4_cover_art", "mp4_cover_art.m4a", "ipod", VideoSpec{}, {Audio("aac", 44100, 2)}, 3.0);
        c.spec.coverArt = true;
        t.push_back(c);
    }
    {
        NamedClip c =
            Clip("mkv_cover_art", "mkv_cover_art.mka", "matroska", VideoSpec{}, {Audio("libvorbis", 44100, 2)}, 3.0);
        c.spec.coverArt = true;
        t.push_back(c);
    }
    {
        NamedClip c =
            Clip("mp3_cover_art", "mp3_cover_art.mp3", "mp3", VideoSpec{}, {Audio("libmp3lame", 44100, 2)}, 3.0);
        c.spec.coverArt = true;
        t.push_back(c);
    }
    {
        NamedClip c = Clip("mp4_video_cover_art", "mp4_video_cover_art.mp4", "mp4", Video("libx264", 320, 240, k25),
                           {Audio("aac", 44100, 2)});
        c.spec.coverArt = true;
        // The cover becomes stream 0 and the real video stream 1, so a reader that simply takes
        // the first video stream gets the cover.
        c.spec.coverArtFirst = true;
        t.push_back(c);
    }
    // Deeper and wider colour than 8-bit 4:2:0.
    {
        NamedClip c = Clip("mp4_h264_10bit", "mp4_h264_10bit.mp4", "mp4", Video("libx264", 640, 360, k25),
                           {Audio("aac", 48000, 2)});
        c.spec.video.pixelFormat = "yuv420p10le";
        c.spec.video.encoderOptions["preset"] = "veryfast";
        t.push_back(c);
    }
    {
        NamedClip c = Clip("mkv_h264_422_10bit", "mkv_h264_422_10bit.mkv", "matroska", Video("libx264", 640, 360, k25),
                           {Audio("aac", 48000, 2)});
        c.spec.video.pixelFormat = "yuv422p10le";
        c.spec.video.encoderOptions["preset"] = "veryfast";
        t.push_back(c);
    }
    {
        NamedClip c = Clip("mp4_hevc_main10", "mp4_hevc_main10.mp4", "mp4", Video("libx265", 640, 360, k25),
                           {Audio("aac", 48000, 2)});
        c.spec.video.pixelFormat = "yuv420p10le";
        // Apple players want the parameter sets in the sample entry only.
        c.spec.video.codecTag = "hvc1";
        c.spec.video.encoderOptions["preset"] = "ultrafast";
        c.spec.video.encoderOptions["x265-params"] = "log-level=error";
        t.push_back(c);
    }
    {
        NamedClip c = Clip("webm_vp9_10bit", "webm_vp9_10bit.webm", "webm", Video("libvpx-vp9", 640, 360, k25),
                           {Audio("libopus", 48000, 2)});
        c.spec.video.pixelFormat = "yuv420p10le";
        c.spec.video.encoderOptions["deadline"] = "realtime";
        c.spec.video.encoderOptions["cpu-used"] = "8";
        t.push_back(c);
    }
    // Pictures whose orientation and shape can be checked after a conversion.
    for (int rotation : {90, 180, 270}) {
        const std::string name = "mp4_rotate" + std::to_string(rotation);
        NamedClip c = Clip(name, name + ".mp4", "mp4", Video("libx264", 320, 240, k25), {Audio("aac", 48000, 2)});
        // The stored picture is 320x240; turned by 90 or 270 degrees it shows as 240x320. The
        // marker's corner colours tell which way it was turned.
        c.spec.video.rotation = rotation;
        c.spec.video.marker = true;
        t.push_back(c);
    }
    {
        NamedClip c = Clip("mp4_phone_portrait", "mp4_phone_portrait.mp4", "mp4", Video("libx264", 640, 360, {30, 1}),
                           {Audio("aac", 48000, 2)});
        c.spec.video.rotation = 90;
        c.spec.video.marker = true;
        c.spec.video.timeBase = AVRational{1, 600};
        c.spec.video.variableFrameRate = true;
        t.push_back(c);
    }
    {
        NamedClip c = Clip("avi_4x3_marker", "avi_4x3_marker.avi", "avi", Video("mpeg4", 640, 480, k25),
                           {Audio("libmp3lame", 44100, 2)});
        c.spec.video.marker = true;
        t.push_back(c);
    }
    {
        NamedClip c = Clip("mp4_16x9_marker", "mp4_16x9_marker.mp4", "mp4", Video("libx264", 640, 360, k25),
                           {Audio("aac", 48000, 2)});
        c.spec.video.marker = true;
        t.push_back(c);
    }
    {
        // PAL 16:9 stored in 720x576.
        NamedClip c = Clip("mkv_anamorphic_marker", "mkv_anamorphic_marker.mkv", "matroska",
                           Video("mpeg2video", 720, 576, k25), {Audio("ac3", 48000, 2)});
        // 720 * 64/45 = 1024, and 1024x576 is 16:9.
        c.spec.video.sampleAspect = AVRational{64, 45};
        c.spec.video.marker = true;
        t.push_back(c);
    }
    {
        // Loud then silent, so the first frames' bit rate says nothing about
        // the rest, and no Xing header to tell the real length.
        NamedClip c =
            Clip("mp3_vbr_noheader", "mp3_vbr_noheader.mp3", "mp3", VideoSpec{}, {Audio("libmp3lame", 44100, 2)}, 20.0);
        c.spec.audio[0].vbr = true;
        c.spec.audio[0].loudUntilSeconds = 4.0;
        c.spec.muxerOptions["write_xing"] = "0";
        t.push_back(c);
    }
    {
        // Motion JPEG takes any size; the AVI muxer's raw RGB comes back as an
        // unknown codec.
        NamedClip c = Clip("avi_odd_size", "avi_odd_size.avi", "avi", Video("mjpeg", 321, 241, k25),
                           {Audio("pcm_s16le", 44100, 2)});
        c.spec.video.pixelFormat = "yuvj444p";
        c.spec.video.marker = true;
        t.push_back(c);
    }
    {
        // A minute of what phones and the web hand around: a keyframe every
        // second, thin sound, the index first so that the file starts playing
        // before it is whole.
        NamedClip c = Clip("mp4_h264_aac_60s", "mp4_h264_aac_60s.mp4", "mp4", Video("libx264", 640, 360, k25),
                           {Audio("aac", 48000, 2)}, 60.0);
        // Exactly one keyframe every 25 frames, that is every second, and none added at scene
        // cuts.
        c.spec.video.encoderOptions["x264-params"] = "keyint=25:min-keyint=25:scenecut=0";
        c.spec.video.encoderOptions["preset"] = "veryfast";
        c.spec.audio[0].bitRate = 32000;
        c.spec.muxerOptions["movflags"] = "faststart";
        t.push_back(c);
    }
    // A minute of camera-sized picture with studio sound: converting it for a
    // 720p device takes long enough that a stop always comes before its end.
    t.push_back(Clip("avi_mpeg4_pcm_60s", "avi_mpeg4_pcm_60s.avi", "avi", Video("mpeg4", 640, 480, k25),
                     {Audio("pcm_s16le", 48000, 2)}, 60.0));
    // Damaged and unusual inputs: files cut short, pictures that change shape,
    // studio sound.
    {
        // The index first, as phones and web downloads write it, so that a cut
        // leaves the claim of the whole length.
        NamedClip c = Clip("mp4_index_first", "mp4_index_first.mp4", "mp4", Video("libx264", 640, 360, k25),
                           {Audio("aac", 48000, 2)}, 4.0);
        c.spec.video.encoderOptions["x264-params"] = "keyint=25:min-keyint=25:scenecut=0";
        c.spec.video.encoderOptions["preset"] = "veryfast";
        c.spec.muxerOptions["movflags"] = "faststart";
        t.push_back(c);
    }
    {
        // Fragments as live recorders and streaming write them: no index at
        // all, a fragment at each keyframe.
        NamedClip c = Clip("mp4_fragmented", "mp4_fragmented.mp4", "mp4", Video("libx264", 640, 360, k25),
                           {Audio("aac", 48000, 2)}, 4.0);
        c.spec.video.encoderOptions["x264-params"] = "keyint=25:min-keyint=25:scenecut=0";
        c.spec.video.encoderOptions["preset"] = "veryfast";
        c.spec.muxerOptions["movflags"] = "frag_keyframe+empty_moov";
        t.push_back(c);
    }
    {
        // A 4:3 programme, then a 16:9 one at another size.
        NamedClip c = Clip("ts_size_change", "ts_size_change.ts", "mpegts", Video("mpeg2video", 640, 480, k25),
                           {Audio("mp2", 48000, 2)}, 4.0);
        c.spec.video.marker = true;
        // At 25 frames a second the new size begins with frame 50 of 100.
        c.spec.video.changeAtSeconds = 2.0;
        c.spec.video.changedWidth = 640;
        c.spec.video.changedHeight = 360;
        t.push_back(c);
    }
    {
        // PAL as broadcast: the size stays, the pixels widen from 4:3 to 16:9.
        NamedClip c = Clip("ps_aspect_change", "ps_aspect_change.mpg", "mpeg", Video("mpeg2video", 720, 576, k25),
                           {Audio("mp2", 48000, 2)}, 4.0);
        c.spec.video.sampleAspect = AVRational{16, 15};
        c.spec.video.marker = true;
        // Whole pictures only: a marked picture changes so little that many
        // would share a pack, and only the first in a pack gets a time.
        c.spec.video.encoderOptions["g"] = "1";
        c.spec.video.changeAtSeconds = 2.0;
        c.spec.video.changedWidth = 720;
        c.spec.video.changedHeight = 576;
        c.spec.video.changedSampleAspect = AVRational{64, 45};
        t.push_back(c);
    }
    // Studio sound in QuickTime: 24 bits at 96 kHz, described as today's
    // muxer does (version 2) and as QuickTime 7 and cameras do (version 1),
    // with and without a picture.
    for (const char* order : {"le", "be"}) {
        for (int version : {1, 2}) {
            const std::string codec = std::string("pcm_s24") + order;
            // Spreads the two kinds over the four clips: little-endian version 2 and big-endian
            // version 1 have a picture, the other two are sound only. Each byte order and each
            // version thus occurs both ways.
            const bool picture = (version == 1) == (order[0] == 'b');
            const std::string name =
                "mov_s24" + std::string(order) + "_96k_v" + std::to_string(version) + (picture ? "" : "_sound");
            NamedClip c = Clip(name, name + ".mov", "mov", picture ? Video("mpeg4", 320, 240, k25) : VideoSpec{},
                               {Audio(codec, 96000, 2)}, picture ? 4.0 : 6.0);
            c.spec.audio[0].soundDescriptionV1 = version == 1;
            t.push_back(c);
        }
    }
    {
        // Half a second of pictures, then ten seconds of packets no decoder
        // can read, inside intact framing: the engine must keep going, and
        // keep answering, through all of them.
        NamedClip c = Clip("mkv_mpeg4_scrambled", "mkv_mpeg4_scrambled.mkv", "matroska", Video("mpeg4", 320, 240, k25),
                           {}, 10.5);
        // 0.5 s is 12.5 ticks and rounds to 13, so frames 0 to 12 can be decoded and the rest
        // cannot.
        c.spec.video.scrambledFromSeconds = 0.5;
        t.push_back(c);
    }
    return t;
}

// Guards g_made, the set of paths this process has already filled. The key is the full path, so
// the same clip in two folders counts as two.
std::mutex g_madeMutex;
std::set<std::string> g_made;

// Test programs run one process per case, and each would make its clips
// again; a folder named by CORVANE_FIXTURE_CACHE keeps each clip made once
// for them all. Its clips sit under the time this generator was compiled,
// so a changed generator never hands out a clip made by an older one.
// Returns the cached clip's path, or "" when there is no cache (or it
// cannot be used: the caller then makes the clip itself).
std::string CachedClip(const NamedClip& clip, std::string* error) {
    const char* root = std::getenv("CORVANE_FIXTURE_CACHE");
    if (!root || !*root) return "";
    // The date contains spaces and the time contains colons; both are replaced to give a plain
    // folder name.
    std::string stamp = __DATE__ "-" __TIME__;
    std::replace_if(stamp.begin(), stamp.end(), [](char c) { return c == ' ' || c == ':'; }, '-');
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(root) / stamp;
    std::error_code ec;
    // create_directories answers true only if it made the folder, so the clearing happens when a
    // newly compiled generator first runs and not on each call.
    if (fs::create_directories(folder, ec))
        for (const fs::directory_entry& old : fs::directory_iterator(root, ec))
            if (old.path() != folder) fs::remove_all(old.path(), ec);  // left by an older generator
    const fs::path cached = folder / clip.fileName;
    // Needs no lock: clips enter the folder by rename, so one that can be seen is complete.
    if (fs::exists(cached, ec)) return cached.string();

    // Another process may be making the same clip: one makes it, the
    // others wait for it.
    const std::string lockPath = cached.string() + ".lock";
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
    // the lock beyond this function.
    const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0) return "";
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }  // closing drops the lock
    } unlock{lock};
    if (::flock(lock, LOCK_EX) != 0) return "";
    // Looked up once more, as another process may have finished the clip while this one waited for
    // the lock.
    if (fs::exists(cached, ec)) return cached.string();
    // Made under another name in the same folder, so the rename stays within one file system. The
    // clip's file name remains at the end and with it the extension, from which a format can be
    // guessed.
    const fs::path making = folder / (".making-" + std::to_string(::getpid()) + "-" + clip.fileName);
    if (!MakeClip(clip.spec, making.string(), error)) {
        fs::remove(making, ec);
        return "";
    }
    fs::rename(making, cached, ec);
    if (ec) {
        Fail(error, "cannot keep '" + cached.string() + "': " + ec.message());
        fs::remove(making, ec);
        return "";
    }
    return cached.string();
}

}  // namespace

// The public way to make one clip. It quiets FFmpeg's log around MakeClipImpl and turns exceptions
// into an ordinary failure, so the log level is restored on that path too.
bool MakeClip(const ClipSpec& spec, const std::string& path, std::string* error) {
    // Encoder chatter (rv20 clipping warnings, one per frame) would bury a
    // test's own failure message in the log.
    // Clips may be made from several threads: the first in lowers the level,
    // the last out puts it back.
    static std::mutex levelMutex;
    // The level is global to the process, so the number of calls in progress and the saved level
    // are shared and touched only under levelMutex. The mutex is not held during the encoding
    // itself, so clips can be made in parallel.
    static int makers = 0;
    static int savedLevel = 0;
    {
        std::lock_guard<std::mutex> lock(levelMutex);
        if (makers++ == 0) {
            savedLevel = av_log_get_level();
            // Only ever lowers the level: a program that has already set a quieter one keeps it.
            if (savedLevel > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
        }
    }
    bool made = false;
    // Without the catch an exception, such as one for lack of memory, would skip the countdown
    // below and leave the log quiet for good.
    try {
        made = MakeClipImpl(spec, path, error);
    } catch (const std::exception& e) {
        made = Fail(error, std::string("unexpected failure: ") + e.what());
    }
    {
        std::lock_guard<std::mutex> lock(levelMutex);
        if (--makers == 0) av_log_set_level(savedLevel);
    }
    return made;
}

// Built on first use; C++ makes that initialisation run once even with several threads. The vector
// is not changed afterwards, so pointers to its entries stay valid, as EnsureClip needs.
const std::vector<NamedClip>& StandardClips() {
    static const std::vector<NamedClip> clips = BuildStandardClips();
    return clips;
}

// Returns the path of the named clip in dir, or an empty string with the error set. A clip this
// process has already placed there is reused; otherwise it is copied from the cache, or made
// directly if the cache gives none. The lock is held throughout, so a second thread asking for the
// same clip waits for it.
std::string EnsureClip(const std::string& name, const std::string& dir, std::string* error) {
    const NamedClip* clip = nullptr;
    for (const NamedClip& c : StandardClips())
        if (c.name == name) clip = &c;
    if (!clip) {
        Fail(error, "no standard clip named '" + name + "'");
        return "";
    }
    if (dir.empty()) {
        Fail(error, "empty folder name");
        return "";
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        Fail(error, "cannot create folder '" + dir + "': " + ec.message());
        return "";
    }
    const std::string path = (std::filesystem::path(dir) / clip->fileName).string();
    // One lock for all clips keeps it simple; the table is small and fast.
    std::lock_guard<std::mutex> lock(g_madeMutex);
    // Being in the set is not enough, as a test may have removed the file. A file that is still
    // there is returned as it stands, with whatever was done to it since.
    if (g_made.count(path) && std::filesystem::exists(path, ec)) return path;
    // Each process gets a copy of its own: tests may damage or remove it.
    const std::string cached = CachedClip(*clip, error);
    if (!cached.empty()) {
        std::filesystem::copy_file(cached, path, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            Fail(error, "cannot copy '" + cached + "' to '" + path + "': " + ec.message());
            return "";
        }
    } else if (!MakeClip(clip->spec, path, error)) {
        return "";
    }
    // Entered only after success, so a failed attempt is tried again at the next call.
    g_made.insert(path);
    return path;
}

// Overwrites spans of the file with pseudo-random bytes, each beginning at a fraction of the
// file's length. The length stays the same, and the same seed gives the same bytes.
bool DamageSpans(const std::string& path, const std::vector<double>& fractions, size_t spanBytes, uint32_t seed,
                 std::string* error) {
    // This mode opens the file for reading and writing without emptying it.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return Fail(error, "cannot open '" + path + "' to damage it");
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::mt19937 rng(seed);
    std::vector<unsigned char> junk(spanBytes);
    bool ok = size > 0;
    for (double at : fractions) {
        if (!ok) break;
        const long offset = static_cast<long>(at * static_cast<double>(size));
        // Cuts a span off at the end of the file so that the file does not grow: in 1000 bytes a
        // span of 64 at 0.95 is shortened to 50. A fraction of 1 or more writes nothing.
        const size_t n = std::min(spanBytes, static_cast<size_t>(size - std::min(offset, size)));
        for (size_t i = 0; i < n; ++i) junk[i] = static_cast<unsigned char>(rng());
        ok = std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(junk.data(), 1, n, f) == n;
    }
    // The close stands first so that it happens even after an earlier failure; the other way round
    // a false ok would skip it.
    ok = std::fclose(f) == 0 && ok;
    return ok || Fail(error, "cannot damage '" + path + "'");
}

// 29 places from 0.08 to 0.92 in steps of 0.03, for use as the fractions of DamageSpans. The first
// 8 percent of the file is left untouched.
std::vector<double> EvenDamagePlaces() {
    std::vector<double> places;
    for (int i = 0; i < 29; ++i) places.push_back(0.08 + 0.03 * i);
    return places;
}

// Keeps the given share of the file from its start, rounded down to whole bytes: 0.5 of 1001 bytes
// leaves 500. The file is changed in place, and an error in finding its size skips the cut.
bool CutFile(const std::string& path, double fraction, std::string* error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) std::filesystem::resize_file(path, static_cast<uintmax_t>(static_cast<double>(size) * fraction), ec);
    return !ec || Fail(error, "cannot cut '" + path + "': " + ec.message());
}

}  // namespace fixturegen
