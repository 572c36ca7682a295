// SPDX-License-Identifier: MIT
#pragma once
// Who the servers let in: the allow-list, and how many places one address may hold,
// so that one machine cannot take every place. The socket and the VXI-11 server
// each keep one Admission, on their network thread.
#include <functional>
#include <map>
#include <string>

#include "remote/allow_list.h"

namespace remote {

// Clients served at once (socket connections, or VXI-11 links).
constexpr int MAX_CLIENTS = 16;
// Places one address may hold unless told otherwise: a quarter of them.
constexpr int DEFAULT_PLACES_PER_ADDRESS = MAX_CLIENTS / 4;

struct AccessRules {
    AllowList allow;  // empty: any address
    int perAddress = DEFAULT_PLACES_PER_ADDRESS;
    // Clients on this machine itself (loopback) are its own users: not limited per
    // address unless this is set.
    bool limitLoopback = false;
};

// One line of the access log, without the host's prefix: a client came, went or
// was refused, a link was made or ended, a client was ended for being idle or
// paused for its byte budget. Called on the network thread; must return at once.
using AccessLog = std::function<void(const std::string& line)>;

class Admission {
public:
    enum class Verdict { In, NotAllowed, AddressFull };

    void setRules(AccessRules rules) { rules_ = std::move(rules); }
    const AccessRules& rules() const { return rules_; }

    // Whether `address` (numeric text) may take one more place; counted when In.
    Verdict admit(const std::string& address);
    // The place taken by admit() is free again.
    void release(const std::string& address);
    // Why a verdict other than In refused `address`, for the access log.
    std::string why(Verdict v, const std::string& address) const;

private:
    AccessRules rules_;
    std::map<std::string, int> held_;  // address -> places held
};

// "ADDR" of an "ADDR:PORT" or "[IPv6]:PORT" peer text.
std::string addressOf(const std::string& peer);
// Whether numeric address text is a loopback address (127.0.0.0/8, ::1, or mapped).
bool isLoopback(const std::string& address);

}  // namespace remote
