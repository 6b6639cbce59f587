#include "run_controller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "engine.h"
#include "output_file.h"
#include "settings_table.h"

namespace {

// Closer than this to the end is the end: no length limit, so nothing the
// probe missed is cut off.
constexpr double kEndSlackSeconds = 0.05;

struct Session {
    const RunRequest* request = nullptr;
    double segmentSeconds = 0;
    int64_t runStartMs = 0, engineStartMs = 0;
};

int OnProgress(ProgressRecord* record, void* context) {
    auto* s = static_cast<Session*>(context);
    if (!record || !s->request->progress) return 0;
    s->request->progress(*record,
                         ComputeProgress(*record, s->segmentSeconds, s->engineStartMs, s->runStartMs, RunClockMs()));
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

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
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
        case EngineCauseKind::CannotOpenSource:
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
            return "stopped";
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
    RunOutcome outcome;
    const int64_t runStart = request.runStartMs >= 0 ? request.runStartMs : RunClockMs();
    if (probed) {
        outcome.source = *probed;
    } else if (!ProbeMedia(request.source, &outcome.source)) {
        outcome.cause = "the file " + request.source + " could not be opened";
        return outcome;
    }
    const MediaInfo& info = outcome.source;
    if (!info.hasVideo && !info.hasAudio) {
        outcome.cause = "the file " + request.source + " holds no picture or sound that can be read";
        return outcome;
    }
    const std::string wanted = OutputPathFor(request.outputFolder, request.source, request.settings);
    outcome.outputPath = wanted;
    if (SameFile(request.source, wanted)) {
        outcome.cause = "the output " + wanted + " would replace the source";
        return outcome;
    }

    // The segment is counted from the first frame, as the engine counts
    // "-ss"; a pre-converted intermediate holds the segment alone.
    const bool intermediate = !request.engineSource.empty();
    const double length = info.lengthSeconds;
    double start = request.startSeconds > 0 ? request.startSeconds : 0;
    double end = request.endSeconds >= 0 ? request.endSeconds : length;
    if (length > 0 && end > length) end = length;
    if (length > 0 && start >= length) {
        outcome.cause = "the part to convert starts after the end of the file";
        return outcome;
    }
    if (request.endSeconds >= 0 && end <= start) {
        outcome.cause = "the part to convert is empty";
        return outcome;
    }
    const bool toTheEnd = length <= 0 || end >= length - kEndSlackSeconds;

    // The engine writes a hidden file beside the final name; the name is
    // taken only by a whole file.
    OutputFile output;
    if (!output.Prepare(wanted, request.overwrite, request.taken, &outcome.cause)) return outcome;
    outcome.outputPath = output.FinalPath();
    std::vector<std::string> notes;
    if (outcome.outputPath != wanted)
        notes.push_back(
            std::string(request.taken.count(wanted) ? "this call already wrote " : "another conversion is writing ") +
            wanted + ": this one is " + outcome.outputPath);
    const std::string written = output.TempPath();

    job_.outputPath = written;
    job_.inputPath = intermediate ? request.engineSource : request.source;
    job_.startSeconds = intermediate ? -1.0 : start;
    job_.endSeconds = intermediate || toTheEnd ? -1.0 : end;
    job_.title = SourceBaseName(request.source);
    outcome.plan = PlanOutput(request.settings, info, job_);
    outcome.plan.notes.insert(outcome.plan.notes.begin(), notes.begin(), notes.end());
    job_.threadCount = request.threads;

    Session session;
    session.request = &request;
    session.segmentSeconds = length > 0 ? end - start : 0;
    session.runStartMs = runStart;
    session.engineStartMs = RunClockMs();
    job_.RegisterProgressCallback(OnProgress, &session);
    EngineSetErrorSink(OnEngineText, &session);
    const int result = job_.Run();
    EngineSetErrorSink(nullptr, nullptr);
    job_.RegisterProgressCallback(nullptr, nullptr);

    const bool stopped = result == 255;
    EngineCause failure = result == ConversionJob::kRefused ? RefusedWords(job_.Refusal()) : EngineLastCause();
    // The engine names the file it wrote: the person knows it by its final name.
    if (failure.file == written) failure.file = outcome.outputPath;
    if (result == 1 || result == -1 || (failure.kind != EngineCauseKind::None && !stopped) || !Exists(written)) {
        if (failure.kind == EngineCauseKind::None || failure.kind == EngineCauseKind::Stopped) {
            failure.kind = EngineCauseKind::Internal;
            failure.message = "no output file was written";
        }
        outcome.failure = failure;
        outcome.cause = DescribeCause(failure);
        return outcome;
    }
    // A stopped run keeps a shorter file: its length is not compared.
    const double expected = stopped ? 0 : session.segmentSeconds;
    outcome.check = CheckOutput(written, expected > 0 ? expected : 0);
    outcome.seconds = outcome.check.seconds;
    if (!outcome.check.ok) {
        if (stopped) {
            outcome.status = RunStatus::Stopped;
            outcome.cause = "stopped before a whole picture or sound was written";
            outcome.outputPath.clear();
        } else {
            outcome.cause = outcome.outputPath + ": " + outcome.check.problem;
        }
        return outcome;
    }
    // A picture stream that gave no picture leaves a sound file, which is
    // what the source really holds.
    if (!outcome.check.hasVideo && outcome.check.hasAudio && !outcome.plan.promise.videoCodec.empty()) {
        outcome.plan.promise.videoCodec.clear();
        outcome.plan.notes.push_back(
            "the source's picture stream holds no picture that can be read: the output holds its sound");
    }
    outcome.device = CheckDevice(written, outcome.plan.promise);
    if (!output.Commit(&outcome.cause)) return outcome;
    if (stopped) {
        outcome.status = RunStatus::Stopped;
    } else if (!outcome.device.fits) {
        outcome.status = RunStatus::DoesNotFit;
        outcome.cause = JoinProblems(outcome.device.problems);
    } else {
        outcome.status = RunStatus::Finished;
    }
    return outcome;
}
