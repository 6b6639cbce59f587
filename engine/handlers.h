// Option handlers: each interprets its argument, writes EngineState and
// reports a bad argument on the error stream. None stops the parser except
// the generic handler, by returning -1.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec.h>
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}

// Stream option handlers
void OptForceFormat(const char* arg);     // -f
void OptInputFile(const char* arg);       // -i (OpenInputFile)
void OptMap(const char* arg);
void OptMapMetaData(const char* arg);
void OptRecordingTime(const char* arg);   // -t
void OptStartTime(const char* arg);       // -ss
void OptInputTsOffset(const char* arg);   // -itsoffset
void OptRecordTimestamp(const char* arg); // -timestamp
void OptVerbose(const char* arg);         // -v
void OptTarget(const char* arg);          // -target (ApplyTarget)
void OptThreads(const char* arg);
void OptFrameRate(const char* arg);       // -r
void OptFrameSize(const char* arg);       // -s
void OptFrameAspectRatio(const char* arg);
void OptPixelFormat(const char* arg);
void OptCropTop(const char* arg);
void OptCropBottom(const char* arg);
void OptCropLeft(const char* arg);
void OptCropRight(const char* arg);
void OptPadTop(const char* arg);
void OptPadBottom(const char* arg);
void OptPadLeft(const char* arg);
void OptPadRight(const char* arg);
void OptPadColor(const char* arg);
void OptQscale(const char* arg);
void OptQdiff(const char* arg);
void OptRcEquation(const char* arg);
void OptRcOverride(const char* arg);
void OptVideoCodec(const char* arg);
void OptMeThreshold(const char* arg);
void OptStrict(const char* arg);
void OptPass(const char* arg);
void OptVstats(const char* arg);
void OptVstatsFile(const char* arg);
void OptIntraMatrix(const char* arg);
void OptInterMatrix(const char* arg);
void OptTopFieldFirst(const char* arg);
void OptVideoTag(const char* arg);
void OptNewVideoStream(const char* arg);
void OptAudioRate(const char* arg);       // -ar
void OptAudioChannels(const char* arg);   // -ac
void OptAudioCodec(const char* arg);
void OptAudioTag(const char* arg);
void OptNewAudioStream(const char* arg);
void OptSubtitleCodec(const char* arg);
void OptNewSubtitleStream(const char* arg);
void OptVideoChannel(const char* arg);    // -vc
void OptVideoStandard(const char* arg);   // -tvstd
void OptAudioBitstreamFilter(const char* arg);
void OptVideoBitstreamFilter(const char* arg);
void OptShowLicense(const char* arg);     // -L
void OptDoNothing(const char* arg);       // -h, -version, -formats

// The generic path ("default" row): sets a name on the libraries' own option
// contexts. 0 when set, -1 when nothing knows the name.
int OptDefault(const char* name, const char* arg);

// True when the name is a flag of the codec library (such as "bitexact") that
// the generic path sets by itself, so it takes no argument word.
bool IsGenericFlagName(const char* name);

// Target presets
void ApplyTarget(const char* name);

// Input file opening
void OpenInputFile(const char* filename);
void PrintOpenError(const char* filename, int code);

// Sentinel for a codec name that did not resolve: an id that names no
// encoder or decoder, so the stream setup refuses it instead of silently
// picking another codec.
constexpr AVCodecID kUnresolvedCodec = AV_CODEC_ID_PROBE;
AVCodecID FindCodecByName(const char* name, AVMediaType type, bool wantEncoder);
const AVCodec* FindCodecObjectByName(const char* name, AVMediaType type, bool wantEncoder);

// Output file and stream creation
void OpenOutputFile(const char* filename);
struct OutputStreamSetup;
// Remakes the stream's codec context with the defaults of setup.encoder,
// keeping what was set before the encoder was known.
void ApplyEncoderDefaults(OutputStreamSetup& setup);
struct AVFormatContext;
void NewVideoStream(AVFormatContext* output);
void NewAudioStream(AVFormatContext* output);
void NewSubtitleStream(AVFormatContext* output);
struct InputMedia {
    bool hasVideo = false, hasAudio = false, hasSubtitle = false;
};
InputMedia CheckInputMedia();
int ReadFeedStreams(AVFormatContext* output, const char* filename);
