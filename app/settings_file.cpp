// SPDX-License-Identifier: MIT
#include "app/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

constexpr int kMaxLinkHops = 40;        // as the system's own limit on links in a path
constexpr int kTempNameAttempts = 100;  // names tried for the temporary file
constexpr mode_t kNewFileMode = 0666;   // before the umask
constexpr mode_t kPermissionBits = 07777;
constexpr int kCannotReplace = -1;  // the folder does not allow the replacement

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // errno of the closing, or 0.
    int close() {
        const int r = fd_ >= 0 && ::close(fd_) != 0 ? errno : 0;
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

std::string folderOf(const std::string& path) {
    const auto cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The file a save through `path` writes: the path itself, or the end of its chain of
// symbolic links, whether or not that file exists yet. A chain that does not end
// stays a link, and opening it fails (ELOOP).
std::string saveTarget(std::string path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return path;
        const std::string target(buf.data(), static_cast<std::size_t>(n));
        path = target.front() == '/' ? target : folderOf(path) + target;
    }
    return path;
}

// 0, or the errno of the failed write.
int writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// A temporary file beside `target`, renamed over it: readers see either the old file
// or the whole new one. 0; kCannotReplace when the folder refuses the temporary file
// or the rename, or the target's owner cannot be given to the new file; else the
// errno of the failed write (the target is then untouched).
int replaceBeside(const std::string& target, const struct stat& old, const std::string& text) {
    static unsigned serial = 0;
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
        tmp = folderOf(target) + ".settings-" + std::to_string(::getpid()) + "-" +
              std::to_string(++serial) + ".tmp";
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (fd < 0 && errno != EEXIST) return kCannotReplace;
    }
    if (fd < 0) return kCannotReplace;
    Fd file(fd);
    int err = 0;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 ||
        ::fchmod(fd, old.st_mode & kPermissionBits) != 0)
        err = kCannotReplace;
    if (!err) err = writeAll(fd, text);
    if (!err && ::fsync(fd) != 0) err = errno;
    const int closed = file.close();
    if (!err) err = closed;
    if (!err && std::rename(tmp.c_str(), target.c_str()) != 0) err = kCannotReplace;
    if (err) ::unlink(tmp.c_str());
    return err;
}

// Rewrites the opened file itself: for a folder that takes no new file.
int writeInPlace(int fd, const struct stat& st, const std::string& text) {
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) return errno;
    if (const int err = writeAll(fd, text)) return err;
    return S_ISREG(st.st_mode) && ::fsync(fd) != 0 ? errno : 0;
}

}  // namespace

int readFileStart(const std::string& path, std::size_t limit, std::string& out) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.ok()) return errno;
    out.resize(limit);
    std::size_t done = 0;
    while (done < limit) {
        const ssize_t n = ::read(file.get(), out.data() + done, limit - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return 0;
}

int saveTextFile(const std::string& path, const std::string& text) {
    const std::string target = saveTarget(path);
    bool created = false;
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        created = fd >= 0;
    }
    if (fd < 0) return errno;
    Fd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    int err = S_ISREG(st.st_mode) ? replaceBeside(target, st, text) : kCannotReplace;
    if (err == kCannotReplace) err = writeInPlace(fd, st, text);
    const int closed = file.close();
    if (!err) err = closed;
    if (err && created) ::unlink(target.c_str());
    return err;
}
