// SPDX-License-Identifier: MIT
#include "remote/allow_list.h"

#include <algorithm>

#include <arpa/inet.h>

namespace remote {

namespace {

constexpr int IPV4_BITS = 32;
constexpr int IPV6_BITS = 128;
constexpr int MAPPED_PREFIX_BITS = IPV6_BITS - IPV4_BITS;
constexpr int BITS_PER_BYTE = 8;
constexpr std::size_t MAPPED_MARK_AT = 10;  // bytes 10 and 11 of ::ffff:a.b.c.d are 0xff
constexpr std::uint8_t FULL_BYTE = 0xff;
// The digit count is checked before std::stoi runs, so stoi never sees a value that could overflow
// an int; three digits cover the widest prefix, 128.
constexpr int MAX_BITS_DIGITS = 3;

// Numeric IPv4 or IPv6 text as 16 bytes (IPv4 mapped); false for anything else.
bool toBytes(const std::string& text, std::array<std::uint8_t, 16>& bytes, bool& v4) {
    in_addr a4{};
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
        bytes.fill(0);
        bytes[MAPPED_MARK_AT] = bytes[MAPPED_MARK_AT + 1] = FULL_BYTE;
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&a4), 4, bytes.begin() + 12);
        v4 = true;
        return true;
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, text.c_str(), &a6) != 1) return false;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&a6), bytes.size(), bytes.begin());
    v4 = false;
    return true;
}

bool inPrefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& net,
              int bits) {
    // Compares only the first `bits` bits, most significant bit of each byte first; with bits 0
    // the loop never runs and every address matches.
    for (int i = 0; i < bits; ++i) {
        const int byte = i / BITS_PER_BYTE;
        const int mask = 0x80 >> (i % BITS_PER_BYTE);
        if ((a[byte] & mask) != (net[byte] & mask)) return false;
    }
    return true;
}

bool anyBitPast(const std::array<std::uint8_t, 16>& a, int bits) {
    for (int i = bits; i < IPV6_BITS; ++i)
        if (a[i / BITS_PER_BYTE] & (0x80 >> (i % BITS_PER_BYTE))) return true;
    return false;
}

std::string bytesText(const std::array<std::uint8_t, 16>& b, int bits) {
    char text[INET6_ADDRSTRLEN] = {};
    const bool mapped =
        bits >= MAPPED_PREFIX_BITS &&
        std::all_of(b.begin(), b.begin() + MAPPED_MARK_AT, [](std::uint8_t x) { return x == 0; }) &&
        b[MAPPED_MARK_AT] == FULL_BYTE && b[MAPPED_MARK_AT + 1] == FULL_BYTE;
    if (mapped) {
        inet_ntop(AF_INET, b.data() + 12, text, sizeof text);
        return std::string(text) + "/" + std::to_string(bits - MAPPED_PREFIX_BITS);
    }
    inet_ntop(AF_INET6, b.data(), text, sizeof text);
    return std::string(text) + "/" + std::to_string(bits);
}

}  // namespace

// Entries are gathered into a local list and `out` is assigned only once every one parses, so a
// failure leaves `out` as it was; an empty text, a leading or trailing comma or ",," all fail as
// an empty entry, so parsing never yields an empty list.
bool AllowList::parse(const std::string& text, AllowList& out, std::string& error) {
    AllowList list;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string entry = text.substr(from, comma - from);
        if (entry.empty()) {
            error = "'" + text + "' has an empty entry: write ADDR[/BITS],...";
            return false;
        }
        Net net;
        if (!parseNet(entry, net, error)) return false;
        list.nets_.push_back(net);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    out = std::move(list);
    return true;
}

// The address is everything before the first '/'; a second slash lands in the digits and fails the
// digit check.
bool AllowList::parseNet(const std::string& entry, Net& net, std::string& error) {
    const std::size_t slash = entry.find('/');
    const std::string address = entry.substr(0, slash);
    bool v4 = false;
    if (!toBytes(address, net.bytes, v4)) {
        error = "'" + address + "' is not a numeric IP address";
        return false;
    }
    const int width = v4 ? IPV4_BITS : IPV6_BITS;
    int bits = width;
    if (slash != std::string::npos) {
        const std::string digits = entry.substr(slash + 1);
        if (digits.empty() || digits.size() > MAX_BITS_DIGITS ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(digits) > width) {
            error = "'" + entry + "': the prefix length must be 0 to " + std::to_string(width);
            return false;
        }
        bits = std::stoi(digits);
    }
    net.bits = v4 ? bits + MAPPED_PREFIX_BITS : bits;
    if (anyBitPast(net.bytes, net.bits)) {
        error = "'" + entry +
                "' has address bits set past its prefix length; write the network's own address";
        return false;
    }
    return true;
}

AllowList AllowList::loopback() {
    AllowList list;
    std::string ignored;
    // The result is ignored because the fixed text always parses.
    parse("127.0.0.0/8,::1", list, ignored);
    return list;
}

bool AllowList::allows(const std::string& address) const {
    // An empty list admits any text, even text that is not an address; only a non-empty list
    // refuses what toBytes cannot read.
    if (nets_.empty()) return true;
    std::array<std::uint8_t, 16> a{};
    bool v4 = false;
    if (!toBytes(address, a, v4)) return false;
    return std::any_of(nets_.begin(), nets_.end(),
                       [&a](const Net& n) { return inPrefix(a, n.bytes, n.bits); });
}

std::string AllowList::text() const {
    std::string t;
    for (const Net& n : nets_) t += (t.empty() ? "" : ",") + bytesText(n.bytes, n.bits);
    return t;
}

}  // namespace remote
