// SPDX-License-Identifier: MIT
#pragma once
// The remote-control socket server: listens on one TCP address, accepts up to
// MAX_CLIENTS connections (those the allow-list admits, a few per address), cuts
// each client's bytes into lines and hands them to the user-interface thread; sends
// the replies it is given. The network runs on a thread of its own (Boost.Asio),
// which the web panel's server shares; nothing here touches the instrument.
//
// Flow: each batch of complete lines read from a client goes to the listener on
// the user-interface thread as soon as it is read, so that the lines of all clients
// reach it in the order they came. The server reads on up to the client's byte
// budget (bytes received and not yet taken in by the listener, which says so with
// resume() once it has run them and their replies have left, and replies not yet
// sent); past it, it stops reading, so TCP pushes back on the client and not on the
// server's memory. A client that sends without reading, or one held by a sweep,
// so stops only itself; an idle client costs nothing.
//
// A client that shuts its sending side (half-close) has not gone: every line it
// sent is run and answered, then the connection is closed; it no longer holds one
// of the places meanwhile (the connections finishing so are bounded too). A reset or
// a failed write is a hang-up, seen at once also while the client waits or is over
// its budget. Every connection has TCP keepalive, so a peer that vanished without
// closing is noticed too.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote/admission.h"

namespace boost::asio {
class io_context;
}

namespace remote {

constexpr const char* DEFAULT_ADDRESS = "127.0.0.1";
constexpr std::uint16_t DEFAULT_PORT = 5025;
// What one client may have queued: bytes received and not yet handed over, and
// replies not yet sent. One message's worth.
constexpr std::size_t CLIENT_BUDGET_BYTES = 64 * 1024;
// Connections that stopped sending and are finishing their replies, beyond the places.
constexpr int MAX_FINISHING = MAX_CLIENTS;

struct ListenAddress {
    std::string host = DEFAULT_ADDRESS;  // a numeric IPv4 or IPv6 address
    std::uint16_t port = DEFAULT_PORT;   // 0: any free port
};

// "ADDR:PORT", "[IPv6]:PORT", ":PORT" (the default address) or "ADDR" (the default
// port). False, with the reason in `error`, when the text is none of these.
bool parseListenAddress(const std::string& text, ListenAddress& out, std::string& error);

// The user-interface side of the server. Every call is made on that thread, in
// the order the events happened on the network.
class Listener {
public:
    virtual ~Listener() = default;
    virtual void opened(int connection) = 0;
    // Complete lines, terminators removed; the server waits for resume(connection).
    virtual void received(int connection, std::vector<std::string> lines) = 0;
    // The client hung up or failed; the connection stays until close(connection).
    virtual void closed(int connection) = 0;
};

// Runs a function on the user-interface thread, later, in the order given; callable
// from any thread.
using PostToUi = std::function<void(std::function<void()>)>;

// A client came or went.
struct ConnectionChange {
    int connection = 0;
    std::string peer;  // the client's address and port, "ADDR:PORT" or "[IPv6]:PORT"
    bool opened = false;
    int clients = 0;  // connections open after this change
};

class Server {
public:
    Server(Listener& ui, PostToUi post);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; false with the reason in `error`.
    bool listen(const ListenAddress& where, std::string& error);
    // The address and port bound (the port chosen when 0 was asked for).
    std::string boundAddress() const;
    std::uint16_t boundPort() const;
    // Whether only this machine can reach the address bound.
    bool loopbackOnly() const;

    // Called on the network thread as a client comes (before the listener's opened())
    // or goes (before its closed()), so that it is told also while the user-interface
    // thread waits; it must return at once. Set before start().
    void onConnectionChange(std::function<void(const ConnectionChange&)> handler);

    // Who is let in; set before start().
    void setRules(AccessRules rules);
    // One line per connection, refusal and disconnection, with the peer's address;
    // set before start().
    void onAccess(AccessLog log);

    // The network thread's event loop, for servers that run beside this one (the web
    // panel's): they are stopped before this one stops.
    boost::asio::io_context& context();

    // SIGINT and SIGTERM call `handler` on the network thread while the server runs.
    void onTerminate(std::function<void()> handler);
    // Starts the network thread; stop() closes every connection and ends it.
    void start();
    void stop();

    // From the user-interface thread: a reply line (its terminator is added); leave
    // to read the connection's next lines; the end of the connection, once the
    // replies given before have left. Unknown connections are ignored.
    void send(int connection, std::string line);
    void resume(int connection);
    void close(int connection);
    // The end of the connection at once; replies not yet sent are dropped.
    void abort(int connection);
    // The same for a client silent past the idle limit, logged as such.
    void endIdle(int connection);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace remote
