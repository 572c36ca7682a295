// SPDX-License-Identifier: MIT
#include "bench/emulated_link.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/exported.h"
#include "app/module_reset.h"
#include "bench/operations.h"
#include "cli/commands.h"
#include "core/band_table.h"
#include "core/frequency_plan.h"
#include "include/klyxfs.h"
#include "link/ft_backend.h"
#include "sim/i2c_bus.h"
#include "sim/instrument.h"
#include "tests/support/program_on_simulator.h"
#include "usbemu/round_trip_floor.h"
#include "usbemu/usb_bus.h"

namespace bench {

namespace {

constexpr std::uint32_t kFastLatencyUs = 125;
constexpr std::uint32_t kSlowLatencyUs = 1000;

// Round trips an operation may take once the port operations are queued.
constexpr double kBringUpGoal = 2200;
constexpr double kColdSetGoal = 6000;
// An in-band change: at most this many times the fewest round trips that change (the
// floor column: a typical one, three I2C transactions, has a floor of 246).
constexpr double kInBandOverFloor = 1.2;
constexpr double kPllOnlyGoal = 5;
constexpr double kSmallSettingGoal = 100;  // amplitude, sync divisor
constexpr double kStatusGoal = 3000;

constexpr const char* kColdSetGHz = "17";
// Where in a band the change across bands lands, and the in-band change goes on to.
constexpr float kAcrossAt = 0.25f;
constexpr float kInBandAt = 0.75f;
// A change that rewrites only the PLL: within band 5, on the slow PLL's path, where
// nothing on the I2C bus follows the frequency (the i2c column shows it).
constexpr float kPllOnlyFromGHz = 11.0f;
constexpr float kPllOnlyToGHz = 11.01f;
constexpr float kAmplitudeV = 0.5f;
constexpr int kSyncDivisor = 64;
constexpr int kSweepPoints = 101;
constexpr float kSweepStartGHz = 12.0f;
constexpr float kSweepStopGHz = 16.0f;

// The most round trips an operation may take: a number, or a multiple of its floor.
struct Goal {
    double trips = 0;
    bool overFloor = false;
    double limit(std::uint64_t floor) const {
        return overFloor ? trips * static_cast<double>(floor) : trips;
    }
};
Goal most(double trips) { return {trips, false}; }
Goal timesFloor(double factor) { return {factor, true}; }

struct Row {
    std::string name;
    std::optional<Goal> goal;
    usbemu::Traffic traffic;
    double waits = 0;     // the program's own waits (the transfers' time left out)
    std::size_t i2c = 0;  // I2C transactions the instrument took
    // The fewest round trips for the same pins and samples, with the requests that
    // set up and open the chip (baud rate, latency, descriptors) as they were made.
    std::uint64_t floor = 0;
};

// Runs one operation and keeps what it cost.
class Recorder {
public:
    std::vector<Row> rows;

    void measure(std::string name, std::optional<Goal> goal, const std::function<void()>& f) {
        usbemu::bus().clearTraffic();
        sim::instrument().i2c().clearLog();
        usbemu::RoundTripFloor floor;
        const std::shared_ptr<usbemu::Device> chip =
            usbemu::bus().find(sim::SimulatedInstrument::kSerial);
        if (chip) chip->chip().setRoundTripFloor(&floor);
        takeWaits();
        quietly(f);
        if (chip) chip->chip().setRoundTripFloor(nullptr);
        Row r{std::move(name),
              goal,
              usbemu::bus().traffic(),
              0,
              sim::instrument().i2c().log().size(),
              0};
        r.waits = takeWaits() - r.traffic.seconds;
        r.floor = floor.count() + r.traffic.otherControl();
        rows.push_back(std::move(r));
    }
};

// klyxfs-cli's command line run as a new process would: the program's records fresh,
// the instrument as the last command left it.
int cliCommand(const std::vector<std::string>& args) {
    resetProgramModules();
    resetExported();
    std::ostringstream out, err;
    return cli::dispatch(args, out, err);
}

// The instrument unplugged and plugged in again: at power-on.
void powerCycle() {
    usbemu::bus().unplug(sim::SimulatedInstrument::kSerial);
    usbemu::bus().plug(usbemu::instrumentDevice());
}

float inBand(int row, float at) {
    const float lo = BandTable[row][BandCol::freqLow];
    const float hi = BandTable[row][BandCol::freqHigh];
    return lo + at * (hi - lo);
}

std::string change(const char* kind, int row, float ghz) {
    char text[64];
    std::snprintf(text, sizeof text, "%s band %d, to %.4g GHz", kind, row + 1,
                  static_cast<double>(ghz));
    return text;
}

// The whole sequence on a fresh emulated chip whose transfers each take latencyUs.
std::vector<Row> runAt(std::uint32_t latencyUs) {
    Recorder rec;
    base::setClock(&benchClock());
    setFtBackend(nullptr);
    resetExported();
    testsupport::resetProgram();
    usbemu::bus().reset();
    usbemu::bus().setLatencyUs(latencyUs);
    usbemu::bus().plug(usbemu::instrumentDevice());

    // The command line first, on the instrument as plugged in.
    rec.measure("klyxfs-cli set --frequency 17 (cold)", most(kColdSetGoal), [] {
        cliCommand({"set", "--frequency", kColdSetGHz});
    });
    rec.measure("klyxfs-cli status", most(kStatusGoal), [] { cliCommand({"status"}); });

    // Then the library's calls in one session, from power-on; the bring-up heads the table.
    powerCycle();
    resetProgramModules();
    resetExported();
    rec.measure("bring-up (usb_init)", most(kBringUpGoal), [] { usb_init(); });
    std::rotate(rec.rows.begin(), rec.rows.end() - 1, rec.rows.end());
    for (int row = 0; row < BAND_ROWS; ++row) {
        const float across = inBand(row, kAcrossAt);
        const float within = inBand(row, kInBandAt);
        const auto planA = planFrequency(across);
        const auto planB = planFrequency(within);
        if (!planA || planA->row != row || !planB || planB->row != row) continue;
        rec.measure(change("across bands into", row, across), std::nullopt,
                    [across] { set_frequency(across); });
        rec.measure(change("within", row, within), timesFloor(kInBandOverFloor),
                    [within] { set_frequency(within); });
    }
    set_frequency(kPllOnlyFromGHz);
    rec.measure("PLL only (band 5, 11 to 11.01 GHz)", most(kPllOnlyGoal),
                [] { set_frequency(kPllOnlyToGHz); });
    rec.measure("amplitude 0.5 V", most(kSmallSettingGoal), [] { set_amplitude(kAmplitudeV); });
    rec.measure("sync divisor 64", most(kSmallSettingGoal), [] { set_divide_ratio(kSyncDivisor); });
    rec.measure("sweep 12-16 GHz, 101 points", std::nullopt, [] {
        for (int i = 0; i < kSweepPoints; ++i)
            set_frequency(kSweepStartGHz + (kSweepStopGHz - kSweepStartGHz) *
                                               static_cast<float>(i) /
                                               static_cast<float>(kSweepPoints - 1));
    });
    usb_close();
    resetExported();
    setFtBackend(nullptr);
    usbemu::bus().reset();
    return rec.rows;
}

unsigned long long n(std::uint64_t v) { return static_cast<unsigned long long>(v); }

bool sameCounts(const usbemu::Traffic& a, const usbemu::Traffic& b) {
    return a.controlTransfers == b.controlTransfers && a.bulkOutTransfers == b.bulkOutTransfers &&
           a.bulkInTransfers == b.bulkInTransfers && a.bitModeRequests == b.bitModeRequests &&
           a.pinReads == b.pinReads && a.resets == b.resets;
}

}  // namespace

void reportEmulatedLink() {
    const std::vector<Row> fast = runAt(kFastLatencyUs);
    const std::vector<Row> slow = runAt(kSlowLatencyUs);

    std::printf(
        "\nOn a real link: the libftdi1 backend through Debian's libftdi1 on the emulated FT232R,\n"
        "USB transfers counted at the libusb stand-in. bitmode: set-bit-mode requests, pins: pin\n"
        "reads, out/in: bulk transfers, purge: reset and purge requests, ctl: other control\n"
        "requests, trips: all round trips; floor: the fewest round trips that give the pins the\n"
        "same directions and levels with the same samples (a direction change each, one\n"
        "transfer for the levels and samples between two of them, the read-back fetches, and\n"
        "the ctl requests). Time: the transfers at 125 us and at 1 ms each, with their bytes'\n"
        "time on the pins; waits: the program's own (EEPROM cycles, PLL restart).\n");
    std::printf("%-44s %7s %6s %6s %6s %5s %5s %7s %7s %8s %8s %7s %5s  %s\n", "operation",
                "bitmode", "pins", "out", "in", "purge", "ctl", "trips", "floor", "@125us", "@1ms",
                "waits", "i2c", "goal");
    int met = 0, goals = 0;
    for (std::size_t i = 0; i < slow.size(); ++i) {
        Row r = slow[i];
        const usbemu::Traffic& t = r.traffic;
        const double fastSeconds = i < fast.size() ? fast[i].traffic.seconds : 0;
        std::string goal;
        if (r.goal) {
            // An in-band change that puts nothing on the I2C bus rewrites only the PLL.
            if (r.goal->overFloor && r.i2c == 0) r.goal = most(kPllOnlyGoal);
            const double limit = r.goal->limit(r.floor);
            const bool ok = static_cast<double>(t.roundTrips()) <= limit;
            met += ok ? 1 : 0;
            ++goals;
            char text[80];
            if (r.goal->overFloor)
                std::snprintf(text, sizeof text, "<= %.1f x floor = %.0f %s", r.goal->trips, limit,
                              ok ? "met" : "NOT MET");
            else
                std::snprintf(text, sizeof text, "<= %.0f %s%s", limit, ok ? "met" : "NOT MET",
                              static_cast<double>(r.floor) > limit ? " (below the floor)" : "");
            goal = text;
        }
        std::printf(
            "%-44s %7llu %6llu %6llu %6llu %5llu %5llu %7llu %7llu %7.3fs %7.3fs %6.3fs %5zu  %s\n",
            r.name.c_str(), n(t.bitModeRequests), n(t.pinReads), n(t.bulkOutTransfers),
            n(t.bulkInTransfers), n(t.resets), n(t.otherControl()), n(t.roundTrips()), n(r.floor),
            fastSeconds, t.seconds, r.waits, r.i2c, goal.c_str());
        if (i >= fast.size() || fast[i].name != r.name || !sameCounts(fast[i].traffic, t))
            std::printf("%-44s (at 125 us the program took another path: %llu trips)\n", "",
                        i < fast.size() ? n(fast[i].traffic.roundTrips()) : 0ull);
    }
    std::printf("round-trip goals met: %d of %d\n", met, goals);
}

}  // namespace bench
