// SPDX-License-Identifier: MIT
#pragma once
// One I2C write transaction on the instrument's bus: START, address byte, data
// bytes, STOP. No acknowledge is examined; returns the status of the STOP.
#include <cstdint>
#include <initializer_list>

#include "link/port.h"

int i2c_write_frame(Port& port, std::uint8_t address, std::initializer_list<std::uint8_t> bytes);

// One I2C read transaction: START, then, when there are command bytes, the write
// address, the command bytes and a repeated START; the read address and count bytes
// into out, STOP. Every byte but the last is acknowledged, the last too when ackLast.
// Nothing is examined: with nobody answering the bytes read 0xFF. Returns the STOP status.
int i2c_read_frame(Port& port, std::uint8_t address, std::initializer_list<std::uint8_t> command,
                   int* out, int count, bool ackLast);
