// SPDX-License-Identifier: MIT
#include "remote/server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <string_view>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio.hpp>

#include "remote/line_framer.h"
#include "remote/scpi_engine.h"

namespace remote {

namespace {

using asio::ip::tcp;

constexpr std::size_t READ_CHUNK_BYTES = 16 * 1024;
constexpr char TERMINATOR = '\n';
constexpr unsigned MAX_PORT = 65535;
// Lines read ahead while the listener holds a client's last ones: one message's worth.
constexpr std::size_t MAX_AHEAD_BYTES = scpi::MAX_MESSAGE_BYTES;
// TCP keepalive: probes after a minute of silence, every 10 s, six unanswered ones
// end the connection (a peer gone without closing is noticed in about two minutes).
constexpr int KEEPALIVE_IDLE_S = 60;
constexpr int KEEPALIVE_INTERVAL_S = 10;
constexpr int KEEPALIVE_PROBES = 6;
// When accepting fails (no file descriptors left), the next try waits this long,
// doubling up to the longest, instead of spinning.
constexpr auto ACCEPT_RETRY_FIRST = std::chrono::milliseconds(50);
constexpr auto ACCEPT_RETRY_LONGEST = std::chrono::milliseconds(1000);

void keepAlive(asio::ip::tcp::socket& socket) {
    asio::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = socket.native_handle();
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KEEPALIVE_IDLE_S, sizeof KEEPALIVE_IDLE_S);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KEEPALIVE_INTERVAL_S,
                 sizeof KEEPALIVE_INTERVAL_S);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KEEPALIVE_PROBES, sizeof KEEPALIVE_PROBES);
}

bool parsePort(const std::string& text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const unsigned long n = std::stoul(text);
    if (n > MAX_PORT) return false;
    port = static_cast<std::uint16_t>(n);
    return true;
}

// "ADDR:PORT", IPv6 addresses in brackets.
std::string endpointText(const tcp::endpoint& e) {
    const std::string host = e.address().to_string();
    return (e.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(e.port());
}

}  // namespace

bool parseListenAddress(const std::string& text, ListenAddress& out, std::string& error) {
    ListenAddress a;
    std::string host = text;
    std::string port;
    bool hasPort = false;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        const bool portFollows = close != std::string::npos && close + 1 < text.size();
        if (close == std::string::npos || (portFollows && text[close + 1] != ':')) {
            error = "'" + text + "' is not an address: write an IPv6 address as [ADDR]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        hasPort = portFollows;
        if (hasPort) port = text.substr(close + 2);
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const std::size_t colon = text.find(':');
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        hasPort = true;
    }
    if (hasPort && !parsePort(port, a.port)) {
        error = "'" + port + "' is not a port number (0 to 65535)";
        return false;
    }
    if (!host.empty()) {
        asio::error_code ec;
        asio::ip::make_address(host, ec);
        if (ec) {
            error = "'" + host + "' is not a numeric IP address";
            return false;
        }
        a.host = host;
    }
    out = a;
    return true;
}

struct Server::Impl {
    struct Connection {
        explicit Connection(tcp::socket s)
            : socket(std::move(s)), framer(scpi::MAX_MESSAGE_BYTES) {}
        tcp::socket socket;
        std::string peer;  // the client's address, for the connection-change handler
        scpi::LineFramer framer;
        std::array<char, READ_CHUNK_BYTES> buffer{};
        std::deque<std::string> out;  // replies not yet written, oldest first
        bool writing = false;
        bool reading = false;            // a read is outstanding
        bool handedOver = false;         // the listener has lines of it and has not resumed
        std::vector<std::string> ahead;  // lines read meanwhile, for after resume()
        std::size_t aheadBytes = 0;
        bool ended = false;        // the client stopped sending; `ahead` still to hand over
        bool readWanted = false;   // resume() came: hand over more once the replies have left
        bool closeWanted = false;  // close once the replies have left
        bool gone = false;         // the listener has been told that the client went
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    Impl(Listener& l, PostToUi p) : ui(l), post(std::move(p)) {}

    ConnectionPtr find(int id) {
        const auto it = connections.find(id);
        return it == connections.end() ? nullptr : it->second;
    }

    void accept() {
        acceptor.async_accept([this](asio::error_code ec, tcp::socket socket) {
            if (!acceptor.is_open() || ec == asio::error::operation_aborted) return;
            if (ec) {
                retryAccept();
                return;
            }
            acceptRetry = ACCEPT_RETRY_FIRST;
            if (static_cast<int>(connections.size()) >= MAX_CLIENTS) {
                socket.close(ec);  // refused: every place is taken
            } else {
                socket.set_option(tcp::no_delay(true), ec);  // replies are short lines
                keepAlive(socket);
                const int id = nextId++;
                auto c = std::make_shared<Connection>(std::move(socket));
                c->peer = peerOf(c->socket);
                connections[id] = c;
                ++open;
                if (changeHandler) changeHandler(ConnectionChange{id, c->peer, true, open});
                post([&l = ui, id] { l.opened(id); });
                read(id);
            }
            accept();
        });
    }

    void retryAccept() {
        acceptTimer.expires_after(acceptRetry);
        acceptRetry = std::min(acceptRetry * 2, ACCEPT_RETRY_LONGEST);
        acceptTimer.async_wait([this](asio::error_code ec) {
            if (!ec && acceptor.is_open()) accept();
        });
    }

    void read(int id) {
        const ConnectionPtr c = find(id);
        if (!c || c->reading || c->ended || c->gone) return;
        c->reading = true;
        c->socket.async_read_some(asio::buffer(c->buffer), [this, id, c](asio::error_code ec,
                                                                         std::size_t n) {
            c->reading = false;
            if (ec) {
                // The client hung up (or failed): it is told to the listener, whose
                // close() then lets the replies already given leave first. Lines it
                // sent before are handed over first.
                if (c->ahead.empty())
                    hangUp(id, *c);
                else
                    c->ended = true;
                return;
            }
            std::vector<std::string> lines = c->framer.feed(std::string_view(c->buffer.data(), n));
            if (!c->handedOver) {
                if (!lines.empty()) handOver(id, *c, std::move(lines));
            } else {
                for (std::string& line : lines) {
                    c->aheadBytes += line.size();
                    c->ahead.push_back(std::move(line));
                }
            }
            if (c->aheadBytes < MAX_AHEAD_BYTES) read(id);
        });
    }

    void handOver(int id, Connection& c, std::vector<std::string> lines) {
        c.handedOver = true;
        post([&l = ui, id, lines = std::move(lines)]() mutable {
            l.received(id, std::move(lines));
        });
    }

    void hangUp(int id, Connection& c) {
        if (c.gone) return;
        c.gone = true;
        --open;
        if (changeHandler) changeHandler(ConnectionChange{id, c.peer, false, open});
        post([&l = ui, id] { l.closed(id); });
    }

    void write(int id) {
        const ConnectionPtr c = find(id);
        if (!c || c->writing || c->out.empty()) return;
        c->writing = true;
        asio::async_write(c->socket, asio::buffer(c->out.front()),
                          [this, id, c](asio::error_code ec, std::size_t) {
                              c->writing = false;
                              if (ec) {
                                  hangUp(id, *c);
                                  drop(id);
                                  return;
                              }
                              c->out.pop_front();
                              if (!c->out.empty())
                                  write(id);
                              else
                                  drained(id, *c);
                          });
    }

    // From any thread: sets the wish (read on, or close) that waits until the
    // connection's replies have left.
    void afterReplies(int id, bool Connection::*wish) {
        asio::post(io, [this, id, wish] {
            if (const ConnectionPtr c = find(id)) {
                (*c).*wish = true;
                if (!c->writing && c->out.empty()) drained(id, *c);
            }
        });
    }

    // Every reply has left: what waited for that goes on.
    void drained(int id, Connection& c) {
        if (c.closeWanted) {
            drop(id);
        } else if (c.readWanted && !c.gone) {
            c.readWanted = false;
            c.handedOver = false;
            if (!c.ahead.empty()) {
                c.aheadBytes = 0;
                handOver(id, c, std::move(c.ahead));
                c.ahead.clear();
            } else if (c.ended) {
                hangUp(id, c);
                return;
            }
            read(id);
        }
    }

    void drop(int id) {
        const ConnectionPtr c = find(id);
        if (!c) return;
        asio::error_code ignored;
        c->socket.shutdown(tcp::socket::shutdown_both, ignored);
        c->socket.close(ignored);
        // Ended from this side (idle, or serving stops): the client is gone all the same.
        if (!c->gone) {
            c->gone = true;
            --open;
            if (changeHandler) changeHandler(ConnectionChange{id, c->peer, false, open});
        }
        connections.erase(id);
    }

    // A failure in one handler (memory ran out) ends that handler's work, never the
    // network thread: the others go on.
    void run() {
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "remote control: %s\n", e.what());
            }
        }
    }

    void waitForSignals() {
        signals.async_wait([this](asio::error_code ec, int) {
            if (ec) return;
            if (terminate) terminate();
            waitForSignals();
        });
    }

    static std::string peerOf(const tcp::socket& s) {
        asio::error_code ec;
        const tcp::endpoint e = s.remote_endpoint(ec);
        return ec ? "unknown address" : endpointText(e);
    }

    Listener& ui;
    PostToUi post;
    std::function<void(const ConnectionChange&)> changeHandler;
    int open = 0;  // connections whose client has not gone
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptTimer{io};
    std::chrono::milliseconds acceptRetry = ACCEPT_RETRY_FIRST;
    asio::signal_set signals{io};
    std::function<void()> terminate;
    std::map<int, ConnectionPtr> connections;
    int nextId = 1;
    std::thread thread;
};

Server::Server(Listener& ui, PostToUi post) : impl_(std::make_unique<Impl>(ui, std::move(post))) {}

Server::~Server() { stop(); }

bool Server::listen(const ListenAddress& where, std::string& error) {
    asio::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(where.host, ec), where.port);
    tcp::acceptor& a = impl_->acceptor;
    if (!ec) a.open(endpoint.protocol(), ec);
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + where.host + ":" + std::to_string(where.port) + ": " +
                ec.message();
        a.close(ec);
        return false;
    }
    return true;
}

std::string Server::boundAddress() const {
    asio::error_code ec;
    return endpointText(impl_->acceptor.local_endpoint(ec));
}

std::uint16_t Server::boundPort() const {
    asio::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

bool Server::loopbackOnly() const {
    asio::error_code ec;
    return impl_->acceptor.local_endpoint(ec).address().is_loopback();
}

void Server::onConnectionChange(std::function<void(const ConnectionChange&)> handler) {
    impl_->changeHandler = std::move(handler);
}

void Server::onTerminate(std::function<void()> handler) { impl_->terminate = std::move(handler); }

void Server::start() {
    Impl& s = *impl_;
    if (s.thread.joinable()) return;
    if (s.terminate) {
        s.signals.add(SIGINT);
        s.signals.add(SIGTERM);
        s.waitForSignals();
    }
    s.accept();
    s.thread = std::thread([&s] { s.run(); });
}

void Server::stop() {
    Impl& s = *impl_;
    if (!s.thread.joinable()) return;
    asio::post(s.io, [&s] {
        asio::error_code ignored;
        s.acceptor.close(ignored);
        s.acceptTimer.cancel();
        s.signals.cancel(ignored);
        s.signals.clear(ignored);
        while (!s.connections.empty()) s.drop(s.connections.begin()->first);
        s.io.stop();
    });
    s.thread.join();
}

void Server::send(int connection, std::string line) {
    line += TERMINATOR;
    asio::post(impl_->io, [this, connection, line = std::move(line)]() mutable {
        if (const Impl::ConnectionPtr c = impl_->find(connection)) {
            c->out.push_back(std::move(line));
            impl_->write(connection);
        }
    });
}

void Server::close(int connection) {
    impl_->afterReplies(connection, &Impl::Connection::closeWanted);
}

void Server::resume(int connection) {
    impl_->afterReplies(connection, &Impl::Connection::readWanted);
}

void Server::abort(int connection) {
    asio::post(impl_->io, [this, connection] { impl_->drop(connection); });
}

}  // namespace remote
