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

#include <poll.h>

#include <boost/asio.hpp>

#include "remote/line_framer.h"
#include "remote/scpi_engine.h"
#include "remote/tcp_socket.h"

namespace remote {

namespace {

using boost::asio::ip::tcp;

constexpr std::size_t READ_CHUNK_BYTES = 16 * 1024;
constexpr char TERMINATOR = '\n';
constexpr unsigned MAX_PORT = 65535;
// When accepting fails (no file descriptors left), the next try waits this long,
// doubling up to the longest, instead of spinning.
constexpr auto ACCEPT_RETRY_FIRST = std::chrono::milliseconds(50);
constexpr auto ACCEPT_RETRY_LONGEST = std::chrono::milliseconds(1000);

bool parsePort(const std::string& text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const unsigned long n = std::stoul(text);
    if (n > MAX_PORT) return false;
    port = static_cast<std::uint16_t>(n);
    return true;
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
        boost::system::error_code ec;
        boost::asio::ip::make_address(host, ec);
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
        std::string peer;     // "ADDR:PORT", for the log
        std::string address;  // "ADDR", for the places per address
        scpi::LineFramer framer;
        std::array<char, READ_CHUNK_BYTES> buffer{};
        std::deque<std::string> out;  // replies not yet written, oldest first
        std::size_t outBytes = 0;
        bool writing = false;
        bool reading = false;            // a read is outstanding
        bool watching = false;           // a wait for a reset is outstanding
        bool handedOver = false;         // the listener has lines of it and has not resumed
        std::size_t handedBytes = 0;     // bytes received for those, with their terminators
        std::vector<std::string> ahead;  // lines read and not yet handed over
        std::size_t aheadBytes = 0;      // bytes received for them, with their terminators
        bool ended = false;              // the client stopped sending; `ahead` still to hand over
        bool placeFreed = false;         // it no longer holds one of the places
        bool readWanted = false;         // resume() came: hand over more once the replies have left
        bool closeWanted = false;        // close once the replies have left
        bool gone = false;               // the listener has been told that the client went
        bool budgetLogged = false;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    Impl(Listener& l, PostToUi p) : ui(l), post(std::move(p)) {}

    ConnectionPtr find(int id) {
        const auto it = connections.find(id);
        return it == connections.end() ? nullptr : it->second;
    }

    void log(const std::string& line) {
        if (access) access(line);
    }

    void accept() {
        acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (!acceptor.is_open() || ec == boost::asio::error::operation_aborted) return;
            if (ec) {
                retryAccept();
                return;
            }
            acceptRetry = ACCEPT_RETRY_FIRST;
            admit(std::move(socket));
            accept();
        });
    }

    void admit(tcp::socket socket) {
        boost::system::error_code ec;
        const std::string peer = peerOf(socket);
        const std::string address = addressOf(peer);
        // Logged before the client can see its connection end.
        const auto refuse = [&](const std::string& why) {
            log("client " + peer + " refused: " + why);
            socket.close(ec);
        };
        if (open >= MAX_CLIENTS)
            return refuse("all " + std::to_string(MAX_CLIENTS) + " places are taken");
        const Admission::Verdict v = admission.admit(address);
        if (v != Admission::Verdict::In) return refuse(admission.why(v, address));
        if (static_cast<int>(connections.size()) >= MAX_CLIENTS + MAX_FINISHING)
            endOldestFinishing();
        socket.set_option(tcp::no_delay(true), ec);  // replies are short lines
        keepAlive(socket);
        const int id = nextId++;
        auto c = std::make_shared<Connection>(std::move(socket));
        c->peer = peer;
        c->address = address;
        connections[id] = c;
        ++open;
        log("client " + peer + " connected (" + clientsText() + ")");
        if (changeHandler) changeHandler(ConnectionChange{id, c->peer, true, open});
        post([&l = ui, id] { l.opened(id); });
        read(id);
    }

    std::string clientsText() const {
        return std::to_string(open) + (open == 1 ? " client" : " clients");
    }

    void retryAccept() {
        acceptTimer.expires_after(acceptRetry);
        acceptRetry = std::min(acceptRetry * 2, ACCEPT_RETRY_LONGEST);
        acceptTimer.async_wait([this](boost::system::error_code ec) {
            if (!ec && acceptor.is_open()) accept();
        });
    }

    // What the listener has not taken in yet counts too: lines are handed over as they
    // are read, so that the clients' messages reach it in the order they came.
    static bool overBudget(const Connection& c) {
        return c.aheadBytes + c.handedBytes + c.outBytes >= CLIENT_BUDGET_BYTES;
    }

    void read(int id) {
        const ConnectionPtr c = find(id);
        if (!c || c->reading || c->ended || c->gone) return;
        if (overBudget(*c)) {
            if (!c->budgetLogged)
                log("client " + c->peer + " not read from: " + std::to_string(CLIENT_BUDGET_BYTES) +
                    " bytes queued (its budget) until it reads its replies or its messages run");
            c->budgetLogged = true;
            return watchForReset(id, c);
        }
        c->reading = true;
        acknowledgeAtOnce(c->socket);
        c->socket.async_read_some(
            boost::asio::buffer(c->buffer),
            [this, id, c](boost::system::error_code ec, std::size_t n) {
                c->reading = false;
                if (ec == boost::asio::error::eof) return stoppedSending(id, *c);
                if (ec) return hangUp(id, *c, "hung up");
                // Each line costs its bytes and its terminator, so that empty lines count
                // too; an empty message does nothing and is not kept. The bytes of an
                // unfinished line are bounded by the framer.
                for (std::string& line : c->framer.feed(std::string_view(c->buffer.data(), n))) {
                    c->aheadBytes += line.size() + 1;
                    if (!line.empty()) c->ahead.push_back(std::move(line));
                }
                if (c->ahead.empty())
                    c->aheadBytes = 0;
                else
                    handOverAhead(id, *c);
                read(id);
            });
    }

    // While nothing is read from a client (over its budget), its reset is still seen.
    void watchForReset(int id, const ConnectionPtr& c) {
        if (c->watching) return;
        c->watching = true;
        c->socket.async_wait(tcp::socket::wait_error, [this, id, c](boost::system::error_code ec) {
            c->watching = false;
            if (ec == boost::asio::error::operation_aborted || c->gone || !find(id)) return;
            pollfd p{c->socket.native_handle(), POLLIN, 0};
            const bool broken =
                ec || (::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0);
            if (broken) return hangUp(id, *c, "hung up");
            if (overBudget(*c)) watchForReset(id, c);  // urgent data, not an error: wait on
        });
    }

    void handOverAhead(int id, Connection& c) {
        c.handedOver = true;
        c.handedBytes += c.aheadBytes;
        c.aheadBytes = 0;
        std::vector<std::string> lines = std::move(c.ahead);
        c.ahead.clear();
        post([&l = ui, id, lines = std::move(lines)]() mutable {
            l.received(id, std::move(lines));
        });
    }

    // The client shut its sending side: what it sent still runs and is answered, and
    // it no longer holds a place. Once everything has run, the listener is told.
    void stoppedSending(int id, Connection& c) {
        c.ended = true;
        freePlace(id, c);
        if (!c.handedOver && c.ahead.empty()) tellGone(id, c);
    }

    // At most MAX_FINISHING connections wait to finish without a place: the one that
    // has waited longest makes room for a newcomer.
    void endOldestFinishing() {
        for (const auto& [id, c] : connections)
            if (c->placeFreed) {
                log("client " + c->peer + " disconnected: too many connections finishing");
                return drop(id);
            }
    }

    void freePlace(int id, Connection& c) {
        if (c.placeFreed) return;
        c.placeFreed = true;
        --open;
        admission.release(c.address);
        if (changeHandler) changeHandler(ConnectionChange{id, c.peer, false, open});
    }

    // The listener is told that the client went; its close() then lets the replies
    // already given leave first.
    void tellGone(int id, Connection& c) {
        if (c.gone) return;
        c.gone = true;
        freePlace(id, c);
        post([&l = ui, id] { l.closed(id); });
    }

    // The client is gone for good (a reset, a failed write): nothing more can reach it.
    void hangUp(int id, Connection& c, const char* how) {
        tellGone(id, c);
        drop(id, how);
    }

    void write(int id) {
        const ConnectionPtr c = find(id);
        if (!c || c->writing || c->out.empty()) return;
        c->writing = true;
        boost::asio::async_write(c->socket, boost::asio::buffer(c->out.front()),
                                 [this, id, c](boost::system::error_code ec, std::size_t) {
                                     c->writing = false;
                                     if (ec)
                                         return hangUp(id, *c,
                                                       "hung up (a reply could not be sent)");
                                     c->outBytes -= c->out.front().size();
                                     c->out.pop_front();
                                     if (!c->out.empty())
                                         write(id);
                                     else
                                         drained(id, *c);
                                     read(id);
                                 });
    }

    // From any thread: sets the wish (read on, or close) that waits until the
    // connection's replies have left.
    void afterReplies(int id, bool Connection::*wish) {
        boost::asio::post(io, [this, id, wish] {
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
            c.handedBytes = 0;
            if (!c.ahead.empty())
                handOverAhead(id, c);
            else if (c.ended)
                return tellGone(id, c);
            read(id);
        }
    }

    void drop(int id, const char* how = "disconnected") {
        const ConnectionPtr c = find(id);
        if (!c) return;
        boost::system::error_code ignored;
        c->socket.shutdown(tcp::socket::shutdown_both, ignored);
        c->socket.close(ignored);
        // Ended from this side (idle, or serving stops): the client is gone all the same.
        c->gone = true;
        freePlace(id, *c);
        connections.erase(id);
        log("client " + c->peer + " " + how + " (" + clientsText() + ")");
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
        signals.async_wait([this](boost::system::error_code ec, int) {
            if (ec) return;
            if (terminate) terminate();
            waitForSignals();
        });
    }

    Listener& ui;
    PostToUi post;
    std::function<void(const ConnectionChange&)> changeHandler;
    AccessLog access;
    Admission admission;
    int open = 0;  // connections that hold a place
    boost::asio::io_context io;
    tcp::acceptor acceptor{io};
    boost::asio::steady_timer acceptTimer{io};
    std::chrono::milliseconds acceptRetry = ACCEPT_RETRY_FIRST;
    boost::asio::signal_set signals{io};
    std::function<void()> terminate;
    std::map<int, ConnectionPtr> connections;
    int nextId = 1;
    std::thread thread;
};

Server::Server(Listener& ui, PostToUi post) : impl_(std::make_unique<Impl>(ui, std::move(post))) {}

Server::~Server() { stop(); }

bool Server::listen(const ListenAddress& where, std::string& error) {
    return listenOn(impl_->acceptor, where.host, where.port, "", error);
}

std::string Server::boundAddress() const {
    boost::system::error_code ec;
    return endpointText(impl_->acceptor.local_endpoint(ec));
}

std::uint16_t Server::boundPort() const {
    boost::system::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

bool Server::loopbackOnly() const {
    boost::system::error_code ec;
    return impl_->acceptor.local_endpoint(ec).address().is_loopback();
}

void Server::onConnectionChange(std::function<void(const ConnectionChange&)> handler) {
    impl_->changeHandler = std::move(handler);
}

void Server::setRules(AccessRules rules) { impl_->admission.setRules(std::move(rules)); }

void Server::onAccess(AccessLog log) { impl_->access = std::move(log); }

boost::asio::io_context& Server::context() { return impl_->io; }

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
    boost::asio::post(s.io, [&s] {
        boost::system::error_code ignored;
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
    boost::asio::post(impl_->io, [this, connection, line = std::move(line)]() mutable {
        if (const Impl::ConnectionPtr c = impl_->find(connection)) {
            c->outBytes += line.size();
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
    boost::asio::post(impl_->io, [this, connection] { impl_->drop(connection); });
}

void Server::endIdle(int connection) {
    boost::asio::post(impl_->io, [this, connection] {
        impl_->drop(connection, "disconnected after its idle limit");
    });
}

}  // namespace remote
