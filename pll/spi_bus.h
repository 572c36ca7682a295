// SPDX-License-Identifier: MIT
#pragma once
// The PLL's four-wire serial bus on the FTDI port (SCK, SDI, SDO, SEN). Every edge
// is a port byte made here: bytes are queued in the port and leave in one USB
// write; SDO is read by sampling the pins.
#include <cstdint>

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

// Queues the spiOut byte; writes the queue when flush is non-zero or it is full.
void usb_output(Port& port, int flush);
// The eight pin levels, or 255 with no device open or a failed read. Does not flush.
unsigned usb_input(Port& port);
// Single-pin set operations of the Debug panel; each puts the new state on the port at once.
int debugClk(Port& port, int on);
int debugDat(Port& port, int on);
int debugSen(Port& port, int on);

// Puts the waiting bytes on the wire, then samples SDO (1 when nothing answers).
int spi_sample_sdo(Port& port);
