// SPDX-License-Identifier: MIT
#pragma once
// What the web panel shows of the instrument, as plain data: the hosts fill it from
// their instrument model whenever a job has finished or a client came or went, and
// hand it to the web server, which knows nothing of the panels.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace web {

struct Identity {
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::string version;
};

// The controls' ranges, so that the page can say what it accepts.
struct ControlLimits {
    double minFrequencyHz = 0.0;
    double maxFrequencyHz = 0.0;
    double minAmplitudeMv = 0.0;
    double maxAmplitudeMv = 0.0;
    int minSyncDivisor = 0;
    int maxSyncDivisor = 0;
};

struct SweepView {
    bool running = false;
    double startHz = 0.0;
    double stopHz = 0.0;
    int points = 0;
    double dwellS = 0.0;
};

struct InstrumentView {
    Identity identity;
    ControlLimits limits;
    bool present = false;  // the instrument is attached and open
    std::optional<double> frequencyHz;
    std::optional<double> powerDbm;
    std::optional<double> amplitudeMv;
    bool rfOn = false;  // the RF enable line as last written
    std::optional<int> syncDivisor;
    std::optional<double> syncFrequencyHz;
    std::optional<bool> locked;  // the PLL's lock indication as last read
    SweepView sweep;
    bool localOperator = false;  // someone at the program's own window
    int remoteClients = 0;       // SCPI socket, VXI-11 and web clients
    std::uint64_t job = 0;       // the last instrument job this state follows
    // When the host saw that job finish: milliseconds since the Unix epoch, so that a
    // page on the same machine can tell how long the state took to reach it.
    double finishedAtMs = 0.0;
};

// The view as the JSON the page reads (a "state" message).
std::string stateMessage(const InstrumentView& view, int pagesOpen);

}  // namespace web
