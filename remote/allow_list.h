// SPDX-License-Identifier: MIT
#pragma once
// Who may connect to the servers: a list of networks, "ADDR[/BITS],..." (IPv4 or
// IPv6, numeric only). A peer is allowed when its address lies in one of them; an
// IPv4 peer reaching an IPv6 socket (::ffff:a.b.c.d) is matched as IPv4. An empty
// list allows everyone.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace remote {

class AllowList {
public:
    // False, with the reason in `error`, for text that is not such a list (a host
    // name, a prefix too long, bits set past the prefix, an empty entry).
    static bool parse(const std::string& text, AllowList& out, std::string& error);
    // The machine's own loopback: 127.0.0.0/8 and ::1.
    static AllowList loopback();

    bool empty() const { return nets_.empty(); }
    // `address` is numeric text as asio or inet_ntop print it; false when it is not one.
    bool allows(const std::string& address) const;
    // The list as it would be written, for messages.
    std::string text() const;

private:
    // Every network as IPv6; IPv4 as IPv4-mapped, its prefix 96 bits longer.
    struct Net {
        std::array<std::uint8_t, 16> bytes{};
        int bits = 0;
    };
    static bool parseNet(const std::string& entry, Net& net, std::string& error);
    std::vector<Net> nets_;
};

}  // namespace remote
