// SPDX-License-Identifier: MIT
#include "sim/mcp4728.h"

namespace sim {

using namespace mcp4728cmd;

namespace {
// read() wraps at 24, so a 25th byte starts again at channel 0's first byte.
constexpr int kReadBytes = 24;  // 4 channels x (DAC register + EEPROM) x 3 bytes
constexpr int kBytesPerChannel = 6;
// readByte shifts address_ right by one and keeps its low three bits; e.g. 0xC2 gives 0x61, and
// 0x61 & 7 = 1.
constexpr int kAddressBits = 0x07;
}  // namespace

Mcp4728::Mcp4728(uint8_t address) : LoggedChip(address) { powerCycle(); }

void Mcp4728::powerCycle() {
    // Power-up loads both the input and output registers from EEPROM; eeprom_ starts all zero, so
    // a new chip starts at code 0 with no reference, power-down or gain bits set.
    input_ = eeprom_;
    output_ = eeprom_;
    mode_ = Mode::Idle;
    readIndex_ = 0;
}

bool Mcp4728::start(bool read) {
    if (silent_) return false;
    log_.begin(read);
    mode_ = Mode::Idle;
    phase_ = 0;
    readIndex_ = 0;
    return true;
}

// Decodes a data high byte. For example, hi 0x9A and lo 0xBC give vref 1, pd (0x9A >> 5) & 3 = 0,
// gain 1 and code 0xABC.
void Mcp4728::apply(int ch, uint8_t hi, uint8_t lo, bool toEeprom, bool update) {
    Channel c;
    c.vref = hi & VREF;
    c.pd = (hi >> PD_SHIFT) & PD_MASK;
    c.gain = hi & GAIN;
    c.code = static_cast<uint16_t>(((hi & CODE_HI) << 8) | lo);
    input_[ch] = c;
    // With UDAC set (update false), only the input register changes and the output keeps its old
    // value.
    if (update) output_[ch] = c;
    if (toEeprom) {
        eeprom_[ch] = c;
        ++eepromWrites_;
    }
}

bool Mcp4728::write(uint8_t b) {
    if (silent_) return false;
    log_.byte(b, true);
    if (mode_ == Mode::Idle) {
        // A fast write's first byte is already channel 0's high data byte, so phase_ 1 waits for
        // its low byte.
        if ((b & FAST_WRITE_MASK) == FAST_WRITE) {
            mode_ = Mode::Fast;
            channel_ = 0;
            hi_ = b;
            phase_ = 1;
            return true;
        }
        const uint8_t type = b & WRITE_MASK;
        // Any first byte that is not one of the three write commands acknowledges and then ignores
        // the rest of the transaction.
        mode_ = type == MULTI_WRITE        ? Mode::Multi
                : type == SEQUENTIAL_WRITE ? Mode::Sequential
                : type == SINGLE_WRITE     ? Mode::Single
                                           : Mode::Ignore;
        channel_ = (b >> CHANNEL_SHIFT) & 3;
        udac_ = b & UDAC;
        phase_ = 0;
        return true;
    }
    switch (mode_) {
        case Mode::Fast:
            // 00 PD1 PD0 D11..D8, D7..D0 per channel; reference and gain stay as they are.
            if (phase_ == 0) {
                hi_ = b;
                phase_ = 1;
            } else {
                // Fast write takes its power-down bits from bits 5..4 of its high byte and keeps
                // reference and gain from the input register; it updates the output at once and
                // never writes EEPROM.
                const Channel keep = input_[channel_];
                const uint8_t pd = (hi_ >> FAST_PD_SHIFT) & PD_MASK;
                apply(channel_,
                      static_cast<uint8_t>((keep.vref ? VREF : 0) | (pd << PD_SHIFT) |
                                           (keep.gain ? GAIN : 0) | (hi_ & CODE_HI)),
                      b, false, true);
                // Channel 3 wraps to 0, so a longer fast write cycles through the channels again.
                channel_ = (channel_ + 1) & 3;
                phase_ = 0;
            }
            return true;
        case Mode::Multi:
            // Command, data high, data low, repeated for further channels.
            if (phase_ == 0) {
                hi_ = b;
                phase_ = 1;
            } else if (phase_ == 1) {
                apply(channel_, hi_, b, false, !udac_);
                phase_ = 2;
            } else {
                // After each channel's two data bytes, the next byte must be another multi-write
                // command; anything else ends the command.
                if ((b & WRITE_MASK) != MULTI_WRITE) {
                    mode_ = Mode::Ignore;
                    return true;
                }
                channel_ = (b >> CHANNEL_SHIFT) & 3;
                udac_ = b & UDAC;
                phase_ = 0;
            }
            return true;
        case Mode::Sequential:
        case Mode::Single:
            // Single sets channel 4 after its one channel and Sequential stops after channel 3;
            // bytes after that are acknowledged and dropped.
            if (channel_ > 3) return true;
            if (phase_ == 0) {
                hi_ = b;
                phase_ = 1;
            } else {
                apply(channel_, hi_, b, true, !udac_);
                phase_ = 0;
                channel_ = mode_ == Mode::Single ? 4 : channel_ + 1;
            }
            return true;
        default:
            return true;
    }
}

uint8_t Mcp4728::readByte(int index) const {
    const int ch = index / kBytesPerChannel;
    const int part = index % kBytesPerChannel;
    // Parts 0..2 are the input register and 3..5 the EEPROM. For example, index 10 gives channel
    // 1, part 4: the EEPROM's high data byte.
    const Channel& c = part < 3 ? input_[ch] : eeprom_[ch];
    switch (part % 3) {
        case 0:
            // Always reports ready with POR set.
            return static_cast<uint8_t>(READY | POR | (ch << 4) | ((address_ >> 1) & kAddressBits));
        case 1:
            return static_cast<uint8_t>((c.vref ? VREF : 0) | (c.pd << PD_SHIFT) |
                                        (c.gain ? GAIN : 0) | (c.code >> 8));
        default:
            return static_cast<uint8_t>(c.code & 0xFF);
    }
}

uint8_t Mcp4728::read() {
    const uint8_t v = readByte(readIndex_);
    readIndex_ = (readIndex_ + 1) % kReadBytes;
    log_.sent(v);
    return v;
}

void Mcp4728::stop() {
    log_.end();
    mode_ = Mode::Idle;
}

double Mcp4728::volts(int ch) const {
    const Channel& c = output_[ch & 3];
    // Any power-down bits give 0 V, whatever the code.
    if (c.pd) return 0.0;
    // Gain only applies with the internal reference; for example, code 2048 with the internal
    // reference and gain x2 gives 4.096 × 2048 / 4096 = 2.048 V.
    const double full = c.vref ? VREF_INTERNAL * (c.gain ? 2 : 1) : VDD;
    return full * c.code / 4096.0;
}

}  // namespace sim
