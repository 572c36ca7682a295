// SPDX-License-Identifier: MIT
#pragma once
// What the instrument holds, worked out from values read back over its buses: the
// PLL's registers, the expanders' registers and pin levels, the DAC codes and the
// potentiometer wipers. Pure computation, the decode a service engineer makes from
// the Debug panel's read-outs.
#include <optional>

#include "chips/ds4520.h"
#include "chips/mcp4728.h"

constexpr int PLL_READBACK_REGS = 0x14;  // registers 0x00..0x13, as the PLL dump shows them
constexpr int READBACK_POTS = 4;         // potentiometer indexes 0..3 (2 is not fitted)
constexpr int POT_AMPLITUDE = 3;         // the clock amplitude potentiometer
constexpr int FITTED_POTS[] = {0, 1, POT_AMPLITUDE};
constexpr int DAC_CHIPS = 2;  // DAC position p is chip p / 4, channel p % 4
constexpr int DAC_CHANNELS = 4;
constexpr int IOX_WORD_MASK = 0x1FF;  // pins 0..8

// One DS4520 as read back; nine-bit words have pin n in bit n (pin 8 from the
// chip's second register of the pair).
struct ExpanderReadback {
    int pullups = 0;    // F0, F1
    int ioControl = 0;  // F2, F3: a set bit releases the pin to its pull-up
    int config = 0;     // F4
    int levels = 0;     // F8, F9: the pin levels
};

struct InstrumentReadback {
    int pll[PLL_READBACK_REGS] = {};  // 24-bit register values (0xFFFFFF: nobody answered)
    ExpanderReadback iox[DS4520_COUNT];
    int dacCodes[DAC_POSITIONS] = {};   // DAC register of each position
    int potWipers[READBACK_POTS] = {};  // volatile wiper of each potentiometer
};

struct ReadbackStatus {
    bool pllAnswers = false;           // register 0 gives the HMC1035's identity
    bool expandersConfigured = false;  // all five: volatile configuration, pull-ups on all pins
    bool up = false;                   // both: the bring-up has run since the last power-up
    bool locked = false;               // lock bit of register 0x12
    double divisionRatio = 0.0;        // register 3 + register 4 / 2^24
    std::optional<int> vcoDivider;     // none when the read-back admits no single divider
    int dividerRatio = 1;              // DVRX: 1, 2 or 4
    int subdividerRatio = 1;           // SDVX: 1 when off, else its byte (0 meaning 256)
    int doublers = 0;                  // doublers switched into the path
    std::optional<double> outputGHz;   // none when the PLL does not answer or no divider fits
    int syncDivisor = 1;               // loaded into the sync divider, 1..256
    int amplitudeWiper = 0;
    double amplitudeV = 0.0;  // centre of the amplitude settings that give the wiper
    bool rfOn = false;        // S3V3_5_EN, the line the RF switch drives
    // The band in use raises S3V3_5_EN when RF is on. Bands 2 and 5, the only ones on the
    // SPLX's path (SPLX_EN high), keep it low: there a low line says nothing of the choice.
    bool rfLineInBand = true;
};

// Every expander holds the bring-up's configuration: volatile register writes, pull-ups
// on all nine pins.
bool expandersConfigured(const InstrumentReadback& rb);

// The bring-up has left the instrument in working order: the PLL answers in open mode
// and every expander is configured.
bool instrumentUp(const InstrumentReadback& rb);

// The divisor the sync divider holds (its byte, 0 meaning 256).
int syncDivisorInUse(const InstrumentReadback& rb);

// The VCO output divider that puts the PLL's output into the range the band's path
// takes (the FPLX's, or the SPLX's when SPLX_EN is high), for a division ratio. The
// serial bus only writes the VCO subsystem's registers (register 5 reads back the last
// word sent through it), so the divider is found this way; none when no divider, or
// more than one, fits.
std::optional<int> decodeVcoDivider(double divisionRatio, bool splxPath);

// Amplitude setting (V) at the centre of the settings whose control voltage gives
// this wiper code of the amplitude potentiometer.
double amplitudeForWiper(int code);

ReadbackStatus decodeReadback(const InstrumentReadback& rb);
