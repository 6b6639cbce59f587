// The job's argument vector: the fixed order, each row's condition and
// format, refusals of words that cannot be given whole, and the vector's own
// bookkeeping.
#include <functional>

#include "conversion_job.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Every call rebuilds the vector, then copies each entry into a string, the program name at index
// 0 included. The build's result is not looked at here: after a refusal the copy holds what the
// refusal left, which is just "corvane".
std::vector<std::string> WordsOf(ConversionJob& job) {
    job.BuildArguments();
    std::vector<std::string> words;
    char** argv = job.Args().Argv();
    for (int i = 0; i < job.Args().Count(); ++i) words.emplace_back(argv[i]);
    return words;
}

// A row starts from a default job reading in.avi and writing out.wmv, and its setup changes only
// what the row is about. "-vol 256 -ac 2" stands in rows that never set a volume or channels
// because the job's defaults produce those words.
struct JobCase {
    const char* name;
    std::function<void(ConversionJob&)> setup;
    std::vector<std::string> words;  // after "corvane"
    // Null marks a row that must build; the test then expects Refusal() to be empty.
    const char* refusal = nullptr;   // the job refuses to build: no words, and why
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// JobCase. Without it a failure would show the struct's raw bytes instead of the row's name.
void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

const JobCase kCases[] = {
    {"OnlyPaths", [](ConversionJob&) {}, {"-y", "-i", "./in.avi", "-vol", "256", "-ac", "2", "./out.wmv"}},
    {"StartZeroGivesNoSeek",
     [](ConversionJob& j) {
         // A start of zero adds no "-ss", yet the end still counts: 30.0 - 0.0 gives "-t 30.00".
         j.startSeconds = 0.0;
         j.endSeconds = 30.0;
     },
     {"-y", "-i", "./in.avi", "-t", "30.00", "-vol", "256", "-ac", "2", "./out.wmv"}},
    {"Segment",
     [](ConversionJob& j) {
         // "-t" carries a length, not the end position: 70.0 - 10.0 gives "60.00".
         j.startSeconds = 10.0;
         j.endSeconds = 70.0;
     },
     {"-y", "-i", "./in.avi", "-ss", "10.00", "-t", "60.00", "-vol", "256", "-ac", "2", "./out.wmv"}},
    {"EqualEndsGiveNoDuration",
     [](ConversionJob& j) {
         // The length is 5.0 - 5.0 = 0, so "-t" is left out while the start is still sent.
         j.startSeconds = 5.0;
         j.endSeconds = 5.0;
     },
     {"-y", "-i", "./in.avi", "-ss", "5.00", "-vol", "256", "-ac", "2", "./out.wmv"}},
    {"CoderZeroLevelZero",
     [](ConversionJob& j) {
         // Zero means different things to the two fields: "-coder 0" is a real choice and is sent,
         // while a level of 0 counts as not set.
         j.coder = 0;
         j.level = 0;
     },
     {"-y", "-i", "./in.avi", "-coder", "0", "-vol", "256", "-ac", "2", "./out.wmv"}},
    {"WidthWithoutHeight",
     [](ConversionJob& j) { j.frameWidth = 320; },
     {"-y", "-i", "./in.avi", "-vol", "256", "-ac", "2", "./out.wmv"}},
    {"SizeWithCapitalX",
     [](ConversionJob& j) {
         // The size needs both sides; the row above sets the width alone and gets no "-s".
         j.frameWidth = 320;
         j.frameHeight = 240;
     },
     {"-y", "-i", "./in.avi", "-s", "320X240", "-vol", "256", "-ac", "2", "./out.wmv"}},
    {"DisableVideoIsOneWord",
     [](ConversionJob& j) { j.disableVideo = 1; },
     {"-y", "-i", "./in.avi", "-vn", "-vol", "256", "-ac", "2", "./out.wmv"}},
    {"ThreadsComeBeforeTheInput",
     [](ConversionJob& j) { j.threadCount = 2; },
     {"-y", "-threads", "2", "-i", "./in.avi", "-vol", "256", "-ac", "2", "./out.wmv"}},
    {"OneThreadChangesNothing",
     [](ConversionJob& j) { j.threadCount = 1; },
     {"-y", "-i", "./in.avi", "-vol", "256", "-ac", "2", "./out.wmv"}},
    // An empty source once made "-vol" the source's name.
    {"EmptyInputPathIsRefused",
     [](ConversionJob& j) { j.inputPath.clear(); },
     {},
     "the source file is empty: \"-i\" needs a value"},
    {"EmptyOutputPathIsRefused",
     [](ConversionJob& j) { j.outputPath.clear(); },
     {},
     "the output file is empty: the engine takes it as a word of its own"},

    {"TypicalRun",
     [](ConversionJob& j) {
         // The two bit rates are written differently: the video's whole number becomes "512k", the
         // audio's double is printed with six decimals as "128.000000k".
         j.startSeconds = 0.0;
         j.endSeconds = 120.0;
         j.title = "movie";
         j.videoCodec = "wmv2";
         j.frameWidth = 320;
         j.frameHeight = 240;
         j.frameRate = 25.0;
         j.videoBitrateKbps = 512;
         j.aspect = "Original";
         j.audioCodec = "wmav2";
         j.audioBitrateKbps = 128.0;
         j.audioSampleRate = 48000;
         j.format = "wmv";
     },
     {"-y",      "-i",  "./in.avi",  "-t",  "120.00",      "-title",  "movie",    "-vcodec", "wmv2",  "-s",
      "320X240", "-r",  "25.000000", "-b",  "512k",        "-aspect", "Original", "-acodec", "wmav2", "-vol",
      "256",     "-ac", "2",         "-ab", "128.000000k", "-ar",     "48000",    "-f",      "wmv",   "./out.wmv"}},
    {"BandsPixelFormatAndProfileFollowTheAspect",
     [](ConversionJob& j) {
         // The bands complete the screen: 180 + 30 + 30 = 240 rows.
         j.frameWidth = 320;
         j.frameHeight = 180;
         j.aspect = "320:240";
         j.padTop = 30;
         j.padBottom = 30;
         // A band of 0 adds no word, so "-padleft" is missing from the expected list.
         j.padLeft = 0;
         j.pixelFormat = "yuv420p";
         j.videoProfile = "main";
     },
     {"-y", "-i",       "./in.avi", "-s",       "320X180", "-aspect", "320:240", "-padtop", "30", "-padbottom",
      "30", "-pix_fmt", "yuv420p",  "-profile", "main",    "-vol",    "256",     "-ac",     "2",  "./out.wmv"}},
    {"EncoderTagScalerAndPresetFollowTheProfile",
     [](ConversionJob& j) {
         j.videoProfile = "main";
         j.videoTag = "hvc1";
         j.scaler = "lanczos";
         j.encoderPreset = "slow";
         j.x264Params = "ref=4";
         j.x265Params = "level-idc=4.1";
     },
     {"-y",      "-i",      "./in.avi", "-profile",     "main",  "-vtag",        "hvc1",          "-sws_flags",
      "lanczos", "-preset", "slow",   "-x264-params", "ref=4", "-x265-params", "level-idc=4.1", "-vol",
      "256",     "-ac",     "2",      "./out.wmv"}},
    {"EveryRowInOrder",
     [](ConversionJob& j) {
         // Threads, bands, pixel format, profile and the encoder's own words stay unset here; the
         // rows above fix their places. The length is 12.0 - 1.5, written "10.50".
         j.startSeconds = 1.5;
         j.endSeconds = 12.0;
         j.title = "t";
         j.target = "pal-dvd";
         j.bitexact = 1;
         j.level = 30;
         j.coder = 1;
         j.bufferSizeKbps = 2000;
         j.maxRateKbps = 768;
         j.gopSize = 250;
         j.videoCodec = "libx264";
         j.frameWidth = 640;
         j.frameHeight = 360;
         j.frameRate = 29.97;
         j.videoBitrateKbps = 768;
         j.bitrateToleranceKbps = 100;
         j.disableVideo = 1;
         j.aspect = "16:9";
         j.audioCodec = "libfaac";
         // The volume and the channel count replace the default 256 and 2 at the same places in
         // the list; they are not added a second time.
         j.volume = 384;
         j.audioChannels = 1;
         j.audioBitrateKbps = 96.5;
         j.audioSampleRate = 44100;
         j.author = "a";
         j.album = "b";
         j.comment = "c";
         j.year = "2007";
         j.track = "3";
         j.format = "mp4";
     },
     {"-y",        "-i",      "./in.avi",  "-ss",      "1.50",     "-t",      "10.50",      "-title",   "t",
      "-target",   "pal-dvd", "-bitexact", "-level",   "30",       "-coder",  "1",          "-bufsize", "2000k",
      "-maxrate",  "768k",    "-g",        "250",      "-vcodec",  "libx264", "-s",         "640X360",  "-r",
      "29.970000", "-b",      "768k",      "-bt",      "100k",     "-vn",     "-aspect",    "16:9",     "-acodec",
      "libfaac",   "-vol",    "384",       "-ac",      "1",        "-ab",     "96.500000k", "-ar",      "44100",
      "-author",   "a",       "-album",    "b",        "-comment", "c",       "-year",      "2007",     "-track",
      "3",         "-f",      "mp4",       "./out.wmv"}},
};

class JobVectorTest : public ::testing::TestWithParam<JobCase> {};

}  // namespace

TEST_P(JobVectorTest, BuildsTheWordsInOrder) {
    ConversionJob job;
    job.inputPath = "in.avi";
    job.outputPath = "out.wmv";
    // The setup runs after the paths are filled in, so that the refusal rows can clear one of
    // them.
    GetParam().setup(job);
    // Refusal rows list no words, which makes the expected vector exactly one entry long: the
    // program name.
    std::vector<std::string> expected = {"corvane"};
    expected.insert(expected.end(), GetParam().words.begin(), GetParam().words.end());
    // This check must come before the one on Refusal(), because the job is built inside WordsOf.
    EXPECT_EQ(WordsOf(job), expected);
    EXPECT_EQ(job.Refusal(), GetParam().refusal ? GetParam().refusal : "");
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Job, JobVectorTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<JobCase>& info) { return info.param.name; });

// The nine are "corvane", "-y", "-i", the source, "-vol", "256", "-ac", "2" and the output.
TEST(ConversionJob, FreshJobHasNineSlots) {
    ConversionJob job;
    job.inputPath = "in.avi";
    job.outputPath = "out.wmv";
    job.BuildArguments();
    EXPECT_EQ(job.Args().Count(), 9);
}

// A build has to start from an emptied vector. With the title set each build gives 11 entries; a
// second one that merely appended would give more.
TEST(ConversionJob, BuildingTwiceGivesTheSameVector) {
    ConversionJob job;
    job.inputPath = "in.avi";
    job.outputPath = "out.wmv";
    job.title = "x";
    auto first = WordsOf(job);
    auto second = WordsOf(job);
    EXPECT_EQ(first, second);
}

struct PathWordCase {
    const char* name;
    std::string path, word;
};

void PrintTo(const PathWordCase& c, std::ostream* os) { *os << c.name; }

class PathWordTest : public ::testing::TestWithParam<PathWordCase> {};

// Each row is checked twice: on EnginePathWord alone, then on the words a whole job makes with the
// path as its source and, with ".mp4" added, as its output.
TEST_P(PathWordTest, APathIsAlwaysAFileToTheEngine) {
    EXPECT_EQ(EnginePathWord(GetParam().path), GetParam().word);
    ConversionJob job;
    job.inputPath = GetParam().path;
    job.outputPath = GetParam().path + ".mp4";
    const auto words = WordsOf(job);
    // With an empty source the job refuses and only the program name is left, so reading words[3]
    // would run past the end.
    if (GetParam().path.empty()) return;
    // Index 3 is the source because "corvane", "-y" and "-i" come first; a thread count would push
    // it two places on.
    EXPECT_EQ(words[3], GetParam().word);
    EXPECT_EQ(words.back(), EnginePathWord(GetParam().path + ".mp4"));
}

// The rows pin one rule: a path starting with "/" or "./" is kept, as are a lone "-" and the empty
// string, and the others get "./" in front. That way a leading dash or a "file:" prefix is read as
// part of a file name.
INSTANTIATE_TEST_SUITE_P(Paths, PathWordTest,
                         ::testing::Values(PathWordCase{"Absolute", "/videos/a:b.avi", "/videos/a:b.avi"},
                                           PathWordCase{"Relative", "clip.avi", "./clip.avi"},
                                           PathWordCase{"LikeAnOption", "-out/clip.avi", "./-out/clip.avi"},
                                           PathWordCase{"LikeAProtocol", "out:x/clip.avi", "./out:x/clip.avi"},
                                           PathWordCase{"LikeAFileUrl", "file:clip.avi", "./file:clip.avi"},
                                           PathWordCase{"AlreadyDotted", "./clip.avi", "./clip.avi"},
                                           PathWordCase{"Parent", "../clip.avi", "./../clip.avi"},
                                           PathWordCase{"StandardStreams", "-", "-"}, PathWordCase{"Empty", "", ""}),
                         [](const ::testing::TestParamInfo<PathWordCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ConversionJob, LongWordsReachTheEngineUnchanged) {
    ConversionJob job;
    // The path is 8 + 300 + 4 = 312 characters long. It is absolute, so it gets no "./" and can be
    // compared with inputPath directly.
    job.inputPath = "/videos/" + std::string(300, 'v') + ".avi";
    job.outputPath = "out.wmv";
    auto words = WordsOf(job);
    ASSERT_GE(words.size(), 4u);
    EXPECT_EQ(words[3], job.inputPath);
}

TEST(ConversionJob, AbortResetsTheVectorAndTheNextRunStartsClean) {
    EngineCapture cap;
    ConversionJob job;
    job.inputPath = ScratchPath("missing-source.avi");
    job.outputPath = ScratchPath("aborted.wmv");
    job.BuildArguments();
    // The vector was filled just before, so the count of 1 shows that the abort emptied it down to
    // the program name. The request is read back through a free function that takes no job: it
    // belongs to the engine, not to this object.
    job.RequestAbort();
    EXPECT_EQ(job.Args().Count(), 1);
    EXPECT_TRUE(EngineAbortRequested());
    EXPECT_EQ(job.Run(), 1);  // the missing source
    EXPECT_FALSE(EngineAbortRequested()) << "the run takes the request with it";
    EXPECT_NE(cap.err.find("Must supply at least one input file\n"), std::string::npos);
}

TEST(ConversionJob, ARefusedVectorNeverReachesTheEngine) {
    EngineCapture cap;
    ConversionJob job;
    // Only the output is set; the source stays empty, which is what the job refuses.
    job.outputPath = ScratchPath("refused.wmv");
    EXPECT_FALSE(job.BuildArguments());
    EXPECT_EQ(job.Run(), ConversionJob::kRefused);
    EXPECT_EQ(job.Refusal(), "the source file is empty: \"-i\" needs a value");
    EXPECT_EQ(job.Args().Count(), 1);
    EXPECT_EQ(cap.err, "") << "the engine did not run";
    EXPECT_FALSE(FileExists(job.outputPath));
    // The same job recovers once it has a source, and the old refusal text must go. The build
    // judges the words only: nothing here creates this file, yet BuildArguments succeeds.
    job.inputPath = ScratchPath("missing-source.avi");
    EXPECT_TRUE(job.BuildArguments());
    EXPECT_EQ(job.Refusal(), "");
}

// Flags stand alone, an option takes its value with it or nothing is
// added, and a lone word is never empty: the words keep their places.
TEST(EngineArgs, FlagsOptionsAndWordsKeepTheirShape) {
    EngineArgs args;
    EXPECT_TRUE(args.AppendFlag("-vn"));
    // An "-i" added without its value would make the engine take the following word as the source.
    EXPECT_FALSE(args.AppendOption("-i", ""));
    EXPECT_FALSE(args.AppendOption("", "in.avi"));
    EXPECT_TRUE(args.AppendOption("-vol", "256"));
    EXPECT_FALSE(args.AppendWord(""));
    EXPECT_FALSE(args.AppendFlag(""));
    EXPECT_TRUE(args.AppendWord("out.avi"));
    // The three accepted calls add 1 + 2 + 1 words to the program name already in slot 0; the four
    // refused calls add nothing.
    ASSERT_EQ(args.Count(), 5);
    EXPECT_STREQ(args.Argv()[0], "corvane");
    EXPECT_STREQ(args.Argv()[1], "-vn");
    EXPECT_STREQ(args.Argv()[2], "-vol");
    EXPECT_STREQ(args.Argv()[3], "256");
    EXPECT_STREQ(args.Argv()[4], "out.avi");
    args.Reset();
    EXPECT_EQ(args.Count(), 1);
    EXPECT_STREQ(args.Argv()[0], "corvane");
}

// A full vector takes an option whole or not at all.
TEST(EngineArgs, AFullVectorRefusesRatherThanSplitting) {
    EngineArgs args;
    while (args.Count() < EngineArgs::kSlots - 1) ASSERT_TRUE(args.AppendFlag("-y"));
    // One slot is free and an option needs two, so neither half may go in; the unchanged count
    // proves that "-ac" was not left behind alone.
    EXPECT_FALSE(args.AppendOption("-ac", "2"));
    EXPECT_EQ(args.Count(), EngineArgs::kSlots - 1);
    EXPECT_TRUE(args.AppendWord("out.avi"));
    EXPECT_FALSE(args.AppendWord("more.avi"));
    EXPECT_FALSE(args.AppendFlag("-y"));
    // kSlots counts usable words, the program name included: the last one can be filled and read
    // back.
    EXPECT_EQ(args.Count(), EngineArgs::kSlots);
    EXPECT_STREQ(args.Argv()[EngineArgs::kSlots - 1], "out.avi");
}
