// SPDX-License-Identifier: MIT
#pragma once
// The web panel's server: HTTP (HTTPS when given a certificate) and the pages'
// WebSockets, on the socket server's event loop (Boost.Beast on Boost.Asio). Each
// page's WebSocket brings the instrument's state as it changes, pushed the moment
// the host publishes it; a page whose session may change the instrument sends SCPI
// lines over it, and is then one more client of the host, numbered from
// WEB_FIRST_CONNECTION, whose replies come back the same way. The allow-list and
// the access log are the socket server's.
#include <cstdint>
#include <memory>
#include <string>

#include "remote/admission.h"
#include "remote/server.h"
#include "web/site.h"
#include "web/view.h"

namespace boost::asio {
class io_context;
}

namespace web {

// The host's connection numbers of pages start here, clear of the socket's and
// below the VXI-11 links'.
constexpr int WEB_FIRST_CONNECTION = 1 << 29;
constexpr std::uint16_t DEFAULT_HTTP_PORT = 8080;
// Connections (pages, their assets, their WebSockets) served at once.
constexpr int MAX_WEB_CONNECTIONS = 64;

// "ADDR:PORT", "[IPv6]:PORT", ":PORT" or "ADDR" as --listen takes it, with the web
// panel's default port when none is given.
bool parseHttpAddress(const std::string& text, remote::ListenAddress& out, std::string& error);

class WebServer {
public:
    // Runs on `io`, which the caller runs (the socket server's network thread);
    // lines and page changes go to `ui` through `post`.
    WebServer(remote::Listener& ui, remote::PostToUi post, boost::asio::io_context& io);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // HTTPS with this certificate chain and key (PEM files); before listen().
    bool useTls(const std::string& certificateFile, const std::string& keyFile, std::string& error);
    bool tls() const;
    bool listen(const remote::ListenAddress& where, std::string& error);
    std::string boundAddress() const;
    std::uint16_t boundPort() const;
    bool loopbackOnly() const;

    void setRules(remote::AccessRules rules);
    void onAccess(remote::AccessLog log);
    // The pages, the password, the served addresses, the state shown.
    Site& site();

    // Accepting begins (the loop may run already); stop() ends every connection
    // and returns once that is done, while the loop still runs.
    void start();
    void stop();

    // Any thread: the state every open page shows from now on.
    void publish(const InstrumentView& view);
    // Pages open now (their WebSockets).
    int pages() const;

    // From the host, as for the socket server.
    void send(int connection, std::string line);
    void resume(int connection);
    void close(int connection);
    void endIdle(int connection);

    // Its insides, shared with the connections' sessions (web_server.cpp).
    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace web
