// SPDX-License-Identifier: MIT
#include "chips/i2c_frame.h"

#include "link/i2c_comms.h"

namespace {
// OR-ed into a write address to form the read address of the same device, so 0x58 becomes 0x59.
constexpr std::uint8_t kReadBit = 0x01;
}  // namespace

int i2c_write_frame(Port& port, std::uint8_t address, std::initializer_list<std::uint8_t> bytes) {
    issue_i2c_start(port);
    tx_i2c_byte(port, address);
    for (std::uint8_t b : bytes) tx_i2c_byte(port, b);
    return issue_i2c_stop(port);
}

int i2c_read_frame(Port& port, std::uint8_t address, std::initializer_list<std::uint8_t> command,
                   int* out, int count, bool ackLast) {
    issue_i2c_start(port);
    if (command.size() > 0) {
        tx_i2c_byte(port, address);
        for (std::uint8_t b : command) tx_i2c_byte(port, b);
        issue_i2c_start(port);
    }
    tx_i2c_byte(port, static_cast<std::uint8_t>(address | kReadBit));
    for (int i = 0; i < count; ++i)
        out[i] = rx_i2c_byte(port, i + 1 < count || ackLast ? I2cAck::Ack : I2cAck::NoAck);
    return issue_i2c_stop(port);
}
