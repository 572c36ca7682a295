// SPDX-License-Identifier: MIT
#include "sim/mcp4561.h"

#include "base/clock.h"

namespace sim {

using namespace mcp4561mem;

namespace {
// Only words 2 and 6..15 are nonvolatile. These are the ones refused while an EEPROM write runs
// and copied to nv_ when written; a is the top nibble of a command byte, so 0..15.
bool nonvolatile(uint8_t a) { return a == NV_WIPER0 || a >= EEPROM_FIRST; }
bool isWiper(uint8_t a) { return a == WIPER0 || a == NV_WIPER0; }
}  // namespace

// A new chip starts with a zeroed EEPROM and the nonvolatile wiper at mid-scale (0x80); powerCycle
// then loads the volatile wiper from it.
Mcp4561::Mcp4561(uint8_t address) : LoggedChip(address) {
    nv_.fill(0);
    nv_[NV_WIPER0] = MID_SCALE;
    powerCycle();
}

void Mcp4561::powerCycle() {
    // Copies every nonvolatile word into mem_, then overwrites the volatile wiper with the
    // nonvolatile wiper's value.
    mem_ = nv_;
    mem_[WIPER0] = nv_[NV_WIPER0];
    mem_[TCON] = TCON_DEFAULT;
    mem_[STATUS] = 0;
    phase_ = Phase::Command;
    // -1 is before any clock reading, so an EEPROM write that was running ends at power-up.
    busyUntil_ = -1.0;
}

bool Mcp4561::eepromBusy() const { return base::clock().now() < busyUntil_; }

uint16_t Mcp4561::word(uint8_t addr) const {
    addr &= LAST;
    // Status is not stored: it shows EEWA only while the clock is before busyUntil_.
    if (addr == STATUS) return eepromBusy() ? STATUS_EEWA : 0;
    return mem_[addr];
}

bool Mcp4561::start(bool read) {
    if (silent_) return false;
    log_.begin(read);
    phase_ = Phase::Command;
    readHigh_ = true;
    return true;
}

// Whether the chip takes a command byte; one it refuses is not acknowledged and the
// rest of the transaction is ignored.
bool Mcp4561::accept(uint8_t cmd) const {
    const uint8_t a = cmd >> ADDR_SHIFT;
    const uint8_t c = cmd & CMD_MASK;
    // While an EEPROM write runs, any command on a nonvolatile address is refused, whatever its
    // type.
    if (nonvolatile(a) && eepromBusy()) return false;
    switch (c) {
        case CMD_WRITE:
            return a == WIPER0 || a == NV_WIPER0 || a == TCON || a >= EEPROM_FIRST;
        case CMD_INC:
        case CMD_DEC:
            return a == WIPER0;
        default:
            return a == WIPER0 || a == NV_WIPER0 || a == TCON || a == STATUS || a >= EEPROM_FIRST;
    }
}

bool Mcp4561::write(uint8_t b) {
    if (silent_) return false;
    if (phase_ == Phase::Error) {
        log_.byte(b, false);
        return false;
    }
    if (phase_ == Phase::Data) {
        // Second byte of a write command: D7..D0.
        const uint8_t a = cmd_ >> ADDR_SHIFT;
        // D8 comes from bit 0 of the command byte. For example, 0x21 then 0x05 gives address 2,
        // value 0x105, which is clamped to 0x100 because it is a wiper.
        uint16_t v = static_cast<uint16_t>(((cmd_ & D8) << 8) | b);
        if (isWiper(a) && v > FULL_SCALE) v = FULL_SCALE;
        mem_[a] = v & WORD_MASK;
        // Writing the nonvolatile wiper leaves the volatile wiper as it is; it updates mem_ so
        // reads see the value, and starts the 5 ms busy window.
        if (nonvolatile(a)) {
            nv_[a] = mem_[a];
            ++eepromWrites_;
            busyUntil_ = base::clock().now() + EEPROM_WRITE_S;
        }
        log_.byte(b, true);
        phase_ = Phase::Command;
        return true;
    }
    if (!accept(b)) {
        log_.byte(b, false);
        // Once in Error, every further byte is refused until stop() or start() returns the chip to
        // Command.
        phase_ = Phase::Error;
        return false;
    }
    log_.byte(b, true);
    cmd_ = b;
    // Every accepted command, not only a read, sets the address later reads return.
    pointer_ = b >> ADDR_SHIFT;
    readHigh_ = true;
    switch (b & CMD_MASK) {
        case CMD_WRITE:
            phase_ = Phase::Data;
            break;
        case CMD_INC:
            // Increment stops at full scale (0x100) and decrement at 0.
            if (mem_[WIPER0] < FULL_SCALE) ++mem_[WIPER0];
            break;
        case CMD_DEC:
            if (mem_[WIPER0] > 0) --mem_[WIPER0];
            break;
        default:
            break;
    }
    return true;
}

uint8_t Mcp4561::read() {
    // Two bytes per word, high (D8 in bit 0) first, the same word again on further reads.
    if (readHigh_) readWord_ = word(pointer_);
    const uint8_t v =
        readHigh_ ? static_cast<uint8_t>(readWord_ >> 8) : static_cast<uint8_t>(readWord_ & 0xFF);
    readHigh_ = !readHigh_;
    log_.sent(v);
    return v;
}

void Mcp4561::stop() {
    log_.end();
    // Stop abandons a write still waiting for its data byte.
    phase_ = Phase::Command;
}

}  // namespace sim
