#pragma once
// An instrument for the SCPI engine's tests: holds what it was set to, records
// every setting in order, and counts any value outside its limits (the engine
// must never send one).
#include <cmath>
#include <vector>

#include "remote/scpi_target.h"

class FakeTarget : public scpi::Target {
public:
    scpi::Limits lim{4e9, 32e9, 315.3f, 908.4f, 1, 256};
    scpi::Identity id{"KLYX", "KLYX_FS", "FS0001", "1.1.0"};
    bool selfTestPasses = true;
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
    void setFrequency(double f) override {
        if (!(f >= lim.minFrequencyHz && f <= lim.maxFrequencyHz)) ++outsideLimits;
        frequencies.push_back(f);
        hz = f;
    }
    double frequency() override { return hz; }
    void setAmplitude(float a) override {
        if (!(a >= lim.minAmplitudeMv && a <= lim.maxAmplitudeMv)) ++outsideLimits;
        amplitudes.push_back(a);
        mv = a;
    }
    float amplitude() override { return mv; }
    void setOutput(bool o) override { on = o; }
    bool output() override { return on; }
    void setSyncDivisor(int n) override {
        if (n < lim.minSyncDivisor || n > lim.maxSyncDivisor) ++outsideLimits;
        divisors.push_back(n);
        loadedDivisor = (n + divisorStep - 1) / divisorStep * divisorStep;
    }
    int syncDivisor() override { return loadedDivisor; }
    double syncFrequency() override { return hz / (prescalar * loadedDivisor); }
    bool locked() override { return lockBit; }
};
