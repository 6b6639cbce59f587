#include "encode_pipeline.h"

EncodePipeline::EncodePipeline(AVCodecContext* enc) : enc_(enc), worker_([this] { Work(); }) {}

EncodePipeline::~EncodePipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
    for (AVFrame*& f : queue_) av_frame_free(&f);
    for (AVPacket*& p : ready_) av_packet_free(&p);
}

bool EncodePipeline::Submit(const AVFrame* frame) {
    AVFrame* ref = nullptr;
    if (frame && !(ref = av_frame_clone(frame))) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kDepth || failed_; });
    if (failed_) {
        av_frame_free(&ref);
        return false;
    }
    queue_.push_back(ref);
    lock.unlock();
    changed_.notify_all();
    return true;
}

bool EncodePipeline::Collect(std::vector<AVPacket*>* out, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait) changed_.wait(lock, [this] { return (queue_.empty() && !busy_) || failed_; });
    while (!ready_.empty()) {
        out->push_back(ready_.front());
        ready_.pop_front();
    }
    return !failed_;
}

void EncodePipeline::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        AVFrame* frame = queue_.front();
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        changed_.notify_all();

        std::vector<AVPacket*> got;
        int ret = avcodec_send_frame(enc_, frame);
        bool failed = ret < 0 && ret != AVERROR_EOF;
        av_frame_free(&frame);
        while (!failed) {
            AVPacket* pkt = av_packet_alloc();
            ret = pkt ? avcodec_receive_packet(enc_, pkt) : AVERROR(ENOMEM);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
                av_packet_free(&pkt);
                break;
            }
            if (ret < 0) {
                av_packet_free(&pkt);
                failed = true;
                break;
            }
            got.push_back(pkt);
        }

        lock.lock();
        for (AVPacket* p : got) ready_.push_back(p);
        if (failed) failed_ = true;
        busy_ = false;
        changed_.notify_all();
    }
}

bool WantsEncodePipeline(const AVCodecContext* enc, int threadCount) {
    if (threadCount <= 1 || !enc || !enc->codec || enc->codec_type != AVMEDIA_TYPE_VIDEO) return false;
    const int own = AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS;
    return (enc->codec->capabilities & own) == 0;
}
