// Transcode: the setup that binds and opens everything, the main loop that
// moves packets, and the end sequence that flushes, finishes and releases.
#include "transcode.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "handlers.h"
#include "picture.h"
#include "stream_facts.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

EngineState& S = engineState;

// The two codes differ in sign on purpose of use: Transcode hands a negative result on as the
// error code of the recorded cause and replaces a positive one by 0.
constexpr int kSetupError = 1;
constexpr int kResourceError = -12;

// The streams of one run. Inputs lie flat across files: stream k of file f is
// inputs[files[f].firstStream + k], so with two streams in file 0, stream 1 of file 1 is entry 3.
// The unique_ptrs own the entries and keep their addresses fixed while the vectors grow; osts
// lists the same outputs, in the same order, as plain pointers for the functions that take such a
// list.
struct Tables {
    std::vector<InputFileState> files;
    std::vector<std::unique_ptr<InputStream>> inputs;
    std::vector<std::unique_ptr<OutputStream>> outputs;
    std::vector<OutputStream*> osts;
};

void RaiseBitBufferSize(int width, int height) {
    // Four bytes per pixel, computed in 64 bits and capped: 1920x1080 asks for 8,294,400. The
    // shared size only ever grows, so it ends up fitting the largest picture seen.
    int64_t size = 4 * static_cast<int64_t>(width) * height;
    if (size > INT32_MAX) size = INT32_MAX;
    if (S.bitBufferSize < size) S.bitBufferSize = static_cast<int32_t>(size);
}

// For these codecs SetupAudioEncoding takes the output's channel count as the decoded one, so that
// the resampler has no channels left to mix.
bool AudioDecoderDownmixes(AVCodecID id) {
    return id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3 || id == AV_CODEC_ID_DTS;
}

// S16 is preferred because the audio path up to the encoder carries S16. If the encoder does not
// list it, its first format is taken and OpenEncoder adds a converter for the last step.
AVSampleFormat ChooseSampleFormat(const AVCodec* codec) {
    if (!codec || !codec->sample_fmts) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
        if (*p == AV_SAMPLE_FMT_S16) return AV_SAMPLE_FMT_S16;
    return codec->sample_fmts[0];
}

// Encoders that list their layouts want one of them: keep the channel count,
// take the listed layout of that count.
void ChooseChannelLayout(AVCodecContext* enc, const AVCodec* codec) {
    if (!codec || !codec->ch_layouts) return;
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
        if (av_channel_layout_compare(l, &enc->ch_layout) == 0) return;
    // With no listed layout of this channel count the context stays unchanged, and opening the
    // encoder decides whether it is accepted.
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
        if (l->nb_channels == enc->ch_layout.nb_channels) {
            av_channel_layout_uninit(&enc->ch_layout);
            EngineCheck(av_channel_layout_copy(&enc->ch_layout, l), "channel layout");
            return;
        }
    }
}

// Both ends are S16, so only the rate and the channels change, each side using the default layout
// for its count. The caller owns the result. Every failure ends in a null return, because swr_free
// also clears the pointer.
SwrContext* MakeS16Resampler(int inChannels, int inRate, int outChannels, int outRate, bool compensate) {
    AVChannelLayout in, out;
    av_channel_layout_default(&in, inChannels);
    av_channel_layout_default(&out, outChannels);
    SwrContext* swr = nullptr;
    int ret = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, outRate, &in, AV_SAMPLE_FMT_S16, inRate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (ret < 0 || !swr) return nullptr;
    // Drift compensation needs the resampling engine even at equal rates.
    if ((compensate && av_opt_set_int(swr, "swr_flags", SWR_FLAG_RESAMPLE, 0) < 0) || swr_init(swr) < 0) swr_free(&swr);
    return swr;
}

// The pass log is a file of this run's own: written by the first pass, read
// by the second.
void FailPassLog(const char* name, bool reading) {
    // Has to be called straight after the failing call, before anything else can change errno.
    const int code = AVERROR(errno);
    EngineFail(reading ? EngineCauseKind::CannotOpenSource : EngineCauseKind::CannotWriteOutput, code, name, "pass log",
               "%s: %s\n", name, strerror(errno));
}

// Returns 0 at once when neither pass flag is set. The log's name carries the output's position
// among all outputs, so the second pass finds its logs only if it lists the outputs in the same
// order as the first.
int OpenPassLog(OutputStream* ost, int tableIndex) {
    AVCodecContext* enc = ost->enc;
    if (!(enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2))) return 0;
    char name[1024];
    snprintf(name, sizeof name, "%s-%d.log", S.passLogFileName ? S.passLogFileName->c_str() : "corvane2pass",
             tableIndex);
    // The H.264 encoder keeps its statistics in a file of its own making;
    // it is given the same name, and the second pass finds it there.
    if (ost->encoder && strncmp(ost->encoder->name, "libx264", 7) == 0) {
        // Checked here so that a missing first-pass log is reported under its own name instead of
        // as an encoder that refused to open.
        if (enc->flags & AV_CODEC_FLAG_PASS2 && access(name, R_OK) != 0) {
            FailPassLog(name, true);
            return kSetupError;
        }
        // Goes into the private options, which OpenEncoder copies; this therefore has to happen
        // before the encoder is opened.
        return EngineCheck(av_dict_set(&ost->setup->privateOptions, "stats", name, 0), "pass log") < 0 ? kSetupError
                                                                                                        : 0;
    }
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
        // Stays open for the whole run and is closed by the destructor of OutputStream.
        ost->passLog = fopen(name, "w");
        if (!ost->passLog) {
            FailPassLog(name, false);
            return kSetupError;
        }
        return 0;
    }
    FILE* f = fopen(name, "r");
    if (!f) {
        FailPassLog(name, true);
        return kSetupError;
    }
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
        // Reported before fclose, which could replace the errno that explains the failure.
        FailPassLog(name, true);
        fclose(f);
        return kSetupError;
    }
    // Allocated with av_malloc because the buffer ends up in stats_in, which the destructor of
    // OutputStream releases with av_freep. The extra byte holds the terminator.
    char* logbuffer = static_cast<char*>(av_malloc(static_cast<size_t>(size) + 1));
    if (!logbuffer) {
        fclose(f);
        EngineFail(EngineCauseKind::Internal, AVERROR(ENOMEM), name, "pass log", "Could not allocate log buffer\n");
        return kSetupError;
    }
    // The count really read replaces the measured size, so the terminator follows the data even
    // when fewer bytes arrive.
    size = static_cast<long>(fread(logbuffer, 1, static_cast<size_t>(size), f));
    fclose(f);
    logbuffer[size] = '\0';
    enc->stats_in = logbuffer;
    return 0;
}

// Describes the output stream from the source without opening a codec. Neither needsEncoding nor
// needsDecoding is set, so Setup opens no encoder for it, and no decoder on its account.
int SetupCopy(AVFormatContext* oc, OutputStream* ost, InputStream* ist) {
    const AVCodecParameters* dec = ist->stream->codecpar;
    AVCodecParameters* par = ost->stream->codecpar;
    // A tag already set on the context wins over the source's and skips the container check below.
    uint32_t requestedTag = ost->enc->codec_tag;
    if (EngineCheck(avcodec_parameters_copy(par, dec), "stream copy parameters") < 0) return kResourceError;
    uint32_t tag = requestedTag;
    if (!tag) {
        // Keep the source's tag only where the container accepts it for this codec.
        const AVCodecTag* const* table = oc->oformat->codec_tag;
        tag = dec->codec_tag;
        // The source's tag goes only if the container reads it as another codec and also has a tag
        // of its own for this one; 0 then leaves the choice to the muxer. If the container knows
        // no tag for the codec, the source's is kept.
        if (table && av_codec_get_id(table, dec->codec_tag) != dec->codec_id) {
            unsigned int known = 0;
            if (av_codec_get_tag2(table, dec->codec_id, &known)) tag = 0;
        }
    }
    par->codec_tag = tag;
    ost->stream->time_base = ist->stream->time_base;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (par->block_align == 1 && par->codec_id == AV_CODEC_ID_MP3) par->block_align = 0;
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Copied pictures are not turned here, so the player must still be told.
        size_t size = 0;
        const uint8_t* matrix = av_stream_get_side_data(ist->stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix) {
            uint8_t* copy = av_stream_new_side_data(ost->stream, AV_PKT_DATA_DISPLAYMATRIX, size);
            if (!copy) return EngineCheck(AVERROR(ENOMEM), "display matrix") < 0 ? kResourceError : 0;
            memcpy(copy, matrix, size);
        }
        ost->stream->avg_frame_rate = ist->stream->avg_frame_rate;
        ost->stream->r_frame_rate = ist->stream->r_frame_rate;
        ost->stream->sample_aspect_ratio = ist->stream->sample_aspect_ratio;
        RaiseBitBufferSize(par->width, par->height);
    }
    // Copies the parameters back into the context, since later steps read type and size from
    // ost->enc for copied streams too.
    return EngineCheck(avcodec_parameters_to_context(ost->enc, par), "stream copy parameters") < 0 ? kResourceError : 0;
}

int SetupAudioEncoding(OutputStream* ost, InputStream* ist) {
    AVCodecContext* enc = ost->enc;
    AVCodecContext* dec = ist->dec;
    // Elements are single bytes, so counts in this FIFO are bytes, not samples. 262144 is only the
    // starting size, as it grows on demand.
    ost->audioFifo = av_fifo_alloc2(262144, 1, AV_FIFO_FLAG_AUTO_GROW);
    if (!ost->audioFifo) return EngineCheck(AVERROR(ENOMEM), "audio buffer") < 0 ? kResourceError : 0;

    // A container may not state channels or rate before decoding; the encoder's values then stand
    // in, which makes the two sides equal below.
    int decChannels = dec->ch_layout.nb_channels > 0 ? dec->ch_layout.nb_channels : enc->ch_layout.nb_channels;
    int decRate = dec->sample_rate > 0 ? dec->sample_rate : enc->sample_rate;
    int encChannels = enc->ch_layout.nb_channels;
    ist->s16Channels = decChannels;
    ist->s16Rate = decRate;

    // Three cases. Equal channels and rate need no resampler. AC-3 5.1 to stereo sets s16Channels
    // to 2, and a resampler is added only if the rates differ. Any other difference, say AAC 5.1
    // to stereo, goes through the resampler for both channels and rate.
    if (encChannels == decChannels && enc->sample_rate == decRate) {
        ost->audio_resample = false;
    } else if (encChannels != decChannels && AudioDecoderDownmixes(dec->codec_id)) {
        ist->s16Channels = encChannels;
        ost->audio_resample = enc->sample_rate != decRate;
    } else {
        ost->audio_resample = true;
    }
    // Sync methods above 1 stretch or squeeze the sound to follow the clock, which takes a
    // resampler even between equal formats.
    if (S.audioSyncMethod > 1) ost->audio_resample = true;

    if (ost->audio_resample) {
        ost->resampler =
            MakeS16Resampler(ist->s16Channels, ist->s16Rate, encChannels, enc->sample_rate, S.audioSyncMethod > 1);
        if (!ost->resampler) {
            EngineFailOnOutput(EngineCauseKind::Internal, 0, nullptr, "resampler", "Can't resample.  Aborting.\n");
            return kSetupError;
        }
    }
    ost->needsEncoding = true;
    ist->needsDecoding = true;
    return 0;
}

int SetupVideoEncoding(OutputStream* ost, InputStream* ist) {
    AVCodecContext* enc = ost->enc;
    AVCodecContext* dec = ist->dec;
    ost->cropEnabled = (S.cropTop + S.cropBottom + S.cropLeft + S.cropRight) != 0;
    ost->padEnabled = (S.padTop + S.padBottom + S.padLeft + S.padRight) != 0;
    int decWidth = 0, decHeight = 0;
    // Crop, pad and scale are all reckoned on the picture as shown, so the decoded size is first
    // put through the stream's rotation.
    OrientedSize(ist, dec->width, dec->height, &decWidth, &decHeight);
    // Scaling is needed only if cropping and padding alone do not give the encoder's size, or if
    // the pixel format differs. A 1920x1080 source cropped by 140 at top and bottom for a 1920x800
    // encoder in the same format needs none.
    ost->needsScaling = enc->width != decWidth - (S.cropLeft + S.cropRight) + (S.padLeft + S.padRight) ||
                        enc->height != decHeight - (S.cropTop + S.cropBottom) + (S.padTop + S.padBottom) ||
                        enc->pix_fmt != dec->pix_fmt;
    if (ost->cropEnabled) {
        ost->cropTopBand = S.cropTop;
        ost->cropLeftBand = S.cropLeft;
    }
    if (ost->padEnabled) {
        ost->padTopBand = S.padTop;
        ost->padBottomBand = S.padBottom;
        ost->padLeftBand = S.padLeft;
        ost->padRightBand = S.padRight;
    }
    ost->scalerSrcWidth = decWidth;
    ost->scalerSrcHeight = decHeight;
    ost->scalerSrcFormat = dec->pix_fmt;
    if (ost->padEnabled || ost->needsScaling) {
        // Has the encoder's format and full size, pad bands included. An unset pixel format or an
        // empty size counts as a failure here, before av_frame_get_buffer is asked.
        ost->scratchPicture = av_frame_alloc();
        bool ok = ost->scratchPicture != nullptr;
        if (ok) {
            ost->scratchPicture->format = enc->pix_fmt;
            ost->scratchPicture->width = enc->width;
            ost->scratchPicture->height = enc->height;
            ok = enc->pix_fmt >= 0 && enc->width > 0 && enc->height > 0 &&
                 av_frame_get_buffer(ost->scratchPicture, 0) >= 0;
        }
        if (!ok) {
            if (ost->needsScaling) {
                EngineFail(EngineCauseKind::Internal, AVERROR(ENOMEM), nullptr, "picture",
                           "Cannot allocate temp picture, check pix fmt\n");
                return kSetupError;
            }
            EngineCheck(AVERROR(ENOMEM), "picture");
            return kResourceError;
        }
    }
    if (ost->needsScaling) {
        int64_t flags = S.scalerFlags;
        // The holder always has the option; a failed read keeps the default.
        if (S.scalerOptions) av_opt_get_int(S.scalerOptions, "sws_flags", 0, &flags);
        // Written back to the shared state, so a value from the option holder replaces the earlier
        // flags for later outputs as well.
        S.scalerFlags = static_cast<int32_t>(flags);
        int srcW = decWidth - S.cropLeft - S.cropRight;
        int srcH = decHeight - S.cropTop - S.cropBottom;
        // A source whose picture format is only known once decoded, or that
        // is turned through another format, gets its scaler with the first
        // picture.
        if (dec->pix_fmt != AV_PIX_FMT_NONE && srcW > 0 && srcH > 0 && (ist->rotation == 0 && !ist->mirrored)) {
            // The target is the area inside the pad bands: a 1280x720 encoder with 90 lines of
            // padding above and below gets a scaler to 1280x540.
            ost->scaler = sws_getContext(srcW, srcH, dec->pix_fmt, enc->width - S.padLeft - S.padRight,
                                         enc->height - S.padTop - S.padBottom, enc->pix_fmt, S.scalerFlags, nullptr,
                                         nullptr, nullptr);
            if (!ost->scaler) {
                EngineFail(EngineCauseKind::Internal, 0, nullptr, "scaler", "Cannot get resampling context\n");
                return kSetupError;
            }
        }
        ost->scalerSourceHeight = srcH;
    }
    ost->needsEncoding = true;
    ist->needsDecoding = true;
    return 0;
}

bool IsBitmapSubtitle(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    // An id without a descriptor counts as text.
    return d && (d->props & AV_CODEC_PROP_BITMAP_SUB);
}

// A container's own subtitle codec may be text while the source draws its
// subtitles (or the reverse); without a codec named by the user, take one of
// the source's kind that the container accepts.
void SetupSubtitleEncoding(AVFormatContext* oc, OutputStream* ost, InputStream* ist) {
    AVCodecContext* enc = ost->enc;
    const AVCodecID source = ist->stream->codecpar->codec_id;
    if (!ost->setup->codecNamed && enc->codec_id != AV_CODEC_ID_NONE &&
        IsBitmapSubtitle(enc->codec_id) != IsBitmapSubtitle(source)) {
        // The source's own codec first: nothing is lost when it can stay.
        const AVCodecID bitmap[] = {source, AV_CODEC_ID_DVD_SUBTITLE, AV_CODEC_ID_DVB_SUBTITLE};
        const AVCodecID text[] = {source, AV_CODEC_ID_ASS, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_MOV_TEXT,
                                  AV_CODEC_ID_WEBVTT};
        // Takes the first candidate that has an encoder and that the container definitely accepts;
        // an answer of "unknown" is negative and does not count. If none qualifies, the codec
        // chosen earlier stays.
        auto pick = [&](const AVCodecID* ids, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                const AVCodec* codec = avcodec_find_encoder(ids[i]);
                if (codec && avformat_query_codec(oc->oformat, ids[i], FF_COMPLIANCE_NORMAL) == 1) {
                    ost->setup->encoder = codec;
                    ost->setup->codec->codec_id = ids[i];
                    ApplyEncoderDefaults(*ost->setup);
                    ost->encoder = codec;
                    // Read again from the setup after the defaults are applied, so that ost->enc
                    // and the local enc both name the setup's current context.
                    ost->enc = enc = ost->setup->codec;
                    return;
                }
            }
        };
        if (IsBitmapSubtitle(source))
            pick(bitmap, sizeof bitmap / sizeof bitmap[0]);
        else
            pick(text, sizeof text / sizeof text[0]);
    }
    // Bitmap subtitles are placed on the source's canvas: the subtitle
    // stream's own size, else the picture's of the same file, else a DVD's.
    if (!enc->width) {
        int w = ist->dec->width, h = ist->dec->height;
        const AVFormatContext* ic = S.inputFiles[ist->fileIndex];
        for (unsigned i = 0; (w <= 0 || h <= 0) && i < ic->nb_streams; ++i) {
            const AVCodecParameters* par = ic->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->width > 0) {
                w = par->width;
                h = par->height;
            }
        }
        enc->width = w > 0 ? w : 720;
        enc->height = h > 0 ? h : 576;
    }
    ost->needsEncoding = true;
    ist->needsDecoding = true;
}

// The order matters. Sample format, channel layout, private options and thread count have to be in
// place before avcodec_open2 reads them. Extradata, codec parameters and time base are taken only
// afterwards, because opening can fill or change them.
int OpenEncoder(OutputStream* ost) {
    AVCodecContext* enc = ost->enc;
    // A setup marked unknownCodec gets no substitute: the lookup by id is skipped as well, and the
    // failure names the codec that was asked for.
    const AVCodec* codec = ost->setup->unknownCodec ? nullptr : ost->encoder;
    if (!codec && !ost->setup->unknownCodec && enc->codec_id != AV_CODEC_ID_NONE)
        codec = avcodec_find_encoder(enc->codec_id);
    if (!codec) {
        // The name the person's settings asked for, else the container's own codec.
        const std::string wanted = !ost->setup->codecName.empty() ? ost->setup->codecName
                                                                   : std::string(avcodec_get_name(enc->codec_id));
        EngineFail(EngineCauseKind::NoEncoder, AVERROR_ENCODER_NOT_FOUND, S.outputFiles[ost->fileIndex]->url,
                   wanted.c_str(), "Unsupported codec for output stream #%d.%d\n", ost->fileIndex, ost->streamIndex);
        return kSetupError;
    }
    ost->encoder = codec;
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
        enc->sample_fmt = ChooseSampleFormat(codec);
        ChooseChannelLayout(enc, codec);
    }
    if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE && ost->syncSource && ost->syncSource->dec &&
        ost->syncSource->dec->subtitle_header && !enc->subtitle_header) {
        const AVCodecContext* dec = ost->syncSource->dec;
        enc->subtitle_header = static_cast<uint8_t*>(av_mallocz(dec->subtitle_header_size + 1));
        if (!enc->subtitle_header) return EngineCheck(AVERROR(ENOMEM), "subtitle header") < 0 ? kResourceError : 0;
        memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
        enc->subtitle_header_size = dec->subtitle_header_size;
    }
    AVDictionary* opts = nullptr;
    // Works on a copy because avcodec_open2 removes the entries it recognises; the setup keeps its
    // own.
    if (EngineCheck(av_dict_copy(&opts, ost->setup->privateOptions, 0), "encoder options") < 0) {
        av_dict_free(&opts);
        return kResourceError;
    }
    // CAVLC is the Baseline profile's coder. The H.264 encoder of old
    // defaulted to no B-frames and no 8x8 transforms, so asking for it gave a
    // Baseline stream; today's defaults need the profile said outright.
    if (strncmp(codec->name, "libx264", 7) == 0 && !av_dict_get(opts, "profile", nullptr, 0)) {
        const AVDictionaryEntry* coder = av_dict_get(opts, "coder", nullptr, 0);
        if (coder && (strcmp(coder->value, "0") == 0 || strcmp(coder->value, "cavlc") == 0) &&
            EngineCheck(av_dict_set(&opts, "profile", "baseline", 0), "encoder options") < 0) {
            av_dict_free(&opts);
            return kResourceError;
        }
    }
    // Until here thread_count holds the cores asked for, and from here on the threads to start: 4
    // cores become 12 for x264 and 5 for a frame-threaded codec. Doing this twice on one context
    // would multiply again.
    enc->thread_count = CodecThreadCount(codec, enc->thread_count);
    int ret = avcodec_open2(enc, codec, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        EngineFail(EngineCauseKind::EncoderRefused, ret, S.outputFiles[ost->fileIndex]->url, codec->name,
                   "Error while opening codec for output stream #%d.%d - maybe incorrect parameters such as bit_rate, "
                   "rate, width or height\n",
                   ost->fileIndex, ost->streamIndex);
        return kSetupError;
    }
    // This encoder writes its own profile-and-level mark whatever it was
    // asked; a level the user set must be the one players read.
    if (strcmp(codec->name, "libxvid") == 0 && enc->level > 0 && enc->level <= 6) {
        ost->mpeg4LevelByte = static_cast<uint8_t>(enc->level);
        // Has to come before the parameters are copied to the stream, so that the muxer writes the
        // header with the corrected level.
        SetMpeg4Level(enc->extradata, enc->extradata_size, ost->mpeg4LevelByte);
    }
    // Feeds the "global headers" figure and the overhead of the final report.
    S.extraSize += enc->extradata_size;

    if (EngineCheck(avcodec_parameters_from_context(ost->stream->codecpar, enc), "encoder parameters") < 0)
        return kResourceError;
    ost->stream->time_base = enc->time_base;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
        ost->stream->avg_frame_rate = enc->framerate;
        ost->stream->sample_aspect_ratio = enc->sample_aspect_ratio;
    }
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (enc->sample_fmt != AV_SAMPLE_FMT_S16) {
            // Changes the sample format only; layout and rate are the same on both sides. For an
            // encoder that takes S16 toEncoder stays unset.
            int ret = swr_alloc_set_opts2(&ost->toEncoder, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                          &enc->ch_layout, AV_SAMPLE_FMT_S16, enc->sample_rate, 0, nullptr);
            if (ret >= 0) ret = swr_init(ost->toEncoder);
            if (EngineCheck(ret, "sample format converter") < 0) return kResourceError;
        }
        ost->encodeFrame = av_frame_alloc();
        if (!ost->encodeFrame) return EngineCheck(AVERROR(ENOMEM), "audio frame") < 0 ? kResourceError : 0;
    }
    return 0;
}

// Links the filters so that each takes the parameters and time base the one before it puts out,
// and then gives the last one's to the stream. Needs the stream described already and has to run
// before the header is written, because the header is made from the result.
int InitBitstreamFilters(OutputStream* ost, const BitstreamFilterChain& chain) {
    AVCodecParameters* par = ost->stream->codecpar;
    AVRational tb = ost->stream->time_base;
    for (const AVBitStreamFilter* f : chain) {
        AVBSFContext* ctx = nullptr;
        if (EngineCheck(av_bsf_alloc(f, &ctx), f->name) < 0) return kResourceError;
        // Stored before anything else can fail, so the destructor of OutputStream frees it on
        // every early return.
        ost->filters.push_back(ctx);
        if (EngineCheck(avcodec_parameters_copy(ctx->par_in, par), f->name) < 0) return kResourceError;
        ctx->time_base_in = tb;
        if (int ret = av_bsf_init(ctx); ret < 0) {
            EngineFail(EngineCauseKind::BadArguments, ret, nullptr, f->name, "Error initializing bitstream filter: %s\n",
                       f->name);
            return kSetupError;
        }
        par = ctx->par_out;
        tb = ctx->time_base_out;
    }
    if (!ost->filters.empty()) {
        if (EngineCheck(avcodec_parameters_copy(ost->stream->codecpar, par), "bitstream filter") < 0)
            return kResourceError;
        ost->stream->time_base = tb;
    }
    return 0;
}

void CopyMetadataMap(AVFormatContext* out, const AVFormatContext* in) {
    // Only these keys are carried over. One the input lacks leaves the output's value alone; one
    // it has replaces it. A failed set does not stop the others.
    for (const char* key : {"title", "author", "artist", "copyright", "comment", "album", "date", "track", "genre"}) {
        const AVDictionaryEntry* e = av_dict_get(in->metadata, key, nullptr, 0);
        if (e) EngineCheck(av_dict_set(&out->metadata, key, e->value, 0), "metadata map");
    }
}

// Encoders stop at the asked duration rather than where the packet that
// crossed it happened to end.
void SetRecordingLimit(OutputStream* ost) {
    if (S.recordingTime <= 0 || !ost->needsEncoding) return;
    double seconds = S.recordingTime * 0.000001;
    // The limit is in the encoder's own units, ticks of its time base for video and samples for
    // audio: 10 s are 250 at 1/25 and 480000 at 48000 Hz. Copied streams get none and stop through
    // the time check in MainLoop.
    if (ost->enc->codec_type == AVMEDIA_TYPE_VIDEO)
        ost->limitPosition = llrint(seconds / av_q2d(ost->enc->time_base));
    else if (ost->enc->codec_type == AVMEDIA_TYPE_AUDIO)
        ost->limitPosition = llrint(seconds * ost->enc->sample_rate);
}

// The first input file that still has an unused stream of the type gives
// it; among several there, the one the library judges the main one (a
// multi-rate file declares streams that carry nothing), else the first.
int FirstUnusedStream(const Tables& t, AVFormatContext** inputFiles, AVMediaType type) {
    for (size_t f = 0; f < t.files.size(); ++f) {
        const InputFileState& file = t.files[f];
        int first = -1, count = 0;
        for (int k = 0; k < file.streamCount; ++k) {
            const InputStream* ist = t.inputs[file.firstStream + k].get();
            // A stream still marked ignored has not been taken by any output; Setup clears the
            // mark when it binds one.
            if (ist->ignored && ist->stream->codecpar->codec_type == type && !IsAttachedPicture(ist->stream)) {
                if (first < 0) first = file.firstStream + k;
                ++count;
            }
        }
        if (first < 0) continue;
        if (count > 1) {
            int best = av_find_best_stream(inputFiles[f], type, -1, -1, nullptr, 0);
            // The library answers with an index inside the file and knows nothing of bindings, so
            // its choice is dropped if it is taken already or is cover art. The result is an index
            // into t.inputs, hence firstStream is added.
            if (best >= 0 && best < file.streamCount && t.inputs[file.firstStream + best]->ignored &&
                !IsAttachedPicture(t.inputs[file.firstStream + best]->stream))
                return file.firstStream + best;
        }
        return first;
    }
    return -1;
}

int Setup(Tables& t, AVFormatContext** outputFiles, int nbOut, AVFormatContext** inputFiles, int nbIn,
          const StreamMap* maps, int nbMaps) {
    // 1. input tables
    t.files.resize(nbIn);
    for (int i = 0; i < nbIn; ++i) {
        AVFormatContext* ic = inputFiles[i];
        t.files[i].firstStream = static_cast<int>(t.inputs.size());
        t.files[i].streamCount = static_cast<int>(ic->nb_streams);
        InputFileSetup& fileSetup = S.inputSetups[i];
        // Enlarged to one entry per stream. Entries that already hold a context keep it, along
        // with whatever options were set on it.
        if (fileSetup.streams.size() < ic->nb_streams) fileSetup.streams.resize(ic->nb_streams);
        for (unsigned k = 0; k < ic->nb_streams; ++k) {
            InputStreamSetup& ss = fileSetup.streams[k];
            AVStream* st = ic->streams[k];
            if (!ss.codec) {
                // A stream without a decoder still gets a context here. The lack is an error only
                // in step 10, and only if an output needs that stream decoded.
                ss.codec = avcodec_alloc_context3(avcodec_find_decoder(st->codecpar->codec_id));
                if (!ss.codec) return EngineCheck(AVERROR(ENOMEM), "decoder context") < 0 ? kResourceError : 0;
                if (EngineCheck(avcodec_parameters_to_context(ss.codec, st->codecpar), "decoder parameters") < 0)
                    return kResourceError;
                ss.codec->pkt_timebase = st->time_base;
                ss.codec->thread_count = S.threadCount;
            }
            auto ist = std::make_unique<InputStream>();
            ist->fileIndex = i;
            ist->streamIndex = static_cast<int>(k);
            ist->stream = st;
            // Borrowed: the context belongs to the setup, and InputStream does not free it.
            ist->dec = ss.codec;
            if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ist->rotation = DisplayRotation(st, &ist->mirrored);
            ist->rateEmulation = ss.rateEmulation;
            if (ist->rateEmulation) {
                ist->emulationStart = av_gettime();
                ist->emulationFrames = 0;
            }
            t.inputs.push_back(std::move(ist));
        }
    }

    // 2. output stream count
    int nbOst = 0;
    for (int i = 0; i < nbOut; ++i) {
        if (outputFiles[i]->nb_streams == 0) {
            EngineFail(EngineCauseKind::BadArguments, 0, outputFiles[i]->url, nullptr,
                       "Output file does not contain any stream\n");
            return kSetupError;
        }
        nbOst += static_cast<int>(outputFiles[i]->nb_streams);
    }

    // 3. map checks
    if (nbMaps > 0 && nbMaps != nbOst) {
        EngineFail(EngineCauseKind::BadArguments, 0, nullptr, "map",
                   "Number of stream maps must match number of output streams\n");
        return kSetupError;
    }
    for (int i = 0; i < nbMaps; ++i) {
        const StreamMap& m = maps[i];
        if (m.fileIndex < 0 || m.fileIndex >= nbIn || m.streamIndex < 0 ||
            m.streamIndex >= t.files[m.fileIndex].streamCount) {
            EngineFail(EngineCauseKind::BadArguments, 0, nullptr, "map", "Could not find input stream #%d.%d\n",
                       m.fileIndex, m.streamIndex);
            return kSetupError;
        }
        if (m.syncFileIndex < 0 || m.syncFileIndex >= nbIn || m.syncStreamIndex < 0 ||
            m.syncStreamIndex >= t.files[m.syncFileIndex].streamCount) {
            EngineFail(EngineCauseKind::BadArguments, 0, nullptr, "map", "Could not find sync stream #%d.%d\n",
                       m.syncFileIndex, m.syncStreamIndex);
            return kSetupError;
        }
    }

    // 4. output table and binding
    int n = 0;
    for (int i = 0; i < nbOut; ++i) {
        AVFormatContext* oc = outputFiles[i];
        // n counts outputs across all files, the order in which maps are listed: with two streams
        // in the first file, the second file's first stream uses maps[2].
        for (unsigned k = 0; k < oc->nb_streams && k < static_cast<unsigned>(kMaxFiles); ++k, ++n) {
            auto ost = std::make_unique<OutputStream>();
            ost->fileIndex = i;
            ost->streamIndex = static_cast<int>(k);
            ost->stream = oc->streams[k];
            ost->setup = &S.outputSetups[i].streams[k];
            ost->enc = ost->setup->codec;
            ost->encoder = ost->setup->encoder;
            if (!ost->enc) return EngineCheck(AVERROR(ENOMEM), "encoder context") < 0 ? kResourceError : 0;
            AVMediaType type = ost->enc->codec_type;
            if (nbMaps > 0) {
                const StreamMap& m = maps[n];
                ost->source = t.files[m.fileIndex].firstStream + m.streamIndex;
                if (t.inputs[ost->source]->stream->codecpar->codec_type != type) {
                    EngineFail(EngineCauseKind::BadArguments, 0, nullptr, "map",
                               "Codec type mismatch for mapping #%d.%d -> #%d.%d\n", m.fileIndex, m.streamIndex, i,
                               static_cast<int>(k));
                    return kSetupError;
                }
                ost->syncSource = t.inputs[t.files[m.syncFileIndex].firstStream + m.syncStreamIndex].get();
            } else {
                int found = FirstUnusedStream(t, inputFiles, type);
                if (found < 0) {
                    // Every stream of the type is taken, so one is shared, as when two output
                    // files are made from one video. With no break in the loop, the last match is
                    // the one used.
                    for (size_t j = 0; j < t.inputs.size(); ++j)
                        if (t.inputs[j]->stream->codecpar->codec_type == type &&
                            !IsAttachedPicture(t.inputs[j]->stream))
                            found = static_cast<int>(j);
                }
                if (found < 0) {
                    EngineFail(EngineCauseKind::BadArguments, 0, outputFiles[i]->url, nullptr,
                               "Could not find input stream matching output stream #%d.%d\n", i, static_cast<int>(k));
                    return kSetupError;
                }
                ost->source = found;
                ost->syncSource = t.inputs[found].get();
            }
            // Besides marking the stream as taken, this lets DispatchPacket pass its packets on;
            // those of streams left ignored are dropped there.
            t.inputs[ost->source]->ignored = false;
            t.osts.push_back(ost.get());
            t.outputs.push_back(std::move(ost));
        }
    }

    // 5. codec parameters
    for (size_t idx = 0; idx < t.osts.size(); ++idx) {
        OutputStream* ost = t.osts[idx];
        InputStream* ist = t.inputs[ost->source].get();
        AVFormatContext* oc = outputFiles[ost->fileIndex];
        // A language already set on the output is kept; the source's only fills the gap.
        if (!av_dict_get(ost->stream->metadata, "language", nullptr, 0)) {
            const AVDictionaryEntry* lang = av_dict_get(ist->stream->metadata, "language", nullptr, 0);
            if (lang) EngineCheck(av_dict_set(&ost->stream->metadata, "language", lang->value, 0), "stream language");
        }
        int ret = 0;
        if (ost->setup->streamCopy) {
            ret = SetupCopy(oc, ost, ist);
        } else {
            switch (ost->enc->codec_type) {
                case AVMEDIA_TYPE_AUDIO:
                    ret = SetupAudioEncoding(ost, ist);
                    break;
                case AVMEDIA_TYPE_VIDEO:
                    ret = SetupVideoEncoding(ost, ist);
                    break;
                case AVMEDIA_TYPE_SUBTITLE:
                    SetupSubtitleEncoding(oc, ost, ist);
                    break;
                default:
                    break;
            }
            // The pass log has to be ready before step 9, since the encoder reads its statistics
            // or their file name when it opens.
            if (ret == 0 && ost->needsEncoding) ret = OpenPassLog(ost, static_cast<int>(idx));
            if (ret == 0 &&
                EngineCheck(avcodec_parameters_from_context(ost->stream->codecpar, ost->enc), "encoder parameters") < 0)
                ret = kResourceError;
        }
        if (ret) return ret;
        if (ost->enc->codec_type == AVMEDIA_TYPE_VIDEO) RaiseBitBufferSize(ost->enc->width, ost->enc->height);
    }

    // Where pictures are turned: at whichever end has fewer pixels, after
    // each output's scaling or once as decoded. As decoded also when an
    // output crops (its bands are of the picture as shown) or cannot turn
    // its own format.
    const bool cropping = (S.cropTop + S.cropBottom + S.cropLeft + S.cropRight) != 0;
    // Two loops, because one output can force the turn for every output of the same input, and a
    // later one may do so. Only when all have been asked does the second loop hand the turn to the
    // outputs.
    for (OutputStream* ost : t.osts) {
        InputStream* ist = t.inputs[ost->source].get();
        if (!ost->needsEncoding || ost->enc->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        if (ist->rotation == 0 && !ist->mirrored) continue;
        const int64_t outPixels = static_cast<int64_t>(ost->enc->width - S.padLeft - S.padRight) *
                                  (ost->enc->height - S.padTop - S.padBottom);
        const int64_t inPixels = static_cast<int64_t>(ist->dec->width) * ist->dec->height;
        // A 1920x1080 source has 2,073,600 pixels; scaled to 640x360 it has 230,400 and is turned
        // after scaling. An output larger than the source has it turned as decoded.
        if (cropping || !CanOrient(ost->enc->pix_fmt, ist->rotation) || outPixels > inPixels) ist->orientAtInput = true;
    }
    for (OutputStream* ost : t.osts) {
        InputStream* ist = t.inputs[ost->source].get();
        if (!ost->needsEncoding || ost->enc->codec_type != AVMEDIA_TYPE_VIDEO || ist->orientAtInput) continue;
        ost->turn = ist->rotation;
        ost->turnMirror = ist->mirrored;
    }

    // 7. output descriptions
    for (int i = 0; i < nbOut; ++i) av_dump_format(outputFiles[i], i, outputFiles[i]->url, 1);

    // 8. mapping
    if (S.verbosity >= 0) {
        EnginePrintError("Stream mapping:\n");
        for (OutputStream* ost : t.osts) {
            InputStream* ist = t.inputs[ost->source].get();
            EnginePrintError("  Stream #%d.%d -> #%d.%d", ist->fileIndex, ist->streamIndex, ost->fileIndex,
                             ost->streamIndex);
            if (ost->syncSource != ist)
                EnginePrintError(" [sync #%d.%d]", ost->syncSource->fileIndex, ost->syncSource->streamIndex);
            EnginePrintError("\n");
        }
    }

    // 9. encoders
    for (OutputStream* ost : t.osts) {
        if (!ost->needsEncoding) continue;
        if (int ret = OpenEncoder(ost)) return ret;
    }

    // 10. decoders
    for (auto& ist : t.inputs) {
        if (!ist->needsDecoding) continue;
        const AVCodec* codec = avcodec_find_decoder(ist->dec->codec_id);
        if (!codec) {
            EngineFail(EngineCauseKind::NoDecoder, AVERROR_DECODER_NOT_FOUND, inputFiles[ist->fileIndex]->url,
                       avcodec_get_name(ist->dec->codec_id), "Unsupported codec (id=%d) for input stream #%d.%d\n",
                       ist->dec->codec_id, ist->fileIndex, ist->streamIndex);
            return kSetupError;
        }
        ist->dec->thread_count = CodecThreadCount(codec, ist->dec->thread_count);
        if (int ret = avcodec_open2(ist->dec, codec, nullptr); ret < 0) {
            EngineFail(EngineCauseKind::NoDecoder, ret, inputFiles[ist->fileIndex]->url, codec->name,
                       "Error while opening codec for input stream #%d.%d\n", ist->fileIndex, ist->streamIndex);
            return kSetupError;
        }
    }

    // 11. timestamps
    for (auto& ist : t.inputs) {
        const AVFormatContext* ic = inputFiles[ist->fileIndex];
        ist->currentPts = 0;
        ist->predictedPts = 0;
        ist->atStart = true;
        int64_t offset = S.inputTsOffsets[ist->fileIndex];
        // Known means that the offset exactly cancels the file's start time, so its packets should
        // begin near 0: a start of 1,400,000 with an offset of -1,400,000. Otherwise the
        // prediction is left unset, and DispatchPacket makes no jump check until there is one.
        bool known = (ic->start_time != AV_NOPTS_VALUE && offset == -ic->start_time) ||
                     (ic->start_time == AV_NOPTS_VALUE && offset == 0);
        if (!known) ist->predictedPts = AV_NOPTS_VALUE;
    }

    // 12. metadata maps
    for (int i = 0; i < S.metadataMapCount; ++i) {
        // Applied before the headers are written, as many containers store their tags there.
        const MetadataMap& m = S.metadataMaps[i];
        if (m.outputFile < 0 || m.outputFile >= nbOut) {
            EngineFail(EngineCauseKind::BadArguments, 0, nullptr, "map_meta_data",
                       "Invalid output file index %d map_meta_data(%d,%d)\n", m.outputFile, m.outputFile, m.inputFile);
            return kResourceError;
        }
        if (m.inputFile < 0 || m.inputFile >= nbIn) {
            EngineFail(EngineCauseKind::BadArguments, 0, nullptr, "map_meta_data",
                       "Invalid input file index %d map_meta_data(%d,%d)\n", m.inputFile, m.outputFile, m.inputFile);
            return kResourceError;
        }
        CopyMetadataMap(outputFiles[m.outputFile], inputFiles[m.inputFile]);
    }

    // 13. headers
    for (OutputStream* ost : t.osts) {
        if (int ret = InitBitstreamFilters(ost, S.streamBitstreamFilters[ost->fileIndex][ost->streamIndex])) return ret;
    }
    for (int i = 0; i < nbOut; ++i) {
        AVDictionary* opts = nullptr;
        // A copy again, as avformat_write_header also takes out the options it uses.
        int ret = EngineCheck(av_dict_copy(&opts, S.outputSetups[i].muxerOptions, 0), "muxer options");
        if (ret >= 0) ret = avformat_write_header(outputFiles[i], &opts);
        av_dict_free(&opts);
        if (ret < 0) {
            EngineFail(EngineCauseKind::CannotWriteOutput, ret, outputFiles[i]->url, nullptr,
                       "Could not write header for output file #%d (incorrect codec parameters ?)\n", i);
            return kResourceError;
        }
        // EndSequence writes a trailer only where this is set.
        S.outputSetups[i].headerWritten = true;
    }
    for (OutputStream* ost : t.osts) SetRecordingLimit(ost);

    // 14.
    S.timerStart = av_gettime();
    return 0;
}

// A write error stays in the AVIOContext, so checking now and then is enough to catch one from any
// earlier write. The first failing file is reported; outputs without a pb are passed over.
bool OutputFailed(AVFormatContext** outputFiles, int nbOut) {
    for (int i = 0; i < nbOut; ++i) {
        AVIOContext* pb = outputFiles[i]->pb;
        if (pb && pb->error < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE];
            av_strerror(pb->error, text, sizeof text);
            EngineFail(EngineCauseKind::CannotWriteOutput, pb->error, outputFiles[i]->url, nullptr,
                       "Error writing output file #%d: %s\n", i, text);
            return true;
        }
    }
    return false;
}

// One packet read from input file fileIndex: its clock kept in step and the
// packet decoded or copied. A packet that cannot be decoded is passed over.
void DispatchPacket(Tables& t, int fileIndex, AVPacket* pkt) {
    const InputFileState& file = t.files[fileIndex];
    // A demuxer can add streams while reading. They have no entry in the tables, so their packets
    // are dropped.
    if (pkt->stream_index >= file.streamCount) return;
    const int istIndex = file.firstStream + pkt->stream_index;
    InputStream* ist = t.inputs[istIndex].get();
    if (ist->ignored) return;
    const AVRational tb = ist->stream->time_base;
    const int64_t offset = S.inputTsOffsets[fileIndex];
    // The offset is in microseconds and is converted to the stream's clock: -1,400,000 becomes
    // -126,000 ticks at 1/90000.
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += av_rescale_q(offset, AV_TIME_BASE_Q, tb);
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += av_rescale_q(offset, AV_TIME_BASE_Q, tb);

    if (pkt->dts != AV_NOPTS_VALUE && ist->predictedPts != AV_NOPTS_VALUE) {
        const int64_t pktDts = av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
        const int64_t delta = pktDts - ist->predictedPts;
        const float threshold = S.dtsDeltaThreshold;
        // Before its first packet the stream's clock is only the expected
        // start; B-frame streams today begin with decoding timestamps below
        // it, which is no jump backwards.
        const bool backwards = ist->sawPacket && pktDts + 1 < ist->currentPts;
        // A jump is absorbed into the file's offset. With a threshold of 10 s, a prediction of 5 s
        // and a packet at 65 s, delta is 60 s: the offset drops by 60 s and the packet lands on 5
        // s. The offset is shared by the file's streams, so later packets of all of them move
        // together.
        if ((std::llabs(delta) > threshold * 1000000 || backwards) && !S.copyTimestamps) {
            S.inputTsOffsets[fileIndex] -= delta;
            if (S.verbosity > 2)
                EnginePrintError("timestamp discontinuity %" PRId64 ", new offset= %" PRId64 "\n", delta,
                                 S.inputTsOffsets[fileIndex]);
            // This packet was shifted by the old offset above, so the correction has to be applied
            // to it as well.
            pkt->dts -= av_rescale_q(delta, AV_TIME_BASE_Q, tb);
            if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= av_rescale_q(delta, AV_TIME_BASE_Q, tb);
        }
    }

    if (pkt->dts != AV_NOPTS_VALUE) ist->sawPacket = true;
    if (ProcessPacket(ist, istIndex, t.osts, pkt) < 0 && S.verbosity >= 0)
        EnginePrintError("Error while decoding stream #%d.%d\n", ist->fileIndex, ist->streamIndex);
}

void MainLoop(Tables& t, AVFormatContext** outputFiles, int nbOut, AVFormatContext** inputFiles, bool* writeFailed) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return;
    // Every way round the loop passes the stop check at its top and the
    // report and the host's pump at its end.
    while (true) {
        if (S.abortRequest.load()) {
            // Only leaves the loop. Transcode still runs EndSequence, so the pictures held back
            // are flushed and the files get their trailers.
            S.stoppedByRequest = true;
            break;
        }
        // A failure already lost the output: converting on would be wasted.
        if (S.cause.kind != EngineCauseKind::None) break;
        double ipts_min = 1e100;
        double opts_min = 1e100;
        int fileIndex = -1;

        if (!S.usingStdin && ReadKey() == 'q') break;

        bool limitReached = false;
        // Picks the file to read next: the one feeding the output that is furthest behind, which
        // keeps the outputs interleaved. With video at 4.0 s and sound at 3.2 s, the sound's file
        // is read. With inputSync the comparison uses the inputs' clocks instead.
        for (OutputStream* ost : t.osts) {
            InputStream* ist = t.inputs[ost->source].get();
            double opts;
            if (ReachedLimit(ost))  // waiting in the FIFO counts: nothing more is needed
                opts = S.recordingTime * 0.000001;
            else if (ost->enc->codec_type == AVMEDIA_TYPE_VIDEO)
                opts = ost->outputPosition * av_q2d(ost->enc->time_base);
            else
                opts = ost->muxTimestamp * av_q2d(ost->stream->time_base);
            double ipts = static_cast<double>(ist->currentPts);
            // Outputs whose input has ended no longer take part. Once that holds for all,
            // fileIndex stays -1 and the loop ends.
            if (!t.files[ist->fileIndex].atEof) {
                if (ipts < ipts_min) {
                    ipts_min = ipts;
                    if (S.inputSync) fileIndex = ist->fileIndex;
                }
                if (opts < opts_min) {
                    opts_min = opts;
                    if (!S.inputSync) fileIndex = ist->fileIndex;
                }
            }
            int type = ost->enc->codec_type;
            int slot = type == AVMEDIA_TYPE_VIDEO      ? kVideo
                       : type == AVMEDIA_TYPE_AUDIO    ? kAudio
                       : type == AVMEDIA_TYPE_SUBTITLE ? kSubtitle
                                                       : kData;
            // One output at its frame limit ends the loop for all of them.
            if (ost->framesOut >= S.maxFrames[slot]) limitReached = true;
        }
        if (limitReached || fileIndex < 0) break;
        // opts_min is the slowest output still being fed, so the loop goes on until each of these
        // has reached the recording time.
        if (S.recordingTime > 0 && opts_min >= S.recordingTime * 0.000001) break;
        // Only the first output file is measured, and before the next read, so the file can pass
        // the limit by what the last packet and the final flush add.
        if (S.fileSizeLimit != 0 && outputFiles[0]->pb && S.fileSizeLimit < avio_tell(outputFiles[0]->pb)) break;
        if (OutputFailed(outputFiles, nbOut)) {
            *writeFailed = true;
            break;
        }

        AVFormatContext* ic = inputFiles[fileIndex];
        if (av_read_frame(ic, pkt) < 0) {
            // Any read error counts as the end of this file; the others are read on unless the
            // shortest is to end the run.
            t.files[fileIndex].atEof = true;
            if (S.shortest) break;
        } else {
            if (S.packetDump) av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, S.hexDump, ic->streams[pkt->stream_index]);
            DispatchPacket(t, fileIndex, pkt);
            av_packet_unref(pkt);
        }
        ReportProgress(outputFiles, t.osts, false);
        if (S.pumpHook) S.pumpHook(S.pumpContext);
    }
    av_packet_free(&pkt);
}

// The order is fixed by where data is held back. Decoders are drained first, since their last
// pictures and samples still go to the encoders; then the encode pipelines are finished, which can
// write more packets; then come the trailers, and last the report, so that its size includes them.
void EndSequence(Tables& t, AVFormatContext** outputFiles, int nbOut) {
    for (size_t i = 0; i < t.inputs.size(); ++i) {
        InputStream* ist = t.inputs[i].get();
        if (ist->needsDecoding) ProcessPacket(ist, static_cast<int>(i), t.osts, nullptr);
    }
    for (OutputStream* ost : t.osts) {
        // A failure is recorded and the remaining outputs are still finished.
        if (int ret = FinishEncodePipeline(outputFiles[ost->fileIndex], ost, &S.videoSize); ret < 0)
            EngineFail(EngineCauseKind::Internal, ret, outputFiles[ost->fileIndex]->url,
                       ost->encoder ? ost->encoder->name : nullptr, "Video encoding failed\n");
    }
    for (int i = 0; i < nbOut; ++i) {
        if (!S.outputSetups[i].headerWritten) continue;
        // The trailer holds an MP4's index: without it the file is lost.
        if (int ret = av_write_trailer(outputFiles[i]); ret < 0) {
            char why[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(ret, why, sizeof why);
            EngineFail(EngineCauseKind::CannotWriteOutput, ret, outputFiles[i]->url, nullptr,
                       "Could not write the end of output file #%d: %s\n", i, why);
        }
    }
    ReportProgress(outputFiles, t.osts, true);
}

}  // namespace

InputStream::~InputStream() {
    swr_free(&toS16);
    sws_freeContext(orientScaler);
    av_frame_free(&orientConverted);
    av_frame_free(&orientedPicture);
    av_frame_free(&lastPicture);
}

// Frees what the run itself created. The encoder context belongs to the setup and stays, apart
// from the pass statistics attached to it; the setup therefore has to outlive the outputs.
OutputStream::~OutputStream() {
    if (passLog) fclose(passLog);
    av_fifo_freep2(&audioFifo);
    av_frame_free(&scratchPicture);
    av_frame_free(&encodeFrame);
    av_frame_free(&turnPicture);
    sws_freeContext(scaler);
    swr_free(&resampler);
    swr_free(&toEncoder);
    for (AVBSFContext*& f : filters) av_bsf_free(&f);
    if (enc) av_freep(&enc->stats_in);
}

int Transcode(AVFormatContext** outputFiles, int outputCount, AVFormatContext** inputFiles, int inputCount,
              const StreamMap* streamMaps, int streamMapCount) {
    // Local to the call, so every return releases the streams of this run through their
    // destructors.
    Tables t;
    int ret = Setup(t, outputFiles, outputCount, inputFiles, inputCount, streamMaps, streamMapCount);
    if (ret) {
        // Every setup failure names itself; this only keeps a forgotten one
        // from passing as a finished run.
        EngineRecordCause(EngineCauseKind::Internal, ret < 0 ? ret : 0, nullptr, "setup");
        return ret;
    }
    bool writeFailed = false;
    MainLoop(t, outputFiles, outputCount, inputFiles, &writeFailed);
    EndSequence(t, outputFiles, outputCount);
    // Checked once more because the flush and the trailers write too. After a failure found in the
    // loop it is skipped, so the same error is not reported twice.
    if (!writeFailed && OutputFailed(outputFiles, outputCount)) writeFailed = true;
    return writeFailed || S.cause.kind != EngineCauseKind::None ? AVERROR(EIO) : 0;
}

int64_t RoundToInt(double value) {
    // Rounds halves away from zero by adding a half and cutting: 2.5 gives 3 and -2.5 gives -3.
    // The value passes through a float, so whole numbers are exact only up to 2^24: 16,777,217
    // comes back as 16,777,216.
    float f = static_cast<float>(value);
    f = f < 0 ? f - 0.5f : f + 0.5f;
    // Damaged timestamps can ask for anything; the result stays a number.
    if (!(f == f)) return 0;
    // Tested before the cast, which is undefined for values outside the range. Half the limit is
    // returned so that a caller can still add to it without overflowing.
    if (f >= 9.2e18f) return INT64_MAX / 2;
    if (f <= -9.2e18f) return INT64_MIN / 2;
    return static_cast<int64_t>(f);
}

int ClampToInt(double value) {
    // True only for NaN. The comparisons then keep the cast within range; inside it the value is
    // cut toward zero, not rounded, so 2.9 gives 2.
    if (!(value == value)) return 0;
    if (value >= INT_MAX) return INT_MAX;
    if (value <= INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Seconds since the start of the segment on the clock of the sync source, which a map can make a
// different stream from the one that feeds the output. A currentPts of 12,000,000 with a startTime
// of 10,000,000 gives 2.0.
double SyncClockSeconds(const OutputStream* ost) {
    return static_cast<double>(ost->syncSource->currentPts - S.startTime) * 0.000001;
}

// Takes the mean squared error as a fraction of the squared peak and returns decibels: 0.001 gives
// 30. No error at all gives infinity, handled apart so that the logarithm of 0 is never taken.
double Psnr(double d) {
    if (d == 0) return INFINITY;
    return -10.0 * log(d) / log(10.0);
}
