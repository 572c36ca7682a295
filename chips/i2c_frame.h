#pragma once
// One I2C write transaction on the instrument's bus: START, address byte, data
// bytes, STOP. No acknowledge is examined; returns the status of the STOP.
#include <cstdint>
#include <initializer_list>

int i2c_write_frame(std::uint8_t address, std::initializer_list<std::uint8_t> bytes);
