// SPDX-License-Identifier: MIT
#include "remote/admission.h"

namespace remote {

Admission::Verdict Admission::admit(const std::string& address) {
    // The allow-list is checked first, so a refused address never gets an entry in held_.
    if (!rules_.allow.allows(address)) return Verdict::NotAllowed;
    int& held = held_[address];
    const bool limited = rules_.limitLoopback || !isLoopback(address);
    if (limited && held >= rules_.perAddress) {
        // operator[] has just made a zero entry for a new address. This can only be reached when
        // perAddress is 0 or less, and removing the entry keeps held_ free of refused addresses.
        if (held == 0) held_.erase(address);
        return Verdict::AddressFull;
    }
    ++held;
    return Verdict::In;
}

void Admission::release(const std::string& address) {
    const auto it = held_.find(address);
    // Releasing an address that holds no place does nothing; a count that reaches 0 removes its
    // entry.
    if (it != held_.end() && --it->second <= 0) held_.erase(it);
}

std::string Admission::why(Verdict v, const std::string& address) const {
    if (v == Verdict::NotAllowed)
        return "its address is not in the allow-list (" +
               (rules_.allow.empty() ? std::string("anyone") : rules_.allow.text()) + ")";
    return std::to_string(rules_.perAddress) + " places already held from " + address;
}

std::string addressOf(const std::string& peer) {
    if (!peer.empty() && peer[0] == '[') return peer.substr(1, peer.find(']') - 1);
    return peer.substr(0, peer.rfind(':'));
}

bool isLoopback(const std::string& address) {
    static const AllowList loopback = AllowList::loopback();
    return loopback.allows(address);
}

}  // namespace remote
