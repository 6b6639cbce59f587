/*
 * Checks the start-up and reset values of the settings record, and how the output folder is
 * chosen, loaded and stored. Records are compared as the text Describe makes of them, so one
 * string mismatch shows whichever field differs. The folder tests first point the store at a
 * settings file in a scratch folder with SetSettingsFile, then act on the global output_folder
 * through load_output_folder and store_output_folder. Both the store path and output_folder are
 * shared by the whole process, so each of these tests sets the path back to empty at its end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "output_settings.h"
#include "profiles_test_util.h"
#include "settings_store.h"

using profilestest::Describe;
using profilestest::ScopedEnv;
using profilestest::WriteFile;

namespace {

TEST(OutputSettingsTest, StartUpDefaults) {
    EXPECT_EQ(Describe(OutputSettings()),
              "video_codec=wmv2\nwidth=320\nheight=240\nframe_rate=25\nvideo_bitrate=512\naspect=Original\n"
              "audio_channels=2\naudio_codec=wmav2\naudio_bitrate=128\nsample_rate=48000\nvolume=256\nformat=wmv\n"
              "target=\nauthor=\nalbum=\ncomment=\nyear=\ntrack=\nbitexact=-1\nlevel=-1\ncoder=-1\n"
              "bitrate_tolerance=-1\nbuffer_size=-1\nmax_rate=-1\ngop_size=-1\nno_video=-1\n"
              "fit=pad\nmax_frame_rate=60\nvideo_profile=\nshutdown_when_done=0\nadd_to_itunes=0\n");
    // The shared record must still hold the start-up values here, so a test that runs earlier in
    // the same process must not leave changes in it.
    EXPECT_EQ(Describe(outputSettings()), Describe(OutputSettings()));
    // Both calls must refer to one object, or changes made through one call would be lost to the
    // next.
    EXPECT_EQ(&outputSettings(), &outputSettings());
}

// Reset is not a return to the start-up values: texts become empty and sizes and rates 0, while
// the optional numbers from bitexact to no_video go back to -1. The two check states are set to 1
// beforehand and must still be 1 afterwards.
TEST(OutputSettingsTest, ResetClearsEverythingButTheCheckStates) {
    OutputSettings s;
    s.target = "vcd";
    s.author = "a";
    s.album = "b";
    s.comment = "c";
    s.year = "2008";
    s.track = "1";
    s.bitexact = 1;
    s.level = 30;
    s.coder = 1;
    s.bitrate_tolerance = 1;
    s.buffer_size = 1;
    s.max_rate = 1;
    s.gop_size = 1;
    s.no_video = 1;
    s.video_profile = "high";
    s.shutdown_when_done = 1;
    s.add_to_itunes = 1;
    s.reset();
    EXPECT_EQ(Describe(s),
              "video_codec=\nwidth=0\nheight=0\nframe_rate=0\nvideo_bitrate=0\naspect=\n"
              "audio_channels=0\naudio_codec=\naudio_bitrate=0\nsample_rate=0\nvolume=0\nformat=\n"
              "target=\nauthor=\nalbum=\ncomment=\nyear=\ntrack=\nbitexact=-1\nlevel=-1\ncoder=-1\n"
              "bitrate_tolerance=-1\nbuffer_size=-1\nmax_rate=-1\ngop_size=-1\nno_video=-1\n"
              "fit=\nmax_frame_rate=0\nvideo_profile=\nshutdown_when_done=1\nadd_to_itunes=1\n");
}

// A home folder, a config folder and a store of the test's own.
struct OutputFolderCase {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    const char* stored;       // nullptr: no value in the store
    const char* user_dirs;    // nullptr: no user-dirs.dirs file
    const char* make_folder;  // below HOME, made before loading; nullptr: none
    bool config_home;         // user-dirs.dirs under XDG_CONFIG_HOME instead of HOME/.config
    const char* expected;     // "$HOME" is replaced by the test's home folder
};

// Googletest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const OutputFolderCase& c, std::ostream* os) { *os << c.name; }

class OutputFolderTest : public testing::TestWithParam<OutputFolderCase> {};

// Replaces "$HOME" only at the start: substr(5) skips its five characters, so "$HOME/Videos"
// becomes home + "/Videos", while "/media/out" comes back unchanged.
std::string ExpandHome(const std::string& text, const std::string& home) {
    return text.rfind("$HOME", 0) == 0 ? home + text.substr(5) : text;
}

TEST_P(OutputFolderTest, LoadsStoredFolderElseVideosElseHome) {
    const OutputFolderCase& c = GetParam();
    const std::string base = profilestest::NewFolder("home");
    const std::string home = base + "/home";
    const std::string config = c.config_home ? base + "/config" : home + "/.config";
    std::filesystem::create_directories(config);
    ScopedEnv homeEnv("HOME", home.c_str());
    ScopedEnv configEnv("XDG_CONFIG_HOME", c.config_home ? config.c_str() : nullptr);
    if (c.user_dirs) WriteFile(config + "/user-dirs.dirs", c.user_dirs);
    if (c.make_folder) std::filesystem::create_directories(home + "/" + c.make_folder);
    SetSettingsFile(base + "/settings.ini");
    if (c.stored) {
        // If the value cannot be written, the case would test the fallback instead, so it stops
        // here.
        ASSERT_TRUE(WriteSetting(kOutputFolderKey, c.stored));
    }

    // No case expects this value, so a load that leaves the folder untouched fails the check.
    output_folder = "before";
    load_output_folder();
    EXPECT_EQ(output_folder, ExpandHome(c.expected, home));
    SetSettingsFile("");
}

// A stored, non-empty value wins. Next comes the videos folder, which must be an absolute or
// home-based path and must exist; otherwise home is used. In QuotedSpacesAndEscapes the
// backslashes before the inner quotes and the closing slash are both gone from the expected
// folder.
INSTANTIATE_TEST_SUITE_P(
    All, OutputFolderTest,
    testing::Values(
        OutputFolderCase{"StoredFolderWins", "/media/out", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", "Videos", false,
                         "/media/out"},
        OutputFolderCase{"EmptyStoredValueFallsBack", "", nullptr, nullptr, false, "$HOME"},
        OutputFolderCase{"VideosFolder", nullptr,
                         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                         "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
                         "Videos", false, "$HOME/Videos"},
        OutputFolderCase{"VideosFolderMissing", nullptr, "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", nullptr, false,
                         "$HOME"},
        OutputFolderCase{"NoUserDirsFile", nullptr, nullptr, "Videos", false, "$HOME"},
        OutputFolderCase{"ConfigHomeIsUsed", nullptr, "XDG_VIDEOS_DIR=\"$HOME/Films\"\n", "Films", true,
                         "$HOME/Films"},
        OutputFolderCase{"QuotedSpacesAndEscapes", nullptr, "XDG_VIDEOS_DIR=\"$HOME/My \\\"Clips\\\"/\"\n",
                         "My \"Clips\"", false, "$HOME/My \"Clips\""},
        OutputFolderCase{"BracedHome", nullptr, "  XDG_VIDEOS_DIR = \"${HOME}/V\"\n", "V", false, "$HOME/V"},
        OutputFolderCase{"AbsolutePath", nullptr, "XDG_VIDEOS_DIR=\"/\"\n", nullptr, false, "/"},
        OutputFolderCase{"RelativePathIsIgnored", nullptr, "XDG_VIDEOS_DIR=\"Videos\"\n", "Videos", false, "$HOME"},
        OutputFolderCase{"LastLineWins", nullptr, "XDG_VIDEOS_DIR=\"$HOME/A\"\nXDG_VIDEOS_DIR=\"$HOME/B\"\n", "B",
                         false, "$HOME/B"},
        OutputFolderCase{"OtherKeysOnly", nullptr, "XDG_VIDEOS_DIRX=\"$HOME/V\"\nXDG_MUSIC_DIR=\"$HOME/V\"\n", "V",
                         false, "$HOME"}),
    [](const testing::TestParamInfo<OutputFolderCase>& info) { return std::string(info.param.name); });

TEST(OutputFolderStoreTest, BrowseStoresAtOnceAndKeepsTheFolderWhenTheStoreFails) {
    const std::string base = profilestest::NewFolder("browse");
    SetSettingsFile(base + "/settings.ini");
    output_folder = "/start";
    // An empty choice is refused before anything changes: the folder keeps its value and the store
    // gets no entry.
    EXPECT_FALSE(store_output_folder(""));
    EXPECT_EQ(output_folder, "/start");
    EXPECT_FALSE(ReadSetting(kOutputFolderKey).has_value());

    EXPECT_TRUE(store_output_folder("/picked/folder"));
    EXPECT_EQ(output_folder, "/picked/folder");
    EXPECT_EQ(ReadSetting(kOutputFolderKey), "/picked/folder");
    // Emptied so that the folder can only come back from the store.
    output_folder.clear();
    load_output_folder();
    EXPECT_EQ(output_folder, "/picked/folder");

    // A plain file stands where the settings file's folder would have to be, so nothing can be
    // created below it and the write fails.
    WriteFile(base + "/plain", "x");
    SetSettingsFile(base + "/plain/settings.ini");
    EXPECT_FALSE(store_output_folder("/another"));
    // The choice still holds in memory although it could not be stored.
    EXPECT_EQ(output_folder, "/another");
    SetSettingsFile("");
}

// A directory takes the place of the settings file, so it cannot be read as one. Loading must then
// go on as if no value were stored and end at home.
TEST(OutputFolderStoreTest, UnreadableStoreFallsBackSilently) {
    const std::string base = profilestest::NewFolder("unreadable");
    std::filesystem::create_directories(base + "/settings.ini");
    SetSettingsFile(base + "/settings.ini");
    ScopedEnv home("HOME", base.c_str());
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    load_output_folder();
    EXPECT_EQ(output_folder, base);
    SetSettingsFile("");
}

}  // namespace
