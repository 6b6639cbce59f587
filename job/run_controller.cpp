#include "run_controller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine.h"
#include "output_file.h"
#include "settings_table.h"
#include "size_plan.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

// A first pass that was given no picture leaves a statistics file with its
// settings and no picture line ("in:..." in x264's and the codec library's
// own), which a second pass refuses.
bool PassLogHasPictures(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    char line[512];
    bool found = false;
    bool lineStart = true;
    while (!found && std::fgets(line, sizeof line, f)) {
        found = lineStart && std::strncmp(line, "in:", 3) == 0;
        lineStart = std::strchr(line, '\n') != nullptr;
    }
    std::fclose(f);
    return found;
}

// Closer than this to the end is the end: no length limit, so nothing the
// probe missed is cut off.
constexpr double kEndSlackSeconds = 0.05;
// How far an output's length may be from its part's.
constexpr double kLengthTolerance = 0.5;

struct Session {
    const RunRequest* request = nullptr;
    double segmentSeconds = 0;
    // A first pass fills the first half of the percent scale, the second
    // the other half.
    double percentOffset = 0, percentShare = 1;
    int64_t runStartMs = 0, engineStartMs = 0;
};

int OnProgress(ProgressRecord* record, void* context) {
    auto* s = static_cast<Session*>(context);
    if (!record || !s->request->progress) return 0;
    ProgressFigures f = ComputeProgress(*record, s->segmentSeconds, s->engineStartMs, s->runStartMs, RunClockMs());
    if (s->percentShare < 1) {
        f.percent = s->percentOffset + f.percent * s->percentShare;
        // The second pass takes about as long again.
        if (s->percentOffset == 0 && f.speed > 0) f.remaining += static_cast<int64_t>(s->segmentSeconds / f.speed);
    }
    s->request->progress(*record, f);
    return 0;
}

void OnEngineText(const char* text, void* context) {
    auto* s = static_cast<Session*>(context);
    if (s->request->engineText) s->request->engineText(text);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

EngineCause Cause(EngineCauseKind kind, int code, const std::string& file, const std::string& message) {
    EngineCause c;
    c.kind = kind;
    c.code = code;
    if (code != 0) {
        char words[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, words, sizeof words);
        c.libraryText = words;
    }
    c.file = file;
    c.message = message.empty() ? c.libraryText : message;
    return c;
}

// The job would not give the engine a word without its value.
EngineCause RefusedWords(const std::string& refusal) {
    EngineCause cause;
    cause.kind = EngineCauseKind::BadArguments;
    cause.message = refusal;
    return cause;
}

std::string JoinProblems(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& p : problems) text += (text.empty() ? "" : "; ") + p;
    return text;
}

}  // namespace

std::string DescribeCause(const EngineCause& c) {
    const std::string words = !c.libraryText.empty() ? c.libraryText : c.message;
    const std::string file = c.file.empty() ? "" : c.file + ": ";
    switch (c.kind) {
        case EngineCauseKind::None:
            return "";
        case EngineCauseKind::CannotWriteOutput:
            return file + words;
        case EngineCauseKind::CannotOpenSource:
            if (c.code != 0 && !c.file.empty()) return "the file " + c.file + " could not be opened: " + words;
            return file + words;
        case EngineCauseKind::NoDecoder:
            return file + "no decoder here reads its " + (c.detail.empty() ? "" : c.detail + " ") + "stream" +
                   (c.libraryText.empty() ? "" : " (" + c.libraryText + ")");
        case EngineCauseKind::NoEncoder:
            return "no " + (c.detail.empty() ? std::string() : c.detail + " ") + "encoder is installed here";
        case EngineCauseKind::EncoderRefused:
            return "the " + (c.detail.empty() ? std::string() : c.detail + " ") +
                   "encoder refused its settings: " + words;
        case EngineCauseKind::BadArguments:
            return "the conversion was given settings it cannot take: " + file + c.message;
        case EngineCauseKind::Stopped:
            return c.message.empty() ? "stopped" : "stopped: " + c.message;
        case EngineCauseKind::Internal:
            return file + c.message + (c.libraryText.empty() ? "" : ": " + c.libraryText);
    }
    return c.message;
}

int64_t RunClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string OutputExtension(const OutputSettings& settings) { return ExtensionFor(settings); }

std::string SourceBaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string OutputPathFor(const std::string& folder, const std::string& source, const OutputSettings& settings) {
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir == "/") dir.clear();
    return dir + "/" + SourceBaseName(source) + "." + OutputExtension(settings);
}

double PartSeconds(const MediaInfo& info, double startSeconds, double endSeconds) {
    const double length = info.lengthSeconds;
    const bool known = length > 0;
    const double start = startSeconds > 0 ? startSeconds : 0;
    double end = endSeconds >= 0 ? endSeconds : length;
    if (known && end > length) end = length;
    if (known && start >= length) return 0;
    if (endSeconds >= 0 && end <= start) return 0;
    const bool toTheEnd = endSeconds < 0 || (known && end >= length - kEndSlackSeconds);
    return toTheEnd ? (known ? length - start : 0) : end - start;
}

OutputPlan PlanRequest(const RunRequest& request, const MediaInfo& source, SizeTrial use) {
    ConversionJob job;
    // A short source is rehearsed with the run's threads, which steer its rate control.
    job.threadCount = request.threads;
    OutputPlan plan =
        PlanOutputForPart(request.settings, source, PartSeconds(source, request.startSeconds, request.endSeconds), job);
    EstimateFromSource(request.source, request.settings, source, job, plan, std::max(0.0, request.startSeconds), use);
    return plan;
}

const char* RunController::StatusName(RunStatus status) {
    switch (status) {
        case RunStatus::Finished:
            return "finished";
        case RunStatus::Stopped:
            return "stopped";
        case RunStatus::Failed:
            return "failed";
        case RunStatus::DoesNotFit:
            return "does not fit";
    }
    return "";
}

void RunController::Stop() { EngineRequestAbort(); }

RunOutcome RunController::Run(const RunRequest& request, const MediaInfo* probed) {
    // The run takes a stop request when it ends, however it ends: a request
    // that came too late for it must not stop the next one.
    struct TakeStopRequest {
        ~TakeStopRequest() { EngineClearAbortRequest(); }
    } takeStopRequest;

    RunOutcome outcome;
    auto fail = [&outcome](EngineCause cause) {
        outcome.status = RunStatus::Failed;
        outcome.failure = std::move(cause);
        outcome.cause = DescribeCause(outcome.failure);
        return outcome;
    };
    // Stopped before a picture or a sound was written: no file.
    auto stoppedWithNothing = [&outcome] {
        outcome.status = RunStatus::Stopped;
        outcome.outputPath.clear();
        outcome.failure = EngineCause{};
        outcome.failure.kind = EngineCauseKind::Stopped;
        outcome.failure.message = "nothing was written";
        outcome.cause = DescribeCause(outcome.failure);
        return outcome;
    };

    const int64_t runStart = request.runStartMs >= 0 ? request.runStartMs : RunClockMs();
    if (probed) {
        outcome.source = *probed;
    } else {
        ProbeReport report;
        const bool opened = ProbeMedia(request.source, &outcome.source, true, &report);
        if (report.stopped || EngineAbortRequested()) return stoppedWithNothing();
        if (!opened) return fail(Cause(EngineCauseKind::CannotOpenSource, report.error, request.source, ""));
    }
    const MediaInfo& info = outcome.source;
    if (!info.hasVideo && !info.hasAudio)
        return fail(
            Cause(EngineCauseKind::CannotOpenSource, 0, request.source, "no picture or sound in it can be read"));
    const std::string wanted = OutputPathFor(request.outputFolder, request.source, request.settings);
    outcome.outputPath = wanted;
    if (SameFile(request.source, wanted))
        return fail(Cause(EngineCauseKind::CannotWriteOutput, 0, wanted, "the output would replace the source"));

    // The segment is counted from the first frame, as the engine counts
    // "-ss"; a pre-converted intermediate holds the segment alone. A length
    // the probe could not measure limits nothing: the end asked for holds.
    const bool intermediate = !request.engineSource.empty();
    const double length = info.lengthSeconds;
    const bool known = length > 0;
    const double start = request.startSeconds > 0 ? request.startSeconds : 0;
    double end = request.endSeconds >= 0 ? request.endSeconds : length;
    if (known && end > length) end = length;
    if (known && start >= length)
        return fail(
            Cause(EngineCauseKind::BadArguments, 0, "", "the part to convert starts after the end of the file"));
    if (request.endSeconds >= 0 && end <= start)
        return fail(Cause(EngineCauseKind::BadArguments, 0, "", "the part to convert is empty"));
    const bool toTheEnd = request.endSeconds < 0 || (known && end >= length - kEndSlackSeconds);
    // How long the output should last; 0 when nobody can tell. The same
    // figure the expected size was told from.
    const double segment = PartSeconds(info, request.startSeconds, request.endSeconds);
    if (EngineAbortRequested()) return stoppedWithNothing();

    // A fresh job: nothing of an earlier run's plan reaches this one. A part
    // that cannot fit its maximum size is refused before anything is written.
    ConversionJob job;
    outcome.plan = PlanOutputForPart(request.settings, info, segment, job);
    if (outcome.plan.size.refused) return fail(Cause(EngineCauseKind::BadArguments, 0, "", outcome.plan.size.refusal));

    // The engine writes a hidden file beside the final name; the name is
    // taken only by a whole file.
    OutputFile output;
    EngineCause placeFailure;
    if (!output.Prepare(wanted, request.overwrite, request.taken, &placeFailure)) return fail(placeFailure);
    outcome.outputPath = output.FinalPath();
    std::vector<std::string> notes;
    switch (output.WhyOtherName()) {
        case OutputFile::OtherName::No:
            break;
        case OutputFile::OtherName::WrittenThisCall:
            notes.push_back("this call already wrote " + wanted + ": this one is " + outcome.outputPath);
            break;
        case OutputFile::OtherName::HeldByAnotherRun:
            notes.push_back("another conversion is writing " + wanted + ": this one is " + outcome.outputPath);
            break;
        case OutputFile::OtherName::FileThere:
            notes.push_back("a file " + wanted + " is there and stays: this one is " + outcome.outputPath);
            break;
    }
    const std::string written = output.TempPath();
    const std::string engineInput = intermediate ? request.engineSource : request.source;

    job.outputPath = written;
    job.inputPath = engineInput;
    job.startSeconds = intermediate ? -1.0 : start;
    job.endSeconds = intermediate || toTheEnd ? -1.0 : end;
    job.title = SourceBaseName(request.source);
    outcome.plan.notes.insert(outcome.plan.notes.begin(), notes.begin(), notes.end());
    job.threadCount = request.threads;

    Session session;
    session.request = &request;
    session.segmentSeconds = segment;
    session.runStartMs = runStart;
    auto runEngine = [&job, &session] {
        session.engineStartMs = RunClockMs();
        job.RegisterProgressCallback(OnProgress, &session);
        EngineSetErrorSink(OnEngineText, &session);
        const int result = job.Run();
        EngineSetErrorSink(nullptr, nullptr);
        job.RegisterProgressCallback(nullptr, nullptr);
        return result;
    };

    SizePlan& size = outcome.plan.size;
    const bool limited = size.maxBytes > 0;
    const int plannedKbps = job.videoBitrateKbps;
    auto askRate = [&](int attempt, int kbps) {
        if (request.sizeAttemptRate) kbps = std::max(1, request.sizeAttemptRate(attempt, kbps));
        job.videoBitrateKbps = kbps;
        if (job.videoCodec == "wmv2") job.bitrateToleranceKbps = std::max(1, kbps / 12);
    };
    // The encoder's statistics live beside the output, under its hidden
    // name, so that a killed run's are cleaned up with it.
    const std::string passLog = written + ".pass";
    struct PassLogs {
        std::string prefix;
        ~PassLogs() {
            if (prefix.empty()) return;
            for (const char* tail : {"-0.log", "-0.log.mbtree", "-0.log.temp", "-0.log.mbtree.temp"})
                unlink((prefix + tail).c_str());
        }
    } passLogs;
    if (request.planned) {
        // Told as --estimate and the window tell it: from what the encoder
        // can spend on these pictures, not only the rate asked.
        OutputPlan told = outcome.plan;
        EstimateFromSource(request.source, request.settings, info, job, told, std::max(0.0, request.startSeconds));
        request.planned(told);
    }
    int result = 0;
    if (limited) {
        askRate(0, plannedKbps);
        if (size.twoPass) {
            passLogs.prefix = passLog;
            const std::string format = job.format;
            job.pass = 1;
            job.passLogFile = passLog;
            // The first pass writes statistics, no file. It keeps the sound:
            // the sound's start moves the pictures' clock, and a second pass
            // given more pictures than the first is refused by x264.
            job.format = "null";
            session.percentShare = 0.5;
            result = runEngine();
            job.format = format;
            job.pass = 2;
            // A picture stream that gave no picture: the sound alone is made in one go.
            if (result == 0 && !PassLogHasPictures(passLog + "-0.log")) {
                job.pass = 0;
                job.passLogFile.clear();
            }
            session.percentOffset = 50;
            outcome.passes = 1;
        }
    }
    if (result == 0) {
        result = runEngine();
        if (limited) ++outcome.passes, outcome.sizeAttempts = 1;
    }

    // A file over its maximum is made again with a rate corrected from what
    // it really spent, at most twice; one well under it is too, unless a
    // ceiling holds the rate.
    // Each making's asked rate and what its pictures took: a second
    // correction follows the encoder's own answer to the first.
    int lastKbps = 0;
    int64_t lastVideoBytes = 0;
    const SizeCap plannedCap = size.cap;
    for (int attempt = 1; limited && result == 0 && !EngineAbortRequested(); ++attempt) {
        struct stat st {};
        if (stat(written.c_str(), &st) != 0) break;
        const int64_t bytes = st.st_size;
        const bool over = bytes > size.maxBytes;
        const bool thin = bytes * 10 < size.maxBytes * 9 && size.cap == SizeCap::None;
        if ((!over && !thin) || attempt > 2) break;
        int64_t videoBytes = 0, audioBytes = 0;
        if (!StreamBytes(EnginePathWord(written), &videoBytes, &audioBytes) || videoBytes <= 0) break;
        const int64_t target = std::llround(size.maxBytes * (over ? 0.95 : 0.96));
        int kbps = CorrectedVideoKbps(job.videoBitrateKbps, videoBytes, bytes - videoBytes, target);
        if (lastKbps > 0 && lastKbps != job.videoBitrateKbps && lastVideoBytes != videoBytes) {
            // Between the two makings the pictures' bytes follow the rate as a line.
            const double slope = static_cast<double>(videoBytes - lastVideoBytes) / (job.videoBitrateKbps - lastKbps);
            const double wanted = static_cast<double>(target - (bytes - videoBytes));
            if (slope > 0)
                kbps = std::max(1, static_cast<int>(std::floor(job.videoBitrateKbps + (wanted - videoBytes) / slope)));
        }
        lastKbps = job.videoBitrateKbps;
        lastVideoBytes = videoBytes;
        if (size.ceilingKbps > 0 && kbps >= size.ceilingKbps) {
            kbps = size.ceilingKbps;
            size.cap = size.ceilingKind;
            size.capKbps = size.ceilingKbps;
        }
        if (!over && kbps <= job.videoBitrateKbps) break;
        askRate(attempt, kbps);
        result = runEngine();
        ++outcome.sizeAttempts;
    }

    const bool stopped = result == 255;
    EngineCause failure = result == ConversionJob::kRefused ? RefusedWords(job.Refusal()) : EngineLastCause();
    // The engine names files by its own words for them: the person knows
    // the output by its final name and the source by the path given.
    if (failure.file == written || failure.file == EnginePathWord(written))
        failure.file = outcome.outputPath;
    else if (failure.file == EnginePathWord(engineInput))
        failure.file = engineInput;
    if (result == 1 || result == -1 || (failure.kind != EngineCauseKind::None && !stopped)) {
        if (failure.kind == EngineCauseKind::None || failure.kind == EngineCauseKind::Stopped)
            failure = Cause(EngineCauseKind::Internal, 0, outcome.outputPath, "no output file was written");
        return fail(failure);
    }
    if (!output.StillThere(&placeFailure)) return fail(placeFailure);
    // A stopped run keeps a shorter file, and a source of unknown length
    // may end before the end asked for: their lengths are not compared.
    const std::string readBack = EnginePathWord(written);
    outcome.check = CheckOutput(readBack, stopped || !known ? 0 : segment, kLengthTolerance);
    if (!outcome.check.ok && outcome.check.shorter && !stopped) {
        // Damage inside the source can end its reading before the end its
        // index and last packets show the probe: a whole output of all that
        // can be read is the person's file, told as from a damaged source.
        MediaInfo readable = info;
        readable.lengthSeconds = ReadableSeconds(engineInput, info);
        // The length the person has been shown: the header's, or the probe's.
        const double shown = std::max<double>(info.durationSeconds, info.lengthSeconds);
        const double part = PartSeconds(readable, request.startSeconds, request.endSeconds);
        if (readable.lengthSeconds >= 0 && readable.lengthSeconds < info.lengthSeconds &&
            std::fabs(outcome.check.seconds - part) <= kLengthTolerance) {
            outcome.check.ok = true;
            outcome.check.shorter = false;
            outcome.check.problem.clear();
            outcome.source.damaged = true;
            outcome.source.lengthSeconds = readable.lengthSeconds;
            char note[200];
            snprintf(note, sizeof note,
                     "the source is damaged: it can be read only to %.2f s of its %.2f s; the output holds what "
                     "could be read",
                     readable.lengthSeconds, shown);
            outcome.plan.notes.push_back(note);
        }
    }
    outcome.seconds = outcome.check.seconds;
    if (!outcome.check.ok) {
        if (stopped) return stoppedWithNothing();
        return fail(Cause(EngineCauseKind::Internal, 0, outcome.outputPath, outcome.check.problem));
    }
    // A picture stream that gave no picture leaves a sound file, which is
    // what the source really holds (or all a stop left time for).
    if (!outcome.check.hasVideo && outcome.check.hasAudio && !outcome.plan.promise.videoCodec.empty()) {
        outcome.plan.promise.videoCodec.clear();
        if (!stopped)
            outcome.plan.notes.push_back(
                "the source's picture stream holds no picture that can be read: the output holds its sound");
    }
    outcome.device = CheckDevice(readBack, outcome.plan.promise);
    if (limited) {
        struct stat st {};
        outcome.fileBytes = stat(written.c_str(), &st) == 0 ? st.st_size : 0;
        size.bytes = outcome.fileBytes;
        size.videoKbps = job.videoBitrateKbps;
        // Never delivered over the maximum: the hidden file goes.
        if (!stopped && outcome.fileBytes > size.maxBytes)
            return fail(Cause(EngineCauseKind::Internal, 0, outcome.outputPath,
                              "made " + std::to_string(outcome.sizeAttempts) + " times, the file still came out at " +
                                  SizeText(outcome.fileBytes) + ", over the " + SizeText(size.maxBytes) +
                                  " allowed; nothing was kept"));
        if (!stopped && outcome.fileBytes * 10 < size.maxBytes * 9 && size.cap == SizeCap::None) {
            size.cap = SizeCap::Source;
            outcome.plan.notes.push_back("the file takes " + SizeText(outcome.fileBytes) + " of the " +
                                         SizeText(size.maxBytes) +
                                         " allowed: its pictures gave the encoder nothing more to spend on");
        } else if (!stopped && outcome.fileBytes * 10 < size.maxBytes * 9 && plannedCap == SizeCap::None) {
            // A correction reached the ceiling.
            char rate[32];
            snprintf(rate, sizeof rate, "%d kbit/s", size.capKbps);
            outcome.plan.notes.push_back("the file takes " + SizeText(outcome.fileBytes) + " of the " +
                                         SizeText(size.maxBytes) + " allowed: " + rate +
                                         (size.cap == SizeCap::Level
                                              ? " is the most the device's level allows"
                                              : " is the most the profile uses for this picture"));
        }
    }
    // A stopped run replaces nothing: the shorter file goes beside the
    // earlier one.
    if (!output.Commit(request.overwrite && !stopped, &placeFailure)) return fail(placeFailure);
    if (output.FinalPath() != outcome.outputPath) {
        outcome.outputPath = output.FinalPath();
        outcome.leftAsItWas = output.FoundAtCommit();
        if (!stopped)
            outcome.plan.notes.push_back("a file " + outcome.leftAsItWas +
                                         " appeared during the conversion and stays: this one is " +
                                         outcome.outputPath);
    }
    if (stopped) {
        outcome.status = RunStatus::Stopped;
        outcome.failure.kind = EngineCauseKind::Stopped;
        outcome.cause = DescribeCause(outcome.failure);
    } else if (!outcome.device.fits) {
        outcome.status = RunStatus::DoesNotFit;
        outcome.cause = JoinProblems(outcome.device.problems);
    } else {
        outcome.status = RunStatus::Finished;
    }
    return outcome;
}
