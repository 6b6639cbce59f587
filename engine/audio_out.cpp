// Audio output: keeps each output's sample position in step with its sync
// source (trusting the clock, inserting silence or cutting, or stretching
// through the resampler), converts channels and rate, and encodes in the
// encoder's frame size through the FIFO.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "transcode.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

EngineState& S = engineState;

constexpr int kMaxSilenceBlock = 131072;

// Process-wide buffers, reused by every run.
std::vector<uint8_t>& ConversionBuffer() {
    static std::vector<uint8_t> buffer(262144);
    return buffer;
}
std::vector<uint8_t>& FrameBuffer() {
    static std::vector<uint8_t> buffer(262144);
    return buffer;
}
std::vector<uint8_t>& SilenceBuffer() {
    static std::vector<uint8_t> buffer;
    return buffer;
}

int Clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

bool VariableFrameSize(const OutputStream* ost) {
    return ost->enc->frame_size <= 1 || (ost->encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
}

// The resampler follows the block it is given: a decoder may change its rate
// or channel count mid-stream.
bool FitResampler(OutputStream* ost, int ich, int irate) {
    const int och = ost->enc->ch_layout.nb_channels;
    const int orate = ost->enc->sample_rate;
    const bool needed = ich != och || irate != orate || S.audioSyncMethod > 1;
    if (!needed) {
        swr_free(&ost->resampler);
        ost->audio_resample = false;
        return true;
    }
    if (ost->resampler) {
        int64_t inRate = 0, inChannels = 0;
        // An unreadable setting reads as 0, which makes a fresh resampler.
        av_opt_get_int(ost->resampler, "in_sample_rate", 0, &inRate);
        AVChannelLayout layout;
        if (av_opt_get_chlayout(ost->resampler, "in_chlayout", 0, &layout) >= 0) {
            inChannels = layout.nb_channels;
            av_channel_layout_uninit(&layout);
        }
        if (inRate == irate && inChannels == ich) {
            ost->audio_resample = true;
            return true;
        }
        swr_free(&ost->resampler);
    }
    AVChannelLayout in, out;
    av_channel_layout_default(&in, ich);
    av_channel_layout_default(&out, och);
    int ret =
        swr_alloc_set_opts2(&ost->resampler, &out, AV_SAMPLE_FMT_S16, orate, &in, AV_SAMPLE_FMT_S16, irate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (ret < 0) return false;
    if ((S.audioSyncMethod > 1 && av_opt_set_int(ost->resampler, "swr_flags", SWR_FLAG_RESAMPLE, 0) < 0) ||
        swr_init(ost->resampler) < 0) {
        swr_free(&ost->resampler);
        return false;
    }
    ost->audio_resample = true;
    return true;
}

// The sound stream's failure is the run's: the output would lack its sound.
void FailAudio(AVFormatContext* oc, OutputStream* ost, int code) {
    EngineFail(EngineCauseKind::Internal, code, oc->url, ost->enc->codec ? ost->enc->codec->name : nullptr,
               "Audio encoding failed\n");
}

void EncodeAudioFrame(AVFormatContext* oc, OutputStream* ost, const uint8_t* samples, int count) {
    AVCodecContext* enc = ost->enc;
    AVFrame* frame = ost->encodeFrame;
    av_frame_unref(frame);
    frame->nb_samples = count;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    int ret = av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    if (ret >= 0) ret = av_frame_get_buffer(frame, 0);
    if (ret < 0) {
        FailAudio(oc, ost, ret);
        return;
    }
    if (ost->toEncoder) {
        const uint8_t* in[1] = {samples};
        if (int got = swr_convert(ost->toEncoder, frame->data, count, in, count); got < 0) {
            FailAudio(oc, ost, got);
            return;
        }
    } else {
        memcpy(frame->data[0], samples, static_cast<size_t>(count) * enc->ch_layout.nb_channels * 2);
    }
    // Muxers want audio time to move forward even where the clock jitters.
    int64_t pts = ost->outputPosition;
    if (ost->nextAudioPts != AV_NOPTS_VALUE && pts < ost->nextAudioPts) pts = ost->nextAudioPts;
    frame->pts = pts;
    ost->nextAudioPts = pts + count;
    const bool injected = S.injectAudioFailureAfter >= 0 && ost->audioFramesEncoded >= S.injectAudioFailureAfter;
    ost->audioFramesEncoded++;
    const int encoded = injected ? S.injectAudioFailureCode : EncodeAndMux(oc, ost, frame, &S.audioSize);
    if (encoded < 0) FailAudio(oc, ost, encoded);
    av_frame_unref(frame);
}

void EncodeFromFifo(AVFormatContext* oc, OutputStream* ost, bool includeShort) {
    const int och = ost->enc->ch_layout.nb_channels;
    const int frameSize = ost->enc->frame_size;
    const size_t frameBytes = static_cast<size_t>(frameSize) * 2 * och;
    std::vector<uint8_t>& buf = FrameBuffer();
    if (buf.size() < frameBytes) buf.resize(frameBytes);
    // Reads below are of what the FIFO holds: they cannot fail.
    while (av_fifo_can_read(ost->audioFifo) >= frameBytes) {
        av_fifo_read(ost->audioFifo, buf.data(), frameBytes);
        EncodeAudioFrame(oc, ost, buf.data(), frameSize);
        ost->outputPosition += frameSize;
    }
    size_t rest = av_fifo_can_read(ost->audioFifo);
    if (includeShort && rest >= static_cast<size_t>(2 * och)) {
        int count = static_cast<int>(rest / (2 * och));
        av_fifo_read(ost->audioFifo, buf.data(), static_cast<size_t>(count) * 2 * och);
        av_fifo_reset2(ost->audioFifo);
        EncodeAudioFrame(oc, ost, buf.data(), count);
        ost->outputPosition += count;
    }
}

// Queues or encodes a block of samples already at the encoder's rate and
// channel count, stopping at the recording limit.
void Encode(AVFormatContext* oc, OutputStream* ost, const uint8_t* data, int size) {
    const int och = ost->enc->ch_layout.nb_channels;
    if (ost->limitPosition >= 0) {
        int64_t queued = ost->outputPosition + FifoSamples(ost);
        int64_t allowed = ost->limitPosition - queued;
        if (allowed <= 0) return;
        if (size / (och * 2) > allowed) size = static_cast<int>(allowed) * och * 2;
    }
    if (size <= 0) return;
    if (!VariableFrameSize(ost)) {
        if (int ret = av_fifo_write(ost->audioFifo, data, static_cast<size_t>(size)); ret < 0) {
            FailAudio(oc, ost, ret);
            return;
        }
        EncodeFromFifo(oc, ost, false);
        return;
    }
    const int count = size / (2 * och);
    EncodeAudioFrame(oc, ost, data, count);
    ost->outputPosition += count;
}

}  // namespace

int FifoSamples(const OutputStream* ost) {
    const int och = ost->enc->ch_layout.nb_channels;
    if (!ost->audioFifo || och <= 0) return 0;
    return static_cast<int>(av_fifo_can_read(ost->audioFifo) / (och * 2));
}

bool ReachedLimit(const OutputStream* ost) {
    if (ost->limitPosition < 0) return false;
    int64_t position = ost->outputPosition;
    if (ost->enc->codec_type == AVMEDIA_TYPE_AUDIO) position += FifoSamples(ost);
    return position >= ost->limitPosition;
}

void WriteAudio(AVFormatContext* oc, OutputStream* ost, InputStream* ist, uint8_t* buf, int size) {
    AVCodecContext* enc = ost->enc;
    const int ich = ist->s16Channels;
    const int irate = ist->s16Rate;
    const int och = enc->ch_layout.nb_channels;
    const int orate = enc->sample_rate;
    if (ich <= 0 || irate <= 0 || och <= 0 || orate <= 0 || !ost->encodeFrame) return;
    // Past the recording limit nothing more is queued, and the position stays
    // where the last sample is, for the flush of the FIFO.
    if (ReachedLimit(ost)) return;
    if (!FitResampler(ost, ich, irate)) {
        FailAudio(oc, ost, AVERROR(EINVAL));
        return;
    }

    if (S.audioSyncMethod == 0) {
        ost->outputPosition = RoundToInt(SyncClockSeconds(ost) * orate) - FifoSamples(ost);
    } else {
        double delta = SyncClockSeconds(ost) * orate - static_cast<double>(ost->outputPosition) - FifoSamples(ost);
        // Far beyond one block either way the amount is held at what a block
        // can take, rather than overflowing.
        double samples = std::trunc(delta * irate / orate);
        samples = std::clamp(samples, -1.0 * kMaxSilenceBlock, 1.0 * kMaxSilenceBlock);
        int byteDelta = static_cast<int>(samples) * ich * 2;
        if (std::fabs(delta) > 50) {
            if (ist->atStart || std::fabs(delta) > orate * S.audioDriftThreshold) {
                if (byteDelta < 0) {
                    byteDelta = std::max(byteDelta, -size);
                    size += byteDelta;
                    buf -= byteDelta;
                    if (S.verbosity > 2) EnginePrintError("discarding %d audio samples\n", ClampToInt(-delta));
                    if (!size) return;
                    ist->atStart = false;
                } else {
                    std::vector<uint8_t>& silence = SilenceBuffer();
                    if (byteDelta + size <= kMaxSilenceBlock) {
                        ist->atStart = false;
                    } else {
                        byteDelta = std::max(0, kMaxSilenceBlock - size);
                    }
                    if (silence.size() < static_cast<size_t>(byteDelta + size)) silence.resize(byteDelta + size);
                    memset(silence.data(), 0, static_cast<size_t>(byteDelta));
                    memcpy(silence.data() + byteDelta, buf, static_cast<size_t>(size));
                    buf = silence.data();
                    size += byteDelta;
                    if (S.verbosity > 2) EnginePrintError("adding %d audio samples of silence\n", ClampToInt(delta));
                }
            } else if (S.audioSyncMethod > 1) {
                int comp = Clamp(ClampToInt(delta), -S.audioSyncMethod, S.audioSyncMethod);
                if (S.verbosity > 2)
                    EnginePrintError("compensating audio timestamp drift:%f compensation:%d in:%d\n", delta, comp,
                                     orate);
                // A resampler that takes no compensation keeps its rate: the
                // drift then stays, as without -async.
                swr_set_compensation(ost->resampler, comp, orate);
            }
        }
    }

    if (ost->audio_resample) {
        std::vector<uint8_t>& conv = ConversionBuffer();
        const int inSamples = size / (ich * 2);
        const int maxOut = swr_get_out_samples(ost->resampler, inSamples);
        if (maxOut < 0) {
            FailAudio(oc, ost, maxOut);
            return;
        }
        const size_t need = static_cast<size_t>(maxOut) * och * 2;
        if (conv.size() < need) conv.resize(need);
        uint8_t* out = conv.data();
        const uint8_t* in = buf;
        int got = swr_convert(ost->resampler, &out, maxOut, &in, inSamples);
        if (got < 0) {
            FailAudio(oc, ost, got);
            return;
        }
        buf = conv.data();
        size = got * och * 2;
    }
    Encode(oc, ost, buf, size);
}

void FlushAudio(AVFormatContext* oc, OutputStream* ost) {
    if (!ost->encodeFrame) return;
    const int och = ost->enc->ch_layout.nb_channels;
    if (ost->audio_resample && ost->resampler) {
        std::vector<uint8_t>& conv = ConversionBuffer();
        int maxOut = swr_get_out_samples(ost->resampler, 0);
        if (maxOut > 0) {
            if (conv.size() < static_cast<size_t>(maxOut) * och * 2) conv.resize(static_cast<size_t>(maxOut) * och * 2);
            uint8_t* out = conv.data();
            int got = swr_convert(ost->resampler, &out, maxOut, nullptr, 0);
            if (got < 0) FailAudio(oc, ost, got);
            if (got > 0) Encode(oc, ost, conv.data(), got * och * 2);
        }
    }
    // Today's codec library pads a short last frame for encoders that need
    // whole frames, so the tail of the sound is kept either way.
    // A WMA file of a single frame gives its decoder nothing to give out:
    // such a sound (a few hundredths of a second) is filled to a whole
    // frame and followed by one of silence. A short frame would have to be
    // the last.
    const AVCodecID id = ost->enc->codec_id;
    const int frameSize = ost->enc->frame_size;
    const int queued = FifoSamples(ost);
    if ((id == AV_CODEC_ID_WMAV1 || id == AV_CODEC_ID_WMAV2) && frameSize > 0 && queued > 0 && queued <= frameSize &&
        ost->audioFramesEncoded == 0) {
        const int fill = (queued % frameSize ? frameSize - queued % frameSize : 0) + frameSize;
        std::vector<uint8_t> silence(static_cast<size_t>(fill) * 2 * och, 0);
        if (int ret = av_fifo_write(ost->audioFifo, silence.data(), silence.size()); ret < 0) FailAudio(oc, ost, ret);
        EncodeFromFifo(oc, ost, false);
    } else if (!VariableFrameSize(ost)) {
        EncodeFromFifo(oc, ost, true);
    }
    if (int ret = EncodeAndMux(oc, ost, nullptr, &S.audioSize); ret < 0) FailAudio(oc, ost, ret);
}
