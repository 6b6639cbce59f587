// corvane-size-bench: what a maximum size costs. The CPU of a run with a
// maximum size (two passes where the encoder has them, and any making
// again) against one pass at the same rate, on a generated 60 s source with
// both main jobs, each run in a child process; and how long the expected
// size takes to tell on a one-hour source, and the refusal of a two-hour one
// into 1 MB, from a cold start (nothing measured yet).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fixturegen.h"
#include "media_probe.h"
#include "profile_catalogue.h"
#include "run_controller.h"
#include "settings_table.h"
#include "size_plan.h"

namespace {

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

bool Make(const std::string& path, const char* content, double seconds, int width, int height, int fps, bool sound,
          int bitRate, double gapSeconds = 0) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return true;
    fixturegen::ClipSpec spec;
    spec.format = "matroska";
    spec.video.codec = "mpeg4";
    spec.video.width = width;
    spec.video.height = height;
    spec.video.frameRate = AVRational{fps, 1};
    spec.video.content = content;
    spec.video.bitRate = bitRate;
    if (sound) spec.audio.push_back({"aac", 48000, 2, 128000});
    spec.durationSeconds = seconds;
    // A clock that jumps ahead half-way: a long source without as many pictures to make.
    if (gapSeconds > 0) {
        spec.jumpAtUs = static_cast<int64_t>(seconds / 2 * 1e6);
        spec.jumpByUs = static_cast<int64_t>(gapSeconds * 1e6);
    }
    std::string error;
    if (!fixturegen::MakeClip(spec, path, &error)) {
        fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

struct Job {
    const char* name;
    const char* profile;
};
// The bench's two main jobs: WMV for the Zune, H.264 for phones.
const Job kJobs[] = {{"wmv", "Zune - WMV 320x240 (wmv2 + WMA)"}, {"mp4", "Phone - H.264 MP4 640x360"}};

OutputSettings Settings(const char* profile, const std::string& folder) {
    ProfileCatalogue catalogue{folder};
    catalogue.load_profiles();
    OutputSettings s;
    s.reset();
    const auto names = catalogue.profile_names();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == profile) catalogue.apply_profile(static_cast<int>(i) + 1, s);
    return s;
}

// CPU seconds of a conversion in a child process, and the file's size.
double ChildCpu(const std::string& source, const OutputSettings& s, const std::string& out, long long* bytes,
                int* attempts) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        RunRequest request;
        request.source = source;
        request.settings = s;
        request.outputFolder = out;
        request.overwrite = true;
        request.threads = 1;
        RunController controller;
        const RunOutcome o = controller.Run(request);
        struct stat st {};
        long long result[2] = {stat(o.outputPath.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1,
                               o.sizeAttempts};
        if (write(pipeFd[1], result, sizeof result) != sizeof result) _exit(2);
        _exit(o.status == RunStatus::Finished ? 0 : 1);
    }
    close(pipeFd[1]);
    long long result[2] = {-1, 0};
    if (read(pipeFd[0], result, sizeof result) != sizeof result) result[0] = -1;
    close(pipeFd[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    *bytes = result[0];
    *attempts = static_cast<int>(result[1]);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// How long the plan of a request takes in a fresh child, in seconds.
double ChildPlanSeconds(const std::string& source, const OutputSettings& s, bool* refused, long long* bytes) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        const double start = Now();
        MediaInfo info;
        RunRequest request;
        request.source = source;
        request.settings = s;
        const bool probed = ProbeMedia(source, &info);
        const OutputPlan plan = PlanRequest(request, info);
        double result[3] = {Now() - start, probed && plan.size.refused ? 1.0 : 0.0,
                            static_cast<double>(plan.size.bytes)};
        if (write(pipeFd[1], result, sizeof result) != sizeof result) _exit(2);
        _exit(0);
    }
    close(pipeFd[1]);
    double result[3] = {-1, 0, 0};
    if (read(pipeFd[0], result, sizeof result) != sizeof result) result[0] = -1;
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *refused = result[1] > 0;
    *bytes = static_cast<long long>(result[2]);
    return result[0];
}

}  // namespace

int main(int argc, char** argv) {
    // A word that looks like an option is not a work folder to create.
    if (argc > 1 && argv[1][0] == '-') {
        fprintf(stderr, "usage: %s [WORK-FOLDER [SETTING-FOLDER [--estimates]]]\n", argv[0]);
        return 2;
    }
    const std::string dir = argc > 1 ? argv[1] : "/tmp/corvane-size-bench";
    const std::string settingFolder = argc > 2 ? argv[2] : CORVANE_SETTING_FOLDER;
    mkdir(dir.c_str(), 0755);
    const std::string minute = dir + "/scene-60s.mkv";
    const std::string hour = dir + "/scene-1h.mkv";
    const std::string film = dir + "/still-2h.mkv";
    // An hour at a full picture size: what a trial encode of its pictures costs.
    const std::string hourVga = dir + "/scene-1h-640x480.mkv";
    // The long ones small and light: only their length counts here.
    if (!Make(minute, "scene", 60, 640, 480, 25, true, 2000000) ||
        !Make(hour, "still", 3600, 160, 120, 5, true, 60000) || !Make(film, "still", 20, 160, 90, 1, false, 20000, 7180) ||
        !Make(hourVga, "scene", 20, 640, 480, 25, true, 2000000, 3580))
        return 1;

    // "--estimates": only the expected sizes, not the conversions.
    const bool estimatesOnly = argc > 3 && std::string(argv[3]) == "--estimates";
    if (!estimatesOnly) printf("Two passes against one, 60 s 640x480 source, one thread, CPU seconds in a child process:\n");
    if (!estimatesOnly) printf("%-5s %10s %10s %7s %12s %12s %9s\n", "job", "one pass", "max size", "ratio", "one pass B", "max size B",
           "makings");
    for (const Job& j : estimatesOnly ? std::vector<Job>{} : std::vector<Job>(std::begin(kJobs), std::end(kJobs))) {
        OutputSettings s = Settings(j.profile, settingFolder);
        const std::string out1 = dir + "/one-" + j.name, out2 = dir + "/max-" + j.name;
        mkdir(out1.c_str(), 0755);
        mkdir(out2.c_str(), 0755);
        long long oneBytes = 0, maxBytes = 0;
        int a1 = 0, a2 = 0;
        const double one = ChildCpu(minute, s, out1, &oneBytes, &a1);
        // The maximum the one-pass file came to: the same rate, planned for a size.
        s.max_size = static_cast<double>(oneBytes) / 1e6;
        const double two = ChildCpu(minute, s, out2, &maxBytes, &a2);
        printf("%-5s %10.2f %10.2f %6.2fx %12lld %12lld %9d\n", j.name, one, two, two / one, oneBytes, maxBytes, a2);
    }

    printf("\nThe expected size from a cold start (probe and plan), wall seconds:\n");
    struct PlanCase {
        const char* what;
        std::string source;
        const char* profile;
        double maxMB;
    } cases[] = {
        {"1 h source, Zune WMV", hour, "Zune - WMV 320x240 (wmv2 + WMA)", 0},
        {"1 h source, phone H.264", hour, "Phone - H.264 MP4 640x360", 0},
        {"1 h 640x480 source, Zune WMV", hourVga, "Zune - WMV 320x240 (wmv2 + WMA)", 0},
        {"1 h 640x480 source, Zune MPEG-4", hourVga, "Zune - MPEG-4 MP4 320x240", 0},
        {"1 h 640x480 source, phone H.264", hourVga, "Phone - H.264 MP4 640x360", 0},
        {"1 h source, Share at 700 MB", hour, "Share - fits in 25 MB", 700},
        {"1 h source into 25 MB (refused)", hour, "Share - fits in 25 MB", 25},
        {"2 h source into 1 MB (refused)", film, "Share - fits in 10 MB", 1},
    };
    for (const PlanCase& c : cases) {
        OutputSettings s = Settings(c.profile, settingFolder);
        if (c.maxMB > 0) s.max_size = c.maxMB;
        bool refused = false;
        long long bytes = 0;
        const double seconds = ChildPlanSeconds(c.source, s, &refused, &bytes);
        printf("%-32s %6.3f s  %s\n", c.what, seconds,
               refused ? "refused" : ("about " + SizeText(bytes)).c_str());
    }
    return 0;
}
