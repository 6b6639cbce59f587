// corvane-convert: the window's conversion path without the window. Each
// source is probed, the output settings come from a shipped profile, from
// custom choices or from the defaults, the job is filled as the window fills
// it, the engine runs with a progress line, and the output is read back
// before it is called done.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conversion_job.h"
#include "device_check.h"
#include "job_settings.h"
#include "media_probe.h"
#include "output_check.h"
#include "output_plan.h"
#include "output_settings.h"
#include "profile_catalogue.h"
#include "progress_figures.h"
#include "run_controller.h"

namespace {

// Set once by the signal handler and never cleared. The loops over sources read it between files
// and ConvertOne reads it after a run, so a stop asked for in one source also ends the whole call
// with status 130. The type is one the language lets a handler write while other code reads it.
volatile sig_atomic_t interrupted = 0;

// The first signal stops the conversion in progress, which still finishes
// its shorter file; later ones only repeat the note, so that a second
// Ctrl-C never costs the file the first one promised.
void OnStopSignal(int) {
    // A signal can land between a failed call and the code that reads its errno. The calls below
    // may change errno, so the value is put back before the handler returns; without that, the
    // interrupted code could report the wrong cause.
    const int savedErrno = errno;
    // The abort request goes out on the first signal alone; the flag set here makes later signals
    // skip straight to the note.
    if (!interrupted) {
        interrupted = 1;
        EngineRequestAbort();
    }
    // The text goes out through write because stdio functions such as printf may not be called
    // from a signal handler. The length is the array size minus one, which leaves out the
    // terminating zero.
    static const char note[] = "\ncorvane-convert: stopping; the shorter file is being finished\n";
    // Nothing can be done about a note that cannot be written.
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, note, sizeof note - 1);
    errno = savedErrno;
}

// Before anything else, so that a stop asked for at any moment is kept. A
// signal the caller chose to ignore (a background job) stays ignored; one
// it blocked is let through once it is handled.
void InstallStopHandlers() {
    // Collects the signals that really got the handler. One that is left ignored, or whose handler
    // could not be installed, stays out of the set, so its blocking is not changed at the end.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        // With a null new action, sigaction only reports the current one, so the caller's choice
        // to ignore can be seen before anything is replaced.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // Leaving out SA_RESTART matters: a read waiting at the overwrite question then fails with
        // EINTR instead of starting again. AskOverwrite returns no, and ConvertOne sees the flag
        // and reports a stop rather than a skipped file.
        action.sa_flags = 0;
        if (sigaction(signal, &action, nullptr) == 0) sigaddset(&stopSignals, signal);
    }
    // This must follow the installation above. A signal that was sent while blocked is delivered
    // as soon as it is unblocked, and with the default action still in place it would end the
    // process at once.
    sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
}

// The engine log's first line: a file that begins with it is a log this
// program wrote, and only such a file is added to.
constexpr char kLogHeader[] = "# corvane-convert engine log\n";

// Opens the engine log to add to it: a new file (with the header) or one
// of our logs. Anything else is refused at once, without waiting on it and
// without writing to it; *why says what it is.
FILE* OpenEngineLog(const std::string& path, std::string* why) {
    // The header length without its terminating zero, used for both writing and comparing, so the
    // zero never reaches the file.
    const size_t headerSize = sizeof kLogHeader - 1;
    // The second round serves one case: the file was absent at the plain open but present at the
    // exclusive create. The retry then examines it as an existing file. A symbolic link to a
    // missing target gives ENOENT and then EEXIST in both rounds, so it leaves the loop and is
    // refused with the message at the end.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Never blocks (a named pipe without a reader) and never makes a
        // terminal ours; the file is looked at before a byte is written.
        int fd = open(path.c_str(), O_RDWR | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // Records that this call made the file. It decides between writing the header and checking
        // for one, and it is what permits removing the file after a failed header write.
        bool created = false;
        if (fd < 0 && errno == ENOENT) {
            // O_EXCL makes the create fail if the name has appeared in the meantime, so success
            // proves that the file is new and empty. Without it, another program's file could be
            // given a header or be unlinked below.
            fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST) continue;  // made meanwhile: look at it as it is
            created = fd >= 0;
        }
        if (fd < 0) {
            // Opening a folder for writing fails with EISDIR; the stat call also recognises a
            // folder when the open failed for another reason, such as missing permission.
            struct stat st {};
            *why = errno == EISDIR || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                       ? "is a folder"
                       : std::string("cannot be written: ") + strerror(errno);
            return nullptr;
        }
        struct stat st {};
        // The check uses the open descriptor and not the path, so it describes the very file that
        // will be written even if the name is pointed elsewhere in the meantime.
        if (fstat(fd, &st) != 0) {
            *why = std::string("cannot be read: ") + strerror(errno);
            close(fd);
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            *why = S_ISDIR(st.st_mode)                          ? "is a folder"
                   : S_ISFIFO(st.st_mode)                       ? "is a named pipe"
                   : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "is a device"
                   : S_ISSOCK(st.st_mode)                       ? "is a socket"
                                                                : "is not a file";
            close(fd);
            return nullptr;
        }
        // A new file has to carry the complete header before anyone uses it. If the write comes up
        // short the file is removed, because a file with a partial header would be refused as
        // foreign on the next run.
        if (created) {
            if (write(fd, kLogHeader, headerSize) != static_cast<ssize_t>(headerSize)) {
                *why = std::string("cannot be written: ") + strerror(errno);
                close(fd);
                unlink(path.c_str());
                return nullptr;
            }
        } else {
            char head[sizeof kLogHeader] = {};
            // Reads from offset 0 without moving the file position. An existing file shorter than
            // the header, an empty one included, gives a short count and is refused like a file
            // with other contents.
            if (pread(fd, head, headerSize, 0) != static_cast<ssize_t>(headerSize) ||
                memcmp(head, kLogHeader, headerSize) != 0) {
                *why = "is not a log of this program (its first line is not \"# corvane-convert engine log\")";
                close(fd);
                return nullptr;
            }
        }
        // On success the stream owns the descriptor, and the caller's fclose closes both. On
        // failure the descriptor is still ours and is closed here, and the null stream is returned
        // with the reason filled in.
        FILE* log = fdopen(fd, "a");
        if (!log) {
            *why = std::string("cannot be written: ") + strerror(errno);
            close(fd);
        }
        return log;
    }
    *why = "changed while it was opened";
    return nullptr;
}

// What the command line asked for, before it is checked against the profiles or the disk. Empty
// strings and the values below stand for options not given, so main can tell a choice from a
// default.
struct Options {
    std::string profile;
    std::map<std::string, std::string> choices;
    std::string outputFolder;
    // A negative value means that the option was not given. The parser refuses negative seconds,
    // so -1 cannot be confused with a request, while 0 is a valid one. Both are handed to the run
    // request unchanged.
    double start = -1, end = -1;
    bool yes = false;
    bool listProfiles = false;
    bool check = false;
    bool estimate = false;
    std::string maxSize;  // as given; empty: the profile's or the choices'
    int threads = 0;      // 0: one per core
    std::string engineLog;
    std::vector<std::string> sources;
};

// The caller picks the stream: standard output when help was asked for, standard error when the
// arguments were wrong, so that an error never mixes with output being piped.
void Usage(FILE* out) {
    fprintf(out,
            "Usage: corvane-convert [options] SOURCE...\n"
            "       corvane-convert --check [--profile N|NAME] FILE...\n"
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
            "  --engine-log FILE    add the engine's own messages to FILE: a new file, or a log this\n"
            "                       program wrote before (it begins with \"# corvane-convert engine log\");\n"
            "                       any other file, a folder, a named pipe or a device is refused\n"
            "  --max-size SIZE      the largest each output may be: 8M, 25MB, 1.5G, 700k (powers of 1000,\n"
            "                       as file managers show sizes), 8MiB, 1GiB (powers of 1024), or a bare\n"
            "                       number of megabytes; none for no maximum. The video rate is then\n"
            "                       planned for the size (two passes where the encoder has them), a file\n"
            "                       over it is made again and never kept, and a part that cannot fit at\n"
            "                       any usable rate is refused before converting\n"
            "  --estimate           convert nothing: print the size each output is expected to have\n"
            "  --check              convert nothing: tell whether each FILE will play on the device of\n"
            "                       the --profile (or --set choices) given, or else which profiles'\n"
            "                       devices play it, and what stands in the way\n"
            "  --help               show this text\n"
            "\n"
            "Without --profile or --set the defaults apply: WMV video 320x240, 25 frames per second,\n"
            "512 kbit/s, WMA sound 128 kbit/s, 48000 Hz, stereo.\n"
            "Ctrl-C stops the conversion in progress at any moment; what was written is kept as a\n"
            "finished, shorter file (beside a file it would have replaced, which stays as it was), and\n"
            "the remaining sources are not started. A second Ctrl-C does not cut that short.\n"
            "Every output is read back and checked against the device its profile is for; one that\n"
            "plays but does not fit that device is reported as not fitting, with the reason.\n"
            "Exit status: 0 when every source converted (with --check: every file fits), 1 when one or\n"
            "more did not, 2 for wrong options, 130 when stopped.\n");
}

// Fills the options and returns false after a wrong one, which main answers with the usage text
// and status 2. Only the form of each value is checked here; profile names and choice texts wait
// until the catalogue is loaded. The help option ends the program from inside this function.
bool ParseArguments(int argc, char** argv, Options* o) {
    // Numbering from 1000 keeps these values clear of character codes, among them the question
    // mark that getopt_long returns for an unknown option or a missing value and that ends in the
    // default case.
    enum {
        kProfile = 1000,
        kSet,
        kList,
        kFolder,
        kStart,
        kEnd,
        kYes,
        kThreads,
        kLog,
        kHelp,
        kCheck,
        kMaxSize,
        kEstimate
    };
    static const option longOptions[] = {{"profile", required_argument, nullptr, kProfile},
                                         {"set", required_argument, nullptr, kSet},
                                         {"list-profiles", no_argument, nullptr, kList},
                                         {"output-folder", required_argument, nullptr, kFolder},
                                         {"start", required_argument, nullptr, kStart},
                                         {"end", required_argument, nullptr, kEnd},
                                         {"yes", no_argument, nullptr, kYes},
                                         {"threads", required_argument, nullptr, kThreads},
                                         {"engine-log", required_argument, nullptr, kLog},
                                         {"help", no_argument, nullptr, kHelp},
                                         {"check", no_argument, nullptr, kCheck},
                                         {"max-size", required_argument, nullptr, kMaxSize},
                                         {"estimate", no_argument, nullptr, kEstimate},
                                         {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
            case kProfile:
                o->profile = optarg;
                break;
            case kSet: {
                const char* eq = strchr(optarg, '=');
                // The split is at the first equals sign, so vsize=320x240 gives the key vsize and
                // the text 320x240, and a text may itself contain more equals signs. Without any
                // sign the whole argument becomes the key and is refused below.
                std::string key = eq ? std::string(optarg, static_cast<size_t>(eq - optarg)) : std::string(optarg);
                bool known = false;
                for (const ChoiceListRow& row : ChoiceListTable()) known |= key == row.key;
                if (!eq || !known) {
                    fprintf(stderr, "corvane-convert: --set wants KEY=TEXT with KEY one of the list names: %s\n",
                            optarg);
                    return false;
                }
                // The pointer is known to be set here, because a missing sign has already
                // returned. Giving the same key again replaces the earlier text.
                o->choices[key] = eq + 1;
                break;
            }
            case kList:
                o->listProfiles = true;
                break;
            case kFolder:
                o->outputFolder = optarg;
                break;
            case kStart:
            case kEnd: {
                char* endp = nullptr;
                // The number must use up the whole argument: 12.5 passes, while 12s leaves the
                // pointer on the s and is refused.
                double v = strtod(optarg, &endp);
                if (!endp || *endp || v < 0) {
                    fprintf(stderr, "corvane-convert: %s wants a number of seconds: %s\n",
                            c == kStart ? "--start" : "--end", optarg);
                    return false;
                }
                (c == kStart ? o->start : o->end) = v;
                break;
            }
            case kYes:
                o->yes = true;
                break;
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
            case kLog:
                o->engineLog = optarg;
                break;
            case kCheck:
                o->check = true;
                break;
            case kEstimate:
                o->estimate = true;
                break;
            case kMaxSize: {
                // Parsed here only to refuse a bad size early; the number is dropped and the text
                // kept. Main parses it again once the profile or choices are in place, since
                // applying those resets the settings.
                int64_t bytes = 0;
                if (!ParseSizeText(optarg, &bytes)) {
                    fprintf(stderr,
                            "corvane-convert: --max-size wants a size such as 8M, 25MB, 1.5G, 700k or 8MiB: %s\n",
                            optarg);
                    return false;
                }
                o->maxSize = optarg;
                break;
            }
            case kHelp:
                Usage(stdout);
                exit(0);
            default:
                return false;
        }
    }
    // By now getopt_long has moved past the options it took, and optind is the first argument left
    // over. Everything from there on is a source, in the order given, which is also the order of
    // conversion.
    for (int i = optind; i < argc; ++i) o->sources.emplace_back(argv[i]);
    return true;
}

// The printed numbers start at 1 and follow the order of profile_names, the same order
// ApplyProfile counts in, so a number read here selects that profile.
void ListProfiles(ProfileCatalogue& catalogue) {
    std::vector<std::string> names = catalogue.profile_names();
    printf("Profiles (--profile N or --profile NAME):\n");
    for (size_t i = 0; i < names.size(); ++i) printf("  %2zu  %s\n", i + 1, names[i].c_str());
    ChoiceLists lists = catalogue.read_choice_lists();
    printf("\nChoices (--set KEY=TEXT; * marks the default):\n");
    for (const ChoiceListRow& row : ChoiceListTable()) {
        printf("  %s:", row.key);
        const std::optional<ChoiceList>& list = lists[row.list];
        if (!list) {
            printf(" (none)\n");
            continue;
        }
        // Line ends are stripped so that every list stays on one line. Spaces are left as they
        // are, which does no harm when a text is copied into --set, because ApplyChoices trims
        // both sides before comparing. A default position outside the list simply marks nothing.
        for (size_t i = 0; i < list->choices.size(); ++i) {
            std::string text = list->choices[i];
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            printf(" %s\"%s\"", static_cast<int>(i) == list->default_position ? "*" : "", text.c_str());
        }
        printf("\n");
    }
}

// Removes blanks and line ends from both sides. For two spaces, 25 and a newline, the first kept
// index is 2 and the last is 3, so 3 - 2 + 1 = 2 characters remain. A text of nothing but blanks
// has no first index and gives an empty string.
std::string Trim(std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The choices as the dialog would show them: the list's default, or the
// choice the person named (matched with spaces ignored at both ends).
bool ApplyChoices(ProfileCatalogue& catalogue, const std::map<std::string, std::string>& wanted,
                  OutputSettings& settings) {
    // Walks every row of the table, not just the keys the person named, so the choice handed to
    // the catalogue is complete. A named text that is not in its list returns false before the
    // settings are touched.
    ChoiceLists lists = catalogue.read_choice_lists();
    CustomChoice choice;
    for (const ChoiceListRow& row : ChoiceListTable()) {
        const auto it = wanted.find(row.key);
        const std::optional<ChoiceList>& list = lists[row.list];
        int position = -1;
        std::string text;
        if (list) {
            const auto& choices = list->choices;
            // A default beyond the end of the list becomes -1, meaning no choice, and the text
            // then stays empty instead of being read from outside the vector.
            position = list->default_position < static_cast<int>(choices.size()) ? list->default_position : -1;
            if (it != wanted.end()) {
                // The default is dropped before the search, so a text that matches nothing ends as
                // -1 and is reported, not silently replaced by the default. If two entries are
                // equal after trimming, the later one is taken.
                position = -1;
                for (size_t i = 0; i < choices.size(); ++i)
                    if (Trim(choices[i]) == Trim(it->second)) position = static_cast<int>(i);
                if (position < 0) {
                    fprintf(stderr, "corvane-convert: \"%s\" is not a choice of %s (see --list-profiles)\n",
                            it->second.c_str(), row.key);
                    return false;
                }
            }
            if (position >= 0) text = choices[position];
        } else if (it != wanted.end()) {
            // With no list to compare against, the person's text is passed on as given.
            text = it->second;
        }
        // Rows marked byPosition hand over the index in the list and the others hand over the
        // text, so the order of entries matters for the marked rows.
        if (row.byPosition)
            choice.audio_channels_position = position;
        else
            choice[row.list] = text;
    }
    // The reset comes after the last check and before the choices are applied: a refused choice
    // leaves the settings as they were, and an accepted set starts from a clean base.
    settings.reset();
    catalogue.apply_custom(choice, settings);
    return true;
}

bool ApplyProfile(ProfileCatalogue& catalogue, const std::string& wanted, OutputSettings& settings) {
    std::vector<std::string> names = catalogue.profile_names();
    // Zero means not found yet, which works because profiles count from 1.
    int number = 0;
    char* endp = nullptr;
    long n = strtol(wanted.c_str(), &endp, 10);
    // A number within range wins over a name. With five profiles, 3 selects the third even if
    // another one is named 3, while 9 is out of range and is tried as a name below. Text with
    // anything after the digits is also treated as a name.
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

// The same file, or the same place for one not yet there.
bool SamePlace(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // Device and inode together identify a file, so symbolic links and hard links to one file
    // count as the same. This needs both files to exist; otherwise the paths are compared instead.
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Only the folder is resolved, since realpath fails for a file that is not there yet. If the
    // folder out exists, out/../a.log and a.log both become the current folder plus a.log and
    // compare equal. A folder that cannot be resolved leaves the path as written.
    auto canonical = [](const std::string& path) {
        const size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        char real[PATH_MAX];
        return realpath(folder.c_str(), real) ? std::string(real) + "/" + name : path;
    };
    return canonical(a) == canonical(b);
}

bool AskOverwrite(const std::string& path) {
    // Without a terminal there is nobody to answer, and reading would consume whatever is piped
    // in, so the answer is no.
    if (!isatty(STDIN_FILENO)) {
        fprintf(stderr, "corvane-convert: %s exists; not overwriting it without --yes (no terminal to ask on)\n",
                path.c_str());
        return false;
    }
    fprintf(stderr, "The destination file %s has existed, do you really want to overwrite this file? [y/N] ",
            path.c_str());
    fflush(stderr);
    char line[64] = {0};
    // End of input and a read cut short by a signal both count as no. Otherwise the first
    // character alone decides, so a bare Enter also keeps the existing file.
    if (!fgets(line, sizeof line, stdin)) return false;
    return line[0] == 'y' || line[0] == 'Y';
}

// State of one source's progress line. A lastPrint of 0 means that nothing has been shown yet,
// which ConvertOne uses to decide whether the line still needs a newline.
struct Progress {
    bool tty = false;
    int64_t lastPrint = 0;
};

void ShowProgress(Progress& p, const ProgressFigures& f) {
    const int64_t now = RunClockMs();
    // A terminal line is redrawn on each call. Elsewhere at least five seconds must pass between
    // lines, so that a redirected output does not fill up.
    if (!p.tty && now - p.lastPrint < 5000) return;
    p.lastPrint = now;
    const int width = 24;
    // At 43.64 percent, 43.64 * 24 / 100 is 10.47, cut to 10 marks and 14 dots. The limits that
    // follow are needed because a negative count passed to the string constructor would turn into
    // an enormous size.
    int filled = static_cast<int>(f.percent * width / 100);
    if (filled > width) filled = width;
    if (filled < 0) filled = 0;
    std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
    // On a terminal the carriage return draws over the previous line, and the spaces at the end
    // cover what a slightly longer one left behind. Elsewhere each report ends with its own
    // newline.
    fprintf(stderr, "%s[%s] %6.2f%%  speed %.2fx  %s passed  %s left  %.2f MB   %s", p.tty ? "\r" : "", bar.c_str(),
            f.percent, f.speed, FormatClock(f.elapsed).c_str(), FormatClock(f.remaining).c_str(),
            f.outputKilobytes / 1024.0, p.tty ? "" : "\n");
    fflush(stderr);
}

// "about 12.4 MB", with the maximum when there is one.
std::string SizeLine(const SizePlan& size) {
    std::string line = EstimateText(size);
    if (size.maxBytes > 0) line += " (at most " + SizeText(size.maxBytes) + ")";
    return line;
}

// The codec threads a conversion runs with; the expected size is rehearsed with them too.
int RunThreads(const Options& o) {
    // hardware_concurrency may return 0 when the number of cores is unknown; the maximum with 1
    // keeps the thread count usable.
    return o.threads > 0 ? o.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// What each source's output would take, converting nothing.
int EstimateSources(const Options& o, const OutputSettings& settings) {
    int failed = 0;
    for (const std::string& source : o.sources) {
        // Checked between sources, so a stop takes effect before the next file is probed; lines
        // already printed stay valid.
        if (interrupted) return 130;
        MediaInfo info;
        if (!ProbeMedia(source, &info) || (!info.hasVideo && !info.hasAudio)) {
            fprintf(stderr, "%s: cannot be read\n", source.c_str());
            ++failed;
            continue;
        }
        // Carries the same source, range, settings and thread count that ConvertOne sets, so the
        // estimate is planned from the same inputs. The output folder and overwrite fields are
        // left alone because nothing is written.
        RunRequest request;
        request.source = source;
        request.startSeconds = o.start;
        request.endSeconds = o.end;
        request.settings = settings;
        request.threads = RunThreads(o);
        const OutputPlan plan = PlanRequest(request, info);
        // A part that cannot meet the maximum size counts as a failure, so the exit status is 1
        // even though the file itself could be read.
        if (plan.size.refused) {
            printf("%s: does not fit: %s\n", source.c_str(), plan.size.refusal.c_str());
            ++failed;
            continue;
        }
        const SizePlan& z = plan.size;
        printf("%s: %s\n", source.c_str(), SizeLine(z).c_str());
        if (z.known)
            printf("  %lld bytes for %.2f s: video %d kbit/s, sound %.0f kbit/s, container %lld bytes\n",
                   static_cast<long long>(z.bytes), z.seconds, z.videoKbps, z.audioKbps,
                   static_cast<long long>(z.overheadBytes));
        for (const std::string& note : plan.notes) printf("  note: %s\n", note.c_str());
    }
    fflush(stdout);
    return failed ? 1 : 0;
}

// Failed lets the remaining sources go on and is counted; Stopped ends the loop in main.
enum class Result { Converted, Failed, Stopped };

// Settles the question of overwriting, fills the request, runs it and reports the outcome. A
// successful or stopped run adds its path to taken, so the set must be the same one for every
// source of the call.
Result ConvertOne(const std::string& source, const OutputSettings& settings, const Options& o, FILE* log,
                  std::set<std::string>& taken) {
    printf("%s\n", source.c_str());
    // Standard output is buffered when it is not a terminal. Flushing here keeps the source's name
    // ahead of the questions and errors that go to standard error.
    fflush(stdout);
    const std::string destination = OutputPathFor(output_folder, source, settings);
    // Consent is for the file there now: one that appears later is never
    // replaced without it. A name this call wrote is not asked about: the
    // source gets the next one.
    bool replace = o.yes;
    if (!taken.count(destination) && access(destination.c_str(), F_OK) == 0 && !o.yes) {
        struct stat ss {
        }, ds{};
        // When the destination is the source itself, no question is asked and replace stays false,
        // so the run is never given leave to overwrite its own input.
        const bool same = stat(source.c_str(), &ss) == 0 && stat(destination.c_str(), &ds) == 0 &&
                          ss.st_dev == ds.st_dev && ss.st_ino == ds.st_ino;
        if (!same) {
            if (!AskOverwrite(destination)) {
                fprintf(stderr, "  skipped: %s exists\n", destination.c_str());
                // A stop during the question also comes back as a refusal, so the flag decides
                // whether this was a plain no or the end of the call.
                return interrupted ? Result::Stopped : Result::Failed;
            }
            replace = true;
        }
    }

    RunRequest request;
    request.source = source;
    request.startSeconds = o.start;
    request.endSeconds = o.end;
    request.settings = settings;
    request.outputFolder = output_folder;
    request.overwrite = replace;
    request.taken = taken;
    request.threads = RunThreads(o);
    Progress progress;
    progress.tty = isatty(STDERR_FILENO);
    // The callback holds a reference to the local progress state, which is valid because the run
    // is over before this function returns.
    request.progress = [&progress](const ProgressRecord&, const ProgressFigures& f) { ShowProgress(progress, f); };
    if (log) {
        fprintf(log, "# %s\n", source.c_str());
        // The stream pointer is copied into the callback; main closes the log only after the last
        // source, so it stays open for the whole run.
        request.engineText = [log](const char* text) { fputs(text, log); };
    }

    request.planned = [](const OutputPlan& plan) {
        printf("  expected size: %s\n", SizeLine(plan.size).c_str());
        fflush(stdout);
    };

    // A controller per source: nothing of one source's plan reaches the next.
    RunController controller;
    const RunOutcome outcome = controller.Run(request);
    if (log) fflush(log);
    // Moves off the line that was being redrawn, so that the result does not start in the middle
    // of it. Skipped when no progress was shown.
    if (progress.tty && progress.lastPrint) fprintf(stderr, "\n");
    // Stopped and unfitting outputs are recorded too, since their paths name files this call
    // wrote. If a/clip.avi and b/clip.avi lead to one output name, the second source finds it here
    // and is not asked about a file made moments ago.
    if (!outcome.outputPath.empty() && outcome.status != RunStatus::Failed) taken.insert(outcome.outputPath);
    for (const std::string& note : outcome.plan.notes) printf("  note: %s\n", note.c_str());
    // The starting value also covers DoesNotFit: such a file is reported with its reason and
    // counts as a source that did not convert.
    Result result = Result::Failed;
    switch (outcome.status) {
        case RunStatus::Finished:
            printf("  converted: %s (%.2f s)\n", outcome.outputPath.c_str(), outcome.seconds);
            result = Result::Converted;
            break;
        case RunStatus::Stopped:
            // The length is the kept file's own, as decoded.
            if (outcome.outputPath.empty())
                printf("  stopped: nothing was written\n");
            else if (!outcome.leftAsItWas.empty())
                printf("  stopped: %s keeps the first %.2f s; %s is left as it was\n", outcome.outputPath.c_str(),
                       outcome.seconds, outcome.leftAsItWas.c_str());
            else
                printf("  stopped: %s keeps the first %.2f s\n", outcome.outputPath.c_str(), outcome.seconds);
            result = Result::Stopped;
            break;
        case RunStatus::DoesNotFit:
            fprintf(stderr, "  does not fit the device: %s: %s\n", outcome.outputPath.c_str(), outcome.cause.c_str());
            break;
        case RunStatus::Failed:
            fprintf(stderr, "  error: %s: %s\n", source.c_str(), outcome.cause.c_str());
            break;
    }
    fflush(stdout);
    // A stop that came after the conversion was whole still ends the call.
    return interrupted ? Result::Stopped : result;
}

// Reads a file as the device check after a conversion does: against the
// profile chosen, or against the device of every profile offered.
int CheckFile(const std::string& path, const OutputSettings* settings, ProfileCatalogue& catalogue) {
    // Returns 0 for a file that fits and 1 otherwise, so that main can add the results up. A null
    // settings pointer means that no device was chosen and every offered profile is tried.
    MediaInfo info;
    if (!ProbeMedia(path, &info)) {
        fprintf(stderr, "corvane-convert: %s cannot be read\n", path.c_str());
        return 1;
    }
    const OutputCheck decoded = CheckOutput(path, 0);
    std::vector<std::string> problems;
    std::string fits = " the profile";
    std::string against;
    if (settings) {
        DevicePromise promise = PromiseOf(*settings);
        // A sound file fits a video profile as sound; a silent video as picture.
        if (!info.hasVideo) promise.videoCodec.clear();
        if (!info.hasAudio) promise.audioCodec.clear();
        // Clearing a codec in the promise above drops the demand for a stream the file does not
        // have; the other requirements are still compared.
        problems = CheckDevice(path, promise).problems;
    } else {
        const ShippedDevices devices = CheckShippedDevices(path, catalogue);
        problems = devices.problems;
        if (!devices.takenBy.empty()) {
            fits = " the devices of:";
            for (const std::string& name : devices.takenBy) fits += "\n  - " + name;
        } else {
            against = " (nearest: " + devices.nearest + ")";
        }
    }
    // A decoding problem is put first and counts even when the device check found nothing, so a
    // file with the right format but damaged contents is not reported as fitting.
    if (!decoded.ok) problems.insert(problems.begin(), decoded.problem);
    if (problems.empty()) {
        printf("%s: fits%s\n", path.c_str(), fits.c_str());
        return 0;
    }
    // The joined text is a temporary, but it lives until the whole printf call ends, so the
    // pointer taken from it is still valid while printing.
    printf("%s: does not fit%s:\n", path.c_str(),
           settings ? "" : (" any device the profiles are for" + against).c_str());
    for (const std::string& p : problems) printf("  - %s\n", p.c_str());
    return 1;
}

}  // namespace

// The order carries meaning: handlers first, then arguments, catalogue and settings. The estimate
// and check modes return before the output folder is loaded or stored, so they leave the
// remembered folder unchanged. Wrong options give 2, and every source is checked against the log
// name before the first conversion starts.
int main(int argc, char** argv) {
    InstallStopHandlers();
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
    // Has to come after the profile or choices, which reset the settings and would wipe it out.
    // The setting is in millions of bytes: 8M is 8000000 bytes and gives 8, while 8MiB is 8388608
    // bytes and gives 8.388608.
    if (!o.maxSize.empty()) {
        int64_t bytes = 0;
        ParseSizeText(o.maxSize, &bytes);
        settings.max_size = static_cast<double>(bytes) / 1e6;
    }
    if (o.estimate) {
        InstallStopHandlers();
        return EstimateSources(o, settings);
    }
    if (o.check) {
        // Settings hold values even when nothing was chosen, so the choice itself is tested.
        // Without one, a null pointer asks CheckFile to try all the profiles instead of the
        // defaults.
        const bool chosen = !o.profile.empty() || !o.choices.empty();
        int notFitting = 0;
        for (const auto& file : o.sources) {
            if (interrupted) return 130;
            notFitting += CheckFile(file, chosen ? &settings : nullptr, catalogue);
        }
        return interrupted ? 130 : notFitting ? 1 : 0;
    }

    // The stored folder is loaded first so that a folder given on the command line, assigned
    // below, has the last word.
    load_output_folder();
    if (!o.outputFolder.empty()) {
        struct stat st {};
        if (stat(o.outputFolder.c_str(), &st) != 0) {
            // A mistyped or not yet made folder is the usual case: say which.
            fprintf(stderr, "corvane-convert: output folder %s: %s\n", o.outputFolder.c_str(), strerror(errno));
            return 2;
        }
        if (!S_ISDIR(st.st_mode)) {
            fprintf(stderr, "corvane-convert: %s is not a folder\n", o.outputFolder.c_str());
            return 2;
        }
        output_folder = o.outputFolder;
        // Reached only for an existing folder, so a mistyped name is not kept for later runs.
        store_output_folder(o.outputFolder);
    }

    FILE* log = nullptr;
    if (!o.engineLog.empty()) {
        // A log name forgotten before a source, or one that is an output,
        // must not cost a file.
        for (const auto& source : o.sources) {
            // All sources are compared before the log is opened, because opening may create a file
            // at that path. The output name is worked out just as ConvertOne does it, with the
            // folder and settings already final.
            const char* clash = SamePlace(o.engineLog, source)                                           ? "a source"
                                : SamePlace(o.engineLog, OutputPathFor(output_folder, source, settings)) ? "an output"
                                                                                                         : nullptr;
            if (clash) {
                fprintf(stderr, "corvane-convert: --engine-log %s is %s of this call; give the log its own name\n",
                        o.engineLog.c_str(), clash);
                return 2;
            }
        }
        std::string why;
        log = OpenEngineLog(o.engineLog, &why);
        if (!log) {
            fprintf(stderr, "corvane-convert: --engine-log %s %s; not adding to it (give a new name)\n",
                    o.engineLog.c_str(), why.c_str());
            return 2;
        }
    }
    int failed = 0;
    bool stopped = false;
    // Lives across the whole loop, so each source knows the outputs of those before it.
    std::set<std::string> taken;
    for (const auto& source : o.sources) {
        Result r = ConvertOne(source, settings, o, log, taken);
        if (r == Result::Failed) ++failed;
        // The flag is tested as well as the result, so a signal that arrives just after ConvertOne
        // has returned still keeps the next source from starting.
        if (r == Result::Stopped || interrupted) {
            stopped = true;
            break;
        }
    }
    if (log) fclose(log);
    // A stop outranks failures: if one source failed and a later one was stopped, the status is
    // 130 and the summary is not printed. SIGTERM gives the same status as Ctrl-C.
    if (stopped) return 130;
    if (failed) {
        fprintf(stderr, "%d of %zu sources did not convert\n", failed, o.sources.size());
        return 1;
    }
    return 0;
}
