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
// "ADDR:PORT", IPv6 addresses in brackets.
std::string endpointText(const boost::asio::ip::tcp::endpoint& e);
// The peer of an accepted connection as endpointText() gives it.
std::string peerOf(const boost::asio::ip::tcp::socket& s);

}  // namespace remote
