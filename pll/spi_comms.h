#pragma once
// The PLL's four-wire serial bus on the FTDI port (SCK, SDI, SDO, SEN), and the
// HMC1035 register access built on it. Every edge is a port byte made here:
// bytes are queued and leave in one USB write; SDO is read by sampling the pins.
#include <cstdint>

// Back to the program-start values of the serial bus's pin image and queue (tests).
void resetSpiComms();

// Serial-bus direction mask: bits 0, 1, 2, 7 as the other port users left them,
// SCK, SDI, SEN outputs, SDO an input.
constexpr std::uint8_t SPI_DIR_KEEP = 0x87;
constexpr std::uint8_t SPI_DIR_OUTPUTS = 0x58;

// Sets SEN, SDI and SCK in spiOut (non-zero = high); the other bits stay.
void spi_set_pins(int sen, int sdi, int sck);
// Direction mask for the serial bus, stored in pinDir and given to the port
// (does nothing with no device open).
void spi_mask_step();

// Queues the spiOut byte; writes the queue when flush is non-zero or it is full.
void usb_output(int flush);
// The eight pin levels, or 255 with no device open or a failed read. Does not flush.
unsigned usb_input();
// Single-pin set operations of the Debug panel; each puts the new state on the port at once.
int debugClk(int on);
int debugDat(int on);
int debugSen(int on);

// HMC1035 open-mode word: data in bits 31..8, register number in 7..3, bits 2..0 zero.
constexpr std::uint32_t hmc1035Word(int reg, int data) {
    return (static_cast<std::uint32_t>(data) << 8) | (static_cast<std::uint32_t>(reg) << 3);
}
// VCO subsystem word carried in the data of register 5: register in bits 6..3, value from bit 7.
constexpr std::uint32_t hmc1035VcoWord(int vcoReg, int value) {
    return (static_cast<std::uint32_t>(vcoReg) << 3) | (static_cast<std::uint32_t>(value) << 7);
}

constexpr int HMC1035_REG_ID = 0x00;
constexpr int HMC1035_REG_INTEGER = 0x03;
constexpr int HMC1035_REG_FRACTION = 0x04;
constexpr int HMC1035_REG_VCO = 0x05;
// Lock detect: register 0x12, bit 1.
constexpr int HMC1035_REG_LOCK_DETECT = 0x12;
constexpr int HMC1035_LOCK_DETECT_BIT = 1;
constexpr bool hmc1035Locked(std::uint32_t lockDetect) { return ((lockDetect >> HMC1035_LOCK_DETECT_BIT) & 1u) != 0; }
constexpr int HMC1035_CHIP_ID = 686453;  // 0xA7975, register 0 of a responding chip

// Open mode: writes a register (low 24 bits of data). Returns 0.
int pll_write(int reg, int data);
// Open mode: reads a register's 24 bits; 0xFFFFFF when nothing answers.
int pll_read(int reg);
// HMC mode: reads register 0.
int pll_read_HMC();
// Writes a VCO subsystem register through register 5. Returns 0.
int pll_VCO_Reg_write(int vcoReg, int value);
// Prints registers 0x00..0x13 to the console.
void hmc1035_pll_dump();
