// One conversion from a request to an outcome, the same for the window and
// the command-line converter: the source probed, the output planned for its
// device, the engine run, the file read back and checked against what its
// profile promises. The front ends keep their own questions, pumps and ways
// of showing progress; every rule of a run is here.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "conversion_job.h"
#include "device_check.h"
#include "media_probe.h"
#include "output_check.h"
#include "output_plan.h"
#include "output_settings.h"
#include "progress_figures.h"

struct RunRequest {
    std::string source;        // the file the person chose
    std::string engineSource;  // what the engine reads instead, when not empty (a pre-converted
                               // intermediate that holds exactly the segment)
    double startSeconds = -1;  // from the first frame as the person sees it; below 0: the start
    double endSeconds = -1;    // below 0, or at the real end: to the end
    OutputSettings settings;
    std::string outputFolder;
    bool overwrite = false;  // the person agreed to replace a file under the output's name
    // Outputs this call already wrote: a source that would give one of these
    // names gets the next free one instead.
    std::set<std::string> taken;
    int threads = 0;  // codec threads; 0 or 1: one
    // Progress as the person is shown it, with the engine's record; called
    // from the engine's loop.
    std::function<void(const ProgressRecord&, const ProgressFigures&)> progress;
    // Every text the engine writes, for a host that keeps or shows it.
    std::function<void(const char*)> engineText;
    int64_t runStartMs = -1;  // when the person pressed start, for the passed time; -1: now
    // Called once the output is planned, before the engine starts: its
    // expected size is known then.
    std::function<void(const OutputPlan&)> planned;
    // Tests only: the video rate each making of a file with a maximum size
    // really asks for (attempt 0 is the first), given the planned one.
    std::function<int(int attempt, int plannedKbps)> sizeAttemptRate;
};

enum class RunStatus {
    Finished,    // a whole file that plays on the device
    Stopped,     // stopped by the person: a shorter, whole file
    Failed,      // no usable file; cause says why
    DoesNotFit,  // a whole file that plays, but not on the device the profile is for
};

struct RunOutcome {
    RunStatus status = RunStatus::Failed;
    // The final name: a whole file there when finished, stopped or not fitting.
    std::string outputPath;
    // A file under the name this run would have taken, left as it was: a
    // stopped run's shorter file, or one whose name was taken meanwhile, went
    // beside it under outputPath. "" otherwise.
    std::string leftAsItWas;
    // Why it failed, was stopped or does not fit, for a person: always
    // DescribeCause(failure), or the device check's words for DoesNotFit.
    std::string cause;
    // Why it failed or stopped, as data: kind None for a finished or not
    // fitting run, Stopped for a stopped one.
    EngineCause failure;
    double seconds = 0;  // the output's length as decoded
    MediaInfo source;
    OutputPlan plan;
    OutputCheck check;
    DeviceCheck device;
    // With a maximum size: the file's bytes, how many times its final pass
    // was made (1 when the first fitted), and the passes of its first making.
    int64_t fileBytes = 0;
    int sizeAttempts = 0;
    int passes = 0;
};

// The cause in the person's words, naming the file it concerns.
std::string DescribeCause(const EngineCause& cause);

// The extension of an output made with these settings.
std::string OutputExtension(const OutputSettings& settings);
// The file name without folder and extension (all of it without an extension).
std::string SourceBaseName(const std::string& path);
// How long the part to convert lasts, as a run converts it: from start
// (below 0: the beginning) to end (below 0 or beyond the end: the end); 0
// when nobody can tell.
double PartSeconds(const MediaInfo& source, double startSeconds, double endSeconds);
// The plan a run of this request would make, with the size expected, without
// converting anything.
OutputPlan PlanRequest(const RunRequest& request, const MediaInfo& source, SizeTrial use = SizeTrial::Run);
// Where the output of this source goes.
std::string OutputPathFor(const std::string& folder, const std::string& source, const OutputSettings& settings);

// Holds nothing between runs: every run plans its output afresh from its
// request, the settings and the source, into a job of its own.
class RunController {
public:
    // Probes the source (or takes a probe already made), converts and
    // checks. Never throws. A stop requested before the run or at any moment
    // of it (the probe, the engine's start, the conversion) ends it with a
    // shorter whole file or none; the run takes the request when it ends.
    RunOutcome Run(const RunRequest& request, const MediaInfo* probed = nullptr);
    // Asks a run in progress, or the next one, to stop after the packet in
    // hand; safe from the engine's pump, another thread or a signal handler.
    static void Stop();
    static const char* StatusName(RunStatus status);
};

// Milliseconds of a steady clock, the one progress figures are computed on.
int64_t RunClockMs();
