// SPDX-License-Identifier: MIT
#pragma once
// An instrument for the SCPI engine's tests: holds what it was set to, records
// every setting in order, and counts any value outside its limits (the engine
// must never send one).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "remote/scpi_target.h"

class FakeTarget : public scpi::Target {
public:
    scpi::Limits lim{4e9, 32e9, 315.3f, 908.4f, 1, 256};
    scpi::Identity id{"KLYX", "KLYX_FS", "FS0001", "1.1.0"};
    bool selfTestPasses = true;
    bool refuseSettings = false;  // as when the panel's control is not operable
    bool lockBit = true;
    // The sync divider loads a multiple of this (the band's granularity).
    int divisorStep = 1;
    double prescalar = 16.0;

    double hz = 24e9;
    float mv = 900.0f;
    bool on = true;
    int loadedDivisor = 127;

    std::vector<double> frequencies;
    std::vector<float> amplitudes;
    std::vector<int> divisors;
    int outsideLimits = 0;

    scpi::Limits limits() override { return lim; }
    scpi::Identity identity() override { return id; }
    bool selfTest() override { return selfTestPasses; }
    bool attached = true;  // false: unplugged, as the connection watch found it
    bool present() override { return attached; }
    // A frequency set stays on its way to the instrument until the test clears `settling`.
    bool settlesInBackground = false;
    bool settling = false;
    bool busy() override { return settling; }

    // The state after each setting, in the order made (states[0]: before any); a
    // query of the state answers from the one marked for it. Those made while
    // `settling` are not on the instrument until the test clears it.
    struct State {
        double hz;
        float mv;
        bool on;
        int divisor;
    };
    std::vector<State> states{{24e9, 900.0f, true, 127}};
    std::size_t firstOnItsWay = 0;
    const State* viewed = nullptr;
    void settingMade() {
        if (!settling) firstOnItsWay = states.size();
        states.push_back({hz, mv, on, loadedDivisor});
    }
    std::uint64_t markState() override { return states.size() - 1; }
    bool stateReady(std::uint64_t m) override { return !settling || m < firstOnItsWay; }
    void beginView(std::uint64_t m) override { viewed = &states.at(m); }
    void endView(std::uint64_t) override { viewed = nullptr; }

    bool setFrequency(double f) override {
        if (refuseSettings) return false;
        if (!(f >= lim.minFrequencyHz && f <= lim.maxFrequencyHz)) ++outsideLimits;
        frequencies.push_back(f);
        hz = f;
        settingMade();
        settling = settlesInBackground;
        return true;
    }
    double frequency() override { return viewed ? viewed->hz : hz; }
    bool setAmplitude(float a) override {
        if (refuseSettings) return false;
        if (!(a >= lim.minAmplitudeMv && a <= lim.maxAmplitudeMv)) ++outsideLimits;
        amplitudes.push_back(a);
        mv = a;
        settingMade();
        return true;
    }
    float amplitude() override { return viewed ? viewed->mv : mv; }
    bool setOutput(bool o) override {
        if (refuseSettings) return false;
        on = o;
        settingMade();
        return true;
    }
    bool output() override { return viewed ? viewed->on : on; }
    bool setSyncDivisor(int n) override {
        if (refuseSettings) return false;
        if (n < lim.minSyncDivisor || n > lim.maxSyncDivisor) ++outsideLimits;
        divisors.push_back(n);
        loadedDivisor = (n + divisorStep - 1) / divisorStep * divisorStep;
        settingMade();
        return true;
    }
    int syncDivisor() override { return viewed ? viewed->divisor : loadedDivisor; }
    double syncFrequency() override { return frequency() / (prescalar * syncDivisor()); }
    bool locked() override { return lockBit; }
    std::vector<double> heldPowers;  // every power the engine asked to hold
    bool powerOutOfReach = false;
    void holdPower(double dbm) override { heldPowers.push_back(dbm); }
    bool powerUnreachable() override { return powerOutOfReach; }
    std::string simState;  // empty: a real instrument
    std::string simulationState() override { return simState; }
};
