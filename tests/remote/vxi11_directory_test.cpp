// SPDX-License-Identifier: MIT
// The folder through which the VXI-11 servers of one machine hand connections to
// each other: what it hands over arrives as the same connection, and nothing from
// another user, nothing but one TCP connection, and no folder others can write is
// ever used.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "remote/vxi11_directory.h"

namespace {

// Only the root-only test uses this id: the forked child takes it as both group and user id, so
// the datagram it sends comes from a user other than the one who opened the entry.
constexpr uid_t NOBODY = 65534;

// A fresh folder per test, made by mkdtemp, which on Linux creates it with mode 0700 so only this
// user can enter it; the destructor deletes it with everything inside.
struct Folder {
    // mkdtemp rewrites the six X's of the local array in place, and the result is copied into path
    // before the array goes out of scope.
    Folder() {
        char name[] = "/tmp/vxi11-directory-XXXXXX";
        path = mkdtemp(name);
    }
    // The removal runs through the shell, and a nonzero exit status fails the test that owns the
    // folder.
    ~Folder() {
        const std::string command = "rm -rf " + path;
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string path;
};

// Both ends of one loopback TCP connection.
struct TcpPair {
    // Port 0 in sin_port (left zero by the value-initialisation) lets the kernel pick a free
    // loopback port. getsockname then writes the chosen port back into the address so that connect
    // reaches it. A blocking connect returns once the handshake sits in the listen backlog, so
    // accept on the same thread does not wait forever. Closing the listener afterwards leaves only
    // the two connected ends.
    TcpPair() {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        server = accept(listener, nullptr, nullptr);
        close(listener);
    }
    // A descriptor received through takeConnection is a separate descriptor; closing these two
    // ends does not close it.
    ~TcpPair() {
        close(client);
        close(server);
    }
    int client = -1;
    int server = -1;
};

// strncpy stops one byte short of sun_path and the struct is zero-initialised, so the path is
// always NUL-terminated; a path too long for sun_path is cut short.
sockaddr_un entryAddress(const std::string& path) {
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, path.c_str(), sizeof to.sun_path - 1);
    return to;
}

// A datagram through `s` (to `to`, unless it is connected), with `fd` attached
// unless it is -1; whether it went whole.
bool sendThrough(int s, const sockaddr_un* to, const std::string& bytes, int fd) {
    // iovec wants a non-const pointer; sendmsg only reads through it.
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    // Room for exactly one descriptor. alignas lets CMSG_FIRSTHDR place a cmsghdr at the start of
    // the buffer.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_name = const_cast<sockaddr_un*>(to);
    // A null `to` sends on a connected socket without a name; the root-only test relies on this.
    m.msg_namelen = to ? sizeof *to : 0;
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    // With fd -1 the message carries no control data at all, which produces the "no connection"
    // datagram in the refusal test.
    if (fd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        // memcpy because CMSG_DATA need not be aligned for an int.
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    // A datagram is sent whole or not at all; -1 on failure also compares unequal, so false covers
    // both.
    return sendmsg(s, &m, 0) == static_cast<ssize_t>(bytes.size());
}

// Each call uses a new, unbound datagram socket. A failed send is reported with its errno text,
// but the socket is still closed.
void sendTo(const std::string& path, const std::string& bytes, int fd) {
    const sockaddr_un to = entryAddress(path);
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_TRUE(sendThrough(s, &to, bytes, fd)) << std::strerror(errno);
    close(s);
}

// The entry is opened with a lower-case name, yet the socket file is looked up in upper case, with
// mode 0600.
TEST(Vxi11Directory, AHandedOverConnectionArrivesWithItsBytes) {
    Folder folder;
    remote::DeviceEntry entry;
    std::string problem;
    ASSERT_TRUE(entry.open(folder.path, "kx000002", problem)) << problem;
    struct stat st {};
    ASSERT_EQ(lstat((folder.path + "/KX000002").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TcpPair tcp;
    // A hand-over to a name with no entry in the folder gives NoSuchDevice instead of Taken.
    EXPECT_EQ(remote::handOverConnection(folder.path, "KX000002", tcp.server, "create_link"),
              remote::HandOver::Taken);
    EXPECT_EQ(remote::handOverConnection(folder.path, "KX000009", tcp.server, "x"),
              remote::HandOver::NoSuchDevice);
    int fd = -1;
    std::string bytes, why;
    // true with an fd means a connection came. A later false means nothing was waiting; the next
    // test shows that a refusal is true with fd -1.
    ASSERT_TRUE(remote::takeConnection(entry.fd(), fd, bytes, why)) << why;
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(bytes, "create_link");
    int none = -1;
    EXPECT_FALSE(remote::takeConnection(entry.fd(), none, bytes, why));  // nothing more
    // The descriptor that came is the same connection: what the client sends is read there.
    ASSERT_EQ(write(tcp.client, "*IDN?", 5), 5);
    char got[5] = {};
    EXPECT_EQ(read(fd, got, sizeof got), 5);
    EXPECT_EQ(std::string(got, sizeof got), "*IDN?");
    close(fd);

    // Closing the entry removes its socket file from the folder.
    entry.close();
    EXPECT_NE(lstat((folder.path + "/KX000002").c_str(), &st), 0);
}

// The three datagrams are taken in the order sent. Each gives true with fd -1 and a reason. The
// first two start with "KXV1" but carry no descriptor or a pipe; the third carries a TCP
// connection without that start.
TEST(Vxi11Directory, WhatIsNotOneConnectionFromThisUserIsRefusedAndClosed) {
    Folder folder;
    remote::DeviceEntry entry;
    std::string problem;
    ASSERT_TRUE(entry.open(folder.path, "KX000002", problem)) << problem;
    const std::string path = folder.path + "/KX000002";
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Ignoring SIGPIPE makes the later write to a pipe with no reader fail with EPIPE instead of
    // ending the test process.
    std::signal(SIGPIPE, SIG_IGN);

    sendTo(path, "KXV1 but no connection", -1);
    sendTo(path, "KXV1 a pipe", pipeEnds[0]);
    // After this, the only reader left is the copy travelling in the datagram, so its closing can
    // be seen from the writing end.
    close(pipeEnds[0]);
    TcpPair tcp;
    sendTo(path, "not a hand-over", tcp.server);
    for (const char* expected :
         {"without its one TCP connection", "without its one TCP connection", "not whole"}) {
        int fd = -1;
        std::string bytes, why;
        ASSERT_TRUE(remote::takeConnection(entry.fd(), fd, bytes, why));
        EXPECT_EQ(fd, -1);
        EXPECT_NE(why.find(expected), std::string::npos) << why;
    }
    // The pipe's reading end that came along was closed, not kept.
    EXPECT_EQ(write(pipeEnds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(pipeEnds[1]);
}

TEST(Vxi11Directory, AHandOverFromAnotherUserIsRefused) {
    // Only root can switch to another user.
    if (geteuid() != 0) GTEST_SKIP() << "another user needs root to become it";
    Folder folder;
    remote::DeviceEntry entry;
    std::string problem;
    ASSERT_TRUE(entry.open(folder.path, "KX000002", problem)) << problem;
    // Connected while root; then the child, as another user, sends through it.
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un to = entryAddress(folder.path + "/KX000002");
    ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    TcpPair tcp;
    const pid_t child = fork();
    if (child == 0) {
        // Group first: once the user id is dropped, setgid would no longer be allowed. Exit code 2
        // marks a failed switch.
        if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(2);
        _exit(sendThrough(s, nullptr, "KXV1", tcp.server) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Status 0 means the child's datagram went out whole, so only the receiving side's refusal is
    // under test.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    close(s);
    int fd = -1;
    std::string bytes, why;
    ASSERT_TRUE(remote::takeConnection(entry.fd(), fd, bytes, why));
    EXPECT_EQ(fd, -1);
    EXPECT_NE(why.find("another user"), std::string::npos) << why;
}

// The folder becomes enterable by others only after the entry exists. Even then, a hand-over to
// that existing socket reports NoSuchDevice, and opening a new entry fails with the reason.
TEST(Vxi11Directory, AFolderOthersCanEnterIsNeverUsed) {
    Folder folder;
    remote::DeviceEntry entry;
    std::string problem;
    ASSERT_TRUE(entry.open(folder.path, "KX000002", problem)) << problem;
    ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
    TcpPair tcp;
    // A socket someone else could have put there gets no connection.
    EXPECT_EQ(remote::handOverConnection(folder.path, "KX000002", tcp.server, "x"),
              remote::HandOver::NoSuchDevice);
    remote::DeviceEntry another;
    EXPECT_FALSE(another.open(folder.path, "KX000003", problem));
    EXPECT_NE(problem.find("not this user's alone"), std::string::npos) << problem;
}

TEST(Vxi11Directory, DeviceNamesNeverLeaveTheFolder) {
    // Rejected: empty, path separators or "..", a leading dot or dash, blanks, a newline and one
    // overlong name. Accepted: lower case, an inner dash and underscore, a single digit.
    for (const char* name : {"", "../KX000001", "KX/1", ".KX", "-KX", "KX 1", "KX\n1",
                             "KX0000010000000000000000000000001"})
        EXPECT_FALSE(remote::validDeviceName(name)) << name;
    for (const char* name : {"KX000001", "kx-1_a", "9"}) EXPECT_TRUE(remote::validDeviceName(name));
}

}  // namespace
