// Reading and decoding a source for the preview: one video stream and
// optionally one audio stream, seeking, and turning frames into pictures and
// PCM bytes the screen and the sound device take.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "av_handles.h"

namespace preview {

using ::CodecContextPtr;
using ::FramePtr;
using ::PacketPtr;

// Interleaved samples as the sound device wants them.
struct PcmFormat {
    int sampleRate = 0;
    int channels = 0;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;

    bool Valid() const { return sampleRate > 0 && channels > 0 && BytesPerFrame() > 0; }
    int BytesPerFrame() const {
        return sampleFormat == AV_SAMPLE_FMT_NONE ? 0 : channels * av_get_bytes_per_sample(sampleFormat);
    }
};

// The largest size of the given aspect (width / height) inside box.
QSize FitInside(QSize box, double aspect);

enum class MediaKind { kVideo, kAudio };

// Not thread-safe: one thread at a time (the opener, then the worker).
class MediaDecoder {
public:
    // Returns false to stop; the frame is only lent for the call.
    using FrameSink = std::function<bool(MediaKind kind, AVFrame* frame, double seconds)>;
    enum class PumpResult { kMore, kEnd, kStopped };

    // abort, when set, breaks off blocking reads at once.
    explicit MediaDecoder(const std::atomic<bool>* abort = nullptr);
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    // False when the file cannot be read or no video frame can be decoded.
    bool Open(const std::string& path);

    double Duration() const { return duration_; }
    // Width / height of the picture as it should appear.
    double DisplayAspect() const { return aspect_; }
    QSize DisplaySize() const;
    double FrameInterval() const { return frameInterval_; }
    bool HasAudio() const { return audio_ != nullptr; }

    void EnableAudio(bool on) { audioOn_ = on && audio_; }
    // To the key frame at or before seconds (from the file's start).
    void Seek(double seconds);
    // Reads one packet and hands its decoded frames to sink; at the end of
    // the file drains the decoders and answers kEnd.
    PumpResult Pump(const FrameSink& sink);

    // Null when the frame cannot be converted.
    QImage ToImage(const AVFrame* frame, QSize size);
    bool ToPcm(const AVFrame* frame, const PcmFormat& out, QByteArray* pcm);

private:
    static int Interrupted(void* self);
    bool Decode(AVCodecContext* codec, const AVPacket* packet, MediaKind kind, const FrameSink& sink);
    bool Receive(AVCodecContext* codec, MediaKind kind, const FrameSink& sink);
    double FrameSeconds(MediaKind kind, const AVFrame* frame);
    bool ProbeFirstPicture();

    const std::atomic<bool>* abort_;
    InputContextPtr format_;
    CodecContextPtr video_, audio_;
    FramePtr frame_;
    PacketPtr packet_;
    ScalerPtr sws_;
    ResamplerPtr swr_;
    int videoIndex_ = -1, audioIndex_ = -1;
    bool audioOn_ = false;
    bool draining_ = false, ended_ = false;
    int readErrors_ = 0;
    double origin_ = 0;  // the file's start time, seconds
    double duration_ = 0;
    double aspect_ = 4.0 / 3.0;
    int width_ = 0, height_ = 0;  // as shown
    int rotation_ = 0;            // clockwise turn the file asks for
    bool mirrored_ = false;
    double frameInterval_ = 0.04;
    double lastVideo_ = 0, lastAudioEnd_ = 0;
    // What the cached converters were made for.
    int swsColorspace_ = -1, swsRange_ = -1;
    const SwsContext* swsFor_ = nullptr;
    AVChannelLayout swrInLayout_{};
    int swrInFormat_ = -1, swrInRate_ = 0;
    PcmFormat swrOut_;
};

}  // namespace preview
