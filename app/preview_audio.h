// The sound of the preview: the default output device through Qt
// Multimedia, fed by pushing bytes, with an estimate of what has been heard.
#pragma once

#include <QAudioFormat>
#include <memory>

#include "preview_decoder.h"

class QAudioSink;
class QIODevice;

namespace preview {

// GUI thread only.
class SoundOutput {
public:
    ~SoundOutput();

    // Null when there is no output device or it refuses to start.
    static std::unique_ptr<SoundOutput> Open();

    const PcmFormat& Format() const { return pcm_; }
    // False once the device has failed; the caller then goes on silently.
    bool Alive() const;
    // Data is being played now (not starved, not suspended).
    bool Playing() const;
    qint64 BytesFree() const;
    qint64 Write(const char* data, qint64 bytes);
    // Written but not yet played.
    double BufferedSeconds() const;
    void Suspend();
    void Resume();

private:
    SoundOutput() = default;

    std::unique_ptr<QAudioSink> sink_;
    QIODevice* device_ = nullptr;
    PcmFormat pcm_;
};

}  // namespace preview
