// SPDX-License-Identifier: MIT
#include "ui/debug_panel.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "core/apply_frequency.h"
#include "pll/pll_modes.h"
#include "pll/spi_comms.h"
#include "ui/console_reports.h"
#include "ui/debug_display.h"
#include "model/instrument_jobs.h"
#include "ui/main_uir.h"
#include "ui/more_panel.h"
#include "ui/rt/uir.h"
#include "model/settings.h"
#include "model/worker.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

namespace {

// A bias slide and the DAC position or potentiometer it sets.
struct BiasSlide {
    int control;
    bool pot;  // false: DAC position, true: potentiometer
    int index;
};

// index is a DAC position (0 to 5 here) when pot is false and a potentiometer (0 or 1) when it is
// true.
constexpr BiasSlide kBiasSlides[] = {
    {PANELDEBUG_DBLX_THRP_1, false, 0},  {PANELDEBUG_DBLX_THRN_1, false, 1},
    {PANELDEBUG_DBLX_THRP_2, false, 2},  {PANELDEBUG_DBLX_THRN_2, false, 3},
    {PANELDEBUG_DBLX_ICNTP_1, false, 4}, {PANELDEBUG_DBLX_ICNTP_2, false, 5},
    {PANELDEBUG_VCC_DBLX_1, true, 0},    {PANELDEBUG_VCC_DBLX_2, true, 1},
};

// "Dump" runs the selected reports in this order.
struct DumpStep {
    int control;
    void (*run)(Instrument&);
};

// LED walk sits among the dumps; it drives the LEDs instead of printing registers.
constexpr DumpStep kDumpSteps[] = {
    {PANELDEBUG_DACS, printDacDump},          {PANELDEBUG_PLL, printPllDump},
    {PANELDEBUG_POTS, printPotDump},          {PANELDEBUG_LEDS, ledTest},
    {PANELDEBUG_IOX_TEST, printExpanderDump},
};

// PLL registers the timer reads back.
constexpr int kRegVcoStatus = 0x10;
constexpr int kRegSarStatus = 0x11;

constexpr unsigned kSdoBit = 5;  // SDO in the port byte

int switchValue(int control) {
    // Starts at 0, so a control that yields no value reads as off.
    int v = 0;
    uir::getCtrlVal(app.debugPanel, control, v);
    return v;
}

// What a pin switch shows besides its expander's row, once the line is written.
void showPinSwitch(int control) {
    // Runs in the completion of the pin write, so the published state it decodes already holds the
    // new level.
    switch (control) {
        case PANELDEBUG_DVRX_DIV:
        case PANELDEBUG_DVRX_DIV4:
            uir::setCtrlVal(app.debugPanel, PANELDEBUG_DIV_RATIO_DVRX,
                            dvrxRatioOf(model::worker().shownState()->outputs[IOX_BAND_LINES]));
            break;
        case PANELDEBUG_FPLXVC1:
        case PANELDEBUG_FPLXVC0:
            uir::setCtrlVal(app.debugPanel, PANELDEBUG_VCO_FPLX,
                            fplxSubBandOf(model::worker().shownState()->outputs[IOX_BAND_LINES]));
            break;
        case PANELDEBUG_DBLX_1_EN:
        // The notice LED is lit only while both doubler switches are on.
        case PANELDEBUG_DBLX_2_EN: {
            // Both doublers on: doubler 1 may need adjusting with doubler 2 out of the path.
            const bool both =
                switchValue(PANELDEBUG_DBLX_1_EN) && switchValue(PANELDEBUG_DBLX_2_EN);
            uir::setCtrlVal(app.debugPanel, PANELDEBUG_ADJUSTMENT_NOTICE_LED, both ? 1 : 0);
            break;
        }
        case PANELDEBUG_S3V3_5_EN:
            showRfState();
            break;
        default:
            break;
    }
}

void writePinSwitch(int control, int iox, int pin) {
    // Any nonzero switch value becomes level 1.
    const auto level = static_cast<std::uint8_t>(switchValue(control) ? 1 : 0);
    // The RF line set by hand is the RF choice: later frequencies keep it.
    if (control == PANELDEBUG_S3V3_5_EN) model::settings().rfOn = level != 0;
    runThenShowExpanders(
        [iox, pin, level] {
            DS4520_IO_write(defaultInstrument(), static_cast<std::uint8_t>(iox),
                            static_cast<std::uint8_t>(pin), level);
        },
        [control] { showPinSwitch(control); });
}

void writeBiasSlide(const BiasSlide& s) {
    float volts = 0.0f;
    // The slide is read on the panel's thread and its value copied into the job, so the worker
    // never touches the panel.
    uir::getCtrlVal(app.debugPanel, s.control, volts);
    model::worker().run([s, volts] {
        if (s.pot)
            pot_write(defaultInstrument(), s.index, volts);
        else
            dac_write(defaultInstrument(), s.index, volts);
    });
}

void runSelectedDumps() {
    // Each selected report becomes its own worker job, queued in kDumpSteps order.
    for (const DumpStep& step : kDumpSteps)
        if (switchValue(step.control))
            model::worker().run([run = step.run] { run(defaultInstrument()); });
}

// One of the service actions on the instrument worker.
void onInstrument(void (*action)(Instrument&)) {
    model::worker().run([action] { action(defaultInstrument()); });
}

void showRegisterNumber() {
    unsigned reg = 0;
    uir::getCtrlVal(app.debugPanel, PANELDEBUG_REG_SELECT, reg);
    char text[16];
    // "%2x" pads with a space, not a zero: register 5 shows "0x 5" and register 16 shows "0x10".
    std::snprintf(text, sizeof text, "0x%2x", reg);
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_REG_HEX, text);
}

// The other control-specific actions, the instrument's part on the instrument worker;
// false when the control has none.
bool runServiceControl(int control) {
    switch (control) {
        case PANELDEBUG_BASE_FREQ: {
            double ghz = 0.0;
            uir::getCtrlVal(app.debugPanel, PANELDEBUG_BASE_FREQ, ghz);
            const auto f = static_cast<float>(ghz);
            model::worker().run([f] { setBaseFreq(defaultInstrument(), f); });
            return true;
        }
        case PANELDEBUG_REG_SELECT:
            showRegisterNumber();
            return true;
        case PANELDEBUG_SEN:
        case PANELDEBUG_SDI:
        case PANELDEBUG_SCK: {
            // Picks the line driver for the control: SEN, SDI's data line or SCK.
            int (*drive)(Port&, int) = control == PANELDEBUG_SEN   ? debugSen
                                       : control == PANELDEBUG_SDI ? debugDat
                                                                   : debugClk;
            const int level = switchValue(control);
            // The switch level is read now; the worker drives the chosen line on the default
            // instrument's port.
            model::worker().run([drive, level] { drive(defaultInstrument().port, level); });
            return true;
        }
        case PANELDEBUG_INIT_OM:
            onInstrument(init_open_mode);
            return true;
        case PANELDEBUG_INIT_HM:
            onInstrument(init_HMC_mode);
            return true;
        case PANELDEBUG_READ_HM:
            // Reads the chip in HMC mode; the result is discarded, so this only exercises the
            // read.
            onInstrument([](Instrument& i) { (void)pll_read_HMC(i); });
            return true;
        case PANELDEBUG_CACHE_EN:
        case PANELDEBUG_CACHE_EN_2: {
            const int on = switchValue(control) ? 1 : 0;
            // Both cache switches set the same flag; the last one changed wins.
            model::worker().run([on] { defaultInstrument().ds4520.ioxCacheEnable = on; });
            return true;
        }
        default:
            return false;
    }
}

std::string formatHex(const char* format, unsigned value) {
    // Large enough for any 32-bit value under the formats used here, with its prefix and padding.
    char text[24];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Write and W_VCO: parse WRITE_DATA, echo it to the console, and have the instrument
// worker write register REG_SELECT (Write) or VCO register REG_SELECT through register
// 5 (W_VCO); WR_RB_DATA shows what the write returned once it is done.
void writeFromPanel(bool vcoRegister) {
    unsigned reg = 0;
    uir::getCtrlVal(app.debugPanel, PANELDEBUG_REG_SELECT, reg);
    std::string text;
    // A string, not a fixed buffer, so an entry of any length is read whole.
    uir::getCtrlVal(app.debugPanel, PANELDEBUG_WRITE_DATA, text);  // as long as the entry is

    std::printf("HMC1035_Wdata_hex_input: %s\n", text.c_str());
    std::uint32_t w = 0;
    if (!parseWriteHex(text, w)) {
        // Nothing to write: an invented value would go to the chip unnoticed.
        std::printf("Wdata: no hexadecimal number, nothing written\n");
        std::fflush(stdout);
        uir::setCtrlVal(app.debugPanel, PANELDEBUG_WR_RB_DATA, "no hex data");
        return;
    }
    std::printf("Wdata: %x\n", w);
    std::fflush(stdout);

    const int r = static_cast<int>(reg);
    // Carried as int into pll_write; values of 0x80000000 and above keep their bits but become
    // negative.
    const int data = static_cast<int>(w);
    // Shared between the job and its completion: the worker stores the write's result, and the
    // panel thread reads it only once the job is done.
    auto result = std::make_shared<int>(0);
    model::worker().run(
        [result, vcoRegister, r, data] {
            *result = vcoRegister ? pll_write(defaultInstrument(), HMC1035_REG_VCO,
                                              static_cast<int>(hmc1035_vco_word(r, data)))
                                  : pll_write(defaultInstrument(), r, data);
        },
        [result] {
            uir::setCtrlVal(app.debugPanel, PANELDEBUG_WR_RB_DATA,
                            formatHex("%x", static_cast<unsigned>(*result)));
        });
}

}  // namespace

// Skips leading whitespace, then reads hex digits until the first non-hex character and ignores
// the rest; for example "  0x1A2g" gives 0x1A2. Only leading whitespace and an optional "0x" may
// come before the digits, and at least one digit is needed.
bool parseWriteHex(const char* text, std::size_t length, std::uint32_t& value) {
    std::size_t i = 0;
    while (i < length && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // "0x" counts as a prefix only when a digit follows; otherwise the 0 is the number.
    if (i + 2 < length && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    std::uint32_t v = 0;
    std::size_t digits = 0;
    for (; i < length && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        // After tolower, '0'..'9' map to 0..9 and 'a'..'f' to 10..15.
        const std::uint32_t d = (c <= '9') ? static_cast<std::uint32_t>(c - '0')
                                           : static_cast<std::uint32_t>(c - 'a' + 10);
        // Each digit shifts the value left by four bits; past eight digits the high digits fall
        // off, leaving the last eight.
        v = (v << 4) | d;
    }
    if (digits == 0) return false;
    value = v;
    return true;
}

bool parseWriteHex(const std::string& text, std::uint32_t& value) {
    return parseWriteHex(text.data(), text.size(), value);
}

int CB_Debug(int panel, int control, int event, void*, int, int) {
    if (!app.debugActive) return 0;
    if (event != uir::EVENT_COMMIT && event != uir::EVENT_VAL_CHANGED) return 0;
    // The dump button is checked before the panel test, so it also acts when the event comes from
    // another panel.
    if (control == PANELDEBUG_DEBUG_BUTTON) runSelectedDumps();
    if (panel != app.debugPanel) return 0;

    // A control may be both a pin switch and a bias slide and trigger both; the service actions
    // run only for a control that is neither.
    bool handled = false;
    int iox = 0, pin = 0;
    if (debugPinOfSwitch(control, iox, pin)) {
        writePinSwitch(control, iox, pin);
        handled = true;
    }
    for (const BiasSlide& s : kBiasSlides)
        if (s.control == control) {
            writeBiasSlide(s);
            handled = true;
        }
    if (!handled) runServiceControl(control);

    // The expander rows once what was handed over above is on the instrument.
    runThenShowExpanders({});
    return 0;
}

int CBTimer_DEBUG(int, int, int, void*, int, int) {
    if (!app.debugActive) return 0;
    // NOREADS stops every timer read; NOREGS below skips only the two status registers.
    if (switchValue(PANELDEBUG_DEBUG_NOREADS)) return 0;
    // A tick while the last reads are still with the instrument worker adds nothing.
    if (model::worker().pending(kDebugReadJob) > 0) return 0;
    struct Reads {
        int sdo = 0, lock = 0;
        bool registers = false;
        unsigned vco = 0, sar = 0;
    };
    auto r = std::make_shared<Reads>();
    r->registers = !switchValue(PANELDEBUG_DEBUG_NOREGS);
    model::worker().run(
        [r] {
            Instrument& instrument = defaultInstrument();
            // SDO is bit 5 of the port's input byte, shifted down to 0 or 1.
            r->sdo = static_cast<int>((usb_input(instrument.port) >> kSdoBit) & 1u);
            // The lock LED shows the lock-detect register as decoded by hmc1035_locked.
            r->lock = hmc1035_locked(pll_read(instrument, HMC1035_REG_LOCK_DETECT)) ? 1 : 0;
            // The flag is fixed when the tick queues the job, so the job and its completion agree
            // on whether registers were read.
            if (!r->registers) return;
            r->vco = static_cast<unsigned>(pll_read(instrument, kRegVcoStatus));
            r->sar = static_cast<unsigned>(pll_read(instrument, kRegSarStatus));
        },
        [r] {
            uir::setCtrlVal(app.debugPanel, PANELDEBUG_SDO, r->sdo);
            uir::setCtrlVal(app.debugPanel, PANELDEBUG_LOCK, r->lock);
            if (!r->registers) return;
            // "%6x" pads the register value with spaces to six places.
            uir::setCtrlVal(app.debugPanel, PANELDEBUG_R10_VCO, formatHex("%6x", r->vco));
            uir::setCtrlVal(app.debugPanel, PANELDEBUG_R11_SAR, formatHex("%6x", r->sar));
        },
        kDebugReadJob);
    return 0;
}

int CB_PLL_RD(int, int, int event, void*, int, int) {
    if (!app.debugActive || event != uir::EVENT_COMMIT) return 0;
    unsigned reg = 0;
    // The register number is read now; the worker reads the chip, and the value is shown only
    // after that read is done.
    uir::getCtrlVal(app.debugPanel, PANELDEBUG_REG_SELECT, reg);
    auto value = std::make_shared<unsigned>(0);
    model::worker().run(
        [value, reg] {
            *value = static_cast<unsigned>(pll_read(defaultInstrument(), static_cast<int>(reg)));
        },
        [value] {
            uir::setCtrlVal(app.debugPanel, PANELDEBUG_READ_DATA, formatHex("0x%6x", *value));
        });
    return 0;
}

int CB_PLL_WR(int, int, int event, void*, int, int) {
    // Write and W_VCO share one path; the flag selects the VCO register write through register 5.
    if (app.debugActive && event == uir::EVENT_COMMIT) writeFromPanel(false);
    return 0;
}

int CB_PLL_WR_VCO(int, int, int event, void*, int, int) {
    if (app.debugActive && event == uir::EVENT_COMMIT) writeFromPanel(true);
    return 0;
}
