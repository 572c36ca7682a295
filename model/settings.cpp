// SPDX-License-Identifier: MIT
#include "model/settings.h"

#include <algorithm>
#include <memory>

#include "chips/mcp4561.h"
#include "core/amplitude.h"
#include "core/default_instrument.h"
#include "core/output_power.h"
#include "link/lowlevel.h"
#include "model/instrument_jobs.h"
#include "model/snapshot.h"
#include "model/worker.h"

namespace model {

namespace {

constexpr int RF_ENABLE_PIN = Iox1::S3V3_5_EN;
constexpr float MHZ_PER_GHZ = 1000.0f;

// Alternate output: the sync divider prescales the PLL output; lower frequencies need
// a larger prescale value to keep the PLL in its range.
constexpr double PRESCALE_250_BELOW_GHZ = 0.0025;
constexpr double PRESCALE_100_BELOW_GHZ = 0.01;
constexpr double PRESCALE_10_BELOW_GHZ = 0.1;

// The thresholds are compared in double precision. For example, 5 MHz is 0.005 GHz: this is not
// below 0.0025 but is below 0.01, so the prescale is 100.
int prescaleFor(float ghz) {
    const double g = ghz;
    if (g < PRESCALE_250_BELOW_GHZ) return 250;
    if (g < PRESCALE_100_BELOW_GHZ) return 100;
    if (g < PRESCALE_10_BELOW_GHZ) return 10;
    return 1;
}

// The band of f is the one a setting made from now on meets on the instrument.
void noteHandedOver(float f) {
    // This is recorded on the user-interface thread as the job is handed over. An RF or
    // sync-divisor intent made while the job waits is then checked against this band. A frequency
    // with no plan leaves the previous band.
    const std::optional<BandPlan> p = planFrequency(f);
    if (!p) return;
    settings().rfLineInBandHanded = pinLevel(p->expanders.iox1, Iox1::S3V3_5_EN) != 0;
    settings().syncGranularityHanded = p->syncGranularity;
}

// On the worker: applies f and notes it in the applied record, which the snapshots carry.
std::optional<AppliedFrequency> applyAndRecord(float f, int syncDivisor, bool rfOn) {
    // The record changes only when the frequency was applied. The alternate output's value is
    // cleared because the applied frequency replaces it.
    std::optional<AppliedFrequency> a = applyFrequency(defaultInstrument(), f, syncDivisor, rfOn);
    if (a) {
        AppliedRecord& r = appliedRecord();
        r.frequencyGHz = f;
        r.prescalar = a->plan.prescalar;
        r.altOutMHz.reset();
    }
    return a;
}

}  // namespace

// A function-local static, constructed on first use and shared by every caller.
OperatorSettings& settings() {
    static OperatorSettings s;
    return s;
}

void resetSettings() { settings() = OperatorSettings{}; }

std::uint64_t setFrequency(double ghz, FrequencyDone done) {
    settings().frequencyGHz = ghz;
    settings().altOut.on = false;  // an applied frequency replaces the alternate output
    const auto f = static_cast<float>(ghz);
    // The job runs on the worker and done runs after it, so the result passes between them through
    // a shared holder. The divisor and RF choice are captured as they stand at the call.
    auto applied = std::make_shared<std::optional<AppliedFrequency>>();
    const int divisor = settings().syncDivisor;
    const bool rfOn = settings().rfOn;
    noteHandedOver(f);
    return worker().run(
        [applied, f, divisor, rfOn] { *applied = applyAndRecord(f, divisor, rfOn); },
        [applied, done = std::move(done)] {
            if (done) done(*applied);
        },
        kFrequencyJob);
}

void setAmplitude(float mv, bool keepHeld) {
    if (!keepHeld) releaseHeldPower();
    settings().amplitudeMv = mv;
    // The conversion to volts happens at the call; the job only writes the potentiometer and
    // records mv.
    const float volts = ControlVoltageToOutputAmplitude(mv, AMPLITUDE_TO_VOLTAGE);
    worker().run(
        [mv, volts] {
            pot_write(defaultInstrument(), AMPLITUDE_POT, volts);
            appliedRecord().amplitudeMv = mv;
        },
        {}, kAmplitudeJob);
}

void holdPower(double dbm) { settings().held = HeldPower{true, dbm, false}; }

void releaseHeldPower() { settings().held = HeldPower{}; }

std::optional<float> heldPowerSetting(float ghz, float lowest, float highest) {
    HeldPower& held = settings().held;
    if (!held.active) return std::nullopt;
    const float wanted = amplitudeForPower(held.dbm, ghz);
    // Recomputed on every call. For example, with wanted 1200, lowest 100 and highest 1000,
    // unreachable becomes true and 1000 is returned.
    held.unreachable = !(wanted >= lowest && wanted <= highest);
    return std::clamp(wanted, lowest, highest);
}

void setExtraRange(bool on) {
    settings().extraRange = on;
    double& f = settings().frequencyGHz;
    // Turning Extra Range off raises a 1 GHz setting to 4.0. Turning it on never lowers the
    // setting.
    f = std::max(f, lowestFrequencyGHz());
}

double lowestFrequencyGHz() {
    return settings().extraRange ? LOWEST_EXTRA_RANGE_GHZ : LOWEST_FREQUENCY_GHZ;
}

void setAlternateOutput(float mhz, std::function<void()> done) {
    settings().altOut = AlternateOutput{true, mhz};
    const float ghz = mhz / MHZ_PER_GHZ;
    const int prescale = prescaleFor(ghz);
    // For example, 5 MHz gives 0.005 GHz and a prescale of 100, so the PLL is set to 0.5 GHz and
    // the sync divider divides by 100.
    const float pllGHz = ghz * static_cast<float>(prescale);
    worker().run(
        [pllGHz, prescale, mhz] {
            setBaseFreq(defaultInstrument(), pllGHz);
            ::setSyncDivisor(defaultInstrument(), prescale);
            appliedRecord().altOutMHz = mhz;
        },
        std::move(done), kAltOutJob);
}

void endAlternateOutput(FrequencyDone done) { setFrequency(settings().frequencyGHz, std::move(done)); }

bool setRfOutput(bool on, std::function<void()> done) {
    // Off is always taken; on is taken only when the band handed last drives the line. The job is
    // queued even when the intent is refused, so done still runs after the jobs before it.
    const bool taken = !on || settings().rfLineInBandHanded;
    if (taken) settings().rfOn = on;
    worker().run(
        [taken, on] {
            if (taken) DS4520_IO_write(defaultInstrument(), IOX_SUPPLIES, RF_ENABLE_PIN, on ? 1 : 0);
        },
        std::move(done));
    return taken;
}

void setSyncDivisor(int n, bool present, std::function<void(SyncDivisorLoad)> done) {
    // The load is rounded for the band handed last, at the call.
    const SyncDivisorLoad load = syncDivisorFor(n, settings().syncGranularityHanded);
    if (present) settings().syncDivisor = n;
    auto alive = std::make_shared<bool>(false);
    worker().run(
        [alive, load] {
            *alive = usb_aliveQ(defaultInstrument().port) != 0;
            if (*alive) ::setSyncDivisor(defaultInstrument(), load.divisor);
        },
        [alive, load, n, present, done = std::move(done)] {
            // An absent instrument skips done. With present false, n is also not adopted.
            if (!*alive) return;
            if (!present) settings().syncDivisor = n;
            if (done) done(load);
        },
        kSyncDivisorJob);
}

}  // namespace model
