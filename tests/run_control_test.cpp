// Running the engine as a host does: progress reports, stopping, the host's
// event pump, damaged sources, and many runs in one process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "conversion_job.h"
#include "fixturegen.h"
#include "media_check.h"
#include "media_probe.h"
#include "profile_catalogue.h"
#include "run_controller.h"
#include "test_support.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

// Exercises conversions at three levels: words handed straight to RunEngine, ConversionJob and
// RunController objects that prepare a run from settings, and the command-line tool spawned as a
// child process. Outputs are reopened with Inspect or PictureOf and compared with figures that
// follow from the clips, such as 50 pictures for 2 s. The progress callback, the pump hook and the
// abort request belong to the whole process, so what one test sets has to be unset, or consumed by
// a run, before the next one starts. The parameterised suites each pair a small case struct with a
// fixture and repeat one body over the cases.
extern char** environ;

using namespace testsupport;
using mediacheck::Inspect;
using mediacheck::MediaReport;
using mediacheck::StreamReport;

namespace {

// Passed to the engine by address as the callback's context, so an instance must stay alive for as
// long as a run can report to it.
struct Reports {
    std::vector<ProgressRecord> records;
    bool abortAtFirst = false;
};

// Stores a copy of the record, so the vector does not depend on the engine's pointer after the
// call. With abortAtFirst set, the request is repeated at later reports with pictures too, the
// final one included, so a stopped run has to end with no request pending even then.
int Collect(ProgressRecord* record, void* context) {
    auto* r = static_cast<Reports*>(context);
    r->records.push_back(*record);
    // A starved run may reach its first report before any picture went in.
    if (r->abortAtFirst && record->frameNumber > 0) EngineRequestAbort();
    return 0;
}

class RunControlTest : public EngineTest {
protected:
    // The contexts registered by the tests are locals of the test body and are already gone here.
    // Both registrations are dropped first, so that nothing can reach those dead objects through
    // them.
    void TearDown() override {
        EngineRegisterProgressCallback(nullptr, nullptr);
        EngineSetPumpHook(nullptr, nullptr);
        EngineTest::TearDown();
    }
};

// Everything before -i concerns the reading side, which is why callers put -re in front of the
// whole list rather than at its end.
std::vector<std::string> Mp4Words(const std::string& in, const std::string& out) {
    return {"-y",  "-i",   in,    "-vcodec", "libx264", "-b", "768k", "-acodec", "libfaac",
            "-ab", "128k", "-ar", "48000",   "-ac",     "2",  "-f",   "mp4",     out};
}

// The first two fields of statm are total and resident size, both in pages. With 4096-byte pages,
// 2500 resident pages give 2500 * 4 = 10000 kB. If the file cannot be read the result is 0.
long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

TEST_F(RunControlTest, ProgressComesSpacedOutAndOnceAtTheEnd) {
    Reports reports;
    EngineRegisterProgressCallback(Collect, &reports);
    const std::string out = ScratchPath("progress.mp4");
    std::vector<std::string> words = {"-re"};
    for (auto& w : Mp4Words(Clip("avi_mpeg4_mp3"), out)) words.push_back(w);
    EngineCapture cap;
    ASSERT_EQ(RunEngine(words), 0) << cap.err;

    ASSERT_GE(reports.records.size(), 3u);  // a 2 s source read at its own pace
    // The last record is the yardstick for the others. At 50 pictures the next check allows at
    // most 24 reports, since 24 * 2 = 48 is below 50 and 25 * 2 is not.
    const ProgressRecord& last = reports.records.back();
    // Reports are spaced by the clock, not sent per packet: far fewer than
    // the pictures. Their spacing is measured by corvane-bench.
    EXPECT_LT(reports.records.size() * 2, static_cast<size_t>(last.frameNumber)) << reports.records.size();
    EXPECT_EQ(last.frameNumber, 50);
    EXPECT_NEAR(last.encodedSeconds, 2.0, 0.06);
    // The final report has to describe the finished file, so its size is compared with what is on
    // disk after the run has returned.
    EXPECT_EQ(last.outputKilobytes, FileSize(out) / 1024);
    // The bound leaves out the last record, and writing it as i + 1 avoids the unsigned wrap that
    // size() - 1 would give on an empty vector. Each earlier record is held against the final one,
    // not against its neighbour.
    for (size_t i = 0; i + 1 < reports.records.size(); ++i) {
        EXPECT_LE(reports.records[i].frameNumber, last.frameNumber);
        EXPECT_GT(reports.records[i].encodedSeconds, 0.0);
    }
    EXPECT_NE(cap.err.find("video:"), std::string::npos);
    EXPECT_NE(cap.err.find("muxing overhead"), std::string::npos);
}

TEST_F(RunControlTest, AudioOnlyProgressHasNoFrames) {
    Reports reports;
    EngineRegisterProgressCallback(Collect, &reports);
    EngineCapture cap;
    ASSERT_EQ(RunEngine({"-y", "-i", Clip("audio_only_wav"), "-acodec", "aac", ScratchPath("a.m4a")}), 0);
    ASSERT_FALSE(reports.records.empty());
    // Without video the picture count stays 0 to the end, so a host has to follow encodedSeconds
    // to show how far such a run has come.
    EXPECT_EQ(reports.records.back().frameNumber, 0);
    EXPECT_NEAR(reports.records.back().encodedSeconds, 2.0, 0.05);
}

TEST_F(RunControlTest, QuietRunsReportOnlyAtTheEndOrNotAtAll) {
    Reports quiet;
    EngineRegisterProgressCallback(Collect, &quiet);
    EngineCapture cap;
    // Reading with -re keeps this run going for about 2 s, long enough for spaced reports to fall
    // due. A single record therefore shows that they are held back at -v 0, not that the run was
    // too short for them.
    ASSERT_EQ(
        RunEngine({"-v", "0", "-y", "-re", "-i", Clip("audio_only_wav"), "-acodec", "pcm_s16le", ScratchPath("q.wav")}),
        0);
    EXPECT_EQ(quiet.records.size(), 1u);
    // A separate collector starts empty, so the record left by the first run cannot be mistaken
    // for one from the second.
    Reports silent;
    EngineRegisterProgressCallback(Collect, &silent);
    ASSERT_EQ(RunEngine({"-v", "-1", "-y", "-i", Clip("audio_only_wav"), "-acodec", "pcm_s16le", ScratchPath("s.wav")}),
              0);
    EXPECT_TRUE(silent.records.empty());
}

TEST_F(RunControlTest, StopFromTheCallbackLeavesAPlayableShorterFile) {
    // With threads the WMV encoder runs on a worker that must be drained too.
    for (const auto& [ext, threads] : std::vector<std::pair<const char*, int>>{{".mp4", 1}, {".wmv", 1}, {".wmv", 2}}) {
        SCOPED_TRACE(std::string(ext) + " threads " + std::to_string(threads));
        Reports reports;
        reports.abortAtFirst = true;
        ConversionJob job;
        job.threadCount = threads;
        job.inputPath = Clip("avi_mpeg4_mp3");
        job.outputPath = ScratchPath(std::string("stopped") + std::to_string(threads) + ext);
        job.videoCodec = std::string(ext) == ".mp4" ? "libx264" : "wmv2";
        job.audioCodec = std::string(ext) == ".mp4" ? "libfaac" : "wmav2";
        job.audioSampleRate = 48000;
        // The collector lives for one turn of the loop. The next turn registers its own before it
        // runs anything, and after the loop the callback is cleared before the last run.
        job.RegisterProgressCallback(Collect, &reports);
        // Reading at the source's own pace keeps the run going past the first report.
        EngineCapture cap;
        // The job is used only to build the words. RunEngine is then called directly, because the
        // list still needs -re added.
        job.BuildArguments();
        std::vector<std::string> words;
        // Starts at 1 because Argv()[0] is the program's name, which RunEngine is not given.
        for (int i = 1; i < job.Args().Count(); ++i) words.emplace_back(job.Args().Argv()[i]);
        // Placing -re at index 1 relies on the first word being complete in itself. After an
        // option that expects a value, -re would be swallowed as that value.
        words.insert(words.begin() + 1, "-re");
        // 255 is the status of a stopped run, apart from 0 for success and the 1 that the other
        // tests here expect for a failure.
        EXPECT_EQ(RunEngine(words), 255);
        EXPECT_EQ(EngineLastCause().kind, EngineCauseKind::Stopped);
        EXPECT_FALSE(EngineAbortRequested()) << "the stopped run took the request";
        MediaReport out = Inspect(job.outputPath);
        ASSERT_TRUE(out.opened);
        EXPECT_EQ(out.DecodeErrors(), 0);
        ASSERT_TRUE(out.First(AVMEDIA_TYPE_VIDEO));
        EXPECT_GT(out.First(AVMEDIA_TYPE_VIDEO)->frames, 0);
        // The source has 50 pictures, so a count from 1 to 49 shows that the stop both came late
        // enough to leave video and really cut the run short.
        EXPECT_LT(out.First(AVMEDIA_TYPE_VIDEO)->frames, 50);
        ASSERT_GE(reports.records.size(), 2u);  // the stop, then the final report of the shorter file
    }
    // The next run is not stopped by the old request.
    EngineRegisterProgressCallback(nullptr, nullptr);
    EngineCapture cap;
    EXPECT_EQ(RunEngine({"-y", "-i", Clip("audio_only_wav"), "-t", "0.2", ScratchPath("after.wav")}), 0);
}

TEST_F(RunControlTest, HostPumpRunsOncePerPacket) {
    int calls = 0;
    // A lambda without captures converts to the plain function pointer the hook takes, so the
    // counter has to travel through the context argument.
    EngineSetPumpHook([](void* c) { ++*static_cast<int*>(c); }, &calls);
    EngineCapture cap;
    ASSERT_EQ(RunEngine({"-y", "-i", Clip("avi_mpeg4_mp3"), "-acodec", "mp2", ScratchPath("pump.avi")}), 0);
    MediaReport in = Inspect(Clip("avi_mpeg4_mp3"));
    int64_t packets = 0;
    // Sound and picture packets both count. A source with 50 video and 80 audio packets would call
    // for 50 + 80 + 1 = 131 calls.
    for (const auto& s : in.streams) packets += s.packets;
    // Once per packet, and once for the turn that finds the input's end.
    EXPECT_EQ(calls, packets + 1);
}

TEST_F(RunControlTest, RunsAreIndependent) {
    const std::string clip = Clip("avi_mpeg4_mp3");
    EngineCapture cap;
    // The first run sets a title and a size that the second leaves out. A value surviving between
    // runs would show up as a title or a width of 160 in the second file.
    ASSERT_EQ(RunEngine({"-y", "-i", clip, "-title", "first", "-s", "160x120", ScratchPath("first.mp4")}), 0);
    ASSERT_EQ(RunEngine({"-y", "-i", clip, ScratchPath("second.mp4")}), 0);
    MediaReport first = Inspect(ScratchPath("first.mp4"));
    MediaReport second = Inspect(ScratchPath("second.mp4"));
    EXPECT_EQ(first.metadata["title"], "first");
    // Uses count because operator[] would insert an empty title and could not tell a missing entry
    // from an empty one.
    EXPECT_EQ(second.metadata.count("title"), 0u);
    ASSERT_TRUE(first.First(AVMEDIA_TYPE_VIDEO) && second.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(first.First(AVMEDIA_TYPE_VIDEO)->width, 160);
    EXPECT_EQ(second.First(AVMEDIA_TYPE_VIDEO)->width, 320);
}

TEST_F(RunControlTest, ManyRunsInOneProcessDoNotGrow) {
    const std::string clip = Clip("avi_mpeg4_mp3");
    // A failing ASSERT inside the lambda returns from the lambda only, so the loops below carry on
    // with the remaining runs. Even numbers write MP4 and odd ones WMV, over the same two files
    // each time.
    auto run = [&](int i) {
        ConversionJob job;
        job.inputPath = clip;
        job.outputPath = ScratchPath(i % 2 ? "many.wmv" : "many.mp4");
        job.videoCodec = i % 2 ? "wmv2" : "libx264";
        job.audioCodec = i % 2 ? "wmav2" : "libfaac";
        job.audioSampleRate = 48000;
        job.startSeconds = 0.0;
        job.endSeconds = 0.4;
        EngineCapture cap;
        ASSERT_EQ(job.Run(), 0) << cap.err;
        MediaReport out = Inspect(job.outputPath);
        ASSERT_TRUE(out.First(AVMEDIA_TYPE_VIDEO));
        // 0.4 s at 25 pictures a second makes 10.
        EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO)->frames, 10);
    };
    // The first 20 runs, ten of each format, let one-time allocations and caches settle before the
    // baseline is taken.
    for (int i = 0; i < 20; ++i) run(i);
    const long before = ResidentKilobytes();
    for (int i = 20; i < 200; ++i) run(i);
    const long after = ResidentKilobytes();
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer holds freed memory in quarantine; its leak check
    // at exit is the measure there.
    (void)before;
    (void)after;
#else
    // Spread over the 180 measured runs, 4096 kB allows about 22 kB each. A steady leak of 23 kB a
    // run would add up to 4140 kB and fail.
    EXPECT_LT(after - before, 4096) << "resident memory grew from " << before << " kB to " << after << " kB";
#endif
}

namespace {

std::string Damaged(const std::string& clip, const std::string& name, bool truncate) {
    std::ifstream in(clip, std::ios::binary);
    // The extra parentheses round the first iterator keep the line from being parsed as a function
    // declaration.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (truncate) {
        // Cutting at half also loses whatever a container keeps at its end, such as the index of
        // an AVI file.
        data.resize(data.size() / 2);
    } else {
        // The fixed seed damages the same bytes with the same values on each run, so a failure can
        // be repeated.
        std::mt19937 rng(7);
        // Only the middle third is touched, which leaves the headers at the front and any index at
        // the back readable. For 30000 bytes, i goes from 10000 in steps of 97 and stays below
        // 20000, overwriting 104 bytes.
        for (size_t i = data.size() / 3; i < data.size() * 2 / 3; i += 97) data[i] = static_cast<char>(rng());
    }
    std::string path = ScratchPath(name);
    WriteFile(path, data);
    return path;
}

// Unlike the other suites this one does not derive from EngineTest, so none of that fixture's
// set-up or tear-down applies and the body does its own releasing.
class DamagedSourceTest : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

}  // namespace

TEST_P(DamagedSourceTest, ConvertsWhatItCanWithoutCrashing) {
    const char* clip = std::get<0>(GetParam());
    const bool truncate = std::get<1>(GetParam());
    // The prefix keeps the two kinds of damage to one clip in separate files. The name carries no
    // extension, so the format has to be recognised from the content.
    const std::string src = Damaged(Clip(clip), std::string(truncate ? "cut-" : "flipped-") + clip, truncate);
    for (bool mp4 : {false, true}) {
        ConversionJob job;
        job.inputPath = src;
        job.outputPath = src + (mp4 ? ".mp4" : ".wmv");
        job.videoCodec = mp4 ? "libx264" : "wmv2";
        job.audioCodec = mp4 ? "libfaac" : "wmav2";
        job.audioSampleRate = 48000;
        job.threadCount = TestThreads();
        EngineCapture cap;
        int ret = job.Run();
        // Both success and an ordinary failure are acceptable for a damaged source. What follows
        // holds each to its promise: a success leaves a file that decodes without errors, a
        // failure leaves no file at all.
        EXPECT_TRUE(ret == 0 || ret == 1) << ret;
        if (ret == 0) {
            MediaReport out = Inspect(job.outputPath);
            EXPECT_TRUE(out.opened);
            EXPECT_EQ(out.DecodeErrors(), 0);
        } else {
            EXPECT_FALSE(FileExists(job.outputPath));
        }
        // Done after each conversion, so that the second format does not start with what the first
        // run left behind.
        ReleaseRunResources();
    }
}

// Nine clips times two kinds of damage give 18 tests, each converting to both formats.
INSTANTIATE_TEST_SUITE_P(Sources, DamagedSourceTest,
                         ::testing::Combine(::testing::Values("avi_mpeg4_mp3", "mp4_h264_aac", "mpeg_ps",
                                                              "mkv_h264_ac3_23976", "asf_wmv2_wma", "flv_flv1_mp3",
                                                              "ts_jump", "vob_mpeg2_ac3_6ch", "rm_rv20_ac3"),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, bool>>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so a clip name added above has to keep to them as well.
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_Truncated" : "_Flipped");
                         });

TEST(EngineTool, StatusLineAndCleanStopOnInterrupt) {
    const std::string out = ScratchPath("tool-stopped.mp4");
    const std::string log = ScratchPath("tool.log");
    std::vector<std::string> words = {CORVANE_ENGINE_TOOL, "-re"};
    for (auto& w : Mp4Words(Clip("avi_mpeg4_mp3"), out)) words.push_back(w);
    std::vector<char*> argv;
    // The pointers refer into the strings held by words, so words must not change from here until
    // the child has been spawned.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC matters for the polling below: a status line left from an earlier run would
    // otherwise count as this one's.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child gets an empty standard input, so it cannot take keystrokes or wait on the terminal
    // the tests run in.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Interrupted once its first status line is out, however long the
    // machine took to get there.
    bool statusShown = false;
    // Polls for at most 1200 * 50 ms = 60 s. The log is opened again on each turn and read from
    // the start, so a status line written in pieces is still found.
    for (int i = 0; i < 1200 && !statusShown; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream partial(log);
        const std::string sofar((std::istreambuf_iterator<char>(partial)), std::istreambuf_iterator<char>());
        statusShown = sofar.find("frame=") != std::string::npos;
    }
    // Without a status line the child is killed outright, because the wait that follows has no
    // time limit of its own.
    kill(pid, statusShown ? SIGINT : SIGKILL);
    int status = 0;
    // The child is reaped before statusShown is asserted, so a failure there leaves no process
    // behind.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(statusShown) << "no status line";
    // A process that died of the signal itself would not count as exited. This shows the tool
    // caught the interrupt and ended its run in order.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);

    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("frame="), std::string::npos);
    // The carriage return is what lets a status line overwrite the one before it on a terminal.
    EXPECT_NE(text.find("\r"), std::string::npos);
    EXPECT_NE(text.find("muxing overhead"), std::string::npos);
    MediaReport report = Inspect(out);
    ASSERT_TRUE(report.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(report.DecodeErrors(), 0);
    EXPECT_LT(report.First(AVMEDIA_TYPE_VIDEO)->frames, 50);
}

TEST(EngineTool, WordsAndExitStatus) {
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string text;
    } cases[] = {
        {{}, 1, "Must supply at least one output file\n"},
        {{"-i", ScratchPath("nothing.avi"), ScratchPath("x.avi")},
         1,
         ScratchPath("nothing.avi") + ": no such file or directory\nMust supply at least one input file\n"},
        {{"-L"}, 1, "GNU General Public License"},
        {{"-bogus", "1", "x.avi"}, 1, std::string(CORVANE_ENGINE_TOOL) + ": unrecognized option '-bogus'\n"},
    };
    for (const auto& c : cases) {
        const std::string log = ScratchPath("words.log");
        // The path used to start the tool is also the name it puts before its complaint, which is
        // why the last case expects CORVANE_ENGINE_TOOL in the text.
        std::vector<std::string> words = {CORVANE_ENGINE_TOOL};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the order they were added, so this must follow the open: standard
        // output then joins standard error in the log instead of the original stream.
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A search rather than a comparison, since the tool may print other text around the
        // expected words.
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
}

// ---- runs through the run controller ----

namespace {

OutputSettings ShippedProfile(int number) {
    ProfileCatalogue catalogue(std::string(CORVANE_SETTING_FOLDER));
    catalogue.load_profiles();
    OutputSettings s;
    // Resetting before the profile is applied gives the fields a profile does not mention a
    // defined value.
    s.reset();
    catalogue.apply_profile(number, s);
    return s;
}

// Profile numbers of the shipped list.
constexpr int kZuneH264Padded = 2;   // 320x240, bands, baseline
constexpr int kPhone640Fitted = 5;   // 640x360 box, main
constexpr int kTablet720Fitted = 7;  // 1280x720 box, high

std::string MakeSource(const std::string& name, int width, int height, double seconds) {
    fixturegen::ClipSpec spec;
    spec.format = "avi";
    spec.video.codec = "mpeg4";
    spec.video.width = width;
    spec.video.height = height;
    spec.audio.push_back({"libmp3lame", 44100, 2, 0});
    spec.durationSeconds = seconds;
    const std::string path = ScratchPath(name);
    // An existing file is reused whatever its size or length, so one name must always go with the
    // same figures. Both users of stop-source.avi ask for 320x240 and 8 s.
    if (!FileExists(path)) {
        std::string error;
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(fixturegen::MakeClip(spec, path, &error)) << error;
    }
    return path;
}

// The counter runs on through the whole process, giving for instance runs-shared-0 and then
// runs-alone-1, so folders with the same label never collide.
std::string NewFolder(const std::string& name) {
    static int counter = 0;
    const std::string path = ScratchPath("runs-" + name + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path);
    return path;
}

// The iterator gives entries in no fixed order, hence the sort. It skips only the dot entries, so
// hidden files are listed too, which the check for leftover temporaries relies on.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

RunRequest Request(const std::string& source, const OutputSettings& settings, const std::string& folder) {
    RunRequest request;
    request.source = source;
    request.settings = settings;
    request.outputFolder = folder;
    request.threads = 1;
    return request;
}

// What a player learns of the picture before decoding it.
struct Picture {
    // -99 is FFmpeg's own value for an unknown profile or level. In an expected Picture it means
    // that the field is not checked.
    int width = 0, height = 0, profile = -99, level = -99;
    std::string pixelFormat;
    bool operator==(const Picture&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Picture& p) {
    return os << p.width << "x" << p.height << " " << p.pixelFormat << " profile " << p.profile << " level " << p.level;
}

Picture PictureOf(const std::string& path) {
    Picture p;
    AVFormatContext* ic = nullptr;
    // A failed open frees the context itself and leaves ic null, so returning here leaks nothing.
    // The caller then sees 0x0, which cannot match the sizes named in the cases.
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return p;
    if (avformat_find_stream_info(ic, nullptr) >= 0) {
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVCodecParameters* par = ic->streams[i]->codecpar;
            if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            p.width = par->width;
            p.height = par->height;
            p.profile = par->profile;
            p.level = par->level;
            // The name is null for a format the library does not know, and building a std::string
            // from null is undefined.
            const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
            p.pixelFormat = name ? name : "";
            break;
        }
    }
    avformat_close_input(&ic);
    return p;
}

// The settings of a second run that leave some field to the encoder, so
// that a value an earlier run set would show.
OutputSettings H264WithoutAProfile() {
    // Starting from the phone profile keeps the 640x360 box, so the picture size stays predictable
    // while three encoder fields are left open.
    OutputSettings s = ShippedProfile(kPhone640Fitted);
    s.video_profile.clear();
    s.coder = -1;
    s.level = -1;
    return s;
}

struct PlanPairCase {
    const char* name;
    // Functions rather than ready settings, so the profile files are read when a test runs and not
    // while the parameter list is being built.
    std::function<OutputSettings()> first, second;
    Picture expected;  // width and height of the second output; 0: only compared with a fresh run
};

// Gives GoogleTest a readable name for the case, where it would otherwise print the raw bytes of
// the struct.
void PrintTo(const PlanPairCase& c, std::ostream* os) { *os << c.name; }

class FreshPlanTest : public RunControlTest, public ::testing::WithParamInterface<PlanPairCase> {};

}  // namespace

// Two runs through one controller: the second output is what the second
// settings give on their own, whatever the first run planned.
TEST_P(FreshPlanTest, ASecondRunThroughOneControllerIsPlannedAfresh) {
    const PlanPairCase& c = GetParam();
    // This size fills the phone box exactly. Fitted into 320x240 it becomes 320x180, leaving (240
    // - 180) / 2 = 30 lines for each band.
    const std::string source = MakeSource("wide.avi", 640, 360, 1.0);  // 16:9
    const std::string shared = NewFolder("shared"), alone = NewFolder("alone");
    EngineCapture cap;
    RunController controller;
    const RunOutcome first = controller.Run(Request(source, c.first(), shared));
    ASSERT_NE(first.status, RunStatus::Failed) << first.cause;
    // Both runs share a source name and a folder, so the first output is removed to leave its name
    // free for the second.
    std::filesystem::remove(first.outputPath);
    const RunOutcome second = controller.Run(Request(source, c.second(), shared));
    ASSERT_NE(second.status, RunStatus::Failed) << second.cause;
    // The reference uses a controller that has never run and a folder of its own, so nothing from
    // the first run can reach it.
    RunController fresh;
    const RunOutcome reference = fresh.Run(Request(source, c.second(), alone));
    ASSERT_NE(reference.status, RunStatus::Failed) << reference.cause;

    const Picture got = PictureOf(second.outputPath);
    // Compares all five fields, the level among them, so a leak into a field the case does not
    // name still shows.
    EXPECT_EQ(got, PictureOf(reference.outputPath));
    EXPECT_EQ(second.status, reference.status) << second.cause;
    if (c.expected.width > 0) {
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
    }
    if (!c.expected.pixelFormat.empty()) {
        EXPECT_EQ(got.pixelFormat, c.expected.pixelFormat);
    }
    if (c.expected.profile != -99) {
        EXPECT_EQ(got.profile, c.expected.profile);
    }
}

// Only the second run of each pair is judged, so the order within a pair matters.
// HighThenTheEncodersOwn names no profile and rests on the comparison with the fresh run alone.
INSTANTIATE_TEST_SUITE_P(
    Runs, FreshPlanTest,
    ::testing::Values(
        // The Zune profile's bands (30 above and below) must not reach the
        // fitted picture: 640x360, not 640x420.
        PlanPairCase{"PaddedThenFitted", [] { return ShippedProfile(kZuneH264Padded); },
                     [] { return ShippedProfile(kPhone640Fitted); }, Picture{640, 360, -99, -99, "yuv420p"}},
        PlanPairCase{"FittedThenPadded", [] { return ShippedProfile(kPhone640Fitted); },
                     [] { return ShippedProfile(kZuneH264Padded); }, Picture{320, 240, -99, -99, "yuv420p"}},
        // A named H.264 profile (baseline) must not reach a run that leaves
        // it to the encoder (which takes High here).
        PlanPairCase{"NamedProfileThenTheEncodersOwn", [] { return ShippedProfile(kZuneH264Padded); },
                     H264WithoutAProfile, Picture{640, 360, FF_PROFILE_H264_HIGH, -99, "yuv420p"}},
        PlanPairCase{"HighThenTheEncodersOwn", [] { return ShippedProfile(kTablet720Fitted); }, H264WithoutAProfile,
                     Picture{640, 360, -99, -99, "yuv420p"}},
        // A WMV run's words (tolerance, container) must not reach an H.264 one.
        PlanPairCase{"WmvThenH264", [] { return ShippedProfile(1); }, [] { return ShippedProfile(kPhone640Fitted); },
                     Picture{640, 360, -99, -99, "yuv420p"}}),
    [](const ::testing::TestParamInfo<PlanPairCase>& info) { return std::string(info.param.name); });

// ---- a stop asked for at any moment ----

namespace {

// Listed from the earliest moment to the latest. The first two raise the request before Run is
// called, the other three from a callback while it is under way.
enum class StopMoment {
    BeforeTheRun,       // pending when the run starts: the probe sees it first
    AfterAGivenProbe,   // the host probed; the run has not started the engine
    AtTheEnginesStart,  // the engine's first words, as it opens the source after its reset
    AtTheFirstPacket,   // the host's pump, right after the reset
    AtTheFirstReport,   // the first progress report with pictures written
};

struct StopCase {
    const char* name;
    StopMoment moment;
    // Binding in one direction only: true forbids an output, while false allows either a shortened
    // file or none.
    bool nothingWritten;  // true when no file can have been begun
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class EarlyStopTest : public RunControlTest, public ::testing::WithParamInterface<StopCase> {};

}  // namespace

TEST_P(EarlyStopTest, AStopIsNeverLostAndTheKeptLengthIsTrue) {
    const StopCase& c = GetParam();
    const std::string source = MakeSource("stop-source.avi", 320, 240, 8.0);
    const std::string folder = NewFolder("stop");
    RunRequest request = Request(source, ShippedProfile(kZuneH264Padded), folder);
    bool asked = false;
    auto askOnce = [&asked] {
        // The callbacks fire many times. A second request, made after the run had taken the first,
        // would stay pending and spoil both the check below and the next run.
        if (asked) return;
        asked = true;
        EngineRequestAbort();
    };
    MediaInfo probed;
    // Stays null except in the AfterAGivenProbe case, and the controller then has to learn about
    // the source by itself.
    const MediaInfo* given = nullptr;
    switch (c.moment) {
        case StopMoment::BeforeTheRun:
            askOnce();
            break;
        case StopMoment::AfterAGivenProbe:
            // The probe comes before the request, so the stop is pending only once the host
            // already holds its result.
            ASSERT_TRUE(ProbeMedia(source, &probed));
            given = &probed;
            askOnce();
            break;
        case StopMoment::AtTheEnginesStart:
            request.engineText = [&](const char*) { askOnce(); };
            break;
        case StopMoment::AtTheFirstPacket:
            // The hook takes a plain function pointer, so the closure is passed as context and
            // cast back through decltype, the only way to name its type.
            EngineSetPumpHook([](void* ask) { (*static_cast<decltype(askOnce)*>(ask))(); }, &askOnce);
            break;
        case StopMoment::AtTheFirstReport:
            request.progress = [&](const ProgressRecord& r, const ProgressFigures&) {
                if (r.frameNumber > 0) askOnce();
            };
            break;
    }
    RunController controller;
    const RunOutcome o = controller.Run(request, given);
    EngineSetPumpHook(nullptr, nullptr);
    // Proves that the chosen moment was reached. Without it, a callback that never fired would
    // look like a lost stop.
    ASSERT_TRUE(asked);
    EXPECT_EQ(o.status, RunStatus::Stopped) << o.cause;
    EXPECT_EQ(o.failure.kind, EngineCauseKind::Stopped);
    EXPECT_EQ(o.cause, DescribeCause(o.failure));
    EXPECT_FALSE(EngineAbortRequested()) << "the run takes its stop request";
    if (o.outputPath.empty()) {
        EXPECT_EQ(o.cause, "stopped: nothing was written");
        EXPECT_TRUE(Names(folder).empty()) << "nothing, not even a hidden temporary, is left";
    } else {
        EXPECT_FALSE(c.nothingWritten) << o.outputPath;
        const MediaReport kept = Inspect(o.outputPath);
        ASSERT_TRUE(kept.opened);
        EXPECT_EQ(kept.DecodeErrors(), 0);
        // Stopped that early, the file may hold a few sounds and no picture.
        double length = 0;
        // The streams may end at different times, so the file's length is taken from the one that
        // ends last.
        for (const StreamReport& st : kept.streams) length = std::max(length, st.end);
        ASSERT_GT(length, 0.0);
        EXPECT_NEAR(o.seconds, length, 0.05) << "the kept length told is the file's own";
        // The source lasts 8 s, so anything below 7 is clearly a part of it.
        EXPECT_LT(length, 7.0) << "a stop is never a whole conversion";
        EXPECT_EQ(Names(folder), std::vector<std::string>{"stop-source.mp4"});
    }
    // The next run through the same controller is not stopped.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The second run gets no callbacks and no earlier probe, only a 1 s segment into an emptied
    // folder, so a Stopped status could come only from a request left behind.
    request.engineText = nullptr;
    request.progress = nullptr;
    request.endSeconds = 1.0;
    const RunOutcome next = controller.Run(request);
    EXPECT_EQ(next.status, RunStatus::Finished) << next.cause;
}

INSTANTIATE_TEST_SUITE_P(Moments, EarlyStopTest,
                         ::testing::Values(StopCase{"BeforeTheRun", StopMoment::BeforeTheRun, true},
                                           StopCase{"AfterAGivenProbe", StopMoment::AfterAGivenProbe, true},
                                           StopCase{"AtTheEnginesStart", StopMoment::AtTheEnginesStart, false},
                                           StopCase{"AtTheFirstPacket", StopMoment::AtTheFirstPacket, false},
                                           StopCase{"AtTheFirstReport", StopMoment::AtTheFirstReport, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The probe gives way to a stop at once when asked to, and only then: the
// window probes a file to show it whatever was asked before.
TEST_F(RunControlTest, AStoppableProbeEndsOnAStopRequestAndAPlainOneDoesNot) {
    const std::string source = MakeSource("stop-source.avi", 320, 240, 8.0);
    // No run follows to take this request, so it stays pending until it is cleared at the end of
    // the test. Left in place it would stop the next run in the process.
    EngineRequestAbort();
    MediaInfo info;
    ProbeReport report;
    EXPECT_FALSE(ProbeMedia(source, &info, true, &report));
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(info.lengthSeconds, 0.0) << "left as it was";
    EXPECT_TRUE(EngineAbortRequested()) << "the probe leaves the request to the run";
    // The same request is still pending here. Only the third argument differs, and with false the
    // probe carries on to the full 8 s.
    EXPECT_TRUE(ProbeMedia(source, &info, false, &report));
    EXPECT_FALSE(report.stopped);
    EXPECT_NEAR(info.lengthSeconds, 8.0, 0.1);
    EngineClearAbortRequest();
    EXPECT_TRUE(ProbeMedia(source, &info, true, &report));
}

// ---- a length nobody can measure ----

namespace {

// A raw H.264 stream: no container, no timestamps to measure a length by.
std::string RawH264Source() {
    // A static local filled by a lambda makes the clip once per process, however many cases ask
    // for it.
    static const std::string path = [] {
        fixturegen::ClipSpec spec;
        spec.format = "h264";
        spec.video.codec = "libx264";
        spec.durationSeconds = 4.0;
        const std::string p = ScratchPath("unmeasured.h264");
        std::string error;
        EXPECT_TRUE(fixturegen::MakeClip(spec, p, &error)) << error;
        return p;
    }();
    return path;
}

struct SegmentCase {
    const char* name;
    // A negative start or end means that it was not asked for. The end is a position in the source
    // and not a duration.
    double start, end, seconds;  // asked for, and the output's length
};

void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.name; }

class UnknownLengthTest : public RunControlTest, public ::testing::WithParamInterface<SegmentCase> {};

}  // namespace

TEST_P(UnknownLengthTest, TheEndAskedForHolds) {
    const SegmentCase& c = GetParam();
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(RawH264Source(), &info));
    // Guards the purpose of the test: with a measurable length the cases below would pass without
    // touching the path they are for.
    ASSERT_FALSE(info.lengthMeasured) << "the fixture must be one whose length cannot be measured";
    RunRequest request = Request(RawH264Source(), ShippedProfile(kZuneH264Padded), NewFolder("unknown"));
    request.startSeconds = c.start;
    request.endSeconds = c.end;
    EngineCapture cap;
    RunController controller;
    const RunOutcome o = controller.Run(request);
    ASSERT_EQ(o.status, RunStatus::Finished) << o.cause;
    const MediaReport out = Inspect(o.outputPath);
    ASSERT_TRUE(out.First(AVMEDIA_TYPE_VIDEO));
    const StreamReport* v = out.First(AVMEDIA_TYPE_VIDEO);
    // Subtracting the start measures the video itself, even if its first timestamp is not zero.
    EXPECT_NEAR(v->end - v->start, c.seconds, 0.1);
    EXPECT_NEAR(o.seconds, c.seconds, 0.1);
}

// StartAndEnd tells a position from a duration: 2.5 - 1.0 gives 1.5 s, where an end taken as a
// duration would give 2.5. An end of 30 is cut to the 4 s the source holds.
INSTANTIATE_TEST_SUITE_P(Segments, UnknownLengthTest,
                         ::testing::Values(SegmentCase{"EndOnly", -1, 1.5, 1.5},
                                           SegmentCase{"StartAndEnd", 1.0, 2.5, 1.5},
                                           SegmentCase{"NeitherIsTheWholeFile", -1, -1, 4.0},
                                           SegmentCase{"AnEndBeyondTheFile", -1, 30, 4.0}),
                         [](const ::testing::TestParamInfo<SegmentCase>& info) {
                             return std::string(info.param.name);
                         });
