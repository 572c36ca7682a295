// SPDX-License-Identifier: MIT
#pragma once
// The operator's settings as every front-end asks for them (the panels, the SCPI
// engine, the web panel), and the intents that put them on the instrument: each is
// recorded here and handed to the one queue of instrument jobs, in the order it came.
// The panels' controls show these settings; they do not hold them. All of it is used
// on the user-interface thread, where every intent is made.
#include <cstdint>
#include <functional>
#include <optional>

#include "core/apply_frequency.h"
#include "core/default_settings.h"
#include "core/sync_divisor.h"

namespace model {

// A power in dBm held across frequency changes: every frequency applied first gets the
// amplitude setting that gives this power there. An amplitude setting ends it.
struct HeldPower {
    bool active = false;
    double dbm = 0.0;
    bool unreachable = false;  // the setting for it at the present frequency is out of range
};

struct OperatorSettings {
    // The frequency in GHz as the operator or a client gave it (a slide's value in double
    // precision; the core applies its single-precision value), and the amplitude setting
    // in mV. Each is recorded when its intent is made, so the latest intent is the
    // setting even while its job is on its way. Before any was given (a start without a
    // settings file) they are the defaults the main panel's controls start at.
    double frequencyGHz = DEFAULT_FREQUENCY_GHZ;
    float amplitudeMv = DEFAULT_AMPLITUDE_MV;
    int syncDivisor = 0;  // the operator's sync divisor, 1..256; 0 before any was given
    bool rfOn = true;     // the RF choice (RF On switch, OUTP, the Debug panel's S3V3_5_EN)
    // Of the band handed to the instrument last (applied, or on its way there): what a
    // setting made now is checked against.
    bool rfLineInBandHanded = true;
    int syncGranularityHanded = 1;
    HeldPower held;
};

OperatorSettings& settings();
// Back to the start values (tests, a fresh instrument).
void resetSettings();

using FrequencyDone = std::function<void(const std::optional<AppliedFrequency>&)>;

// Records f (GHz) as the operator's frequency and applies its plan (in single
// precision) with the operator's sync divisor and RF choice as they stand now; `done`
// gets what was applied (nothing when f has no plan). Of quick changes not yet begun
// the latest wins. Returns the job's number.
std::uint64_t setFrequency(double f, FrequencyDone done);

// Records `mv` as the amplitude setting and writes it to the potentiometer; of quick
// changes the latest wins. Ends a held power unless `keepHeld` (the held power's own
// setting).
void setAmplitude(float mv, bool keepHeld = false);
void holdPower(double dbm);
void releaseHeldPower();
// With a power held: the amplitude setting that gives it at `ghz`, limited to
// [lowest, highest] (and noted as unreachable when it had to be). Nothing otherwise.
std::optional<float> heldPowerSetting(float ghz, float lowest, float highest);

// The RF choice, driven on the line after what came before; `done` when it is. Refused
// (false, nothing changes) when on is asked and the band handed last keeps the line low.
bool setRfOutput(bool on, std::function<void()> done);

// The operator's sync divisor n, loaded rounded for the band handed last, so that a
// frequency applied next loads the same. `done` gets what was loaded once it is, and
// does not run when the instrument was not there. With the instrument known to be
// absent (`present` false) n becomes the operator's only if the load finds it after all.
void setSyncDivisor(int n, bool present, std::function<void(SyncDivisorLoad)> done);

}  // namespace model
