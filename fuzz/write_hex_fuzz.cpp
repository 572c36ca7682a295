// SPDX-License-Identifier: MIT
// The Debug panel's Write Data parser on arbitrary bytes: never reads past the
// text, leaves the value alone when it finds no number, and agrees with the
// low 32 bits of the hexadecimal digits it claims to have read.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/debug_panel.h"

namespace {

// The digits the parser should take: after white space and a 0x that a digit follows.
bool expected(const std::string& t, std::uint32_t& value) {
    std::size_t i = 0;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    if (t.compare(i, 2, "0x") == 0 || t.compare(i, 2, "0X") == 0)
        if (i + 2 < t.size() && std::isxdigit(static_cast<unsigned char>(t[i + 2]))) i += 2;
    const std::size_t first = i;
    while (i < t.size() && std::isxdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (i == first) return false;
    const std::size_t from = i - first > 8 ? i - 8 : first;
    value = static_cast<std::uint32_t>(std::stoul(t.substr(from, i - from), nullptr, 16));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size heap copy, so that AddressSanitizer sees any read past the end.
    const std::vector<char> copy(data, data + size);
    const char* text = copy.data();

    constexpr std::uint32_t kUntouched = 0xDEADBEEF;
    std::uint32_t value = kUntouched;
    const bool found = parseWriteHex(text, size, value);
    std::uint32_t want = kUntouched;
    const bool wantFound = expected(std::string(text, size), want);

    if (found != wantFound || value != want) std::abort();
    std::uint32_t again = kUntouched;
    if (parseWriteHex(std::string(reinterpret_cast<const char*>(data), size), again) != found ||
        again != value)
        std::abort();
    return 0;
}
