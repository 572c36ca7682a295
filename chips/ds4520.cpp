// SPDX-License-Identifier: MIT
#include "chips/ds4520.h"

#include "base/clock.h"
#include "base/field.h"
#include "base/instrument_events.h"
#include "chips/i2c_frame.h"
#include "chips/instrument.h"
#include "link/i2c_comms.h"

namespace {

// The pause between sweep steps and after each LED in the walk.
constexpr double kLedStepS = 0.1;

// The dump's SRAM test pattern, FA..FF.
constexpr std::uint8_t kSramPattern[] = {0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0};

// One LED as an expander number and a pin; the walk visits rows in table order.
struct LedRow {
    std::uint8_t iox, pin;
};
constexpr LedRow kLeds[] = {{4, 1}, {4, 3}, {1, 3}, {4, 2}, {1, 4}, {1, 1}, {4, 8},
                            {4, 4}, {4, 7}, {1, 2}, {4, 5}, {4, 6}, {1, 8}, {0, 0}};

// (1 << 9) - 1 = 0x1FF, which keeps pins 0..8.
constexpr std::uint32_t kPinsMask = (1u << DS4520_PINS) - 1;

// Every entry point that checks this does nothing for iox of DS4520_COUNT or more.
bool validIox(std::uint8_t iox) { return iox < DS4520_COUNT; }

// A two-byte frame: the register pointer, then the value.
void writeReg(Instrument& inst, std::uint8_t iox, std::uint8_t reg, std::uint8_t value) {
    i2c_write_frame(inst.port, ds4520_address(iox), {reg, value});
}

}  // namespace

std::uint8_t ds4520_address(std::uint8_t iox) {
    return static_cast<std::uint8_t>(DS4520_ADDR_BASE | base::fieldPrep<DS4520_ADDR_IOX>(iox));
}

// Only bit 0 of level counts: for pin 3, level 1 sets 0x008 in wanted, and level 2 clears it.
void ds4520_stage_pin(Instrument& inst, std::uint8_t iox, int pin, int level) {
    if (!validIox(iox) || pin < 0 || pin >= DS4520_PINS) return;
    std::uint32_t& wanted = inst.ds4520.iox[iox].wanted;
    const std::uint32_t bit = 1u << pin;
    wanted = (level & 1) ? (wanted | bit) : (wanted & ~bit);
}

void ds4520_stage_pins(Instrument& inst, std::uint8_t iox, std::uint32_t word) {
    if (validIox(iox)) inst.ds4520.iox[iox].wanted = word & kPinsMask;
}

// With the cache on and pin 8 unchanged, a known pin 8 is skipped, while an unknown one becomes
// known and is written once. A changed level, or any call with the cache off, updates sent. F3
// gets pin 8 moved down into bit 0.
void ds4520_write_pin8(Instrument& inst, std::uint8_t iox) {
    if (!validIox(iox)) return;
    Ds4520Expander& x = inst.ds4520.iox[iox];
    if (inst.ds4520.ioxCacheEnable && ((x.wanted ^ x.sent) & IOX_PIN8) == 0) {
        if (x.pin8Known) return;
        x.pin8Known = true;
    } else {
        // A changed level goes out; whether the chip held the old one stays as it was.
        x.sent = (x.sent & ~IOX_PIN8) | (x.wanted & IOX_PIN8);
    }
    writeReg(inst, iox, DS4520_REG_IOCTL_HI,
             static_cast<std::uint8_t>(base::fieldGet<IOX_PIN8>(x.wanted)));
}

// Unlike pin 8 and the byte write, this skips on a match even while byteKnown is false.
void ds4520_write_low_byte(Instrument& inst, std::uint8_t iox) {
    if (!validIox(iox)) return;
    Ds4520Expander& x = inst.ds4520.iox[iox];
    if (inst.ds4520.ioxCacheEnable && ((x.wanted ^ x.sent) & IOX_LOW_BYTE) == 0) return;
    x.sent = (x.sent & ~IOX_LOW_BYTE) | (x.wanted & IOX_LOW_BYTE);
    writeReg(inst, iox, DS4520_REG_IOCTL_LO, static_cast<std::uint8_t>(x.sent & IOX_LOW_BYTE));
}

// Skips only when the byte is known and already sent. Pin 8 keeps its wanted level, and sending
// the byte makes it known.
void DS4520_IOX_wr_multibit(Instrument& inst, std::uint8_t iox, std::uint8_t byte) {
    if (!validIox(iox)) return;
    Ds4520Expander& x = inst.ds4520.iox[iox];
    if (inst.ds4520.ioxCacheEnable && x.byteKnown && (x.sent & IOX_LOW_BYTE) == byte) return;
    x.wanted = (x.wanted & IOX_PIN8) | byte;
    x.sent = (x.sent & ~IOX_LOW_BYTE) | byte;
    x.byteKnown = true;
    writeReg(inst, iox, DS4520_REG_IOCTL_LO, byte);
}

// Both words get the masked value and both flags are set, so later writes compare against what the
// chip reported.
void ds4520_adopt(Instrument& inst, std::uint8_t iox, std::uint32_t word) {
    if (!validIox(iox)) return;
    word &= kPinsMask;
    inst.ds4520.iox[iox] = Ds4520Expander{word, word, true, true};
}

void ds4520_read(Instrument& inst, std::uint8_t iox, std::uint8_t firstReg, int* out, int count) {
    i2c_read_frame(inst.port, ds4520_address(iox), {firstReg}, out, count, false);
}

// The flags are cleared after the configuration write, so the next byte write and pin-8 write go
// out even if they match the record.
void DS4520_init(Instrument& inst, std::uint8_t iox) {
    if (!validIox(iox)) return;
    writeReg(inst, iox, DS4520_REG_CONFIG, DS4520_CONFIG_VOLATILE);
    // The configuration register is nonvolatile: the chip is busy while it stores it.
    base::Delay(DS4520_CONFIG_WAIT_S);
    inst.ds4520.iox[iox].byteKnown = false;
    inst.ds4520.iox[iox].pin8Known = false;
    // The register pointer advances: F0 then F1, pull-ups on all nine pins.
    i2c_write_frame(inst.port, ds4520_address(iox), {DS4520_REG_PULLUP_LO, 0xFF, 0xFF});
}

// A low pin sends the whole staged byte, so pins staged earlier by ds4520_stage_pin go out with
// it.
void DS4520_IO_write(Instrument& inst, std::uint8_t iox, std::uint8_t pin, std::uint8_t level) {
    if (!validIox(iox) || pin >= DS4520_PINS) return;
    ds4520_stage_pin(inst, iox, pin, level);
    if (pin == DS4520_PIN8)
        ds4520_write_pin8(inst, iox);
    else
        ds4520_write_low_byte(inst, iox);
}

// Each register from F0 to FF is read on its own: pointer write, repeated start, one byte with
// NoAck, stop, then a new start with the write address for the next pointer. That leaves a write
// open after the loop, so the status pointer follows directly. It reads F8 with Ack so that the
// chip also sends F9, which is read with NoAck.
std::array<Ds4520Dump, DS4520_COUNT> DS4520_IO_dump(Instrument& inst) {
    Port& h = inst.port;
    std::array<Ds4520Dump, DS4520_COUNT> dump{};
    for (std::uint8_t iox = 0; iox < DS4520_COUNT; ++iox) {
        Ds4520Dump& d = dump[iox];
        const std::uint8_t addr = ds4520_address(iox);
        d.address = addr;
        for (std::uint8_t k = 0; k < sizeof kSramPattern; ++k)
            writeReg(inst, iox, static_cast<std::uint8_t>(DS4520_REG_SRAM_FIRST + k),
                     kSramPattern[k]);

        issue_i2c_start(h);
        tx_i2c_byte(h, addr);
        for (int r = DS4520_REG_PULLUP_LO; r <= DS4520_REG_LAST; ++r) {
            tx_i2c_byte(h, static_cast<std::uint8_t>(r));
            issue_i2c_start(h);
            tx_i2c_byte(h, addr | 0x01);
            // The index runs from 0 to 15, F0 to FF.
            d.regs[r - DS4520_REG_PULLUP_LO] = rx_i2c_byte(h, I2cAck::NoAck);
            issue_i2c_stop(h);
            issue_i2c_start(h);
            tx_i2c_byte(h, addr);
        }
        tx_i2c_byte(h, DS4520_REG_STATUS_LO);
        issue_i2c_start(h);
        tx_i2c_byte(h, addr | 0x01);
        d.statusLow = rx_i2c_byte(h, I2cAck::Ack);
        d.statusHigh = rx_i2c_byte(h, I2cAck::NoAck);
        issue_i2c_stop(h);
        const Ds4520Expander& x = inst.ds4520.iox[iox];
        d.ioxOutReg = x.wanted;
        // The known flags are set as bits 14 and 15 only when unknown.
        d.ioxContents = x.sent | (x.pin8Known ? 0 : DS4520_DUMP_PIN8_UNKNOWN) |
                        (x.byteKnown ? 0 : DS4520_DUMP_BYTE_UNKNOWN);
    }
    return dump;
}

// Sweeps expanders 4 and 1 through 0x00, 0xFF, 0x00, pausing between steps but not before the
// first. These go through the cached byte write, so a repeated byte may be skipped. The walk then
// sets each LED to 1 in table order, then back to 0, pausing and reporting after each.
void ledTest(Instrument& inst) {
    const std::uint8_t sweep[] = {0x00, 0xFF, 0x00};
    for (std::size_t k = 0; k < sizeof sweep; ++k) {
        if (k) base::Delay(kLedStepS);
        DS4520_IOX_wr_multibit(inst, 4, sweep[k]);
        DS4520_IOX_wr_multibit(inst, 1, sweep[k]);
    }
    for (std::uint8_t level : {1, 0}) {
        for (int row = 0; row < static_cast<int>(sizeof kLeds / sizeof kLeds[0]); ++row) {
            DS4520_IO_write(inst, kLeds[row].iox, kLeds[row].pin, level);
            base::Delay(kLedStepS);
            base::instrumentEvents().ledWalkStep(row, kLeds[row].iox, kLeds[row].pin);
        }
    }
}
