// A maximum file size: sizes as people write them, files that keep their
// maximum (and use it) for easy and hard pictures with each codec family,
// a part that cannot fit refused before anything is written, the first
// pass and the corrections, and the expected size against the real one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixturegen.h"
#include "media_probe.h"
#include "profile_catalogue.h"
#include "run_controller.h"
#include "settings_table.h"
#include "size_plan.h"
#include "test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using testsupport::FileSize;
using testsupport::ScratchPath;

namespace {

// ---- Sizes as people write them -------------------------------------------------

struct SizeTextCase {
    const char* name;
    const char* text;
    bool reads;
    int64_t bytes;
};

void PrintTo(const SizeTextCase& c, std::ostream* os) { *os << c.name; }

const SizeTextCase kSizeTexts[] = {
    {"MegaLetter", "8M", true, 8000000},
    {"MegaBytes", "25MB", true, 25000000},
    {"GigaWithFraction", "1.5G", true, 1500000000},
    {"KiloLower", "700k", true, 700000},
    {"KiloBytes", "700kB", true, 700000},
    {"Mebi", "8MiB", true, 8388608},
    {"Gibi", "1GiB", true, 1073741824},
    {"Kibi", "700KiB", true, 716800},
    {"BareNumberIsMegabytes", "25", true, 25000000},
    {"SpacesAround", "  10 MB ", true, 10000000},
    {"LowerCaseUnit", "25mb", true, 25000000},
    {"PlainBytes", "123B", true, 123},
    {"NoneIsNoMaximum", "None", true, 0},
    {"EmptyIsNoMaximum", "", true, 0},
    {"ZeroIsNoMaximum", "0", true, 0},
    {"AWord", "big", false, 0},
    {"Negative", "-5M", false, 0},
    {"UnknownUnit", "5T", false, 0},
    {"TwoPoints", "1.2.3M", false, 0},
    {"UnitFirst", "MB25", false, 0},
};

class SizeTextTest : public ::testing::TestWithParam<SizeTextCase> {};

TEST_P(SizeTextTest, ReadsAsPeopleMeanIt) {
    const SizeTextCase& c = GetParam();
    int64_t bytes = -7;
    EXPECT_EQ(ParseSizeText(c.text, &bytes), c.reads) << c.text;
    EXPECT_EQ(bytes, c.reads ? c.bytes : -7) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, SizeTextTest, ::testing::ValuesIn(kSizeTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SizeText, ShowsPowersOfAThousand) {
    EXPECT_EQ(SizeText(850000), "850 kB");
    EXPECT_EQ(SizeText(12400000), "12.4 MB");
    EXPECT_EQ(SizeText(1250000000), "1.25 GB");
}

// ---- The setting travels as the others do ----------------------------------------

ProfileCatalogue& Catalogue() {
    static ProfileCatalogue catalogue{std::string(CORVANE_SETTING_FOLDER)};
    static bool loaded = (catalogue.load_profiles(), true);
    (void)loaded;
    return catalogue;
}

int ProfileNumber(const std::string& name) {
    const std::vector<std::string> names = Catalogue().profile_names();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i) + 1;
    return 0;
}

OutputSettings Profile(const std::string& name) {
    OutputSettings s;
    s.reset();
    const int number = ProfileNumber(name);
    EXPECT_GT(number, 0) << name;
    Catalogue().apply_profile(number, s);
    return s;
}

TEST(MaxSizeSetting, TheShareProfilesCarryTheirSizeAfterTheOthers) {
    const std::vector<std::string> names = Catalogue().profile_names();
    ASSERT_GE(names.size(), 2u);
    const int ten = ProfileNumber("Share - fits in 10 MB"), twentyFive = ProfileNumber("Share - fits in 25 MB");
    ASSERT_GT(ten, 0);
    ASSERT_EQ(twentyFive, ten + 1);
    EXPECT_EQ(twentyFive, static_cast<int>(names.size())) << "new profiles come after the others";
    EXPECT_DOUBLE_EQ(Profile("Share - fits in 10 MB").max_size, 10);
    EXPECT_DOUBLE_EQ(Profile("Share - fits in 25 MB").max_size, 25);
    const OutputSettings share = Profile("Share - fits in 10 MB");
    EXPECT_EQ(share.video_codec, "libx264");
    EXPECT_EQ(share.video_profile, "main");
    EXPECT_EQ(share.width, 1280);
    EXPECT_EQ(share.height, 720);
    EXPECT_EQ(share.fit, "fit");
    EXPECT_DOUBLE_EQ(Profile("Zune - WMV 320x240 (wmv2 + WMA)").max_size, 0) << "the others keep no maximum";
}

TEST(MaxSizeSetting, TheListReadsSizesAndOutlivesAProfile) {
    const ChoiceListRow& row = ChoiceListOf(kMaxSizeList);
    EXPECT_STREQ(row.key, "maxsize");
    EXPECT_TRUE(row.overProfile);
    OutputSettings s;
    s.reset();
    CustomChoice c;
    c[kMaxSizeList] = "25 MB";
    row.apply(c, s);
    EXPECT_DOUBLE_EQ(s.max_size, 25);
    c[kMaxSizeList] = "700k";
    row.apply(c, s);
    EXPECT_DOUBLE_EQ(s.max_size, 0.7);
    c[kMaxSizeList] = "None";
    row.apply(c, s);
    EXPECT_DOUBLE_EQ(s.max_size, 0);
    s.max_size = 10;
    EXPECT_EQ(row.shown(s), "10 MB");
    EXPECT_TRUE(row.shows("10 MB", s));
    EXPECT_FALSE(row.shows("25 MB", s));
    // The job takes it with the other settings, and the engine gets no word for it.
    ConversionJob job;
    for (const JobWord& word : ConversionJob::Words()) word.Take(s, job);
    EXPECT_DOUBLE_EQ(job.maxSizeMB, 10);
    job.inputPath = "in.avi";
    job.outputPath = "out.mp4";
    ASSERT_TRUE(job.BuildArguments());
    for (int i = 1; i < job.Args().Count(); ++i) EXPECT_STRNE(const_cast<ConversionJob&>(job).Args().Argv()[i], "10");
}

// ---- Sources ----------------------------------------------------------------------

struct Source {
    const char* content;  // "still" (easy) or "busy" (hard)
    double seconds;
    int width, height;
    int fps;
    bool sound = true;
    // From half-way the clock jumps this far ahead: a source that lasts that
    // much longer without as many pictures to make.
    double gapSeconds = 0;
    double loudUntil = -1;   // >= 0: the sound is loud noise until then, silence after
    double soundLasts = -1;  // >= 0: the sound ends then, the picture goes on
};

std::string MakeSource(const Source& s) {
    char name[128];
    snprintf(name, sizeof name, "%s-%gs-%dx%d-%d%s-gap%g-loud%g-lasts%g.mkv", s.content, s.seconds, s.width, s.height,
             s.fps, s.sound ? "" : "-silent", s.gapSeconds, s.loudUntil, s.soundLasts);
    const std::string path = ScratchPath(name);
    static std::map<std::string, bool> made;
    if (made[path]) return path;
    fixturegen::ClipSpec spec;
    spec.format = "matroska";
    spec.video.codec = "mpeg4";
    spec.video.width = s.width;
    spec.video.height = s.height;
    spec.video.frameRate = AVRational{s.fps, 1};
    spec.video.content = s.content;
    // Kept near its own quality: the conversions judge the pictures, not the source's losses.
    spec.video.bitRate = std::max(500000, s.width * s.height * s.fps / 4);
    if (s.sound) spec.audio.push_back({"aac", 48000, 2, 128000});
    if (s.sound) spec.audio.back().loudUntilSeconds = s.loudUntil;
    if (s.sound) spec.audio.back().lastsSeconds = s.soundLasts;
    spec.durationSeconds = s.seconds;
    if (s.gapSeconds > 0) {
        spec.jumpAtUs = static_cast<int64_t>(s.seconds / 2 * 1e6);
        spec.jumpByUs = static_cast<int64_t>(s.gapSeconds * 1e6);
    }
    std::string error;
    EXPECT_TRUE(fixturegen::MakeClip(spec, path, &error)) << error;
    made[path] = true;
    return path;
}

std::string FreshFolder(const std::string& name) {
    const std::string folder = ScratchPath("out-" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Files with names a person sees (no hidden temporaries).
std::vector<std::string> Visible(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
    return names;
}

RunOutcome Convert(const std::string& source, const OutputSettings& settings, const std::string& folder,
                   std::function<int(int, int)> rate = {}) {
    RunRequest request;
    request.source = source;
    request.settings = settings;
    request.outputFolder = folder;
    request.overwrite = true;
    request.sizeAttemptRate = std::move(rate);
    RunController controller;
    return controller.Run(request);
}

// What the note lists: every file that stayed under 90% of its maximum, and why.
void RecordCapped(const std::string& line) {
    std::ofstream(ScratchPath("capped.txt"), std::ios::app) << line << "\n";
    std::printf("  capped: %s\n", line.c_str());
}

const char* CapName(SizeCap cap) {
    switch (cap) {
        case SizeCap::None:
            return "none";
        case SizeCap::Profile:
            return "the profile's own rate";
        case SizeCap::Level:
            return "the device level's rate";
        case SizeCap::Source:
            return "nothing more to spend on";
    }
    return "";
}

// ---- Files that keep their maximum --------------------------------------------------

struct FitCase {
    const char* name;
    Source source;
    const char* profile;
    double maxMB;
    int passes;      // of the first making: 2 where the encoder has a first pass
    int height = 0;  // of the picture made; 0: any
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

constexpr Source kStill5 = {"still", 5, 640, 360, 25};
constexpr Source kBusy5 = {"busy", 5, 640, 360, 25};
constexpr Source kBusyHd5 = {"busy", 5, 1280, 720, 25};
constexpr Source kStill60 = {"still", 60, 640, 360, 25};
constexpr Source kBusy60 = {"busy", 60, 640, 360, 25};
constexpr Source kStill600 = {"still", 600, 320, 240, 10};

constexpr const char* kWmv = "Zune - WMV 320x240 (wmv2 + WMA)";
constexpr const char* kMpeg4 = "Zune - MPEG-4 MP4 320x240";
constexpr const char* kShare10 = "Share - fits in 10 MB";
constexpr const char* kShare25 = "Share - fits in 25 MB";
constexpr const char* kHevc = "Phone - HEVC MP4 1920x1080 (smaller files)";
constexpr const char* kPhone = "Phone - H.264 MP4 640x360";

const FitCase kFitCases[] = {
    {"StillWmv1MB", kStill5, kWmv, 1, 1},
    {"BusyWmv1MB", kBusy5, kWmv, 1, 1},
    {"StillMpeg4At1MB", kStill5, kMpeg4, 1, 2},
    {"BusyMpeg4At1MB", kBusy5, kMpeg4, 1, 2},
    {"StillH264At1MB", kStill5, kPhone, 1, 2},
    {"BusyH264At1MB", kBusy5, kPhone, 1, 2},
    {"BusyHdShareAt1MBKeepsItsPicture", kBusyHd5, kShare10, 1, 2, 720},
    {"BusyHdShareAtHalfAMegabyteIsMadeSmaller", kBusyHd5, kShare10, 0.5, 2, 480},
    {"BusyShareAt100MB", kBusy5, kShare25, 100, 2},
    {"BusyHevcAt1MB", kBusy5, kHevc, 1, 1},
    {"Slow_StillWmvMinuteAt5MB", kStill60, kWmv, 5, 1},
    {"Slow_BusyWmvMinuteAt5MB", kBusy60, kWmv, 5, 1},
    {"Slow_BusyMpeg4MinuteAt5MB", kBusy60, kMpeg4, 5, 2},
    {"Slow_StillMpeg4MinuteAt5MB", kStill60, kMpeg4, 5, 2},
    {"Slow_BusyShareMinuteAt10MB", kBusy60, kShare10, 10, 2},
    {"Slow_StillShareMinuteAt10MB", kStill60, kShare10, 10, 2},
    {"Slow_BusyShareMinuteAt2MB", kBusy60, kShare10, 2, 2},
    {"Slow_BusyHevcMinuteAt3MB", kBusy60, kHevc, 3, 1},
    {"Slow_StillShareTenMinutesAt25MB", kStill600, kShare25, 25, 2},
    {"Slow_StillShareTenMinutesAt8MB", kStill600, kShare10, 8, 2},
};

class MaxSizeTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(MaxSizeTest, TheFileKeepsItsMaximumAndUsesIt) {
    const FitCase& c = GetParam();
    OutputSettings s = Profile(c.profile);
    if (s.video_codec == "libx265" && !avcodec_find_encoder_by_name("libx265")) GTEST_SKIP() << "no HEVC encoder here";
    s.max_size = c.maxMB;
    const std::string source = MakeSource(c.source);
    const std::string folder = FreshFolder(c.name);
    const RunOutcome o = Convert(source, s, folder);
    ASSERT_EQ(o.status, RunStatus::Finished) << o.cause;
    const int64_t maxBytes = std::llround(c.maxMB * 1e6);
    const long long bytes = FileSize(o.outputPath);
    EXPECT_EQ(bytes, o.fileBytes);
    EXPECT_LE(bytes, maxBytes) << "never over the maximum";
    EXPECT_EQ(o.passes, c.passes);
    EXPECT_GE(o.sizeAttempts, 1);
    EXPECT_LE(o.sizeAttempts, 3) << "made again at most twice";
    if (bytes * 10 < maxBytes * 9) {
        EXPECT_NE(o.plan.size.cap, SizeCap::None) << "under 90% only when something held the rate";
        bool told = false;
        for (const std::string& note : o.plan.notes) told |= note.find("allowed") != std::string::npos;
        EXPECT_TRUE(told) << "the person is told why the file is smaller";
        RecordCapped(std::string(c.name) + ": " + std::to_string(bytes) + " of " + std::to_string(maxBytes) +
                     " bytes, " + CapName(o.plan.size.cap));
    }
    EXPECT_NEAR(o.seconds, c.source.seconds, 0.2) << "the whole part, not a shorter one";
    if (c.height) {
        MediaInfo made;
        ASSERT_TRUE(ProbeMedia(o.outputPath, &made));
        EXPECT_EQ(made.height, c.height) << "the largest picture at which the rate stays sensible";
    }
    // The expected size told before the run is the size kept.
    RunRequest request;
    request.source = source;
    request.settings = s;
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(source, &info));
    const OutputPlan plan = PlanRequest(request, info);
    EXPECT_LE(plan.size.bytes, maxBytes);
}

INSTANTIATE_TEST_SUITE_P(Table, MaxSizeTest, ::testing::ValuesIn(kFitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A part that cannot fit --------------------------------------------------------------

TEST(MaxSizeRefusal, ATwoHourFilmIntoOneMegabyteIsRefusedBeforeConverting) {
    // Two hours by its clock.
    const Source film = {"still", 20, 160, 90, 1, false, 7180};
    const std::string source = MakeSource(film);
    OutputSettings s = Profile(kShare10);
    s.max_size = 1;
    const std::string folder = FreshFolder("refused");
    const RunOutcome o = Convert(source, s, folder);
    EXPECT_EQ(o.status, RunStatus::Failed);
    EXPECT_TRUE(o.plan.size.refused);
    EXPECT_NE(o.cause.find("at most"), std::string::npos) << o.cause;
    EXPECT_NE(o.cause.find("of this source fits"), std::string::npos) << o.cause;
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing written, not even a hidden file";

    // The length it names does fit.
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(source, &info));
    RunRequest request;
    request.source = source;
    request.settings = s;
    EXPECT_GT(info.lengthSeconds, 7000);
    EXPECT_TRUE(PlanRequest(request, info).size.refused);
}

TEST(MaxSizeRefusal, TheSoundIsLoweredWhenItWouldTakeAThird) {
    OutputSettings s = Profile(kShare10);
    s.max_size = 0.2;
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(MakeSource(kBusy5), &info));
    RunRequest request;
    request.settings = s;
    const OutputPlan plan = PlanRequest(request, info);
    EXPECT_NEAR(plan.size.audioKbps, 64, 0.5);
    bool told = false;
    for (const std::string& note : plan.notes) told |= note.find("lowered to 64 kbit/s") != std::string::npos;
    EXPECT_TRUE(told);
}

// ---- Sources with little to share the size over ---------------------------------------

// Three seconds of sound beside a declared picture stream that holds no picture.
std::string EmptyPictureStreamClip() {
    const std::string source = ScratchPath("empty-picture-stream.avi");
    if (std::filesystem::exists(source)) return source;
    fixturegen::ClipSpec spec;
    spec.format = "avi";
    spec.video.codec = "mpeg4";
    spec.video.withoutPictures = true;
    spec.audio.push_back({"libmp3lame", 44100, 2, 128000});
    spec.durationSeconds = 3;
    std::string error;
    if (fixturegen::MakeClip(spec, source, &error)) return source;
    ADD_FAILURE() << error;
    return {};
}

// A declared picture stream without a picture left the first pass without
// statistics, and the second refused to start.
TEST(MaxSizeOddSources, AnEmptyPictureStreamKeepsItsSoundWithinTheMaximum) {
    const std::string source = EmptyPictureStreamClip();
    ASSERT_FALSE(source.empty());
    OutputSettings s = Profile(kShare10);
    ASSERT_GT(s.max_size, 0);
    const RunOutcome o = Convert(source, s, FreshFolder("empty-picture-stream"));
    ASSERT_EQ(o.status, RunStatus::Finished) << o.cause;
    EXPECT_LE(o.fileBytes, std::llround(s.max_size * 1e6));
    MediaInfo made;
    ASSERT_TRUE(ProbeMedia(o.outputPath, &made));
    EXPECT_FALSE(made.hasVideo);
    EXPECT_TRUE(made.hasAudio);
    EXPECT_NEAR(made.lengthSeconds, 3, 0.2);
}

// A single picture without a duration, or a stream without times, has no
// length to share the size over; the person still gets a file within it.
TEST(MaxSizeOddSources, AnUntoldLengthIsMadeAtTheProfilesRateNotRefused) {
    OutputSettings s = Profile(kShare10);
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(MakeSource(kBusy5), &info));
    info.lengthMeasured = 0;
    info.lengthSeconds = 0;
    RunRequest request;
    request.settings = s;
    const OutputPlan plan = PlanRequest(request, info);
    EXPECT_FALSE(plan.size.refused) << plan.size.refusal;
    EXPECT_EQ(plan.size.maxBytes, std::llround(s.max_size * 1e6));
    EXPECT_EQ(plan.size.cap, SizeCap::Profile);
    EXPECT_GT(plan.size.ceilingKbps, 0);
    bool told = false;
    for (const std::string& note : plan.notes) told |= note.find("cannot be told") != std::string::npos;
    EXPECT_TRUE(told);
}

// ---- The size told before Start -----------------------------------------------------------

struct EstimateCase {
    const char* name;
    Source source;
    const char* profile;
    double within;                // share of the real size
    double start = -1, end = -1;  // the part; below 0: from the start, to the end
};

void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

constexpr Source kStill12 = {"still", 12, 640, 360, 25};
constexpr Source kBusy12 = {"busy", 12, 640, 360, 25};
constexpr Source kStill20 = {"still", 20, 640, 360, 25};
constexpr Source kBusy2 = {"busy", 2, 640, 360, 25};
// A second of sound, then silence: the sound encoder spends next to nothing
// on the rest, and a still picture leaves the sound most of the file.
constexpr Source kQuietStill12 = {"still", 12, 640, 360, 25, true, 0, 1};
// A second of sound in six of picture: the container's packets are not
// those of a sound all the way through.
constexpr Source kCutSoundStill6 = {"still", 6, 320, 240, 15, true, 0, -1, 1};

// A still picture leaves every encoder far below the rate asked of it (told
// at the rate, these were told two to five times their real size); a busy one
// spends it all, but for the start of a short part (the H.264 encoder spent
// three quarters of it on a few seconds). A source of some seconds is
// rehearsed whole, pictures and sound, and its packets are muxed as the run
// muxes them: told within a few percent, however short, quiet or cut
// (the encoders' own threads keep the last percent or two from repeating).
// A longer one is told from a few short runs of it, where a still picture is
// hardest: the rate controls keep refining it long after its key picture,
// which the runs see little of.
const EstimateCase kEstimateCases[] = {
    {"StillWmv", kStill12, kWmv, 0.05},
    {"BusyWmv", kBusy12, kWmv, 0.05},
    {"StillMpeg4", kStill12, kMpeg4, 0.05},
    {"BusyMpeg4", kBusy12, kMpeg4, 0.05},
    {"StillH264", kStill12, kPhone, 0.05},
    {"BusyH264", kBusy12, kPhone, 0.05},
    {"ShortBusyWmv", kBusy2, kWmv, 0.05},
    {"QuietStillWmv", kQuietStill12, kWmv, 0.05},
    {"QuietStillH264", kQuietStill12, kPhone, 0.05},
    {"CutSoundStillWmv", kCutSoundStill6, kWmv, 0.05},
    {"PartOfBusyWmv", kBusy12, kWmv, 0.05, 3, 9},
    {"PartOfBusyH264", kBusy12, kPhone, 0.05, 3, 9},
    {"LongStillH264", kStill20, kPhone, 0.3},
};

class EstimateTest : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(EstimateTest, TheSizeToldIsTheSizeMade) {
    const EstimateCase& c = GetParam();
    const OutputSettings s = Profile(c.profile);
    const std::string source = MakeSource(c.source);
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(source, &info));
    RunRequest request;
    request.source = source;
    request.settings = s;
    request.startSeconds = c.start;
    request.endSeconds = c.end;
    const OutputPlan plan = PlanRequest(request, info);
    ASSERT_TRUE(plan.size.known);
    request.outputFolder = FreshFolder(std::string("estimate-") + c.name);
    request.overwrite = true;
    RunController controller;
    const RunOutcome o = controller.Run(request);
    ASSERT_EQ(o.status, RunStatus::Finished) << o.cause;
    const double real = static_cast<double>(FileSize(o.outputPath));
    EXPECT_NEAR(static_cast<double>(plan.size.bytes), real, real * c.within)
        << "told " << plan.size.bytes << " bytes at " << plan.size.videoKbps << " kbit/s video, " << plan.size.audioKbps
        << " kbit/s sound";
}

INSTANTIATE_TEST_SUITE_P(Table, EstimateTest, ::testing::ValuesIn(kEstimateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A window plans without waiting for the trial: before it, the plan says the
// pictures are pending and tells the asked rate's figure; after it, the
// same figure as a plan that ran the trial, without running it again.
TEST(EstimateOddSources, APlanThatMayNotTryWaitsForTheTrial) {
    const std::string made = MakeSource(kStill12);
    const std::string source =
        FreshFolder("estimate-known-only") + "/still" + std::filesystem::path(made).extension().string();
    std::filesystem::copy_file(made, source);
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(source, &info));
    RunRequest request;
    request.source = source;
    request.settings = Profile(kMpeg4);
    const OutputPlan before = PlanRequest(request, info, SizeTrial::KnownOnly);
    EXPECT_TRUE(before.size.trialPending);
    EXPECT_EQ(before.size.videoKbps, request.settings.video_bitrate);
    const OutputPlan tried = PlanRequest(request, info);
    EXPECT_FALSE(tried.size.trialPending);
    EXPECT_LT(tried.size.videoKbps, before.size.videoKbps) << "a still picture spends less than asked";
    const OutputPlan after = PlanRequest(request, info, SizeTrial::KnownOnly);
    EXPECT_FALSE(after.size.trialPending);
    EXPECT_EQ(after.size.bytes, tried.size.bytes);
}

// The window asks for kept answers on its own thread while a worker runs the
// trials: the answers cross threads under their lock (the thread sanitizer
// run checks it), and the answer kept is the worker's.
TEST(EstimateOddSources, TrialsAnswerAcrossThreads) {
    const std::string made = MakeSource(kBusy2);
    const std::string source =
        FreshFolder("estimate-threads") + "/busy" + std::filesystem::path(made).extension().string();
    std::filesystem::copy_file(made, source);
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(source, &info));
    RunRequest request;
    request.source = source;
    request.settings = Profile(kPhone);
    OutputPlan tried;
    std::thread worker([&] { tried = PlanRequest(request, info); });
    int asked = 0;
    for (bool pending = true; pending; ++asked) {
        pending = PlanRequest(request, info, SizeTrial::KnownOnly).size.trialPending;
        if (pending) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    EXPECT_GE(asked, 1);
    EXPECT_FALSE(tried.size.trialPending);
    const OutputPlan known = PlanRequest(request, info, SizeTrial::KnownOnly);
    EXPECT_EQ(known.size.bytes, tried.size.bytes);
}

// A declared picture stream that holds no picture is told as its sound.
TEST(EstimateOddSources, AnEmptyPictureStreamIsToldAsItsSound) {
    const std::string source = EmptyPictureStreamClip();
    ASSERT_FALSE(source.empty());
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(source, &info));
    RunRequest request;
    request.source = source;
    request.settings = Profile(kPhone);
    const OutputPlan plan = PlanRequest(request, info);
    EXPECT_EQ(plan.size.videoKbps, 0);
    const RunOutcome o = Convert(source, request.settings, FreshFolder("estimate-empty-picture-stream"));
    ASSERT_EQ(o.status, RunStatus::Finished) << o.cause;
    const double real = static_cast<double>(FileSize(o.outputPath));
    EXPECT_NEAR(static_cast<double>(plan.size.bytes), real, real * 0.1);
}

// ---- Corrections -------------------------------------------------------------------------

struct CorrectionCase {
    const char* name;
    const char* profile;
    double firstFactor;  // the first making asks this many times the planned rate
    bool laterToo;       // every making does
    bool kept;
};

void PrintTo(const CorrectionCase& c, std::ostream* os) { *os << c.name; }

const CorrectionCase kCorrections[] = {
    {"OverIsMadeAgainH264", kShare10, 1.6, false, true}, {"OverIsMadeAgainWmv", kWmv, 1.6, false, true},
    {"OverIsMadeAgainMpeg4", kMpeg4, 1.6, false, true},  {"ThinIsMadeAgain", kShare10, 0.5, false, true},
    {"AlwaysOverIsNeverKept", kShare10, 3, true, false},
};

class SizeCorrectionTest : public ::testing::TestWithParam<CorrectionCase> {};

TEST_P(SizeCorrectionTest, AFileThatMissesItsSizeIsMadeAgain) {
    const CorrectionCase& c = GetParam();
    OutputSettings s = Profile(c.profile);
    s.max_size = 0.5;
    const std::string folder = FreshFolder(c.name);
    std::vector<int> asked;
    const RunOutcome o = Convert(MakeSource(kBusy5), s, folder, [&](int attempt, int kbps) {
        const int r = attempt == 0 || c.laterToo ? static_cast<int>(kbps * c.firstFactor) : kbps;
        asked.push_back(r);
        return r;
    });
    const int64_t maxBytes = std::llround(s.max_size * 1e6);
    if (!c.kept) {
        EXPECT_EQ(o.status, RunStatus::Failed);
        EXPECT_EQ(o.sizeAttempts, 3) << "made again twice, no more";
        EXPECT_NE(o.cause.find("nothing was kept"), std::string::npos) << o.cause;
        EXPECT_TRUE(Visible(folder).empty()) << "never delivered over its size";
        return;
    }
    ASSERT_EQ(o.status, RunStatus::Finished) << o.cause;
    EXPECT_GE(o.sizeAttempts, 2);
    EXPECT_LE(o.fileBytes, maxBytes);
    EXPECT_GE(o.fileBytes * 10, maxBytes * 9) << "uses its size once corrected";
    ASSERT_GE(asked.size(), 2u);
    if (c.firstFactor > 1)
        EXPECT_LT(asked[1], asked[0]);
    else
        EXPECT_GT(asked[1], asked[0]);
}

INSTANTIATE_TEST_SUITE_P(Table, SizeCorrectionTest, ::testing::ValuesIn(kCorrections),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The container's overhead is measured -------------------------------------------

TEST(ContainerOverhead, GrowsWithThePacketRateAndTheContainer) {
    MuxShape mp4;
    mp4.container = "mp4";
    mp4.videoCodec = "h264";
    mp4.framesPerSecond = 25;
    mp4.videoBitsPerSecond = 800000;
    mp4.width = 640;
    mp4.height = 360;
    mp4.audioCodec = "aac";
    mp4.sampleRate = 48000;
    mp4.channels = 2;
    mp4.audioBitsPerSecond = 128000;
    mp4.samplesPerPacket = 1024;
    const int64_t minute = ContainerOverheadBytes(mp4, 60), hour = ContainerOverheadBytes(mp4, 3600);
    EXPECT_GT(minute, 0);
    EXPECT_GT(hour, minute * 30) << "sample tables grow with the packets";
    MuxShape faster = mp4;
    faster.framesPerSecond = 50;
    EXPECT_GT(ContainerOverheadBytes(faster, 60), minute);
    MuxShape asf = mp4;
    asf.container = "asf";
    asf.videoCodec = "wmv2";
    asf.audioCodec = "wmav2";
    asf.samplesPerPacket = 2048;
    EXPECT_NE(ContainerOverheadBytes(asf, 60), minute);
}

}  // namespace

namespace {

// ---- corvane-convert ----------------------------------------------------------------

struct Tool {
    int status = -1;
    std::string out;
};

// Runs the converter with its settings in a folder of the test's own.
Tool RunConvert(const std::string& arguments) {
    const std::string config = ScratchPath("config");
    std::filesystem::create_directories(config);
    const std::string command = "XDG_CONFIG_HOME='" + config + "' '" CORVANE_CONVERT_TOOL "' " + arguments + " 2>&1";
    Tool t;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return t;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) t.out.append(buffer, n);
    const int status = pclose(p);
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return t;
}

TEST(ConvertToolSize, EstimatesWithoutConvertingAndKeepsTheMaximum) {
    const std::string source = MakeSource(kBusy5);
    const std::string folder = FreshFolder("tool");
    const Tool bad = RunConvert("--max-size big '" + source + "'");
    EXPECT_EQ(bad.status, 2) << bad.out;
    EXPECT_NE(bad.out.find("--max-size wants a size"), std::string::npos) << bad.out;

    const Tool estimate = RunConvert("--estimate --profile 1 --output-folder '" + folder + "' '" + source + "'");
    EXPECT_EQ(estimate.status, 0) << estimate.out;
    ASSERT_NE(estimate.out.find(source + ": about "), std::string::npos) << estimate.out;
    EXPECT_TRUE(Visible(folder).empty()) << "nothing converted";
    // A conversion tells the same size first, a still picture's too (less than its rate).
    const std::string still = MakeSource(kStill5);
    const Tool stillEstimate = RunConvert("--estimate --profile 1 '" + still + "'");
    const size_t stillAbout = stillEstimate.out.find(still + ": about ");
    ASSERT_NE(stillAbout, std::string::npos) << stillEstimate.out;
    const size_t from = stillAbout + still.size() + 2;
    const std::string told = stillEstimate.out.substr(from, stillEstimate.out.find('\n', from) - from);
    const Tool converted = RunConvert("--yes --profile 1 --output-folder '" + folder + "' '" + still + "'");
    EXPECT_EQ(converted.status, 0) << converted.out;
    EXPECT_NE(converted.out.find("  expected size: " + told + "\n"), std::string::npos) << told << "\n"
                                                                                        << converted.out;
    for (const std::string& name : Visible(folder)) std::filesystem::remove(folder + "/" + name);

    const Tool kept = RunConvert("--yes --max-size 400k --profile 'Share - fits in 10 MB' --output-folder '" + folder +
                                 "' '" + source + "'");
    EXPECT_EQ(kept.status, 0) << kept.out;
    EXPECT_NE(kept.out.find("  expected size: about "), std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find("(at most 400 kB)"), std::string::npos) << kept.out;
    const std::vector<std::string> made = Visible(folder);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_LE(FileSize(folder + "/" + made[0]), 400000);

    const Tool refused = RunConvert("--yes --max-size 20k --profile 'Share - fits in 10 MB' --output-folder '" +
                                    folder + "' '" + source + "'");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("of this source fits"), std::string::npos) << refused.out;
}

}  // namespace
