// SPDX-License-Identifier: MIT
#pragma once
// The PLL's four-wire serial bus on the FTDI port (SCK, SDI, SDO, SEN). Every edge
// is a port byte made here: bytes are queued in the port (link/port_queue.h) and
// leave in one USB write; SDO is read from the read-back of that write.
// Naming: the bus steps are prefixed spi_. usb_output and usb_input are this bus's
// queue step and pin read under the names the PLL code and the Debug panel have
// always called, as are debugClk, debugDat and debugSen.
#include <cstdint>
#include <vector>

#include "link/port.h"

// Serial-bus direction mask: bits 0, 1, 2, 7 as the other port users left them,
// SCK, SDI, SEN outputs, SDO an input.
constexpr std::uint8_t SPI_DIR_KEEP = 0x87;
constexpr std::uint8_t SPI_DIR_OUTPUTS = 0x58;

// Sets SEN, SDI and SCK in spiOut (non-zero = high); the other bits stay.
void spi_set_pins(Port& port, int sen, int sdi, int sck);
// Direction mask for the serial bus, stored in pinDir and given to the port
// (does nothing with no device open).
void spi_mask_step(Port& port);

// Queues the spiOut byte; writes the queue when flush is non-zero.
void usb_output(Port& port, int flush);
// The eight pin levels, or 255 with no device open or a failed read. Does not flush.
unsigned usb_input(Port& port);
// Single-pin set operations of the Debug panel; each puts the new state on the port at once.
int debugClk(Port& port, int on);
int debugDat(Port& port, int on);
int debugSen(Port& port, int on);

// Asks for SDO as the bytes queued so far leave it; the level comes with the write
// that carries them (spi_take_samples).
void spi_mark_sample(Port& port);
// Writes what is queued and gives SDO (0 or 1; 1 when nothing answers) at every
// sample asked for since the last call, in order.
std::vector<int> spi_take_samples(Port& port);
// The pins looked at once more after the PLL is switched off; nobody uses the
// levels (portGlance), the direction mask is set as for every step.
void spi_pins_check(Port& port);
