#include "remote/host.h"

#include "ui/rt/clock.h"

namespace remote {

void Host::opened(int connection)
{
    const scpi::ClientId id = engine_.connect();
    clients_[connection] = id;
    connections_[id] = connection;
}

void Host::received(int connection, std::vector<std::string> lines)
{
    const auto it = clients_.find(connection);
    if (it == clients_.end())
        return;
    for (const std::string& line : lines)
        deliver(engine_.handle(it->second, line, uir::clock().now()));
    if (engine_.waiting(it->second))
        held_.insert(connection);
    else if (server_)
        server_->resume(connection);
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
    held_.erase(connection);
    if (server_)
        server_->close(connection);
}

void Host::poll()
{
    deliver(engine_.poll(uir::clock().now()));
    resumeReleased();
}

void Host::deliver(const std::vector<scpi::Reply>& replies)
{
    for (const scpi::Reply& r : replies) {
        const auto it = connections_.find(r.client);
        if (it != connections_.end() && server_)
            server_->send(it->second, r.text);
    }
}

void Host::resumeReleased()
{
    for (auto it = held_.begin(); it != held_.end();) {
        const auto client = clients_.find(*it);
        if (client != clients_.end() && engine_.waiting(client->second)) {
            ++it;
            continue;
        }
        if (server_)
            server_->resume(*it);
        it = held_.erase(it);
    }
}

}  // namespace remote
