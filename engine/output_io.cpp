// Output byte streams: opened and closed in one place so that a failure to
// write, flush or close is kept as the run's cause, and so that tests can make
// a stream fail part way as a full disk would.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine_state.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

// Opens and closes the byte streams of outputs, and keeps the first failure of the run in
// engineState.cause. Normally EngineOpenOutputIo hands the muxer a plain AVIOContext. When a write
// failure has been injected, it puts a second context in front, whose callbacks count bytes
// through this struct and pass them to the real one until the allowance runs out.
// EngineCloseOutputIo takes down whichever form was built. The failure functions format a message,
// print it and pass it to Record, where later causes are ignored.
struct InjectedWriter {
    AVIOContext* real = nullptr;
    // Bytes that may still be written. Data rewritten after a seek counts again.
    int64_t left = 0;
    int code = 0;
};

namespace {

constexpr int kBufferSize = 32768;

// With 40000 bytes allowed and blocks of 32768, the first block passes and leaves 7232; of the
// second, 7232 bytes go out and the code is returned. From then on every non-empty write fails.
// The code has to be negative for the I/O layer to take it as an error.
int WriteThrough(void* opaque, uint8_t* buf, int size) {
    auto* w = static_cast<InjectedWriter*>(opaque);
    if (w->left < size) {
        // What still fits goes out, as on a disk that fills mid-write.
        if (w->left > 0) avio_write(w->real, buf, static_cast<int>(w->left));
        w->left = 0;
        return w->code;
    }
    w->left -= size;
    avio_write(w->real, buf, size);
    // avio_write returns nothing, so its result is read from the context. The real context buffers
    // too, so an error may show only on a later write or on closing.
    return w->real->error < 0 ? w->real->error : size;
}

int64_t SeekThrough(void* opaque, int64_t offset, int whence) {
    auto* w = static_cast<InjectedWriter*>(opaque);
    // This is a question about the size and not a position to move to, so it must not reach
    // avio_seek.
    if (whence == AVSEEK_SIZE) return avio_size(w->real);
    return avio_seek(w->real, offset, whence);
}

}  // namespace

namespace {

void Record(EngineCauseKind kind, int code, const char* file, const char* detail, const std::string& message) {
    EngineCause& c = engineState.cause;
    // The first cause wins, since later failures are often only its consequences.
    if (c.kind != EngineCauseKind::None) return;
    c.kind = kind;
    c.code = code;
    c.libraryText.clear();
    // A code of 0 means that no library error is involved, so the text stays empty.
    if (code != 0) {
        char why[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, why, sizeof why);
        c.libraryText = why;
    }
    c.file = file ? file : "";
    c.detail = detail ? detail : "";
    c.message = message;
    while (!c.message.empty() && (c.message.back() == '\n' || c.message.back() == '\r')) c.message.pop_back();
}

std::string Format(const char* format, va_list args) {
    va_list copy;
    // Measuring uses up an argument list, so it works on a copy and leaves args for the real pass.
    // The buffer has one byte more than the text for the terminator, which the final resize cuts
    // off.
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return "";
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

void EngineFail(EngineCauseKind kind, int code, const char* file, const char* detail, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string message = Format(format, args);
    va_end(args);
    // Printed through "%s" because the finished text may hold percent signs, for instance from a
    // file name. It is printed even when an earlier cause is already kept.
    EnginePrintError("%s", message.c_str());
    Record(kind, code, file, detail, message);
}

void EngineFailOnOutput(EngineCauseKind kind, int code, const char* file, const char* detail, const char* format,
                        ...) {
    va_list args;
    va_start(args, format);
    const std::string message = Format(format, args);
    va_end(args);
    EnginePrintOutput("%s", message.c_str());
    Record(kind, code, file, detail, message);
}

// Prints nothing and stores an empty message, for failures noticed where no text is due.
void EngineRecordCause(EngineCauseKind kind, int code, const char* file, const char* detail) {
    Record(kind, code, file, detail, "");
}

// Returns ret unchanged, so a call can be wrapped and its result still tested.
int EngineCheck(int ret, const char* what) {
    if (ret < 0) {
        char why[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(ret, why, sizeof why);
        EngineFail(EngineCauseKind::Internal, ret, nullptr, what, "%s: %s\n", what, why);
    }
    return ret;
}

EngineCause EngineLastCause() { return engineState.cause; }

const char* EngineCauseKindName(EngineCauseKind kind) {
    switch (kind) {
        case EngineCauseKind::None:
            return "none";
        case EngineCauseKind::BadArguments:
            return "bad arguments";
        case EngineCauseKind::CannotOpenSource:
            return "cannot open source";
        case EngineCauseKind::NoDecoder:
            return "no decoder";
        case EngineCauseKind::NoEncoder:
            return "no encoder";
        case EngineCauseKind::EncoderRefused:
            return "encoder refused its settings";
        case EngineCauseKind::CannotWriteOutput:
            return "cannot write output";
        case EngineCauseKind::Stopped:
            return "stopped";
        case EngineCauseKind::Internal:
            return "internal";
    }
    return "internal";
}

// The values are read when an output is opened, so they must be set before that. A negative count
// turns injection off, and 0 fails the first write.
void EngineInjectWriteFailure(int64_t afterBytes, int errorCode) {
    engineState.injectWriteFailureAfter = afterBytes;
    engineState.injectWriteFailureCode = errorCode;
}

void EngineInjectAudioEncoderFailure(int64_t afterFrames, int errorCode) {
    engineState.injectAudioFailureAfter = afterFrames;
    engineState.injectAudioFailureCode = errorCode;
}

int EngineOpenOutputIo(AVFormatContext* oc, const char* filename, OutputFileSetup& setup) {
    AVIOContext* real = nullptr;
    int ret = avio_open(&real, filename, AVIO_FLAG_WRITE);
    if (ret < 0) return ret;
    const EngineState& s = engineState;
    if (s.injectWriteFailureAfter < 0) {
        oc->pb = real;
        return 0;
    }
    auto* w = new InjectedWriter{real, s.injectWriteFailureAfter, s.injectWriteFailureCode};
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    AVIOContext* pb =
        buffer ? avio_alloc_context(buffer, kBufferSize, 1, w, nullptr, &WriteThrough, &SeekThrough) : nullptr;
    // On failure nothing has been attached to oc or setup yet, so all three pieces are released
    // here; av_free accepts a null buffer.
    if (!pb) {
        av_free(buffer);
        avio_closep(&real);
        delete w;
        return AVERROR(ENOMEM);
    }
    oc->pb = pb;
    setup.injected = w;
    return 0;
}

// Does nothing without a byte stream, so a second call is harmless. With recordFailure false the
// stream is closed in the same way but errors are dropped.
void EngineCloseOutputIo(AVFormatContext* oc, OutputFileSetup& setup, bool recordFailure) {
    if (!oc->pb) return;
    const char* name = oc->url ? oc->url : "output";
    if (setup.injected) {
        // The flush still runs WriteThrough, so the writer and the real stream must outlive it,
        // and the error has to be read before the context goes.
        avio_flush(oc->pb);
        if (recordFailure && oc->pb->error < 0) EngineRecordCause(EngineCauseKind::CannotWriteOutput, oc->pb->error, name, nullptr);
        // avio_context_free leaves the buffer alone. It is taken from the context because the
        // library may have replaced the one first allocated.
        av_freep(&oc->pb->buffer);
        avio_context_free(&oc->pb);
        int ret = avio_closep(&setup.injected->real);
        if (recordFailure && ret < 0) EngineRecordCause(EngineCauseKind::CannotWriteOutput, ret, name, nullptr);
        delete setup.injected;
        setup.injected = nullptr;
        return;
    }
    // Closing flushes what is buffered: a full disk may only show here.
    int ret = avio_closep(&oc->pb);
    if (recordFailure && ret < 0) EngineRecordCause(EngineCauseKind::CannotWriteOutput, ret, name, nullptr);
}
