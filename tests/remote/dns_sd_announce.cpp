// SPDX-License-Identifier: MIT
// The Announcer on its own, as a host would run it once its servers listen, for the
// discovery test: the web ports (_http._tcp, _lxi._tcp) are announced here without a
// web server. Each line the Announcer logs goes to standard output; it withdraws and
// ends when standard input closes.
//   dns_sd_announce SERIAL ADDRESS SOCKET_PORT [--vxi11] [--http PORT]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "remote/dns_sd.h"

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int FIRST_OPTION = 4;

}  // namespace

int main(int argc, char** argv) {
    if (argc < FIRST_OPTION) {
        std::fprintf(stderr, "usage: %s SERIAL ADDRESS SOCKET_PORT [--vxi11] [--http PORT]\n",
                     argv[0]);
        return EXIT_USAGE;
    }
    remote::Announcement what;
    what.manufacturer = "ZELOVANT";
    what.model = "KLYX_FS";
    what.serialNumber = argv[1];
    what.version = "1.1.0";
    what.address = argv[2];
    what.socketPort = static_cast<std::uint16_t>(std::atoi(argv[3]));
    for (int i = FIRST_OPTION; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vxi11") == 0)
            what.vxi11 = true;
        else if (std::strcmp(argv[i], "--http") == 0 && i + 1 < argc)
            what.httpPort = std::atoi(argv[++i]);
    }
    {
        remote::Announcer announcer(what, [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
        std::string ignored;
        while (std::getline(std::cin, ignored)) {}
    }
    std::printf("withdrawn\n");
    return 0;
}
