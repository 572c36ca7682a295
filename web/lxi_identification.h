// SPDX-License-Identifier: MIT
#pragma once
// The LXI identification document at /lxi/identification: who the instrument is and
// under which addresses it is served, as XML.
#include <string>
#include <vector>

#include "web/network_info.h"
#include "web/view.h"

namespace web {

constexpr const char* LXI_IDENTIFICATION_PATH = "/lxi/identification";
constexpr const char* LXI_NAMESPACE = "http://www.lxistandard.org/InstrumentIdentification/1.0";

struct ServedAt {
    std::string baseUrl;                 // "http://host:port", as the client reached it
    std::string hostName;                // the machine's name
    InterfaceInfo network;               // the interface the servers are reached through
    std::vector<std::string> resources;  // VISA resource strings served
};

std::string lxiIdentification(const Identity& identity, const ServedAt& where);

}  // namespace web
