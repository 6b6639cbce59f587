/*
 * Holds the process-wide output parameters and the output folder. The parameters take their
 * start-up and reset values from the rows of the settings table through SetFromText. The folder
 * comes from the settings store, else from the desktop's user-dirs.dirs file if the folder named
 * there exists, else it is the home folder.
 */
#include "output_settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "settings_store.h"
#include "settings_table.h"

std::string output_folder;

// The numeric members have no initialisers, so a new one needs a table row to get a start value.
OutputSettings::OutputSettings() {
    for (const SettingRow& row : SettingsTable()) SetFromText(row, row.startUp, *this);
}

// A row without a reset text is passed over, and its field keeps the current value.
void OutputSettings::reset() {
    for (const SettingRow& row : SettingsTable())
        if (row.reset) SetFromText(row, row.reset, *this);
}

OutputSettings& outputSettings() {
    static OutputSettings settings;
    return settings;
}

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    // The root stands in as a last resort, so the result is never empty and paths can be built on
    // it.
    return "/";
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of one user-dirs.dirs line: a double-quoted shell word with
// backslash escapes, or a bare word.
std::string ShellWord(const std::string& text) {
    std::string out;
    if (text.empty() || text[0] != '"') {
        // Without a blank, end is npos and substr returns the whole text.
        size_t end = text.find_first_of(" \t\r");
        return text.substr(0, end);
    }
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') break;
        // The character after a backslash is taken literally, so an escaped quote does not end the
        // word.
        if (c == '\\' && i + 1 < text.size()) c = text[++i];
        out += c;
    }
    return out;
}

// Only absolute paths and paths below $HOME are valid there; others are
// skipped, as desktop libraries do.
std::string VideosFolder(const std::string& home) {
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs", std::ios::binary);
    if (!in) return "";
    std::string found;
    std::string line;
    const std::string key = "XDG_VIDEOS_DIR";
    while (std::getline(in, line)) {
        size_t p = line.find_first_not_of(" \t");
        // This compares only the start of the name; the check for '=' below turns away longer
        // names such as XDG_VIDEOS_DIRS.
        if (p == std::string::npos || line.compare(p, key.size(), key) != 0) continue;
        p = line.find_first_not_of(" \t", p + key.size());
        if (p == std::string::npos || line[p] != '=') continue;
        p = line.find_first_not_of(" \t", p + 1);
        std::string value = p == std::string::npos ? "" : ShellWord(line.substr(p));
        std::string rest;
        if (value.rfind("${HOME}", 0) == 0)
            rest = value.substr(7);
        else if (value.rfind("$HOME", 0) == 0)
            rest = value.substr(5);
        else if (!value.empty() && value[0] == '/') {
            // The search goes on after a match, so the last valid line wins.
            found = value;
            continue;
        } else {
            continue;
        }
        // What follows the variable must be empty or start with a slash. With home /home/u,
        // "$HOME/Videos" leaves "/Videos" and gives /home/u/Videos, while "$HOMEX/a" leaves "X/a"
        // and is skipped because it names another variable.
        if (!rest.empty() && rest[0] != '/') continue;
        found = home + rest;
    }
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    return found;
}

}  // namespace

std::string default_output_folder() {
    const std::string home = HomeFolder();
    std::string videos = VideosFolder(home);
    // An empty result, from a missing file or no valid line, fails this test too and leads to the
    // home folder.
    if (IsFolder(videos)) return videos;
    return home;
}

void load_output_folder() {
    std::optional<std::string> stored = ReadSetting(kOutputFolderKey);
    output_folder = stored && !stored->empty() ? *stored : default_output_folder();
}

bool store_output_folder(const std::string& folder) {
    if (folder.empty()) return false;
    // Memory is updated before the store, so the choice holds for this run even if writing fails.
    output_folder = folder;
    return WriteSetting(kOutputFolderKey, folder);
}
