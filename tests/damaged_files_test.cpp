// A minute of H.264 damaged in many places, converted by corvane-convert
// with codec threads on, as a person starts it: decoder threads log the
// damage while the run goes on, which once crashed the converter in most
// runs. A few runs in a row; none may die, and each either converts to a
// file that decodes cleanly or says why it did not. The full sweep (every
// kind, every profile, 50 runs each) is scripts/stress-damaged.sh.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fixturegen.h"
#include "media_check.h"
#include "test_support.h"

using namespace testsupport;

namespace {

struct ToolRun {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string output;
};

ToolRun Convert(const std::vector<std::string>& words, const std::string& folder) {
    const std::string log = folder + "/run.log";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("CORVANE_SETTINGS_FILE", (folder + "/settings.ini").c_str(), 1);
        if (!freopen(log.c_str(), "w", stdout) || dup2(fileno(stdout), STDERR_FILENO) < 0) _exit(126);
        std::vector<std::string> copy = words;
        copy.insert(copy.begin(), CORVANE_CONVERT_TOOL);
        std::vector<char*> argv;
        for (auto& w : copy) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ToolRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(log, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

bool SanitizerReport(const std::string& text) {
    for (const char* mark :
         {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer"})
        if (text.find(mark) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(DamagedMinuteTest, ConvertsOrSaysWhyWithThreadsAndNeverCrashes) {
    std::string error;
    const std::string clean = fixturegen::EnsureClip("mp4_h264_aac_60s", ScratchDir(), &error);
    ASSERT_FALSE(clean.empty()) << error;
    const std::string folder = ScratchPath("damaged-minute");
    std::filesystem::create_directories(folder);
    const std::string source = folder + "/damaged.mp4";
    std::filesystem::copy_file(clean, source, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(fixturegen::DamageSpans(source, fixturegen::EvenDamagePlaces(), 8192, 1, &error)) << error;

    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const ToolRun r =
            Convert({"--yes", "--threads", "2", "--profile", "1", "--output-folder", folder, source}, folder);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.output;
        EXPECT_FALSE(SanitizerReport(r.output)) << r.output;
        if (r.status == 0) {
            const auto report = mediacheck::Inspect(folder + "/damaged.wmv");
            EXPECT_TRUE(report.opened);
            EXPECT_EQ(report.DecodeErrors(), 0);
        }
    }
}

// An AVI whose damage ends its straight reading at about three quarters:
// its index and its last packets still show the probe the whole length.
// The person gets a whole file of all that can be read, told as converted
// from a damaged source, not an error and nothing.
TEST(DamagedMinuteTest, AReadingEndedByDamageKeepsWhatCanBeRead) {
    fixturegen::ClipSpec spec;
    for (const fixturegen::NamedClip& c : fixturegen::StandardClips())
        if (c.name == "avi_mpeg4_mp3") spec = c.spec;
    spec.durationSeconds = 13.11;  // about a megabyte, as the stress run makes it
    const std::string folder = ScratchPath("damaged-avi");
    std::filesystem::create_directories(folder);
    const std::string source = folder + "/damaged.avi";
    std::string error;
    ASSERT_TRUE(fixturegen::MakeClip(spec, source, &error)) << error;
    ASSERT_TRUE(fixturegen::DamageSpans(source, fixturegen::EvenDamagePlaces(), 8192, 1, &error)) << error;

    for (const char* profile : {"1", "5"}) {
        SCOPED_TRACE(std::string("profile ") + profile);
        const ToolRun r = Convert({"--yes", "--profile", profile, "--output-folder", folder, source}, folder);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("note: the source is damaged: it can be read only to"), std::string::npos) << r.output;
        const auto report = mediacheck::Inspect(folder + (profile[0] == '1' ? "/damaged.wmv" : "/damaged.mp4"));
        ASSERT_TRUE(report.opened);
        EXPECT_EQ(report.DecodeErrors(), 0);
        const mediacheck::StreamReport* video = report.First(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_GT(video->end, 5.0);
        EXPECT_LT(video->end, 12.0);
    }
}
