// SPDX-License-Identifier: MIT
#pragma once
// An engine on a fake instrument, with helpers that speak to it as clients do.
#include <string>
#include <string_view>
#include <vector>

#include "remote/scpi_engine.h"
#include "tests/remote/fake_target.h"

struct EngineFixture {
    FakeTarget target;
    scpi::Engine engine{target};
    scpi::ClientId client = engine.connect();
    double now = 0.0;
    // Every reply to any client, in the order the engine gave them.
    std::vector<scpi::Reply> sent;

    // The replies to client c that this message made ready.
    std::vector<std::string> send(std::string_view message, scpi::ClientId c) {
        return keep(engine.handle(c, message, now), c);
    }
    std::vector<std::string> send(std::string_view message) { return send(message, client); }

    // The one reply to a message that must give exactly one.
    std::string ask(std::string_view message, scpi::ClientId c) {
        const std::vector<std::string> r = send(message, c);
        return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " replies>";
    }
    std::string ask(std::string_view message) { return ask(message, client); }

    // Virtual time moves on; the replies to client c it released.
    std::vector<std::string> advanceTo(double t, scpi::ClientId c) {
        now = t;
        return keep(engine.poll(now), c);
    }
    std::vector<std::string> advanceTo(double t) { return advanceTo(t, client); }

    // The client's error queue, read through SYSTem:ERRor? until it is empty.
    std::vector<int> errors(scpi::ClientId c) {
        std::vector<int> codes;
        for (int guard = 0; guard < 64; ++guard) {
            const std::string e = ask("SYST:ERR?", c);
            const int code = std::stoi(e);
            if (code == 0) break;
            codes.push_back(code);
        }
        return codes;
    }
    std::vector<int> errors() { return errors(client); }

private:
    std::vector<std::string> keep(const std::vector<scpi::Reply>& replies, scpi::ClientId c) {
        std::vector<std::string> mine;
        for (const scpi::Reply& r : replies) {
            sent.push_back(r);
            if (r.client == c) mine.push_back(r.text);
        }
        return mine;
    }
};
