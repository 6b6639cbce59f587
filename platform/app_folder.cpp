/*
 * Finds the program's data by looking for a "setting" folder beside the executable, then in the
 * installed share folder, starting from the link that Linux keeps at /proc/self/exe.
 */
#include "app_folder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ExecutableFolder() {
    std::string exe(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    // readlink cuts a long path without an error, so a full buffer counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) return ".";
    exe.resize(static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    // "/usr/bin/corvane" gives "/usr/bin", and "/corvane" gives "/" instead of an empty string.
    return slash == std::string::npos || slash == 0 ? (slash == 0 ? "/" : ".") : exe.substr(0, slash);
}

std::string ApplicationFolder() {
    const std::string exe = ExecutableFolder();
    if (IsFolder(exe + "/setting")) return exe;
    const std::string installed = exe + "/../share/corvane";
    if (IsFolder(installed + "/setting")) return installed;
    return exe;
}
