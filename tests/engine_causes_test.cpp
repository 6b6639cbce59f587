// Why a run failed, as the engine keeps it: every failing path leaves a cause
// of its kind with the library's words, a lost output is never a success, and
// a stop asked for at any moment is kept until a run takes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_check.h"
#include "test_support.h"

extern "C" {
#include <libavutil/error.h>
}

using namespace testsupport;
using namespace mediacheck;

namespace {

struct CauseCase {
    const char* name;
    std::vector<std::string> (*words)();
    EngineCauseKind kind;
    const char* detail;  // expected detail, or null when any
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

std::string NotMedia() {
    const std::string path = ScratchPath("notes.avi");
    WriteFile(path, std::string("just some words, no pictures at all\n") + std::string(4096, 'x'));
    return path;
}

const CauseCase kCauseCases[] = {
    {"UnrecognizedOption", [] { return std::vector<std::string>{"-nosuchoption", ScratchPath("a.wmv")}; },
     EngineCauseKind::BadArguments, "-nosuchoption"},
    {"MissingArgument", [] { return std::vector<std::string>{"-i", Clip("avi_mpeg4_mp3"), "-vcodec"}; },
     EngineCauseKind::BadArguments, "-vcodec"},
    {"NoOutput", [] { return std::vector<std::string>{"-i", Clip("avi_mpeg4_mp3")}; }, EngineCauseKind::BadArguments,
     nullptr},
    {"NoInput", [] { return std::vector<std::string>{"-y", ScratchPath("b.wmv")}; }, EngineCauseKind::BadArguments,
     nullptr},
    {"MissingSource", [] { return std::vector<std::string>{"-y", "-i", ScratchPath("gone.avi"), ScratchPath("c.wmv")}; },
     EngineCauseKind::CannotOpenSource, nullptr},
    {"NotMedia", [] { return std::vector<std::string>{"-y", "-i", NotMedia(), ScratchPath("d.wmv")}; },
     EngineCauseKind::CannotOpenSource, nullptr},
    {"UnknownEncoder",
     [] { return std::vector<std::string>{"-y", "-i", Clip("avi_mpeg4_mp3"), "-vcodec", "nosuchcodec", ScratchPath("e.avi")}; },
     EngineCauseKind::NoEncoder, "nosuchcodec"},
    {"EncoderRefusesItsSettings",
     [] {
         // The Windows Media encoder takes only even sizes.
         return std::vector<std::string>{"-y", "-i", Clip("avi_mpeg4_mp3"), "-vcodec", "wmv2", "-s", "321x241",
                                         ScratchPath("f.wmv")};
     },
     EngineCauseKind::EncoderRefused, "wmv2"},
    {"OutputFolderMissing",
     [] { return std::vector<std::string>{"-y", "-i", Clip("avi_mpeg4_mp3"), ScratchPath("no/such/folder/g.wmv")}; },
     EngineCauseKind::CannotWriteOutput, nullptr},
    {"NoStreamToWrite",
     [] { return std::vector<std::string>{"-y", "-i", Clip("avi_mpeg4_mp3"), "-vn", "-an", ScratchPath("h.avi")}; },
     EngineCauseKind::BadArguments, nullptr},
};

class EngineCauseKindTest : public ::testing::TestWithParam<CauseCase> {
protected:
    void TearDown() override { ReleaseRunResources(); }
};

TEST_P(EngineCauseKindTest, EveryFailingPathKeepsItsCause) {
    const CauseCase& c = GetParam();
    EngineCapture cap;
    EXPECT_EQ(RunEngine(c.words()), 1) << cap.err;
    const EngineCause cause = EngineLastCause();
    EXPECT_EQ(cause.kind, c.kind) << EngineCauseKindName(cause.kind) << ": " << cause.message << "\n" << cap.err;
    if (c.detail) {
        EXPECT_EQ(cause.detail, c.detail);
    }
    // What the engine printed and what it kept are one text.
    if (!cause.message.empty()) {
        EXPECT_NE(cap.err.find(cause.message), std::string::npos) << cause.message;
    }
    if (cause.code != 0) {
        EXPECT_FALSE(cause.libraryText.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, EngineCauseKindTest, ::testing::ValuesIn(kCauseCases),
                         [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

class LostOutputTest : public EngineTest {
protected:
    void TearDown() override {
        EngineInjectWriteFailure(-1, 0);
        EngineInjectAudioEncoderFailure(-1, 0);
        EngineTest::TearDown();
    }
};

// An MP4 keeps its index at its end: a write failure there loses the file
// although every picture and sound went out.
TEST_F(LostOutputTest, AFailedTrailerFailsTheRun) {
    const std::vector<std::string> words = {"-y", "-i", Clip("avi_mpeg4_mp3"), "-vcodec", "libx264", "-acodec", "aac"};
    const std::string whole = ScratchPath("whole.mp4");
    {
        EngineCapture cap;
        std::vector<std::string> w = words;
        w.push_back(whole);
        ASSERT_EQ(RunEngine(w), 0) << cap.err;
    }
    const long long size = FileSize(whole);
    ASSERT_GT(size, 1000);
    const std::string cut = ScratchPath("cut.mp4");
    EngineInjectWriteFailure(size - 64, AVERROR(ENOSPC));
    EngineCapture cap;
    std::vector<std::string> w = words;
    w.push_back(cut);
    EXPECT_EQ(RunEngine(w), 1) << cap.err;
    const EngineCause cause = EngineLastCause();
    EXPECT_EQ(cause.kind, EngineCauseKind::CannotWriteOutput);
    EXPECT_EQ(cause.code, AVERROR(ENOSPC));
    EXPECT_EQ(cause.file, cut);
}

TEST_F(LostOutputTest, AFailedSoundEncoderFailsTheRun) {
    for (int64_t after : {int64_t{0}, int64_t{20}}) {
        SCOPED_TRACE(after);
        EngineInjectAudioEncoderFailure(after, AVERROR(EINVAL));
        EngineCapture cap;
        const std::string out = ScratchPath("nosound-" + std::to_string(after) + ".wmv");
        EXPECT_EQ(RunEngine({"-y", "-i", Clip("avi_mpeg4_mp3"), out}), 1) << cap.err;
        const EngineCause cause = EngineLastCause();
        EXPECT_EQ(cause.kind, EngineCauseKind::Internal);
        EXPECT_EQ(cause.code, AVERROR(EINVAL));
        EXPECT_EQ(cause.detail, "wmav2");
        EXPECT_EQ(cause.file, out);
        EXPECT_NE(cap.err.find("Audio encoding failed"), std::string::npos);
    }
}

struct PumpCounter {
    int calls = 0;
    int stopAt = -1;  // the call that asks for the stop; -1: none
    int callsAfterStop = 0;
};

// A long run of packets no decoder reads still goes round the whole loop:
// each one is reported and pumped, and a stop is seen at once.
TEST_F(EngineTest, UndecodablePacketsKeepPumpingAndCanBeStopped) {
    const std::string src = Clip("mkv_mpeg4_scrambled");
    MediaReport in = Inspect(src);
    int64_t packets = 0;
    for (const auto& s : in.streams) packets += s.packets;
    ASSERT_GT(packets, 200);

    PumpCounter whole;
    EngineSetPumpHook([](void* c) { ++static_cast<PumpCounter*>(c)->calls; }, &whole);
    {
        EngineCapture cap;
        EXPECT_EQ(RunEngine({"-y", "-i", src, "-vcodec", "mpeg4", ScratchPath("scrambled.avi")}), 0) << cap.err;
        EXPECT_NE(cap.err.find("Error while decoding stream"), std::string::npos) << "the packets were undecodable";
    }
    EXPECT_GE(whole.calls, packets);

    PumpCounter stopped;
    stopped.stopAt = static_cast<int>(packets / 2);  // deep inside the noise
    EngineSetPumpHook(
        [](void* c) {
            auto* p = static_cast<PumpCounter*>(c);
            if (p->stopAt >= 0 && p->calls > p->stopAt) ++p->callsAfterStop;
            if (++p->calls == p->stopAt) EngineRequestAbort();
        },
        &stopped);
    {
        EngineCapture cap;
        EXPECT_EQ(RunEngine({"-y", "-i", src, "-vcodec", "mpeg4", ScratchPath("scrambled-stop.avi")}), 255) << cap.err;
    }
    EngineSetPumpHook(nullptr, nullptr);
    EXPECT_EQ(stopped.callsAfterStop, 0) << "the loop went on after the stop";
    EXPECT_EQ(EngineLastCause().kind, EngineCauseKind::Stopped);
}

// The request lives for the process: asked for before a run, during its
// reset or at its first packet, it stops that run, and the run takes it.
TEST_F(EngineTest, AStopAskedForEarlyStopsTheRunAndIsTakenByIt) {
    EngineRequestAbort();
    ResetEngineState();
    EXPECT_TRUE(EngineAbortRequested()) << "the reset dropped the request";
    ReleaseRunResources();

    const std::string out = ScratchPath("early.wmv");
    {
        EngineCapture cap;
        EXPECT_EQ(RunEngine({"-y", "-i", Clip("avi_mpeg4_mp3"), out}), 255) << cap.err;
    }
    EXPECT_FALSE(EngineAbortRequested());
    EXPECT_EQ(EngineLastCause().kind, EngineCauseKind::Stopped);
    MediaReport stopped = Inspect(out);
    EXPECT_TRUE(stopped.opened) << "a stopped output is still a whole file";
    EXPECT_EQ(stopped.DecodeErrors(), 0);

    EngineCapture cap;
    EXPECT_EQ(RunEngine({"-y", "-i", Clip("avi_mpeg4_mp3"), ScratchPath("after-early.wmv")}), 0) << cap.err;
    EXPECT_EQ(EngineLastCause().kind, EngineCauseKind::None);
}

}  // namespace
