// SPDX-License-Identifier: MIT
#include "pll/spi_bus.h"

#include "link/d2xx.h"
#include "link/lowlevel.h"

namespace {

constexpr unsigned kNoPins = 0xFF;

bool deviceOpen(const Port& port) { return port.ftHandle != FT_HANDLE_NONE; }

void writeQueue(Port& port) {
    std::uint32_t written = 0;
    FT_Write(port.ftHandle, port.txBuffer, static_cast<std::uint32_t>(port.txCount), &written);
    port.txCount = 0;
}

void setPin(Port& port, int pin, int on) {
    if (on)
        port.spiOut |= pin;
    else
        port.spiOut &= ~pin;
}

int debugPin(Port& port, int pin, int on) {
    setPin(port, pin, on);
    if (deviceOpen(port)) usb_output(port, 1);
    return 0;
}

}  // namespace

// Makes SCK, SDI, SEN outputs and SDO an input before every serial-bus byte,
// whatever the I2C bus left in the direction mask.
void spi_mask_step(Port& port) {
    if (!deviceOpen(port)) return;
    port.pinDir = static_cast<std::uint8_t>((port.pinDir & SPI_DIR_KEEP) | SPI_DIR_OUTPUTS);
    FT_SetBitMode(port.ftHandle, port.pinDir, FT_BITMODE_SYNC_BITBANG);
}

void spi_set_pins(Port& port, int sen, int sdi, int sck) {
    int v = port.spiOut & ~(PIN_SEN | PIN_SDI | PIN_SCK);
    if (sen) v |= PIN_SEN;
    if (sdi) v |= PIN_SDI;
    if (sck) v |= PIN_SCK;
    port.spiOut = v;
}

int spi_sample_sdo(Port& port) {
    if (!deviceOpen(port)) return 1;
    writeQueue(port);
    spi_mask_step(port);
    std::uint8_t pins = 0;
    if (FT_GetBitMode(port.ftHandle, &pins) != FT_OK) return 1;
    return (pins & PIN_SDO) ? 1 : 0;
}

void usb_output(Port& port, int flush) {
    if (!deviceOpen(port)) return;
    spi_mask_step(port);
    port.txBuffer[port.txCount++] = static_cast<std::uint8_t>(port.spiOut & 0xFF);
    if (flush || port.txCount >= SPI_TX_BUFFER_SIZE) writeQueue(port);
}

unsigned usb_input(Port& port) {
    if (!deviceOpen(port)) return kNoPins;
    spi_mask_step(port);
    std::uint8_t pins = 0;
    if (FT_GetBitMode(port.ftHandle, &pins) != FT_OK) return kNoPins;
    return pins;
}

int debugClk(Port& port, int on) { return debugPin(port, PIN_SCK, on); }
int debugDat(Port& port, int on) { return debugPin(port, PIN_SDI, on); }
int debugSen(Port& port, int on) { return debugPin(port, PIN_SEN, on); }
