#include "writers/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace varnock {

namespace {

// The file being written on this thread, for an exit in the middle of it.
thread_local AtomicFile* tInFlight = nullptr;

// The links that Linux follows in one path, at most.
constexpr int kMaxLinkHops = 40;

// The name a chain of symbolic links at `path` ends at: each link's text,
// where it is relative, read from the link's own directory. The last name
// need not exist (a dangling link names the file to make). False for a loop
// or a link that cannot be read.
bool FollowLinks(const char* path, std::string& target) {
    target = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat link {};
        if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
        // /proc's links give a size of 0.
        std::string text(std::max<size_t>(static_cast<size_t>(link.st_size), PATH_MAX) + 1, '\0');
        const ssize_t length = readlink(target.c_str(), text.data(), text.size());
        if (length <= 0 || static_cast<size_t>(length) >= text.size()) return false;
        text.resize(static_cast<size_t>(length));
        const size_t slash = target.rfind('/');
        target = text[0] == '/' || slash == std::string::npos ? text : target.substr(0, slash + 1) + text;
    }
    return false;
}

// The mode fopen gives a new file: 0666 less the umask. The umask can only
// be read by setting it; this happens once, on the thread that writes the
// files, while no other thread makes one.
mode_t NewFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(022);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// A device, a pipe or a socket, opened without O_CREAT: a name that went
// away meanwhile is not made a regular file, and one that became a regular
// file is not written in place.
std::FILE* OpenThrough(const char* path) {
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat opened {};
    std::FILE* stream = fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode) ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) close(fd);
    return stream;
}

}  // namespace

bool AtomicFile::Begin(const char* path) {
    Abandon();
    struct stat found {};
    // Most names are a regular file or none yet: one look decides.
    if (lstat(path, &found) != 0) return errno == ENOENT && Create(path, NewFileMode());
    if (S_ISREG(found.st_mode)) return Create(path, found.st_mode & 0777);
    if (S_ISLNK(found.st_mode)) return BeginThroughLink(path);
    return !S_ISDIR(found.st_mode) && WriteThrough(path);
}

bool AtomicFile::BeginThroughLink(const char* path) {
    struct stat reached {};
    const bool exists = stat(path, &reached) == 0;
    if (exists && S_ISDIR(reached.st_mode)) return false;
    if (exists && !S_ISREG(reached.st_mode)) return WriteThrough(path);
    std::string target;
    if (!FollowLinks(path, target)) return false;
    // A name that leads to a file the links do not name (a /proc link to a
    // deleted file): nothing to replace.
    struct stat named {};
    if (exists && (stat(target.c_str(), &named) != 0 || named.st_dev != reached.st_dev ||
                   named.st_ino != reached.st_ino)) {
        return false;
    }
    // Only a regular file is replaced (or a name made), never a link or
    // anything else that appeared at the end of the chain meanwhile.
    if (lstat(target.c_str(), &named) == 0 ? !S_ISREG(named.st_mode) : errno != ENOENT) return false;
    return Create(target, exists ? reached.st_mode & 0777 : NewFileMode());
}

bool AtomicFile::WriteThrough(const char* path) {
    stream_ = OpenThrough(path);
    return stream_ != nullptr;
}

bool AtomicFile::WriteInPlace(const std::string& target) {
    const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened {};
    stream_ = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) ? fdopen(fd, "wb") : nullptr;
    if (stream_ == nullptr) close(fd);
    return stream_ != nullptr;
}

bool AtomicFile::Create(const std::string& target, mode_t mode) {
    const size_t slash = target.rfind('/');
    std::string temporary = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + ".varnock-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    // A directory that takes no new name may still hold a file that can be
    // written: it is written in place, as it always was.
    if (fd < 0) return (errno == EACCES || errno == EPERM) && WriteInPlace(target);
    // mkstemp makes the file readable by its owner alone.
    stream_ = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (stream_ == nullptr) {
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    target_ = target;
    temporary_ = std::move(temporary);
    tInFlight = this;
    return true;
}

bool AtomicFile::Commit(bool sync) {
    if (stream_ == nullptr) return false;
    std::FILE* stream = std::exchange(stream_, nullptr);
    // A small file may meet a full disk only here, at the flush.
    bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (written && sync && !temporary_.empty()) written = fsync(fileno(stream)) == 0 || errno == EINVAL;
    written = std::fclose(stream) == 0 && written;
    if (!temporary_.empty()) {
        written = written && std::rename(temporary_.c_str(), target_.c_str()) == 0;
        if (!written) unlink(temporary_.c_str());
        temporary_.clear();
    }
    if (tInFlight == this) tInFlight = nullptr;
    return written;
}

void AtomicFile::Abandon() {
    if (stream_ != nullptr) std::fclose(std::exchange(stream_, nullptr));
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
    if (tInFlight == this) tInFlight = nullptr;
}

void AbandonFileInFlight() {
    if (tInFlight != nullptr) tInFlight->Abandon();
}

}  // namespace varnock
