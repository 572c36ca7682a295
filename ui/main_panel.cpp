// SPDX-License-Identifier: MIT
#include "ui/main_panel.h"

#include <cmath>

#include "chips/mcp4561.h"
#include "core/amplitude.h"
#include "ui/frequency_display.h"
#include "ui/held_power.h"
#include "model/instrument_jobs.h"
#include "ui/main_uir.h"
#include "ui/more_panel.h"
#include "ui/remote_sweep.h"
#include "base/clock.h"
#include "ui/rt/uir.h"
#include "model/settings.h"
#include "model/worker.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

MainPanelState mainPanelState;

void resetMainPanelState() {
    mainPanelState = MainPanelState{};
    model::releaseHeldPower();
}

namespace {

constexpr float STEP_FALLBACK_GHZ = 0.01f;  // used for a step of 0 or less
constexpr double SNAP_RESOLUTION = 1e6;     // steps are cut to whole millionths of a GHz
constexpr int STEP_INDEX_OFFSET = 3000;     // keeps the modulo of negative indices positive

void setFrequencyIncrement(double step) {
    uir::setCtrlAttr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Increment, step);
    if (app.moreActive)
        uir::setCtrlAttr(app.morePanel, PANELMORE_TRIG_ALT_OUT, uir::Attr::Increment,
                         MHZ_PER_GHZ * step);
}

// What the operator entered into a main panel control.
double controlValue(int ctrl) {
    double v = 0.0;
    uir::getCtrlVal(app.mainPanel, ctrl, v);
    return v;
}

void focusFrequencyUnlessAltOut() {
    if (!app.altOutActive) uir::setActiveCtrl(app.mainPanel, PANELMAIN_FREQUENCY);
}

// The nearest multiple of the step (halves going up). A step below a millionth cuts
// to 0 and cannot be snapped to: the value is then left as entered.
double snapToFrequencyStep(double f) {
    float s = 0.0f;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY_STEP, s);
    const float cut = static_cast<float>(std::floor(s * SNAP_RESOLUTION) / SNAP_RESOLUTION);
    if (!(cut > 0.0f)) return f;
    return std::floor((f + cut / 2.0) / cut) * cut;
}

void commonRefresh();

void frequencyApplied(double f) {
    const int p = app.mainPanel;
    if (app.debugActive)
        uir::setCtrlVal(app.debugPanel, PANELDEBUG_TOOK,
                        base::SecondsTimer() - mainPanelState.freqChangeStart);
    // The alternate output handed over after this frequency replaces it on the
    // instrument: the control stays dimmed and the read-out is the alternate one's.
    if (model::worker().pending(kAltOutJob) == 0) {
        if (model::worker().pending(kFrequencyJob) == 0) {
            uir::setCtrlAttr(p, PANELMAIN_FREQUENCY, uir::Attr::Dimmed, 0);
            uir::setActiveCtrl(p, PANELMAIN_FREQUENCY);
        }
        uir::setCtrlVal(p, PANELMAIN_FREQ_BIG, f);
        app.altOutActive = 0;
    }
    UpdateMore();
    app.setupModified |= SETUP_CHANGED;
    commonRefresh();
}

enum class EntryBy { Operator, Client };

// `entered` is within the slide's range.
void frequencyEntry(EntryBy by, double entered) {
    const int p = app.mainPanel;
    if (by == EntryBy::Operator) {
        // A remote sweep owns the frequency: the slide goes back to the model's setting.
        if (refuseOperatorEntryDuringRemoteSweep()) {
            uir::setCtrlVal(p, PANELMAIN_FREQUENCY, model::settings().frequencyGHz);
            return;
        }
        remoteSweep().notice.clear();
    }
    // A snapped value may fall outside the slide's range: it is limited as the slide
    // limits it, and that is what is applied and shown.
    const double f = app.snapToStep
                         ? limitedByControl(PANELMAIN_FREQUENCY, snapToFrequencyStep(entered))
                         : entered;
    uir::setCtrlVal(p, PANELMAIN_FREQUENCY, f);
    uir::processDrawEvents();

    mainPanelState.freqChangeStart = base::SecondsTimer();
    followHeldPower(static_cast<float>(f));  // the amplitude before the frequency's own writes
    // Applied by the instrument worker; the control stays operable, so that an entry
    // typed meanwhile follows this one (the latest wins), and the displays show what
    // was applied once it is on the instrument.
    setFrequencyThen(f, [f] { frequencyApplied(f); });
}

void stepEntry() {
    float s = 0.0f;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY_STEP, s);
    if (s <= 0.0f) s = STEP_FALLBACK_GHZ;
    setFrequencyIncrement(s);
    focusFrequencyUnlessAltOut();
}

void stepIndexEntry() {
    int n = 0;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_FREQ_STEP_INCR, n);
    const double step = frequencyStepForIndex(n);
    uir::setCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY_STEP, step);
    setFrequencyIncrement(step);
    uir::setActiveCtrl(app.mainPanel, PANELMAIN_FREQ_STEP_INCR);
    uir::processDrawEvents();
    if (!app.altOutActive) {
        uir::setActiveCtrl(app.mainPanel, PANELMAIN_FREQUENCY);
        uir::processDrawEvents();
    }
}

// The amplitude setting `r` (within AMPLITUDE_RAW's range) goes to the potentiometer;
// the frequency plays no part.
void amplitudeEntry(float r) {
    uir::setCtrlVal(app.mainPanel, PANELMAIN_AMPLITUDE_RAW, static_cast<double>(r));
    if (app.debugActive)
        uir::setCtrlVal(app.debugPanel, PANELDEBUG_CLOCK_AMPLITUDE, static_cast<double>(r));
    uir::setActiveCtrl(app.mainPanel, PANELMAIN_AMPLITUDE_RAW);
    model::setAmplitude(r);
    app.setupModified |= SETUP_CHANGED;
}

// A compensated entry becomes the setting that gives it; AMPLITUDE_RAW's range
// decides what is then held.
void compensatedEntry() {
    float c = 0.0f;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_AMPLITUDE_COMPENSATED, c);
    const float raw =
        FrequencyCompensateOutputAmplitude(readFrequency(), c, COMPENSATED_TO_AMPLITUDE);
    amplitudeEntry(static_cast<float>(limitedByControl(PANELMAIN_AMPLITUDE_RAW, raw)));
}

void commonRefresh() {
    const float f = readFrequency();
    const float r = model::settings().amplitudeMv;
    uir::setCtrlVal(app.mainPanel, PANELMAIN_AMPLITUDE_COMPENSATED,
                    static_cast<double>(FrequencyCompensateOutputAmplitude(f, r, 1)));
    if (app.moreActive) UpdateMore();
    float c = 0.0f;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_AMPLITUDE_COMPENSATED, c);
    if (app.debugActive)
        uir::setCtrlVal(app.debugPanel, PANELDEBUG_UNCOMP_AMPLITUDE,
                        static_cast<double>(
                            FrequencyCompensateOutputAmplitude(f, c, COMPENSATED_TO_AMPLITUDE)));
    focusFrequencyUnlessAltOut();
}

}  // namespace

bool clientMayEnter(int ctrl) {
    double dimmed = 0.0;
    uir::getCtrlAttr(app.mainPanel, ctrl, uir::Attr::Dimmed, dimmed);
    return dimmed == 0.0;
}

double limitedByControl(int ctrl, double v) {
    uir::ControlInfo c;
    if (!uir::controlInfo(app.mainPanel, ctrl, c)) return v;
    return uir::limitValue(c, v);
}

bool clientFrequency(double ghz) {
    if (!clientMayEnter(PANELMAIN_FREQUENCY)) return false;
    frequencyEntry(EntryBy::Client, limitedByControl(PANELMAIN_FREQUENCY, ghz));
    commonRefresh();
    return true;
}

bool clientAmplitude(float mv) {
    if (!clientMayEnter(PANELMAIN_AMPLITUDE_RAW)) return false;
    amplitudeEntry(static_cast<float>(limitedByControl(PANELMAIN_AMPLITUDE_RAW, mv)));
    commonRefresh();
    return true;
}

void replayOperatorSettings() {
    const model::OperatorSettings& own = model::settings();
    frequencyEntry(EntryBy::Operator, limitedByControl(PANELMAIN_FREQUENCY, own.frequencyGHz));
    commonRefresh();
    amplitudeEntry(static_cast<float>(limitedByControl(PANELMAIN_AMPLITUDE_RAW, own.amplitudeMv)));
    commonRefresh();
}

double frequencyStepForIndex(int n) {
    static constexpr double mantissa[3] = {1.0, 2.5, 5.0};
    const double decade = std::pow(10.0, std::floor(n / 3.0));
    return decade * mantissa[(n + STEP_INDEX_OFFSET) % 3];
}

int CB_FREQ(int, int control, int event, void*, int, int) {
    if (event != uir::EVENT_VAL_CHANGED) return 0;
    switch (control) {
        case PANELMAIN_FREQUENCY:
            frequencyEntry(EntryBy::Operator, controlValue(PANELMAIN_FREQUENCY));
            break;
        case PANELMAIN_FREQUENCY_STEP:
            stepEntry();
            break;
        case PANELMAIN_FREQ_STEP_INCR:
            stepIndexEntry();
            break;
        case PANELMAIN_AMPLITUDE_COMPENSATED:
            compensatedEntry();
            break;
        case PANELMAIN_AMPLITUDE_RAW:
            amplitudeEntry(static_cast<float>(controlValue(PANELMAIN_AMPLITUDE_RAW)));
            break;
        default:
            break;
    }
    commonRefresh();
    return 0;
}
