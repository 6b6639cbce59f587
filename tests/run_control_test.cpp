// Running the engine as a host does: progress reports, stopping, the host's
// event pump, damaged sources, and many runs in one process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "conversion_job.h"
#include "media_check.h"
#include "test_support.h"

extern char** environ;

using namespace testsupport;
using mediacheck::Inspect;
using mediacheck::MediaReport;

namespace {

struct Reports {
    std::vector<ProgressRecord> records;
    bool abortAtFirst = false;
};

int Collect(ProgressRecord* record, void* context) {
    auto* r = static_cast<Reports*>(context);
    r->records.push_back(*record);
    // A starved run may reach its first report before any picture went in.
    if (r->abortAtFirst && record->frameNumber > 0) EngineRequestAbort();
    return 0;
}

class RunControlTest : public EngineTest {
protected:
    void TearDown() override {
        EngineRegisterProgressCallback(nullptr, nullptr);
        EngineSetPumpHook(nullptr, nullptr);
        EngineTest::TearDown();
    }
};

std::vector<std::string> Mp4Words(const std::string& in, const std::string& out) {
    return {"-y", "-i", in, "-vcodec", "libx264", "-b", "768k", "-acodec", "libfaac", "-ab", "128k", "-ar",
            "48000", "-ac", "2", "-f", "mp4", out};
}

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
    const ProgressRecord& last = reports.records.back();
    // Reports are spaced by the clock, not sent per packet: far fewer than
    // the pictures. Their spacing is measured by corvane-bench.
    EXPECT_LT(reports.records.size() * 2, static_cast<size_t>(last.frameNumber)) << reports.records.size();
    EXPECT_EQ(last.frameNumber, 50);
    EXPECT_NEAR(last.encodedSeconds, 2.0, 0.06);
    EXPECT_EQ(last.outputKilobytes, FileSize(out) / 1024);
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
    EXPECT_EQ(reports.records.back().frameNumber, 0);
    EXPECT_NEAR(reports.records.back().encodedSeconds, 2.0, 0.05);
}

TEST_F(RunControlTest, QuietRunsReportOnlyAtTheEndOrNotAtAll) {
    Reports quiet;
    EngineRegisterProgressCallback(Collect, &quiet);
    EngineCapture cap;
    ASSERT_EQ(RunEngine({"-v", "0", "-y", "-re", "-i", Clip("audio_only_wav"), "-acodec", "pcm_s16le",
                         ScratchPath("q.wav")}),
              0);
    EXPECT_EQ(quiet.records.size(), 1u);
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
        job.RegisterProgressCallback(Collect, &reports);
        // Reading at the source's own pace keeps the run going past the first report.
        EngineCapture cap;
        job.BuildArguments();
        std::vector<std::string> words;
        for (int i = 1; i < job.Args().Count(); ++i) words.emplace_back(job.Args().Argv()[i]);
        words.insert(words.begin() + 1, "-re");
        EXPECT_EQ(RunEngine(words), 255);
        EXPECT_EQ(EngineLastCause().kind, EngineCauseKind::Stopped);
        EXPECT_FALSE(EngineAbortRequested()) << "the stopped run took the request";
        MediaReport out = Inspect(job.outputPath);
        ASSERT_TRUE(out.opened);
        EXPECT_EQ(out.DecodeErrors(), 0);
        ASSERT_TRUE(out.First(AVMEDIA_TYPE_VIDEO));
        EXPECT_GT(out.First(AVMEDIA_TYPE_VIDEO)->frames, 0);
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
    EngineSetPumpHook([](void* c) { ++*static_cast<int*>(c); }, &calls);
    EngineCapture cap;
    ASSERT_EQ(RunEngine({"-y", "-i", Clip("avi_mpeg4_mp3"), "-acodec", "mp2", ScratchPath("pump.avi")}), 0);
    MediaReport in = Inspect(Clip("avi_mpeg4_mp3"));
    int64_t packets = 0;
    for (const auto& s : in.streams) packets += s.packets;
    // Once per packet, and once for the turn that finds the input's end.
    EXPECT_EQ(calls, packets + 1);
}

TEST_F(RunControlTest, RunsAreIndependent) {
    const std::string clip = Clip("avi_mpeg4_mp3");
    EngineCapture cap;
    ASSERT_EQ(RunEngine({"-y", "-i", clip, "-title", "first", "-s", "160x120", ScratchPath("first.mp4")}), 0);
    ASSERT_EQ(RunEngine({"-y", "-i", clip, ScratchPath("second.mp4")}), 0);
    MediaReport first = Inspect(ScratchPath("first.mp4"));
    MediaReport second = Inspect(ScratchPath("second.mp4"));
    EXPECT_EQ(first.metadata["title"], "first");
    EXPECT_EQ(second.metadata.count("title"), 0u);
    ASSERT_TRUE(first.First(AVMEDIA_TYPE_VIDEO) && second.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(first.First(AVMEDIA_TYPE_VIDEO)->width, 160);
    EXPECT_EQ(second.First(AVMEDIA_TYPE_VIDEO)->width, 320);
}

TEST_F(RunControlTest, ManyRunsInOneProcessDoNotGrow) {
    const std::string clip = Clip("avi_mpeg4_mp3");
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
        EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO)->frames, 10);
    };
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
    EXPECT_LT(after - before, 4096) << "resident memory grew from " << before << " kB to " << after << " kB";
#endif
}

namespace {

std::string Damaged(const std::string& clip, const std::string& name, bool truncate) {
    std::ifstream in(clip, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (truncate) {
        data.resize(data.size() / 2);
    } else {
        std::mt19937 rng(7);
        for (size_t i = data.size() / 3; i < data.size() * 2 / 3; i += 97) data[i] = static_cast<char>(rng());
    }
    std::string path = ScratchPath(name);
    WriteFile(path, data);
    return path;
}

class DamagedSourceTest : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

}  // namespace

TEST_P(DamagedSourceTest, ConvertsWhatItCanWithoutCrashing) {
    const char* clip = std::get<0>(GetParam());
    const bool truncate = std::get<1>(GetParam());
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
        EXPECT_TRUE(ret == 0 || ret == 1) << ret;
        if (ret == 0) {
            MediaReport out = Inspect(job.outputPath);
            EXPECT_TRUE(out.opened);
            EXPECT_EQ(out.DecodeErrors(), 0);
        } else {
            EXPECT_FALSE(FileExists(job.outputPath));
        }
        ReleaseRunResources();
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, DamagedSourceTest,
                         ::testing::Combine(::testing::Values("avi_mpeg4_mp3", "mp4_h264_aac", "mpeg_ps",
                                                              "mkv_h264_ac3_23976", "asf_wmv2_wma", "flv_flv1_mp3",
                                                              "ts_jump", "vob_mpeg2_ac3_6ch", "rm_rv20_ac3"),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, bool>>& info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_Truncated" : "_Flipped");
                         });

TEST(EngineTool, StatusLineAndCleanStopOnInterrupt) {
    const std::string out = ScratchPath("tool-stopped.mp4");
    const std::string log = ScratchPath("tool.log");
    std::vector<std::string> words = {CORVANE_ENGINE_TOOL, "-re"};
    for (auto& w : Mp4Words(Clip("avi_mpeg4_mp3"), out)) words.push_back(w);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Interrupted once its first status line is out, however long the
    // machine took to get there.
    bool statusShown = false;
    for (int i = 0; i < 1200 && !statusShown; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream partial(log);
        const std::string sofar((std::istreambuf_iterator<char>(partial)), std::istreambuf_iterator<char>());
        statusShown = sofar.find("frame=") != std::string::npos;
    }
    kill(pid, statusShown ? SIGINT : SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(statusShown) << "no status line";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);

    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("frame="), std::string::npos);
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
        {{"-i", ScratchPath("nothing.avi"), ScratchPath("x.avi")}, 1,
         ScratchPath("nothing.avi") + ": no such file or directory\nMust supply at least one input file\n"},
        {{"-L"}, 1, "GNU General Public License"},
        {{"-bogus", "1", "x.avi"}, 1, std::string(CORVANE_ENGINE_TOOL) + ": unrecognized option '-bogus'\n"},
    };
    for (const auto& c : cases) {
        const std::string log = ScratchPath("words.log");
        std::vector<std::string> words = {CORVANE_ENGINE_TOOL};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
}
