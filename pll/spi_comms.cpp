// SPDX-License-Identifier: MIT
#include "pll/spi_comms.h"

#include <vector>

#include "pll/spi_bus.h"

namespace {

constexpr int kWordBits = 32;
constexpr int kResultBits = 24;

// Queues `count` bytes with the given serial-pin levels (no flush).
void queue(Port& port, int count, int sen, int sdi, int sck) {
    spi_set_pins(port, sen, sdi, sck);
    for (int i = 0; i < count; ++i) usb_output(port, 0);
}

// The last byte of an operation: queued and written with everything before it.
void queueLast(Port& port, int sen, int sdi, int sck) {
    spi_set_pins(port, sen, sdi, sck);
    usb_output(port, 1);
}

bool bitOf(std::uint32_t word, int i) { return (word >> i) & 1u; }

// 32 read clocks (SCK low, high, low), SDO sampled after each; SDI carries
// `sdiBit(k)` in cycle k. The samples come with the write that ends the read.
template <typename SdiBit>
void readCycles(Port& port, SdiBit sdiBit) {
    for (int k = 1; k <= kWordBits; ++k) {
        int sdi = sdiBit(k) ? 1 : 0;
        queue(port, 1, 1, sdi, 0);
        queue(port, 1, 1, sdi, 1);
        queue(port, 1, 1, sdi, 0);
        spi_mark_sample(port);
    }
}

// The first 24 SDO samples of a read, MSB first.
int readResult(Port& port) {
    int result = 0;
    const std::vector<int> s = spi_take_samples(port);
    for (int k = 0; k < kResultBits && k < static_cast<int>(s.size()); ++k)
        result = (result << 1) | s[static_cast<std::size_t>(k)];
    return result;
}

// Closes a read: SDI rises while SEN is high, then SEN falls with SDI high.
void readTrailer(Port& port) {
    queue(port, 6, 1, 0, 0);
    queue(port, 2, 1, 1, 0);
    queue(port, 1, 0, 1, 0);
    queueLast(port, 0, 1, 0);
}

}  // namespace

int pll_write(Instrument& inst, int reg, int data) {
    Port& port = inst.port;
    std::uint32_t word = hmc1035_word(reg, data);
    queue(port, 2, 1, 0, 0);
    for (int i = kWordBits - 1; i >= 0; --i) {
        int sen = i >= 1 ? 1 : 0;  // SEN low for the clock of bit 0
        queue(port, 1, sen, bitOf(word, i), 0);
        queue(port, 1, sen, bitOf(word, i), 1);
    }
    queue(port, 1, 1, 0, 0);  // SEN rises as SCK falls: the chip latches the word
    queueLast(port, 0, 0, 0);
    return 0;
}

int pll_read(Instrument& inst, int reg) {
    Port& port = inst.port;
    // First write the wanted register number into register 0 ...
    std::uint32_t r = hmc1035_word(HMC1035_REG_ID, reg);
    queue(port, 2, 1, 0, 0);
    for (int i = kWordBits - 1; i >= 0; --i) {
        int sen = i >= 2 ? 1 : 0;  // SEN low for the last two bits
        queue(port, 1, sen, bitOf(r, i), 0);
        queue(port, 1, sen, bitOf(r, i), 1);
    }
    queue(port, 3, 0, 0, 0);
    queue(port, 1, 1, 0, 0);
    // ... then clock the selected register out while sending the same word again.
    readCycles(port, [r](int k) { return bitOf(r, kWordBits - k); });
    readTrailer(port);
    return readResult(port);
}

int pll_read_HMC(Instrument& inst) {
    Port& port = inst.port;
    queue(port, 3, 1, 0, 0);
    queue(port, 2, 0, 0, 0);
    queue(port, 1, 1, 0, 0);
    readCycles(port, [](int k) { return k == 1; });  // read flag, register 0
    readTrailer(port);
    return readResult(port);
}

int pll_VCO_Reg_write(Instrument& inst, int vcoReg, int value) {
    return pll_write(inst, HMC1035_REG_VCO, static_cast<int>(hmc1035_vco_word(vcoReg, value)));
}

Hmc1035Dump hmc1035_pll_dump(Instrument& inst) {
    Hmc1035Dump regs{};
    for (int r = 0; r < HMC1035_DUMP_REGS; ++r) regs[r] = pll_read(inst, r);
    return regs;
}
