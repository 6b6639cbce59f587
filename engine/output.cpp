// Output files: every word that is not an option names one. The pending
// stream options are consumed by the streams created here.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "engine_state.h"
#include "generic_options.h"
#include "handlers.h"
#include "stream_facts.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Builds a muxer context for one output name, adds its streams, opens its bytes and registers it
// in the shared state S. OpenOutputFile drives the work: it picks a format, decides which media
// types to carry and calls the New...Stream functions. Those go through AddStream and, unless the
// stream is copied, ResolveEncoder, filling the slot S.outputSetups[index].streams[n]. The file
// joins S.outputFiles only once every step has worked, so until then its index equals
// S.outputCount. A failure after streams may exist goes through DiscardOutput, which empties the
// slot for the next output.
EngineState& S = engineState;

// The setup slot of an output: a registered file, or the one being created.
int OutputIndexOf(AVFormatContext* oc) {
    // A file still being built is not in outputFiles yet, so the search falls through to
    // outputCount, the slot it will take. The result can be kMaxFiles when the table is full, so
    // callers check it before indexing.
    for (int i = 0; i < S.outputCount; ++i)
        if (S.outputFiles[i] == oc) return i;
    return S.outputCount;
}

// Creates the muxer stream and, at the same index, a fresh setup with a generic codec context.
// setupOut and fileIndex are written only on success, so a caller must stop on null. A stream made
// before a later allocation failed stays in oc and goes when oc is freed.
AVStream* AddStream(AVFormatContext* oc, AVMediaType type, OutputStreamSetup** setupOut, int* fileIndex) {
    int fi = OutputIndexOf(oc);
    // Both the file index and the stream index go into S.outputSetups below, so both are bounded
    // here, before the muxer gains a stream that has no setup.
    if (fi >= kMaxFiles || oc->nb_streams >= static_cast<unsigned>(kMaxFiles)) {
        EngineFail(EngineCauseKind::BadArguments, 0, oc->url, nullptr, "Could not alloc stream\n");
        return nullptr;
    }
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (!st) {
        EngineFail(EngineCauseKind::Internal, AVERROR(ENOMEM), oc->url, nullptr, "Could not alloc stream\n");
        return nullptr;
    }
    // avformat_new_stream has already raised nb_streams, so the first stream gets id 0, the same
    // as its index.
    st->id = static_cast<int>(oc->nb_streams) - 1;
    OutputStreamSetup& setup = S.outputSetups[fi].streams[st->index];
    // The slot may still hold values from earlier use, so it starts again from the defaults.
    setup = OutputStreamSetup{};
    setup.codec = avcodec_alloc_context3(nullptr);
    if (!setup.codec) {
        EngineFail(EngineCauseKind::Internal, AVERROR(ENOMEM), oc->url, nullptr, "Could not alloc stream\n");
        return nullptr;
    }
    setup.codec->codec_type = type;
    st->codecpar->codec_type = type;
    *setupOut = &setup;
    *fileIndex = fi;
    return st;
}

// Encoders come with defaults of their own (an H.264 encoder refuses the
// generic ones), so the stream's context is remade for the chosen encoder,
// keeping what the stream set up before the codec was known.
}  // namespace

// Swaps the context in setup.codec for a new one, so a pointer taken from it earlier is dead after
// the call; callers read setup.codec again. Without an encoder the generic context stays, and if
// the allocation fails the old one stays too.
void ApplyEncoderDefaults(OutputStreamSetup& setup) {
    if (!setup.encoder) return;
    AVCodecContext* old = setup.codec;
    AVCodecContext* fresh = avcodec_alloc_context3(setup.encoder);
    if (!fresh) {
        EngineCheck(AVERROR(ENOMEM), "encoder context");
        return;
    }
    fresh->codec_type = old->codec_type;
    fresh->codec_id = old->codec_id;
    fresh->thread_count = old->thread_count;
    fresh->codec_tag = old->codec_tag;
    // Flags are merged, not assigned, so those the encoder switches on by default survive next to
    // the ones the stream asked for.
    fresh->flags |= old->flags;
    fresh->flags2 |= old->flags2;
    fresh->strict_std_compliance = old->strict_std_compliance;
    fresh->time_base = old->time_base;
    avcodec_free_context(&setup.codec);
    setup.codec = fresh;
}

namespace {

// Settles the codec id and the encoder, then remakes the context. A given name beats the guessed
// id, and the encoder object found under that name is used, since several encoders can share one
// id. A name that does not resolve sets unknownCodec and leaves the id at NONE with no encoder,
// without reporting anything here.
void ResolveEncoder(OutputStreamSetup& setup, AVCodecID guessed, const std::optional<std::string>& name,
                    AVMediaType type) {
    AVCodecID id = guessed;
    const AVCodec* encoder = nullptr;
    if (name) {
        setup.codecNamed = true;
        setup.codecName = *name;
        id = FindCodecByName(name->c_str(), type, true);
        if (id == kUnresolvedCodec)
            setup.unknownCodec = true;
        else
            encoder = FindCodecObjectByName(name->c_str(), type, true);
    }
    setup.codec->codec_id = id == kUnresolvedCodec ? AV_CODEC_ID_NONE : id;
    // The lookup by id serves the guessed codec, and also a name that gave an id but no encoder
    // object. An id of NONE is not looked up.
    setup.encoder = encoder ? encoder : (id > AV_CODEC_ID_NONE ? avcodec_find_encoder(id) : nullptr);
    ApplyEncoderDefaults(setup);
}

// Keeps at most three characters, so "english" is stored as "eng". The option is cleared once
// used, so that the next stream of this type does not inherit it.
void SetLanguage(AVStream* st, std::optional<std::string>& language) {
    if (!language) return;
    std::string code = language->substr(0, 3);
    EngineCheck(av_dict_set(&st->metadata, "language", code.c_str(), 0), "stream language");
    language.reset();
}

// Each override is start,end,q; q above 0 fixes the quantizer, otherwise
// -q percent scales the quality.
bool ParseRcOverride(AVCodecContext* enc, const std::string& text) {
    // Entries are separated by slashes and gathered here first, so a bad one leaves the context
    // untouched. "0,100,4/101,200,-50" gives frames 0 to 100 a qscale of 4 with factor 1.0, and
    // frames 101 to 200 a qscale of 0 with factor 0.5. A trailing slash leaves an empty last item,
    // which is refused.
    std::vector<RcOverride> entries;
    size_t pos = 0;
    while (true) {
        size_t slash = text.find('/', pos);
        std::string item = text.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        int start = 0, end = 0, q = 0;
        if (sscanf(item.c_str(), "%d,%d,%d", &start, &end, &q) != 3) {
            // Refused with a message; the stream keeps what was set so far.
            EnginePrintError("error parsing rc_override\n");
            return false;
        }
        RcOverride o{};
        o.start_frame = start;
        o.end_frame = end;
        if (q > 0) {
            o.qscale = q;
            o.quality_factor = 1.0f;
        } else {
            o.qscale = 0;
            o.quality_factor = -q / 100.0f;
        }
        entries.push_back(o);
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    // The context takes ownership of this array and avcodec_free_context releases it, hence the
    // library's allocator and not the vector's own memory.
    enc->rc_override = static_cast<RcOverride*>(av_malloc_array(entries.size(), sizeof(RcOverride)));
    if (!enc->rc_override) return EngineCheck(AVERROR(ENOMEM), "rc_override") >= 0;
    memcpy(enc->rc_override, entries.data(), entries.size() * sizeof(RcOverride));
    enc->rc_override_count = static_cast<int>(entries.size());
    return true;
}

// Lambda units; an absurd scale is held to what the field can carry.
float QualityFromScale(float scale) {
    // FF_QP2LAMBDA is 118, so a scale of 5 becomes 590. The work is done in double so that a huge
    // scale can be compared with the limit before it is narrowed.
    double q = static_cast<double>(FF_QP2LAMBDA) * scale;
    // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with
    // the negative values.
    if (!(q >= 0)) q = 0;
    if (q > INT_MAX / 2) q = INT_MAX / 2;
    return static_cast<float>(q);
}

// Returns a copy the codec context can own, since avcodec_free_context frees its matrices with the
// library's allocator. Null means out of memory, and the caller reports it.
uint16_t* CopyMatrix(const std::array<uint16_t, 64>& m) {
    auto* p = static_cast<uint16_t*>(av_malloc(sizeof(uint16_t) * 64));
    if (p) memcpy(p, m.data(), sizeof(uint16_t) * 64);
    return p;
}

// Clears only the choices made for a single stream: disable, codec name and copy. Size, rate,
// padding and quality are not touched, so they still hold when the next output is created.
void ResetVideoOptions() {
    S.videoDisable = 0;
    S.videoCodecName.reset();
    S.videoStreamCopy = 0;
}

void ResetAudioOptions() {
    S.audioDisable = 0;
    S.audioCodecName.reset();
    S.audioStreamCopy = 0;
}

void ResetSubtitleOptions() {
    S.subtitleDisable = 0;
    S.subtitleCodecName.reset();
    S.subtitleStreamCopy = 0;
}

// Chroma-subsampled pictures need whole chroma samples at the edges.
void RoundToSubsampling(AVCodecContext* enc) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(enc->pix_fmt);
    if (!d) return;
    // With 4:2:0 both shifts are 1 and the steps are 2, so 853x481 becomes 852x480. A side no
    // larger than its step is left alone, which keeps it from being cut to 0.
    const int stepW = 1 << d->log2_chroma_w, stepH = 1 << d->log2_chroma_h;
    if (enc->width > stepW) enc->width -= enc->width % stepW;
    if (enc->height > stepH) enc->height -= enc->height % stepH;
}

bool IsMovFamily(const AVOutputFormat* fmt) {
    for (const char* n : {"mov", "mp4", "ipod", "3gp", "3g2", "psp", "ismv", "f4v"})
        if (strcmp(fmt->name, n) == 0) return true;
    return false;
}

void CopyMetadata(AVFormatContext* oc) {
    // Zero means that no time was given. The time is written in UTC, so 86400 becomes
    // 1970-01-02T00:00:00.000000Z.
    if (S.recordTimestamp) {
        time_t t = static_cast<time_t>(S.recordTimestamp);
        tm utc{};
        gmtime_r(&t, &utc);
        char text[64];
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
        EngineCheck(av_dict_set(&oc->metadata, "creation_time", text, 0), "output metadata");
    }
    struct {
        const char* key;
        const std::optional<std::string>& value;
    } texts[] = {{"title", S.metaTitle},
                 {"author", S.metaAuthor},
                 {"copyright", S.metaCopyright},
                 {"comment", S.metaComment},
                 {"album", S.metaAlbum}};
    for (const auto& t : texts)
        if (t.value) EngineCheck(av_dict_set(&oc->metadata, t.key, t.value->c_str(), 0), "output metadata");
    // MP4 players show the artist tag; the author has no tag of its own there.
    if (S.metaAuthor && IsMovFamily(oc->oformat))
        EngineCheck(av_dict_set(&oc->metadata, "artist", S.metaAuthor->c_str(), 0), "output metadata");
    // Copied last and with no flags, so a generic entry replaces one with the same key set above.
    EngineCheck(av_dict_copy(&oc->metadata, S.genericMetadata, 0), "output metadata");
}

// Compares device and inode instead of names, so links and different spellings of one path still
// match. A path that cannot be examined counts as different.
bool SameFile(const char* a, const struct stat& sb) {
    struct stat sa {};
    if (stat(a, &sa) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writing over a file that this run reads would destroy the source.
bool IsAnInput(const char* filename) {
    // An output that does not exist yet cannot be an input, and devices or pipes are let through
    // because opening them for writing destroys no stored source.
    struct stat so {};
    if (stat(filename, &so) != 0 || !S_ISREG(so.st_mode)) return false;
    for (int i = 0; i < S.inputCount; ++i) {
        const AVFormatContext* ic = S.inputFiles[i];
        if (!ic || !ic->url) continue;
        const char* url = ic->url;
        if (strncmp(url, "file:", 5) == 0) url += 5;
        if (SameFile(url, so)) return true;
    }
    return false;
}

// Undoes a half-built output and empties its setup slot, which the next output will use again. The
// byte stream must be closed before the context is freed, because avformat_free_context does not
// close pb. Failures to close are not recorded.
void DiscardOutput(AVFormatContext* oc, int index) {
    if (index < kMaxFiles) {
        OutputFileSetup& setup = S.outputSetups[index];
        for (auto& s : setup.streams) {
            // Codec contexts and dictionaries are held by plain pointers, so they are freed before
            // the assignment below overwrites them.
            avcodec_free_context(&s.codec);
            av_dict_free(&s.privateOptions);
            s = OutputStreamSetup{};
        }
        av_dict_free(&setup.muxerOptions);
        for (auto& chain : S.streamBitstreamFilters[index]) chain.clear();
    }
    if (oc->pb && !(oc->oformat->flags & AVFMT_NOFILE)) {
        if (index < kMaxFiles)
            EngineCloseOutputIo(oc, S.outputSetups[index], false);
        else
            avio_closep(&oc->pb);  // a discarded output: its bytes are not wanted
    }
    avformat_free_context(oc);
}

}  // namespace

// Looks at every stream of every open input and reports which media types occur at all. A song
// whose only picture is its cover yields audio without video, so OpenOutputFile then creates no
// video stream for it.
InputMedia CheckInputMedia() {
    InputMedia m;
    for (int j = 0; j < S.inputCount; ++j) {
        const AVFormatContext* ic = S.inputFiles[j];
        if (!ic) continue;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            switch (ic->streams[i]->codecpar->codec_type) {
                // A song's cover art is no video to convert.
                case AVMEDIA_TYPE_VIDEO:
                    m.hasVideo |= !IsAttachedPicture(ic->streams[i]);
                    break;
                case AVMEDIA_TYPE_AUDIO:
                    m.hasAudio = true;
                    break;
                case AVMEDIA_TYPE_SUBTITLE:
                    m.hasSubtitle = true;
                    break;
                default:
                    break;
            }
        }
    }
    return m;
}

// Sets up a video stream from the pending options, for copying or for encoding. The order matters:
// the encoder is settled first, then generic options are copied onto its context, and the
// dedicated settings follow so that they have the last word.
void NewVideoStream(AVFormatContext* oc) {
    OutputStreamSetup* setup = nullptr;
    int fi = 0;
    AVStream* st = AddStream(oc, AVMEDIA_TYPE_VIDEO, &setup, &fi);
    if (!st) return;
    AVCodecContext* enc = setup->codec;
    AVCodecContext* holder = S.codecOptions[kVideo];

    // Filters apply to copied streams as well, so they are taken before the copy branch returns. A
    // moved-from container has no guaranteed content, hence the clear that follows.
    S.streamBitstreamFilters[fi][st->index] = std::move(S.videoBitstreamFilters);
    S.videoBitstreamFilters.clear();

    enc->thread_count = S.threadCount;
    if (S.videoCodecTag) enc->codec_tag = S.videoCodecTag;

    // Bit 1 forces global headers and 0 leaves the choice to the muxer. A value of 2 asks for
    // local headers only, even if the muxer wants global ones, and 3 sets both flags.
    if ((S.videoGlobalHeader & 1) || (S.videoGlobalHeader == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER))) {
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (holder) holder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (S.videoGlobalHeader & 2) {
        enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        if (holder) holder->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    }

    if (S.videoStreamCopy) {
        setup->streamCopy = true;
        enc->codec_type = AVMEDIA_TYPE_VIDEO;
        ResetVideoOptions();
        return;
    }

    AVCodecID guessed = av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_VIDEO);
    ResolveEncoder(*setup, guessed, S.videoCodecName, AVMEDIA_TYPE_VIDEO);
    const AVCodec* codec = setup->encoder;
    // ResolveEncoder may have freed the context enc pointed to, so the pointer is fetched again.
    enc = setup->codec;

    CopyGenericCodecOptions(enc, kVideo, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EngineCheck(av_dict_copy(&setup->privateOptions, S.genericCodecPrivate[kVideo], 0), "encoder options");
    if (S.rcEquationGiven)
        EngineCheck(av_dict_set(&setup->privateOptions, "rc_eq", S.rcEquation.c_str(), 0), "encoder options");

    AVRational rate = S.frameRate;
    // The list ends at an entry with a zero denominator. The nearest rate wins and a tie keeps the
    // earlier one: asked for 29 with 25 and 30 on offer, the errors are 4 and 1, so 30 is used and
    // the time base becomes 1/30.
    if (codec && codec->supported_framerates) {
        const AVRational* best = nullptr;
        AVRational bestError = {INT_MAX, 1};
        for (const AVRational* p = codec->supported_framerates; p->den; ++p) {
            AVRational error = av_sub_q(rate, *p);
            if (error.num < 0) error.num = -error.num;
            if (av_cmp_q(error, bestError) < 0) {
                bestError = error;
                best = p;
            }
        }
        if (best) rate = *best;
    }
    enc->time_base = AVRational{rate.den, rate.num};
    enc->framerate = rate;

    enc->pix_fmt = static_cast<AVPixelFormat>(S.framePixelFormat);
    // A pixel format the encoder does not list is replaced by the first one it does; an encoder
    // without a list keeps the requested format. This comes before the size, since the rounding
    // below depends on the chosen format.
    if (codec && codec->pix_fmts) {
        bool found = false;
        for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
            if (*p == enc->pix_fmt) found = true;
        if (!found) enc->pix_fmt = codec->pix_fmts[0];
    }

    // Padding is part of the coded picture: a 640 wide frame with 8 on each side is encoded 656
    // wide.
    enc->width = S.frameWidth + S.padLeft + S.padRight;
    enc->height = S.frameHeight + S.padTop + S.padBottom;
    // An odd source size kept as it is would make the encoder refuse it.
    if (S.frameSizeFromInput) RoundToSubsampling(enc);
    // Turns the display aspect into a pixel aspect using the final, padded and rounded size. For
    // 16:9 at 720x576 that is 1.7778 * 576 / 720 = 1.4222, stored as 64/45. The width test avoids
    // dividing by zero while the size is unknown.
    if (enc->width > 0)
        enc->sample_aspect_ratio = av_d2q(static_cast<double>(S.frameAspectRatio) * enc->height / enc->width, 255);
    st->sample_aspect_ratio = enc->sample_aspect_ratio;

    if (S.intraOnly) enc->gop_size = 0;
    if (S.videoQscale != 0.0f || S.sameQuality) {
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        setup->quality = QualityFromScale(S.videoQscale);
        enc->global_quality = static_cast<int>(setup->quality);
    }
    if (S.intraMatrix && !(enc->intra_matrix = CopyMatrix(*S.intraMatrix))) EngineCheck(AVERROR(ENOMEM), "intra_matrix");
    if (S.interMatrix && !(enc->inter_matrix = CopyMatrix(*S.interMatrix))) EngineCheck(AVERROR(ENOMEM), "inter_matrix");
    enc->max_qdiff = S.videoQdiff;
    enc->thread_count = S.threadCount;

    if (S.rcOverride && !ParseRcOverride(enc, *S.rcOverride)) return;

    // Zero counts as not set, and the buffer then starts three quarters full: a size of 4000 gives
    // 3000. The product is taken in 64 bits because three times a large int would overflow.
    if (enc->rc_initial_buffer_occupancy == 0)
        enc->rc_initial_buffer_occupancy = static_cast<int>(static_cast<int64_t>(enc->rc_buffer_size) * 3 / 4);
    if (S.meThreshold)
        EngineCheck(av_dict_set_int(&setup->privateOptions, "me_threshold", S.meThreshold, 0), "encoder options");
    // The option counts bits while the codec field counts from 8, so 10 bits is stored as 2.
    enc->intra_dc_precision = S.intraDcPrecision - 8;
    enc->strict_std_compliance = S.strictness;
    if (S.psnr) enc->flags |= AV_CODEC_FLAG_PSNR;
    // Pass 1 writes statistics; any other value except 0 is treated as a second pass.
    if (S.pass == 1)
        enc->flags |= AV_CODEC_FLAG_PASS1;
    else if (S.pass)
        enc->flags |= AV_CODEC_FLAG_PASS2;

    ResetVideoOptions();
}

// Sets up an audio stream from the pending options. Channels, sample rate and language are applied
// to copied and encoded streams alike, while quality and generic options reach only encoded ones.
void NewAudioStream(AVFormatContext* oc) {
    OutputStreamSetup* setup = nullptr;
    int fi = 0;
    AVStream* st = AddStream(oc, AVMEDIA_TYPE_AUDIO, &setup, &fi);
    if (!st) return;
    AVCodecContext* enc = setup->codec;
    AVCodecContext* holder = S.codecOptions[kAudio];

    S.streamBitstreamFilters[fi][st->index] = std::move(S.audioBitstreamFilters);
    S.audioBitstreamFilters.clear();

    enc->thread_count = S.threadCount;
    enc->strict_std_compliance = S.strictness;
    if (S.audioCodecTag) enc->codec_tag = S.audioCodecTag;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) {
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (holder) holder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    if (S.audioStreamCopy) {
        setup->streamCopy = true;
    } else {
        // The encoder is settled first so that its defaults do not undo
        // the generic options copied onto it.
        AVCodecID guessed = av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_AUDIO);
        ResolveEncoder(*setup, guessed, S.audioCodecName, AVMEDIA_TYPE_AUDIO);
        enc = setup->codec;
        CopyGenericCodecOptions(enc, kAudio, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
        EngineCheck(av_dict_copy(&setup->privateOptions, S.genericCodecPrivate[kAudio], 0), "encoder options");
        // Anything above the marker value counts as given, so 0 is a usable scale here, unlike for
        // video. Negative scales end up as 0 in QualityFromScale.
        if (S.audioQscale > -99999.0f) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            setup->quality = QualityFromScale(S.audioQscale);
            enc->global_quality = static_cast<int>(setup->quality);
        }
        enc->thread_count = S.threadCount;
    }

    // Any layout already on the context is released before a new one is written. With no channel
    // count given the layout stays empty, and a sample rate of 0 likewise leaves the time base
    // alone.
    av_channel_layout_uninit(&enc->ch_layout);
    if (S.audioChannels > 0) av_channel_layout_default(&enc->ch_layout, S.audioChannels);
    enc->sample_rate = S.audioSampleRate;
    if (S.audioSampleRate > 0) enc->time_base = AVRational{1, S.audioSampleRate};

    SetLanguage(st, S.audioLanguage);
    ResetAudioOptions();
}

// Follows the same path as the other two, but takes no bitstream filters and sets no thread count.
void NewSubtitleStream(AVFormatContext* oc) {
    OutputStreamSetup* setup = nullptr;
    int fi = 0;
    AVStream* st = AddStream(oc, AVMEDIA_TYPE_SUBTITLE, &setup, &fi);
    if (!st) return;
    AVCodecContext* enc = setup->codec;

    if (S.subtitleStreamCopy) {
        setup->streamCopy = true;
    } else {
        // Without a name the muxer's own subtitle codec is the natural
        // choice; no codec at all could never be opened.
        AVCodecID guessed = oc->oformat->subtitle_codec;
        ResolveEncoder(*setup, guessed, S.subtitleCodecName, AVMEDIA_TYPE_SUBTITLE);
        enc = setup->codec;
        // Subtitle encoders want a time base; the packets get their times
        // from the source's, in microseconds here.
        enc->time_base = AV_TIME_BASE_Q;
        CopyGenericCodecOptions(enc, kSubtitle, AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
        EngineCheck(av_dict_copy(&setup->privateOptions, S.genericCodecPrivate[kSubtitle], 0), "encoder options");
    }

    SetLanguage(st, S.subtitleLanguage);
    ResetSubtitleOptions();
}

// Takes the stream list from an existing source instead of the pending options: each stream's
// parameters go to both the muxer stream and its codec context, and no encoder is chosen. Returns
// 0 or a negative error; streams added before an error stay in oc, and the caller discards them.
int ReadFeedStreams(AVFormatContext* oc, const char* filename) {
    AVFormatContext* ic = nullptr;
    int err = avformat_open_input(&ic, filename, nullptr, nullptr);
    if (err < 0) return err;
    int fi = OutputIndexOf(oc);
    for (unsigned i = 0; i < ic->nb_streams && i < static_cast<unsigned>(kMaxFiles) && fi < kMaxFiles; ++i) {
        AVStream* st = avformat_new_stream(oc, nullptr);
        if (!st) break;
        if (int ret = avcodec_parameters_copy(st->codecpar, ic->streams[i]->codecpar); ret < 0) {
            avformat_close_input(&ic);
            return ret;
        }
        OutputStreamSetup& setup = S.outputSetups[fi].streams[st->index];
        setup = OutputStreamSetup{};
        setup.codec = avcodec_alloc_context3(nullptr);
        if (!setup.codec || avcodec_parameters_to_context(setup.codec, ic->streams[i]->codecpar) < 0) {
            avformat_close_input(&ic);
            return AVERROR(ENOMEM);
        }
    }
    avformat_close_input(&ic);
    return 0;
}

void OpenOutputFile(const char* arg) {
    std::string filename = strcmp(arg, "-") == 0 ? "pipe:" : arg;
    if (S.outputCount >= kMaxFiles) {
        EngineFail(EngineCauseKind::BadArguments, 0, filename.c_str(), nullptr, "Too many output files, ignoring '%s'\n",
                   filename.c_str());
        return;
    }
    // The slot this output fills while it is being built. It is the same value OutputIndexOf gives
    // the stream functions, as outputCount does not move until the end.
    const int index = S.outputCount;

    AVFormatContext* oc = avformat_alloc_context();
    if (!oc) {
        EngineFail(EngineCauseKind::Internal, AVERROR(ENOMEM), filename.c_str(), nullptr, "Could not open '%s'\n",
                   filename.c_str());
        return;
    }
    const AVOutputFormat* fmt = S.forcedOutputFormat;
    if (!fmt) fmt = av_guess_format(nullptr, filename.c_str(), nullptr);
    if (!fmt) {
        EngineFail(EngineCauseKind::BadArguments, AVERROR_MUXER_NOT_FOUND, filename.c_str(), nullptr,
                   "Unable to find a suitable output format for '%s'\n", filename.c_str());
        avformat_free_context(oc);
        return;
    }
    oc->oformat = fmt;
    // The context frees its url itself, so it needs a copy from the library's allocator.
    oc->url = av_strdup(filename.c_str());
    if (!oc->url) {
        EngineFail(EngineCauseKind::Internal, AVERROR(ENOMEM), filename.c_str(), nullptr, "Could not open '%s'\n",
                   filename.c_str());
        avformat_free_context(oc);
        return;
    }

    if (strcmp(fmt->name, "ffm") == 0 && filename.rfind("http:", 0) == 0) {
        if (ReadFeedStreams(oc, filename.c_str()) < 0) {
            EngineFail(EngineCauseKind::CannotOpenSource, 0, filename.c_str(), nullptr,
                       "Could not read stream parameters from '%s'\n", filename.c_str());
            DiscardOutput(oc, index);
            return;
        }
    } else {
        // A type is wanted if the muxer has a default codec for it, or if the user asked for a
        // copy or named a codec. Types found in no input are then dropped, and the disable options
        // come last so that they beat even a named codec.
        bool useVideo = fmt->video_codec != AV_CODEC_ID_NONE || S.videoStreamCopy || S.videoCodecName;
        bool useAudio = fmt->audio_codec != AV_CODEC_ID_NONE || S.audioStreamCopy || S.audioCodecName;
        bool useSubtitle = fmt->subtitle_codec != AV_CODEC_ID_NONE || S.subtitleStreamCopy || S.subtitleCodecName;
        if (S.inputCount > 0) {
            InputMedia media = CheckInputMedia();
            if (!media.hasVideo) useVideo = false;
            if (!media.hasAudio) useAudio = false;
            if (!media.hasSubtitle) useSubtitle = false;
        }
        if (S.audioDisable) useAudio = false;
        if (S.videoDisable) useVideo = false;
        if (S.subtitleDisable) useSubtitle = false;

        // The order of these calls fixes the stream indexes: with all three types, video is 0,
        // audio 1 and subtitles 2.
        if (useVideo) NewVideoStream(oc);
        if (useAudio) NewAudioStream(oc);
        if (useSubtitle) NewSubtitleStream(oc);

        CopyMetadata(oc);
    }

    // Such muxers write one file per picture and need a number pattern in the name: "img%03d.png"
    // passes, "img.png" is refused.
    if ((fmt->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(filename.c_str())) {
        PrintOpenError(filename.c_str(), AVERROR(EDOM));
        DiscardOutput(oc, index);
        return;
    }

    if (!(fmt->flags & AVFMT_NOFILE)) {
        // A name with a colon is taken as a protocol such as "pipe:", except for "file:", whose
        // prefix is skipped to get the plain path. Only local files go through the checks for
        // inputs and existing files.
        const bool localFile = filename.find(':') == std::string::npos || filename.rfind("file:", 0) == 0;
        const char* localPath = filename.rfind("file:", 0) == 0 ? filename.c_str() + 5 : filename.c_str();
        // Tested before the overwrite option is looked at, so permission to overwrite does not
        // cover a file being read. It must also precede the open, which truncates the file.
        if (localFile && IsAnInput(localPath)) {
            EngineFail(EngineCauseKind::CannotWriteOutput, AVERROR(EEXIST), filename.c_str(), "input",
                       "Output file '%s' is an input of this run; not overwriting it\n", filename.c_str());
            DiscardOutput(oc, index);
            return;
        }
        if (!S.overwrite && localFile && avio_check(filename.c_str(), 0) >= 0) {
            // With standard input in use there is no way to ask, because getchar below would read
            // from that same input.
            if (S.usingStdin) {
                EngineFail(EngineCauseKind::CannotWriteOutput, AVERROR(EEXIST), filename.c_str(), nullptr,
                           "File '%s' already exists. Exiting.\n", filename.c_str());
                DiscardOutput(oc, index);
                return;
            }
            EnginePrintError("File '%s' already exists. Overwrite ? [y/N] ", filename.c_str());
            EngineFlushError();
            int c = getchar();
            // Only y or Y agrees; an empty line or end of input counts as no.
            if (c != 'y' && c != 'Y') {
                EngineFail(EngineCauseKind::CannotWriteOutput, AVERROR(EEXIST), filename.c_str(), nullptr,
                           "Not overwriting - exiting\n");
                DiscardOutput(oc, index);
                return;
            }
        }
        if (int ret = EngineOpenOutputIo(oc, filename.c_str(), S.outputSetups[index]); ret < 0) {
            EngineFail(EngineCauseKind::CannotWriteOutput, ret, filename.c_str(), nullptr, "Could not open '%s'\n",
                       filename.c_str());
            DiscardOutput(oc, index);
            return;
        }
        // Noted only after the open succeeded, so a file this run never touched is not listed as
        // created by it.
        if (localFile) S.outputSetups[index].createdPath = localPath;
    }

    OutputFileSetup& setup = S.outputSetups[index];
    // Seconds become microseconds: 0.5 is stored as 500000, and the same goes for max_delay.
    EngineCheck(av_dict_set_int(&setup.muxerOptions, "preload", static_cast<int>(S.muxPreload * 1000000.0), 0),
                "muxer options");
    oc->max_delay = static_cast<int>(S.muxMaxDelay * 1000000.0);
    if (S.loopOutput != -1) EngineCheck(av_dict_set_int(&setup.muxerOptions, "loop", S.loopOutput, 0), "muxer options");

    CopyGenericFormatOptions(oc, AV_OPT_FLAG_ENCODING_PARAM);
    // Comes after preload and loop, so a generic option with the same key replaces them.
    EngineCheck(av_dict_copy(&setup.muxerOptions, S.genericFormatPrivate, 0), "muxer options");

    // Registration is the last step, so S.outputFiles never holds an output that failed to open.
    // The forced formats apply to one file and are dropped here.
    S.outputFiles[index] = oc;
    S.outputCount++;
    S.forcedOutputFormat = nullptr;
    S.forcedInputFormat = nullptr;
}
