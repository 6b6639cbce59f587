/*
 * Plays PCM bytes on the default output device. Open settles the format, records it in pcm_ and
 * starts the sink, returning null if a step fails. The caller then pushes bytes in that format
 * through Write, with BytesFree as the guide to how many fit. Writing, queries, suspending and
 * resuming go through Alive first, so after a device error they do nothing or return zero or
 * false.
 */
#include "preview_audio.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>

namespace preview {

namespace {

// Short enough to keep picture and sound close, long enough for a busy GUI thread.
constexpr double kBufferSeconds = 0.25;

AVSampleFormat ToSampleFormat(QAudioFormat::SampleFormat f) {
    switch (f) {
        case QAudioFormat::UInt8:
            return AV_SAMPLE_FMT_U8;
        case QAudioFormat::Int16:
            return AV_SAMPLE_FMT_S16;
        case QAudioFormat::Int32:
            return AV_SAMPLE_FMT_S32;
        case QAudioFormat::Float:
            return AV_SAMPLE_FMT_FLT;
        default:
            return AV_SAMPLE_FMT_NONE;
    }
}

// The device's own choice, unless it names a sample type we do not convert to.
QAudioFormat ChooseFormat(const QAudioDevice& device) {
    QAudioFormat format = device.preferredFormat();
    if (format.isValid() && ToSampleFormat(format.sampleFormat()) != AV_SAMPLE_FMT_NONE) return format;
    // This fallback may still not suit the device, so Open checks support afterwards.
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

}  // namespace

SoundOutput::~SoundOutput() {
    if (sink_) sink_->stop();
}

std::unique_ptr<SoundOutput> SoundOutput::Open() {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return nullptr;
    const QAudioFormat format = ChooseFormat(device);
    if (!format.isValid() || !device.isFormatSupported(format)) return nullptr;

    std::unique_ptr<SoundOutput> out(new SoundOutput);
    out->pcm_.sampleRate = format.sampleRate();
    out->pcm_.channels = format.channelCount();
    out->pcm_.sampleFormat = ToSampleFormat(format.sampleFormat());
    if (!out->pcm_.Valid()) return nullptr;

    out->sink_ = std::make_unique<QAudioSink>(device, format);
    // Set before start(), which allocates the buffer. Rounding to whole frames comes first: 48000
    // Hz gives 12000 frames, or 48000 bytes in 16-bit stereo.
    out->sink_->setBufferSize(qsizetype(kBufferSeconds * format.sampleRate()) * out->pcm_.BytesPerFrame());
    // In push mode the sink owns the returned device, so device_ is never deleted here.
    out->device_ = out->sink_->start();
    if (!out->device_ || !out->Alive()) return nullptr;
    return out;
}

bool SoundOutput::Alive() const {
    if (!sink_ || !device_) return false;
    switch (sink_->error()) {
        case QAudio::OpenError:
        case QAudio::IOError:
        case QAudio::FatalError:
            return false;
        default:
            return true;
    }
}

bool SoundOutput::Playing() const { return Alive() && sink_->state() == QAudio::ActiveState; }

qint64 SoundOutput::BytesFree() const { return Alive() ? sink_->bytesFree() : 0; }

qint64 SoundOutput::Write(const char* data, qint64 bytes) {
    if (!Alive() || bytes <= 0) return 0;
    // A failed write returns -1, which becomes 0, the same as nothing accepted.
    return std::max<qint64>(0, device_->write(data, bytes));
}

double SoundOutput::BufferedSeconds() const {
    if (!Alive()) return 0;
    // With a 48000-byte buffer and 12000 free, 36000 bytes wait; at 4 bytes a frame and 48000 Hz
    // that is 0.1875 seconds.
    const qint64 bytes = std::max<qint64>(0, qint64(sink_->bufferSize()) - qint64(sink_->bytesFree()));
    return double(bytes) / pcm_.BytesPerFrame() / pcm_.sampleRate;
}

void SoundOutput::Suspend() {
    if (Alive()) sink_->suspend();
}

void SoundOutput::Resume() {
    if (Alive()) sink_->resume();
}

}  // namespace preview
