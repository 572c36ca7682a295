// SPDX-License-Identifier: MIT
#pragma once
// What the machine tells of its network: its host name and the addresses of its
// interfaces, for the page and the identification document.
#include <string>
#include <vector>

namespace web {

struct InterfaceInfo {
    std::string name;     // "eth0"
    std::string address;  // numeric, IPv4 or IPv6
    std::string netmask;  // numeric
    std::string mac;      // "aa:bb:cc:dd:ee:ff"; empty when unknown
    bool loopback = false;
    bool v6 = false;
};

std::string hostName();
// Every address of every interface that is up.
std::vector<InterfaceInfo> interfaces();
// The interface a server bound to `address` is reached through: the one holding the
// address, or for a wildcard (0.0.0.0, ::) the first that is not loopback, IPv4
// first; loopback when nothing else is up.
InterfaceInfo interfaceFor(const std::string& address, const std::vector<InterfaceInfo>& all);

}  // namespace web
