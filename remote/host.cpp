/*
 * Bridges the connections of the SCPI socket server and the VXI-11 server to one SCPI engine.
 * clients_ and connections_ map both ways between a connection number and its engine client id, so
 * replies find their connection; held_ keeps connections whose input stays paused while their
 * client waits in the engine. Numbers at or above VXI11_FIRST_CONNECTION go to vxi11_, the rest to
 * server_. A connection must be opened before its lines are received, since unknown connections
 * are ignored.
 */
#include "remote/host.h"

#include "ui/rt/clock.h"

namespace remote {

void Host::opened(int connection)
{
    const scpi::ClientId id = engine_.connect();
    clients_[connection] = id;
    connections_[id] = connection;
}

// A connection whose client still waits after its lines is held rather than resumed; handling its
// lines may also release other held clients, hence resumeReleased.
void Host::received(int connection, std::vector<std::string> lines)
{
    const auto it = clients_.find(connection);
    if (it == clients_.end())
        return;
    for (const std::string& line : lines)
        deliver(engine_.handle(it->second, line, uir::clock().now()));
    if (engine_.waiting(it->second))
        held_.insert(connection);
    else
        resume(connection);
    resumeReleased();
}

void Host::closed(int connection)
{
    const auto it = clients_.find(connection);
    if (it != clients_.end()) {
        engine_.disconnect(it->second);
        connections_.erase(it->second);
        clients_.erase(it);
    }
    // held_ and the server side are cleared even for a connection the maps never knew.
    held_.erase(connection);
    close(connection);
}

int Host::statusByte(int connection, bool messageAvailable)
{
    const auto it = clients_.find(connection);
    return it == clients_.end() ? 0 : engine_.statusByte(it->second, messageAvailable);
}

void Host::deviceClear(int connection)
{
    const auto it = clients_.find(connection);
    if (it == clients_.end())
        return;
    engine_.clear(it->second);
    // Only a connection that was held is resumed here.
    if (held_.erase(connection) > 0)
        resume(connection);
}

void Host::poll()
{
    deliver(engine_.poll(uir::clock().now()));
    resumeReleased();
}

void Host::deliver(const std::vector<scpi::Reply>& replies)
{
    for (const scpi::Reply& r : replies) {
        // Replies to a client that has since disconnected have no connection and are dropped.
        const auto it = connections_.find(r.client);
        if (it != connections_.end())
            send(it->second, r.text);
    }
}

void Host::resumeReleased()
{
    // erase returns the next iterator; a held connection whose client is gone is resumed and
    // dropped too.
    for (auto it = held_.begin(); it != held_.end();) {
        const auto client = clients_.find(*it);
        if (client != clients_.end() && engine_.waiting(client->second)) {
            ++it;
            continue;
        }
        resume(*it);
        it = held_.erase(it);
    }
}

void Host::send(int connection, std::string line)
{
    if (connection >= VXI11_FIRST_CONNECTION) {
        if (vxi11_)
            vxi11_->send(connection, std::move(line));
    } else if (server_) {
        server_->send(connection, std::move(line));
    }
}

void Host::resume(int connection)
{
    if (connection >= VXI11_FIRST_CONNECTION) {
        if (vxi11_)
            vxi11_->resume(connection);
    } else if (server_) {
        server_->resume(connection);
    }
}

void Host::close(int connection)
{
    if (connection >= VXI11_FIRST_CONNECTION) {
        if (vxi11_)
            vxi11_->close(connection);
    } else if (server_) {
        server_->close(connection);
    }
}

}  // namespace remote
