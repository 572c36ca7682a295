// SPDX-License-Identifier: MIT
#pragma once
// The instrument as the SCPI engine sees it. The engine checks every value
// against limits() before it calls a setter, so a setter receives only values
// the instrument accepts; the host implements these calls the way an operator
// would make them. A setter returns false when the instrument cannot take the
// setting in its present state (the control is not operable), and changes nothing.
#include <cstdint>
#include <functional>
#include <string>

#include "model/sweep_settings.h"

namespace scpi {

struct Limits {
    double minFrequencyHz = 0.0;  // 4 GHz, or 0.05 GHz in Extra Range
    double maxFrequencyHz = 0.0;
    float minAmplitudeMv = 0.0f;  // the amplitude setting's range
    float maxAmplitudeMv = 0.0f;
    int minSyncDivisor = 0;
    int maxSyncDivisor = 0;
};

struct Identity {
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::string version;
};

class Target {
public:
    virtual ~Target() = default;

    virtual Limits limits() = 0;
    virtual Identity identity() = 0;
    // True when the instrument answers and passes its own checks.
    virtual bool selfTest() = 0;
    // A reading the host may make in the background hands its result to `result`: at
    // once, or later with busy() true until it has (the engine then answers the query).
    using Reading = std::function<void(bool)>;
    virtual void startSelfTest(Reading result) { result(selfTest()); }
    // The instrument is attached and open: a setting made now reaches it.
    virtual bool present() { return true; }
    // A setting made is still on its way to the instrument (the host applies them
    // in the background): *OPC? and *WAI wait for it, a further setting waits its
    // turn, and a sweep point's dwell starts once it is done.
    virtual bool busy() { return false; }
    // The instrument's state in the order messages arrive. markState() names the
    // state that the settings handed over so far leave on the instrument (kept until
    // endView); stateReady() says whether it is there yet; between beginView() and
    // endView() the state queries (frequency(), amplitude(), output(), syncDivisor(),
    // syncFrequency()) answer from it, and otherwise give what was last set. A target
    // that applies at once has nothing to wait for.
    virtual std::uint64_t markState() { return 0; }
    virtual bool stateReady(std::uint64_t /*mark*/) { return true; }
    virtual void beginView(std::uint64_t /*mark*/) {}
    virtual void endView(std::uint64_t /*mark*/) {}
    // Transfers to the instrument that failed since the start (it was unplugged while
    // they were on their way). A setting during which this grows did not reach the
    // instrument whole: its client is told so.
    virtual std::uint64_t failedTransfers() { return 0; }

    virtual bool setFrequency(double hz) = 0;
    // The output frequency the instrument is set to.
    virtual double frequency() = 0;
    // The amplitude setting in millivolts (the main panel's raw amplitude).
    virtual bool setAmplitude(float mv) = 0;
    virtual float amplitude() = 0;
    virtual bool setOutput(bool on) = 0;
    virtual bool output() = 0;
    virtual bool setSyncDivisor(int n) = 0;
    // The divisor the sync divider holds, which may be rounded up from the one set.
    virtual int syncDivisor() = 0;
    // Frequency at the sync output.
    virtual double syncFrequency() = 0;
    // The PLL's lock indication as read from the instrument.
    virtual bool locked() = 0;
    virtual void startLockRead(Reading result) { result(locked()); }
    // After a power set in dBm: the instrument holds that power across frequency
    // changes (until an amplitude setting is made).
    virtual void holdPower(double /*dbm*/) {}
    // A held power cannot be reached at the present frequency (the nearest
    // amplitude setting is used).
    virtual bool powerUnreachable() { return false; }
    // A simulated instrument's decoded state as one line of JSON; empty for a
    // real one, which has no such diagnostic.
    virtual std::string simulationState() { return {}; }
    // The sweep's parameters where the instrument keeps them (the instrument model's
    // operator settings, which every client shares); a target without a model of its
    // own keeps them here.
    virtual model::SweepSettings& sweepSettings() { return sweep_; }

private:
    model::SweepSettings sweep_;
};

}  // namespace scpi
