// Bitmap subtitles re-encoded into containers that take them, and the video
// statistics file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "media_check.h"
#include "test_support.h"
#include "transcode.h"

using namespace testsupport;
using mediacheck::Inspect;
using mediacheck::MediaReport;
using mediacheck::StreamReport;

namespace {

// Each row re-encodes one subtitle clip. The options go between the fixed codec words and the
// output path. An empty list names no subtitle codec, and the two Matroska rows then expect the
// source's own codec back.
struct SubtitleCase {
    const char* name;
    const char* clip;
    std::vector<std::string> options;
    const char* output;
    const char* codec;
    int packets;  // per two seconds of subtitles: one, or two with the DVB clearing page
};

// gtest finds this by argument-dependent lookup and shows the row's name in a failure instead of
// the struct's raw bytes.
void PrintTo(const SubtitleCase& c, std::ostream* os) { *os << c.name; }

// The packet count follows the output codec, not the source. The same mkv_dvdsub clip gives 2
// packets as DVD subtitles, but 4 as DVB: 2 subtitles times a page that shows and a page that
// clears.
const SubtitleCase kSubtitleCases[] = {
    {"DvdToMatroska", "mkv_dvdsub", {}, "dvd.mkv", "dvd_subtitle", 2},
    {"DvdToVob", "mkv_dvdsub", {"-scodec", "dvdsub", "-f", "vob"}, "dvd.vob", "dvd_subtitle", 2},
    {"VobToVob", "vob_dvdsub", {"-scodec", "dvdsub", "-f", "vob"}, "vob.vob", "dvd_subtitle", 2},
    {"DvdToDvbShowsAndClears", "mkv_dvdsub", {"-scodec", "dvbsub"}, "dvd-dvb.ts", "dvb_subtitle", 4},
    {"DvbToTransportStream", "ts_dvbsub", {"-scodec", "dvbsub"}, "dvb.ts", "dvb_subtitle", 4},
    {"DvbToMatroska", "ts_dvbsub", {}, "dvb.mkv", "dvb_subtitle", 4},
};

class SubtitleTest : public ::testing::TestWithParam<SubtitleCase> {};

}  // namespace

TEST_P(SubtitleTest, ReencodedAtTheirTimes) {
    const SubtitleCase& c = GetParam();
    std::vector<std::string> words = {"-v", "-1", "-y", "-i", Clip(c.clip), "-vcodec", "mpeg2video", "-acodec", "mp2"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    const std::string out = ScratchPath(c.output);
    words.push_back(out);
    EngineCapture cap;
    ASSERT_EQ(RunEngine(words), 0) << cap.err;

    const MediaReport in = Inspect(Clip(c.clip));
    const MediaReport report = Inspect(out);
    ASSERT_EQ(report.Count(AVMEDIA_TYPE_SUBTITLE), 1);
    const StreamReport* s = report.First(AVMEDIA_TYPE_SUBTITLE);
    const StreamReport* v = report.First(AVMEDIA_TYPE_VIDEO);
    // Both pointers are dereferenced below, so a missing stream has to end the test here.
    ASSERT_TRUE(s && v);
    EXPECT_EQ(s->codec, c.codec);
    EXPECT_EQ(s->packets, c.packets);
    EXPECT_EQ(s->decodeErrors, 0);
    // Two times are expected even where there are four packets, so the clearing pages do not count
    // as subtitles. The loop below indexes both entries.
    ASSERT_EQ(s->subtitleTimes.size(), 2u);
    // Where the source shows them against its picture, they show in the output.
    const StreamReport* inSub = in.First(AVMEDIA_TYPE_SUBTITLE);
    const StreamReport* inVideo = in.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(inSub && inVideo && inSub->subtitleTimes.size() == 2);
    // Times are taken relative to each file's picture start, so a container that shifts its whole
    // timeline still passes. A subtitle at 0.5 with the picture at 0.0 equals one at 1.0 with the
    // picture at 0.5. The tolerance is just over the 0.04 s of a frame at 25 fps.
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(s->subtitleTimes[i] - v->start, inSub->subtitleTimes[i] - inVideo->start, 0.045) << i;
}

// The row names become test name suffixes, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Containers, SubtitleTest, ::testing::ValuesIn(kSubtitleCases),
                         [](const ::testing::TestParamInfo<SubtitleCase>& info) { return info.param.name; });

// The source carries subtitles, so an empty count comes from "-sn" in the first run and from the
// MP4 container in the second.
TEST(Subtitles, DisabledOrUnwantedGiveNoStream) {
    EngineCapture cap;
    ASSERT_EQ(RunEngine({"-v", "-1", "-y", "-i", Clip("mkv_dvdsub"), "-sn", ScratchPath("nosub.mkv")}), 0);
    EXPECT_EQ(Inspect(ScratchPath("nosub.mkv")).Count(AVMEDIA_TYPE_SUBTITLE), 0);
    // The main jobs' containers have no subtitle codec of their own.
    ASSERT_EQ(RunEngine({"-v", "-1", "-y", "-i", Clip("mkv_dvdsub"), "-acodec", "aac", ScratchPath("nosub.mp4")}), 0);
    EXPECT_EQ(Inspect(ScratchPath("nosub.mp4")).Count(AVMEDIA_TYPE_SUBTITLE), 0);
}

// Calls the writer directly with a null first argument and default-made streams, so the refusal
// has to come before the null pointer is dereferenced. The whole captured text is compared, so an
// extra message fails too.
TEST(Subtitles, PacketWithoutTimestampIsRefused) {
    EngineCapture cap;
    OutputStream ost;
    InputStream ist;
    AVSubtitle sub{};
    WriteSubtitle(nullptr, &ost, &ist, &sub, AV_NOPTS_VALUE);
    EXPECT_EQ(cap.err, "Subtitle packets must have a pts\n");
}

namespace {

// A file that cannot be opened gives an empty vector, which the callers' size checks then catch. A
// newline at the end of the file adds no empty last line.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(VideoStatistics, OneLinePerEncodedFrameInTheFixedFormat) {
    const std::string log = ScratchPath("stats.log");
    EngineCapture cap;
    ASSERT_EQ(RunEngine({"-v", "-1", "-y", "-i", Clip("avi_mpeg4_mp3"), "-an", "-vcodec", "mpeg4", "-vstats_file", log,
                         ScratchPath("stats.avi")}),
              0);
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 50u);
    // regex_match has to cover the whole line, so extra text at the end or a PSNR column, which
    // was not asked for here, would fail.
    const std::regex format(
        "frame= +[0-9]+ q= [0-9]+\\.[0-9] f_size= +[0-9]+ s_size= +[0-9]+kB time= [0-9]+\\.[0-9]{3} "
        "br= +[0-9]+\\.[0-9]kbits/s avg_br= +[0-9]+\\.[0-9]kbits/s type= [IPB]");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
    // rfind with position 0 tests only the start of the line. The number is padded to end in a
    // fixed column: five spaces before 1, four before 10.
    EXPECT_EQ(lines[0].rfind("frame=     1 ", 0), 0u);
    EXPECT_NE(lines[0].find("type= I"), std::string::npos);
    EXPECT_NE(lines[1].find("type= P"), std::string::npos);
    EXPECT_NE(lines[9].find("frame=    10 "), std::string::npos);
    // The time includes the frame itself: frame 10 reads 10 x 0.04 = 0.400, not its start at
    // 0.360.
    EXPECT_NE(lines[9].find("time= 0.400"), std::string::npos);
}

// "-vstats" takes no path and its log lands in the working directory, so the test moves into a
// folder of its own to find it.
TEST(VideoStatistics, PsnrColumnAndTheNamedByTimeFile) {
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    const std::string dir = ScratchPath("vstats-dir");
    // The result is not checked because the folder may already exist; the chdir that follows fails
    // if it is not usable.
    mkdir(dir.c_str(), 0755);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EngineCapture cap;
    // The result is kept and asserted only after the way back. An assertion that ended the test
    // here would leave later tests in this folder.
    int ret = RunEngine({"-v", "-1", "-y", "-i", Clip("avi_mpeg4_mp3"), "-an", "-vframes", "5", "-vcodec", "mpeg4",
                         "-psnr", "-vstats", "out.avi"});
    std::vector<std::string> names;
    if (DIR* d = opendir(".")) {
        while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
    }
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(ret, 0);
    std::string stats;
    // The name holds six digits that are not known beforehand, so the folder is searched by
    // pattern. Without a match the name stays empty and the next assertion stops the test.
    for (const auto& n : names)
        if (std::regex_match(n, std::regex("vstats_[0-9]{6}\\.log"))) stats = n;
    ASSERT_FALSE(stats.empty());
    const std::vector<std::string> lines = Lines(dir + "/" + stats);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(std::regex_search(lines[1], std::regex("q= [0-9.]+ PSNR= +[0-9]+\\.[0-9]{2} f_size=")));
}

// The parent folders do not exist, so opening the log fails. The conversion must still return 0,
// and three messages for three frames show that the open is tried again for each frame.
TEST(VideoStatistics, UnwritableFileIsReportedPerFrame) {
    EngineCapture cap;
    ASSERT_EQ(RunEngine({"-v", "-1", "-y", "-i", Clip("avi_mpeg4_mp3"), "-an", "-vframes", "3", "-vcodec", "mpeg4",
                         "-vstats_file", ScratchPath("no/such/dir/stats.log"), ScratchPath("nostats.avi")}),
              0);
    size_t count = 0;
    // The search resumes one character past the last hit, so each message is counted once.
    for (size_t pos = cap.err.find("fopen: "); pos != std::string::npos; pos = cap.err.find("fopen: ", pos + 1))
        ++count;
    EXPECT_EQ(count, 3u);
}

TEST(Subtitles, NewSubtitleStreamJoinsTheLastOutput) {
    EngineCapture cap;
    const std::string out = ScratchPath("newsub.mkv");
    // "-sn" keeps subtitles out of the output when it is opened, so the one stream counted below
    // can only come from "-newsubtitle" after the file name.
    ASSERT_EQ(RunEngine({"-v", "-1", "-y", "-i", Clip("mkv_dvdsub"), "-sn", "-vcodec", "mpeg4", "-acodec", "ac3", out,
                         "-scodec", "dvdsub", "-newsubtitle"}),
              0)
        << cap.err;
    const MediaReport r = Inspect(out);
    ASSERT_EQ(r.Count(AVMEDIA_TYPE_SUBTITLE), 1);
    EXPECT_EQ(r.First(AVMEDIA_TYPE_SUBTITLE)->codec, "dvd_subtitle");
    EXPECT_EQ(r.First(AVMEDIA_TYPE_SUBTITLE)->subtitleTimes.size(), 2u);
}
