// The transcoding engine's public entry points: a command-line transcoder
// called as a function. Plain functions over process-wide state; nothing here
// throws or ends the process. Not re-entrant: one EngineMain at a time.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// What the engine hands to the host during a run. One process-wide instance,
// overwritten by every report: a receiver copies what it needs.
struct ProgressRecord {
    int64_t frameNumber = 0;      // frames written for the first video output stream
    double encodedSeconds = 0.0;  // seconds of output written (1e10 before any)
    int64_t outputKilobytes = 0;  // size of the first output file / 1024
};

// The engine ignores the result.
using ProgressCallback = int (*)(ProgressRecord* record, void* context);

// Same shape as the media libraries' log callback. Levels: -1 quiet,
// 0 error, 1 information, 2 debug. Called from any thread the libraries log
// on (codec threads, the encoder worker), one call at a time: the engine
// holds its text lock around it.
using EngineLogCallback = void (*)(void* context, int level, const char* format, va_list args);

// Where the engine's standard-error and standard-output texts go. The default
// sinks write to stderr and stdout; hosts and tests may capture them. A sink
// is called from whichever thread logs, one call at a time under the
// engine's text lock: it must return quickly and must not run the engine.
using EngineTextSink = void (*)(const char* text, void* context);

// Runs one conversion from a command-line style word vector (word 0 is the
// command name, used only as the prefix of parser messages). Returns 0 when
// the run completed its outputs, 1 when it did not (a missing input or
// output, a parse or open failure, an encoder that failed, an output that
// could not be written or finished: EngineLastCause says which), 255 when
// the run was stopped by EngineRequestAbort.
int EngineMain(int argc, char** argv);

// Asks the conversion in progress, or the next one when none is running, to
// stop at its first chance (after the packet in hand); the output files
// still get their trailers. The request lives for the process: a run's own
// reset never drops it, and the run takes it when it ends. Safe from a
// signal handler or another thread (a lock-free atomic store) as well as
// from the engine's own pump.
void EngineRequestAbort();
bool EngineAbortRequested();
// Drops a request no run has taken, for a host that starts afresh (a
// person pressing Start after an earlier Stop).
void EngineClearAbortRequest();

// The pair survives the per-run reset; register again to replace it.
void EngineRegisterProgressCallback(ProgressCallback callback, void* context);

// The latest status line ("frame=... size=... time=... bitrate=..."), for
// hosts that show the engine's own text.
const char* EngineStatusLine();

// Called by the main loop once per packet so a host can dispatch its pending
// window events; it must never block. Not reset between runs.
using EnginePumpHook = void (*)(void* context);
void EngineSetPumpHook(EnginePumpHook hook, void* context);
void EngineGetPumpHook(EnginePumpHook* hook, void** context);

// True when this build's codec library has an encoder of that name (today's
// names, or the older names the engine still accepts).
bool EngineHasEncoder(const char* name);

// Why a run failed, as data. A closed set: a host can say each in the
// person's words without reading any printed text.
enum class EngineCauseKind {
    None,               // nothing failed
    BadArguments,       // the parser or an option handler refused a word
    CannotOpenSource,   // an input file could not be opened or read as media
    NoDecoder,          // a stream no decoder of these libraries reads
    NoEncoder,          // an encoder name or codec these libraries lack
    EncoderRefused,     // the encoder would not open with its settings
    CannotWriteOutput,  // the output could not be created, written or finished
    Stopped,            // stopped on request
    Internal,           // out of memory or a call that should not fail
};

struct EngineCause {
    EngineCauseKind kind = EngineCauseKind::None;
    int code = 0;             // the library's error code (negative); 0 for a rule of the engine's own
    std::string libraryText;  // the library's words for code; "" when code is 0
    std::string file;         // the file it concerns, as the engine was given it; "" for none
    std::string detail;       // what else it concerns: a codec, an option word; "" for none
    std::string message;      // the engine's own message as printed, without the line feed
};

// The last run's first failure (what follows from it is not the cause), or
// kind None. A stopped run without a failure has kind Stopped.
EngineCause EngineLastCause();
const char* EngineCauseKindName(EngineCauseKind kind);

// For tests: output files of later runs fail to write once that many bytes
// have gone to them, with that library error code (AVERROR(ENOSPC), say);
// a negative count turns it off. Not reset between runs.
void EngineInjectWriteFailure(int64_t afterBytes, int errorCode);
// For tests: the sound encoder of later runs fails at its frame number
// afterFrames (0 for the first) with that library error code, as a broken
// encoder would; a negative number turns it off. Not reset between runs.
void EngineInjectAudioEncoderFailure(int64_t afterFrames, int errorCode);

void EngineLog(void* context, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void EngineSetLogCallback(EngineLogCallback callback);  // nullptr restores the default
void EngineDefaultLogCallback(void* context, int level, const char* format, va_list args);

void EngineSetErrorSink(EngineTextSink sink, void* context);   // nullptr restores stderr
void EngineSetOutputSink(EngineTextSink sink, void* context);  // nullptr restores stdout

// User-mode CPU time of the whole process so far.
int64_t CpuTimeMicroseconds();

// Code of a key waiting on the controlling terminal, or -1; never blocks.
int ReadKey();
