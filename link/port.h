// SPDX-License-Identifier: MIT
#pragma once
// The state of the instrument's FTDI port that both bit-banged buses share: the
// open handle, the device list it was found in, the direction mask and the pin
// images of the I2C and serial buses, and the queue of port operations between
// the bus steps and the USB layer (link/port_queue.h).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/d2xx.h"

constexpr int DEVICE_LIST_SIZE = 10;

// How the queue turns the bus steps into USB transfers.
enum class PortPolicy {
    // Only what changes the pins, gathered into as few transfers as the order allows.
    Batched,
    // One transfer per bus step, every sample taken whether used or not, the serial
    // bus's bytes written in blocks of 1024: the call-for-call link the batched queue
    // is measured against.
    TransferPerStep,
};

// What the chip was last given, and what waits to be given. The bus steps ask for
// pin states; the queue sends only what changes the port and gathers level bytes
// into one write up to the next ordering point (a direction change or a sample).
struct PortQueue {
    PortPolicy policy = PortPolicy::Batched;  // kept across openings
    bool known = false;        // mask, mode and latch below are the chip's (after opening)
    bool latchKnown = false;   // latch has been written since opening
    bool wantedKnown = false;  // the bus steps have asked for a latch byte since opening
    std::uint8_t mask = 0;     // direction mask the chip has
    std::uint8_t mode = FT_BITMODE_ASYNC_BITBANG;  // bit-bang mode the chip is in
    bool readbackClean = false;                    // the chip holds no read-back from before
    std::uint8_t latch = 0;                        // the last byte the chip was given
    std::uint8_t wanted = 0;                       // the last latch byte the bus steps asked for
    std::vector<std::uint8_t> bytes;               // level bytes waiting for the next write
    std::vector<std::size_t> sampleAt;  // read-back positions in bytes whose sample is wanted
    std::vector<std::uint8_t> samples;  // those samples once written, in order
};

// A count the user-interface thread may read while the instrument's thread adds to it.
struct SharedCount {
    std::atomic<std::uint64_t> value{0};
    SharedCount() = default;
    SharedCount(const SharedCount& o) : value(o.value.load()) {}
    SharedCount& operator=(const SharedCount& o) {
        value.store(o.value.load());
        return *this;
    }
};

struct Port {
    FT_HANDLE ftHandle = FT_HANDLE_NONE;  // not reset by closeUsb
    FT_DEVICE_LIST_INFO_NODE deviceList[DEVICE_LIST_SIZE] = {};
    std::uint8_t pinDir = 0x00;  // direction mask last given by a bus step
    std::uint8_t i2cOut = 0x00;  // base data byte of the I2C steps
    int spiOut = 0;              // serial-bus port byte image; only SCK, SDI, SEN are changed there
    PortQueue queue;
    // USB transfers of the bus steps that failed (the instrument unplugged on their way):
    // a setting during which this grew did not reach the instrument whole.
    SharedCount failedTransfers;
    std::string chosenSerial;  // only this instrument is watched and opened; empty: any
    // The last device list held an FTDI device this user may not open (FT_FLAGS_NO_ACCESS).
    bool accessRefused = false;
};
