// SPDX-License-Identifier: MIT
// The SCPI engine on arbitrary bytes, cut into lines and shared out between two
// clients on virtual time: it never crashes, every reply is one line of printable
// text, the instrument never receives a value outside its limits, each error
// queue stays within its capacity, and a newcomer's *RST still brings the
// instrument back to its start values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "remote/line_framer.h"
#include "remote/scpi_engine.h"
#include "tests/remote/fake_target.h"

namespace {

constexpr double SECONDS_PER_LINE = 0.1;
constexpr int FINAL_POLLS = 16;
constexpr double FINAL_POLL_STEP = 100.0;
constexpr char FIRST_PRINTABLE = 0x20;
constexpr char LAST_PRINTABLE = 0x7E;

void check(const std::vector<scpi::Reply>& replies) {
    for (const scpi::Reply& r : replies)
        for (const char c : r.text)
            if (c < FIRST_PRINTABLE || c > LAST_PRINTABLE) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FakeTarget target;
    scpi::Engine engine(target);
    const scpi::ClientId clients[] = {engine.connect(), engine.connect()};
    scpi::LineFramer framer(scpi::MAX_MESSAGE_BYTES);
    double now = 0.0;
    std::size_t n = 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : framer.feed(bytes)) {
        now += SECONDS_PER_LINE;
        check(engine.handle(clients[n++ % 2], line, now));
        check(engine.poll(now));
    }
    for (int i = 0; i < FINAL_POLLS; ++i) check(engine.poll(now += FINAL_POLL_STEP));

    for (const scpi::ClientId c : clients) {
        // A client still waiting for a long sweep gives no reply yet.
        const std::vector<scpi::Reply> count = engine.handle(c, "SYST:ERR:COUN?", now);
        check(count);
        for (const scpi::Reply& r : count)
            if (r.client == c && std::stoul(r.text) > scpi::ErrorQueue::CAPACITY) std::abort();
    }
    const scpi::ClientId newcomer = engine.connect();
    const std::vector<scpi::Reply> reset =
        engine.handle(newcomer, "*RST;FREQ?;VOLT?;SYNC:DIV?", now);
    check(reset);
    bool answered = false;
    for (const scpi::Reply& r : reset) {
        if (r.client != newcomer) continue;
        if (r.text != "24000000000;0.9;127") std::abort();
        answered = true;
    }
    if (!answered || target.outsideLimits != 0) std::abort();
    return 0;
}
