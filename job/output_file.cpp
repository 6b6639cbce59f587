#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern "C" {
#include <libavutil/error.h>
}

namespace {

constexpr const char* kPrefix = ".corvane-";
constexpr const char* kPartMark = ".part.";
constexpr const char* kLockSuffix = ".lock";
// Between creating a temporary and locking it there is an instant with no
// lock: only leftovers older than this are taken for a killed run's.
constexpr time_t kLeftoverAgeSeconds = 10;
constexpr int kMaxCandidates = 1000;

std::atomic<unsigned> sequence{0};

std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Extension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// "clip.mp4", "clip (2).mp4", "clip (3).mp4", ...
std::string Candidate(const std::string& wanted, int n) {
    if (n == 1) return wanted;
    const std::string folder = Folder(wanted), name = Name(wanted), ext = Extension(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    return Join(folder, stem + " (" + std::to_string(n) + ")" + ext);
}

// A short name per final name, so that a lock never makes a name too long.
std::string LockName(const std::string& finalName) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : finalName) h = (h ^ c) * 1099511628211ull;
    char text[64];
    snprintf(text, sizeof text, "%s%016llx%s", kPrefix, static_cast<unsigned long long>(h), kLockSuffix);
    return text;
}

bool Exists(const std::string& path, struct stat* st) { return stat(path.c_str(), st) == 0; }

// Takes the name's lock without waiting; false when a live run holds it
// (error 0) or the folder refuses the lock file (its errno).
bool TryLock(const std::string& path, int* fd, int* error) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        *fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (*fd < 0) {
            *error = errno;
            return false;
        }
        if (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
            *error = errno == EWOULDBLOCK ? 0 : errno;
            close(*fd);
            *fd = -1;
            return false;
        }
        // A lock file removed by its last owner while this run opened it is
        // no lock on the name any more: take the one now there.
        struct stat held {
        }, named{};
        if (fstat(*fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return true;
        close(*fd);
        *fd = -1;
    }
    *error = 0;
    return false;
}

}  // namespace

bool IsOurLeftoverName(const std::string& name) {
    if (name.rfind(kPrefix, 0) != 0) return false;
    const bool lock = name.size() > strlen(kLockSuffix) &&
                      name.compare(name.size() - strlen(kLockSuffix), strlen(kLockSuffix), kLockSuffix) == 0;
    return lock || name.find(kPartMark) != std::string::npos;
}

void CleanLeftovers(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const time_t now = time(nullptr);
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (!IsOurLeftoverName(name)) continue;
        const std::string path = Join(folder, name);
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st {};
        // Held by a live run, or too young to tell: left alone.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime >= kLeftoverAgeSeconds &&
            flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

EngineCause OutputPlaceFailure(const std::string& file, int error, const std::string& message) {
    EngineCause c;
    c.kind = EngineCauseKind::CannotWriteOutput;
    c.file = file;
    if (error != 0) {
        c.code = AVERROR(error);
        char words[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(c.code, words, sizeof words);
        c.libraryText = words;
    }
    c.message = message.empty() ? c.libraryText : message;
    return c;
}

OutputFile::~OutputFile() {
    if (!committed_) Discard();
    Release();
}

bool OutputFile::Prepare(const std::string& wanted, bool replace, const std::set<std::string>& taken,
                         EngineCause* failure) {
    const std::string folder = Folder(wanted);
    struct stat st {};
    if (!Exists(folder, &st)) {
        *failure = OutputPlaceFailure(folder, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *failure = OutputPlaceFailure(folder, ENOTDIR);
        return false;
    }
    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax > 0 && static_cast<long>(Name(wanted).size()) > nameMax) {
        *failure = OutputPlaceFailure(wanted, ENAMETOOLONG);
        return false;
    }
    CleanLeftovers(folder);
    wanted_ = wanted;
    taken_ = taken;

    for (int n = 1; n <= kMaxCandidates; ++n) {
        const std::string candidate = Candidate(wanted, n);
        if (taken.count(candidate)) {
            if (n == 1) otherName_ = OtherName::WrittenThisCall;
            continue;
        }
        if (Exists(candidate, &st)) {
            if (S_ISDIR(st.st_mode)) {
                // A folder under the name is no file to replace.
                if (n == 1) {
                    *failure = OutputPlaceFailure(candidate, EISDIR);
                    return false;
                }
                continue;
            }
            // Never over a file nobody agreed to replace.
            if (n > 1 || !replace) {
                if (n == 1) otherName_ = OtherName::FileThere;
                continue;
            }
        }
        const std::string lock = Join(folder, LockName(Name(candidate)));
        int fd = -1, error = 0;
        if (!TryLock(lock, &fd, &error)) {
            if (error != 0) {
                // The folder refuses new files: the output's name says where.
                *failure = OutputPlaceFailure(candidate, error);
                return false;
            }
            if (n == 1) otherName_ = OtherName::HeldByAnotherRun;
            continue;
        }
        final_ = candidate;
        lock_ = lock;
        lockFd_ = fd;
        break;
    }
    if (final_.empty()) {
        *failure = OutputPlaceFailure(wanted, 0, "no free name beside it");
        return false;
    }

    const std::string ext = Extension(Name(final_));
    temp_ = Join(folder, std::string(kPrefix) + std::to_string(getpid()) + "-" + std::to_string(sequence++) +
                             kPartMark + (ext.empty() ? std::string("out") : ext.substr(1)));
    tempFd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (tempFd_ < 0 || flock(tempFd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (tempFd_ >= 0) {
            close(tempFd_);
            unlink(temp_.c_str());
        }
        tempFd_ = -1;
        temp_.clear();
        *failure = OutputPlaceFailure(final_, error);
        Release();
        return false;
    }
    return true;
}

bool OutputFile::StillThere(EngineCause* failure) const {
    struct stat held {
    }, named{};
    if (tempFd_ >= 0 && fstat(tempFd_, &held) == 0 && held.st_nlink > 0 && stat(temp_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return true;
    // The folder itself gone names the folder; otherwise the file went.
    const std::string folder = Folder(final_);
    struct stat st {};
    if (!Exists(folder, &st))
        *failure = OutputPlaceFailure(folder, errno);
    else
        *failure = OutputPlaceFailure(final_, ENOENT, "the file being written was removed during the conversion");
    return false;
}

bool OutputFile::MoveToFreeName(const std::string& name) {
    if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // A file system without that rename: a new link fails as atomically when
    // the name is taken, and the temporary's own name then goes.
    if (link(temp_.c_str(), name.c_str()) == 0) {
        // A hidden name left behind is cleaned by a later run; the output
        // itself is whole under its name.
        unlink(temp_.c_str());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // Neither (some shared and removable-disk file systems): the name is
    // looked at just before the rename, which leaves a moment open.
    struct stat st {};
    if (lstat(name.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT) return false;
    return rename(temp_.c_str(), name.c_str()) == 0;
}

bool OutputFile::Commit(bool replace, EngineCause* failure) {
    if (temp_.empty()) {
        *failure = OutputPlaceFailure(final_, 0, "nothing was written");
        return false;
    }
    if (!StillThere(failure)) return false;
    // Written through before it takes the name, so that a power cut leaves
    // the old file or the whole new one.
    if (tempFd_ >= 0 && fsync(tempFd_) != 0) {
        *failure = OutputPlaceFailure(final_, errno);
        return false;
    }
    if (replace) {
        if (rename(temp_.c_str(), final_.c_str()) != 0) {
            *failure = OutputPlaceFailure(final_, errno);
            return false;
        }
    } else if (!MoveToFreeName(final_)) {
        if (errno != EEXIST) {
            *failure = OutputPlaceFailure(final_, errno);
            return false;
        }
        // A file took the name while this run wrote: the next free name,
        // locked as Prepare locks one, so no live run is overtaken.
        const std::string first = final_;
        const std::string folder = Folder(final_);
        bool moved = false;
        for (int n = 2; n <= kMaxCandidates && !moved; ++n) {
            const std::string candidate = Candidate(wanted_, n);
            if (candidate == first || taken_.count(candidate)) continue;
            const std::string lock = Join(folder, LockName(Name(candidate)));
            int fd = -1, error = 0;
            if (!TryLock(lock, &fd, &error)) {
                if (error == 0) continue;
                *failure = OutputPlaceFailure(candidate, error);
                return false;
            }
            moved = MoveToFreeName(candidate);
            const int error2 = errno;
            if (moved) {
                Release();
                final_ = candidate;
                lock_ = lock;
                lockFd_ = fd;
                foundAtCommit_ = first;
                break;
            }
            unlink(lock.c_str());
            close(fd);
            if (error2 != EEXIST) {
                *failure = OutputPlaceFailure(candidate, error2);
                return false;
            }
        }
        if (!moved) {
            *failure = OutputPlaceFailure(wanted_, 0, "no free name beside it");
            return false;
        }
    }
    committed_ = true;
    // The name is in the folder for good once the folder is written through
    // too; a folder that cannot be opened or synced leaves it to the system.
    const int dir = open(Folder(final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    temp_.clear();
    Release();
    return true;
}

void OutputFile::Discard() {
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

void OutputFile::Release() {
    if (tempFd_ >= 0) close(tempFd_);
    tempFd_ = -1;
    if (lockFd_ >= 0) {
        // Removed while still held: a run that opens it after this sees a
        // fresh file of its own.
        unlink(lock_.c_str());
        close(lockFd_);
    }
    lockFd_ = -1;
}
