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

// Applies the plan of f (GHz) with the operator's sync divisor and RF choice as they
// stand now; `done` gets what was applied (nothing when f has no plan). Of quick
// changes not yet begun the latest wins. Returns the job's number.
std::uint64_t setFrequency(float f, FrequencyDone done);

// The amplitude setting `mv` to the potentiometer; of quick changes the latest wins.
// Ends a held power unless `keepHeld` (the held power's own setting).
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
