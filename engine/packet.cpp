// Packet decoding and dispatch: keeps each input stream's clock, decodes
// what some output re-encodes, and hands the result to the writers or, for
// stream copy, the packet itself to the muxer. MuxPacket is the one path to
// a muxer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transcode.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/channel_layout.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
}

namespace {

EngineState& S = engineState;

// Decoded audio as 16-bit interleaved samples; grown, never shrunk, kept for
// the life of the process.
std::vector<uint8_t>& DecodedAudioBuffer() {
    static std::vector<uint8_t> buffer;
    return buffer;
}

// The decoded frame in the engine's internal form, with the channel count
// the stream's outputs asked the decoder for. Returns the byte count, or -1.
int ConvertToS16(InputStream* ist, const AVFrame* frame, uint8_t** data) {
    const int outChannels = ist->s16Channels > 0 ? ist->s16Channels : frame->ch_layout.nb_channels;
    uint64_t layoutMask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    if (!ist->toS16 || ist->toS16Format != frame->format || ist->toS16Channels != frame->ch_layout.nb_channels ||
        ist->toS16Rate != frame->sample_rate || ist->toS16Layout != layoutMask) {
        swr_free(&ist->toS16);
        AVChannelLayout out;
        av_channel_layout_default(&out, outChannels);
        AVChannelLayout in;
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&in, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 1);
        else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0)
            return -1;
        int ret = swr_alloc_set_opts2(&ist->toS16, &out, AV_SAMPLE_FMT_S16, frame->sample_rate, &in,
                                      static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (ret < 0 || swr_init(ist->toS16) < 0) {
            swr_free(&ist->toS16);
            return -1;
        }
        ist->toS16Format = frame->format;
        ist->toS16Channels = frame->ch_layout.nb_channels;
        ist->toS16Rate = frame->sample_rate;
        ist->toS16Layout = layoutMask;
    }
    ist->s16Channels = outChannels;
    ist->s16Rate = frame->sample_rate;
    std::vector<uint8_t>& buffer = DecodedAudioBuffer();
    size_t need = static_cast<size_t>(frame->nb_samples + 64) * outChannels * 2;
    if (need < 192000) need = 192000;
    if (buffer.size() < need) buffer.resize(need);
    uint8_t* out = buffer.data();
    int samples = swr_convert(ist->toS16, &out, static_cast<int>(buffer.size() / (outChannels * 2)),
                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (samples < 0) return -1;
    *data = out;
    return samples * outChannels * 2;
}

void ApplyVolume(uint8_t* data, int size) {
    if (S.audioVolume == 256) return;
    auto* samples = reinterpret_cast<int16_t*>(data);
    const int count = size / 2;
    // Any volume the option takes must scale without overflow: saturate.
    const int64_t volume = S.audioVolume;
    for (int i = 0; i < count; ++i) {
        int64_t v = (samples[i] * volume + 128) >> 8;
        if (v < -32768) v = -32768;
        if (v > 32767) v = 32767;
        samples[i] = static_cast<int16_t>(v);
    }
}

void EmulateRate(InputStream* ist) {
    if (!ist->rateEmulation) return;
    AVRational rate = ist->stream->avg_frame_rate.num > 0 ? ist->stream->avg_frame_rate : ist->stream->r_frame_rate;
    if (ist->stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO || rate.num <= 0) rate = AVRational{0, 1};
    if (rate.num > 0) {
        int64_t target = static_cast<int64_t>(ist->emulationFrames) * rate.den * 1000000 / rate.num;
        int64_t elapsed = av_gettime() - ist->emulationStart;
        if (target > elapsed) av_usleep(static_cast<unsigned>(target - elapsed));
    }
    ist->emulationFrames++;
}

bool PastStart(const InputStream* ist) { return !S.startTime || ist->currentPts >= S.startTime; }

void DispatchAudio(InputStream* ist, int istIndex, std::vector<OutputStream*>& osts, uint8_t* data, int size) {
    for (OutputStream* ost : osts) {
        if (ost->source != istIndex || !ost->needsEncoding) continue;
        WriteAudio(S.outputFiles[ost->fileIndex], ost, ist, data, size);
    }
}

void DispatchVideo(InputStream* ist, int istIndex, std::vector<OutputStream*>& osts, AVFrame* picture) {
    for (OutputStream* ost : osts) {
        if (ost->source != istIndex || !ost->needsEncoding) continue;
        int size = 0;
        WriteVideoFrame(S.outputFiles[ost->fileIndex], ost, ist, picture, &size);
        if (S.vstatsFileName && size) WriteVideoStats(S.outputFiles[ost->fileIndex], ost, size);
    }
}

void CopyPacket(InputStream* ist, int istIndex, std::vector<OutputStream*>& osts, const AVPacket* pkt) {
    for (OutputStream* ost : osts) {
        if (ost->source != istIndex || ost->needsEncoding) continue;
        if (ost->framesOut == 0 && !(pkt->flags & AV_PKT_FLAG_KEY)) continue;
        AVPacket* opkt = av_packet_clone(pkt);
        if (!opkt) {
            EngineCheck(AVERROR(ENOMEM), "packet");
            continue;
        }
        ost->coded = CodedFrame{};
        ost->coded.valid = true;
        ost->coded.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        AVMediaType type = ist->stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO) {
            S.audioSize += pkt->size;
        } else if (type == AVMEDIA_TYPE_VIDEO) {
            S.videoSize += pkt->size;
            ost->outputPosition++;
        }
        const AVRational itb = ist->stream->time_base;
        const AVRational otb = ost->stream->time_base;
        // Output timestamps start where the segment starts.
        const int64_t shift = av_rescale_q(S.startTime, AV_TIME_BASE_Q, otb);
        opkt->stream_index = ost->streamIndex;
        opkt->pts = pkt->pts != AV_NOPTS_VALUE ? av_rescale_q(pkt->pts, itb, otb) - shift : AV_NOPTS_VALUE;
        if (pkt->dts != AV_NOPTS_VALUE)
            opkt->dts = av_rescale_q(pkt->dts, itb, otb) - shift;
        else if (ist->predictedPts != AV_NOPTS_VALUE)
            opkt->dts = av_rescale_q(ist->predictedPts, AV_TIME_BASE_Q, otb) - shift;
        else
            opkt->dts = AV_NOPTS_VALUE;
        // Containers that store only presentation times (Matroska) leave the
        // first packets of a reordered stream without a decoding time; the
        // guess must still move forward, or the muxer drops the packet.
        if (opkt->dts != AV_NOPTS_VALUE && ost->lastCopyDts != AV_NOPTS_VALUE && opkt->dts <= ost->lastCopyDts &&
            (opkt->pts == AV_NOPTS_VALUE || opkt->pts > ost->lastCopyDts))
            opkt->dts = ost->lastCopyDts + 1;
        if (opkt->dts != AV_NOPTS_VALUE) ost->lastCopyDts = opkt->dts;
        opkt->duration = av_rescale_q(pkt->duration, itb, otb);
        opkt->time_base = otb;
        MuxPacket(S.outputFiles[ost->fileIndex], ost, opkt);
        ost->framesOut++;
        av_packet_free(&opkt);
    }
}

void AdvanceWithoutDecoding(InputStream* ist, const AVPacket* pkt) {
    if (ist->predictedPts == AV_NOPTS_VALUE) return;
    const AVCodecParameters* par = ist->stream->codecpar;
    if (pkt && pkt->duration > 0) {
        ist->predictedPts += av_rescale_q(pkt->duration, ist->stream->time_base, AV_TIME_BASE_Q);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) {
        ist->predictedPts += static_cast<int64_t>(1000000) * par->frame_size / par->sample_rate;
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        AVRational rate = ist->stream->avg_frame_rate.num > 0 ? ist->stream->avg_frame_rate : ist->stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) ist->predictedPts += static_cast<int64_t>(1000000) * rate.den / rate.num;
    }
}

// The timestamp of a decoded block in microseconds, or none. One far from
// where the stream's decoding clock is (a damaged presentation timestamp)
// is not trusted: the decoding clock has been repaired, this has not.
int64_t FrameTime(const InputStream* ist, const AVFrame* frame) {
    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    ts = av_rescale_q(ts, ist->stream->time_base, AV_TIME_BASE_Q);
    if (ist->predictedPts != AV_NOPTS_VALUE &&
        std::llabs(ts - ist->predictedPts) > static_cast<int64_t>(S.dtsDeltaThreshold * 1000000.0f))
        return AV_NOPTS_VALUE;
    return ts;
}

int64_t FrameDuration(const InputStream* ist, const AVFrame* frame) {
    if (frame->pkt_duration > 0) return av_rescale_q(frame->pkt_duration, ist->stream->time_base, AV_TIME_BASE_Q);
    AVRational rate = ist->dec->framerate;
    if (rate.num <= 0 || rate.den <= 0) rate = ist->stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = ist->stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return 0;
    return static_cast<int64_t>(1000000) * rate.den * (2 + frame->repeat_pict) / (2 * rate.num);
}

// A decoder that keeps failing without taking anything in is given up on.
constexpr int kFailuresInARow = 64;

// Hands on every frame the decoder has ready. A frame that failed (to
// decode, convert or turn) is passed over and the rest still go on: with
// frame threads a bad frame's error comes out when the frame would have,
// with good frames behind it. -1 when any frame was lost.
int TakeFrames(InputStream* ist, int istIndex, std::vector<OutputStream*>& osts, AVFrame* frame) {
    AVCodecContext* dec = ist->dec;
    int result = 0;
    for (int failures = 0; failures < kFailuresInARow;) {
        const int ret = avcodec_receive_frame(dec, frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            result = -1;
            ++failures;
            continue;
        }
        failures = 0;
        if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
            uint8_t* data = nullptr;
            int size = ConvertToS16(ist, frame, &data);
            if (size < 0) {
                result = -1;
                av_frame_unref(frame);
                continue;
            }
            // The decoder knows its own delay: its timestamp for the block is
            // the true one. Blocks sharing a timestamp follow on from the last.
            int64_t ts = FrameTime(ist, frame);
            if (ts != AV_NOPTS_VALUE && frame->best_effort_timestamp != ist->lastFrameTimestamp) {
                ist->currentPts = ts;
                ist->predictedPts = ts;
            } else if (ist->predictedPts != AV_NOPTS_VALUE) {
                ist->currentPts = ist->predictedPts;
            }
            ist->lastFrameTimestamp = frame->best_effort_timestamp;
            if (size > 0 && ist->predictedPts != AV_NOPTS_VALUE && ist->s16Rate > 0)
                ist->predictedPts += static_cast<int64_t>(500000) * size / (ist->s16Rate * ist->s16Channels);
            ApplyVolume(data, size);
            EmulateRate(ist);
            if (size > 0 && PastStart(ist)) DispatchAudio(ist, istIndex, osts, data, size);
        } else {
            ist->quality = static_cast<float>(frame->quality);
            int64_t ts = FrameTime(ist, frame);
            if (ts != AV_NOPTS_VALUE)
                ist->currentPts = ts;
            else if (ist->predictedPts != AV_NOPTS_VALUE)
                ist->currentPts = ist->predictedPts;
            const int64_t duration = FrameDuration(ist, frame);
            ist->predictedPts = ist->currentPts + duration;
            DeinterlaceInputPicture(ist, frame);
            if (!OrientInputPicture(ist, frame)) {
                result = -1;
                av_frame_unref(frame);
                continue;
            }
            EmulateRate(ist);
            if (PastStart(ist)) {
                DispatchVideo(ist, istIndex, osts, frame);
                // Kept to fill the end of the picture's time; without it the
                // output ends at the picture's start instead.
                if (!ist->lastPicture) ist->lastPicture = av_frame_alloc();
                if (ist->lastPicture) {
                    av_frame_unref(ist->lastPicture);
                    if (av_frame_ref(ist->lastPicture, frame) >= 0) {
                        ist->lastPictureStart = ist->currentPts;
                        ist->lastPictureEnd = ist->currentPts + duration;
                    }
                }
            }
        }
        av_frame_unref(frame);
    }
    return result;
}

// Decodes one packet, or drains the decoder when pkt is null. -1 when a
// frame was lost; the frames that could be decoded are handed on either way.
int DecodeAudioVideo(InputStream* ist, int istIndex, std::vector<OutputStream*>& osts, AVPacket* pkt) {
    AVCodecContext* dec = ist->dec;
    AVFrame* frame = av_frame_alloc();
    if (!frame) return -1;
    // Whatever the decoder says on taking the packet, the frames it holds
    // are taken: an error there is a frame's, not the stream's. "Try again"
    // means frames were waiting; once they are out the packet goes in.
    int sent = avcodec_send_packet(dec, pkt);
    int result = TakeFrames(ist, istIndex, osts, frame);
    if (sent == AVERROR(EAGAIN)) {
        sent = avcodec_send_packet(dec, pkt);
        if (TakeFrames(ist, istIndex, osts, frame) < 0) result = -1;
    }
    if (sent < 0 && sent != AVERROR_EOF) result = -1;
    av_frame_free(&frame);
    return result;
}

int DecodeSubtitle(InputStream* ist, int istIndex, std::vector<OutputStream*>& osts, AVPacket* pkt) {
    AVSubtitle sub;
    memset(&sub, 0, sizeof sub);
    int got = 0;
    AVPacket* empty = nullptr;
    if (!pkt) {
        if (!(ist->dec->codec->capabilities & AV_CODEC_CAP_DELAY)) return 0;
        empty = av_packet_alloc();
        if (!empty) return -1;
    }
    int ret = avcodec_decode_subtitle2(ist->dec, &sub, &got, pkt ? pkt : empty);
    av_packet_free(&empty);
    if (ret < 0) return -1;
    if (!got) return 0;
    EmulateRate(ist);
    if (PastStart(ist)) {
        int64_t pts = pkt ? pkt->pts : AV_NOPTS_VALUE;
        for (OutputStream* ost : osts) {
            if (ost->source != istIndex || !ost->needsEncoding) continue;
            WriteSubtitle(S.outputFiles[ost->fileIndex], ost, ist, &sub, pts);
        }
    }
    avsubtitle_free(&sub);
    return 0;
}

void FlushEncoders(InputStream* ist, int istIndex, std::vector<OutputStream*>& osts) {
    for (OutputStream* ost : osts) {
        if (ost->source != istIndex || !ost->needsEncoding) continue;
        AVFormatContext* oc = S.outputFiles[ost->fileIndex];
        if (ost->enc->codec_type == AVMEDIA_TYPE_AUDIO)
            FlushAudio(oc, ost);
        else if (ost->enc->codec_type == AVMEDIA_TYPE_VIDEO) {
            FillVideoTail(oc, ost, ist);
            FlushVideo(oc, ost);
        }
    }
}

void ReadCodedFrame(OutputStream* ost, const AVPacket* pkt) {
    CodedFrame& c = ost->coded;
    c.valid = true;
    c.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    c.pts = pkt->pts;
    size_t size = 0;
    const uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &size);
    if (sd && size >= 5) {
        c.quality = static_cast<int>(sd[0] | (sd[1] << 8) | (sd[2] << 16) | (static_cast<uint32_t>(sd[3]) << 24));
        c.pictType = sd[4];
        int count = size >= 6 ? sd[5] : 0;
        for (int j = 0; j < 3; ++j) {
            c.error[j] = 0;
            if (j < count && size >= static_cast<size_t>(8 + 8 * (j + 1))) {
                uint64_t e = 0;
                for (int b = 0; b < 8; ++b) e |= static_cast<uint64_t>(sd[8 + 8 * j + b]) << (8 * b);
                c.error[j] = e;
                ost->errorSum[j] += e;
            }
        }
    } else {
        c.pictType = c.key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P;
    }
}

}  // namespace

int ProcessPacket(InputStream* ist, int istIndex, std::vector<OutputStream*>& osts, AVPacket* pkt) {
    if (pkt && pkt->dts != AV_NOPTS_VALUE)
        ist->predictedPts = ist->currentPts = av_rescale_q(pkt->dts, ist->stream->time_base, AV_TIME_BASE_Q);
    if (!pkt && ist->predictedPts != AV_NOPTS_VALUE) ist->currentPts = ist->predictedPts;

    // Stream copy follows the packet's own clock, before any decoding moves it.
    if (pkt && PastStart(ist)) CopyPacket(ist, istIndex, osts, pkt);

    int result = 0;
    if (ist->needsDecoding) {
        int ret = 0;
        switch (ist->dec->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
            case AVMEDIA_TYPE_VIDEO:
                ret = DecodeAudioVideo(ist, istIndex, osts, pkt);
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                ret = DecodeSubtitle(ist, istIndex, osts, pkt);
                break;
            default:
                ret = -1;
                break;
        }
        if (ret < 0) result = -1;
    } else if (pkt) {
        AdvanceWithoutDecoding(ist, pkt);
        EmulateRate(ist);
    }

    // A frame lost at the end never costs the encoders' held-back pictures.
    if (!pkt) FlushEncoders(ist, istIndex, osts);
    return result;
}

void MuxPacket(AVFormatContext* oc, OutputStream* ost, AVPacket* pkt) {
    std::vector<AVPacket*> pending;
    AVPacket* first = av_packet_clone(pkt);
    if (!first) {
        EngineCheck(AVERROR(ENOMEM), "packet");
        return;
    }
    pending.push_back(first);
    for (AVBSFContext* f : ost->filters) {
        std::vector<AVPacket*> next;
        for (AVPacket* p : pending) {
            // A filter that refuses a packet (a damaged one) drops it, as a
            // decoder would: the rest of the stream still goes out.
            if (av_bsf_send_packet(f, p) < 0) {
                av_packet_free(&p);
                continue;
            }
            av_packet_free(&p);
            while (true) {
                AVPacket* out = av_packet_alloc();
                if (!out) {
                    EngineCheck(AVERROR(ENOMEM), "packet");
                    break;
                }
                // EAGAIN: the filter wants more; anything else drops as above.
                if (av_bsf_receive_packet(f, out) < 0) {
                    av_packet_free(&out);
                    break;
                }
                next.push_back(out);
            }
        }
        pending.swap(next);
    }
    for (AVPacket* p : pending) {
        p->stream_index = ost->streamIndex;
        int64_t start = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        if (start != AV_NOPTS_VALUE) {
            int64_t end = start + (p->duration > 0 ? p->duration : 0);
            if (end > ost->muxTimestamp) ost->muxTimestamp = end;
        }
        // The writer takes the packet's reference; the packet is left blank.
        int written = av_interleaved_write_frame(oc, p);
        if (written < 0) {
            if (S.verbosity > 2)
                EnginePrintError("Could not write a packet of output stream #%d.%d\n", ost->fileIndex,
                                 ost->streamIndex);
            // Only a write the byte stream refused spoils the file; the
            // muxer's refusal of one damaged packet does not.
            if (oc->pb && oc->pb->error < 0)
                EngineRecordCause(EngineCauseKind::CannotWriteOutput, oc->pb->error, oc->url, nullptr);
        }
        av_packet_free(&p);
    }
}

namespace {

// Everything after the encoder for one of its packets; returns its size.
// stats: the first-pass statistics the encoder gave with the packet.
int WriteEncodedPacket(AVFormatContext* oc, OutputStream* ost, AVPacket* pkt, const char* stats,
                       int64_t* sizeCounter) {
    const AVCodecContext* enc = ost->enc;
    if (ost->mpeg4LevelByte && (pkt->flags & AV_PKT_FLAG_KEY)) {
        // A packet that cannot be made ours keeps the encoder's own mark.
        if (av_packet_make_writable(pkt) >= 0) SetMpeg4Level(pkt->data, pkt->size, ost->mpeg4LevelByte);
    }
    ReadCodedFrame(ost, pkt);
    if (ost->passLog && stats && *stats && fputs(stats, ost->passLog) < 0)
        EngineFail(EngineCauseKind::CannotWriteOutput, AVERROR(errno), nullptr, "pass log",
                   "Error writing the pass log: %s\n", strerror(errno));
    if (sizeCounter) *sizeCounter += pkt->size;
    if (pkt->duration <= 0) {
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
            pkt->duration = 1;
        else if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->frame_size > 0)
            pkt->duration = enc->frame_size;
    }
    av_packet_rescale_ts(pkt, enc->time_base, ost->stream->time_base);
    pkt->time_base = ost->stream->time_base;
    pkt->stream_index = ost->streamIndex;
    const int size = pkt->size;
    MuxPacket(oc, ost, pkt);
    return size;
}

// Muxes what the stream's pipeline has finished; the encoder's error code
// once it failed.
int WriteReadyPackets(AVFormatContext* oc, OutputStream* ost, bool wait, int64_t* sizeCounter) {
    std::vector<EncodedPacket> ready;
    const bool ok = ost->pipeline->Collect(&ready, wait);
    int lastSize = 0;
    for (EncodedPacket& p : ready) {
        lastSize = WriteEncodedPacket(oc, ost, p.packet, p.stats.c_str(), sizeCounter);
        av_packet_free(&p.packet);
    }
    return ok ? lastSize : ost->pipeline->Error();
}

int EncodeAndMuxOnce(AVFormatContext* oc, OutputStream* ost, const AVFrame* frame, int64_t* sizeCounter) {
    if (ost->pipeline) {
        if (!ost->pipeline->Submit(frame)) {
            // What was encoded before the failure still goes out.
            WriteReadyPackets(oc, ost, false, sizeCounter);
            return ost->pipeline->Error() < 0 ? ost->pipeline->Error() : AVERROR(ENOMEM);
        }
        // A flush waits for the encoder's last packets.
        return WriteReadyPackets(oc, ost, frame == nullptr, sizeCounter);
    }
    AVCodecContext* enc = ost->enc;
    int ret = avcodec_send_frame(enc, frame);
    if (ret < 0 && ret != AVERROR_EOF) return ret;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return AVERROR(ENOMEM);
    int lastSize = 0;
    while (true) {
        ret = avcodec_receive_packet(enc, pkt);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            lastSize = ret;
            break;
        }
        lastSize = WriteEncodedPacket(oc, ost, pkt, enc->stats_out, sizeCounter);
        av_packet_unref(pkt);
        // Draining an encoder with a long look-ahead encodes a picture per
        // packet after the main loop has ended: the host keeps answering.
        if (!frame && S.pumpHook) S.pumpHook(S.pumpContext);
    }
    av_packet_free(&pkt);
    return lastSize;
}

}  // namespace

void SetMpeg4Level(uint8_t* data, int size, uint8_t mark) {
    if (!data) return;
    // The sequence header leads a key frame; no need to look further.
    const int limit = size < 64 ? size : 64;
    for (int i = 0; i + 4 < limit; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB0) {
            data[i + 4] = mark;
            return;
        }
    }
}

int EncodeAndMux(AVFormatContext* oc, OutputStream* ost, const AVFrame* frame, int64_t* sizeCounter) {
    // An encoder is never fed again after it failed: x264 with threads
    // waits forever for its own workers when it is.
    if (ost->encoderError < 0) return ost->encoderError;
    const int result = EncodeAndMuxOnce(oc, ost, frame, sizeCounter);
    if (result < 0) ost->encoderError = result;
    return result;
}

int FinishEncodePipeline(AVFormatContext* oc, OutputStream* ost, int64_t* sizeCounter) {
    return ost->pipeline ? WriteReadyPackets(oc, ost, true, sizeCounter) : 0;
}
