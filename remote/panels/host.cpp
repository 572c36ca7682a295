// SPDX-License-Identifier: MIT
#include "remote/panels/host.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "ui/remote_sweep.h"
#include "base/clock.h"

namespace remote {

// The shared view's stop function captures this host, so the view is reset before the host goes.
Host::~Host() { remoteSweep() = RemoteSweepView{}; }

// clients_ and connections_ are kept as inverses of each other. heard_ starts at the opening, so a
// connection that never sends is still ended once the idle limit passes.
void Host::opened(int connection) {
    const scpi::ClientId id = engine_.connect();
    clients_[connection] = id;
    connections_[id] = connection;
    heard_[connection] = base::clock().now();
    if (clientsChanged_) clientsChanged_();
}

void Host::received(int connection, std::vector<std::string> lines) {
    const auto it = clients_.find(connection);
    // Lines from a connection that was never opened, or was already forgotten, are dropped.
    if (it == clients_.end()) return;
    const double now = base::clock().now();
    heard_[connection] = now;
    try {
        for (const std::string& line : lines) {
            if (arrival_) arrival_(connection, line);
            // Each line runs whole before the next. deliver routes every reply to its own client's
            // connection, since one line may release others.
            deliver(engine_.handle(it->second, line, now));
        }
    } catch (const std::exception& e) {
        // What one client sent never ends the server: its lines stop here.
        std::fprintf(stderr, "remote control: a message from client %d failed: %s\n", connection,
                     e.what());
    }
    // A client still waiting after its lines, for example on *WAI during a sweep, is held: its
    // server is not told to resume, so its later lines stay unread until resumeReleased sees the
    // wait end.
    if (engine_.waiting(it->second))
        held_.insert(connection);
    else
        resume(connection);
    // Running this client's lines may have ended other held clients' waits.
    resumeReleased();
    showSweep();
}

void Host::closed(int connection) {
    forget(connection);
    close(connection);
}

// Removes the connection from the engine and every map, but does not close it. The callers do
// their own closing, or tell the server to end the link.
void Host::forget(int connection) {
    const auto it = clients_.find(connection);
    if (it != clients_.end()) {
        engine_.disconnect(it->second);
        connections_.erase(it->second);
        clients_.erase(it);
        if (clientsChanged_) clientsChanged_();
    }
    held_.erase(connection);
    peers_.erase(connection);
    heard_.erase(connection);
}

// Held connections are left out, so a client waiting on a long sweep never times out. Example:
// last heard at 100 s, limit 600 s, engine due infinity gives 700.
double Host::nextDue() const {
    double due = engine_.nextDue();
    if (idleLimit_ > 0)
        for (const auto& [connection, heard] : heard_)
            if (held_.count(connection) == 0) due = std::fmin(due, heard + idleLimit_);
    return due;
}

int Host::statusByte(int connection, bool messageAvailable) {
    const auto it = clients_.find(connection);
    return it == clients_.end() ? 0 : engine_.statusByte(it->second, messageAvailable);
}

void Host::deviceClear(int connection) {
    const auto it = clients_.find(connection);
    if (it == clients_.end()) return;
    engine_.clear(it->second);
    // Clearing ends the client's wait, so a held connection is resumed at once rather than on the
    // next poll.
    if (held_.erase(connection) > 0) resume(connection);
}

void Host::poll() {
    const double now = base::clock().now();
    try {
        deliver(engine_.poll(now));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "remote control: a sweep step failed: %s\n", e.what());
    }
    resumeReleased();
    endIdle(now);
    showSweep();
}

void Host::endIdle(double now) {
    if (idleLimit_ <= 0) return;
    std::vector<int> idle;
    for (const auto& [connection, heard] : heard_)
        if (held_.count(connection) == 0 && now - heard >= idleLimit_) idle.push_back(connection);
    for (const int connection : idle) {
        forget(connection);
        // The connection is forgotten before its server is told to end it, so no engine client is
        // left behind for it.
        toServer(connection, [connection](auto& server) { server.endIdle(connection); });
    }
}

void Host::deliver(const std::vector<scpi::Reply>& replies) {
    for (const scpi::Reply& r : replies) {
        const auto it = connections_.find(r.client);
        if (it != connections_.end()) send(it->second, r.text);
    }
}

// erase returns the next element, so the loop advances only when a connection stays held.
void Host::resumeReleased() {
    for (auto it = held_.begin(); it != held_.end();) {
        const auto client = clients_.find(*it);
        if (client != clients_.end() && engine_.waiting(client->second)) {
            ++it;
            continue;
        }
        resume(*it);
        // Its wait has ended: the idle time counts from here.
        if (heard_.count(*it)) heard_[*it] = base::clock().now();
        it = held_.erase(it);
    }
}

void Host::send(int connection, std::string line) {
    toServer(connection, [&](auto& server) { server.send(connection, std::move(line)); });
}

void Host::resume(int connection) {
    toServer(connection, [&](auto& server) { server.resume(connection); });
}

void Host::close(int connection) {
    toServer(connection, [&](auto& server) { server.close(connection); });
}

void Host::showSweep() {
    RemoteSweepView& v = remoteSweep();
    const bool running = engine_.sweeping();
    if (running && !v.running) v.notice.clear();
    v.running = running;
    // Stopping from the panel polls at once, so the clients the stop released get their replies
    // and are resumed without waiting for the loop's next turn.
    v.stop = [this] {
        engine_.stopSweep();
        poll();
    };
    if (!running) return;
    // An owner with no connection means its client disconnected while its sweep went on.
    const auto connection = connections_.find(engine_.sweepOwner());
    if (connection == connections_.end()) {
        v.startedBy = "a client that has gone";
        return;
    }
    const auto peer = peers_.find(connection->second);
    v.startedBy =
        peer != peers_.end() ? peer->second : "client " + std::to_string(connection->second);
}

}  // namespace remote
