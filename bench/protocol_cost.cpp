// SPDX-License-Identifier: MIT
#include "bench/protocol_cost.h"

#include <cstdio>

#include "chips/ds4520.h"
#include "chips/mcp4728.h"
#include "sim/ds4520.h"
#include "sim/instrument.h"
#include "sim/hmc1035.h"
#include "sim/i2c_bus.h"

namespace bench {

namespace {

constexpr int kByteBits = 8;
constexpr int kPllWordBits = 32;
// Serial-bus bytes of the phases around the sampled clocks.
constexpr int kPllWriteBytes = 2 + 2 * kPllWordBits + 1 + 1;
constexpr int kPllReadSelectBytes = 2 + 2 * kPllWordBits + 3 + 1;
constexpr int kPllReadCloseBytes = 6 + 2 + 2;
constexpr int kPllHmcOpenBytes = 3 + 2 + 1;
constexpr int kBytesPerSampledClock = 3;
constexpr int kDacAddressMask = 0xFC;
constexpr int kExpanderFirstReg = DS4520_REG_PULLUP_LO;

CallCounts calls(int bitModes, int pinReads, int writes, int writeBytes, int lists = 0) {
    CallCounts c;
    c.bitModes = static_cast<std::uint64_t>(bitModes);
    c.pinReads = static_cast<std::uint64_t>(pinReads);
    c.writes = static_cast<std::uint64_t>(writes);
    c.writeBytes = static_cast<std::uint64_t>(writeBytes);
    c.lists = static_cast<std::uint64_t>(lists);
    return c;
}

// Queued serial-bus bytes each get a direction step; a sampled clock then
// flushes, sets the directions again and reads the pins.
CallCounts sampledRead(int openBytes, int closeBytes) {
    const int queued = openBytes + kPllWordBits * kBytesPerSampledClock + closeBytes;
    return calls(queued + kPllWordBits, kPllWordBits, kPllWordBits + 1, queued);
}

}  // namespace

CallCounts& operator+=(CallCounts& a, const CallCounts& b) {
    a.bitModes += b.bitModes;
    a.pinReads += b.pinReads;
    a.writes += b.writes;
    a.writeBytes += b.writeBytes;
    a.lists += b.lists;
    a.other += b.other;
    return a;
}

CallCounts operator*(const CallCounts& a, int n) {
    CallCounts r;
    for (int i = 0; i < n; ++i) r += a;
    return r;
}

// Release both lines, one sample, write, SDA low, write, SCL low.
CallCounts i2cStart() { return calls(3, 1, 2, 2); }
// Write, SCL low, SCL released, SDA released.
CallCounts i2cStop() { return calls(3, 0, 1, 1); }
// Per bit: write, lines, clock high, sample, write, lines; then the acknowledge clock.
CallCounts i2cSentByte() {
    CallCounts c = calls(3, 1, 2, 2) * kByteBits;
    c += calls(2, 1, 1, 1);
    return c;
}
// Per bit: clock high, sample, write, lines; then the acknowledge bit as a sent bit.
CallCounts i2cReceivedByte(bool acknowledge) {
    CallCounts c = calls(2, 1, 1, 1) * kByteBits;
    c += calls(3, 1, 2, 2);
    if (acknowledge) c += calls(1, 0, 0, 0);
    return c;
}
CallCounts pllWrite() { return calls(kPllWriteBytes, 0, 1, kPllWriteBytes); }
CallCounts pllRead() { return sampledRead(kPllReadSelectBytes, kPllReadCloseBytes); }
CallCounts pllReadHmc() { return sampledRead(kPllHmcOpenBytes, kPllReadCloseBytes); }
// All pins low (one byte, flushed), a direction step and pin read while the
// PLL is off, then the three select bytes in one write.
CallCounts pllModeSelect() { return calls(1 + 1 + 3, 1, 2, 1 + 3); }
CallCounts dacPresenceCheck() { return calls(0, 0, 0, 0, 2); }

CallCounts protocolCalls(const sim::I2cBus& bus, const sim::Hmc1035& pll, std::size_t firstEvent) {
    CallCounts need;
    for (const sim::I2cTransaction& t : bus.log()) {
        need += i2cStart();
        need += i2cSentByte();  // the address byte
        if (t.read()) {
            for (std::size_t i = 0; i < t.data.size(); ++i)
                need += i2cReceivedByte(i < t.acks.size() && t.acks[i]);
        } else {
            need += i2cSentByte() * static_cast<int>(t.data.size());
            if ((t.address & kDacAddressMask) == MCP4728_ADDR_BASE) need += dacPresenceCheck();
        }
        if (t.stopped) need += i2cStop();
    }
    using Kind = sim::Hmc1035::Event::Kind;
    // A register number written into register 0 is the first half of a read. The
    // read sends that word a second time while the register shifts out, and the
    // chip latches it again at the next rise of SEN: that is no new read.
    bool relatchDue = false;
    std::uint32_t selected = 0;
    const auto& events = pll.events();
    for (std::size_t n = 0; n < events.size(); ++n) {
        const auto& e = events[n];
        const bool select = e.kind == Kind::Write && e.reg == sim::Hmc1035::kRegReadSelect;
        if (select && relatchDue && e.data == selected) {
            relatchDue = false;
            continue;
        }
        relatchDue = select;
        selected = e.data;
        if (n < firstEvent) continue;
        switch (e.kind) {
            case Kind::Write:
                need += select ? pllRead() : pllWrite();
                break;
            case Kind::HmcRead:
                need += pllReadHmc();
                break;
            case Kind::ModeOpen:
            case Kind::ModeHmc:
                need += pllModeSelect();
                break;
            default:
                break;
        }
    }
    return need;
}

ExpanderRegisters expanderRegisters() {
    ExpanderRegisters regs;
    for (int i = 0; i < DS4520_COUNT; ++i) {
        const std::uint8_t address = ds4520_address(static_cast<std::uint8_t>(i));
        const sim::Ds4520* chip = sim::instrument().i2cDevice<sim::Ds4520>(address);
        if (!chip) continue;
        auto& r = regs[address];
        for (int k = 0; k < static_cast<int>(r.size()); ++k)
            r[k] = chip->reg(static_cast<std::uint8_t>(kExpanderFirstReg + k));
    }
    return regs;
}

int unchangedExpanderWrites(const sim::I2cBus& bus, ExpanderRegisters regs) {
    int unchanged = 0;
    for (const sim::I2cTransaction& t : bus.log()) {
        auto it = regs.find(t.address);
        if (t.read() || it == regs.end() || t.data.size() < 2) continue;
        bool changed = false;
        int reg = t.data[0];
        for (std::size_t i = 1; i < t.data.size() && reg <= DS4520_REG_LAST; ++i, ++reg) {
            if (reg < kExpanderFirstReg) continue;
            std::uint8_t& held = it->second[static_cast<std::size_t>(reg - kExpanderFirstReg)];
            changed = changed || held != t.data[i];
            held = t.data[i];
        }
        unchanged += changed ? 0 : 1;
    }
    return unchanged;
}

std::string describe(const CallCounts& c) {
    char line[96];
    std::snprintf(
        line, sizeof line, "sbm %4llu gbm %3llu wr %3llu/%5lluB lst %llu",
        static_cast<unsigned long long>(c.bitModes), static_cast<unsigned long long>(c.pinReads),
        static_cast<unsigned long long>(c.writes), static_cast<unsigned long long>(c.writeBytes),
        static_cast<unsigned long long>(c.lists));
    return line;
}

}  // namespace bench
