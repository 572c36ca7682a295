#include "chips/i2c_frame.h"

#include "link/i2c_comms.h"
#include "link/lowlevel.h"

namespace {
constexpr std::uint8_t kReadBit = 0x01;
}  // namespace

int i2c_write_frame(std::uint8_t address, std::initializer_list<std::uint8_t> bytes) {
    const FT_HANDLE h = lowlevel.ftHandle;
    issue_i2c_start(h);
    tx_i2c_byte(h, address);
    for (std::uint8_t b : bytes) tx_i2c_byte(h, b);
    return issue_i2c_stop(h);
}

int i2c_read_frame(std::uint8_t address, std::initializer_list<std::uint8_t> command, int* out,
                   int count, bool ackLast) {
    const FT_HANDLE h = lowlevel.ftHandle;
    issue_i2c_start(h);
    if (command.size() > 0) {
        tx_i2c_byte(h, address);
        for (std::uint8_t b : command) tx_i2c_byte(h, b);
        issue_i2c_start(h);
    }
    tx_i2c_byte(h, static_cast<std::uint8_t>(address | kReadBit));
    for (int i = 0; i < count; ++i) out[i] = rx_i2c_byte(h, i + 1 < count || ackLast ? I2cAck::Ack : I2cAck::NoAck);
    return issue_i2c_stop(h);
}
