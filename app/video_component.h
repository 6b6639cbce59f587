// The video component: turns a RealMedia source into an intermediate AVI or
// MPEG file before the main conversion. Its operations and events keep the
// shape the window expects of it (lists of compressors, picture properties,
// a source and segment, start, stop; progress and finished events); the
// work itself runs on a thread of its own through the engine, and the events
// arrive on the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <thread>

class VideoComponent : public QObject {
    Q_OBJECT

public:
    // Output kinds.
    static constexpr int kAvi = 8;
    static constexpr int kMpeg = 6;

    explicit VideoComponent(QObject* parent = nullptr);
    ~VideoComponent() override;

    // Names of the compressors this machine can use, index from 0.
    QStringList VideoCompressors() const;
    QStringList AudioCompressors() const;

    void SetWidth(int width) { width_ = width; }
    void SetHeight(int height) { height_ = height; }
    void SetColourDepth(int depth) { depth_ = depth; }  // kept; the output's pixels are the encoder's
    void SetFrameRate(float rate) { frameRate_ = rate; }
    void SetOutputKind(int kind) { kind_ = kind; }
    void SetCompressVideo(bool on) { compressVideo_ = on; }
    void SetVideoCompressor(int index) { videoIndex_ = index; }
    void SetCompressAudio(bool on) { compressAudio_ = on; }
    void SetAudioCompressor(int index) { audioIndex_ = index; }

    // Forgets an earlier source and segment.
    void Prepare();
    // The source and the part of it, in seconds.
    bool SetSource(const QString& path, double start, double end, int flags);
    bool SetSegment(const QString& path, double start, double end);
    // Begins writing the output; returns at once. False when nothing was started.
    bool Start(const QString& outputPath);
    // Stops a run and removes what it wrote; no event follows.
    void Stop();

    bool Running() const { return running_; }

signals:
    void progress(double position, double total);
    // Also after a failed run, whose output is then removed.
    void finished();

private:
    void Work(QStringList words, double total, int run);
    void Done(int run, int result);

public:
    // Delivers a progress event on the GUI thread; for the worker's use.
    void Report(int run, double position, double total);

private:
    int run_ = 0;

    int width_ = 320, height_ = 240, depth_ = 24;
    float frameRate_ = 25.0f;
    int kind_ = kAvi;
    bool compressVideo_ = false, compressAudio_ = false;
    int videoIndex_ = -1, audioIndex_ = -1;
    QString source_;
    QString output_;
    double start_ = -1, end_ = -1;
    bool running_ = false;
    std::atomic<bool> stopped_{false};
    std::thread worker_;
    // The engine's pump hook is the GUI thread's; it is set aside while the
    // engine runs here, on another thread.
    void (*savedHook_)(void*) = nullptr;
    void* savedHookContext_ = nullptr;
};
