// Output byte streams: opened and closed in one place so that a failure to
// write, flush or close is kept as the run's cause, and so that tests can make
// a stream fail part way as a full disk would.
#include "engine_state.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

struct InjectedWriter {
    AVIOContext* real = nullptr;
    int64_t left = 0;
    int code = 0;
};

namespace {

constexpr int kBufferSize = 32768;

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
    return w->real->error < 0 ? w->real->error : size;
}

int64_t SeekThrough(void* opaque, int64_t offset, int whence) {
    auto* w = static_cast<InjectedWriter*>(opaque);
    if (whence == AVSEEK_SIZE) return avio_size(w->real);
    return avio_seek(w->real, offset, whence);
}

}  // namespace

void EngineRecordError(int code, const char* format, ...) {
    EngineState& s = engineState;
    if (!s.lastErrorText.empty()) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    s.lastErrorCode = code;
    s.lastErrorText = text;
}

void EngineRecordFileError(const char* file, int code) {
    char why[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, why, sizeof why);
    EngineRecordError(code, "%s: %s", file, why);
}

int EngineLastErrorCode() { return engineState.lastErrorCode; }
const char* EngineLastErrorText() { return engineState.lastErrorText.c_str(); }

void EngineInjectWriteFailure(int64_t afterBytes, int errorCode) {
    engineState.injectWriteFailureAfter = afterBytes;
    engineState.injectWriteFailureCode = errorCode;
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

void EngineCloseOutputIo(AVFormatContext* oc, OutputFileSetup& setup, bool recordFailure) {
    if (!oc->pb) return;
    const char* name = oc->url ? oc->url : "output";
    if (setup.injected) {
        avio_flush(oc->pb);
        if (recordFailure && oc->pb->error < 0) EngineRecordFileError(name, oc->pb->error);
        av_freep(&oc->pb->buffer);
        avio_context_free(&oc->pb);
        int ret = avio_closep(&setup.injected->real);
        if (recordFailure && ret < 0) EngineRecordFileError(name, ret);
        delete setup.injected;
        setup.injected = nullptr;
        return;
    }
    // Closing flushes what is buffered: a full disk may only show here.
    int ret = avio_closep(&oc->pb);
    if (recordFailure && ret < 0) EngineRecordFileError(name, ret);
}
