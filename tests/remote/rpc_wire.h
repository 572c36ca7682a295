// SPDX-License-Identifier: MIT
#pragma once
// ONC RPC records made and read by hand, for the VXI-11 server's tests: calls the
// library's own client would never send (another RPC version, credentials too
// long, a header cut short), and the replies decoded field by field. Every read is
// bounded by a time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rpcwire {

constexpr int REPLY_TIMEOUT_MS = 5000;
constexpr std::uint32_t LAST_FRAGMENT = 0x80000000u;

inline void put32(std::string& out, std::uint32_t v) {
    const std::uint32_t n = htonl(v);
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
}

// A call header: xid, CALL, the RPC version, program, version, procedure, then
// AUTH_NONE credentials of `credBytes` bytes and an empty AUTH_NONE verifier.
inline std::string callHeader(std::uint32_t xid, std::uint32_t rpcVersion, std::uint32_t program,
                              std::uint32_t version, std::uint32_t procedure,
                              std::uint32_t credBytes = 0) {
    std::string out;
    for (std::uint32_t v : {xid, 0u, rpcVersion, program, version, procedure, 0u, credBytes})
        put32(out, v);
    out.append((credBytes + 3) / 4 * 4, '\0');
    put32(out, 0);
    put32(out, 0);
    return out;
}

// XDR-encoded arguments.
template <typename Args>
std::string encode(bool_t (*proc)(XDR*, void*), Args& args, std::size_t room) {
    std::string buffer(room, '\0');
    XDR x;
    xdrmem_create(&x, buffer.data(), static_cast<u_int>(room), XDR_ENCODE);
    proc(&x, &args);
    buffer.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buffer;
}

inline std::string record(const std::string& body) {
    std::string out;
    put32(out, LAST_FRAGMENT | static_cast<std::uint32_t>(body.size()));
    return out + body;
}

struct Reply {
    bool closed = false;  // the server closed the connection (or nothing came in time)
    std::uint32_t xid = 0;
    std::uint32_t replyStat = 0;       // MSG_ACCEPTED or MSG_DENIED
    std::uint32_t stat = 0;            // accept_stat, or reject_stat when denied
    std::vector<std::uint32_t> words;  // the rest, word by word
};

class Connection {
public:
    explicit Connection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
    }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string& bytes) {
        if (fd_ >= 0) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The next reply record; `closed` when the server ended the connection instead.
    Reply read() {
        Reply r;
        std::string body;
        for (bool last = false; !last;) {
            std::string mark;
            if (!take(4, mark)) return closedReply();
            std::uint32_t m = 0;
            for (char c : mark) m = (m << 8) | static_cast<unsigned char>(c);
            last = (m & LAST_FRAGMENT) != 0;
            std::string part;
            if (!take(m & ~LAST_FRAGMENT, part)) return closedReply();
            body += part;
        }
        std::vector<std::uint32_t> w;
        for (std::size_t i = 0; i + 4 <= body.size(); i += 4) {
            std::uint32_t n = 0;
            std::copy_n(body.data() + i, 4, reinterpret_cast<char*>(&n));
            w.push_back(ntohl(n));
        }
        // xid, REPLY, reply_stat, then (accepted) verifier flavor, length, accept_stat
        // or (denied) reject_stat.
        if (w.size() < 4) return closedReply();
        r.xid = w[0];
        r.replyStat = w[2];
        const std::size_t statAt = r.replyStat == MSG_ACCEPTED ? 5 : 3;
        if (w.size() <= statAt) return closedReply();
        r.stat = w[statAt];
        r.words.assign(w.begin() + statAt + 1, w.end());
        return r;
    }
    // Whether the server has closed the connection within the time-out.
    bool closedByServer(int timeoutMs = REPLY_TIMEOUT_MS) {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || ::poll(&p, 1, timeoutMs) <= 0) return false;
        char c = 0;
        return ::recv(fd_, &c, 1, 0) <= 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    static Reply closedReply() {
        Reply r;
        r.closed = true;
        return r;
    }
    bool take(std::size_t n, std::string& out) {
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (fd_ < 0 || ::poll(&p, 1, REPLY_TIMEOUT_MS) <= 0) return false;
            char buf[4096];
            const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) return false;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return true;
    }
    int fd_ = -1;
};

}  // namespace rpcwire
