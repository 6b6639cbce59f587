// Handlers that interpret one option's argument into EngineState.
#include "handlers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine_state.h"
#include "options.h"
#include "stream_facts.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Every handler below leaves its result in the shared state through this reference, so what one
// option stores is what later options and the opening of files see.
EngineState& S = engineState;

// Names the libraries of today no longer carry under the old short name.
struct FormatAlias {
    const char* name;
    const char* current;
};
// Consulted only after a lookup under the name as typed has failed, so a library that does know
// the short name wins over the alias.
constexpr FormatAlias kFormatAliases[] = {
    {"wmv", "asf"},
};

// Returns the name itself when no alias matches; a second lookup with it then fails just as the
// first did. The result points either at the caller's string or at the constant table, so there is
// nothing to free.
const char* CurrentFormatName(const char* name, bool haveIt) {
    if (haveIt) return name;
    for (const auto& a : kFormatAliases)
        if (strcmp(a.name, name) == 0) return a.current;
    return name;
}

// A null argument is stored as an empty string, so the field counts as given from here on. The
// text is copied, which lets callers pass a short-lived buffer.
void SetText(std::optional<std::string>& field, const char* arg) { field = std::string(arg ? arg : ""); }

enum class Band { Top, Bottom, Left, Right };

// Lower case for messages that name the side in mid-sentence; BandUpper serves those that begin
// with it. The empty string after the switch is reached only by a value outside the enum.
const char* BandLower(Band b) {
    switch (b) {
        case Band::Top:
            return "top";
        case Band::Bottom:
            return "bottom";
        case Band::Left:
            return "left";
        case Band::Right:
            return "right";
    }
    return "";
}
const char* BandUpper(Band b) {
    switch (b) {
        case Band::Top:
            return "Top";
        case Band::Bottom:
            return "Bottom";
        case Band::Left:
            return "Left";
        case Band::Right:
            return "Right";
    }
    return "";
}

// Checks run before anything is stored, so a refused crop leaves the state as it was. An accepted
// one also shrinks the working frame size, and the next crop is measured against what is left:
// with a height of 480, a top crop of 100 leaves 380, after which a bottom crop of 380 is refused
// and 378 leaves 2 rows.
void Crop(Band band, const char* arg) {
    int32_t n = ParseDecimalInt(arg);
    if (n < 0) {
        EnginePrintError("Incorrect %s crop size\n", BandLower(band));
        return;
    }
    // With 4:2:0 chroma one colour sample covers two rows and two columns, so an odd crop would
    // cut through a sample.
    if (n % 2 != 0) {
        EnginePrintError("%s crop size must be a multiple of 2\n", BandUpper(band));
        return;
    }
    bool vertical = band == Band::Top || band == Band::Bottom;
    // Equality is refused too, because cropping the full height would leave no rows.
    if (vertical && n >= S.frameHeight) {
        EnginePrintError(
            "Vertical crop dimensions are outside the range of the original image.\n"
            "Remember to crop first and scale second.\n");
        return;
    }
    if (!vertical && n >= S.frameWidth) {
        EnginePrintError(
            "Horizontal crop dimensions are outside the range of the original image.\n"
            "Remember to crop first and scale second.\n");
        return;
    }
    switch (band) {
        case Band::Top:
            S.cropTop = n;
            S.frameHeight -= n;
            break;
        case Band::Bottom:
            S.cropBottom = n;
            S.frameHeight -= n;
            break;
        case Band::Left:
            S.cropLeft = n;
            S.frameWidth -= n;
            break;
        case Band::Right:
            S.cropRight = n;
            S.frameWidth -= n;
            break;
    }
}

// Shares the sign and parity checks with Crop, but has no upper bound and leaves the frame size
// alone; giving the same side again simply replaces the value.
void Pad(Band band, const char* arg) {
    int32_t n = ParseDecimalInt(arg);
    if (n < 0) {
        EnginePrintError("Incorrect %s pad size\n", BandLower(band));
        return;
    }
    if (n % 2 != 0) {
        EnginePrintError("%s pad size must be a multiple of 2\n", BandUpper(band));
        return;
    }
    switch (band) {
        case Band::Top:
            S.padTop = n;
            break;
        case Band::Bottom:
            S.padBottom = n;
            break;
        case Band::Left:
            S.padLeft = n;
            break;
        case Band::Right:
            S.padRight = n;
            break;
    }
}

// The old name is cleared first, so "copy" leaves no codec name behind from an earlier option. The
// name is not looked up here, so an unknown codec is not reported at this point.
void CodecName(std::optional<std::string>& name, int32_t& copyFlag, const char* arg) {
    name.reset();
    if (strcmp(arg, "copy") == 0)
        copyFlag = 1;
    else
        name = std::string(arg);
}

// An argument that is a number to its last character is taken as one, in decimal, octal or 0x
// form. Anything else is packed as up to four characters, the first in the lowest byte: "XVID"
// becomes 0x44495658. Shorter text leaves the upper bytes zero.
uint32_t CodecTag(const char* arg) {
    char* tail = nullptr;
    unsigned long v = strtoul(arg, &tail, 0);
    if (tail && *tail == '\0') return static_cast<uint32_t>(v);
    uint32_t tag = 0;
    // Going through unsigned char keeps a byte above 127 from being sign-extended and filling the
    // higher bytes of the tag with ones.
    for (int i = 0; i < 4 && arg[i]; ++i) tag |= static_cast<uint32_t>(static_cast<unsigned char>(arg[i])) << (8 * i);
    return tag;
}

// The result is in microseconds: a length of time when duration is set, otherwise a moment counted
// from the Unix epoch. On failure *out is not touched, so the handlers that pass a state field
// directly keep its earlier value.
bool ParseTime(const char* arg, bool duration, int64_t* out) {
    int64_t us = 0;
    if (av_parse_time(&us, arg, duration ? 1 : 0) < 0) {
        EnginePrintError("Invalid %s specification: %s\n", duration ? "duration" : "date", arg);
        return false;
    }
    *out = us;
    return true;
}

// Reads up to 64 comma-separated weights, each held within 1 to 255. The list "8,16,300" gives 8,
// 16, 255, then reports coefficient 2 because no comma follows it, and the other 61 entries stay
// 16. Each number is parsed from the rest of the whole list, so this relies on ParseDecimalInt
// stopping at the comma.
void ParseMatrix(std::optional<std::array<uint16_t, 64>>& matrix, const char* str) {
    std::array<uint16_t, 64> dest;
    // A matrix cut short keeps the flat default in its tail; a zero weight
    // would make the encoder divide by zero.
    dest.fill(16);
    const char* p = str;
    for (int i = 0;; ++i) {
        int32_t v = ParseDecimalInt(p);
        dest[i] = static_cast<uint16_t>(v < 1 ? 1 : (v > 255 ? 255 : v));
        // The loop has no condition of its own, so this exit is what keeps the index inside the
        // array. It comes before the comma search so that the last weight needs no comma after it.
        if (i == 63) break;
        p = strchr(p, ',');
        if (!p) {
            EnginePrintError("Syntax error in matrix \"%s\" at coeff %d\n", str, i);
            break;
        }
        ++p;
    }
    // Reached after a syntax error as well: the partly filled matrix is used, not dropped.
    matrix = dest;
}

// Filters are appended, so repeated options build the chain in the order given. The pointer refers
// to the library's own constant description and is not to be freed.
void AddBitstreamFilter(BitstreamFilterChain& chain, const char* arg) {
    const AVBitStreamFilter* f = av_bsf_get_by_name(arg);
    if (!f) {
        EnginePrintError("Unknown bitstream filter %s\n", arg);
        return;
    }
    chain.push_back(f);
}

}  // namespace

void OptShowLicense(const char*) {
    EnginePrintOutput(
        "This program is built on the FFmpeg libraries, which are free software;\n"
        "you can redistribute them and/or modify them under the terms of the\n"
        "GNU General Public License as published by the Free Software Foundation;\n"
        "either version 2 of the License, or (at your option) any later version.\n"
        "\n"
        "The FFmpeg libraries are distributed in the hope that they will be useful,\n"
        "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
        "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the\n"
        "GNU General Public License for more details.\n"
        "\n"
        "You should have received a copy of the GNU General Public License\n"
        "along with the FFmpeg libraries; if not, write to the Free Software\n"
        "Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA 02110-1301 USA\n");
}

void OptDoNothing(const char*) {}

// The name is tried both as an input and as an output format, since the option may stand before
// either kind of file. One match is enough; the error appears only when both fail.
void OptForceFormat(const char* arg) {
    const char* name = arg;
    if (strcmp(name, "pgmyuv") == 0) {
        S.pgmyuvCompat = 1;
        EnginePrintError("pgmyuv format is deprecated, use image2\n");
        name = "image2";
    }
    const AVInputFormat* in = av_find_input_format(name);
    const AVOutputFormat* out = av_guess_format(name, nullptr, nullptr);
    // Each side falls back to the alias separately, so a name known to only one side keeps that
    // match.
    if (!in) in = av_find_input_format(CurrentFormatName(name, false));
    if (!out) out = av_guess_format(CurrentFormatName(name, false), nullptr, nullptr);
    // Stored even when null, so an unknown name also clears a format forced earlier.
    S.forcedInputFormat = in;
    S.forcedOutputFormat = out;
    if (!in && !out) EnginePrintError("Unknown input or output format: %s\n", arg);
}

void OptInputFile(const char* arg) { OpenInputFile(arg); }

// Takes "file:stream", optionally followed by ":syncfile:syncstream". So "0:1" maps stream 1 of
// file 0 and synchronises it to itself, while "0:1:0:0" synchronises it to stream 0. The indexes
// are not checked against the open files here.
void OptMap(const char* arg) {
    if (S.streamMapCount >= kMaxFiles) {
        EnginePrintError("Too many stream maps, ignoring '%s'\n", arg);
        return;
    }
    StreamMap m;
    char* p = nullptr;
    m.fileIndex = static_cast<int>(strtol(arg, &p, 0));
    // Steps over one separator of whatever kind, but not over the terminator: "1" alone then reads
    // an empty rest as stream 0 instead of running past the string.
    if (*p) ++p;
    m.streamIndex = static_cast<int>(strtol(p, &p, 0));
    if (*p) {
        ++p;
        m.syncFileIndex = static_cast<int>(strtol(p, &p, 0));
        if (*p) ++p;
        m.syncStreamIndex = static_cast<int>(strtol(p, &p, 0));
    } else {
        m.syncFileIndex = m.fileIndex;
        m.syncStreamIndex = m.streamIndex;
    }
    S.streamMaps[S.streamMapCount++] = m;
}

// The output file comes first: "0:1" gives output 0 the metadata of input 1. A missing second
// number reads as 0.
void OptMapMetaData(const char* arg) {
    if (S.metadataMapCount >= kMaxFiles) {
        EnginePrintError("Too many meta data maps, ignoring '%s'\n", arg);
        return;
    }
    MetadataMap m;
    char* p = nullptr;
    m.outputFile = static_cast<int>(strtol(arg, &p, 0));
    if (*p) ++p;
    m.inputFile = static_cast<int>(strtol(p, &p, 0));
    S.metadataMaps[S.metadataMapCount++] = m;
}

void OptRecordingTime(const char* arg) { ParseTime(arg, true, &S.recordingTime); }
void OptStartTime(const char* arg) { ParseTime(arg, true, &S.startTime); }
void OptInputTsOffset(const char* arg) { ParseTime(arg, true, &S.inputTsOffset); }

// The parsed date is in microseconds and is kept in whole seconds; the fraction is dropped. A date
// that fails to parse leaves the stored one in place.
void OptRecordTimestamp(const char* arg) {
    int64_t us = 0;
    if (ParseTime(arg, false, &us)) S.recordTimestamp = us / 1000000;
}

// Sets the library log level along with the engine's own verbosity. OptDefault may also set that
// level when the codec "debug" option is nonzero, so the later of the two options decides.
void OptVerbose(const char* arg) {
    S.verbosity = ParseDecimalInt(arg);
    S.logLevel = S.verbosity;
}

void OptTarget(const char* arg) { ApplyTarget(arg); }

void OptThreads(const char* arg) {
    // The codec library of this platform is always built with threads, so
    // the old "thread emulation" warning never applies.
    S.threadCount = ParseDecimalInt(arg);
}

void OptFrameRate(const char* arg) {
    AVRational rate;
    // Stored only when valid: a zero rate would become a zero time base, and
    // a million frames a second an encoder that never ends.
    if (av_parse_video_rate(&rate, arg) < 0 || !PlausiblePictureRate(rate)) {
        EnginePrintError("Incorrect frame rate\n");
        return;
    }
    S.frameRate = rate;
}

// Replaces the working size, including what earlier crops took off it, so crops given afterwards
// are measured against the new size. Parity is checked after storing, and an odd size only brings
// a message.
void OptFrameSize(const char* arg) {
    int w = 0, h = 0;
    if (av_parse_video_size(&w, &h, arg) < 0) {
        EnginePrintError("Incorrect frame size\n");
        return;
    }
    S.frameWidth = w;
    S.frameHeight = h;
    S.frameSizeFromInput = false;
    if ((w % 2) != 0 || (h % 2) != 0) EnginePrintError("Frame size must be a multiple of 2\n");
}

// Accepts a ratio of whole numbers or a plain decimal: "16:9" is stored as about 1.7778.
void OptFrameAspectRatio(const char* arg) {
    double ar = 0.0;
    const char* colon = strchr(arg, ':');
    if (colon) {
        char* end = nullptr;
        long x = strtol(arg, &end, 10);
        long y = 0;
        // The second number is read only if the first ran right up to the colon. For "16x:9" y
        // stays 0, and the check below refuses it.
        if (end == colon) y = strtol(colon + 1, nullptr, 10);
        if (x <= 0 || y <= 0) {
            EnginePrintError("Incorrect aspect ratio specification.\n");
            return;
        }
        ar = static_cast<double>(x) / static_cast<double>(y);
    } else {
        ar = strtod(arg, nullptr);
    }
    // Text that is no number comes out of strtod as 0 and is caught here, as are "inf" and "nan",
    // which strtod does accept.
    if (ar == 0.0 || !std::isfinite(ar)) {
        EnginePrintError("Incorrect aspect ratio specification.\n");
        return;
    }
    S.frameAspectRatio = static_cast<float>(ar);
}

void OptPixelFormat(const char* arg) {
    if (strcmp(arg, "list") == 0) {
        char line[128];
        // Starts at -1 because the library answers a negative format with the heading line of the
        // table. Values without a descriptor are skipped.
        for (int f = -1; f < AV_PIX_FMT_NB; ++f) {
            if (f >= 0 && !av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f))) continue;
            av_get_pix_fmt_string(line, sizeof line, static_cast<AVPixelFormat>(f));
            EnginePrintOutput("%s\n", line);
        }
        return;
    }
    // An unknown name is stored as AV_PIX_FMT_NONE, with no message from here.
    S.framePixelFormat = av_get_pix_fmt(arg);
}

void OptCropTop(const char* arg) { Crop(Band::Top, arg); }
void OptCropBottom(const char* arg) { Crop(Band::Bottom, arg); }
void OptCropLeft(const char* arg) { Crop(Band::Left, arg); }
void OptCropRight(const char* arg) { Crop(Band::Right, arg); }
void OptPadTop(const char* arg) { Pad(Band::Top, arg); }
void OptPadBottom(const char* arg) { Pad(Band::Bottom, arg); }
void OptPadLeft(const char* arg) { Pad(Band::Left, arg); }
void OptPadRight(const char* arg) { Pad(Band::Right, arg); }

// Turns a hexadecimal RRGGBB colour into full-range Y, Cb and Cr, in that order, using integer
// weights scaled by 1024. The luma weights add up to 1024 and each chroma row to 0, so greys keep
// chroma at 128: FFFFFF gives 255, 128, 128, and FF0000 gives 76, 85, 255.
void OptPadColor(const char* arg) {
    long v = strtol(arg, nullptr, 16);
    // Six hex digits make a colour; anything outside is clamped rather than
    // left to overflow the arithmetic below.
    if (v < 0) v = 0;
    if (v > 0xFFFFFF) v = 0xFFFFFF;
    int r = static_cast<int>(v >> 16);
    int g = static_cast<int>((v >> 8) & 255);
    int b = static_cast<int>(v & 255);
    S.padColor[0] = (306 * r + 601 * g + 117 * b + 512) >> 10;
    // The rounding term is 511 here, not 512 as for luma: pure blue gives 512 * 255 + 511 =
    // 131071, which shifts to 127 and ends at 255. One more would give 256 and no longer fit a
    // byte.
    S.padColor[1] = ((-173 * r - 339 * g + 512 * b + 511) >> 10) + 128;
    S.padColor[2] = ((512 * r - 429 * g - 83 * b + 511) >> 10) + 128;
}

void OptQscale(const char* arg) {
    S.videoQscale = static_cast<float>(strtod(arg, nullptr));
    // Written as a negated range so that NaN, which fails every comparison, is reported too.
    if (!(S.videoQscale > 0.0f && S.videoQscale <= 255.0f)) EnginePrintError("qscale must be > 0.0 and <= 255\n");
}

void OptQdiff(const char* arg) {
    S.videoQdiff = ParseDecimalInt(arg);
    if (S.videoQdiff < 1 || S.videoQdiff > 31) EnginePrintError("qdiff must be >= 1 and <= 31\n");
}

// The flag marks the equation as chosen by the user, which the text alone could not show if it
// equalled the one already there.
void OptRcEquation(const char* arg) {
    S.rcEquation = arg;
    S.rcEquationGiven = true;
}
void OptRcOverride(const char* arg) { SetText(S.rcOverride, arg); }
void OptVideoCodec(const char* arg) { CodecName(S.videoCodecName, S.videoStreamCopy, arg); }
void OptAudioCodec(const char* arg) { CodecName(S.audioCodecName, S.audioStreamCopy, arg); }
void OptSubtitleCodec(const char* arg) { CodecName(S.subtitleCodecName, S.subtitleStreamCopy, arg); }
void OptMeThreshold(const char* arg) { S.meThreshold = ParseDecimalInt(arg); }
void OptStrict(const char* arg) { S.strictness = ParseDecimalInt(arg); }
void OptTopFieldFirst(const char* arg) { S.topFieldFirst = ParseDecimalInt(arg); }
void OptAudioRate(const char* arg) { S.audioSampleRate = ParseDecimalInt(arg); }
void OptAudioChannels(const char* arg) { S.audioChannels = ParseDecimalInt(arg); }
void OptVideoChannel(const char* arg) { S.videoChannel = ParseAutoBaseInt(arg); }
void OptVideoStandard(const char* arg) { SetText(S.videoStandard, arg); }
void OptVideoTag(const char* arg) { S.videoCodecTag = CodecTag(arg); }
void OptAudioTag(const char* arg) { S.audioCodecTag = CodecTag(arg); }

// A refused number leaves the pass chosen earlier in force.
void OptPass(const char* arg) {
    int32_t p = ParseDecimalInt(arg);
    if (p != 1 && p != 2) {
        EnginePrintError("pass number can be only 1 or 2\n");
        return;
    }
    S.pass = p;
}

void OptVstatsFile(const char* arg) { SetText(S.vstatsFileName, arg); }

// Builds the file name from the local time at which the option is read: at 14:05:09 it is
// vstats_140509.log. The buffer lives only in this call, which is enough because SetText copies
// it.
void OptVstats(const char*) {
    char name[40];
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    snprintf(name, sizeof name, "vstats_%02d%02d%02d.log", local.tm_hour, local.tm_min, local.tm_sec);
    OptVstatsFile(name);
}

void OptIntraMatrix(const char* arg) { ParseMatrix(S.intraMatrix, arg); }
void OptInterMatrix(const char* arg) { ParseMatrix(S.interMatrix, arg); }

void OptAudioBitstreamFilter(const char* arg) { AddBitstreamFilter(S.audioBitstreamFilters, arg); }
void OptVideoBitstreamFilter(const char* arg) { AddBitstreamFilter(S.videoBitstreamFilters, arg); }

namespace {
// Works on the output file opened last, so these options must follow the file they extend. Without
// the check, a count of 0 would index the array at -1.
void NewStreamOnLastOutput(void (*create)(AVFormatContext*)) {
    if (S.outputCount <= 0) {
        EnginePrintError("At least one output file must be specified\n");
        return;
    }
    create(S.outputFiles[S.outputCount - 1]);
}
}  // namespace

void OptNewVideoStream(const char*) { NewStreamOnLastOutput(NewVideoStream); }
void OptNewAudioStream(const char*) { NewStreamOnLastOutput(NewAudioStream); }
void OptNewSubtitleStream(const char*) { NewStreamOnLastOutput(NewSubtitleStream); }
