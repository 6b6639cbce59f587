#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "engine_state.h"
#include "handlers.h"
#include "options.h"
#include "transcode.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

EngineState engineState;

namespace {

// The libraries log from their own threads (frame-threaded decoders, the
// encoder worker): every text, the sinks it goes to and the prefix state
// are held by this one lock. Recursive because a log callback prints
// through EnginePrintError.
std::recursive_mutex textLock;

EngineTextSink errorSink = nullptr;
void* errorSinkContext = nullptr;
EngineTextSink outputSink = nullptr;
void* outputSinkContext = nullptr;
const char* commandName = "corvane";

void WriteText(EngineTextSink sink, void* context, FILE* fallback, const char* text) {
    if (sink)
        sink(text, context);
    else
        fputs(text, fallback);
}

void VPrint(EngineTextSink sink, void* context, FILE* fallback, const char* format, va_list args) {
    char small[1024];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        WriteText(sink, context, fallback, small);
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    WriteText(sink, context, fallback, big.c_str());
}

// Today's library levels are spread out (error 16, info 32, debug 48); the
// engine keeps the old compact scale that "-v" sets.
int EngineLevelFromLibrary(int level) {
    if (level <= AV_LOG_QUIET) return -1;
    if (level <= AV_LOG_WARNING) return 0;
    if (level <= AV_LOG_INFO) return 1;
    if (level <= AV_LOG_DEBUG) return 2;
    return 3;
}

void LibraryLogTrampoline(void* context, int level, const char* format, va_list args) {
    std::lock_guard<std::recursive_mutex> lock(textLock);
    EngineLogCallback cb = engineState.logCallback ? engineState.logCallback : EngineDefaultLogCallback;
    cb(context, EngineLevelFromLibrary(level), format, args);
}

void FreeDictionary(AVDictionary** dict) { av_dict_free(dict); }

void ReleaseOutputFile(int index) {
    AVFormatContext* oc = engineState.outputFiles[index];
    OutputFileSetup& setup = engineState.outputSetups[index];
    if (oc) {
        if (oc->oformat && !(oc->oformat->flags & AVFMT_NOFILE)) EngineCloseOutputIo(oc, setup, setup.headerWritten);
        // A file the run opened but never began to write is an empty husk;
        // leaving it would look like a finished conversion.
        if (!setup.createdPath.empty() && !setup.headerWritten) unlink(setup.createdPath.c_str());
        avformat_free_context(oc);
        engineState.outputFiles[index] = nullptr;
    }
    for (auto& s : setup.streams) {
        avcodec_free_context(&s.codec);
        FreeDictionary(&s.privateOptions);
        s = OutputStreamSetup{};
    }
    FreeDictionary(&setup.muxerOptions);
    setup.createdPath.clear();
    setup.headerWritten = false;
}

void ReleaseInputFile(int index) {
    for (auto& s : engineState.inputSetups[index].streams) avcodec_free_context(&s.codec);
    engineState.inputSetups[index].streams.clear();
    if (engineState.inputFiles[index]) avformat_close_input(&engineState.inputFiles[index]);
}

}  // namespace

void EnginePrintError(const char* format, ...) {
    std::lock_guard<std::recursive_mutex> lock(textLock);
    va_list args;
    va_start(args, format);
    VPrint(errorSink, errorSinkContext, stderr, format, args);
    va_end(args);
}

void EnginePrintOutput(const char* format, ...) {
    std::lock_guard<std::recursive_mutex> lock(textLock);
    va_list args;
    va_start(args, format);
    VPrint(outputSink, outputSinkContext, stdout, format, args);
    va_end(args);
}

void EngineFlushError() {
    std::lock_guard<std::recursive_mutex> lock(textLock);
    if (!errorSink) fflush(stderr);
}

void EngineSetErrorSink(EngineTextSink sink, void* context) {
    std::lock_guard<std::recursive_mutex> lock(textLock);
    errorSink = sink;
    errorSinkContext = context;
}

void EngineSetOutputSink(EngineTextSink sink, void* context) {
    std::lock_guard<std::recursive_mutex> lock(textLock);
    outputSink = sink;
    outputSinkContext = context;
}

const char* EngineCommandName() { return commandName; }

void EngineDefaultLogCallback(void* context, int level, const char* format, va_list args) {
    std::lock_guard<std::recursive_mutex> lock(textLock);
    if (level > engineState.logLevel) return;
    if (engineState.logPrintPrefix && context) {
        const AVClass* avc = *static_cast<const AVClass**>(context);
        if (avc && avc->item_name)
            EnginePrintError("[%s @ %p]", avc->item_name(context), static_cast<const void*>(avc));
    }
    engineState.logPrintPrefix = strchr(format, '\n') != nullptr;
    VPrint(errorSink, errorSinkContext, stderr, format, args);
}

void EngineLog(void* context, int level, const char* format, ...) {
    std::lock_guard<std::recursive_mutex> lock(textLock);
    va_list args;
    va_start(args, format);
    EngineLogCallback cb = engineState.logCallback ? engineState.logCallback : EngineDefaultLogCallback;
    cb(context, level, format, args);
    va_end(args);
}

void EngineSetLogCallback(EngineLogCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(textLock);
    engineState.logCallback = callback;
}

void EngineRequestAbort() { engineState.abortRequest.store(1); }
bool EngineAbortRequested() { return engineState.abortRequest.load() != 0; }
void EngineClearAbortRequest() { engineState.abortRequest.store(0); }

void EngineRegisterProgressCallback(ProgressCallback callback, void* context) {
    engineState.progressCallback = callback;
    engineState.progressContext = context;
}

void EngineSetPumpHook(EnginePumpHook hook, void* context) {
    engineState.pumpHook = hook;
    engineState.pumpContext = context;
}

void EngineGetPumpHook(EnginePumpHook* hook, void** context) {
    if (hook) *hook = engineState.pumpHook;
    if (context) *context = engineState.pumpContext;
}

bool EngineHasEncoder(const char* name) {
    const AVCodec* c = FindCodecObjectByName(name, AVMEDIA_TYPE_UNKNOWN, true);
    return c != nullptr;
}

int64_t CpuTimeMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
}

int ReadKey() {
    if (!isatty(STDIN_FILENO)) return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(STDIN_FILENO, &set);
    timeval zero{0, 0};
    if (select(STDIN_FILENO + 1, &set, nullptr, nullptr, &zero) <= 0) return -1;
    unsigned char ch = 0;
    if (read(STDIN_FILENO, &ch, 1) != 1) return -1;
    return ch;
}

void ReleaseRunResources() {
    EngineState& s = engineState;
    for (int i = 0; i < kMaxFiles; ++i) ReleaseOutputFile(i);
    for (int i = 0; i < kMaxFiles; ++i) ReleaseInputFile(i);
    for (auto& holder : s.codecOptions) avcodec_free_context(&holder);
    avformat_free_context(s.formatOptions);
    s.formatOptions = nullptr;
    sws_freeContext(s.scalerOptions);
    s.scalerOptions = nullptr;
    for (auto& d : s.genericCodecPrivate) FreeDictionary(&d);
    FreeDictionary(&s.genericFormatPrivate);
    FreeDictionary(&s.genericMetadata);
    s.intraMatrix.reset();
    s.interMatrix.reset();
    s.videoCodecName.reset();
    s.audioCodecName.reset();
    s.subtitleCodecName.reset();
    s.videoStandard.reset();
    if (s.vstatsFile) {
        fclose(s.vstatsFile);
        s.vstatsFile = nullptr;
    }
    s.outputCount = 0;
    s.inputCount = 0;
}

void ResetEngineState() {
    ReleaseRunResources();
    static_cast<EngineRunState&>(engineState) = EngineRunState{};
}

namespace {

// The word-0 text outlives the vector: a host may free its words during the run.
std::string commandNameStorage = "corvane";

bool CreateOptionHolders() {
    EngineState& s = engineState;
    const AVMediaType types[kMediaTypes] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA,
                                            AVMEDIA_TYPE_SUBTITLE};
    for (int i = 0; i < kMediaTypes; ++i) {
        s.codecOptions[i] = avcodec_alloc_context3(nullptr);
        if (!s.codecOptions[i]) return false;
        s.codecOptions[i]->codec_type = types[i];
    }
    s.formatOptions = avformat_alloc_context();
    // The scaler holder only carries option values; its size and formats are
    // placeholders and it is never initialised for scaling.
    s.scalerOptions = sws_alloc_context();
    if (!s.formatOptions || !s.scalerOptions) return false;
    for (const char* size : {"srcw", "srch", "dstw", "dsth"})
        if (av_opt_set_int(s.scalerOptions, size, 16, 0) < 0) return false;
    for (const char* format : {"src_format", "dst_format"})
        if (av_opt_set_int(s.scalerOptions, format, 0, 0) < 0) return false;
    return av_opt_set_int(s.scalerOptions, "sws_flags", s.scalerFlags, 0) >= 0;
}

}  // namespace

bool EnginePrepareRun(const char* name) {
    ResetEngineState();
    commandNameStorage = name ? name : "corvane";
    commandName = commandNameStorage.c_str();
    // Registration is automatic in today's libraries; routing their messages
    // through the engine's log keeps "-v" and the host's log callback in charge.
    av_log_set_callback(LibraryLogTrampoline);
    return CreateOptionHolders();
}

namespace {

// Releases the run and takes the stop request with it; a stopped run's cause
// is that it was stopped, unless something failed first.
int EndRun(int result) {
    ReleaseRunResources();
    engineState.abortRequest.store(0);
    if (result == 255) EngineRecordCause(EngineCauseKind::Stopped, 0, nullptr, nullptr);
    return result;
}

int EngineMainBody(int argc, char** argv) {
    EngineState& s = engineState;
    if (!EnginePrepareRun((argc > 0 && argv && argv[0]) ? argv[0] : "corvane")) {
        EngineFail(EngineCauseKind::Internal, AVERROR(ENOMEM), nullptr, nullptr,
                   "Could not allocate the option holders\n");
        return EndRun(1);
    }

    ParseOptions(argc, argv, kOptionTable, OpenOutputFile);

    if (s.outputCount <= 0) {
        EngineFail(EngineCauseKind::BadArguments, 0, nullptr, nullptr, "Must supply at least one output file\n");
        return EndRun(1);
    }
    if (s.inputCount == 0) {
        EngineFail(EngineCauseKind::BadArguments, 0, nullptr, nullptr, "Must supply at least one input file\n");
        return EndRun(1);
    }

    int64_t ti = CpuTimeMicroseconds();
    int ret = Transcode(s.outputFiles, s.outputCount, s.inputFiles, s.inputCount, s.streamMaps, s.streamMapCount);
    ti = CpuTimeMicroseconds() - ti;
    if (s.benchmark) EnginePrintOutput("bench: utime=%0.3fs\n", ti / 1000000.0);

    // Closing the outputs may be where a full disk shows.
    ReleaseRunResources();
    // A transcode that failed did not produce the output: reporting 0 would
    // present a failure as a finished conversion.
    if (ret != 0 || s.cause.kind != EngineCauseKind::None) return EndRun(1);
    return EndRun(s.stoppedByRequest ? 255 : 0);
}

}  // namespace

int EngineMain(int argc, char** argv) {
    // One run at a time: the state is the process's. A second caller (another
    // thread) is refused rather than let it tear the first run's state.
    static std::atomic<bool> running{false};
    bool expected = false;
    if (!running.compare_exchange_strong(expected, true)) {
        EnginePrintError("The engine is busy with another conversion\n");
        return 1;
    }
    struct Release {
        ~Release() { running.store(false); }
    } release;
    // The engine never throws: a library call that cannot allocate surfaces
    // here as bad_alloc from our own containers.
    try {
        return EngineMainBody(argc, argv);
    } catch (const std::bad_alloc&) {
        EngineFail(EngineCauseKind::Internal, AVERROR(ENOMEM), nullptr, nullptr, "Out of memory\n");
    } catch (...) {
        EngineFail(EngineCauseKind::Internal, 0, nullptr, nullptr, "Internal error\n");
    }
    return EndRun(1);
}
