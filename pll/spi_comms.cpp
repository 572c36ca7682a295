#include "pll/spi_comms.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "link/d2xx.h"
#include "link/lowlevel.h"

void resetSpiComms() {
    const Port fresh;
    lowlevel.spiOut = fresh.spiOut;
    lowlevel.txCount = fresh.txCount;
    std::copy(std::begin(fresh.txBuffer), std::end(fresh.txBuffer), lowlevel.txBuffer);
}

namespace {

constexpr int kWordBits = 32;
constexpr int kResultBits = 24;
constexpr unsigned kNoPins = 0xFF;

bool deviceOpen() { return lowlevel.ftHandle != FT_HANDLE_NONE; }

}  // namespace

// Makes SCK, SDI, SEN outputs and SDO an input before every serial-bus byte,
// whatever the I2C bus left in the direction mask.
void spi_mask_step() {
    if (!deviceOpen()) return;
    lowlevel.pinDir = static_cast<std::uint8_t>((lowlevel.pinDir & SPI_DIR_KEEP) | SPI_DIR_OUTPUTS);
    FT_SetBitMode(lowlevel.ftHandle, lowlevel.pinDir, FT_BITMODE_SYNC_BITBANG);
}

void spi_set_pins(int sen, int sdi, int sck) {
    int v = lowlevel.spiOut & ~(PIN_SEN | PIN_SDI | PIN_SCK);
    if (sen) v |= PIN_SEN;
    if (sdi) v |= PIN_SDI;
    if (sck) v |= PIN_SCK;
    lowlevel.spiOut = v;
}

namespace {

void writeQueue() {
    std::uint32_t written = 0;
    FT_Write(lowlevel.ftHandle, lowlevel.txBuffer, static_cast<std::uint32_t>(lowlevel.txCount), &written);
    lowlevel.txCount = 0;
}

void setPin(int pin, int on) {
    if (on) lowlevel.spiOut |= pin;
    else lowlevel.spiOut &= ~pin;
}

// Queues `count` bytes with the given serial-pin levels (no flush).
void queue(int count, int sen, int sdi, int sck) {
    spi_set_pins(sen, sdi, sck);
    for (int i = 0; i < count; ++i) usb_output(0);
}

// Puts the waiting bytes on the wire, then samples SDO (1 when nothing answers).
int sampleSdo() {
    if (!deviceOpen()) return 1;
    writeQueue();
    spi_mask_step();
    std::uint8_t pins = 0;
    if (FT_GetBitMode(lowlevel.ftHandle, &pins) != FT_OK) return 1;
    return (pins & PIN_SDO) ? 1 : 0;
}

// The last byte of an operation: queued and written with everything before it.
void queueLast(int sen, int sdi, int sck) {
    spi_set_pins(sen, sdi, sck);
    usb_output(1);
}

bool bitOf(std::uint32_t word, int i) { return (word >> i) & 1u; }

// 32 read clocks (SCK low, high, low), each flushed and sampled; SDI carries
// `sdiBit(k)` in cycle k. The first 24 samples form the result, MSB first.
template <typename SdiBit>
int readCycles(SdiBit sdiBit) {
    int result = 0;
    for (int k = 1; k <= kWordBits; ++k) {
        int sdi = sdiBit(k) ? 1 : 0;
        queue(1, 1, sdi, 0);
        queue(1, 1, sdi, 1);
        queue(1, 1, sdi, 0);
        int s = sampleSdo();
        if (k <= kResultBits) result = (result << 1) | s;
    }
    return result;
}

// Closes a read: SDI rises while SEN is high, then SEN falls with SDI high.
void readTrailer() {
    queue(6, 1, 0, 0);
    queue(2, 1, 1, 0);
    queue(1, 0, 1, 0);
    queueLast(0, 1, 0);
}

}  // namespace

void usb_output(int flush) {
    if (!deviceOpen()) return;
    spi_mask_step();
    lowlevel.txBuffer[lowlevel.txCount++] = static_cast<std::uint8_t>(lowlevel.spiOut & 0xFF);
    if (flush || lowlevel.txCount >= SPI_TX_BUFFER_SIZE) writeQueue();
}

unsigned usb_input() {
    if (!deviceOpen()) return kNoPins;
    spi_mask_step();
    std::uint8_t pins = 0;
    if (FT_GetBitMode(lowlevel.ftHandle, &pins) != FT_OK) return kNoPins;
    return pins;
}

namespace {
int debugPin(int pin, int on) {
    setPin(pin, on);
    if (deviceOpen()) usb_output(1);
    return 0;
}
}  // namespace

int debugClk(int on) { return debugPin(PIN_SCK, on); }
int debugDat(int on) { return debugPin(PIN_SDI, on); }
int debugSen(int on) { return debugPin(PIN_SEN, on); }

int pll_write(int reg, int data) {
    std::uint32_t word = hmc1035Word(reg, data);
    queue(2, 1, 0, 0);
    for (int i = kWordBits - 1; i >= 0; --i) {
        int sen = i >= 1 ? 1 : 0;  // SEN low for the clock of bit 0
        queue(1, sen, bitOf(word, i), 0);
        queue(1, sen, bitOf(word, i), 1);
    }
    queue(1, 1, 0, 0);  // SEN rises as SCK falls: the chip latches the word
    queueLast(0, 0, 0);
    return 0;
}

int pll_read(int reg) {
    // First write the wanted register number into register 0 ...
    std::uint32_t r = hmc1035Word(HMC1035_REG_ID, reg);
    queue(2, 1, 0, 0);
    for (int i = kWordBits - 1; i >= 0; --i) {
        int sen = i >= 2 ? 1 : 0;  // SEN low for the last two bits
        queue(1, sen, bitOf(r, i), 0);
        queue(1, sen, bitOf(r, i), 1);
    }
    queue(3, 0, 0, 0);
    queue(1, 1, 0, 0);
    // ... then clock the selected register out while sending the same word again.
    int result = readCycles([r](int k) { return bitOf(r, kWordBits - k); });
    readTrailer();
    return result;
}

int pll_read_HMC() {
    queue(3, 1, 0, 0);
    queue(2, 0, 0, 0);
    queue(1, 1, 0, 0);
    int result = readCycles([](int k) { return k == 1; });  // read flag, register 0
    readTrailer();
    return result;
}

int pll_VCO_Reg_write(int vcoReg, int value) {
    return pll_write(HMC1035_REG_VCO, static_cast<int>(hmc1035VcoWord(vcoReg, value)));
}

void hmc1035_pll_dump() {
    constexpr int kDumpRegs = 20;
    for (int r = 0; r < kDumpRegs; ++r) std::printf("R%2x: %x\n", r, static_cast<unsigned>(pll_read(r)));
}
