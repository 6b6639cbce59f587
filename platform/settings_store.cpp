/*
 * Keeps string settings in a text file that is read anew on each call; only the override path
 * stays in memory. ReadSetting and WriteSetting both find the file through SettingsFilePath, split
 * it with ReadLines and recognise entries with LineKey, so they agree on what counts as a key. A
 * write rebuilds the whole text from the lines read and hands it to ReplaceFile.
 */
#include "settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// A static inside the function is built on first use, so the path can be set or read even while
// other globals are still being initialised.
std::string& OverridePath() {
    static std::string path;
    return path;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "";
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Line breaks would end the entry early, and the backslash has to be doubled as well: C:\new
// stored as it stands would read back with a line feed in place of \n.
std::string Escape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// An unknown escape is kept as written, so a hand-edited path with single
// backslashes still reads back.
std::string Unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is copied like an ordinary
        // character.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char n = text[i + 1];
        if (n == '\\') out += '\\';
        else if (n == 'n') out += '\n';
        else if (n == 'r') out += '\r';
        else {
            // Only the backslash is written and the index stays on it, so the next pass copies the
            // following character: D:\video comes back unchanged.
            out += '\\';
            continue;
        }
        ++i;
    }
    return out;
}

// Missing lets a writer start a new file, while Failed has to stop it.
enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadLines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    if (path.empty()) return ReadResult::Missing;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Failed;
    std::string content;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    // The error flag has to be read before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return ReadResult::Failed;
    size_t start = 0;
    while (start < content.size()) {
        // The last line may lack its line feed. A line feed at the end of the file adds no empty
        // line, so repeated writes do not make the file grow.
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return ReadResult::Ok;
}

// The key of a "key=value" line, or nothing for comments and other text.
std::optional<std::string> LineKey(const std::string& line, size_t* equals) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') return std::nullopt;
    // The position is taken in the untrimmed line because the caller cuts the value out of that
    // same line. The first '=' splits, so "a = b=c" gives the key "a" and the value " b=c", with
    // its leading space kept.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    *equals = eq;
    return Trim(line.substr(0, eq));
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            // A signal may interrupt the call before anything is written; the same bytes are then
            // tried again. A short write just moves the start forward.
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReplaceFile(const std::string& path, const std::string& content) {
    std::error_code ec;
    std::filesystem::path p(path);
    if (p.has_parent_path()) {
        std::filesystem::create_directories(p.parent_path(), ec);
        if (ec) return false;
    }
    // The temporary file sits in the target's folder so that the rename stays on one file system
    // and replaces the old file in one step. mkstemp fills in the X characters in place, so temp
    // holds the real name afterwards.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    // The data is flushed to disk before the rename, so that the final name does not come to stand
    // for content that was never stored.
    bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even when writing
    // failed.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

std::string SettingsFilePath() {
    if (!OverridePath().empty()) return OverridePath();
    std::string env = Env("CORVANE_SETTINGS_FILE");
    if (!env.empty()) return env;
    // A relative XDG_CONFIG_HOME is invalid by the base-directory rules.
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {
        std::string home = HomeFolder();
        if (home.empty()) return "";
        config = home + "/.config";
    }
    return config + "/corvane/settings.ini";
}

void SetSettingsFile(const std::string& path) { OverridePath() = path; }

std::optional<std::string> ReadSetting(const std::string& key) {
    std::vector<std::string> lines;
    if (ReadLines(SettingsFilePath(), lines) != ReadResult::Ok) return std::nullopt;
    std::optional<std::string> value;
    for (const std::string& line : lines) {
        size_t eq = 0;
        std::optional<std::string> k = LineKey(line, &eq);
        if (k && *k == key) value = Unescape(line.substr(eq + 1));
    }
    return value;
}

bool WriteSetting(const std::string& key, const std::string& value) {
    std::string k = Trim(key);
    // Blanks around a key are refused because LineKey trims what it reads: the entry would never
    // match again, and each write would add another line.
    if (k.empty() || k != key || key.find_first_of("=\r\n") != std::string::npos) return false;
    const std::string path = SettingsFilePath();
    if (path.empty()) return false;
    std::vector<std::string> lines;
    if (ReadLines(path, lines) == ReadResult::Failed) return false;

    const std::string entry = key + "=" + Escape(value);
    std::string content;
    bool written = false;
    for (const std::string& line : lines) {
        size_t eq = 0;
        std::optional<std::string> lk = LineKey(line, &eq);
        if (lk && *lk == key) {
            // The first line of the key is replaced where it stands and later ones are dropped:
            // a=1, b=2, a=3 becomes a=new, b=2. Comments and other text pass through in their
            // order.
            if (written) continue;
            content += entry + "\n";
            written = true;
        } else {
            content += line + "\n";
        }
    }
    if (!written) content += entry + "\n";
    return ReplaceFile(path, content);
}
