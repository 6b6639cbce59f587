// A video encoder without threads of its own runs beside the main loop on a
// worker: pictures go in, packets come back and are muxed on the main loop's
// thread, so the muxer and the run's statistics only ever see that thread.
// Pictures not yet at the encoder's size and format are scaled on the worker
// too, which takes that work off the main loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SwsContext;

// One packet from the worker, with the first-pass statistics the encoder gave
// with it (read on the worker, where the encoder is, and handed over here).
struct EncodedPacket {
    AVPacket* packet = nullptr;
    std::string stats;
};

// Thread safety: Submit and Collect are called from the main loop's thread
// only; the encoder context belongs to the worker from construction to
// destruction, and nothing else may read or write it meanwhile.
class EncodePipeline {
public:
    // scaleFlags: the scaler's flags for pictures that need scaling.
    EncodePipeline(AVCodecContext* enc, int scaleFlags);
    ~EncodePipeline();  // drops what is still queued, then joins
    EncodePipeline(const EncodePipeline&) = delete;
    EncodePipeline& operator=(const EncodePipeline&) = delete;

    // Queues a reference to frame; null flushes the encoder. A frame of
    // another size or format is scaled to the encoder's with its properties
    // kept. Waits while the queue is full. False once the encoder has failed.
    bool Submit(const AVFrame* frame);
    // Moves the packets encoded so far to out, in the encoder's order; with
    // wait, first lets everything submitted be encoded. False once the
    // encoder has failed (packets before the failure are still given).
    bool Collect(std::vector<EncodedPacket>* out, bool wait);
    // The library's code of the failure (negative), 0 while none.
    int Error();

private:
    void Work();
    AVFrame* Scaled(const AVFrame* frame);  // null when it cannot be scaled

    static constexpr size_t kDepth = 4;  // pictures in flight: enough to ride out uneven frames
    AVCodecContext* enc_;
    int scaleFlags_;
    SwsContext* scaler_ = nullptr;  // the worker's own; made for the last source shape
    int scalerWidth_ = 0, scalerHeight_ = 0, scalerFormat_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<AVFrame*> queue_;  // null: flush
    std::deque<EncodedPacket> ready_;
    bool busy_ = false;
    bool stop_ = false;
    int error_ = 0;  // the library's code once the encoder failed
    std::thread worker_;
};

// True where a pipeline pays: more than one thread asked for, and an encoder
// that cannot use them itself.
bool WantsEncodePipeline(const AVCodecContext* enc, int threadCount);
