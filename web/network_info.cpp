// SPDX-License-Identifier: MIT
#include "web/network_info.h"

#include <array>
#include <cstdio>
#include <map>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace web {

namespace {

constexpr std::size_t HOST_NAME_BYTES = 256;
constexpr int MAC_BYTES = 6;

// Any family other than AF_INET is read as IPv6; INET6_ADDRSTRLEN fits either form, and if
// inet_ntop fails the zeroed buffer gives an empty string.
std::string numeric(const sockaddr* a) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text.data(),
                  text.size());
    else
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text.data(),
                  text.size());
    return text.data();
}

std::string macOf(const sockaddr_ll* ll) {
    // Only six-byte hardware addresses are formatted; any other length gives an empty string,
    // which the header calls unknown.
    if (ll->sll_halen != MAC_BYTES) return {};
    // "aa:bb:cc:dd:ee:ff" is 17 characters plus the terminator: 18 = 3 * 6.
    std::array<char, 3 * MAC_BYTES> text{};
    std::snprintf(text.data(), text.size(), "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0],
                  ll->sll_addr[1], ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4],
                  ll->sll_addr[5]);
    return text.data();
}

}  // namespace

std::string hostName() {
    std::array<char, HOST_NAME_BYTES> name{};
    // Passing one byte less than the zeroed array keeps a terminator even if the name is cut
    // short; on failure the name is "localhost".
    if (gethostname(name.data(), name.size() - 1) != 0) return "localhost";
    return name.data();
}

std::vector<InterfaceInfo> interfaces() {
    std::vector<InterfaceInfo> out;
    ifaddrs* list = nullptr;
    // On failure the list is empty, and interfaceFor then returns an empty InterfaceInfo.
    if (getifaddrs(&list) != 0) return out;
    std::map<std::string, std::string> macs;
    // First pass: the AF_PACKET entries give each interface's hardware address by name, so the
    // second pass can put it on every IP address of that interface.
    for (const ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_PACKET)
            macs[i->ifa_name] = macOf(reinterpret_cast<const sockaddr_ll*>(i->ifa_addr));
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // Interfaces that are down and entries without an address are skipped; packet entries fall
        // out on the family check below.
        if (!i->ifa_addr || (i->ifa_flags & IFF_UP) == 0) continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        InterfaceInfo info;
        info.name = i->ifa_name;
        info.address = numeric(i->ifa_addr);
        if (i->ifa_netmask) info.netmask = numeric(i->ifa_netmask);
        // operator[] yields an empty string for an interface with no packet entry, so mac stays
        // empty.
        info.mac = macs[info.name];
        info.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        info.v6 = family == AF_INET6;
        out.push_back(info);
    }
    // Every field was copied into out as a std::string, so the list can be freed before returning.
    freeifaddrs(list);
    return out;
}

InterfaceInfo interfaceFor(const std::string& address, const std::vector<InterfaceInfo>& all) {
    // A server bound to one specific address is reached through the interface holding it.
    for (const InterfaceInfo& i : all)
        if (i.address == address) return i;
    // A wildcard or unknown address: the first non-loopback IPv4 entry in list order, then the
    // first IPv6 one.
    for (const bool v6 : {false, true})
        for (const InterfaceInfo& i : all)
            if (!i.loopback && i.v6 == v6) return i;
    for (const InterfaceInfo& i : all)
        if (i.loopback) return i;
    // Nothing up at all: every field empty.
    return {};
}

}  // namespace web
