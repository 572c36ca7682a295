// SPDX-License-Identifier: MIT
#pragma once
// What both servers do to an accepted TCP connection, and how they name its peer.
#include <string>

#include <asio/ip/tcp.hpp>

namespace remote {

// TCP keepalive, so that a peer gone without closing is noticed (about two minutes).
void keepAlive(asio::ip::tcp::socket& socket);
// "ADDR:PORT", IPv6 addresses in brackets.
std::string endpointText(const asio::ip::tcp::endpoint& e);
// The peer of an accepted connection as endpointText() gives it.
std::string peerOf(const asio::ip::tcp::socket& s);

}  // namespace remote
