// SPDX-License-Identifier: MIT
#include "remote/tcp_socket.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace remote {

namespace {

// Probes after a minute of silence, every 10 s; six unanswered ones end the connection.
constexpr int KEEPALIVE_IDLE_S = 60;
constexpr int KEEPALIVE_INTERVAL_S = 10;
// With these settings, a silent peer is dropped about 60 + 6 × 10 = 120 s after its last traffic.
constexpr int KEEPALIVE_PROBES = 6;

}  // namespace

// Each step runs only while `ec` holds no error, so `error` reports the first failure. The message
// is built before close() reuses `ec`. A non-empty `what` needs a trailing space, since "on"
// follows it directly. On failure, the acceptor is closed so it can be opened again.
bool listenOn(boost::asio::ip::tcp::acceptor& a, const std::string& host, std::uint16_t port,
              const std::string& what, std::string& error) {
    boost::system::error_code ec;
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(host, ec), port);
    if (!ec) a.open(endpoint.protocol(), ec);
    if (!ec) a.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (!ec) return true;
    error =
        "cannot listen " + what + "on " + host + ":" + std::to_string(port) + ": " + ec.message();
    a.close(ec);
    return false;
}

void keepAlive(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::keep_alive(true), ignored);
    const int fd = socket.native_handle();
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KEEPALIVE_IDLE_S, sizeof KEEPALIVE_IDLE_S);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KEEPALIVE_INTERVAL_S,
                 sizeof KEEPALIVE_INTERVAL_S);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KEEPALIVE_PROBES, sizeof KEEPALIVE_PROBES);
}

// Linux does not keep quick-ack mode on its own, so this is set again before each read, as
// Server's read() does.
void acknowledgeAtOnce(boost::asio::ip::tcp::socket& socket) {
    constexpr int on = 1;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// The kernel then attaches each read's arrival time as an SCM_TIMESTAMPNS control message, which
// receiveStamped reads.
void stampArrivals(int socketFd) {
    constexpr int on = 1;
    ::setsockopt(socketFd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

Received receiveStamped(boost::asio::ip::tcp::socket& socket, char* data, std::size_t size) {
    Received r;
    iovec io{data, size};
    // Sized and aligned for exactly one timespec control message.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // MSG_DONTWAIT means the call never blocks. EAGAIN returns a result with no bytes, no
        // error and `ended` false: nothing to read yet.
        n = ::recvmsg(socket.native_handle(), &m, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) r.error = errno;
        return r;
    }
    if (n == 0) {
        r.ended = true;
        return r;
    }
    r.bytes = static_cast<std::size_t>(n);
    timespec at{};
    bool stamped = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            std::memcpy(&at, CMSG_DATA(c), sizeof at);
            stamped = true;
        }
    // With no kernel stamp (stampArrivals not called), the read time stands in.
    if (!stamped) ::clock_gettime(CLOCK_REALTIME, &at);
    // Computed in 64 bits. For example, tv_sec 2 and tv_nsec 5 give 2000000005.
    r.arrivedNs = static_cast<std::int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
    return r;
}

std::string endpointText(const boost::asio::ip::tcp::endpoint& e) {
    const std::string host = e.address().to_string();
    // IPv6 hosts are bracketed so the port's colon stays unambiguous: ::1 with port 5025 gives
    // "[::1]:5025".
    return (e.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(e.port());
}

std::string peerOf(const boost::asio::ip::tcp::socket& s) {
    boost::system::error_code ec;
    const boost::asio::ip::tcp::endpoint e = s.remote_endpoint(ec);
    return ec ? "unknown address" : endpointText(e);
}

}  // namespace remote
