// A small key/value settings file in place of a per-user registry. Keys keep
// the registry's paths, so code written against those names reads the same.
//
// File: $XDG_CONFIG_HOME/corvane/settings.ini, else
// $HOME/.config/corvane/settings.ini; the environment variable
// CORVANE_SETTINGS_FILE or SetSettingsFile() points it elsewhere.
// One "key=value" per line; lines starting with '#' or ';' and lines
// without '=' are ignored; the last line of a key wins. In values a
// backslash escapes a backslash ("\\"), a line feed ("\n") and a carriage
// return ("\r"); keys are written as they are.
//
// Every failure is silent: a read gives no value, a write gives false.
#pragma once

#include <optional>
#include <string>

inline constexpr const char* kOutputFolderKey = "Software\\Tellmark\\Output\\Output Folder";
inline constexpr const char* kVersionKey = "Software\\Tellmark\\General\\Version";
// Codec threads of the window's conversions: a whole number from 1 (one
// thread); absent or unusable, one per processor core.
inline constexpr const char* kThreadsKey = "Software\\Tellmark\\General\\Threads";
// The folder the open dialog last took files from.
inline constexpr const char* kOpenFolderKey = "Software\\Tellmark\\General\\Open Folder";

// The file in use: the one set by SetSettingsFile, else
// CORVANE_SETTINGS_FILE, else the per-user default. Empty when no home
// folder can be found.
std::string SettingsFilePath();

// An empty path goes back to the environment and the default.
void SetSettingsFile(const std::string& path);

// The key's value; nothing when the file or the key is missing or the file
// cannot be read.
std::optional<std::string> ReadSetting(const std::string& key);

// Sets the key, keeping every other line of the file, by writing a
// temporary file beside it and renaming it over the old one. Creates the
// folder when needed. False when the key is empty or holds '=' or a line
// break, when an existing file cannot be read (its other keys would be
// lost), or when the file cannot be written.
bool WriteSetting(const std::string& key, const std::string& value);
