/*
 * Turns a media file into frames stamped in seconds from its start, and those frames into images
 * and PCM. Open has to succeed first; it picks the streams, opens their codecs, decodes one
 * picture to learn its size and rewinds. After that a caller seeks and calls Pump repeatedly: one
 * packet goes through Decode and Receive to the sink, and a false from the sink travels back up as
 * kStopped. Seek clears the end-of-file state that Pump leaves behind. ToImage and ToPcm convert
 * the lent frames and keep their scaler and resampler between calls.
 */
#include "preview_decoder.h"

#include <QTransform>

#include "stream_facts.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>

namespace preview {

namespace {

// Enough for the first picture of any sane file; a damaged one gives up.
constexpr int kProbePackets = 4096;
// Reads failing this often in a row count as the end of the file.
constexpr int kMaxReadErrors = 64;

// Any failure gives null, and the smart pointer frees a half-made context. A null codec is
// accepted, so the result of a stream search can be passed in unchecked.
CodecContextPtr OpenCodec(const AVStream* stream, const AVCodec* codec) {
    if (!codec) return nullptr;
    CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) return nullptr;
    if (avcodec_parameters_to_context(c.get(), stream->codecpar) < 0) return nullptr;
    // Gives the decoder the unit of the packet timestamps, which it needs when it has to work with
    // times itself.
    c->pkt_timebase = stream->time_base;
    // Zero lets FFmpeg choose the number of threads.
    c->thread_count = 0;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    return c;
}

// FFmpeg marks an unknown ratio with a zero in it, so both parts must be positive before anything
// is divided by them.
bool ValidRational(AVRational r) { return r.num > 0 && r.den > 0; }

// Has the signature QImage wants for a cleanup function and matches the av_malloc in ToImage.
void FreeImageBuffer(void* data) { av_free(data); }

}  // namespace

// Keeps the side that limits the picture and derives the other. A 1920x1080 box (1.78) with aspect
// 1.333 keeps the height and gives 1440x1080; with aspect 2 it keeps the width and gives 1920x960.
// The negated comparison also turns away NaN, and a side is at least 1 pixel.
QSize FitInside(QSize box, double aspect) {
    if (box.width() <= 0 || box.height() <= 0 || !(aspect > 0) || !std::isfinite(aspect)) return {};
    if (double(box.width()) / box.height() > aspect) {
        return QSize(std::max(1, int(std::lround(box.height() * aspect))), box.height());
    }
    return QSize(box.width(), std::max(1, int(std::lround(box.width() / aspect))));
}

MediaDecoder::MediaDecoder(const std::atomic<bool>* abort) : abort_(abort) {}

// A channel layout can own heap memory and has no destructor of its own, unlike the handles beside
// it.
MediaDecoder::~MediaDecoder() { av_channel_layout_uninit(&swrInLayout_); }

// FFmpeg calls this during blocking input; a nonzero answer makes the read fail, which Pump then
// takes for the end.
int MediaDecoder::Interrupted(void* self) {
    const auto* d = static_cast<const MediaDecoder*>(self);
    return d->abort_ && d->abort_->load() ? 1 : 0;
}

bool MediaDecoder::Open(const std::string& path) {
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_) return false;

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return false;
    // Set before the file is opened, so that opening can be broken off too. FFmpeg keeps the
    // pointer to this object, which therefore must not move; the class forbids copying.
    raw->interrupt_callback.callback = &MediaDecoder::Interrupted;
    raw->interrupt_callback.opaque = this;
    // On failure the context is freed by the call itself.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    format_.reset(raw);
    // A failure here is not fatal: some files still play without full stream
    // information, and the streams below are checked one by one.
    (void)avformat_find_stream_info(format_.get(), nullptr);
    // QuickTime 7's 96 kHz sound plays at its own pitch, as it converts.
    for (unsigned i = 0; i < format_->nb_streams; ++i) MendWrappedSampleRate(format_.get(), format_->streams[i]);

    const AVCodec* videoCodec = nullptr;
    videoIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &videoCodec, 0);
    if (videoIndex_ >= 0 && (format_->streams[videoIndex_]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        // Cover art is a single still, not a picture to play.
        videoIndex_ = -1;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVStream* s = format_->streams[i];
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                videoIndex_ = int(i);
                // The decoder found above belonged to the cover art, so this stream needs its own.
                // If there is none, the null makes OpenCodec and then Open fail.
                videoCodec = avcodec_find_decoder(s->codecpar->codec_id);
                break;
            }
        }
    }
    if (videoIndex_ < 0) return false;
    AVStream* videoStream = format_->streams[videoIndex_];
    bool mirrored = false;
    rotation_ = DisplayRotation(videoStream, &mirrored);
    mirrored_ = mirrored;
    video_ = OpenCodec(videoStream, videoCodec);
    if (!video_) return false;

    const AVCodec* audioCodec = nullptr;
    // Naming the video stream as related makes FFmpeg prefer sound from the same program.
    audioIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, videoIndex_, &audioCodec, 0);
    if (audioIndex_ >= 0) audio_ = OpenCodec(format_->streams[audioIndex_], audioCodec);
    // Sound is optional: with no stream, or a codec that won't open, the index goes back to -1 and
    // the file plays without it.
    if (!audio_) audioIndex_ = -1;

    // A start time of 1,400,000 in units of 1/1,000,000 s gives 1.4, and FrameSeconds then reports
    // a frame stamped 1.4 s as 0.
    origin_ = format_->start_time != AV_NOPTS_VALUE ? double(format_->start_time) / AV_TIME_BASE : 0.0;
    // The container's duration comes first, then that of the video stream; with neither, the
    // duration stays 0 and callers must treat it as unknown.
    if (format_->duration > 0) {
        duration_ = double(format_->duration) / AV_TIME_BASE;
    } else if (videoStream->duration > 0 && ValidRational(videoStream->time_base)) {
        duration_ = double(videoStream->duration) * av_q2d(videoStream->time_base);
    }
    AVRational rate = videoStream->r_frame_rate;
    if (!ValidRational(rate)) rate = videoStream->avg_frame_rate;
    // A rate of 30000/1001 becomes about 0.0334 s a frame. The limits keep an absurd rate from
    // giving steps under 1 ms or over 1 s, and without a usable rate the default of 0.04 s stays.
    if (ValidRational(rate)) frameInterval_ = std::clamp(av_q2d(av_inv_q(rate)), 0.001, 1.0);

    if (!ProbeFirstPicture()) return false;
    // The probe has used up packets and may even have drained the decoders, so reading must be put
    // back to the start.
    Seek(0);
    return true;
}

// Pumps packets until one decoded frame has a usable size, and takes size and aspect from that
// frame, not from the stream header. Sound is switched off meanwhile so its packets are skipped,
// and the caller's setting is put back afterwards.
bool MediaDecoder::ProbeFirstPicture() {
    const bool audioWasOn = audioOn_;
    audioOn_ = false;
    bool found = false;
    AVStream* stream = format_->streams[videoIndex_];
    const FrameSink sink = [&](MediaKind, AVFrame* f, double) {
        if (f->width <= 0 || f->height <= 0) return true;
        width_ = f->width;
        height_ = f->height;
        AVRational sar = av_guess_sample_aspect_ratio(format_.get(), stream, f);
        if (!ValidRational(sar)) sar = AVRational{1, 1};
        // Pixels need not be square: 720x576 with a sample ratio of 16:15 gives 11520/8640, or
        // 1.333.
        aspect_ = double(width_) * sar.num / (double(height_) * sar.den);
        // An aspect beyond these limits is taken as a bad sample ratio, and plain width over
        // height is used instead.
        if (!(aspect_ > 0.05 && aspect_ < 20)) aspect_ = double(width_) / height_;
        // Sizes are of the picture as shown: a phone's standing picture
        // stands here too.
        if (rotation_ == 90 || rotation_ == 270) {
            // A stored 1920x1080 picture with a quarter turn becomes 1080x1920, and its aspect
            // goes from 1.778 to 0.5625.
            std::swap(width_, height_);
            aspect_ = 1.0 / aspect_;
        }
        found = true;
        return false;
    };
    for (int i = 0; i < kProbePackets && !found; ++i) {
        if (Pump(sink) == PumpResult::kEnd) break;
        if (abort_ && abort_->load()) break;
    }
    audioOn_ = audioWasOn;
    return found;
}

// With 720x576 stored and an aspect of 1.333, the stored ratio of 1.25 is smaller, so the height
// stays and the width grows to 768. Empty until a picture has been probed.
QSize MediaDecoder::DisplaySize() const {
    if (width_ <= 0 || height_ <= 0) return {};
    // Stretch one side only, so no detail is thrown away.
    if (aspect_ >= double(width_) / height_) return QSize(int(std::lround(height_ * aspect_)), height_);
    return QSize(width_, int(std::lround(width_ / aspect_)));
}

// Moves the reader and then drops everything decoded for the old position. Without the flush,
// frames from before the seek would still come out, and a drained decoder would refuse new
// packets.
void MediaDecoder::Seek(double seconds) {
    if (!format_) return;
    const AVStream* stream = format_->streams[videoIndex_];
    // Callers count from zero, so the file's own start time is added back; a negative position
    // counts as zero.
    const int64_t target = int64_t(std::llround((origin_ + std::max(0.0, seconds)) * AV_TIME_BASE));
    const int64_t inStream = av_rescale_q(target, AV_TIME_BASE_Q, stream->time_base);
    // The target is also the upper limit, so a successful seek doesn't land past it. If it fails,
    // the next tries are a backward seek on FFmpeg's default stream and, for the start of the
    // file, a jump to byte 0.
    int r = avformat_seek_file(format_.get(), videoIndex_, INT64_MIN, inStream, inStream, 0);
    if (r < 0) r = av_seek_frame(format_.get(), -1, target, AVSEEK_FLAG_BACKWARD);
    if (r < 0 && seconds <= 0) r = av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BYTE);
    // When every seek fails reading goes on from where it was: each frame
    // carries its own time, and the caller looks for the one it wants.
    (void)r;
    if (video_) avcodec_flush_buffers(video_.get());
    if (audio_) avcodec_flush_buffers(audio_.get());
    // Samples held for the old position must not play at the new one.
    swr_.reset();
    // Lets Pump read again after it has answered kEnd.
    draining_ = ended_ = false;
    readErrors_ = 0;
    // Starting guesses for frames that carry no timestamp of their own.
    lastVideo_ = lastAudioEnd_ = seconds;
}

// Answers kMore while there is more to read, kStopped when the sink asked to stop, and kEnd once
// everything is out. After the end it keeps answering kEnd until the next Seek.
MediaDecoder::PumpResult MediaDecoder::Pump(const FrameSink& sink) {
    if (!format_ || ended_) return PumpResult::kEnd;
    if (!draining_) {
        const int r = av_read_frame(format_.get(), packet_.get());
        if (r >= 0) {
            readErrors_ = 0;
            const int index = packet_->stream_index;
            // Packets of other streams, or of sound while it is off, are dropped and count as
            // progress.
            bool go = true;
            if (index == videoIndex_) {
                go = Decode(video_.get(), packet_.get(), MediaKind::kVideo, sink);
            } else if (audioOn_ && index == audioIndex_) {
                go = Decode(audio_.get(), packet_.get(), MediaKind::kAudio, sink);
            }
            av_packet_unref(packet_.get());
            return go ? PumpResult::kMore : PumpResult::kStopped;
        }
        // The error count is reached only if the other tests fail. One good read sets it back to
        // 0, so it takes 64 failures in a row to end the file.
        const bool fatal = r == AVERROR_EOF || r == AVERROR_EXIT || (format_->pb && avio_feof(format_->pb)) ||
                           ++readErrors_ >= kMaxReadErrors;
        if (!fatal) return PumpResult::kMore;
        draining_ = true;
        // After an abort nobody wants the frames still held in the decoders, so the draining is
        // skipped.
        if (abort_ && abort_->load()) {
            ended_ = true;
            return PumpResult::kEnd;
        }
    }
    // A null packet tells the decoder that no more input follows, and it gives up the frames it
    // held back for reordering.
    bool go = Decode(video_.get(), nullptr, MediaKind::kVideo, sink);
    if (go && audioOn_) go = Decode(audio_.get(), nullptr, MediaKind::kAudio, sink);
    // Set even when the sink stopped the draining; what was left in the decoders is not offered
    // again.
    ended_ = true;
    return go ? PumpResult::kEnd : PumpResult::kStopped;
}

// Sends one packet, or null to drain, and passes on the frames that are ready. False means only
// that the sink asked to stop.
bool MediaDecoder::Decode(AVCodecContext* codec, const AVPacket* packet, MediaKind kind, const FrameSink& sink) {
    int r = avcodec_send_packet(codec, packet);
    if (r == AVERROR(EAGAIN)) {
        // Frames left over from a call the sink broke off come first.
        if (!Receive(codec, kind, sink)) return false;
        r = avcodec_send_packet(codec, packet);
    }
    // A packet the decoder refuses (r < 0) is damaged and dropped; the frames
    // of the packets before it still come, and the next one may be fine.
    (void)r;
    return Receive(codec, kind, sink);
}

// Any negative answer, be it a need for more input, the end or an error, finishes this round with
// true.
bool MediaDecoder::Receive(AVCodecContext* codec, MediaKind kind, const FrameSink& sink) {
    for (;;) {
        if (avcodec_receive_frame(codec, frame_.get()) < 0) return true;
        const double seconds = FrameSeconds(kind, frame_.get());
        const bool go = sink(kind, frame_.get(), seconds);
        // The one frame object is reused, so a sink that wants to keep a picture must take its own
        // reference, as av_frame_ref does.
        av_frame_unref(frame_.get());
        if (!go) return false;
    }
}

// Must be called once for each frame in decoding order, because it also moves on the guesses for
// the next frame.
double MediaDecoder::FrameSeconds(MediaKind kind, const AVFrame* frame) {
    const int index = kind == MediaKind::kVideo ? videoIndex_ : audioIndex_;
    const AVStream* stream = format_->streams[index];
    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame->pts;
    double seconds;
    if (ts != AV_NOPTS_VALUE && ValidRational(stream->time_base)) {
        seconds = double(ts) * av_q2d(stream->time_base) - origin_;
    } else {
        // Without a timestamp a picture comes one frame interval after the last one, and sound
        // joins the end of the block before it.
        seconds = kind == MediaKind::kVideo ? lastVideo_ + frameInterval_ : lastAudioEnd_;
    }
    if (!std::isfinite(seconds)) seconds = 0;
    if (kind == MediaKind::kVideo) {
        lastVideo_ = seconds;
    } else {
        // 1024 samples at 48000 Hz move the end on by about 0.0213 s.
        lastAudioEnd_ = seconds + (frame->sample_rate > 0 ? double(frame->nb_samples) / frame->sample_rate : 0.0);
    }
    return seconds;
}

// Scales to the wanted size, converts to RGB32, then mirrors and turns. An empty size falls back
// to the display size and then to the frame's own.
QImage MediaDecoder::ToImage(const AVFrame* frame, QSize size) {
    if (!frame || frame->width <= 0 || frame->height <= 0 || frame->format < 0) return {};
    if (size.isEmpty()) size = DisplaySize();
    const bool quarter = rotation_ == 90 || rotation_ == 270;
    if (size.isEmpty()) size = quarter ? QSize(frame->height, frame->width) : QSize(frame->width, frame->height);
    const QSize shown = size;
    // Scaled as stored, turned afterwards.
    if (quarter) size.transpose();
    const auto source = AVPixelFormat(frame->format);
    // The call either returns the old context or frees it and makes another, so ownership has to
    // be released to it first.
    SwsContext* sws = sws_getCachedContext(sws_.release(), frame->width, frame->height, source, size.width(),
                                           size.height(), AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
    sws_.reset(sws);
    if (!sws) return {};

    // HD pictures without a colour space tag are usually BT.709.
    int colorspace = frame->colorspace;
    // An RGB tag names no YUV matrix, so it is handled like a missing one: 720 lines or more get
    // BT.709, fewer the scaler's default.
    if (colorspace == AVCOL_SPC_UNSPECIFIED || colorspace == AVCOL_SPC_RGB) {
        colorspace = frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    }
    const int range = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
    // The matrix applies to pictures with separate colour components, so grey and RGB formats skip
    // this step.
    const bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
    if (yuv && (sws != swsFor_ || colorspace != swsColorspace_ || range != swsRange_)) {
        int *inverse = nullptr, *table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        // Reads the current settings first, so that the output table, output range, brightness,
        // contrast and saturation are handed back as they were.
        if (sws_getColorspaceDetails(sws, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0) {
            // The "j" formats carry full range in their name; the scaler knows.
            if (!(desc->name && std::string(desc->name).starts_with("yuvj"))) srcRange = range;
            sws_setColorspaceDetails(sws, sws_getCoefficients(colorspace), srcRange, table, dstRange, brightness,
                                     contrast, saturation);
        }
        swsFor_ = sws;
        swsColorspace_ = colorspace;
        swsRange_ = range;
    }

    // Rows aligned for the scaler's vector code.
    const int stride = FFALIGN(size.width() * 4, 64);
    auto* buffer = static_cast<uint8_t*>(av_malloc(size_t(stride) * size.height()));
    if (!buffer) return {};
    // The image wraps the buffer without copying it and frees it when its last copy goes, so the
    // return below needs no av_free.
    QImage image(buffer, size.width(), size.height(), stride, QImage::Format_RGB32, &FreeImageBuffer, buffer);
    uint8_t* planes[4] = {buffer, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) return {};
    if (rotation_ == 0 && !mirrored_) return image;
    QTransform turn;
    turn.rotate(rotation_);
    // Mirroring comes before turning; with a quarter turn the other order would flip the wrong
    // axis.
    QImage turned = (mirrored_ ? image.mirrored(true, false) : image).transformed(turn);
    // The turned image can differ in size by rounding, and the caller is owed exactly the size it
    // asked for.
    return turned.size() == shown ? turned : turned.scaled(shown);
}

// Converts one frame to the wanted rate, channels and format. True with empty bytes is possible:
// the resampler may hold samples back until the next frame.
bool MediaDecoder::ToPcm(const AVFrame* frame, const PcmFormat& out, QByteArray* pcm) {
    if (!frame || !out.Valid() || frame->nb_samples <= 0 || frame->sample_rate <= 0 ||
        frame->ch_layout.nb_channels <= 0 || frame->format < 0) {
        return false;
    }
    AVChannelLayout in{};
    // Here just the channel count is known, so FFmpeg's usual layout for it is assumed, stereo for
    // two.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0) {
        return false;
    }
    // The resampler is kept while input and output stay the same. It carries samples from one
    // frame to the next, and making it anew for each frame would lose them at the joins.
    const bool same = swr_ && swrInFormat_ == frame->format && swrInRate_ == frame->sample_rate &&
                      av_channel_layout_compare(&swrInLayout_, &in) == 0 && swrOut_.sampleRate == out.sampleRate &&
                      swrOut_.channels == out.channels && swrOut_.sampleFormat == out.sampleFormat;
    if (!same) {
        swr_.reset();
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, out.channels);
        SwrContext* s = nullptr;
        const int r = swr_alloc_set_opts2(&s, &outLayout, out.sampleFormat, out.sampleRate, &in,
                                          AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        if (r < 0 || !s || swr_init(s) < 0) {
            swr_free(&s);
            av_channel_layout_uninit(&in);
            return false;
        }
        swr_.reset(s);
        av_channel_layout_uninit(&swrInLayout_);
        swrInLayout_ = in;  // takes over what in owns
        in = AVChannelLayout{};
        swrInFormat_ = frame->format;
        swrInRate_ = frame->sample_rate;
        swrOut_ = out;
    }
    // Frees the copy when the resampler was reused; after a rebuild the layout has been handed
    // over and this does nothing.
    av_channel_layout_uninit(&in);

    // An upper bound that includes samples held from earlier frames. The buffer gets this size
    // first and is cut to the real count after converting.
    const int capacity = swr_get_out_samples(swr_.get(), frame->nb_samples);
    if (capacity <= 0) {
        pcm->clear();
        return true;
    }
    pcm->resize(qsizetype(capacity) * out.BytesPerFrame());
    auto* dst = reinterpret_cast<uint8_t*>(pcm->data());
    const int got =
        swr_convert(swr_.get(), &dst, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got < 0) {
        pcm->clear();
        return false;
    }
    pcm->resize(qsizetype(got) * out.BytesPerFrame());
    return true;
}

}  // namespace preview
