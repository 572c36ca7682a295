// SPDX-License-Identifier: MIT
#pragma once
// The VXI-11 core channel, so that VISA reaches the instrument as
// TCPIP::host::INSTR beside the raw socket, and as TCPIP::host::SERIAL::INSTR when
// several instruments are served on one machine, one server each. Each link a client creates is one
// remote client of the host, with the raw socket's rules: loopback unless asked,
// the allow-list, at most MAX_CLIENTS links (a few per address and per
// connection), a message too long or malformed refused with an error, every reply
// kept until it is read. RPC and XDR on libtirpc; the connections on a network
// thread of their own (Boost.Asio), so that a device_read waiting for a sweep
// holds only its own link.
//
// No client keeps a place it does not use: every connection has TCP keepalive, a
// record must arrive whole within a time limit, a connection without a link ends
// after a while, a client that hangs up while its call waits is seen at once, and a
// link silent past the host's idle limit ends with its lock. Connections past the
// limits get their first call answered with "out of resources", then end.
//
// A link's program messages end at a line feed or at a device_write with END;
// each reply is one response message, read back with END on its last byte.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "remote/server.h"

namespace remote {

// How long a VXI-11 connection may keep a place without doing its part.
struct Vxi11Limits {
    // From the first byte of a record to its last.
    std::chrono::milliseconds recordTime{10000};
    // From the connection, or its last call, while it holds no link.
    std::chrono::milliseconds withoutLink{30000};
};

// The listener's connection numbers of links start here, clear of the socket's.
constexpr int VXI11_FIRST_CONNECTION = 1 << 30;

// What a link asks of the user-interface side beyond messages.
class Vxi11Listener : public Listener {
public:
    // device_readstb: the status byte of the connection's client, with message
    // available as the link knows it.
    virtual int statusByte(int connection, bool messageAvailable) = 0;
    // device_clear: the client's messages not yet run are dropped and a wait for a
    // sweep (*WAI, *OPC?) ends without reply.
    virtual void deviceClear(int connection) = 0;
};

// What a host says when no portmapper took the registration.
constexpr const char* NO_PORTMAPPER_ADVICE =
    "no portmapper (rpcbind) took the VXI-11 registration, so VISA finds no TCPIP::host::INSTR "
    "here; "
    "install and start one (Debian: sudo apt install rpcbind; sudo systemctl start rpcbind), "
    "then start serving again";

class Vxi11Server {
public:
    Vxi11Server(Vxi11Listener& ui, PostToUi post);
    ~Vxi11Server();
    Vxi11Server(const Vxi11Server&) = delete;
    Vxi11Server& operator=(const Vxi11Server&) = delete;

    // Binds the core channel on `host` (port 0: any free one); false with the reason.
    bool listen(const std::string& host, std::uint16_t port, std::string& error);
    std::string boundAddress() const;
    std::uint16_t boundPort() const;
    // Serves the device `name` (the instrument's serial number) beside inst0, with an
    // entry in `folder` (deviceFolder()) through which the server holding the
    // portmapper's registration hands over the connections that ask for it. False,
    // with the reason, when another server serves that name or the folder is not this
    // user's alone. Before start().
    bool serveDevice(const std::string& name, const std::string& folder, std::string& problem);
    // Tells the machine's portmapper where the core channel is. False, with the
    // reason in `problem`, when no portmapper took it, or when another server that
    // still listens holds the registration: that one is left as it is, and this one
    // takes it over once that one stops listening (watched from start() on). stop()
    // takes away only a registration that is still this server's own.
    bool registerWithPortmapper(std::string& problem);

    // Who is let in (the allow-list, links and connections per address), the time
    // limits, the access log; set before start().
    void setRules(AccessRules rules);
    void setLimits(const Vxi11Limits& limits);
    void onAccess(AccessLog log);

    // Starts the network thread; stop() ends every link, unregisters and ends it.
    void start();
    void stop();

    // From the user-interface thread, as for the socket server: a reply (one
    // response message) for the link; take the link's next message; the end of a
    // link (links end by destroy_link or their connection's end, so nothing to do).
    void send(int connection, std::string line);
    void resume(int connection);
    void close(int connection);
    // A link silent past the idle limit: it ends (its lock too), and its connection
    // with it once no other link is left on it.
    void endIdle(int connection);

    // Links open now (any thread): the clients VXI-11 serves, for the status line.
    int links() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace remote
