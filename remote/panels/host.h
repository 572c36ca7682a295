// SPDX-License-Identifier: MIT
#pragma once
// The user-interface side of remote control: each connection is a client of the
// SCPI engine, each line it sends is run there whole, in arrival order, and the
// replies go back through the server. A client held by a sweep (*WAI, *OPC?) is
// not read from until the sweep releases it. Everything here runs on the
// user-interface thread; time is the run-time's clock.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "remote/scpi_engine.h"
#include "remote/server.h"
#include "remote/vxi11_server.h"
#include "web/web_server.h"

namespace remote {

// A client that has sent no message for this long (seconds) is disconnected, so that
// a script that went away without closing does not keep its place for ever.
constexpr double DEFAULT_IDLE_LIMIT_S = 600.0;

class Host final : public Vxi11Listener {
public:
    explicit Host(scpi::Target& target) : engine_(target) {}
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Where replies go; set before the server starts.
    void attach(Server& server) { server_ = &server; }
    // The idle limit in seconds; 0 keeps idle clients for ever. A client waiting
    // for a sweep is not idle.
    void setIdleLimit(double seconds) { idleLimit_ = seconds; }
    // The VXI-11 links' replies go there (their connection numbers are its own).
    void attach(Vxi11Server& vxi11) { vxi11_ = &vxi11; }
    // The web pages' replies go there (numbered from web::WEB_FIRST_CONNECTION).
    void attach(web::WebServer& pages) { web_ = &pages; }

    void opened(int connection) override;
    void received(int connection, std::vector<std::string> lines) override;
    void closed(int connection) override;
    int statusByte(int connection, bool messageAvailable) override;
    void deviceClear(int connection) override;

    // When poll() next has work (a sweep's next point, an idle client's end), on the
    // run-time's clock; infinity when none.
    double nextDue() const;
    // Moves sweeps on to the present time, sends what they released and ends the
    // connections that stayed idle past the limit.
    void poll();

    int clients() const { return static_cast<int>(clients_.size()); }
    // Called with each line a client sent, in the order the lines take effect (the
    // order of arrival), before the line runs.
    using ArrivalLog = std::function<void(int connection, const std::string& line)>;
    void onArrival(ArrivalLog log) { arrival_ = std::move(log); }
    // Called after a client of any transport came or went.
    void onClientsChanged(std::function<void()> fn) { clientsChanged_ = std::move(fn); }
    // The sweep as the engine runs it, for the web panel.
    bool sweeping() const { return engine_.sweeping(); }
    const scpi::SweepSettings& sweepSettings() { return engine_.sweepSettings(); }
    // The client's address, for the operator's view of who runs a sweep.
    void notePeer(int connection, std::string peer) { peers_[connection] = std::move(peer); }

private:
    void deliver(const std::vector<scpi::Reply>& replies);
    // Reading goes on for every held connection whose client the engine released.
    void resumeReleased();
    void forget(int connection);
    void endIdle(double now);
    // To whichever server the connection belongs to.
    void send(int connection, std::string line);
    void resume(int connection);
    void close(int connection);
    // Calls `call` with the server the connection belongs to (VXI-11 links are
    // numbered from VXI11_FIRST_CONNECTION, pages from web::WEB_FIRST_CONNECTION),
    // if that server is attached.
    template <typename F>
    void toServer(int connection, F call) {
        static_assert(web::WEB_FIRST_CONNECTION < VXI11_FIRST_CONNECTION);
        if (connection >= VXI11_FIRST_CONNECTION) {
            if (vxi11_) call(*vxi11_);
        } else if (connection >= web::WEB_FIRST_CONNECTION) {
            if (web_) call(*web_);
        } else if (server_) {
            call(*server_);
        }
    }

    scpi::Engine engine_;
    Server* server_ = nullptr;
    Vxi11Server* vxi11_ = nullptr;
    web::WebServer* web_ = nullptr;
    std::map<int, scpi::ClientId> clients_;      // connection -> engine client
    std::map<scpi::ClientId, int> connections_;  // engine client -> connection
    std::set<int> held_;                         // connections not read while their client waits
    std::map<int, double> heard_;                // connection -> when its last message came
    std::map<int, std::string> peers_;           // connection -> the client's address
    // The operator's view of a remote sweep follows the engine's.
    void showSweep();
    double idleLimit_ = DEFAULT_IDLE_LIMIT_S;
    ArrivalLog arrival_;
    std::function<void()> clientsChanged_;
};

}  // namespace remote
