// SPDX-License-Identifier: MIT
#pragma once
// Who may reach the servers, as the hosts decide it from their command line: the
// allow-list in force, and the warning printed when the instrument is served beyond
// this machine.
#include <optional>
#include <string>

#include "remote/allow_list.h"
#include "remote/server.h"
#include "remote/vxi11_server.h"

namespace remote {

// The list asked for (--allow); without one, loopback alone while listening on
// loopback, anyone otherwise (with the warning below).
AllowList defaultAllowList(const std::optional<AllowList>& asked, bool loopbackOnly);

// Empty while only this machine can connect; else a warning naming every port
// served (the socket, the VXI-11 core channel when `vxi11` is given, and the
// portmapper's) and who may connect.
std::string exposureWarning(const Server& server, const Vxi11Server* vxi11, const AllowList& allow);

}  // namespace remote
