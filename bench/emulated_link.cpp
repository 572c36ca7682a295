// SPDX-License-Identifier: MIT
#include "bench/emulated_link.h"

#include <cstdio>
#include <string>

#include "link/ft_backend.h"
#include "link/ftdi_backend.h"
#include "link/lowlevel.h"
#include "usbemu/usb_bus.h"
#include "core/default_instrument.h"

namespace bench {

namespace {

constexpr double kFastRoundTripSeconds = 125e-6;
constexpr double kSlowRoundTripSeconds = 1e-3;
const std::string kFrequencyChange = "setFrequency";

struct Cost {
    std::string name;
    usbemu::Traffic traffic;
    double waits = 0;  // the program's own delays, on the benchmark's clock
};

unsigned long long n(std::uint64_t v) { return static_cast<unsigned long long>(v); }

void print(const Cost& c) {
    const auto trips = static_cast<double>(c.traffic.roundTrips());
    std::printf(
        "%-32s ctl %6llu  out %5llu (%5llu pk)  in %5llu (%5llu pk)  trips %6llu  "
        "%7.3f s at 125 us, %7.3f s at 1 ms, + waits %.3f s\n",
        c.name.c_str(), n(c.traffic.controlTransfers), n(c.traffic.bulkOutTransfers),
        n(c.traffic.bulkOutPackets), n(c.traffic.bulkInTransfers), n(c.traffic.bulkInPackets),
        n(c.traffic.roundTrips()), trips * kFastRoundTripSeconds, trips * kSlowRoundTripSeconds,
        c.waits);
}

}  // namespace

void reportEmulatedLink(const std::vector<Operation>& ops) {
    std::vector<Cost> costs;
    usbemu::bus().reset();
    usbemu::bus().plug(usbemu::instrumentDevice());
    {
        FtdiBackend ftdi;
        takeWaits();
        prepare(ftdi);  // opening, PLL open mode, InitializeConfig: what the connection stage does
        costs.push_back({"bring-up", usbemu::bus().traffic(), takeWaits()});
        for (const Operation& op : ops) {
            if (op.name.rfind(kFrequencyChange, 0) != 0) continue;
            usbemu::bus().clearTraffic();
            op.run();
            costs.push_back({op.name, usbemu::bus().traffic(), takeWaits()});
        }
        closeUsb(defaultInstrument().port);
        setFtBackend(nullptr);
    }
    usbemu::bus().reset();

    std::printf(
        "\nOn a real link: libftdi1 on the emulated FT232R (ctl: control transfers, out/in: bulk "
        "transfers and their 64-byte packets, trips: round trips)\n");
    for (const Cost& c : costs) print(c);
}

}  // namespace bench
