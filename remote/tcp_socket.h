// SPDX-License-Identifier: MIT
#pragma once
// What both servers do to an accepted TCP connection, and how they name its peer.
#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace remote {

// Opens, binds and listens `acceptor` on HOST:PORT (port 0: any free one); false with
// "cannot listen for WHAT on HOST:PORT: why" in `error`, the acceptor closed.
bool listenOn(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host, std::uint16_t port,
              const std::string& what, std::string& error);

// TCP keepalive, so that a peer gone without closing is noticed (about two minutes).
void keepAlive(boost::asio::ip::tcp::socket& socket);
// Acknowledges what comes in at once rather than after the kernel's delay. A client
// that leaves Nagle's rule on (pyvisa-py does) holds its next short message until the
// last is acknowledged: a delayed acknowledgement would let another client's later
// message arrive first. Linux keeps the setting only for a while, so it is renewed
// before every read.
void acknowledgeAtOnce(boost::asio::ip::tcp::socket& socket);

// Has the kernel note when each piece of data arrives on `socketFd`, for
// receiveStamped(); a listening socket passes it on to the connections it accepts.
void stampArrivals(int socketFd);
// What one receiveStamped() took: `bytes` > 0 with the time the last of them arrived
// (ns since the epoch; the time of the call where the kernel gave none), or the end
// of the client's sending (`ended`), or `error` (errno); none of them: nothing waited.
struct Received {
    std::size_t bytes = 0;
    std::int64_t arrivedNs = 0;
    bool ended = false;
    int error = 0;
};
// Takes what is waiting on `socket`, at most `size` bytes, without waiting.
Received receiveStamped(boost::asio::ip::tcp::socket& socket, char* data, std::size_t size);
// "ADDR:PORT", IPv6 addresses in brackets.
std::string endpointText(const boost::asio::ip::tcp::endpoint& e);
// The peer of an accepted connection as endpointText() gives it.
std::string peerOf(const boost::asio::ip::tcp::socket& s);

}  // namespace remote
