// SPDX-License-Identifier: MIT
#include "remote/dns_sd.h"

#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace remote {

namespace {

// A DNS label (the service's name) holds 63 bytes; one TXT string 255.
constexpr std::size_t MAX_LABEL_BYTES = 63;
constexpr std::size_t MAX_TXT_BYTES = 255;
// Names tried one after another when the ones before are taken on this machine.
constexpr int MAX_LOCAL_RENAMES = 32;

constexpr const char* SCPI_RAW_TYPE = "_scpi-raw._tcp";
constexpr const char* VXI11_TYPE = "_vxi-11._tcp";
constexpr const char* HTTP_TYPE = "_http._tcp";
constexpr const char* LXI_TYPE = "_lxi._tcp";
// The web panel's first page, and the LXI identification document.
constexpr const char* HTTP_PATH = "/";
constexpr const char* LXI_PATH = "/lxi/identification";
// The TXT keys the LXI tools read, the same in every service of the instrument.
constexpr const char* TXT_VERSION = "1";

struct Service {
    const char* type;
    std::uint16_t port;
    const char* path;  // nullptr: no path key
};

std::vector<Service> servicesOf(const Announcement& what) {
    std::vector<Service> services{{SCPI_RAW_TYPE, what.socketPort, nullptr}};
    if (what.vxi11) services.push_back({VXI11_TYPE, PORTMAPPER_TCP_PORT, nullptr});
    if (what.httpPort) {
        const auto port = static_cast<std::uint16_t>(*what.httpPort);
        services.push_back({HTTP_TYPE, port, HTTP_PATH});
        services.push_back({LXI_TYPE, port, LXI_PATH});
    }
    return services;
}

// Adds key=value, the value cut to what one TXT string holds.
AvahiStringList* addPair(AvahiStringList* list, const char* key, const std::string& value) {
    const std::size_t room = MAX_TXT_BYTES - std::strlen(key) - 1;
    return avahi_string_list_add_pair(list, key, value.substr(0, room).c_str());
}

AvahiStringList* txtOf(const Announcement& what, const Service& service) {
    AvahiStringList* txt = avahi_string_list_add_pair(nullptr, "txtvers", TXT_VERSION);
    txt = addPair(txt, "Manufacturer", what.manufacturer);
    txt = addPair(txt, "Model", what.model);
    txt = addPair(txt, "SerialNumber", what.serialNumber);
    txt = addPair(txt, "FirmwareVersion", what.version);
    if (service.path) txt = addPair(txt, "path", service.path);
    return txt;
}

// The interface and protocol an address is announced on: a single address on its
// own interface (other interfaces lead to addresses nothing listens on), the
// wildcard on all of them; 0.0.0.0 over IPv4 alone.
struct Scope {
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
};

Scope scopeOf(const std::string& address) {
    Scope scope;
    in_addr v4{};
    in6_addr v6{};
    int family = AF_UNSPEC;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        family = AF_INET;
        scope.protocol = AVAHI_PROTO_INET;
        if (v4.s_addr == htonl(INADDR_ANY)) return scope;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return scope;
        family = AF_INET6;
        scope.protocol = AVAHI_PROTO_INET6;
    } else {
        return scope;
    }
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return scope;
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != family) continue;
        const bool same =
            family == AF_INET
                ? reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == v4.s_addr
                : IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                                     &v6);
        if (same) {
            scope.interface = static_cast<AvahiIfIndex>(if_nametoindex(i->ifa_name));
            break;
        }
    }
    freeifaddrs(all);
    return scope;
}

}  // namespace

std::string serviceName(const Announcement& what) {
    return (what.model + " " + what.serialNumber).substr(0, MAX_LABEL_BYTES);
}

std::optional<Announcement> announcementOf(const scpi::Identity& id, const Server& server,
                                           const ListenAddress& where, bool vxi11) {
    if (server.loopbackOnly()) return std::nullopt;
    Announcement a;
    a.manufacturer = id.manufacturer;
    a.model = id.model;
    a.serialNumber = id.serialNumber;
    a.version = id.version;
    a.address = where.host;
    a.socketPort = server.boundPort();
    a.vxi11 = vxi11;
    return a;
}

// Everything below runs on the poll's thread (or in the constructor, before it
// starts, and in the destructor, after it ends): Avahi calls back there alone.
struct Announcer::Impl {
    Announcement what;
    Log log;
    Scope scope;
    std::string name;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    bool toldWaiting = false;  // the line about the missing responder is said once

    void connect() {
        int error = 0;
        // NO_FAIL: without a responder the client waits for one to appear.
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
                                  &Impl::clientChanged, this, &error);
        if (!client)
            log("not announced by name on the network: no mDNS responder can be reached (" +
                std::string(avahi_strerror(error)) + ")");
    }

    static void clientChanged(AvahiClient* c, AvahiClientState state, void* self) {
        static_cast<Impl*>(self)->changed(c, state);
    }

    static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
        static_cast<Impl*>(self)->changed(g, state);
    }

    void changed(AvahiClient* c, AvahiClientState state) {
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                publish(c);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host's own name is being settled: the services follow it once
                // the client runs again.
                if (group) avahi_entry_group_reset(group);
                break;
            case AVAHI_CLIENT_CONNECTING:
                if (!toldWaiting)
                    log("not announced by name on the network: no avahi-daemon is running "
                        "(announced once one starts)");
                toldWaiting = true;
                break;
            case AVAHI_CLIENT_FAILURE:
                if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
                    // The responder stopped: a new client waits for the next one,
                    // which starts with nothing of ours.
                    log("avahi-daemon stopped; announced again once it is back");
                    toldWaiting = true;
                    avahi_client_free(c);
                    client = nullptr;
                    group = nullptr;
                    connect();
                } else {
                    log("not announced by name on the network: " +
                        std::string(avahi_strerror(avahi_client_errno(c))));
                }
                break;
        }
    }

    void changed(AvahiEntryGroup* g, AvahiEntryGroupState state) {
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                log("announced on the network as \"" + name + "\"" + typesText());
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                // Another machine has the name: take the next one the responder offers.
                rename();
                avahi_entry_group_reset(g);
                addServices(g);
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                log("announcing on the network failed: " +
                    std::string(
                        avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g)))));
                break;
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                break;
        }
    }

    std::string typesText() const {
        std::string text;
        for (const Service& s : servicesOf(what))
            text += std::string(text.empty() ? " (" : ", ") + s.type + " port " +
                    std::to_string(s.port);
        return text + ")";
    }

    void rename() {
        char* next = avahi_alternative_service_name(name.c_str());
        log("the name \"" + name + "\" is taken on the network; renamed \"" + next + "\"");
        name = next;
        avahi_free(next);
    }

    void publish(AvahiClient* c) {
        client = c;
        if (!group) group = avahi_entry_group_new(c, &Impl::groupChanged, this);
        if (!group) {
            log("not announced by name on the network: " +
                std::string(avahi_strerror(avahi_client_errno(c))));
            return;
        }
        if (avahi_entry_group_is_empty(group)) addServices(group);
    }

    // Adds every service under the present name and commits them; a name another
    // client of this machine's responder holds is renamed at once.
    void addServices(AvahiEntryGroup* g) {
        for (int tries = 0; tries < MAX_LOCAL_RENAMES; ++tries) {
            int error = AVAHI_OK;
            for (const Service& s : servicesOf(what)) {
                AvahiStringList* txt = txtOf(what, s);
                error = avahi_entry_group_add_service_strlst(
                    g, scope.interface, scope.protocol, static_cast<AvahiPublishFlags>(0),
                    name.c_str(), s.type, nullptr, nullptr, s.port, txt);
                avahi_string_list_free(txt);
                if (error != AVAHI_OK) break;
            }
            if (error == AVAHI_ERR_COLLISION) {
                rename();
                avahi_entry_group_reset(g);
                continue;
            }
            if (error == AVAHI_OK) error = avahi_entry_group_commit(g);
            if (error != AVAHI_OK)
                log("announcing on the network failed: " + std::string(avahi_strerror(error)));
            return;
        }
        log("not announced by name on the network: every name tried is taken on this machine");
    }
};

Announcer::Announcer(Announcement what, Log log) : impl_(std::make_unique<Impl>()) {
    Impl& i = *impl_;
    i.name = serviceName(what);
    i.scope = scopeOf(what.address);
    i.what = std::move(what);
    i.log = std::move(log);
    i.poll = avahi_threaded_poll_new();
    if (!i.poll) {
        i.log("not announced by name on the network: Avahi's event loop could not be made");
        return;
    }
    i.connect();
    if (avahi_threaded_poll_start(i.poll) < 0)
        i.log("not announced by name on the network: Avahi's thread could not be started");
}

Announcer::~Announcer() {
    Impl& i = *impl_;
    if (!i.poll) return;
    avahi_threaded_poll_stop(i.poll);
    // Freeing the client takes its services away: the responder says goodbye for them.
    if (i.client) avahi_client_free(i.client);
    avahi_threaded_poll_free(i.poll);
}

}  // namespace remote
