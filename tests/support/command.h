// SPDX-License-Identifier: MIT
#pragma once
// What a shell command line prints on its standard output (for tests that run
// outside programs such as sigrok-cli).
#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace testsupport {

inline std::string commandOutput(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) return out;
    std::array<char, 512> buf{};
    while (fgets(buf.data(), buf.size(), p.get())) out += buf.data();
    return out;
}

}  // namespace testsupport
