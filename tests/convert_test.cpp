// The command-line converter as a person uses it: several sources, a
// profile or custom choices, refusals, and stopping with Ctrl-C.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include "fixturegen.h"
#include "media_check.h"
#include "media_probe.h"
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

    // How the converter is started, beyond its words.
    struct How {
        std::string folder;        // its working folder; "" for the test's own
        bool stopBlocked = false;  // started with SIGINT blocked, as the first instant is
    };

    pid_t Start(std::vector<std::string> words) { return Start(std::move(words), How{}); }

    pid_t Start(std::vector<std::string> words, const How& how) {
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
        if (!how.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, how.folder.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t mask;
        sigemptyset(&mask);
        if (how.stopBlocked) sigaddset(&mask, SIGINT);
        posix_spawnattr_setsigmask(&attributes, &mask);
        // As from a terminal, however the suite was started: a suite run as
        // a background job ignores SIGINT, and the converter keeps an
        // ignored signal ignored.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    std::string Out() const { return ReadAll(folder_ + "/out.txt"); }
    std::string Err() const { return ReadAll(folder_ + "/err.txt"); }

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
    pid_t pid =
        c.Start({"--profile", "7", "--threads", "1", "--output-folder", c.folder(), src, Clip("avi_mpeg4_mp3")});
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

// A missing output folder is named as missing, and a file as not a folder;
// neither is remembered for later runs.
TEST(ConvertTool, AnOutputFolderThatIsNoFolderIsRefusedWithItsCause) {
    Converter c("nofolder");
    const std::string source = Clip("avi_mpeg4_mp3");
    const Outcome missing = c.Run({"--output-folder", c.folder() + "/not-made", source});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("not-made: No such file or directory"), std::string::npos) << missing.err;
    const std::string file = c.folder() + "/a-file";
    std::ofstream(file) << "x";
    const Outcome notFolder = c.Run({"--output-folder", file, source});
    EXPECT_EQ(notFolder.status, 2);
    EXPECT_NE(notFolder.err.find("a-file is not a folder"), std::string::npos) << notFolder.err;
    EXPECT_FALSE(FileExists(c.folder() + "/not-made"));
}

// Without a profile the check names every shipped profile whose device plays
// the file, or says why the nearest does not.
TEST(ConvertTool, CheckWithoutAProfileFollowsTheShippedProfiles) {
    Converter c("check");
    const std::string source = Clip("avi_mpeg4_mp3");
    Outcome avi = c.Run({"--check", source});
    EXPECT_EQ(avi.status, 1) << avi.out << avi.err;
    EXPECT_NE(avi.out.find("does not fit any device the profiles are for (nearest: "), std::string::npos) << avi.out;
    EXPECT_NE(avi.out.find("an avi file, the profile asks for"), std::string::npos) << avi.out;

    ASSERT_EQ(c.Run({"--profile", "5", "--output-folder", c.folder(), source}).status, 0);
    Outcome phone = c.Run({"--check", c.folder() + "/avi_mpeg4_mp3.mp4"});
    EXPECT_EQ(phone.status, 0) << phone.out << phone.err;
    EXPECT_NE(phone.out.find("fits the devices of:"), std::string::npos) << phone.out;
    EXPECT_NE(phone.out.find("Phone - H.264 MP4 640x360"), std::string::npos) << phone.out;
    EXPECT_NE(phone.out.find("Phone - H.264 MP4 1920x1080"), std::string::npos) << phone.out;
    EXPECT_EQ(phone.out.find("Zune - H.264 Baseline"), std::string::npos) << "Main is beyond the Zune: " << phone.out;
}

// ---- Ctrl-C at any moment ----

namespace {

// A source long enough that converting it for a 720p device takes a good
// while on any machine: a stop always comes before its end.
std::string LongSource() { return Clip("avi_mpeg4_pcm_60s"); }
constexpr double kLongSeconds = 60;

// True once `ready` holds; false when the process ended first. The bound
// only keeps a broken build from hanging the suite.
bool WaitFor(pid_t pid, const std::function<bool()>& ready) {
    for (int i = 0; i < 60000; ++i) {
        if (ready()) return true;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Bytes in the hidden file a run writes before it takes its name.
long long Writing(const std::string& folder) {
    long long most = 0;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(".corvane-", 0) == 0 && name.find(".part.") != std::string::npos)
            most = std::max(most, FileSize(folder + "/" + name));
    }
    closedir(dir);
    return most;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = readdir(dir))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// What a stopped call said and left: exit 130, and either nothing at all or
// a whole file whose length is the one told.
void ExpectATrueStop(const Outcome& o, const std::string& outFolder, const std::string& expectedName = "") {
    EXPECT_EQ(o.status, 130) << o.out << o.err;
    if (o.out.find("  stopped: nothing was written\n") != std::string::npos) {
        EXPECT_TRUE(Entries(outFolder).empty()) << "no file, not even a hidden one";
        return;
    }
    std::smatch m;
    const std::regex told("  stopped: (.+) keeps the first ([0-9.]+) s");
    ASSERT_TRUE(std::regex_search(o.out, m, told)) << o.out << o.err;
    const std::string kept = m[1];
    if (!expectedName.empty()) {
        EXPECT_EQ(kept, expectedName);
    }
    const MediaReport r = Inspect(kept);
    ASSERT_TRUE(r.opened) << kept;
    EXPECT_EQ(r.DecodeErrors(), 0);
    double length = 0;
    for (const auto& s : r.streams) length = std::max(length, s.end);
    EXPECT_NEAR(std::stod(m[2]), length, 0.05) << "the length told is the kept file's own";
    EXPECT_LT(length, kLongSeconds - 5) << "never a whole conversion";
}

enum class SignalMoment { Immediately, AtTheSourceLine, AtTheFirstProgressLine, MidRun };

struct SignalCase {
    const char* name;
    SignalMoment moment;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class ConvertStopTest : public ::testing::TestWithParam<SignalCase> {};

}  // namespace

TEST_P(ConvertStopTest, CtrlCAtAnyMomentStopsWithATrueAccount) {
    const SignalCase& c = GetParam();
    Converter conv(std::string("sigint-") + c.name);
    const std::string out = conv.folder() + "/out";
    mkdir(out.c_str(), 0755);
    const std::string source = LongSource();
    Converter::How how;
    // The signal is sent before the program can have done anything; it is
    // held until the program handles it, as on a terminal an instant later.
    how.stopBlocked = c.moment == SignalMoment::Immediately;
    const pid_t pid =
        conv.Start({"--profile", "7", "--threads", "1", "--output-folder", out, source, Clip("avi_mpeg4_mp3")}, how);
    switch (c.moment) {
        case SignalMoment::Immediately:
            break;
        case SignalMoment::AtTheSourceLine:
            ASSERT_TRUE(WaitFor(pid, [&] { return conv.Out().find(source + "\n") != std::string::npos; }));
            break;
        case SignalMoment::AtTheFirstProgressLine:
            ASSERT_TRUE(WaitFor(pid, [&] { return conv.Err().find(" passed ") != std::string::npos; }));
            break;
        case SignalMoment::MidRun:
            ASSERT_TRUE(WaitFor(pid, [&] { return Writing(out) > 300000; }));
            break;
    }
    kill(pid, SIGINT);
    const Outcome o = conv.Wait(pid);
    ExpectATrueStop(o, out);
    if (c.moment == SignalMoment::Immediately) {
        EXPECT_NE(o.out.find("stopped: nothing was written"), std::string::npos) << o.out;
    }
    if (c.moment == SignalMoment::MidRun) {
        EXPECT_NE(o.out.find("keeps the first"), std::string::npos) << o.out;
    }
    EXPECT_EQ(o.out.find("converted:"), std::string::npos) << o.out;
    EXPECT_FALSE(FileExists(out + "/avi_mpeg4_mp3.mp4")) << "the next source is not started";
}

INSTANTIATE_TEST_SUITE_P(Moments, ConvertStopTest,
                         ::testing::Values(SignalCase{"Immediately", SignalMoment::Immediately},
                                           SignalCase{"AtTheSourceLine", SignalMoment::AtTheSourceLine},
                                           SignalCase{"AtTheFirstProgressLine", SignalMoment::AtTheFirstProgressLine},
                                           SignalCase{"MidRun", SignalMoment::MidRun}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A second Ctrl-C while the first one's shorter file is being finished
// only repeats the note: the file the first one promised is kept.
TEST(ConvertStop, ASecondCtrlCKeepsTheShorterFile) {
    const std::string note = "corvane-convert: stopping; the shorter file is being finished\n";
    for (int attempt = 0; attempt < 3; ++attempt) {
        Converter conv("second-" + std::to_string(attempt));
        const std::string out = conv.folder() + "/out";
        mkdir(out.c_str(), 0755);
        const pid_t pid = conv.Start({"--profile", "7", "--threads", "1", "--output-folder", out, LongSource()});
        ASSERT_TRUE(WaitFor(pid, [&] { return Writing(out) > 300000; }));
        kill(pid, SIGINT);
        ASSERT_TRUE(WaitFor(pid, [&] { return conv.Err().find(note) != std::string::npos; })) << conv.Err();
        // Held still while the second signal is sent, so that it surely
        // reaches the program while it finishes the first one's file.
        kill(pid, SIGSTOP);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        if (!WIFSTOPPED(status)) continue;  // it was done before the second could come: again
        kill(pid, SIGINT);
        kill(pid, SIGCONT);
        const Outcome o = conv.Wait(pid);
        ExpectATrueStop(o, out);
        const std::string err = o.err;
        size_t notes = 0;
        for (size_t at = err.find(note); at != std::string::npos; at = err.find(note, at + 1)) ++notes;
        EXPECT_EQ(notes, 2u) << err;
        return;
    }
    FAIL() << "the program never outlived its first stop long enough for a second";
}

// A --yes rerun over a good file, stopped part way: the good file stays as
// it was and the shorter one is saved beside it, and the call says so.
TEST(ConvertStop, AStoppedReplacementLeavesTheGoodFile) {
    Converter conv("stopped-replace");
    const std::string out = conv.folder() + "/out";
    mkdir(out.c_str(), 0755);
    const std::string source = conv.folder() + "/film.avi";
    ASSERT_EQ(symlink(LongSource().c_str(), source.c_str()), 0);
    const Outcome good = conv.Run({"--profile", "2", "--threads", "1", "--end", "3", "--output-folder", out, source});
    ASSERT_EQ(good.status, 0) << good.err;
    const std::string before = ReadAll(out + "/film.mp4");
    ASSERT_FALSE(before.empty());

    const pid_t pid = conv.Start({"--yes", "--profile", "7", "--threads", "1", "--output-folder", out, source});
    ASSERT_TRUE(WaitFor(pid, [&] { return Writing(out) > 300000; }));
    kill(pid, SIGINT);
    const Outcome o = conv.Wait(pid);
    ExpectATrueStop(o, out, out + "/film (2).mp4");
    EXPECT_NE(o.out.find("; " + out + "/film.mp4 is left as it was\n"), std::string::npos) << o.out;
    EXPECT_EQ(ReadAll(out + "/film.mp4"), before) << "the good file is untouched";
    EXPECT_EQ(Entries(out), (std::vector<std::string>{"film (2).mp4", "film.mp4"}));
}

// ---- paths that look like options or protocols ----

namespace {

struct PathCase {
    const char* name;
    std::string folder;  // relative to the working folder
    std::string source;  // a file name in the working folder
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathWordsTest : public ::testing::TestWithParam<PathCase> {};

}  // namespace

TEST_P(PathWordsTest, EveryPathIsAFileWhateverItsFirstCharacterOrColons) {
    const PathCase& c = GetParam();
    Converter conv(std::string("paths-") + c.name);
    const std::string work = conv.folder();
    ASSERT_EQ(mkdir((work + "/" + c.folder).c_str(), 0755), 0);
    WriteFile(work + "/" + c.source, ReadAll(Clip("avi_mpeg4_mp3")));
    Converter::How how;
    how.folder = work;
    // "--" ends the options, as a person names a file that begins with '-'.
    const Outcome o = conv.Wait(conv.Start({"--profile", "2", "--output-folder", c.folder, "--", c.source}, how));
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const std::string base = c.source.substr(0, c.source.rfind('.'));
    // What the person sees is the path as given, with nothing added.
    EXPECT_NE(o.out.find("  converted: " + c.folder + "/" + base + ".mp4 ("), std::string::npos) << o.out;
    const MediaReport r = Inspect(work + "/" + c.folder + "/" + base + ".mp4");
    ASSERT_TRUE(r.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(r.DecodeErrors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, PathWordsTest,
                         ::testing::Values(PathCase{"FolderLikeAnOption", "-out", "clip.avi"},
                                           PathCase{"FolderLikeAProtocol", "out:x", "clip.avi"},
                                           PathCase{"SourceLikeAnOption", "out", "-clip.avi"},
                                           PathCase{"SourceLikeAProtocol", "out", "a:b.avi"},
                                           PathCase{"SourceLikeAFileUrl", "out", "file:c.avi"},
                                           PathCase{"Both", "-o:ut", "-a:b.avi"}),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// ---- a length that cannot be measured ----

TEST(ConvertTool, EndHoldsWhenTheLengthCannotBeMeasured) {
    Converter c("unmeasured");
    fixturegen::ClipSpec spec;
    spec.format = "h264";  // a raw stream: no container, no timestamps
    spec.video.codec = "libx264";
    spec.durationSeconds = 4.0;
    const std::string src = c.folder() + "/raw.h264";
    std::string error;
    ASSERT_TRUE(fixturegen::MakeClip(spec, src, &error)) << error;
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(src, &info));
    ASSERT_FALSE(info.lengthMeasured);
    const Outcome o = c.Run({"--profile", "2", "--end", "1.5", "--output-folder", c.folder(), src});
    ASSERT_EQ(o.status, 0) << o.err;
    const MediaReport r = Inspect(c.folder() + "/raw.mp4");
    ASSERT_TRUE(r.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_NEAR(r.First(AVMEDIA_TYPE_VIDEO)->end - r.First(AVMEDIA_TYPE_VIDEO)->start, 1.5, 0.1);
    EXPECT_NE(o.out.find("converted: " + c.folder() + "/raw.mp4 (1.5"), std::string::npos) << o.out;
}

// ---- causes as the person reads them ----

TEST(ConvertStop, AnOutputFolderRemovedDuringTheRunIsNamed) {
    Converter conv("removed");
    const std::string out = conv.folder() + "/out";
    mkdir(out.c_str(), 0755);
    const pid_t pid =
        conv.Start({"--profile", "2", "--threads", "1", "--end", "20", "--output-folder", out, LongSource()});
    ASSERT_TRUE(WaitFor(pid, [&] { return Writing(out) > 100000; }));
    std::filesystem::remove_all(out);
    const Outcome o = conv.Wait(pid);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("  error: " + LongSource() + ": " + out + ": No such file or directory\n"), std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("Qavg"), std::string::npos) << o.err;
}

// Two calls whose sources share a base name, into one folder, without
// --yes: the second reaches its name only after the first call finished a
// file there. The slow call's source is a pipe at first, held until the
// quick call is done, then the file itself for every later look.
// Neither replaces the other's file.
TEST(ConvertTool, TwoCallsOnOneNameWithoutYesKeepBothFiles) {
    Converter slow("race-slow"), quick("race-quick");
    const std::string out = slow.folder() + "/out";
    mkdir(out.c_str(), 0755);
    mkdir((slow.folder() + "/a").c_str(), 0755);
    mkdir((quick.folder() + "/b").c_str(), 0755);
    const std::string source = slow.folder() + "/a/clip.mpg";
    ASSERT_EQ(mkfifo(source.c_str(), 0644), 0);
    const std::string quickSource = quick.folder() + "/b/clip.avi";
    WriteFile(quickSource, ReadAll(Clip("avi_mpeg4_mp3")));

    const pid_t first = slow.Start({"--profile", "2", "--threads", "1", "--output-folder", out, source});
    // A reader on the pipe: the call looked for the name, found none, and
    // is probing its source.
    int pipe = -1;
    ASSERT_TRUE(WaitFor(first, [&] {
        pipe = open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return pipe >= 0;
    }));
    const Outcome second = quick.Run({"--profile", "2", "--threads", "1", "--output-folder", out, quickSource});
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string quickBytes = ReadAll(out + "/clip.mp4");

    // Later opens find the file; the open pipe gets the same bytes once.
    const std::string bytes = ReadAll(Clip("mpeg_ps"));
    WriteFile(slow.folder() + "/a/.clip.mpg", bytes);
    ASSERT_EQ(rename((slow.folder() + "/a/.clip.mpg").c_str(), source.c_str()), 0);
    signal(SIGPIPE, SIG_IGN);
    fcntl(pipe, F_SETFL, 0);
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(pipe, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;  // the probe read what it needed and closed
        at += static_cast<size_t>(n);
    }
    close(pipe);
    signal(SIGPIPE, SIG_DFL);
    const Outcome slowOutcome = slow.Wait(first);

    ASSERT_EQ(slowOutcome.status, 0) << slowOutcome.out << slowOutcome.err;
    EXPECT_EQ(ReadAll(out + "/clip.mp4"), quickBytes) << "the file the other call finished is not replaced";
    EXPECT_NE(slowOutcome.out.find("this one is " + out + "/clip (2).mp4"), std::string::npos) << slowOutcome.out;
    for (const char* name : {"/clip.mp4", "/clip (2).mp4"}) {
        const MediaReport r = Inspect(out + name);
        ASSERT_TRUE(r.First(AVMEDIA_TYPE_VIDEO)) << name;
        EXPECT_EQ(r.DecodeErrors(), 0) << name;
    }
}
