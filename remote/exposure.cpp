// SPDX-License-Identifier: MIT
#include "remote/exposure.h"

namespace remote {

namespace {

// Where VXI-11 clients look up the core channel's port.
constexpr const char* PORTMAPPER_PORT = "111";

}  // namespace

// An explicit --allow list always wins, even when listening beyond loopback; otherwise
// loopback-only gets the loopback list and anything else an empty list, which allows everyone.
AllowList defaultAllowList(const std::optional<AllowList>& asked, bool loopbackOnly) {
    if (asked) return *asked;
    return loopbackOnly ? AllowList::loopback() : AllowList();
}

// Returns nothing for a loopback-only server whatever the list; with `vxi11` null only the SCPI
// socket is named, and the wording switches between "it" and "them".
std::string exposureWarning(const Server& server, const Vxi11Server* vxi11,
                            const AllowList& allow) {
    if (server.loopbackOnly()) return {};
    std::string where = server.boundAddress();
    if (vxi11)
        where += " (SCPI), " + vxi11->boundAddress() + " (VXI-11 core channel) and port " +
                 PORTMAPPER_PORT + " (the portmapper's registration)";
    std::string text = "listening on " + where + ": ";
    if (allow.empty())
        return text + "anyone who can reach " + (vxi11 ? "them" : "it") +
               " over the network can drive the instrument; --allow ADDR[/BITS],... narrows "
               "who may connect";
    return text + "the machines in " + allow.text() +
           " (--allow) can drive the instrument over the network, others are refused";
}

}  // namespace remote
