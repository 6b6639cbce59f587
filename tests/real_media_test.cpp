// Real-world samples, when the machine has them: every file converts with
// both main jobs or is refused cleanly, and what is written plays.
#include <dirent.h>

#include <algorithm>

#include "conversion_job.h"
#include "media_check.h"
#include "test_support.h"

using namespace testsupport;
using mediacheck::Inspect;
using mediacheck::MediaReport;

namespace {

std::vector<std::string> Samples() {
    std::vector<std::string> names;
    // A machine without the samples folder gives an empty list, not a failure.
    DIR* dir = opendir(CORVANE_SAMPLE_MEDIA);
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        // The length test has to come before substr(): for a name under three characters, size() -
        // 3 would wrap round and substr() would throw.
        if (n == "." || n == ".." || n.size() < 4 || n.substr(n.size() - 3) == ".md") continue;
        names.push_back(n);
    }
    closedir(dir);
    // readdir() promises no order; sorting keeps the test order the same between runs.
    std::sort(names.begin(), names.end());
    return names;
}

class RealMediaTest : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(RealMediaTest, ConvertsOrRefusesCleanly) {
    const std::string src = std::string(CORVANE_SAMPLE_MEDIA) + "/" + GetParam();
    const MediaReport in = Inspect(src);
    for (bool mp4 : {false, true}) {
        SCOPED_TRACE(mp4 ? "mp4" : "wmv");
        ConversionJob job;
        job.inputPath = src;
        job.outputPath = ScratchPath("real-" + GetParam() + (mp4 ? ".mp4" : ".wmv"));
        job.videoCodec = mp4 ? "libx264" : "wmv2";
        job.audioCodec = mp4 ? "libfaac" : "wmav2";
        job.format = mp4 ? "mp4" : "wmv";
        job.frameWidth = 320;
        job.frameHeight = 240;
        job.frameRate = 25.0;
        job.videoBitrateKbps = 512;
        job.audioBitrateKbps = 128.0;
        job.audioSampleRate = 48000;
        job.startSeconds = 0.0;
        job.endSeconds = 4.0;
        EngineCapture cap;
        const int ret = job.Run();
        // 0 means converted and 1 means refused. Other codes stop the test, with the engine's
        // output in the message.
        ASSERT_TRUE(ret == 0 || ret == 1) << ret << "\n" << cap.err;
        if (ret == 1) {
            // A refused job must not leave a partial output file behind.
            EXPECT_FALSE(FileExists(job.outputPath)) << cap.err;
            continue;
        }
        const MediaReport out = Inspect(job.outputPath);
        ASSERT_TRUE(out.opened) << cap.err;
        EXPECT_EQ(out.DecodeErrors(), 0);
        // Sound is checked only if both files have it, so a silent source passes.
        if (in.First(AVMEDIA_TYPE_AUDIO) && out.First(AVMEDIA_TYPE_AUDIO)) {
            EXPECT_EQ(out.First(AVMEDIA_TYPE_AUDIO)->sampleRate, 48000);
            // The job takes seconds 0 to 4; the extra 0.1 leaves room for a last audio frame that
            // runs past the cut.
            EXPECT_LE(out.First(AVMEDIA_TYPE_AUDIO)->end - out.First(AVMEDIA_TYPE_AUDIO)->start, 4.1);
        }
        if (const auto* v = out.First(AVMEDIA_TYPE_VIDEO)) {
            EXPECT_EQ(v->width, 320);
            // Four seconds at 25 frames a second make at most 100 pictures; a shorter source gives
            // fewer.
            EXPECT_LE(v->frames, 100);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, RealMediaTest, ::testing::ValuesIn(Samples()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names allow only letters, digits and underscores, so
                             // my-clip.mp4 becomes my_clip_mp4.
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });
// Without samples the suite has no instances, which GoogleTest would otherwise report as a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealMediaTest);
