// EngineMain's run contract: the checks that end a run early, the per-run
// reset, the log callback and the helpers it owns.
#include "handlers.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class EngineMainTest : public EngineTest {};

}  // namespace

TEST_F(EngineMainTest, NoWordsMeansNoOutput) {
    EngineCapture cap;
    EXPECT_EQ(RunEngine({}), 1);
    // The whole error text is compared, so a single extra line printed on the way here fails the
    // test.
    EXPECT_EQ(cap.err, "Must supply at least one output file\n");
}

TEST_F(EngineMainTest, OutputWithoutInput) {
    EngineCapture cap;
    const std::string out = ScratchPath("no-input.avi");
    EXPECT_EQ(RunEngine({"-y", out}), 1);
    EXPECT_EQ(cap.err, "Must supply at least one input file\n");
    // The run must end before the output is created, so not even an empty file may be left.
    EXPECT_FALSE(FileExists(out));
}

TEST_F(EngineMainTest, ParseStopAfterAnUnknownOptionEndsWithoutOutput) {
    EngineCapture cap;
    EXPECT_EQ(RunEngine({"-y", "-nosuch", "x", ScratchPath("o.avi")}), 1);
    // Parsing stops at the unknown option, so the path after it is not taken as an output. That is
    // why the second message follows although a file was named.
    EXPECT_EQ(cap.err, "corvane: unrecognized option '-nosuch'\nMust supply at least one output file\n");
}

TEST_F(EngineMainTest, EachRunStartsFromTheDefaults) {
    std::string clip = Clip("avi_mpeg4_mp3");
    EngineCapture cap;
    ParseOnly({"-v", "-1", "-y", "-title", "first", "-s", "160x120", "-an", "-i", clip});
    EXPECT_TRUE(engineState.metaTitle);
    ReleaseRunResources();
    // Asked for between the two parses, so that the second one's reset has a request it could
    // lose.
    EngineRequestAbort();
    ParseOnly({"-v", "-1", "-y", "-i", clip});
    EXPECT_FALSE(engineState.metaTitle);
    EXPECT_EQ(engineState.frameWidth, 320);
    EXPECT_EQ(engineState.audioDisable, 0);
    EXPECT_TRUE(EngineAbortRequested()) << "a run's reset never drops a stop asked for before it";
    // A parse alone does not take the request, as the line above shows. Left set, it would stop
    // the next run in this process.
    EngineClearAbortRequest();
    EXPECT_EQ(engineState.genericOptionCount, 0);
}

TEST_F(EngineMainTest, ProgressCallbackSurvivesTheReset) {
    auto callback = [](ProgressRecord*, void*) { return 0; };
    int context = 0;
    EngineRegisterProgressCallback(callback, &context);
    ParseOnly({"-y"});
    EXPECT_EQ(engineState.progressContext, &context);
    // The registration outlives a reset, so it is withdrawn before the local context goes out of
    // scope.
    EngineRegisterProgressCallback(nullptr, nullptr);
}

TEST_F(EngineMainTest, BenchmarkLineGoesToStandardOutput) {
    std::string clip = Clip("audio_only_wav");
    EngineCapture cap;
    EXPECT_EQ(RunEngine({"-v", "-1", "-y", "-benchmark", "-i", clip, "-t", "0.2", ScratchPath("bench.wav")}), 0);
    EXPECT_EQ(cap.out.rfind("bench: utime=", 0), 0u) << cap.out;
    // The first line break is also the last character, which means exactly one line was printed.
    EXPECT_EQ(cap.out.find('\n'), cap.out.size() - 1);
}

TEST_F(EngineMainTest, LogCallbackFiltersByLevelAndPrefixesContexts) {
    EngineCapture cap;
    ParseOnly({"-v", "0"});
    EngineLog(nullptr, 1, "hidden\n");
    EngineLog(nullptr, 0, "shown ");
    // This message continues an unfinished line and gets no prefix; the next one starts a fresh
    // line and does.
    EngineLog(engineState.formatOptions, 0, "same line\n");
    EngineLog(engineState.formatOptions, 0, "new line\n");
    EXPECT_EQ(cap.err.find("hidden"), std::string::npos);
    // The prefix names the context's item and the address of its class.
    EXPECT_EQ(cap.err.rfind("shown same line\n[NULL @ 0x", 0), 0u) << cap.err;
    EXPECT_NE(cap.err.find("]new line\n"), std::string::npos);
}

TEST(EngineHelpers, CpuTimeAdvancesAndKeysNeedATerminal) {
    int64_t before = CpuTimeMicroseconds();
    // volatile forces the loop to be carried out, so that it really uses processor time.
    volatile double x = 0;
    for (int i = 0; i < 20000000; ++i) x = x + i * 0.5;
    EXPECT_GT(CpuTimeMicroseconds(), before);
    if (!isatty(0)) {
        EXPECT_EQ(ReadKey(), -1);
    }
}
