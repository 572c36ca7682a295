// SPDX-License-Identifier: MIT
#pragma once
// The instrument's USB device link: finding, opening, watching and closing the
// FTDI device, and the port state both bit-banged buses share.
// Naming: functions are prefixed usb_; init_usb, usb_aliveQ and closeUsb keep the
// names the connection watch and the exported functions have always called.
#include <cstdint>
#include <string>

#include "link/d2xx.h"
#include "link/port.h"

// The instrument's USB description, matched against the whole field, any letter case.
inline constexpr const char* KLYX_DESCRIPTION = "KLYX_FS";
constexpr std::uint32_t KLYX_BAUD_RATE = 921600;

// Pin map of the bit-bang port (bit n = pin n of each written byte and direction mask).
constexpr std::uint8_t PIN_SCL = 0x01;  // I2C clock, open-drain by direction switching
constexpr std::uint8_t PIN_SDA = 0x02;  // I2C data, open-drain by direction switching
constexpr std::uint8_t PIN_SCK = 0x08;  // PLL serial clock, output
constexpr std::uint8_t PIN_SDI = 0x10;  // PLL serial data in, output
constexpr std::uint8_t PIN_SDO = 0x20;  // PLL serial data out, input
constexpr std::uint8_t PIN_SEN = 0x40;  // PLL serial enable, output
constexpr std::uint8_t PINS_I2C = PIN_SCL | PIN_SDA;

// True when a NUL-terminated or field-long description is "KLYX_FS" in any letter case.
bool usb_is_instrument(const char (&description)[FT_DESCRIPTION_SIZE]);

// With several instruments attached, the one with this serial number (exact match);
// an empty text goes back to the usual choice, the last one listed.
void usb_choose_serial(Port& port, const std::string& serial);

// Finds and opens the instrument (the chosen one, when a serial number was chosen);
// 1 on success, 0 otherwise. Reports the serial number of every match through the
// instrument events.
int init_usb(Port& port);
// 1 when a device with the instrument's description (and the chosen serial number)
// is attached; does not use ftHandle. Both set port.accessRefused from the list.
int usb_aliveQ(Port& port);
// Closes ftHandle unless it is none; ftHandle keeps its value.
void closeUsb(Port& port);
