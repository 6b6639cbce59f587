// corvane-convert: the window's conversion path without the window. Each
// source is probed, the output settings come from a shipped profile, from
// custom choices or from the defaults, the job is filled as the window fills
// it, the engine runs with a progress line, and the output is read back
// before it is called done.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "conversion_job.h"
#include "job_settings.h"
#include "media_probe.h"
#include "output_check.h"
#include "output_settings.h"
#include "profile_catalogue.h"
#include "progress_figures.h"

namespace {

volatile sig_atomic_t interrupted = 0;

void OnStopSignal(int) {
    interrupted = 1;
    EngineRequestAbort();
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Options {
    std::string profile;
    std::map<std::string, std::string> choices;
    std::string outputFolder;
    double start = -1, end = -1;
    bool yes = false;
    bool listProfiles = false;
    int threads = 0;  // 0: one per core
    std::string engineLog;
    std::vector<std::string> sources;
};

void Usage(FILE* out) {
    fprintf(out,
            "Usage: corvane-convert [options] SOURCE...\n"
            "Converts each video or sound file, one after another, into a file for small players,\n"
            "phones and computers: a WMV file by default, or what a profile or the choices say.\n"
            "\n"
            "Options:\n"
            "  --profile N|NAME     use the shipped profile with this number (from 1) or name\n"
            "  --set KEY=TEXT       a custom choice; KEY is one of vcodec, vsize, framerate, vbitrate,\n"
            "                       aspect, acodec, achannel, abitrate, asample, avolume and TEXT one of\n"
            "                       the texts that --list-profiles shows for it; keys not set take the\n"
            "                       list's default\n"
            "  --list-profiles      show the profiles and the choices of every list, then stop\n"
            "  --output-folder DIR  where the outputs go (kept for later runs); otherwise the stored\n"
            "                       folder, or your Videos folder, or your home folder\n"
            "  --start S, --end S   convert only the part between these seconds of each source\n"
            "  --yes                overwrite existing outputs without asking (otherwise it asks, and\n"
            "                       refuses when there is no terminal to ask on)\n"
            "  --threads N          codec threads (default: one per processor core; 1 for one thread)\n"
            "  --engine-log FILE    keep the engine's own messages in FILE\n"
            "  --help               show this text\n"
            "\n"
            "Without --profile or --set the defaults apply: WMV video 320x240, 25 frames per second,\n"
            "512 kbit/s, WMA sound 128 kbit/s, 48000 Hz, stereo.\n"
            "Ctrl-C stops the conversion in progress; what was written is kept as a finished, shorter\n"
            "file, and the remaining sources are not started.\n"
            "Exit status: 0 when every source converted, 1 when one or more did not, 2 for wrong\n"
            "options, 130 when stopped.\n");
}

bool ParseArguments(int argc, char** argv, Options* o) {
    enum { kProfile = 1000, kSet, kList, kFolder, kStart, kEnd, kYes, kThreads, kLog, kHelp };
    static const option longOptions[] = {
        {"profile", required_argument, nullptr, kProfile}, {"set", required_argument, nullptr, kSet},
        {"list-profiles", no_argument, nullptr, kList},    {"output-folder", required_argument, nullptr, kFolder},
        {"start", required_argument, nullptr, kStart},     {"end", required_argument, nullptr, kEnd},
        {"yes", no_argument, nullptr, kYes},               {"threads", required_argument, nullptr, kThreads},
        {"engine-log", required_argument, nullptr, kLog},  {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
            case kProfile: o->profile = optarg; break;
            case kSet: {
                const char* eq = strchr(optarg, '=');
                std::string key = eq ? std::string(optarg, static_cast<size_t>(eq - optarg)) : std::string(optarg);
                bool known = false;
                for (const char* k : kChoiceKeys) known |= key == k;
                if (!eq || !known) {
                    fprintf(stderr, "corvane-convert: --set wants KEY=TEXT with KEY one of the list names: %s\n",
                            optarg);
                    return false;
                }
                o->choices[key] = eq + 1;
                break;
            }
            case kList: o->listProfiles = true; break;
            case kFolder: o->outputFolder = optarg; break;
            case kStart:
            case kEnd: {
                char* endp = nullptr;
                double v = strtod(optarg, &endp);
                if (!endp || *endp || v < 0) {
                    fprintf(stderr, "corvane-convert: %s wants a number of seconds: %s\n",
                            c == kStart ? "--start" : "--end", optarg);
                    return false;
                }
                (c == kStart ? o->start : o->end) = v;
                break;
            }
            case kYes: o->yes = true; break;
            case kThreads: {
                char* endp = nullptr;
                long v = strtol(optarg, &endp, 10);
                if (!endp || *endp || v < 1 || v > 64) {
                    fprintf(stderr, "corvane-convert: --threads wants a number from 1 to 64: %s\n", optarg);
                    return false;
                }
                o->threads = static_cast<int>(v);
                break;
            }
            case kLog: o->engineLog = optarg; break;
            case kHelp: Usage(stdout); exit(0);
            default: return false;
        }
    }
    for (int i = optind; i < argc; ++i) o->sources.emplace_back(argv[i]);
    return true;
}

void ListProfiles(ProfileCatalogue& catalogue) {
    std::vector<std::string> names = catalogue.profile_names();
    printf("Profiles (--profile N or --profile NAME):\n");
    for (size_t i = 0; i < names.size(); ++i) printf("  %2zu  %s\n", i + 1, names[i].c_str());
    ChoiceLists lists = catalogue.read_choice_lists();
    printf("\nChoices (--set KEY=TEXT; * marks the default):\n");
    for (int k = 0; k < kChoiceListCount; ++k) {
        printf("  %s:", kChoiceKeys[k]);
        if (!lists[k]) {
            printf(" (none)\n");
            continue;
        }
        for (size_t i = 0; i < lists[k]->choices.size(); ++i) {
            std::string text = lists[k]->choices[i];
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            printf(" %s\"%s\"", static_cast<int>(i) == lists[k]->default_position ? "*" : "", text.c_str());
        }
        printf("\n");
    }
}

std::string Trim(std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The choices as the dialog would show them: the list's default, or the
// choice the person named (matched with spaces ignored at both ends).
bool ApplyChoices(ProfileCatalogue& catalogue, const std::map<std::string, std::string>& wanted,
                  OutputSettings& settings) {
    ChoiceLists lists = catalogue.read_choice_lists();
    std::string texts[kChoiceListCount];
    int channelsPosition = -1;
    for (int k = 0; k < kChoiceListCount; ++k) {
        const auto it = wanted.find(kChoiceKeys[k]);
        int position = -1;
        if (lists[k]) {
            const auto& choices = lists[k]->choices;
            position = lists[k]->default_position < static_cast<int>(choices.size()) ? lists[k]->default_position : -1;
            if (it != wanted.end()) {
                position = -1;
                for (size_t i = 0; i < choices.size(); ++i)
                    if (Trim(choices[i]) == Trim(it->second)) position = static_cast<int>(i);
                if (position < 0) {
                    fprintf(stderr, "corvane-convert: \"%s\" is not a choice of %s (see --list-profiles)\n",
                            it->second.c_str(), kChoiceKeys[k]);
                    return false;
                }
            }
            if (position >= 0) texts[k] = choices[position];
        } else if (it != wanted.end()) {
            texts[k] = it->second;
        }
        if (k == kAudioChannelsList) channelsPosition = position;
    }
    CustomChoice choice;
    choice.video_type = texts[kVideoTypeList];
    choice.video_size = texts[kVideoSizeList];
    choice.frame_rate = texts[kFrameRateList];
    choice.video_quality = texts[kVideoQualityList];
    choice.video_aspect = texts[kAspectList];
    choice.audio_type = texts[kAudioTypeList];
    choice.audio_quality = texts[kAudioQualityList];
    choice.sample_rate = texts[kSampleRateList];
    choice.audio_volume = texts[kVolumeList];
    choice.audio_channels_position = channelsPosition;
    settings.reset();
    catalogue.apply_custom(choice, settings);
    return true;
}

bool ApplyProfile(ProfileCatalogue& catalogue, const std::string& wanted, OutputSettings& settings) {
    std::vector<std::string> names = catalogue.profile_names();
    int number = 0;
    char* endp = nullptr;
    long n = strtol(wanted.c_str(), &endp, 10);
    if (endp && !*endp && n >= 1 && n <= static_cast<long>(names.size())) number = static_cast<int>(n);
    for (size_t i = 0; !number && i < names.size(); ++i)
        if (names[i] == wanted) number = static_cast<int>(i) + 1;
    if (!number) {
        fprintf(stderr, "corvane-convert: no profile \"%s\" (see --list-profiles)\n", wanted.c_str());
        return false;
    }
    settings.reset();
    catalogue.apply_profile(number, settings);
    return true;
}

// The file name without folder and extension; a name without an extension
// is all of it.
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool AskOverwrite(const std::string& path) {
    if (!isatty(STDIN_FILENO)) {
        fprintf(stderr,
                "corvane-convert: %s exists; not overwriting it without --yes (no terminal to ask on)\n",
                path.c_str());
        return false;
    }
    fprintf(stderr, "The destination file %s has existed, do you really want to overwrite this file? [y/N] ",
            path.c_str());
    fflush(stderr);
    char line[64] = {0};
    if (!fgets(line, sizeof line, stdin)) return false;
    return line[0] == 'y' || line[0] == 'Y';
}

struct Progress {
    double segment = 0;
    int64_t runStart = 0, engineStart = 0;
    std::string name;
    bool tty = false;
    int64_t lastPrint = 0;
};

int ShowProgress(ProgressRecord* record, void* context) {
    auto* p = static_cast<Progress*>(context);
    const int64_t now = NowMs();
    ProgressFigures f = ComputeProgress(*record, p->segment, p->engineStart, p->runStart, now);
    if (!p->tty && now - p->lastPrint < 5000) return 0;
    p->lastPrint = now;
    const int width = 24;
    int filled = static_cast<int>(f.percent * width / 100);
    if (filled > width) filled = width;
    if (filled < 0) filled = 0;
    std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
    fprintf(stderr, "%s[%s] %6.2f%%  speed %.2fx  %s passed  %s left  %.2f MB   %s", p->tty ? "\r" : "", bar.c_str(),
            f.percent, f.speed, FormatClock(f.elapsed).c_str(), FormatClock(f.remaining).c_str(),
            f.outputKilobytes / 1024.0, p->tty ? "" : "\n");
    fflush(stderr);
    return 0;
}

struct LogSink {
    FILE* file = nullptr;
    std::string last;  // the latest engine message, shown when a run fails
};

void EngineText(const char* text, void* context) {
    auto* sink = static_cast<LogSink*>(context);
    if (sink->file) fputs(text, sink->file);
    std::string t = text;
    if (t.find_first_not_of(" \r\n") != std::string::npos) sink->last = t;
}

enum class Result { Converted, Failed, Stopped };

Result ConvertOne(const std::string& source, const OutputSettings& settings, const Options& o, LogSink& log) {
    printf("%s\n", source.c_str());
    fflush(stdout);
    MediaInfo info;
    if (!ProbeMedia(source, &info)) {
        fprintf(stderr, "  error: the file %s could not be opened\n", source.c_str());
        return Result::Failed;
    }
    // A source of unknown length is converted whole.
    const double duration = info.durationSeconds > 0 ? info.durationSeconds : 0;
    double start = info.startTimeSeconds > 0 ? info.startTimeSeconds : 0;
    double end = duration > 0 ? start + duration : -1;
    if (o.start >= 0) start = o.start;
    if (o.end >= 0) end = o.end;
    if (end >= 0 && end <= start) {
        fprintf(stderr, "  error: the part to convert is empty (start %.2f s, end %.2f s)\n", start, end);
        return Result::Failed;
    }

    std::string extension = settings.format;
    if (extension.empty()) extension = settings.video_codec == "wmv2" ? "wmv" : "mp4";
    std::string folder = output_folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string destination = folder + "/" + BaseName(source) + "." + extension;
    if (SameFile(source, destination)) {
        fprintf(stderr, "  error: the output %s would replace the source; choose another --output-folder\n",
                destination.c_str());
        return Result::Failed;
    }
    if (access(destination.c_str(), F_OK) == 0 && !o.yes && !AskOverwrite(destination)) {
        fprintf(stderr, "  skipped: %s exists\n", destination.c_str());
        return Result::Failed;
    }

    ConversionJob job;
    job.outputPath = destination;
    job.inputPath = source;
    job.startSeconds = start;
    job.endSeconds = end;
    job.title = BaseName(source);
    ApplyOutputSettings(settings, job);
    job.threadCount = o.threads > 0 ? o.threads : static_cast<int>(std::thread::hardware_concurrency());

    Progress progress;
    progress.segment = end >= 0 ? end - start : 0;
    progress.tty = isatty(STDERR_FILENO);
    progress.runStart = progress.engineStart = NowMs();
    job.RegisterProgressCallback(ShowProgress, &progress);
    log.last.clear();
    EngineSetErrorSink(EngineText, &log);
    const int ret = job.Run();
    EngineSetErrorSink(nullptr, nullptr);
    job.RegisterProgressCallback(nullptr, nullptr);
    if (progress.tty) fprintf(stderr, "\n");

    const bool stopped = ret == 255 || interrupted;
    if (ret == 1 || ret == -1) {
        fprintf(stderr, "  error: the conversion failed: %s", log.last.empty() ? "no output\n" : log.last.c_str());
        if (!log.last.empty() && log.last.back() != '\n') fputc('\n', stderr);
        return Result::Failed;
    }
    // A stopped run keeps a shorter file: its length is not compared.
    OutputCheck check = CheckOutput(destination, stopped ? 0 : progress.segment);
    if (!check.ok) {
        fprintf(stderr, "  error: %s: %s\n", destination.c_str(), check.problem.c_str());
        return Result::Failed;
    }
    if (stopped) {
        printf("  stopped: %s keeps the first %.2f s\n", destination.c_str(), check.seconds);
        return Result::Stopped;
    }
    printf("  converted: %s (%.2f s)\n", destination.c_str(), check.seconds);
    return Result::Converted;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArguments(argc, argv, &o)) {
        Usage(stderr);
        return 2;
    }
    ProfileCatalogue catalogue;
    catalogue.load_profiles();
    if (o.listProfiles) {
        ListProfiles(catalogue);
        return 0;
    }
    if (o.sources.empty()) {
        Usage(stderr);
        return 2;
    }
    if (!o.profile.empty() && !o.choices.empty()) {
        fprintf(stderr, "corvane-convert: --profile and --set do not go together\n");
        return 2;
    }

    OutputSettings& settings = outputSettings();
    if (!o.profile.empty() && !ApplyProfile(catalogue, o.profile, settings)) return 2;
    if (!o.choices.empty() && !ApplyChoices(catalogue, o.choices, settings)) return 2;

    load_output_folder();
    if (!o.outputFolder.empty()) {
        struct stat st {};
        if (stat(o.outputFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            fprintf(stderr, "corvane-convert: %s is not a folder\n", o.outputFolder.c_str());
            return 2;
        }
        output_folder = o.outputFolder;
        store_output_folder(o.outputFolder);
    }

    LogSink log;
    if (!o.engineLog.empty()) {
        log.file = fopen(o.engineLog.c_str(), "w");
        if (!log.file) {
            fprintf(stderr, "corvane-convert: cannot write %s\n", o.engineLog.c_str());
            return 2;
        }
    }
    InstallStopHandlers();
    int failed = 0;
    bool stopped = false;
    for (const auto& source : o.sources) {
        Result r = ConvertOne(source, settings, o, log);
        if (r == Result::Failed) ++failed;
        if (r == Result::Stopped || interrupted) {
            stopped = true;
            break;
        }
    }
    if (log.file) fclose(log.file);
    if (stopped) return 130;
    if (failed) {
        fprintf(stderr, "%d of %zu sources did not convert\n", failed, o.sources.size());
        return 1;
    }
    return 0;
}
