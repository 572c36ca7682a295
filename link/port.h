// SPDX-License-Identifier: MIT
#pragma once
// The state of the instrument's FTDI port that both bit-banged buses share: the
// open handle, the device list it was found in, the direction mask and the pin
// images of the I2C and serial buses, and the serial bus's queue of port bytes.
#include <cstdint>
#include <string>

#include "link/d2xx.h"

constexpr int DEVICE_LIST_SIZE = 10;
constexpr int SPI_TX_BUFFER_SIZE = 1024;

struct Port {
    FT_HANDLE ftHandle = FT_HANDLE_NONE;  // not reset by closeUsb
    FT_DEVICE_LIST_INFO_NODE deviceList[DEVICE_LIST_SIZE] = {};
    std::uint8_t pinDir = 0x00;  // direction mask last given by a bus step
    std::uint8_t i2cOut = 0x00;  // base data byte of the I2C steps
    int spiOut = 0;              // serial-bus port byte image; only SCK, SDI, SEN are changed there
    std::uint8_t txBuffer[SPI_TX_BUFFER_SIZE] = {};  // serial-bus port bytes waiting to be written
    int txCount = 0;                                 // bytes waiting in txBuffer
    std::string chosenSerial;  // only this instrument is watched and opened; empty: any
};
