// SPDX-License-Identifier: MIT
#include "sim/ds4520.h"

#include "base/clock.h"

namespace sim {

using namespace ds4520reg;

namespace {
// Factory EEPROM: pull-ups off, every pin released, writes reach the EEPROM.
constexpr std::array<uint8_t, 5> kFactoryEeprom{0x00, 0x00, 0xFF, 0x01, 0x00};

// A uint8_t at or above 0xF0 covers all of F0..FF, so every index into regs_ below is `r - FIRST`
// in 0..15; any register under F0 is absent.
bool inChip(uint8_t r) { return r >= FIRST; }
// F0..F4 are the registers with a nonvolatile copy, indexed into eeprom_ by `r - FIRST` (0..4).
bool eepromBacked(uint8_t r) { return r >= PULLUP_LO && r <= CONFIG; }
}  // namespace

// The volatile registers start as the factory EEPROM image, loaded by powerCycle.
Ds4520::Ds4520(uint8_t address) : LoggedChip(address), eeprom_(kFactoryEeprom) { powerCycle(); }

void Ds4520::powerCycle() {
    regs_.fill(0);
    // Only F0..F4 reload from EEPROM; SRAM (FA..FF) and the rest come back as zero.
    for (uint8_t r = PULLUP_LO; r <= CONFIG; ++r) regs_[r - FIRST] = eeprom_[r - FIRST];
    pointer_ = 0;
    expectPointer_ = false;
    wroteEeprom_ = false;
    busyUntil_ = -1.0;
}

bool Ds4520::busy() const { return base::clock().now() < busyUntil_; }

// Returning false leaves the address unacknowledged, whether the chip is silent or an EEPROM cycle
// is still running. In a write transaction the first data byte sets the register pointer; a read
// goes on from wherever the pointer stands.
bool Ds4520::start(bool read) {
    if (silent_ || busy()) return false;
    log_.begin(read);
    expectPointer_ = !read;
    return true;
}

bool Ds4520::write(uint8_t byte) {
    if (silent_) return false;
    log_.byte(byte, true);
    if (expectPointer_) {
        pointer_ = byte;
        expectPointer_ = false;
        return true;
    }
    // The pointer steps after every data byte, and as a uint8_t it wraps from FF to 00. Bytes that
    // land on absent or read-only registers are still acknowledged, just dropped.
    const uint8_t r = pointer_++;
    if (!inChip(r) || r == STATUS_LO || r == STATUS_HI) return true;  // read only / absent
    regs_[r - FIRST] = byte;
    // CONFIG itself always reaches the EEPROM; F0..F3 do only while CONFIG bit 0 is clear, judged
    // from the value already held. For example, writing F4=01 then F0 in one transaction stores F4
    // in EEPROM but keeps F0 volatile.
    if (eepromBacked(r) && (r == CONFIG || !(regs_[CONFIG - FIRST] & CONFIG_VOLATILE_ONLY))) {
        eeprom_[r - FIRST] = byte;
        wroteEeprom_ = true;
    }
    return true;
}

uint8_t Ds4520::read() {
    // The byte is handed to the log as pending; it is recorded only once the master's acknowledge
    // arrives.
    const uint8_t v = reg(pointer_++);
    log_.sent(v);
    return v;
}

void Ds4520::stop() {
    log_.end();
    // The EEPROM cycle starts at the STOP; the chip ignores its address until done.
    if (wroteEeprom_) {
        ++eepromWrites_;
        busyUntil_ = base::clock().now() + EEPROM_WRITE_S;
        wroteEeprom_ = false;
    }
    expectPointer_ = false;
}

uint8_t Ds4520::reg(uint8_t r) const {
    if (!inChip(r)) return 0x00;
    // The status registers are not stored; they are computed from the pin levels each time they
    // are read.
    if (r == STATUS_LO) return static_cast<uint8_t>(pinLevels() & 0xFF);
    if (r == STATUS_HI) return static_cast<uint8_t>(pinLevels() >> 8);
    return regs_[r - FIRST];
}

void Ds4520::programEeprom(uint8_t r, uint8_t value) {
    if (!eepromBacked(r)) return;
    eeprom_[r - FIRST] = value;
    // Power-cycling reloads every volatile register, so any volatile change not in the EEPROM is
    // lost.
    powerCycle();
}

uint8_t Ds4520::eeprom(uint8_t r) const { return eepromBacked(r) ? eeprom_[r - FIRST] : 0x00; }

int Ds4520::pin(int n) const {
    // Pin 8 reads bit 0 (8 & 7) of the HI registers. A pin reads high only when both its I/O
    // control bit and its pull-up bit are set.
    if (n < 0 || n > 8) return 0;
    const uint8_t ioctl = n < 8 ? regs_[IOCTL_LO - FIRST] : regs_[IOCTL_HI - FIRST];
    const uint8_t pull = n < 8 ? regs_[PULLUP_LO - FIRST] : regs_[PULLUP_HI - FIRST];
    const int bit = n & 7;
    return ((ioctl >> bit) & 1) && ((pull >> bit) & 1) ? 1 : 0;
}

uint16_t Ds4520::pinLevels() const {
    uint16_t v = 0;
    for (int n = 0; n <= 8; ++n) v |= static_cast<uint16_t>(pin(n) << n);
    return v;
}

}  // namespace sim
