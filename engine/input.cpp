// "-i": opens, probes and registers one input file, and carries its
// properties back into EngineState as defaults for the outputs.
#include <cstring>
#include <string>

#include "engine_state.h"
#include "generic_options.h"
#include "handlers.h"
#include "stream_facts.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

EngineState& S = engineState;

// Encoder names of older builds that today's libraries spell differently or
// provide through another encoder.
struct CodecAlias {
    const char* name;
    const char* current;
};
constexpr CodecAlias kEncoderAliases[] = {{"libfaac", "aac"}, {"mp3", "libmp3lame"}};

// Why a file no demuxer took was refused: AVERROR_EOF for an empty file,
// AVERROR_DEMUXER_NOT_FOUND when its content matches no format (whatever its
// name says), or the code of the open that failed.
int ClassifyUnreadable(const char* filename, int err) {
    AVIOContext* pb = nullptr;
    if (avio_open(&pb, filename, AVIO_FLAG_READ) < 0) return err;
    int64_t size = avio_size(pb);
    const AVInputFormat* fmt = nullptr;
    // Content only: the extension alone is what made the demuxer try.
    int ret = size == 0 ? AVERROR_EOF : av_probe_input_buffer2(pb, &fmt, "", nullptr, 0, 0);
    avio_closep(&pb);  // read only: nothing to lose on close
    if (size == 0) return AVERROR_EOF;
    return (ret < 0 || !fmt) ? AVERROR_DEMUXER_NOT_FOUND : err;
}

// The open parameters: meaningful only to demuxers that cannot learn them
// from the file (raw audio and video, capture devices); others ignore them.
AVDictionary* OpenParameters() {
    AVDictionary* d = nullptr;
    if (S.frameRate.num > 0 && S.frameRate.den > 0) {
        char rate[64];
        snprintf(rate, sizeof rate, "%d/%d", S.frameRate.num, S.frameRate.den);
        EngineCheck(av_dict_set(&d, "framerate", rate, 0), "open parameters");
    }
    if (S.audioSampleRate > 0) EngineCheck(av_dict_set_int(&d, "sample_rate", S.audioSampleRate, 0), "open parameters");
    if (S.audioChannels > 0) EngineCheck(av_dict_set_int(&d, "channels", S.audioChannels, 0), "open parameters");
    int w = S.frameWidth + S.padLeft + S.padRight;
    int h = S.frameHeight + S.padTop + S.padBottom;
    if (w > 0 && h > 0) {
        char size[64];
        snprintf(size, sizeof size, "%dx%d", w, h);
        EngineCheck(av_dict_set(&d, "video_size", size, 0), "open parameters");
    }
    if (S.framePixelFormat >= 0) {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(S.framePixelFormat));
        if (name) EngineCheck(av_dict_set(&d, "pixel_format", name, 0), "open parameters");
    }
    if (S.videoChannel) EngineCheck(av_dict_set_int(&d, "channel", S.videoChannel, 0), "open parameters");
    if (S.videoStandard) EngineCheck(av_dict_set(&d, "standard", S.videoStandard->c_str(), 0), "open parameters");
    if (S.loopInput) EngineCheck(av_dict_set_int(&d, "loop", S.loopInput, 0), "open parameters");
    return d;
}

void SetupVideoStream(AVFormatContext* ic, AVStream* st, InputStreamSetup& in, int index) {
    AVCodecParameters* par = st->codecpar;
    CopyGenericCodecOptions(in.codec, kVideo, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
    in.rateEmulation = S.rateEmulation;
    if (S.videoDisable)
        st->discard = AVDISCARD_ALL;
    else if (S.videoDiscard)
        st->discard = static_cast<AVDiscard>(S.videoDiscard);
    // Cover art gives the outputs nothing to follow: neither size nor rate.
    if (IsAttachedPicture(st)) return;

    // The outputs see the picture as a player shows it: turned, when the
    // file says so.
    const int rotation = DisplayRotation(st, nullptr);
    const bool turned = rotation == 90 || rotation == 270;
    S.frameWidth = turned ? par->height : par->width;
    S.frameHeight = turned ? par->width : par->height;
    S.frameSizeFromInput = true;
    // Containers and codecs each may carry the pixel shape; the library
    // knows which to trust.
    AVRational sar = av_guess_sample_aspect_ratio(ic, st, nullptr);
    double aspect = par->height ? av_q2d(sar) * par->width / par->height : 0.0;
    if (turned && aspect > 0) aspect = 1.0 / aspect;
    S.frameAspectRatio = static_cast<float>(aspect);
    S.framePixelFormat = par->format;
    if (S.meThreshold && in.codec) in.codec->export_side_data |= AV_CODEC_EXPORT_DATA_MVS;

    AVRational rfps = st->r_frame_rate;
    AVRational tb = av_stream_get_codec_timebase(st);
    if ((tb.den != rfps.num || tb.num != rfps.den) && S.verbosity >= 0) {
        double codecRate = tb.num ? static_cast<double>(tb.den) / tb.num : 0.0;
        double containerRate = rfps.den ? static_cast<double>(rfps.num) / rfps.den : 0.0;
        EnginePrintError(
            "\nSeems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f "
            "(%d/%d)\n",
            index, codecRate, tb.den, tb.num, containerRate, rfps.num, rfps.den);
    }
    // A variable-rate file's container rate counts ticks; the outputs get
    // the rate a person would name. Unknown keeps the current one rather
    // than handing the outputs a zero time base.
    const AVRational nominal = NominalFrameRate(st);
    if (nominal.num > 0) S.frameRate = nominal;
}

}  // namespace

const AVCodec* FindCodecObjectByName(const char* name, AVMediaType type, bool wantEncoder) {
    if (!name) return nullptr;
    const AVCodec* c = wantEncoder ? avcodec_find_encoder_by_name(name) : avcodec_find_decoder_by_name(name);
    if (!c && wantEncoder) {
        for (const auto& a : kEncoderAliases)
            if (strcmp(a.name, name) == 0) c = avcodec_find_encoder_by_name(a.current);
    }
    return c;
}

AVCodecID FindCodecByName(const char* name, AVMediaType type, bool wantEncoder) {
    if (!name) return AV_CODEC_ID_NONE;
    const AVCodec* c = FindCodecObjectByName(name, type, wantEncoder);
    if (!c) {
        EngineLog(nullptr, 0, "Unknown codec '%s'\n", name);
        return kUnresolvedCodec;
    }
    if (c->type != type) {
        EngineLog(nullptr, 0, "Invalid codec type '%s'\n", name);
        return kUnresolvedCodec;
    }
    return c->id;
}

void PrintOpenError(const char* filename, int code) {
    EngineRecordCause(code == AVERROR(ENOMEM) ? EngineCauseKind::Internal : EngineCauseKind::CannotOpenSource, code,
                      filename, nullptr);
    if (code == AVERROR(ENOENT)) {
        EnginePrintError("%s: no such file or directory\n", filename);
    } else if (code == AVERROR(EIO) || code == AVERROR_EOF) {
        EnginePrintError("%s: I/O error occured\nUsually that means that input file is truncated and/or corrupted.\n",
                         filename);
    } else if (code == AVERROR(ENOMEM)) {
        EnginePrintError("%s: memory allocation error occured\n", filename);
    } else if (code == AVERROR(EINVAL) || code == AVERROR_INVALIDDATA) {
        EnginePrintError("%s: Error while parsing header\n", filename);
    } else if (code == AVERROR(EDOM)) {
        EnginePrintError(
            "%s: Incorrect image filename syntax.\n"
            "Use '%%d' to specify the image number:\n"
            "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\n"
            "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.\n",
            filename);
    } else if (code == AVERROR_DEMUXER_NOT_FOUND || code == AVERROR(ENOSYS)) {
        EnginePrintError("%s: Unknown format\n", filename);
    } else {
        EnginePrintError("%s: Error while opening file\n", filename);
    }
}

void OpenInputFile(const char* arg) {
    std::string filename = strcmp(arg, "-") == 0 ? "pipe:" : arg;
    if (filename.rfind("pipe:", 0) == 0 || filename == "/dev/stdin") S.usingStdin = 1;
    if (S.inputCount >= kMaxFiles) {
        EngineFail(EngineCauseKind::BadArguments, 0, filename.c_str(), nullptr, "Too many input files, ignoring '%s'\n",
                   filename.c_str());
        return;
    }

    AVFormatContext* ic = avformat_alloc_context();
    if (!ic) {
        PrintOpenError(filename.c_str(), AVERROR(ENOMEM));
        return;
    }
    if (S.videoCodecName) {
        const AVCodec* c = FindCodecObjectByName(S.videoCodecName->c_str(), AVMEDIA_TYPE_VIDEO, false);
        if (FindCodecByName(S.videoCodecName->c_str(), AVMEDIA_TYPE_VIDEO, false) != kUnresolvedCodec && c) {
            ic->video_codec_id = c->id;
            ic->video_codec = c;
        }
    }
    if (S.pgmyuvCompat) ic->video_codec_id = AV_CODEC_ID_PGMYUV;
    if (S.audioCodecName) {
        const AVCodec* c = FindCodecObjectByName(S.audioCodecName->c_str(), AVMEDIA_TYPE_AUDIO, false);
        if (FindCodecByName(S.audioCodecName->c_str(), AVMEDIA_TYPE_AUDIO, false) != kUnresolvedCodec && c) {
            ic->audio_codec_id = c->id;
            ic->audio_codec = c;
        }
    }
    CopyGenericFormatOptions(ic, AV_OPT_FLAG_DECODING_PARAM);

    AVDictionary* params = OpenParameters();
    int err = avformat_open_input(&ic, filename.c_str(), S.forcedInputFormat, &params);
    av_dict_free(&params);
    if (err < 0) {
        // Today's library reports a file that no demuxer recognises as invalid
        // data; tell that apart from a damaged header of a known format.
        if (err == AVERROR_INVALIDDATA && !S.forcedInputFormat && !S.usingStdin)
            err = ClassifyUnreadable(filename.c_str(), err);
        PrintOpenError(filename.c_str(), err);
        return;
    }

    if (int ret = avformat_find_stream_info(ic, nullptr); ret < 0 && S.verbosity >= 0) {
        EngineFail(EngineCauseKind::CannotOpenSource, ret, filename.c_str(), nullptr,
                   "%s: could not find codec parameters\n", filename.c_str());
        avformat_close_input(&ic);
        return;
    }

    int64_t timestamp = S.startTime;
    if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;

    if (S.startTime != 0) {
        if (av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
            EnginePrintError("%s: could not seek to position %0.3f\n", filename.c_str(),
                             static_cast<double>(timestamp) / AV_TIME_BASE);
        S.startTime = 0;
    }

    InputFileSetup& setup = S.inputSetups[S.inputCount];
    setup.streams.assign(ic->nb_streams, InputStreamSetup{});
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        IdentifyCodecByTag(st);
        MendWrappedSampleRate(ic, st);
        InputStreamSetup& in = setup.streams[i];
        const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
        in.codec = avcodec_alloc_context3(decoder);
        if (in.codec) {
            EngineCheck(avcodec_parameters_to_context(in.codec, st->codecpar), "decoder parameters");
            in.codec->pkt_timebase = st->time_base;
            in.codec->thread_count = S.threadCount;
        }
        switch (st->codecpar->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                CopyGenericCodecOptions(in.codec, kAudio, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
                // A stream that does not declare its layout leaves the
                // current defaults rather than zero channels or zero Hz.
                if (st->codecpar->ch_layout.nb_channels > 0) S.audioChannels = st->codecpar->ch_layout.nb_channels;
                if (st->codecpar->sample_rate > 0) S.audioSampleRate = st->codecpar->sample_rate;
                if (S.audioDisable) st->discard = AVDISCARD_ALL;
                break;
            case AVMEDIA_TYPE_VIDEO:
                SetupVideoStream(ic, st, in, static_cast<int>(i));
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                if (S.subtitleDisable) st->discard = AVDISCARD_ALL;
                break;
            default:
                break;
        }
    }

    S.inputFiles[S.inputCount] = ic;
    S.inputTsOffsets[S.inputCount] = S.inputTsOffset - (S.copyTimestamps ? 0 : timestamp);

    if (S.verbosity >= 0) av_dump_format(ic, S.inputCount, filename.c_str(), 0);

    S.inputCount++;
    S.forcedInputFormat = nullptr;
    S.forcedOutputFormat = nullptr;
    S.videoChannel = 0;
    S.rateEmulation = 0;
}
