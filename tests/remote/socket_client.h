// SPDX-License-Identifier: MIT
#pragma once
// A plain TCP client for the server tests: connects to the loopback port, writes
// bytes and reads reply lines, each read bounded by a time-out so that a missing
// reply fails the test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

class SocketClient {
public:
    static constexpr int REPLY_TIMEOUT_MS = 10000;
    static constexpr const char* TIMED_OUT = "<timed out>";
    static constexpr const char* CLOSED = "<closed>";

    explicit SocketClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
    }
    ~SocketClient() { close(); }
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    void send(const std::string& bytes) {
        for (std::size_t done = 0; fd_ >= 0 && done < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // The next line without its terminator, CLOSED when the server closed the
    // connection first, TIMED_OUT when nothing came.
    std::string readLine() {
        for (;;) {
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (fd_ < 0 || ::poll(&p, 1, REPLY_TIMEOUT_MS) <= 0) return TIMED_OUT;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return CLOSED;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::string ask(const std::string& line) {
        send(line + "\n");
        return readLine();
    }
    // Waits until the server's kernel has acknowledged every byte sent, that is until
    // they wait in the server's socket: a send() that returned may still be on its way
    // through a busy machine's network stack. False if that took longer than the
    // reply time-out.
    bool waitUntilReceived() {
        using namespace std::chrono;
        constexpr auto POLL_INTERVAL = microseconds(100);
        const auto end = steady_clock::now() + milliseconds(REPLY_TIMEOUT_MS);
        for (;;) {
            int unacknowledged = 0;
            if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) return false;
            if (unacknowledged == 0) return true;
            if (steady_clock::now() > end) return false;
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
    }
    // No more bytes from this side; replies can still come.
    void finishSending() { ::shutdown(fd_, SHUT_WR); }
    // close() then ends the connection with a reset instead of an orderly close.
    void resetOnClose() {
        const linger abortive{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string pending_;
};
