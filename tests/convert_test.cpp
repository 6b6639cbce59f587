// The command-line converter as a person uses it: several sources, a
// profile or custom choices, refusals, and stopping with Ctrl-C.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "fixturegen.h"
#include "media_check.h"
#include "output_file.h"
#include "test_support.h"

extern char** environ;

using namespace testsupport;
using mediacheck::Inspect;
using mediacheck::MediaReport;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the converter with its own settings file and output folder; stdin is
// empty, as for a script.
class Converter {
public:
    explicit Converter(const std::string& name) : folder_(ScratchPath("convert-" + name)) {
        mkdir(folder_.c_str(), 0755);
        settings_ = folder_ + "/settings.ini";
    }
    const std::string& folder() const { return folder_; }

    pid_t Start(std::vector<std::string> words) {
        words.insert(words.begin(), CORVANE_CONVERT_TOOL);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"CORVANE_SETTINGS_FILE=" + settings_, "HOME=" + folder_,
                                        "XDG_CONFIG_HOME=" + folder_ + "/config"};
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("CORVANE_SETTINGS_FILE=", 0) && v.rfind("HOME=", 0) && v.rfind("XDG_CONFIG_HOME=", 0))
                env.push_back(v);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder_ + "/out.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder_ + "/err.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    Outcome Wait(pid_t pid) {
        Outcome o;
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
        o.out = ReadAll(folder_ + "/out.txt");
        o.err = ReadAll(folder_ + "/err.txt");
        return o;
    }

    Outcome Run(std::vector<std::string> words) { return Wait(Start(std::move(words))); }

private:
    std::string folder_;
    std::string settings_;
};

}  // namespace

TEST(ConvertTool, TwoSourcesWithAProfile) {
    Converter c("profile");
    const std::string a = Clip("avi_mpeg4_mp3");
    const std::string b = Clip("mov_h264_aac_2997");
    Outcome o = c.Run({"--profile", "2", "--output-folder", c.folder(), a, b});
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* name : {"avi_mpeg4_mp3.mp4", "mov_h264_aac_2997.mp4"}) {
        MediaReport r = Inspect(c.folder() + "/" + name);
        ASSERT_TRUE(r.First(AVMEDIA_TYPE_VIDEO)) << name;
        EXPECT_EQ(r.First(AVMEDIA_TYPE_VIDEO)->codec, "h264");
        EXPECT_EQ(r.First(AVMEDIA_TYPE_VIDEO)->width, 320);
        EXPECT_EQ(r.First(AVMEDIA_TYPE_AUDIO)->codec, "aac");
        EXPECT_EQ(r.metadata["title"], std::string(name).substr(0, std::string(name).size() - 4));
    }
    EXPECT_NE(o.out.find("converted: " + c.folder() + "/avi_mpeg4_mp3.mp4"), std::string::npos) << o.out;
    // The folder is kept for the next run.
    EXPECT_NE(ReadAll(c.folder() + "/settings.ini").find(c.folder()), std::string::npos);
}

TEST(ConvertTool, DefaultsAndCustomChoices) {
    Converter c("custom");
    const std::string src = Clip("mp4_h264_aac");
    Outcome plain = c.Run({"--output-folder", c.folder(), src});
    ASSERT_EQ(plain.status, 0) << plain.err;
    MediaReport wmv = Inspect(c.folder() + "/mp4_h264_aac.wmv");
    ASSERT_TRUE(wmv.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(wmv.First(AVMEDIA_TYPE_VIDEO)->codec, "wmv2");
    EXPECT_EQ(wmv.First(AVMEDIA_TYPE_AUDIO)->codec, "wmav2");

    Outcome custom = c.Run({"--set", "vcodec=H.264", "--set", "vsize=640 x 360", "--set", "achannel=Mono",
                            "--output-folder", c.folder(), "--start", "0.5", "--end", "1.5", src});
    ASSERT_EQ(custom.status, 0) << custom.err;
    MediaReport mp4 = Inspect(c.folder() + "/mp4_h264_aac.mp4");
    ASSERT_TRUE(mp4.First(AVMEDIA_TYPE_VIDEO) && mp4.First(AVMEDIA_TYPE_AUDIO));
    EXPECT_EQ(mp4.First(AVMEDIA_TYPE_VIDEO)->width, 640);
    EXPECT_EQ(mp4.First(AVMEDIA_TYPE_VIDEO)->height, 360);
    EXPECT_EQ(mp4.First(AVMEDIA_TYPE_AUDIO)->channels, 1);
    EXPECT_NEAR(mp4.First(AVMEDIA_TYPE_VIDEO)->end - mp4.First(AVMEDIA_TYPE_VIDEO)->start, 1.0, 0.05);

    Outcome bad = c.Run({"--set", "vcodec=Theora", src});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("\"Theora\" is not a choice of vcodec"), std::string::npos);
}

TEST(ConvertTool, ABadSourceDoesNotStopTheNext) {
    Converter c("bad");
    const std::string text = c.folder() + "/notes.avi";
    WriteFile(text, "not a video\n");
    Outcome o = c.Run({"--output-folder", c.folder(), text, Clip("avi_mpeg4_mp3")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("could not be opened"), std::string::npos) << o.err;
    EXPECT_TRUE(Inspect(c.folder() + "/avi_mpeg4_mp3.wmv").First(AVMEDIA_TYPE_VIDEO));
    EXPECT_FALSE(FileExists(c.folder() + "/notes.wmv"));
}

TEST(ConvertTool, ExistingOutputsNeedConsent) {
    Converter c("exists");
    const std::string existing = c.folder() + "/audio_only_wav.wmv";
    WriteFile(existing, "keep me");
    Outcome refused = c.Run({"--output-folder", c.folder(), Clip("audio_only_wav")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(ReadAll(existing), "keep me");
    Outcome forced = c.Run({"--yes", "--output-folder", c.folder(), Clip("audio_only_wav")});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(Inspect(existing).First(AVMEDIA_TYPE_AUDIO));
}

TEST(ConvertTool, OutputNeverReplacesTheSource) {
    Converter c("same");
    const std::string src = c.folder() + "/clip.wmv";
    WriteFile(src, ReadAll(Clip("asf_wmv2_wma")));
    const long long before = FileSize(src);
    Outcome o = c.Run({"--yes", "--output-folder", c.folder(), src});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("would replace the source"), std::string::npos);
    EXPECT_EQ(FileSize(src), before);
}

TEST(ConvertTool, CtrlCStopsWithAFinishedFile) {
    Converter c("stop");
    fixturegen::ClipSpec spec;
    spec.format = "avi";
    spec.video.codec = "mpeg4";
    spec.video.width = 640;
    spec.video.height = 480;
    spec.audio.push_back({"pcm_s16le", 48000, 2, 0});
    spec.durationSeconds = 30;
    std::string error;
    const std::string src = c.folder() + "/long.avi";
    ASSERT_TRUE(fixturegen::MakeClip(spec, src, &error)) << error;
    pid_t pid = c.Start({"--profile", "7", "--threads", "1", "--output-folder", c.folder(), src, Clip("avi_mpeg4_mp3")});
    // Interrupted once it is well into writing, however long the machine
    // took to get there.
    bool writing = false;
    for (int i = 0; i < 1200 && !writing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& e : std::filesystem::directory_iterator(c.folder())) {
            std::error_code ignored;
            if (IsOurLeftoverName(e.path().filename().string()) && e.path().extension() != ".lock" &&
                std::filesystem::file_size(e.path(), ignored) > 100000)
                writing = true;
        }
    }
    if (!writing) {
        kill(pid, SIGKILL);
        c.Wait(pid);
    }
    ASSERT_TRUE(writing);
    kill(pid, SIGINT);
    Outcome o = c.Wait(pid);
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_NE(o.out.find("stopped: "), std::string::npos) << o.out;
    MediaReport r = Inspect(c.folder() + "/long.mp4");
    ASSERT_TRUE(r.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(r.DecodeErrors(), 0);
    EXPECT_LT(r.First(AVMEDIA_TYPE_VIDEO)->end, 29.0);
    // The second source was not started.
    EXPECT_FALSE(FileExists(c.folder() + "/avi_mpeg4_mp3.mp4"));
}

TEST(ConvertTool, HelpAndProfileList) {
    Converter c("help");
    Outcome help = c.Run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"--profile", "--set", "--list-profiles", "--output-folder", "--start", "--end", "--yes"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    Outcome list = c.Run({"--list-profiles"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("Zune"), std::string::npos);
    EXPECT_NE(list.out.find("vcodec:"), std::string::npos);
    EXPECT_EQ(c.Run({}).status, 2);
}
