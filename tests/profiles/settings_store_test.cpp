/*
 * Checks the store that keeps settings as key=value lines in a text file, through its public
 * functions and the file's raw bytes. The fixture gives each test a new folder, so a test starts
 * without a file and can spoil its own paths freely. The cases cover reading back, rewriting a
 * file edited by hand, refused keys and failing file access. The last test covers how the path is
 * chosen, and so works without the fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "profiles_test_util.h"
#include "settings_store.h"

using profilestest::ReadFile;
using profilestest::ScopedEnv;
using profilestest::WriteFile;

namespace {

// Points the store at a file of its own for one test.
class SettingsStoreTest : public testing::Test {
protected:
    void SetUp() override {
        folder = profilestest::NewFolder("store");
        file = folder + "/settings.ini";
        SetSettingsFile(file);
    }
    // The chosen file is process-wide state; left in place, it would carry over into the next
    // test.
    void TearDown() override { SetSettingsFile(""); }
    std::string folder;
    std::string file;
};

TEST_F(SettingsStoreTest, MissingFileOrKeyGivesNoValue) {
    EXPECT_FALSE(ReadSetting(kOutputFolderKey).has_value());
    WriteFile(file, "Software\\Tellmark\\General\\Version=2.1\n");
    EXPECT_FALSE(ReadSetting(kOutputFolderKey).has_value());
    EXPECT_EQ(ReadSetting(kVersionKey), "2.1");
}

class StoreRoundTripTest : public SettingsStoreTest, public testing::WithParamInterface<std::string> {};

TEST_P(StoreRoundTripTest, ValueReadsBackUnchanged) {
    ASSERT_TRUE(WriteSetting(kOutputFolderKey, GetParam()));
    EXPECT_EQ(ReadSetting(kOutputFolderKey), GetParam());
    // The second write must replace the first. Appending a digit also tests values that end in a
    // backslash: "D:\" becomes "D:\2", which must not be read as an escape.
    EXPECT_TRUE(WriteSetting(kOutputFolderKey, GetParam() + "2"));
    EXPECT_EQ(ReadSetting(kOutputFolderKey), GetParam() + "2");
    // One line per key, whatever the value holds.
    const std::string content = ReadFile(file);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1) << content;
}

INSTANTIATE_TEST_SUITE_P(All, StoreRoundTripTest,
                         testing::Values("/home/user/Videos", "", "  spaces around  ", "line\nbreak\r\nand return",
                                         "back\\slash\\n not a break\\", "a=b=c", "#not a comment", "D:\\",
                                         "ünïcødé 日本", std::string(4000, 'p')));

TEST_F(SettingsStoreTest, WritingKeepsOtherLinesAndCollapsesRepeats) {
    WriteFile(file,
              "# Corvane\n"
              "; note\n"
              "Software\\Tellmark\\Output\\Output Folder=/old\n"
              "free text\n"
              "Software\\Tellmark\\General\\Version=1.00\n"
              "Software\\Tellmark\\Output\\Output Folder=/older\n");
    // Reading takes the last repeat, so a write has to remove the later ones; otherwise "/older"
    // would still win over the new value.
    EXPECT_EQ(ReadSetting(kOutputFolderKey), "/older");  // the last one counts
    ASSERT_TRUE(WriteSetting(kOutputFolderKey, "/new"));
    // The new value takes the place of the first repeat. Comments, free text and other keys keep
    // their order.
    EXPECT_EQ(ReadFile(file),
              "# Corvane\n"
              "; note\n"
              "Software\\Tellmark\\Output\\Output Folder=/new\n"
              "free text\n"
              "Software\\Tellmark\\General\\Version=1.00\n");
    ASSERT_TRUE(WriteSetting("Other", "x"));
    EXPECT_EQ(ReadSetting("Other"), "x");
    EXPECT_EQ(ReadSetting(kVersionKey), "1.00");
}

TEST_F(SettingsStoreTest, HandEditedFilesRead) {
    // Covers spaces around the key, CRLF line ends, and a last line with no line end that stops on
    // a lone backslash.
    WriteFile(file, "  Software\\Tellmark\\General\\Version =3.0\r\nK=C:\\temp\\dir\r\nK2=unfinished\\");
    EXPECT_EQ(ReadSetting(kVersionKey), "3.0");
    EXPECT_EQ(ReadSetting("K"), "C:\\temp\\dir");  // unknown escapes stay as written
    EXPECT_EQ(ReadSetting("K2"), "unfinished\\");
}

TEST_F(SettingsStoreTest, KeysThatCannotBeStoredAreRefused) {
    // Each of these would be ambiguous in a line: an equals sign ends the key, a break ends the
    // line, and leading spaces are dropped on reading.
    for (const std::string key : {"", "a=b", "line\nbreak", " padded", "ret\r"}) {
        EXPECT_FALSE(WriteSetting(key, "v")) << key;
    }
    // A refused key must not even create the file.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SettingsStoreTest, WritesCreateTheFolderAndLeaveNoTemporaryFiles) {
    const std::string nested = folder + "/a/b/settings.ini";
    SetSettingsFile(nested);
    ASSERT_TRUE(WriteSetting(kOutputFolderKey, "/x"));
    EXPECT_EQ(ReadSetting(kOutputFolderKey), "/x");
    ASSERT_TRUE(WriteSetting(kOutputFolderKey, "/y"));
    // The second write replaces an existing file. Counting the entries afterwards shows that no
    // helper file stays beside it.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder + "/a/b")) {
        ++entries;
        EXPECT_EQ(e.path().filename(), "settings.ini");
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(SettingsStoreTest, UnreadableStoreGivesNoValueAndRefusesWrites) {
    std::filesystem::create_directory(file);  // a folder where the file should be
    EXPECT_FALSE(ReadSetting(kOutputFolderKey).has_value());
    EXPECT_FALSE(WriteSetting(kOutputFolderKey, "/x"));
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

// A regular file stands where a parent folder is needed, so the folder cannot be created. This
// holds for the superuser too, unlike the permission test below.
TEST_F(SettingsStoreTest, StoreBelowAFileCannotBeWritten) {
    WriteFile(folder + "/plain", "x");
    SetSettingsFile(folder + "/plain/settings.ini");
    EXPECT_FALSE(ReadSetting(kOutputFolderKey).has_value());
    EXPECT_FALSE(WriteSetting(kOutputFolderKey, "/x"));
}

TEST_F(SettingsStoreTest, ReadOnlyFolderOrFileFailsSilently) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    ASSERT_TRUE(WriteSetting(kOutputFolderKey, "/kept"));
    // The file itself is still writable here, but a write needs the folder as well. The failed
    // attempt must leave the old value readable.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    EXPECT_FALSE(WriteSetting(kOutputFolderKey, "/lost"));
    EXPECT_EQ(ReadSetting(kOutputFolderKey), "/kept");
    // Opens the folder again so that only the file's own mode stands in the way next.
    chmod(folder.c_str(), 0755);
    ASSERT_EQ(chmod(file.c_str(), 0000), 0);
    EXPECT_FALSE(ReadSetting(kOutputFolderKey).has_value());
    // The folder would now allow the file to be replaced, but its other lines cannot be read and
    // would be lost, so the write must fail.
    EXPECT_FALSE(WriteSetting(kOutputFolderKey, "/lost"));
    chmod(file.c_str(), 0644);
    EXPECT_EQ(ReadSetting(kOutputFolderKey), "/kept");
}

TEST(SettingsFilePathTest, SetterThenEnvironmentThenPerUserDefault) {
    SetSettingsFile("");
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv file("CORVANE_SETTINGS_FILE", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(SettingsFilePath(), "/home/someone/.config/corvane/settings.ini");
        // A relative XDG_CONFIG_HOME is ignored and the default below HOME stays. The guards stack
        // and are undone in reverse order at the end of the block.
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(SettingsFilePath(), "/home/someone/.config/corvane/settings.ini");
        ScopedEnv absolute("XDG_CONFIG_HOME", "/etc/xdg-user");
        EXPECT_EQ(SettingsFilePath(), "/etc/xdg-user/corvane/settings.ini");
    }
    // Set only after the block, because this variable overrides the per-user paths checked there.
    ScopedEnv file("CORVANE_SETTINGS_FILE", "/tmp/elsewhere.ini");
    EXPECT_EQ(SettingsFilePath(), "/tmp/elsewhere.ini");
    SetSettingsFile("/tmp/set.ini");
    EXPECT_EQ(SettingsFilePath(), "/tmp/set.ini");
    SetSettingsFile("");
    // Once the setter's path is lifted the environment counts again, so the path is worked out
    // anew and not remembered.
    EXPECT_EQ(SettingsFilePath(), "/tmp/elsewhere.ini");
}

}  // namespace
