// SPDX-License-Identifier: MIT
#include "pll/spi_bus.h"

#include "link/d2xx.h"
#include "link/lowlevel.h"
#include "link/port_queue.h"

namespace {

// Returned by usb_input with no device open or after a failed read: all eight bits set.
constexpr unsigned kNoPins = 0xFF;

bool deviceOpen(const Port& port) { return port.ftHandle != FT_HANDLE_NONE; }

// `pin` is a bit mask: a non-zero `on` sets those bits in spiOut and zero clears them; the other
// bits stay.
void setPin(Port& port, int pin, int on) {
    if (on)
        port.spiOut |= pin;
    else
        port.spiOut &= ~pin;
}

// With no device open only spiOut changes; with one, the new byte is queued and written at once.
// Always returns 0.
int debugPin(Port& port, int pin, int on) {
    setPin(port, pin, on);
    if (deviceOpen(port)) usb_output(port, 1);
    return 0;
}

int sdoOf(std::uint8_t pins) { return (pins & PIN_SDO) ? 1 : 0; }

}  // namespace

// Makes SCK, SDI, SEN outputs and SDO an input before every serial-bus byte,
// whatever the I2C bus left in the direction mask.
void spi_mask_step(Port& port) {
    if (!deviceOpen(port)) return;
    // Bits 0, 1, 2 and 7 stay as they were, and the serial-bus bits are forced. The result is
    // stored back in pinDir, so the next step starts from it.
    port.pinDir = static_cast<std::uint8_t>((port.pinDir & SPI_DIR_KEEP) | SPI_DIR_OUTPUTS);
    portDirection(port, port.pinDir);
}

void spi_set_pins(Port& port, int sen, int sdi, int sck) {
    // The three bus bits are cleared first, so that a zero argument lowers its pin. For example,
    // spiOut 0xFF with (1, 0, 0) leaves SEN high and SDI and SCK low.
    int v = port.spiOut & ~(PIN_SEN | PIN_SDI | PIN_SCK);
    if (sen) v |= PIN_SEN;
    if (sdi) v |= PIN_SDI;
    if (sck) v |= PIN_SCK;
    port.spiOut = v;
}

void spi_mark_sample(Port& port) {
    spi_mask_step(port);
    portMarkSample(port);
}

std::vector<int> spi_take_samples(Port& port) {
    std::vector<int> out;
    // Each sampled pin byte is reduced to its SDO level, in the order the samples were asked for.
    for (std::uint8_t pins : portTakeSamples(port)) out.push_back(sdoOf(pins));
    return out;
}

void spi_pins_check(Port& port) {
    if (!deviceOpen(port)) return;
    spi_mask_step(port);
    portGlance(port);
}

void usb_output(Port& port, int flush) {
    if (!deviceOpen(port)) return;
    spi_mask_step(port);
    portByte(port, static_cast<std::uint8_t>(port.spiOut & 0xFF));
    if (flush) portFlush(port);
}

unsigned usb_input(Port& port) {
    if (!deviceOpen(port)) return kNoPins;
    spi_mask_step(port);
    std::uint8_t pins = 0;
    // A failed read gives the same 255 as a closed device, so a caller cannot tell the two apart.
    if (portSample(port, &pins) != FT_OK) return kNoPins;
    return pins;
}

int debugClk(Port& port, int on) { return debugPin(port, PIN_SCK, on); }
int debugDat(Port& port, int on) { return debugPin(port, PIN_SDI, on); }
int debugSen(Port& port, int on) { return debugPin(port, PIN_SEN, on); }
