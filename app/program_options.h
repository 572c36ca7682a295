// SPDX-License-Identifier: MIT
#pragma once
// klyxfs's command line, read once into the record that the program and its
// remote-control host work from.
#include <optional>
#include <string>

#include "remote/allow_list.h"
#include "remote/server.h"
#include "web/web_server.h"

struct ProgramOptions {
    // What the command line asks for. Help, Version, Misuse and MissingValue are
    // decided before anything starts; BadValue (a value that does not read) once the
    // program has started its display, where the remote-control start-up reports it.
    enum class Action { Run, Help, Version, Misuse, MissingValue, BadValue };
    Action action = Action::Run;
    // Misuse, MissingValue: the argument in question; BadValue: what is wrong with it.
    std::string problem;

    bool simulate = false;                      // --simulate
    std::optional<std::string> serial;          // --serial SN (the last one)
    bool listen = false;                        // --listen ADDR:PORT or --vxi11
    remote::ListenAddress where;                // --listen's address (the last one)
    bool vxi11 = false;                         // --vxi11
    bool mdns = true;                           // --mdns=yes|no: announced by name
    std::optional<double> idleLimit;            // --idle-timeout S (seconds, 0: never)
    std::optional<remote::AllowList> allow;     // --allow ADDR[/BITS],...
    std::optional<remote::ListenAddress> http;  // --http ADDR:PORT (serving the socket too)
    std::string tlsCertificate;                 // --tls-cert FILE
    std::string tlsKey;                         // --tls-key FILE
    std::string webPasswordFile;                // --web-password FILE
};

// The first argument that is not one of ours decides, and so does an option without
// its value; failing that, the first value that does not read.
ProgramOptions readProgramOptions(int argc, char** argv);
