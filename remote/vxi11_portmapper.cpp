// SPDX-License-Identifier: MIT
#include "remote/vxi11_portmapper.h"

#include <fstream>
#include <sstream>

#include <netinet/in.h>
#include <rpc/pmap_clnt.h>

#include "remote/vxi11_protocol.h"

namespace remote {

namespace {

constexpr int HEX_BASE = 16;

// Whether a TCP socket of this machine listens on `port`, on any address: the
// kernel's own tables, so that a server bound to a lab address only is seen too.
bool listeningOnThisMachine(std::uint16_t port) {
    constexpr const char* TABLES[] = {"/proc/net/tcp", "/proc/net/tcp6"};
    constexpr const char* LISTEN_STATE = "0A";
    for (const char* table : TABLES) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.rfind(':');
            if (state == LISTEN_STATE && colon != std::string::npos &&
                std::stoul(local.substr(colon + 1), nullptr, HEX_BASE) == port)
                return true;
        }
    }
    return false;
}

}  // namespace

std::uint16_t vxi11RegisteredPort() {
    sockaddr_in portmapper{};
    portmapper.sin_family = AF_INET;
    portmapper.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return pmap_getport(&portmapper, vxi11::DEVICE_CORE, vxi11::DEVICE_CORE_VERSION, IPPROTO_TCP);
}

Vxi11Registration::~Vxi11Registration() { release(); }

Vxi11Registration::Claim Vxi11Registration::claim() {
    const std::uint16_t held = vxi11RegisteredPort();
    if (held == port_) return Claim::Held;
    if (held != 0 && listeningOnThisMachine(held)) return Claim::HeldByAnother;
    // An entry left by a server that ended without taking it away would otherwise
    // refuse this one.
    if (held != 0) pmap_unset(vxi11::DEVICE_CORE, vxi11::DEVICE_CORE_VERSION);
    if (pmap_set(vxi11::DEVICE_CORE, vxi11::DEVICE_CORE_VERSION, IPPROTO_TCP, port_))
        return Claim::Held;
    // Another server may have been quicker: then the entry is its own.
    const std::uint16_t now = vxi11RegisteredPort();
    return now == port_ ? Claim::Held : now != 0 ? Claim::HeldByAnother : Claim::NoPortmapper;
}

void Vxi11Registration::watch(std::chrono::milliseconds period,
                              std::function<void(const std::string&)> log) {
    if (thread_.joinable()) return;
    log_ = std::move(log);
    held_ = vxi11RegisteredPort() == port_;
    thread_ = std::thread([this, period] { watching(period); });
}

void Vxi11Registration::watching(std::chrono::milliseconds period) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
        lock.unlock();
        const bool held = claim() == Claim::Held;
        if (held != held_ && log_)
            log_(held ? "took over the portmapper's registration (port " + std::to_string(port_) +
                            "): its holder no longer listens"
                      : "the portmapper's registration is now another server's");
        held_ = held;
        lock.lock();
    }
}

void Vxi11Registration::release() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Another server may have taken the entry over since: it stays.
    if (vxi11RegisteredPort() == port_) pmap_unset(vxi11::DEVICE_CORE, vxi11::DEVICE_CORE_VERSION);
}

}  // namespace remote
