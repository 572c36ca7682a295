// SPDX-License-Identifier: MIT
#include "app/program_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Reads the arguments after the program name once, left to right, into a ProgramOptions record.
// Help, Version, an unknown argument (Misuse) or an option whose value is missing or empty
// (MissingValue) stop the reading at once. A value that does not read only notes its first message
// and reading goes on, so BadValue is set at the end. For repeated options, the last value wins.
bool is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

}  // namespace

ProgramOptions readProgramOptions(int argc, char** argv) {
    ProgramOptions o;
    std::string badValue;
    // Keeps only the first message: with "--idle-timeout x --allow bad", the idle-timeout message
    // is reported.
    const auto valueProblem = [&badValue](std::string what) {
        if (badValue.empty()) badValue = std::move(what);
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (is(a, "--help") || is(a, "-h")) {
            o.action = ProgramOptions::Action::Help;
            return o;
        }
        if (is(a, "--version")) {
            o.action = ProgramOptions::Action::Version;
            return o;
        }
        if (is(a, "--simulate")) {
            o.simulate = true;
            continue;
        }
        if (is(a, "--vxi11")) {
            o.vxi11 = o.listen = true;
            continue;
        }
        // "--mdns" alone means yes; any other "--mdns=..." form, such as "--mdns=maybe", falls
        // through to Misuse.
        if (is(a, "--mdns") || is(a, "--mdns=yes") || is(a, "--mdns=no")) {
            o.mdns = !is(a, "--mdns=no");
            continue;
        }
        // Only the eight value-taking options get past here; a bare word or unknown flag is
        // Misuse.
        if (!is(a, "--serial") && !is(a, "--listen") && !is(a, "--idle-timeout") &&
            !is(a, "--allow") && !is(a, "--http") && !is(a, "--tls-cert") && !is(a, "--tls-key") &&
            !is(a, "--web-password")) {
            o.action = ProgramOptions::Action::Misuse;
            o.problem = a;
            return o;
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            o.action = ProgramOptions::Action::MissingValue;
            o.problem = a;
            return o;
        }
        // The value is taken whatever it looks like, so "--serial --help" sets the serial to
        // "--help".
        const char* value = argv[++i];
        if (is(a, "--serial")) {
            o.serial = value;
        } else if (is(a, "--idle-timeout")) {
            char* end = nullptr;
            const double seconds = std::strtod(value, &end);
            // strtod must use the whole text and give a finite number of 0 or more: "1e3" gives
            // 1000, "-1", "nan", "inf" and "5s" are refused.
            if (*end != '\0' || !(seconds >= 0) || std::isinf(seconds))
                valueProblem("--idle-timeout takes seconds, 0 or more (0: never)");
            else
                o.idleLimit = seconds;
        } else if (is(a, "--allow")) {
            remote::AllowList list;
            std::string error;
            if (remote::AllowList::parse(value, list, error))
                o.allow = list;
            else
                valueProblem("--allow: " + error);
        } else if (is(a, "--http")) {
            // The web panel runs beside the socket server, on its loop.
            remote::ListenAddress where;
            std::string error;
            if (web::parseHttpAddress(value, where, error))
                o.http = where;
            else
                valueProblem("--http: " + error);
            // Listening is turned on even when the address did not read.
            o.listen = true;
        } else if (is(a, "--tls-cert")) {
            o.tlsCertificate = value;
        } else if (is(a, "--tls-key")) {
            o.tlsKey = value;
        } else if (is(a, "--web-password")) {
            o.webPasswordFile = value;
        } else {
            std::string error;
            if (!remote::parseListenAddress(value, o.where, error))
                valueProblem("--listen: " + error);
            o.listen = true;
        }
    }
    // A later --help or unknown argument has already returned, so it decides over a bad value.
    if (!badValue.empty()) {
        o.action = ProgramOptions::Action::BadValue;
        o.problem = badValue;
    }
    return o;
}
