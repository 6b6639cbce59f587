// The engine's whole option and run state: one process-wide record that
// every option handler writes and the transcoding core reads. What a run
// sets lives in EngineRunState, which EngineMain replaces by a fresh one at
// the start of every run (one assignment: nothing of an earlier run can
// survive it); what lives for the process (hooks, sinks, the stop request,
// injected failures, the never-reset statistics) sits beside it and is
// never touched by that reset.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "stream_facts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/rational.h>
}

struct SwsContext;

constexpr int kMaxFiles = 20;   // input files, output files, maps, streams per output
constexpr int kMediaTypes = 4;  // video, audio, data, subtitle: the order of the option holders
constexpr int kNoLimit = 2147483647;

// Index into the per-media-type arrays (codecOptions, maxFrames).
enum MediaSlot { kVideo = 0, kAudio = 1, kData = 2, kSubtitle = 3 };

// A pending chain of bitstream filters. The library's filter contexts need the
// stream's parameters before they can be initialised, so the chain holds the
// filter descriptors and the transcode creates the contexts at setup.
using BitstreamFilterChain = std::vector<const AVBitStreamFilter*>;

struct StreamMap {
    int fileIndex = 0, streamIndex = 0, syncFileIndex = 0, syncStreamIndex = 0;
};
struct MetadataMap {
    int outputFile = 0, inputFile = 0;
};

// What an output stream carries besides the muxer's stream: today's muxer
// streams have no codec context of their own, so the encoder settings made at
// stream creation live here until the transcode opens the encoder.
struct OutputStreamSetup {
    AVCodecContext* codec = nullptr;   // encoder settings (for a copy: the copied parameters)
    const AVCodec* encoder = nullptr;  // encoder chosen by name, or none for the id's default
    bool streamCopy = false;
    bool unknownCodec = false;               // the codec name did not resolve; setup refuses the stream
    std::string codecName;                   // the name asked for, when one was
    bool codecNamed = false;                 // the codec came from a name, not from the container's default
    float quality = 0.0f;                    // the stream's quality (lambda units)
    AVDictionary* privateOptions = nullptr;  // encoder-private generic options, applied at open
};

struct InjectedWriter;

struct OutputFileSetup {
    AVDictionary* muxerOptions = nullptr;  // muxer-private options, applied when the header is written
    InjectedWriter* injected = nullptr;    // tests: the byte stream that fails, wrapping the real one
    OutputStreamSetup streams[kMaxFiles];
    std::string createdPath;     // local file this run created or truncated, if any
    bool headerWritten = false;  // set by the transcode; an output without one is removed
};

// Per input stream: the decoder context the old stream record carried.
struct InputStreamSetup {
    AVCodecContext* codec = nullptr;
    int rateEmulation = 0;
};
struct InputFileSetup {
    std::vector<InputStreamSetup> streams;
};

struct EngineRunState {
    // Files, maps and option contexts
    AVFormatContext* inputFiles[kMaxFiles] = {};
    InputFileSetup inputSetups[kMaxFiles];
    int32_t inputCount = 0;
    int64_t inputTsOffsets[kMaxFiles] = {};
    AVFormatContext* outputFiles[kMaxFiles] = {};
    OutputFileSetup outputSetups[kMaxFiles];
    int32_t outputCount = 0;
    StreamMap streamMaps[kMaxFiles];
    int32_t streamMapCount = 0;
    MetadataMap metadataMaps[kMaxFiles];
    int32_t metadataMapCount = 0;
    BitstreamFilterChain streamBitstreamFilters[kMaxFiles][kMaxFiles];
    const AVInputFormat* forcedInputFormat = nullptr;
    const AVOutputFormat* forcedOutputFormat = nullptr;
    AVCodecContext* codecOptions[kMediaTypes] = {};
    AVFormatContext* formatOptions = nullptr;
    SwsContext* scalerOptions = nullptr;
    std::vector<std::string> genericOptionNames;
    int32_t genericOptionCount = 0;
    // Generic names that today's libraries keep as private options of one
    // encoder or muxer, or as metadata; applied to every stream or file
    // created after they were given.
    AVDictionary* genericCodecPrivate[kMediaTypes] = {};
    AVDictionary* genericFormatPrivate = nullptr;
    AVDictionary* genericMetadata = nullptr;

    // Video options
    int32_t frameWidth = 0, frameHeight = 0;
    // The size is the last input's own, not asked for: it may be odd, and is
    // then rounded to what the encoder takes.
    bool frameSizeFromInput = false;
    float frameAspectRatio = 0.0f;
    int32_t framePixelFormat = -1;
    int32_t padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
    int32_t padColor[3] = {16, 128, 128};
    int32_t cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0;
    int32_t maxFrames[kMediaTypes] = {kNoLimit, kNoLimit, kNoLimit, kNoLimit};
    AVRational frameRate = {25, 1};
    float videoQscale = 0.0f;
    int32_t videoQdiff = kDefaultQuantizerStep;
    std::optional<std::array<uint16_t, 64>> intraMatrix, interMatrix;
    std::string rcEquation = "tex^qComp";
    bool rcEquationGiven = false;
    std::optional<std::string> rcOverride;
    int32_t videoDisable = 0;
    int32_t videoDiscard = 0;
    std::optional<std::string> videoCodecName;
    uint32_t videoCodecTag = 0;
    int32_t videoStreamCopy = 0;
    int32_t sameQuality = 0;
    int32_t deinterlace = 0;
    int32_t strictness = 0;
    int32_t topFieldFirst = -1;
    int32_t meThreshold = 0;
    int32_t intraDcPrecision = 8;
    int32_t intraOnly = 0;
    int32_t qpHistogram = 0;
    int32_t psnr = 0;
    int32_t pass = 0;
    std::optional<std::string> passLogFileName;
    int32_t videoGlobalHeader = 0;
    int32_t videoChannel = 0;
    std::optional<std::string> videoStandard;
    BitstreamFilterChain videoBitstreamFilters;
    std::optional<std::string> vstatsFileName;
    FILE* vstatsFile = nullptr;
    int32_t loopInput = 0;
    int32_t loopOutput = -1;
    int32_t rateEmulation = 0;

    // Audio and subtitle options
    int32_t audioSampleRate = 44100;
    int32_t audioChannels = 1;
    float audioQscale = -99999.0f;
    int32_t audioDisable = 0;
    std::optional<std::string> audioCodecName;
    uint32_t audioCodecTag = 0;
    int32_t audioStreamCopy = 0;
    std::optional<std::string> audioLanguage;
    int32_t audioVolume = 256;
    int32_t audioSyncMethod = 0;
    float audioDriftThreshold = 0.1f;
    BitstreamFilterChain audioBitstreamFilters;
    int32_t subtitleDisable = 0;
    std::optional<std::string> subtitleCodecName;
    int32_t subtitleStreamCopy = 0;
    std::optional<std::string> subtitleLanguage;

    // Timing, output and run control
    int64_t recordingTime = 0;
    int64_t startTime = 0;
    int64_t recordTimestamp = 0;
    int64_t inputTsOffset = 0;
    int32_t copyTimestamps = 0;
    int32_t shortest = 0;
    int32_t videoSyncMethod = 1;
    float dtsDeltaThreshold = 10.0f;
    float muxPreload = 0.5f;
    float muxMaxDelay = 0.7f;
    int32_t inputSync = 0;
    int32_t overwrite = 0;
    int64_t fileSizeLimit = 0;
    std::optional<std::string> metaTitle, metaAuthor, metaCopyright, metaComment, metaAlbum;
    int32_t benchmark = 0;
    int32_t hexDump = 0, packetDump = 0;
    int32_t verbosity = 1;
    int32_t logLevel = 1;
    int32_t threadCount = 1;
    int32_t usingStdin = 0;
    int32_t pgmyuvCompat = 0;
    int32_t scalerFlags = 4;
    int32_t bitBufferSize = 262144;
    int64_t timerStart = 0;
    int64_t videoSize = 0, audioSize = 0, extraSize = 0;
    int32_t framesDuplicated = 0, framesDropped = 0;
    // The run's failure (the first: what follows from it is not the cause).
    EngineCause cause;
    // The main loop ended on the stop request, so the output is shorter.
    bool stoppedByRequest = false;
};

struct EngineState : EngineRunState {
    // Lives for the process. A stop asked for before or during a run's
    // reset still stops that run; the run takes the request when it ends.
    std::atomic<int32_t> abortRequest{0};
    ProgressCallback progressCallback = nullptr;
    void* progressContext = nullptr;
    EngineLogCallback logCallback = nullptr;  // none means the default callback
    int32_t logPrintPrefix = 1;               // held by the engine's text lock
    EnginePumpHook pumpHook = nullptr;
    void* pumpContext = nullptr;
    int64_t injectWriteFailureAfter = -1;  // tests: bytes an output may take before failing
    int32_t injectWriteFailureCode = 0;
    int64_t injectAudioFailureAfter = -1;  // tests: sound frames encoded before the encoder fails
    int32_t injectAudioFailureCode = 0;
    int32_t qpHistogramCounts[52] = {};  // statistics of the whole process
};

extern EngineState engineState;

// Releases what an earlier run left behind and gives the run part its
// defaults; the process part is left alone.
void ResetEngineState();

// Releases the run's files, streams, option holders and pending texts.
void ReleaseRunResources();

// The first steps of a run: the reset, the command name for parser messages
// and fresh option holders. False when the holders cannot be allocated.
bool EnginePrepareRun(const char* commandName);

// The one way a failure leaves the engine: writes the engine's message
// (format, with its line feed) to the error stream and keeps it as the
// run's cause with the kind, the library's code (negative; 0 for a rule of
// the engine's own) and its words, the file it concerns (may be null) and a
// detail (a codec or option name; may be null). The first cause of a run is
// kept; later ones are printed only.
void EngineFail(EngineCauseKind kind, int code, const char* file, const char* detail, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The same, for the few messages that go to the standard output stream.
void EngineFailOnOutput(EngineCauseKind kind, int code, const char* file, const char* detail, const char* format,
                        ...) __attribute__((format(printf, 5, 6)));
// For library calls that fail only when memory runs out or on a fault of
// ours (dictionary and option sets, parameter copies): a negative result is
// kept as an internal cause naming what failed, so the run ends as failed
// instead of going on without the setting. Returns ret.
int EngineCheck(int ret, const char* what);
// Keeps a cause without a message of its own: the library already said it,
// or the engine's message is printed elsewhere.
void EngineRecordCause(EngineCauseKind kind, int code, const char* file, const char* detail);

// Opens a local output for writing, through a failing writer when a test
// asked for one; closes it again, keeping the first failure.
int EngineOpenOutputIo(AVFormatContext* oc, const char* filename, OutputFileSetup& setup);
void EngineCloseOutputIo(AVFormatContext* oc, OutputFileSetup& setup, bool recordFailure);

// Standard-error and standard-output texts of the engine, through the sinks.
void EnginePrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void EnginePrintOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
void EngineFlushError();

// The word-0 command name of the run being parsed (message prefix).
const char* EngineCommandName();
