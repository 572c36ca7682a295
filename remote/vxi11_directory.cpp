// SPDX-License-Identifier: MIT
#include "remote/vxi11_directory.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace remote {

namespace {

// What every hand-over message begins with, so that nothing else is taken for one.
constexpr std::array<char, 4> HAND_OVER_MAGIC{'K', 'X', 'V', '1'};
constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t ENTRY_MODE = 0600;
// The group and other permission bits: a folder with any of them set is refused by ownFolder().
constexpr mode_t OTHERS_BITS = 0077;
// A well-formed message carries one descriptor; room for a few more, so that a
// message with several is seen whole and all of them closed.
constexpr std::size_t MAX_DESCRIPTORS = 4;

// Strictly less, so the terminating NUL that addressOf() copies also fits; a path exactly as long
// as sun_path is refused.
bool pathFits(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies the NUL too; callers check pathFits() first, as open() and handOverConnection() do.
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

// Takes the text before the first ':' of a colon-separated list, e.g. "/run/a:/run/b" gives
// "/run/a". An unset variable or a first entry not starting with '/' gives "", so deviceFolder()
// tries its next choice.
std::string firstPath(const char* list) {
    if (!list) return {};
    const std::string all(list);
    const std::string first = all.substr(0, all.find(':'));
    return !first.empty() && first.front() == '/' ? first : std::string();
}

// Only a folder this user alone may write holds sockets of this user's servers
// alone: a connection is never handed to a socket someone else put there.
bool ownFolder(const std::string& folder) {
    // lstat, so a symbolic link standing in the folder's place is not followed and fails S_ISDIR.
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & OTHERS_BITS) == 0;
}

// Free: nothing at the path; Stale: a socket file nothing is bound to; Served: a live server's
// socket; InTheWay: anything else, or a probe that could not be made.
enum class Probe { Free, Stale, Served, InTheWay };

// Whether a live server's socket is at `path`.
Probe probe(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return Probe::Free;
    if (!S_ISSOCK(st.st_mode)) return Probe::InTheWay;
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return Probe::InTheWay;
    const sockaddr_un a = addressOf(path);
    // Connecting a datagram socket succeeds only while some socket is bound at the path; errno is
    // kept before close() can change it.
    const int r = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    const int error = errno;
    ::close(s);
    if (r == 0) return Probe::Served;
    // ECONNREFUSED means the file is left but no socket listens on it, so open() may remove it.
    return error == ECONNREFUSED ? Probe::Stale : Probe::InTheWay;
}

// A stream socket of IPv4 or IPv6: a Unix-domain stream socket or a datagram socket is refused.
bool oneTcpConnection(int fd) {
    int type = 0;
    int domain = 0;
    socklen_t size = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return false;
    size = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 &&
           (domain == AF_INET || domain == AF_INET6);
}

}  // namespace

bool validDeviceName(const std::string& name) {
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // E.g. "inst0" and "scope_2" pass, while "_x", "a/b" and ".." fail, so a name never forms a
    // path outside the folder.
    if (name.empty() || name.size() > MAX_DEVICE_NAME || !alnum(name.front())) return false;
    for (char c : name)
        if (!alnum(c) && c != '-' && c != '_') return false;
    return true;
}

std::string canonicalDeviceName(const std::string& name) {
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// The folder is $RUNTIME_DIRECTORY as given, or a subfolder of $XDG_RUNTIME_DIR. Otherwise it is a
// /tmp folder named with the effective user id, so that each user's servers look in a folder of
// their own.
std::string deviceFolder() {
    std::string folder = firstPath(std::getenv("RUNTIME_DIRECTORY"));
    if (!folder.empty()) return folder;
    folder = firstPath(std::getenv("XDG_RUNTIME_DIR"));
    if (!folder.empty()) return folder + "/klyxfs-vxi11";
    return "/tmp/klyxfs-vxi11-" + std::to_string(geteuid());
}

bool DeviceEntry::open(const std::string& folder, const std::string& name, std::string& problem) {
    // A second open() first drops the entry this object already holds.
    close();
    const std::string path = folder + "/" + canonicalDeviceName(name);
    struct stat st {};
    if (!validDeviceName(name) || !pathFits(path)) {
        problem = "'" + name + "' cannot name a VXI-11 device here";
        return false;
    }
    // An existing folder is accepted here; ownFolder() then refuses one that is not a private
    // directory of this user.
    if (mkdir(folder.c_str(), FOLDER_MODE) != 0 && errno != EEXIST) {
        problem = "cannot make the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!ownFolder(folder)) {
        problem = "the folder " + folder +
                  " is not this user's alone (a folder of mode 0700 "
                  "owned by this user is needed)";
        return false;
    }
    switch (probe(path)) {
        case Probe::Served:
            problem = "another server on this machine serves the VXI-11 device " + name;
            return false;
        case Probe::InTheWay:
            problem = path + " is in the way of this server's VXI-11 device";
            return false;
        case Probe::Stale:
            // Removed only after the probe found no bound socket, so a live server's entry is
            // never removed.
            unlink(path.c_str());  // left by a server that ended
            break;
        case Probe::Free:
            break;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    const sockaddr_un a = addressOf(path);
    // SO_PASSCRED makes the kernel attach the sender's credentials, which takeConnection()
    // requires. The lstat records the inode of the socket file just made.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        chmod(path.c_str(), ENTRY_MODE) != 0 || lstat(path.c_str(), &st) != 0) {
        problem = "cannot make " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    inode_ = st.st_ino;
    return true;
}

void DeviceEntry::close() {
    if (fd_ < 0) return;
    struct stat st {};
    // Unlinks only while the path still holds the inode this entry bound, so an entry another
    // server put there since is kept.
    if (lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

HandOver handOverConnection(const std::string& folder, const std::string& name, int tcpFd,
                            const std::string& bytes) {
    const std::string path = folder + "/" + canonicalDeviceName(name);
    if (!validDeviceName(name) || !pathFits(path) || !ownFolder(folder))
        return HandOver::NoSuchDevice;
    // More bytes than a receiver accepts is answered as Busy, not as a missing device.
    if (bytes.size() > MAX_HANDED_BYTES) return HandOver::Busy;
    std::string message(HAND_OVER_MAGIC.begin(), HAND_OVER_MAGIC.end());
    message += bytes;
    iovec part{message.data(), message.size()};
    // Room for exactly one descriptor, aligned as cmsghdr requires.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    sockaddr_un to = addressOf(path);
    msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control.data();
    m.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &tcpFd, sizeof tcpFd);
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return HandOver::Busy;
    // MSG_DONTWAIT: a receiver whose queue is full gives EAGAIN, reported as Busy, instead of
    // blocking this thread.
    const ssize_t sent = sendmsg(s, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    const int error = errno;
    ::close(s);
    // A datagram goes whole or not at all, so a full count means the receiver now holds a copy of
    // the descriptor.
    if (sent == static_cast<ssize_t>(message.size())) return HandOver::Taken;
    // Other failures, such as ENOENT or ECONNREFUSED from a missing or dead entry, count as no
    // such device.
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EMSGSIZE
               ? HandOver::Busy
               : HandOver::NoSuchDevice;
}

bool takeConnection(int entryFd, int& tcpFd, std::string& bytes, std::string& why) {
    tcpFd = -1;
    std::vector<char> buffer(HAND_OVER_MAGIC.size() + MAX_HANDED_BYTES + 1);
    iovec part{buffer.data(), buffer.size()};
    // Room for up to MAX_DESCRIPTORS descriptors and the sender's credentials, so extra
    // descriptors are received and then closed rather than cut off.
    alignas(cmsghdr)
        std::array<char, CMSG_SPACE(MAX_DESCRIPTORS * sizeof(int)) + CMSG_SPACE(sizeof(ucred))>
            control{};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control.data();
    m.msg_controllen = control.size();
    // A negative result, e.g. EAGAIN with nothing queued, gives false; received descriptors are
    // close-on-exec.
    const ssize_t n = recvmsg(entryFd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) return false;
    std::vector<int> fds;
    const ucred* sender = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SCM_RIGHTS) {
            // The payload length divided by the int size, e.g. one descriptor gives CMSG_LEN(4) -
            // CMSG_LEN(0) = 4 bytes, count 1.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.push_back(fd);
            }
        } else if (c->cmsg_type == SCM_CREDENTIALS) {
            sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        }
    }
    const std::size_t size = static_cast<std::size_t>(n);
    // Checked in this order: the sender's user, then a whole message starting with the magic, then
    // exactly one TCP descriptor. Missing credentials count as another user.
    if (!sender || sender->uid != geteuid())
        why = "a hand-over from another user";
    else if ((m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || size < HAND_OVER_MAGIC.size() ||
             !std::equal(HAND_OVER_MAGIC.begin(), HAND_OVER_MAGIC.end(), buffer.begin()))
        why = "a hand-over that is not whole";
    else if (fds.size() != 1 || !oneTcpConnection(fds.front()))
        why = "a hand-over without its one TCP connection";
    // A refused message was still taken off the queue: true with tcpFd -1, and every descriptor it
    // carried is closed.
    if (!why.empty()) {
        for (int fd : fds) ::close(fd);
        return true;
    }
    tcpFd = fds.front();
    // The bytes after the magic, which are what handOverConnection() was given.
    bytes.assign(buffer.data() + HAND_OVER_MAGIC.size(), size - HAND_OVER_MAGIC.size());
    return true;
}

}  // namespace remote
