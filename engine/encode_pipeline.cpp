/*
 * A bounded queue feeds one worker thread, which takes a picture, scales it if its shape differs
 * from the encoder's, sends it and drains the packets that result. One mutex guards the queue, the
 * finished packets and the busy, stop and error flags, and one condition variable announces
 * changes to them. Scaling and encoding run with the mutex released, so a caller waits for queue
 * room or a full drain, not for the lock.
 */
#include "encode_pipeline.h"

extern "C" {
#include <libswscale/swscale.h>
}

// worker_ is declared last, so the mutex, queues and flags exist before Work starts using them.
EncodePipeline::EncodePipeline(AVCodecContext* enc, int scaleFlags)
    : enc_(enc), scaleFlags_(scaleFlags), worker_([this] { Work(); }) {}

EncodePipeline::~EncodePipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
    // The worker has been joined, so no lock is needed; a null flush entry is harmless to
    // av_frame_free.
    for (AVFrame*& f : queue_) av_frame_free(&f);
    for (EncodedPacket& p : ready_) av_packet_free(&p.packet);
    sws_freeContext(scaler_);
}

AVFrame* EncodePipeline::Scaled(const AVFrame* frame) {
    if (frame->width != scalerWidth_ || frame->height != scalerHeight_ || frame->format != scalerFormat_) {
        sws_freeContext(scaler_);
        scaler_ = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), enc_->width,
                                 enc_->height, enc_->pix_fmt, scaleFlags_, nullptr, nullptr, nullptr);
        scalerWidth_ = frame->width;
        scalerHeight_ = frame->height;
        scalerFormat_ = frame->format;
    }
    AVFrame* out = av_frame_alloc();
    if (!scaler_ || !out) {
        av_frame_free(&out);
        return nullptr;
    }
    out->format = enc_->pix_fmt;
    out->width = enc_->width;
    out->height = enc_->height;
    if (av_frame_get_buffer(out, 0) < 0 ||
        sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize) <= 0) {
        av_frame_free(&out);
        return nullptr;
    }
    // What the main loop sets for the encoder; the source's own properties
    // stay behind, as they do for a picture scaled there.
    out->pts = frame->pts;
    out->quality = frame->quality;
    out->pict_type = frame->pict_type;
    out->interlaced_frame = frame->interlaced_frame;
    out->top_field_first = frame->top_field_first;
    return out;
}

bool EncodePipeline::Submit(const AVFrame* frame) {
    AVFrame* ref = nullptr;
    // The clone holds its own reference, so the caller may reuse frame at once; a null frame
    // leaves ref null, the flush mark.
    if (frame && !(ref = av_frame_clone(frame))) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // The picture being encoded has already left the queue: with four waiting and one in work, the
    // next call blocks until the worker pops again.
    changed_.wait(lock, [this] { return queue_.size() < kDepth || error_ < 0; });
    if (error_ < 0) {
        av_frame_free(&ref);
        return false;
    }
    queue_.push_back(ref);
    lock.unlock();
    changed_.notify_all();
    return true;
}

bool EncodePipeline::Collect(std::vector<EncodedPacket>* out, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue isn't enough: the last picture may still be encoding, which busy_ shows.
    if (wait) changed_.wait(lock, [this] { return (queue_.empty() && !busy_) || error_ < 0; });
    while (!ready_.empty()) {
        // The packet pointer passes to the caller, who must now free it.
        out->push_back(std::move(ready_.front()));
        ready_.pop_front();
    }
    return error_ == 0;
}

int EncodePipeline::Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void EncodePipeline::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        AVFrame* frame = queue_.front();
        queue_.pop_front();
        // Set under the same lock as the pop, so a waiting Collect can't mistake a picture in hand
        // for finished work.
        busy_ = true;
        lock.unlock();
        changed_.notify_all();

        std::vector<EncodedPacket> got;
        int error = 0;
        if (frame && (frame->width != enc_->width || frame->height != enc_->height || frame->format != enc_->pix_fmt)) {
            AVFrame* scaled = Scaled(frame);
            av_frame_free(&frame);
            frame = scaled;
            if (!frame) error = AVERROR(ENOMEM);
        }
        if (error == 0) {
            const int ret = avcodec_send_frame(enc_, frame);
            // A repeated flush returns AVERROR_EOF, which doesn't count as a failure.
            if (ret < 0 && ret != AVERROR_EOF) error = ret;
        }
        av_frame_free(&frame);
        // One picture may yield no packet or several, so this reads until the encoder wants more
        // input or has ended.
        while (error == 0) {
            AVPacket* pkt = av_packet_alloc();
            const int ret = pkt ? avcodec_receive_packet(enc_, pkt) : AVERROR(ENOMEM);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
                av_packet_free(&pkt);
                break;
            }
            if (ret < 0) {
                av_packet_free(&pkt);
                error = ret;
                break;
            }
            // The text is copied now because the encoder may replace stats_out on a later call.
            got.push_back(EncodedPacket{pkt, enc_->stats_out ? enc_->stats_out : ""});
        }

        lock.lock();
        for (EncodedPacket& p : got) ready_.push_back(std::move(p));
        // Written only on failure, so a later success can't clear it.
        if (error < 0) error_ = error;
        busy_ = false;
        changed_.notify_all();
    }
}

bool WantsEncodePipeline(const AVCodecContext* enc, int threadCount) {
    if (threadCount <= 1 || !enc || !enc->codec || enc->codec_type != AVMEDIA_TYPE_VIDEO) return false;
    const int own = AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS;
    // One matching bit is enough to refuse: an encoder with slice threads alone gives a non-zero
    // result, hence false.
    return (enc->codec->capabilities & own) == 0;
}
