/*
 * Converts a source into an intermediate AVI or MPEG file by writing a command line for the engine
 * and running it on a worker thread. Start turns the settings into words, sets the caller's pump
 * hook aside and launches Work; progress and the result come back as queued calls to Report and
 * Done on the component's own thread. Those calls carry the run's number, so that late ones can be
 * told apart. Whichever of Done and Stop ends the run joins the worker, clears running_ and puts
 * the pump hook back.
 */
#include "video_component.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "engine.h"
#include "media_probe.h"

namespace {

struct Compressor {
    const char* name;     // what the lists show
    const char* encoder;  // the engine's encoder
    const char* tag;      // the AVI four-character code, or none
};

// The names the window looks for come first; each is offered only where
// this machine has the encoder.
constexpr Compressor kVideo[] = {
    {"Microsoft MPEG-4 Video Codec V3", "msmpeg4", nullptr},
    {"DivX-compatible MPEG-4 Video", "mpeg4", "DX50"},
    {"Motion JPEG", "mjpeg", nullptr},
};
constexpr Compressor kAudio[] = {
    {"MPEG Layer-3", "libmp3lame", nullptr},
    {"PCM", "pcm_s16le", nullptr},
};

// Keeps the table's order. The window's compressor index counts in this filtered list, not in the
// table: where the first encoder is missing, index 0 means the next one present.
template <size_t N>
std::vector<const Compressor*> Available(const Compressor (&all)[N]) {
    std::vector<const Compressor*> list;
    for (const auto& c : all)
        if (EngineHasEncoder(c.encoder)) list.push_back(&c);
    return list;
}

// Returns the rate as a fraction in text, so 29.97 becomes exactly 30000/1001. On a tie the
// earlier entry stays: 40 is as far from 30 as from 50 and gives 30.
QString NearestMpegRate(double wanted) {
    static const char* const kRates[] = {"24000/1001", "24", "25", "30000/1001", "30", "50", "60000/1001", "60"};
    static const double kValues[] = {24000 / 1001.0, 24, 25, 30000 / 1001.0, 30, 50, 60000 / 1001.0, 60};
    size_t best = 0;
    for (size_t i = 1; i < std::size(kValues); ++i)
        if (std::abs(kValues[i] - wanted) < std::abs(kValues[best] - wanted)) best = i;
    return QString::fromLatin1(kRates[best]);
}

// Lives on Work's stack, so the callback must be unregistered before Work returns.
struct ProgressContext {
    VideoComponent* component;
    double total;
    std::atomic<bool>* stopped;
    int run;
};

// Runs on the worker between packets: a stop asked for before the engine
// reset its state is asked for again here, so no stop is lost.
void OnPump(void* context) {
    if (static_cast<std::atomic<bool>*>(context)->load()) EngineRequestAbort();
}

int OnProgress(ProgressRecord* record, void* context) {
    auto* p = static_cast<ProgressContext*>(context);
    if (p->stopped->load()) return 0;
    const double total = p->total;
    // The engine reports a huge time before anything is written.
    double position = record->encodedSeconds >= 1e9 ? 0.0 : std::max(record->encodedSeconds, 0.0);
    // A total of 0 means the length is unknown, and the position then goes out uncapped.
    if (total > 0) position = std::min(position, total);
    // This is the worker thread, so the values are copied into a queued call; neither the record
    // nor the context needs to exist when it runs.
    QMetaObject::invokeMethod(
        p->component, [c = p->component, run = p->run, position, total] { c->Report(run, position, total); },
        Qt::QueuedConnection);
    return 0;
}

}  // namespace

VideoComponent::VideoComponent(QObject* parent) : QObject(parent) {}

VideoComponent::~VideoComponent() {
    Stop();
    // Destroying a std::thread that is still joinable ends the program.
    if (worker_.joinable()) worker_.join();
}

QStringList VideoComponent::VideoCompressors() const {
    QStringList names;
    for (const Compressor* c : Available(kVideo)) names << QString::fromUtf8(c->name);
    return names;
}

QStringList VideoComponent::AudioCompressors() const {
    QStringList names;
    for (const Compressor* c : Available(kAudio)) names << QString::fromUtf8(c->name);
    return names;
}

void VideoComponent::Prepare() {
    source_.clear();
    start_ = end_ = -1;
}

bool VideoComponent::SetSource(const QString& path, double start, double end, int) {
    source_ = path;
    start_ = start;
    end_ = end;
    return true;
}

bool VideoComponent::SetSegment(const QString& path, double start, double end) {
    return SetSource(path, start, end, 0);
}

bool VideoComponent::Start(const QString& outputPath) {
    if (running_ || source_.isEmpty() || outputPath.isEmpty() || !QFileInfo(source_).isFile()) return false;
    // Assigning a new thread over a joinable one would end the program, so an earlier worker is
    // joined first.
    if (worker_.joinable()) worker_.join();

    QStringList words = {"corvane", "-y", "-i", source_};
    double total = 0;
    if (start_ > 0) words << "-ss" << QString::number(start_, 'f', 2);
    if (end_ > start_ && end_ > 0) {
        // A start at or below zero counts as zero. From 10 to 25 seconds this gives "-ss 10.00 -t
        // 15.00" and a total of 15.
        total = end_ - (start_ > 0 ? start_ : 0);
        words << "-t" << QString::number(total, 'f', 2);
    } else {
        // Without a usable end the engine gets no length limit; the probe merely supplies the
        // total for progress, which stays 0 if it fails.
        MediaInfo info;
        if (ProbeMedia(source_.toStdString(), &info) && info.durationSeconds > 0)
            total = info.durationSeconds - (start_ > 0 ? start_ : 0);
    }
    if (width_ > 0 && height_ > 0) words << "-s" << QStringLiteral("%1x%2").arg(width_).arg(height_);
    if (frameRate_ > 0) {
        // MPEG-1 knows only a few rates; its file takes the nearest.
        const QString rate = kind_ == kMpeg ? NearestMpegRate(frameRate_) : QString::number(frameRate_, 'f', 3);
        words << "-r" << rate;
    }

    if (kind_ == kAvi) {
        const auto video = Available(kVideo);
        const auto audio = Available(kAudio);
        // The default index of -1, or one past the list, selects no compressor, and raw video is
        // written.
        const Compressor* vc = compressVideo_ && videoIndex_ >= 0 && videoIndex_ < static_cast<int>(video.size())
                                   ? video[videoIndex_]
                                   : nullptr;
        const Compressor* ac = compressAudio_ && audioIndex_ >= 0 && audioIndex_ < static_cast<int>(audio.size())
                                   ? audio[audioIndex_]
                                   : nullptr;
        // An intermediate file: fine quantiser, so little is lost before
        // the real conversion.
        if (vc) {
            words << "-vcodec" << vc->encoder << "-qscale"
                  << "3";
            if (vc->tag) words << "-vtag" << vc->tag;
        } else {
            words << "-vcodec"
                  << "rawvideo"
                  << "-pix_fmt"
                  << "yuv420p";
        }
        words << "-acodec" << (ac ? ac->encoder : "pcm_s16le");
        if (ac && QByteArray(ac->encoder) == "libmp3lame")
            words << "-ab"
                  << "192k";
        words << "-f"
              << "avi";
    } else {
        words << "-vcodec"
              << "mpeg1video"
              << "-qscale"
              << "3"
              << "-acodec"
              << "mp2"
              << "-ab"
              << "224k"
              << "-f"
              << "mpeg";
    }
    words << outputPath;

    // The flags, output name, hook and run number must be in place before the thread starts, as
    // the worker and its queued calls depend on them. The old hook is read before it is replaced,
    // since Done and Stop restore it.
    stopped_ = false;
    running_ = true;
    output_ = outputPath;
    EngineGetPumpHook(&savedHook_, &savedHookContext_);
    EngineSetPumpHook(OnPump, &stopped_);
    ++run_;
    worker_ = std::thread([this, words, total, run = run_] { Work(words, total, run); });
    return true;
}

void VideoComponent::Work(QStringList words, double total, int run) {
    ProgressContext context{this, total, &stopped_, run};
    EngineRegisterProgressCallback(OnProgress, &context);
    std::vector<std::string> storage;
    for (const QString& w : words) storage.push_back(w.toStdString());
    std::vector<char*> argv;
    // Pointers are taken after the last string is stored; a growing vector can move its strings
    // and leave earlier pointers stale.
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int result = EngineMain(static_cast<int>(storage.size()), argv.data());
    EngineRegisterProgressCallback(nullptr, nullptr);
    // Queued because Done joins this thread, which a direct call from here could not do.
    QMetaObject::invokeMethod(
        this, [this, result, run] { Done(run, result); }, Qt::QueuedConnection);
}

// Events of a run that was stopped, or of an earlier run, are dropped.
void VideoComponent::Report(int run, double position, double total) {
    if (running_ && run == run_) emit progress(position, total);
}

void VideoComponent::Done(int run, int result) {
    if (!running_ || run != run_) return;
    if (worker_.joinable()) worker_.join();
    running_ = false;
    EngineSetPumpHook(savedHook_, savedHookContext_);
    // A run that failed leaves no file that looks finished.
    if (result != 0) QFile::remove(output_);
    // Comes last, so a listener can call Start again from its handler.
    emit finished();
}

void VideoComponent::Stop() {
    if (!running_) return;
    // Set before the abort request, so that OnPump can repeat the request if the engine clears it
    // while starting.
    stopped_ = true;
    EngineRequestAbort();
    // The engine notices between packets, so this wait is short.
    if (worker_.joinable()) worker_.join();
    running_ = false;
    EngineSetPumpHook(savedHook_, savedHookContext_);
    // Waits for the join above, after which the worker no longer writes to the file.
    QFile::remove(output_);
}
