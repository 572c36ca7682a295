// SPDX-License-Identifier: MIT
#pragma once
// The library calls the bus protocols need, worked out from what the devices
// received: each I2C transaction the bus decoded and each PLL word, read and
// mode change the PLL took. A program that makes more calls than this for the
// same traffic adds to the USB time of the instrument.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "bench/call_counter.h"

namespace sim {
class I2cBus;
class Hmc1035;
}  // namespace sim

namespace bench {

// Calls of one protocol step (all on an idle bus: a START finds it idle at its first sample).
CallCounts i2cStart();
CallCounts i2cStop();
CallCounts i2cSentByte();
CallCounts i2cReceivedByte(bool acknowledge);
CallCounts pllWrite();          // one open-mode word: 68 bytes, one write
CallCounts pllRead();           // register number into register 0, then 32 sampled clocks
CallCounts pllReadHmc();        // the one HMC-mode read
CallCounts pllModeSelect();     // power cycle and select of open or HMC mode
CallCounts dacPresenceCheck();  // the device list rebuilt before every DAC write

CallCounts& operator+=(CallCounts& a, const CallCounts& b);
CallCounts operator*(const CallCounts& a, int n);

// What the traffic needs that the bus logged since it was cleared and the PLL took
// from its event firstEvent on (earlier events tell how a read before ended).
CallCounts protocolCalls(const sim::I2cBus& bus, const sim::Hmc1035& pll, std::size_t firstEvent);

// Registers F0..FF of each expander, by write address.
using ExpanderRegisters = std::map<std::uint8_t, std::array<std::uint8_t, 16>>;
ExpanderRegisters expanderRegisters();
// Expander write transactions in the bus log that left every register they wrote as
// it was (given the registers before the log began): traffic the cache could spare.
int unchangedExpanderWrites(const sim::I2cBus& bus, ExpanderRegisters before);

// "sbm 26 gbm 9 wr 17/17B lst 0": the counts by kind, for the table.
std::string describe(const CallCounts& c);

}  // namespace bench
