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
#include "model/sweep_settings.h"

namespace model {

// A power in dBm held across frequency changes: every frequency applied first gets the
// amplitude setting that gives this power there. An amplitude setting ends it.
struct HeldPower {
    bool active = false;
    double dbm = 0.0;
    bool unreachable = false;  // the setting for it at the present frequency is out of range
};

// The alternate output: the PLL alone, its output divided down by the sync divider,
// drives the sync output at `mhz` in place of the operator's frequency while `on`.
struct AlternateOutput {
    bool on = false;
    float mhz = DEFAULT_ALT_OUT_MHZ;  // as the operator gave it; this before any was given
};

// The lowest frequency an operator may set, without and with Extra Range (GHz).
constexpr double LOWEST_FREQUENCY_GHZ = 4.0;
constexpr double LOWEST_EXTRA_RANGE_GHZ = 0.05;

struct OperatorSettings {
    // The frequency in GHz as the operator or a client gave it (a slide's value in double
    // precision; the core applies its single-precision value), and the amplitude setting
    // in mV. Each is recorded when its intent is made, so the latest intent is the
    // setting even while its job is on its way. Before any was given (a start without a
    // settings file) they are the defaults the main panel's controls start at.
    double frequencyGHz = DEFAULT_FREQUENCY_GHZ;
    float amplitudeMv = DEFAULT_AMPLITUDE_MV;
    // The operator's sync divisor, 1..256, as given: a band may load it rounded up, and
    // SYNC_DIVISOR then shows the rounded value, but this stays.
    int syncDivisor = DEFAULT_SYNC_DIVISOR;
    bool rfOn = true;     // the RF choice (RF On switch, OUTP, the Debug panel's S3V3_5_EN)
    // Of the band handed to the instrument last (applied, or on its way there): what a
    // setting made now is checked against.
    bool rfLineInBandHanded = true;
    int syncGranularityHanded = 1;
    HeldPower held;
    bool extraRange = false;  // frequencies reach down to LOWEST_EXTRA_RANGE_GHZ
    AlternateOutput altOut;
    SweepSettings sweep;  // the sweep's parameters, whoever runs it
};

OperatorSettings& settings();
// Back to the start values (tests, a fresh instrument).
void resetSettings();

using FrequencyDone = std::function<void(const std::optional<AppliedFrequency>&)>;

// Records f (GHz) as the operator's frequency, which ends the alternate output, and
// applies its plan (in single precision) with the operator's sync divisor and RF
// choice as they stand now; `done` gets what was applied (nothing when f has no plan).
// Of quick changes not yet begun the latest wins. Returns the job's number.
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

// Extra Range on or off. A frequency setting below the range's new lowest is pulled up
// to it; nothing is applied (the instrument keeps the frequency last applied until the
// next one).
void setExtraRange(bool on);
// The lowest frequency the operator may set as Extra Range stands (GHz).
double lowestFrequencyGHz();

// The alternate output at `mhz`, on from here: the PLL is programmed for it times a
// prescale value and the sync divider divides it back down; `done` once it is on the
// instrument. Of quick changes not yet begun the latest wins.
void setAlternateOutput(float mhz, std::function<void()> done);
// The alternate output off: the operator's frequency goes back on the instrument, as
// setFrequency puts it there (`done` gets what was applied).
void endAlternateOutput(FrequencyDone done);

// The RF choice, driven on the line after what came before; `done` when it is. Refused
// (false, nothing changes) when on is asked and the band handed last keeps the line low.
bool setRfOutput(bool on, std::function<void()> done);

// The operator's sync divisor n, loaded rounded for the band handed last, so that a
// frequency applied next loads the same. `done` gets what was loaded once it is, and
// does not run when the instrument was not there. With the instrument known to be
// absent (`present` false) n becomes the operator's only if the load finds it after all.
void setSyncDivisor(int n, bool present, std::function<void(SyncDivisorLoad)> done);

}  // namespace model
