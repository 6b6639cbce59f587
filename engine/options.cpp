/*
 * Turns command-line words into engine settings. ParseOptions walks the words from left to right,
 * looks up each option in kOptionTable with FindOption, and hands the row to ApplyRow, which
 * either stores a parsed value straight into the shared engineState or calls the row's handler. A
 * name without a row goes to the "default" row and its generic handler. Each word takes effect at
 * once, so an option must stand before the input or output file it is meant for. Settings applied
 * before an error stay in place when parsing stops.
 */
#include "options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine_state.h"
#include "handlers.h"

namespace {

// The table stores addresses of fields in this object, so parsing a field row changes the live
// state that OpenInputFile and the other handlers read.
EngineState& S = engineState;

// Builds a row that the parser fills without a handler. The void pointer loses the field's type,
// so the flag must match it: kOptString needs std::optional<std::string>, kOptBool and kOptInt
// need int32_t, kOptInt64 needs int64_t and kOptFloat needs float. A mismatch still compiles and
// would overwrite memory as the wrong type. For example, 0x85 is kOptHasArg (0x01), kOptExpert
// (0x04) and kOptInt (0x80).
constexpr OptionDef Field(const char* name, int32_t flags, void* field, const char* help, const char* arg) {
    return OptionDef{name, flags, field, nullptr, nullptr, help, arg};
}
// Builds a row whose argument a function interprets. Its flags must hold none of the value-type
// bits, nor kOptFunc2: ApplyRow tests those first and would write through the null field, or call
// the null handler2, instead of reaching the handler.
constexpr OptionDef Handler(const char* name, int32_t flags, OptionHandler h, const char* help, const char* arg) {
    return OptionDef{name, flags, nullptr, h, nullptr, help, arg};
}

// Clamps instead of casting, so a huge number keeps its sign: 3000000000 becomes 2147483647, where
// a plain cast would give -1294967296.
int32_t Saturate32(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(v);
}

// Saturation happens in two stages. 99999999999 fits a long long, so strtoll succeeds and
// Saturate32 clamps it; a number beyond even that range sets ERANGE, and the sign of strtoll's
// limit value picks the end. Null text gives 0, the same result as text without a number.
int32_t ParseIntBase(const char* text, int base) {
    if (!text) return 0;
    // strtoll sets errno on overflow but never clears it, so an ERANGE left by an earlier call
    // would make a valid number look out of range.
    errno = 0;
    long long v = strtoll(text, nullptr, base);
    if (errno == ERANGE) return v < 0 ? INT_MIN : INT_MAX;
    return Saturate32(v);
}

}  // namespace

// The base is fixed, so "010" is 10 and "0x1F" is 0, because parsing stops at the x. "25fps" gives
// 25.
int32_t ParseDecimalInt(const char* text) { return ParseIntBase(text, 10); }
// Base 0 lets the prefix choose: "010" is 8 and "0x1F" is 31.
int32_t ParseAutoBaseInt(const char* text) { return ParseIntBase(text, 0); }

// strtod also takes exponents, so "1.5e3" is 1500. Its decimal point follows the C locale in
// force: under one that uses a comma, "0.7" would stop at the point and give 0.
double ParseDecimalFloat(const char* text) {
    if (!text) return 0.0;
    return strtod(text, nullptr);
}

// clang-format off
const OptionDef kOptionTable[] = {
    Handler("L", 0x0, OptShowLicense, "show license", nullptr),
    Handler("h", 0x0, OptDoNothing, "show help", nullptr),
    Handler("version", 0x0, OptDoNothing, "show version", nullptr),
    Handler("formats", 0x0, OptDoNothing, "show available formats, codecs, protocols, ...", nullptr),
    Handler("f", 0x1, OptForceFormat, "force format", "fmt"),
    Handler("i", 0x1, OptInputFile, "input file name", "filename"),
    Field("y", 0x2, &S.overwrite, "overwrite output files", nullptr),
    Handler("map", 0x5, OptMap, "set input stream mapping", "file:stream[:syncfile:syncstream]"),
    Handler("map_meta_data", 0x5, OptMapMetaData, "set meta data information of outfile from infile", "outfile:infile"),
    Handler("t", 0x1, OptRecordingTime, "set the recording time", "duration"),
    Field("fs", 0x801, &S.fileSizeLimit, "set the limit file size in bytes", "limit_size"),
    Handler("ss", 0x1, OptStartTime, "set the start time offset", "time_off"),
    Handler("itsoffset", 0x1, OptInputTsOffset, "set the input ts offset", "time_off"),
    Field("title", 0x9, &S.metaTitle, "set the title", "string"),
    Handler("timestamp", 0x1, OptRecordTimestamp, "set the timestamp", "time"),
    Field("author", 0x9, &S.metaAuthor, "set the author", "string"),
    Field("copyright", 0x9, &S.metaCopyright, "set the copyright", "string"),
    Field("comment", 0x9, &S.metaComment, "set the comment", "string"),
    Field("album", 0x9, &S.metaAlbum, "set the album", "string"),
    Field("benchmark", 0x6, &S.benchmark, "add timings for benchmarking", nullptr),
    Field("dump", 0x6, &S.packetDump, "dump each input packet", nullptr),
    Field("hex", 0x6, &S.hexDump, "when dumping packets, also dump the payload", nullptr),
    Field("re", 0x6, &S.rateEmulation, "read input at native frame rate", nullptr),
    Field("loop_input", 0x6, &S.loopInput, "loop (current only works with images)", nullptr),
    Field("loop_output", 0x85, &S.loopOutput, "number of times to loop output in formats that support looping (0 loops forever)", nullptr),
    Handler("v", 0x1, OptVerbose, "control amount of logging", "verbose"),
    Handler("target", 0x1, OptTarget, "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\", \"dv50\", \"pal-vcd\", \"ntsc-svcd\", ...)", "type"),
    Handler("threads", 0x5, OptThreads, "thread count", "count"),
    Field("vsync", 0x85, &S.videoSyncMethod, "video sync method", nullptr),
    Field("async", 0x85, &S.audioSyncMethod, "audio sync method", nullptr),
    Field("adrift_threshold", 0x105, &S.audioDriftThreshold, "audio drift threshold", nullptr),
    Field("vglobal", 0x85, &S.videoGlobalHeader, "video global header storage type", nullptr),
    Field("copyts", 0x6, &S.copyTimestamps, "copy timestamps", nullptr),
    Field("shortest", 0x6, &S.shortest, "finish encoding within shortest input", nullptr),
    Field("dts_delta_threshold", 0x105, &S.dtsDeltaThreshold, "timestamp discontinuity delta threshold", nullptr),
    Field("vframes", 0x91, &S.maxFrames[kVideo], "set the number of video frames to record", "number"),
    Field("dframes", 0x81, &S.maxFrames[kData], "set the number of data frames to record", "number"),
    Handler("r", 0x11, OptFrameRate, "set frame rate (Hz value, fraction or abbreviation)", "rate"),
    Handler("s", 0x11, OptFrameSize, "set frame size (WxH or abbreviation)", "size"),
    Handler("aspect", 0x11, OptFrameAspectRatio, "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect"),
    Handler("pix_fmt", 0x15, OptPixelFormat, "set pixel format, 'list' as argument shows all the pixel formats supported", "format"),
    Handler("croptop", 0x11, OptCropTop, "set top crop band size (in pixels)", "size"),
    Handler("cropbottom", 0x11, OptCropBottom, "set bottom crop band size (in pixels)", "size"),
    Handler("cropleft", 0x11, OptCropLeft, "set left crop band size (in pixels)", "size"),
    Handler("cropright", 0x11, OptCropRight, "set right crop band size (in pixels)", "size"),
    Handler("padtop", 0x11, OptPadTop, "set top pad band size (in pixels)", "size"),
    Handler("padbottom", 0x11, OptPadBottom, "set bottom pad band size (in pixels)", "size"),
    Handler("padleft", 0x11, OptPadLeft, "set left pad band size (in pixels)", "size"),
    Handler("padright", 0x11, OptPadRight, "set right pad band size (in pixels)", "size"),
    Handler("padcolor", 0x11, OptPadColor, "set color of pad bands (Hex 000000 thru FFFFFF)", "color"),
    Field("intra", 0x16, &S.intraOnly, "use only intra frames", nullptr),
    Field("vn", 0x12, &S.videoDisable, "disable video", nullptr),
    Field("vdt", 0x95, &S.videoDiscard, "discard threshold", "n"),
    Handler("qscale", 0x15, OptQscale, "use fixed video quantizer scale (VBR)", "q"),
    Handler("qdiff", 0x15, OptQdiff, "max difference between the quantizer scale (VBR)", "q"),
    Handler("rc_eq", 0x15, OptRcEquation, "set rate control equation", "equation"),
    Handler("rc_override", 0x15, OptRcOverride, "rate control override for specific intervals", "override"),
    Handler("vcodec", 0x11, OptVideoCodec, "force video codec ('copy' to copy stream)", "codec"),
    Handler("me_threshold", 0x15, OptMeThreshold, "motion estimaton threshold", nullptr),
    Handler("strict", 0x15, OptStrict, "how strictly to follow the standards", "strictness"),
    Field("sameq", 0x12, &S.sameQuality, "use same video quality as source (implies VBR)", nullptr),
    Handler("pass", 0x11, OptPass, "select the pass number (1 or 2)", "n"),
    Field("passlogfile", 0x19, &S.passLogFileName, "select two pass log file name", "file"),
    Field("deinterlace", 0x16, &S.deinterlace, "deinterlace pictures", nullptr),
    Field("psnr", 0x16, &S.psnr, "calculate PSNR of compressed frames", nullptr),
    Handler("vstats", 0x14, OptVstats, "dump video coding statistics to file", nullptr),
    Handler("vstats_file", 0x15, OptVstatsFile, "dump video coding statistics to file", "file"),
    Handler("intra_matrix", 0x15, OptIntraMatrix, "specify intra matrix coeffs", "matrix"),
    Handler("inter_matrix", 0x15, OptInterMatrix, "specify inter matrix coeffs", "matrix"),
    Handler("top", 0x15, OptTopFieldFirst, "top=1/bottom=0/auto=-1 field first", nullptr),
    Field("dc", 0x95, &S.intraDcPrecision, "intra_dc_precision", "precision"),
    Handler("vtag", 0x15, OptVideoTag, "force video tag/fourcc", "fourcc/tag"),
    Handler("newvideo", 0x10, OptNewVideoStream, "add a new video stream to the current output stream", nullptr),
    Field("qphist", 0x16, &S.qpHistogram, "show QP histogram", nullptr),
    Field("aframes", 0xa1, &S.maxFrames[kAudio], "set the number of audio frames to record", "number"),
    Field("aq", 0x121, &S.audioQscale, "set audio quality (codec-specific)", "quality"),
    Handler("ar", 0x21, OptAudioRate, "set audio sampling rate (in Hz)", "rate"),
    Handler("ac", 0x21, OptAudioChannels, "set number of audio channels", "channels"),
    Field("an", 0x22, &S.audioDisable, "disable audio", nullptr),
    Handler("acodec", 0x21, OptAudioCodec, "force audio codec ('copy' to copy stream)", "codec"),
    Handler("atag", 0x25, OptAudioTag, "force audio tag/fourcc", "fourcc/tag"),
    Field("vol", 0xa1, &S.audioVolume, "change audio volume (256=normal)", "volume"),
    Handler("newaudio", 0x20, OptNewAudioStream, "add a new audio stream to the current output stream", nullptr),
    Field("alang", 0x29, &S.audioLanguage, "set the ISO 639 language code (3 letters) of the current audio stream", "code"),
    Field("sn", 0x202, &S.subtitleDisable, "disable subtitle", nullptr),
    Handler("scodec", 0x201, OptSubtitleCodec, "force subtitle codec ('copy' to copy stream)", "codec"),
    Handler("newsubtitle", 0x200, OptNewSubtitleStream, "add a new subtitle stream to the current output stream", nullptr),
    Field("slang", 0x209, &S.subtitleLanguage, "set the ISO 639 language code (3 letters) of the current subtitle stream", "code"),
    Handler("vc", 0x55, OptVideoChannel, "set video grab channel (DV1394 only)", "channel"),
    Handler("tvstd", 0x55, OptVideoStandard, "set television standard (NTSC, PAL (SECAM))", "standard"),
    Field("isync", 0x46, &S.inputSync, "sync read on input", nullptr),
    Field("muxdelay", 0x105, &S.muxMaxDelay, "set the maximum demux-decode delay", "seconds"),
    Field("muxpreload", 0x105, &S.muxPreload, "set the initial demux-decode delay", "seconds"),
    Handler("absf", 0x25, OptAudioBitstreamFilter, "", "bitstream filter"),
    Handler("vbsf", 0x15, OptVideoBitstreamFilter, "", "bitstream filter"),
    OptionDef{"default", 0x435, nullptr, nullptr, OptDefault, "generic catch all option", nullptr},
    OptionDef{nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// clang-format on

static_assert(sizeof(kOptionTable) / sizeof(kOptionTable[0]) == kOptionCount + 1);

// Linear search by exact, case-sensitive match, where the first of two equal names would win. The
// table must end with a row whose name is null, since nothing else stops the loop.
const OptionDef* FindOption(const OptionDef* table, const char* name) {
    const OptionDef* po = table;
    while (po->name) {
        if (strcmp(name, po->name) == 0) break;
        ++po;
    }
    // The result is never null: on a miss it is the terminating row, so callers test po->name and
    // not po.
    return po;
}

namespace {

// Carries out one option. name has no leading dash and is what handler2 looks up; word is the
// option as typed, for messages. arg is null when the row takes no argument. stop is written only
// on failure, so the caller must set it to false first.
void ApplyRow(const OptionDef* po, const char* name, const char* arg, bool* stop, const char* word) {
    // The first matching type bit decides, and a row with none falls through to its handler. For
    // "-vframes 100" the flags 0x91 contain kOptInt, so S.maxFrames[kVideo] becomes 100. A
    // kOptBool row can only switch its field on; no spelling here sets it back to 0.
    const int32_t f = po->flags;
    if (f & kOptString) {
        *static_cast<std::optional<std::string>*>(po->field) = std::string(arg ? arg : "");
    } else if (f & kOptBool) {
        *static_cast<int32_t*>(po->field) = 1;
    } else if (f & kOptInt) {
        *static_cast<int32_t*>(po->field) = ParseDecimalInt(arg);
    } else if (f & kOptInt64) {
        *static_cast<int64_t*>(po->field) = ParseDecimalInt(arg);
    } else if (f & kOptFloat) {
        *static_cast<float*>(po->field) = static_cast<float>(ParseDecimalFloat(arg));
    } else if (f & kOptFunc2) {
        // For the "default" row, name is the user's own word rather than "default", which is how
        // one row serves every library option.
        if (po->handler2(name, arg) < 0) {
            EngineFail(EngineCauseKind::BadArguments, 0, nullptr, word, "%s: unrecognized option '%s'\n",
                       EngineCommandName(), word);
            *stop = true;
        }
    } else {
        // Rows without kOptHasArg, such as "newvideo" and "vstats", reach their handler with a
        // null argument.
        po->handler(arg);
    }
}

}  // namespace

// The table must contain a "default" row. Without one, an unknown name would end on the
// terminating row, whose flags are 0 and whose handler is null, and ApplyRow would call that null
// pointer.
int ParseOptions(int argc, char** argv, const OptionDef* table, OutputFileHandler outputFileHandler) {
    if (argc < 2) return 0;
    bool handleOptions = true;
    int index = 1;
    while (index < argc) {
        const char* word = argv[index++];
        // A null entry is passed over here, but in the place of an argument it counts as missing.
        if (!word) continue;
        // A lone "-" is not an option and goes to the output handler as a file name. So does an
        // empty word.
        if (handleOptions && word[0] == '-' && word[1] != '\0') {
            if (strcmp(word, "--") == 0) {
                // From here on each remaining word is an output file name, even one that begins
                // with a dash.
                handleOptions = false;
                continue;
            }
            const char* name = word + 1;
            const OptionDef* po = FindOption(table, name);
            if (!po->name) po = FindOption(table, "default");
            const char* arg = nullptr;
            // A library flag such as "bitexact" stands alone: taking the next
            // word as its value would swallow the option that follows it.
            bool takesArg = (po->flags & kOptHasArg) && !(po->handler2 && IsGenericFlagName(name));
            // IsGenericFlagName is asked only for rows with a handler2, so a library flag that
            // shares a name with a table row can't change how that row reads its argument.
            if (takesArg) {
                if (index >= argc || !argv[index]) {
                    EngineFail(EngineCauseKind::BadArguments, 0, nullptr, word,
                               "%s: missing argument for option '%s'\n", EngineCommandName(), word);
                    return -1;
                }
                // The word is taken as it stands, leading dash included. That lets "-itsoffset -2"
                // pass a negative value, but it also means that an option whose value was
                // forgotten consumes the next option.
                arg = argv[index++];
            }
            bool stop = false;
            ApplyRow(po, name, arg, &stop, word);
            if (stop) return -1;
        } else {
            // Called in the middle of parsing, so the handler sees only the settings made by the
            // words before this one.
            outputFileHandler(word);
        }
    }
    return 0;
}
