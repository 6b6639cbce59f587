/*
 * Plays, pauses and shows single frames of one source, with decoding on a worker thread and
 * everything visible or audible on the GUI thread. A request becomes a Job that Post hands over
 * under the mutex together with a new generation number; work of an older generation is dropped
 * wherever it turns up. The worker fills bounded queues of pictures and sound, and a timer calls
 * Tick, which feeds the device, moves the clock and shows the picture that is due. While sound
 * plays it leads the clock; otherwise real time does. Build must succeed before the other calls
 * have an effect.
 */
#include "preview_player.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "preview_audio.h"
#include "preview_decoder.h"
#include "preview_view.h"

using preview::MediaDecoder;
using preview::MediaKind;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 5;
// Ready pictures kept ahead of the clock: a few normally, more while sound
// is still short, bounded in count and bytes.
constexpr size_t kSoftPictures = 6;
constexpr size_t kHardPictures = 24;
// 64 MiB, which HasRoom turns into a number of pictures of the current size.
constexpr qsizetype kPictureBytes = qsizetype(64) << 20;
constexpr double kSoftSound = 0.5;
constexpr double kHardSound = 3.0;
// Rounding of times read from the file must not skip a frame.
constexpr double kTolerance = 0.0005;
// Once the picture is past the stop, how much more is read for the sound.
constexpr int kPacketsPastStop = 2000;
// How long the end waits for sound the device will not take.
constexpr double kEndGrace = 0.5;
// How long playing waits for a sound device that does not start.
constexpr double kSoundStartLimit = 2.0;
// Sound that stops moving for this long no longer leads the picture, and
// after the second figure it is given up.
constexpr double kSoundStall = 0.3;
constexpr double kSoundDead = 1.5;
// Devices report their fill with some jitter; less than this is no progress.
constexpr double kSoundStep = 0.01;
constexpr int kTailMs = 300;

struct Picture {
    QImage image;
    double seconds = 0;
};

// A block of PCM already cut to the range being played. Times are in file seconds, and used counts
// the bytes the device has taken, so a partly written block can go on later.
struct Chunk {
    QByteArray pcm;
    double seconds = 0;
    double duration = 0;
    qsizetype used = 0;
};

enum class JobKind { kIdle, kStill, kPlay };

// What the worker needs for one request, copied whole so that it reads no GUI-side fields while it
// works.
struct Job {
    JobKind kind = JobKind::kIdle;
    double position = 0;
    double stop = 0;
    bool sound = false;
    preview::PcmFormat pcm;
};

// Result of looking for a position: a frame at or after it, only earlier ones, none at all, or the
// job was replaced meanwhile.
enum class Landing { kFound, kLast, kNothing, kStale };

}  // namespace

struct PreviewPlayer::Impl {
    explicit Impl(PreviewPlayer* owner, QWidget* paneWidget) : q(owner), pane(paneWidget) {
        timer = new QTimer(owner);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(kTickMs);
        QObject::connect(timer, &QTimer::timeout, owner, [this] { Tick(); });
    }

    // GUI thread.
    void TearDown();
    bool Build(const QString& path);
    void Post(const Job& next);
    void RequestStill(double seconds);
    void OnStill(uint64_t gen);
    void OnResized();
    void UpdateTarget();
    void Halt();
    void Finish();
    void Tick();
    void FeedSound(double clock);
    qint64 WriteSilence(qint64 bytes);
    void FollowSound(Clock::time_point now);
    bool WaitForSound(Clock::time_point now);
    void PopChunk();
    void Display(Picture picture);
    double ClockAt(Clock::time_point now) const;
    double Current() const;

    // Worker thread.
    void WorkerMain(uint64_t seen);
    // Reads atomics alone, so the worker can ask for every frame without taking the lock.
    bool Stale(uint64_t gen) const { return abort.load() || live.load() != gen; }
    Landing Land(const Job& j, uint64_t gen, AVFrame* target, double* targetSeconds, std::vector<Chunk>* early);
    std::optional<Chunk> MakeChunk(const Job& j, const AVFrame* frame, double seconds);
    void DoStill(const Job& j, uint64_t gen);
    void DoPlay(const Job& j, uint64_t gen);
    bool HasRoom() const;
    bool PushPicture(uint64_t gen, QImage image, double seconds);
    bool PushChunk(uint64_t gen, Chunk chunk);
    QSize Target() const { return QSize(targetWidth.load(), targetHeight.load()); }

    PreviewPlayer* q;
    QPointer<QWidget> pane;
    QPointer<PreviewView> view;
    QTimer* timer = nullptr;

    // GUI side.
    bool ready = false;
    QString path;  // of the source on show
    State state = kStopped;
    bool hasAudio = false;
    double duration = 0;
    double aspect = 4.0 / 3.0;
    double position = 0;  // while stopped
    double stopPosition = 0;
    double origin = 0;        // of the last ShowFrameAt; playing again after the end starts here
    double stillSeconds = 0;  // the frame to show again after a resize
    bool atEnd = false;
    bool prerolling = false;
    double start = 0;
    // The clock is this pair: the file time that was current at anchorTime. ClockAt adds the real
    // time passed since then.
    double anchorSeconds = 0;
    Clock::time_point anchorTime;
    std::unique_ptr<preview::SoundOutput> sound;
    preview::PcmFormat pcm;
    double writeEnd = 0;  // file time at the end of what the device was given
    bool soundStarted = false;
    Clock::time_point soundWait;
    // The furthest file time heard so far, and below it the moment it last moved; the gap between
    // that and now shows a stalled device.
    double lastHeard = 0;
    Clock::time_point heardAt;
    bool stillAsked = false;  // a still frame is wanted or shown
    QByteArray silence;

    // Worker side; the decoder belongs to the worker while it runs.
    std::atomic<bool> abort{false};
    // Holds a pointer to the abort flag above, which must outlive it.
    std::unique_ptr<MediaDecoder> decoder;
    std::thread worker;
    std::atomic<int> targetWidth{0}, targetHeight{0};

    // Shared, under mutex.
    std::mutex mutex;
    // Serves both directions, new jobs for the worker and free room in the queues, so each waiter
    // tests its own condition again.
    std::condition_variable wake;
    uint64_t generation = 0;
    std::atomic<uint64_t> live{0};  // generation, readable without the lock
    Job job;
    bool quit = false;
    std::optional<Picture> still;
    std::deque<Picture> pictures;
    std::deque<Chunk> chunks;
    // Sum of the durations in chunks; it must change together with that queue.
    double chunkSeconds = 0;
    // Set when the worker has queued all there is for the job; endSeconds then holds the file time
    // where it stops.
    bool ended = false;
    double endSeconds = 0;
};

// ---- GUI thread ------------------------------------------------------------

void PreviewPlayer::Impl::TearDown() {
    path.clear();
    timer->stop();
    sound.reset();
    prerolling = false;
    if (worker.joinable()) {
        {
            // Raising the generation under the lock makes a waiting push give up, and the abort
            // flag below breaks off a blocked read. Both have to happen before the join, or it
            // could wait on a worker that is itself waiting.
            std::lock_guard lock(mutex);
            quit = true;
            live = ++generation;
        }
        abort = true;
        wake.notify_all();
        worker.join();
    }
    {
        std::lock_guard lock(mutex);
        quit = false;
        job = Job{};
        still.reset();
        pictures.clear();
        chunks.clear();
        chunkSeconds = 0;
        ended = false;
    }
    // Cleared only after the join, and needed by the next Build: the new decoder watches the same
    // flag and would otherwise stop at once.
    abort = false;
    // The worker has ended by now, so nothing else uses the decoder.
    decoder.reset();
    delete view.data();
    ready = false;
    state = kStopped;
    hasAudio = false;
    duration = position = stopPosition = origin = stillSeconds = 0;
    atEnd = stillAsked = false;
}

// Opens the file on the calling thread and starts the worker only when that worked. On failure the
// player stays torn down, since the old source is dropped first.
bool PreviewPlayer::Impl::Build(const QString& path) {
    TearDown();
    if (!pane || path.isEmpty()) return false;
    auto opened = std::make_unique<MediaDecoder>(&abort);
    if (!opened->Open(QFile::encodeName(path).toStdString())) return false;

    decoder = std::move(opened);
    this->path = path;
    duration = decoder->Duration();
    aspect = decoder->DisplayAspect();
    hasAudio = decoder->HasAudio();
    stopPosition = duration;

    view = new PreviewView(pane);
    view->SetAspect(aspect);
    // Stays hidden until Display has a first picture to put in it.
    view->hide();
    QObject::connect(view, &PreviewView::resized, q, [this] { OnResized(); });
    UpdateTarget();

    uint64_t seen;
    {
        std::lock_guard lock(mutex);
        // Taken before the thread starts. A job posted before the worker first waits then has a
        // different number and is not missed.
        seen = generation;
    }
    worker = std::thread([this, seen] { WorkerMain(seen); });
    ready = true;
    return true;
}

// Replaces the current job, whatever it is. The queues are emptied under the same lock that raises
// the generation, so a worker still busy with the old job cannot add to the new one's queues.
void PreviewPlayer::Impl::Post(const Job& next) {
    {
        std::lock_guard lock(mutex);
        job = next;
        live = ++generation;
        still.reset();
        pictures.clear();
        chunks.clear();
        chunkSeconds = 0;
        ended = false;
        endSeconds = 0;
    }
    wake.notify_all();
}

void PreviewPlayer::Impl::RequestStill(double seconds) {
    stillSeconds = seconds;
    stillAsked = true;
    Job j;
    j.kind = JobKind::kStill;
    j.position = seconds;
    j.stop = seconds;
    Post(j);
}

// Runs later from the event queue, when another request may have come in; then the number no
// longer matches and the picture is left alone.
void PreviewPlayer::Impl::OnStill(uint64_t gen) {
    std::optional<Picture> picture;
    {
        std::lock_guard lock(mutex);
        if (gen != generation || !still) return;
        picture = std::move(still);
        // Moving out of an optional leaves it engaged, so it has to be emptied explicitly.
        still.reset();
    }
    Display(std::move(*picture));
}

void PreviewPlayer::Impl::OnResized() {
    const QSize before = Target();
    UpdateTarget();
    // Pictures are made at the size they are shown; a still one is made again.
    if (ready && state == kStopped && stillAsked && Target() != before) RequestStill(stillSeconds);
}

void PreviewPlayer::Impl::UpdateTarget() {
    QSize fit;
    // Works in device pixels: a 640x360 view at a ratio of 1.5 gives a box of 960x540.
    if (view) fit = preview::FitInside((QSizeF(view->size()) * view->devicePixelRatioF()).toSize(), aspect);
    // Without a usable view both are 0, which makes ToImage fall back to the picture's own display
    // size.
    targetWidth = fit.width() > 0 ? fit.width() : 0;
    targetHeight = fit.height() > 0 ? fit.height() : 0;
}

// With an anchor of 10.0 set 250 ms ago the clock reads 10.25. While paused or waiting for the
// first picture it stands still at the anchor.
double PreviewPlayer::Impl::ClockAt(Clock::time_point now) const {
    if (state != kRunning || prerolling) return anchorSeconds;
    return anchorSeconds + std::chrono::duration<double>(now - anchorTime).count();
}

double PreviewPlayer::Impl::Current() const {
    if (state == kStopped) return position;
    if (prerolling) return start;
    return std::clamp(ClockAt(Clock::now()), 0.0, std::max(0.0, stopPosition));
}

// The empty job has no work in it, but posting it raises the generation, which stops the worker
// and clears the queues. The state is left for the caller to set.
void PreviewPlayer::Impl::Halt() {
    timer->stop();
    sound.reset();
    prerolling = false;
    Post(Job{});
}

void PreviewPlayer::Impl::Finish() {
    // Has to be read before the state changes, because Current answers differently once stopped.
    position = Current();
    if (sound) {
        // The device still holds the last moment of sound; let it be heard.
        std::shared_ptr<preview::SoundOutput> tail(std::move(sound));
        // The lambda shares ownership of the output, so the device closes when the timer has fired
        // and let go of it.
        QTimer::singleShot(kTailMs, q, [tail] {});
    }
    Halt();
    state = kStopped;
    atEnd = true;
    if (view && view->HasPicture()) {
        stillSeconds = view->PictureSeconds();
        stillAsked = true;
    }
    // Comes last, so a slot that starts playing again finds the player fully stopped.
    emit q->completed();
}

// One step of playback, in a fixed order: wait for the first picture, serve the sound, correct the
// clock, then choose the picture and test for the end by that clock.
void PreviewPlayer::Impl::Tick() {
    if (state != kRunning) return;
    const Clock::time_point now = Clock::now();
    if (prerolling) {
        {
            std::lock_guard lock(mutex);
            // An ended job without pictures must go on as well, or a range with sound alone, or
            // with nothing, would wait here for good.
            if (pictures.empty() && !ended) return;
        }
        // The clock starts with the first picture, not when the seek was asked for.
        prerolling = false;
        anchorSeconds = start;
        anchorTime = now;
        writeEnd = start;
        soundStarted = false;
        soundWait = now;
    }
    // When the device is gone, playing goes on by real time.
    if (sound && !sound->Alive()) sound.reset();
    double clock = ClockAt(now);
    if (sound) {
        FeedSound(clock);
        if (!WaitForSound(now)) FollowSound(now);
        // Either call above may have moved the anchor, so the clock is read again.
        clock = ClockAt(now);
    }

    std::optional<Picture> due;
    bool finished;
    {
        std::lock_guard lock(mutex);
        // Takes everything that is due and keeps the latest. At 1.000 with pictures at 0.96, 1.00
        // and 1.04 queued, the one at 1.00 is shown, 0.96 is skipped and 1.04 stays.
        while (!pictures.empty() && pictures.front().seconds <= clock + 0.002) {
            due = std::move(pictures.front());
            pictures.pop_front();
        }
        // With no device to take them, blocks are dropped as the clock passes them; otherwise the
        // full sound queue would hold up the pictures.
        if (!sound) {
            while (!chunks.empty() && chunks.front().seconds + chunks.front().duration <= clock) PopChunk();
        }
        const bool drained = ended && pictures.empty();
        // Ends at the stop position, or earlier when the source runs out: at once if the sound is
        // used up too, after the grace time if not.
        finished = clock >= stopPosition - kTolerance ||
                   (drained && ((chunks.empty() && clock >= endSeconds) || clock >= endSeconds + kEndGrace));
    }
    // Taking from the queues may have made room for the waiting worker.
    wake.notify_all();
    if (due) Display(std::move(*due));
    if (finished) Finish();
}

// The caller holds the mutex. The lower limit keeps rounding from leaving the sum just below zero.
void PreviewPlayer::Impl::PopChunk() {
    chunkSeconds = std::max(0.0, chunkSeconds - chunks.front().duration);
    chunks.pop_front();
}

// Writes as much as the device has room for and lines each block up with writeEnd, the file time
// the device is filled to. Blocks that start too early are cut, gaps are filled, and small
// differences are let through.
void PreviewPlayer::Impl::FeedSound(double clock) {
    const int frameBytes = pcm.BytesPerFrame();
    const double rate = pcm.sampleRate;
    // After starving, what comes next plays from now on.
    if (writeEnd < clock - 0.1) writeEnd = clock;
    qint64 room = sound->BytesFree();
    // Only whole sample frames are written, or the channels would shift against each other.
    room -= room % frameBytes;

    std::lock_guard lock(mutex);
    // After the last sound, silence lets the device play out what it holds back.
    const double tail = ended ? endSeconds + kEndGrace - writeEnd : 0.0;
    while (room >= frameBytes && (!chunks.empty() || tail > 0)) {
        if (chunks.empty()) {
            const qint64 bytes = std::min<qint64>(room, std::llround(tail * rate) * frameBytes);
            if (bytes <= 0 || WriteSilence(bytes) < bytes) break;
            room -= bytes;
            break;
        }
        Chunk& c = chunks.front();
        const qint64 leftFrames = (c.pcm.size() - c.used) / frameBytes;
        const double from = c.seconds + double(c.used / frameBytes) / rate;
        const double to = from + double(leftFrames) / rate;
        // Less than half a sample of this block lies beyond what was already written, so it is
        // spent.
        if (leftFrames <= 0 || to <= writeEnd + 0.5 / rate) {
            PopChunk();
            continue;
        }
        // Up to 2 ms of overlap and, further down, up to 20 ms of gap are left as they are, which
        // spares constant tiny corrections. With writeEnd at 2.010, a block from 2.000 at 48000 Hz
        // loses 480 frames. At least one frame is skipped, so the loop moves on.
        if (from < writeEnd - 0.002) {
            // Late sound is cut, so sound and picture stay together.
            const qint64 skip = std::clamp<qint64>(std::llround((writeEnd - from) * rate), 1, leftFrames);
            c.used += skip * frameBytes;
            continue;
        }
        // A block at 2.1 with writeEnd at 2.0 needs 4800 frames of silence at 48000 Hz; what
        // doesn't fit now follows on a later tick.
        if (from > writeEnd + 0.02) {
            // A gap in the sound is filled with silence to keep its timing.
            const qint64 frames = std::min<qint64>(room / frameBytes, std::llround((from - writeEnd) * rate));
            const qint64 bytes = frames * frameBytes;
            const qint64 written = WriteSilence(bytes);
            room -= written;
            if (written <= 0 || written < bytes) break;
            continue;
        }
        const qint64 bytes = std::min<qint64>(leftFrames * frameBytes, room);
        const qint64 written = sound->Write(c.pcm.constData() + c.used, bytes);
        c.used += written;
        writeEnd += double(written / frameBytes) / rate;
        room -= written;
        // A short write means the device is full for now; used marks where the next tick goes on.
        if (written <= 0 || written < bytes) break;
        if (c.used >= c.pcm.size()) PopChunk();
    }
}

// Returns the bytes taken and moves writeEnd by them, so silence counts as time in the file just
// like sound.
qint64 PreviewPlayer::Impl::WriteSilence(qint64 bytes) {
    const int frameBytes = pcm.BytesPerFrame();
    bytes -= bytes % frameBytes;
    if (bytes <= 0) return 0;
    if (silence.size() < bytes) {
        // Unsigned 8-bit samples rest at 128; the other formats rest at zero.
        silence = QByteArray(bytes, pcm.sampleFormat == AV_SAMPLE_FMT_U8 ? char(0x80) : char(0));
    }
    const qint64 written = sound->Write(silence.constData(), bytes);
    writeEnd += double(written / frameBytes) / pcm.sampleRate;
    return written;
}

// Some devices take a while to start; the picture waits for them so both
// begin together, but not for ever.
bool PreviewPlayer::Impl::WaitForSound(Clock::time_point now) {
    if (soundStarted) return false;
    // What was written minus what still waits in the device: 5.20 written with 0.15 s buffered
    // means 5.05 is being heard.
    const double heard = writeEnd - sound->BufferedSeconds();
    if (heard > anchorSeconds + kSoundStep) {
        soundStarted = true;
        anchorSeconds = lastHeard = heard;
        anchorTime = heardAt = now;
        return false;
    }
    if (std::chrono::duration<double>(now - soundWait).count() > kSoundStartLimit) {
        // Playing goes on without sound. The anchor was renewed on each waiting tick, so the clock
        // starts from here without a jump.
        sound.reset();
        return false;
    }
    // Moving the anchor time along holds the clock still while waiting.
    anchorTime = now;
    return true;
}

void PreviewPlayer::Impl::FollowSound(Clock::time_point now) {
    // The wait before this may have given the device up, so the pointer is tested again.
    if (!sound || !sound->Playing()) return;
    // While sound plays, the picture follows what is heard.
    const double heard = writeEnd - sound->BufferedSeconds();
    if (heard > lastHeard + kSoundStep) {
        lastHeard = heard;
        heardAt = now;
    }
    const double stalled = std::chrono::duration<double>(now - heardAt).count();
    if (stalled > kSoundDead) {
        sound.reset();
        return;
    }
    // Between the two limits the clock runs on by real time and the device gets a chance to
    // recover.
    if (stalled > kSoundStall) return;
    const double drift = heard - ClockAt(now);
    // Differences over 0.1 s are taken in one jump. Smaller ones are closed by a tenth a tick, so
    // 0.04 s moves the clock by 0.004 s and jitter in the device's reports stays out of sight.
    anchorSeconds += std::abs(drift) > 0.1 ? drift : drift * 0.1;
}

void PreviewPlayer::Impl::Display(Picture picture) {
    if (!view || picture.image.isNull()) return;
    // The picture was made in device pixels; this keeps it from being drawn too large on a scaled
    // screen.
    picture.image.setDevicePixelRatio(view->devicePixelRatioF());
    view->ShowPicture(picture.image, picture.seconds);
    if (view->isHidden()) {
        view->show();
        view->raise();
    }
}

// ---- Worker thread ---------------------------------------------------------

void PreviewPlayer::Impl::WorkerMain(uint64_t seen) {
    for (;;) {
        Job j;
        uint64_t gen;
        {
            std::unique_lock lock(mutex);
            // Compares numbers instead of waiting for a signal, so a job posted while the last one
            // was running is found at once. Of several posted in that time just the newest is run.
            wake.wait(lock, [&] { return quit || generation != seen; });
            if (quit) return;
            j = job;
            gen = seen = generation;
        }
        if (j.kind == JobKind::kStill) {
            DoStill(j, gen);
        } else if (j.kind == JobKind::kPlay) {
            DoPlay(j, gen);
        }
    }
}

// Finds the first frame whose time reaches the job's position: from the key
// frame before it, going further back when the container's index lands late.
Landing PreviewPlayer::Impl::Land(const Job& j, uint64_t gen, AVFrame* target, double* targetSeconds,
                                  std::vector<Chunk>* early) {
    // Used without a lock: while the worker runs, the decoder is its alone.
    MediaDecoder& d = *decoder;
    const double nearEnough = d.FrameInterval() * 0.5;
    // For position 30 the tries start at 30, 28, 20 and 0; for position 100 at 100, 98, 90, 40 and
    // 0. At 0 there is no going further back, which ends the loop.
    static constexpr double kBackOff[] = {0, 2, 10, 60};
    for (int attempt = 0;; ++attempt) {
        const double from = attempt < 4 ? std::max(0.0, j.position - kBackOff[attempt]) : 0.0;
        const bool canGoBack = from > 0;
        d.Seek(from);
        // Each try reads the same stretch again, so sound collected by the one before would come
        // twice.
        if (early) early->clear();
        av_frame_unref(target);
        bool any = false, found = false, tooLate = false;
        const MediaDecoder::FrameSink sink = [&](MediaKind kind, AVFrame* f, double t) {
            if (Stale(gen)) return false;
            if (kind == MediaKind::kAudio) {
                if (early) {
                    if (auto c = MakeChunk(j, f, t)) early->push_back(std::move(*c));
                }
                return true;
            }
            // The first picture after a seek shows where it landed. If that is over half a frame
            // past the position, an earlier start is tried.
            if (!any && canGoBack && t > j.position + nearEnough) {
                tooLate = true;
                return false;
            }
            any = true;
            // The target holds the newest picture seen, so if the file ends before the position is
            // reached, its last picture is ready as kLast.
            av_frame_unref(target);
            // Out of memory: no frame to show, as if none had come.
            if (av_frame_ref(target, f) < 0) return false;
            *targetSeconds = t;
            if (t >= j.position - kTolerance) {
                found = true;
                return false;
            }
            return true;
        };
        MediaDecoder::PumpResult r;
        do {
            r = d.Pump(sink);
        } while (r == MediaDecoder::PumpResult::kMore && !Stale(gen));
        // Tested first, because the sink also stops for a replaced job and the flags then say
        // nothing.
        if (Stale(gen)) return Landing::kStale;
        if ((tooLate || !any) && canGoBack) continue;
        return found ? Landing::kFound : any ? Landing::kLast : Landing::kNothing;
    }
}

// Converts a block and cuts it to the part between position and stop; nothing comes back if none
// is left.
std::optional<Chunk> PreviewPlayer::Impl::MakeChunk(const Job& j, const AVFrame* frame, double seconds) {
    QByteArray bytes;
    if (!decoder->ToPcm(frame, j.pcm, &bytes) || bytes.isEmpty()) return std::nullopt;
    const int frameBytes = j.pcm.BytesPerFrame();
    const double rate = j.pcm.sampleRate;
    qsizetype frames = bytes.size() / frameBytes;
    double from = seconds;
    if (from + frames / rate <= j.position || from >= j.stop) return std::nullopt;
    if (from < j.position) {
        // A block from 9.99 to 10.01 at 48000 Hz has 960 frames. For position 10 the first 480 go
        // and the rest starts at exactly 10.
        const qsizetype skip = std::min<qsizetype>(frames, std::llround((j.position - from) * rate));
        bytes.remove(0, skip * frameBytes);
        frames -= skip;
        from = j.position;
    }
    if (from + frames / rate > j.stop) frames = std::min<qsizetype>(frames, std::llround((j.stop - from) * rate));
    if (frames <= 0) return std::nullopt;
    bytes.truncate(frames * frameBytes);
    return Chunk{std::move(bytes), from, frames / rate, 0};
}

void PreviewPlayer::Impl::DoStill(const Job& j, uint64_t gen) {
    decoder->EnableAudio(false);
    preview::FramePtr target(av_frame_alloc());
    if (!target) return;
    double seconds = j.position;
    const Landing landing = Land(j, gen, target.get(), &seconds, nullptr);
    // A position at the very end often has no frame of its own, so the last one before it is
    // shown.
    if (landing != Landing::kFound && landing != Landing::kLast) return;
    QImage image = decoder->ToImage(target.get(), Target());
    if (image.isNull()) return;
    {
        std::lock_guard lock(mutex);
        // Decoding took time, so the generation is compared once more, under the lock that guards
        // the slot.
        if (generation != gen) return;
        still = Picture{std::move(image), seconds};
    }
    // Widgets belong to the GUI thread, so the picture is fetched there. With the player as
    // context, Qt drops the call if the player is gone.
    QMetaObject::invokeMethod(
        q, [this, gen] { OnStill(gen); }, Qt::QueuedConnection);
}

void PreviewPlayer::Impl::DoPlay(const Job& j, uint64_t gen) {
    MediaDecoder& d = *decoder;
    d.EnableAudio(j.sound);
    double videoEnd = j.position, soundEnd = j.position;
    // Counts as done until a first picture inside the range is found; without one, just the sound
    // is played.
    bool videoDone = true;
    bool soundDone = !j.sound;
    {
        preview::FramePtr target(av_frame_alloc());
        std::vector<Chunk> early;
        double first = j.position;
        const Landing landing =
            target ? Land(j, gen, target.get(), &first, j.sound ? &early : nullptr) : Landing::kNothing;
        if (landing == Landing::kStale) return;
        if (landing == Landing::kFound && first < j.stop - kTolerance) {
            videoDone = false;
            QImage image = d.ToImage(target.get(), Target());
            if (!image.isNull() && !PushPicture(gen, std::move(image), first)) return;
            // The last picture stays up for one frame interval, so the end of the video lies that
            // much after its time.
            videoEnd = first + d.FrameInterval();
        }
        // Sound read while looking for the first picture belongs to the start of the range and
        // must be queued before any later block.
        for (Chunk& c : early) {
            soundEnd = std::max(soundEnd, c.seconds + c.duration);
            if (!PushChunk(gen, std::move(c))) return;
        }
    }

    const MediaDecoder::FrameSink sink = [&](MediaKind kind, AVFrame* f, double t) {
        if (Stale(gen)) return false;
        if (kind == MediaKind::kVideo) {
            if (videoDone || t < j.position - kTolerance) return true;
            // With a stop at 2.0 and 25 pictures a second, the one at 1.96 is the last. Reading
            // goes on, since sound for the time before the stop may still follow in the file.
            if (t >= j.stop - kTolerance) {
                videoDone = true;
                return true;
            }
            QImage image = d.ToImage(f, Target());
            if (!image.isNull() && !PushPicture(gen, std::move(image), t)) return false;
            videoEnd = std::max(videoEnd, t + d.FrameInterval());
            return true;
        }
        if (soundDone) return true;
        if (t >= j.stop) {
            soundDone = true;
            return true;
        }
        if (auto c = MakeChunk(j, f, t)) {
            soundEnd = std::max(soundEnd, c->seconds + c->duration);
            if (!PushChunk(gen, std::move(*c))) return false;
        }
        return true;
    };
    int pastStop = 0;
    while (!(videoDone && soundDone)) {
        if (videoDone && ++pastStop > kPacketsPastStop) break;
        const MediaDecoder::PumpResult r = d.Pump(sink);
        // The job was replaced, so its end must not be reported; Post has reset those fields for
        // the next one.
        if (r == MediaDecoder::PumpResult::kStopped || Stale(gen)) return;
        if (r == MediaDecoder::PumpResult::kEnd) break;
    }
    {
        std::lock_guard lock(mutex);
        if (generation != gen) return;
        ended = true;
        // The later of the two ends, but not past the stop. If nothing was found it is the
        // position itself, and Tick finishes at once.
        endSeconds = std::min(j.stop, std::max(videoEnd, soundEnd));
    }
}

// Call with the mutex held. A 1920x1080 picture takes 8,294,400 bytes, so 64 MiB allow 8 of them;
// a 3840x2160 one would allow 2 and is raised to 6.
bool PreviewPlayer::Impl::HasRoom() const {
    size_t hard = kHardPictures;
    if (!pictures.empty()) {
        const qsizetype bytes = std::max<qsizetype>(1, pictures.front().image.sizeInBytes());
        hard = std::clamp<size_t>(size_t(kPictureBytes / bytes), kSoftPictures, kHardPictures);
    }
    if (pictures.size() >= hard || chunkSeconds >= kHardSound) return false;
    const bool enoughSound = !job.sound || chunkSeconds >= kSoftSound;
    // Six pictures are enough unless sound is still short. In files that store pictures well ahead
    // of their sound, the worker has to read past them to reach it.
    return !(pictures.size() >= kSoftPictures && enoughSound);
}

// Blocks the worker while the queues are full, which keeps decoding just ahead of the clock. False
// means the job is over and the caller should return.
bool PreviewPlayer::Impl::PushPicture(uint64_t gen, QImage image, double seconds) {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return quit || generation != gen || HasRoom(); });
    if (quit || generation != gen) return false;
    pictures.push_back(Picture{std::move(image), seconds});
    return true;
}

// Waits on the same test as the pictures, so both kinds are held back together.
bool PreviewPlayer::Impl::PushChunk(uint64_t gen, Chunk chunk) {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return quit || generation != gen || HasRoom(); });
    if (quit || generation != gen) return false;
    chunkSeconds += chunk.duration;
    chunks.push_back(std::move(chunk));
    return true;
}

// ---- PreviewPlayer ---------------------------------------------------------

PreviewPlayer::PreviewPlayer(QWidget* pane, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(this, pane)) {}

// The worker has to be joined before its thread object is destroyed, or the program would be
// terminated.
PreviewPlayer::~PreviewPlayer() { impl_->TearDown(); }

bool PreviewPlayer::Build(const QString& path) { return impl_->Build(path); }

void PreviewPlayer::TearDown() { impl_->TearDown(); }

bool PreviewPlayer::Ready() const { return impl_->ready; }

QString PreviewPlayer::Path() const { return impl_->ready ? impl_->path : QString(); }

double PreviewPlayer::Duration() const { return impl_->ready ? impl_->duration : 0.0; }

void PreviewPlayer::ShowFrameAt(double position, double stopPosition) {
    Impl& d = *impl_;
    if (!d.ready) return;
    if (d.state != kStopped) d.Halt();
    d.state = kStopped;
    if (!std::isfinite(position)) position = 0;
    if (!std::isfinite(stopPosition)) stopPosition = d.duration;
    // With an unknown duration there is no real limit, so the larger of the two given positions
    // serves as one.
    const double last = d.duration > 0 ? d.duration : std::max({position, stopPosition, 0.0});
    d.position = std::clamp(position, 0.0, last);
    d.stopPosition = std::clamp(stopPosition, 0.0, last);
    // Kept apart from position, which moves when playing stops, so a replay after the end can
    // return here.
    d.origin = d.position;
    d.atEnd = false;
    d.RequestStill(d.position);
}

void PreviewPlayer::Run() {
    Impl& d = *impl_;
    if (!d.ready || d.state == kRunning) return;
    if (d.state == kPaused) {
        // Time spent paused must not count, neither for the clock nor as a stall of the device.
        d.anchorTime = d.soundWait = d.heardAt = Clock::now();
        d.state = kRunning;
        if (d.sound) d.sound->Resume();
        d.timer->start();
        return;
    }
    // After a natural end playing starts over; after Stop it goes on from where it was.
    if (d.atEnd) {
        d.position = d.origin;
        d.atEnd = false;
    }
    Job j;
    j.kind = JobKind::kPlay;
    j.position = d.position;
    j.stop = d.stopPosition;
    // If no device opens, the job is posted without sound and the worker leaves the audio packets
    // alone.
    if (d.hasAudio) d.sound = preview::SoundOutput::Open();
    if (d.sound) {
        j.sound = true;
        j.pcm = d.pcm = d.sound->Format();
    }
    d.Post(j);
    d.start = d.anchorSeconds = d.position;
    // Holds the clock until Tick sees the first picture, so the time for seeking and decoding is
    // not skipped over.
    d.prerolling = true;
    d.state = kRunning;
    d.timer->start();
}

void PreviewPlayer::Pause() {
    Impl& d = *impl_;
    if (!d.ready || d.state != kRunning) return;
    // Read while still running, since ClockAt stops adding time once the state changes. The job
    // stays in place, and the worker waits on full queues until Run.
    d.anchorSeconds = d.prerolling ? d.start : d.ClockAt(Clock::now());
    d.state = kPaused;
    d.timer->stop();
    if (d.sound) d.sound->Suspend();
}

void PreviewPlayer::Stop() {
    Impl& d = *impl_;
    if (!d.ready || d.state == kStopped) return;
    d.position = d.Current();
    d.Halt();
    d.state = kStopped;
    // The picture on show becomes the still one, so a resize makes that same frame again.
    if (d.view && d.view->HasPicture()) {
        d.stillSeconds = d.view->PictureSeconds();
        d.stillAsked = true;
    }
}

PreviewPlayer::State PreviewPlayer::GetState() const { return impl_->state; }

double PreviewPlayer::Position() const { return impl_->ready ? impl_->Current() : 0.0; }
