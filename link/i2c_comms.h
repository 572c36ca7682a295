// SPDX-License-Identifier: MIT
#pragma once
// The I2C bus bit-banged on the FTDI port: SCL and SDA are open-drain, pulled low
// by making the pin an output (the written byte holds 0 there) and released by
// making it an input. Every level change of SCL or SDA is a change of the
// direction mask; the steps go through the port queue (link/port_queue.h), so a
// mask the chip already has is not sent again, and only the samples used here
// (the start's idle check, the bits read) are taken. Nothing is checked or reported.
#include <cstdint>

#include "link/port.h"

// Synchronous bit-bang set-up after opening; returns 0.
int i2c_init(Port& port);
// START or repeated START; waits up to ten times 1 ms for an idle bus.
// Returns the status of its last FT_SetBitMode.
int issue_i2c_start(Port& port);
int issue_i2c_stop(Port& port);
// Sends a byte, most significant bit first, plus the acknowledge clock (not examined,
// so not sampled).
int tx_i2c_byte(Port& port, std::uint8_t byte);
// What the master does on the ninth clock of a byte it reads: acknowledge (pull SDA
// low, more bytes wanted) or not (leave SDA released, the last byte of the read).
enum class I2cAck { Ack, NoAck };

// Reads a byte and gives the acknowledge asked for. A sample whose call fails reads
// as 1 bits.
int rx_i2c_byte(Port& port, I2cAck ack);
// The pin look that ends each read of the debug dumps. It stays under the name the
// dumps' sequence has always given it, though it waits for nothing and nobody uses
// the levels (so the batched queue takes no sample for it).
void wait_i2c_scl_high(Port& port);
