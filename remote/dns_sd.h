// SPDX-License-Identifier: MIT
#pragma once
// The instrument found by name on the lab network: its services announced through
// the machine's mDNS responder (avahi-daemon, over the D-Bus system bus), as the
// lab's tools look for them (avahi-browse, `lxi discover -m`, VISA libraries):
//   _scpi-raw._tcp  the SCPI socket's port
//   _vxi-11._tcp    port 111 (the portmapper), while VXI-11 is served
//   _http._tcp      the web port, path=/
//   _lxi._tcp       the web port, path=/lxi/identification
// all under one name, "KLYX_FS <serial>", each with the identity *IDN? gives in its
// TXT record. The name is renamed as the responder asks when another holds it, and
// everything is withdrawn when the Announcer goes. Avahi's events run on a thread of
// the Announcer's own, so no host loop is touched. Without a responder, one line says
// so and the instrument is announced once one starts; serving goes on either way.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "remote/scpi_target.h"
#include "remote/server.h"

namespace remote {

// Where the portmapper listens: VXI-11 clients start there.
constexpr std::uint16_t PORTMAPPER_TCP_PORT = 111;

struct Announcement {
    // As *IDN? answers (scpi::identityAnswered).
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::string version;
    // The numeric address the servers listen on: a single address is announced on its
    // own interface and protocol alone; 0.0.0.0 on every IPv4 interface, :: on every one.
    std::string address;
    std::uint16_t socketPort = 0;  // the SCPI socket
    bool vxi11 = false;            // VXI-11 served, reached through the portmapper
    std::optional<int> httpPort;   // the web panel, when served
};

// "KLYX_FS <serial>": the model and the serial number, cut to what one DNS label holds.
std::string serviceName(const Announcement& what);

// What a host announces of its servers once they listen: the socket on `where`,
// VXI-11 when `vxi11` is served, under the identity *IDN? gives. Nothing while the
// socket listens on loopback, which no other machine reaches.
std::optional<Announcement> announcementOf(const scpi::Identity& id, const Server& server,
                                           const ListenAddress& where, bool vxi11);

class Announcer {
public:
    // One line for the host's log; called on the Announcer's thread, or in the
    // constructor.
    using Log = std::function<void(const std::string&)>;

    Announcer(Announcement what, Log log);
    ~Announcer();  // withdraws what was announced
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace remote
