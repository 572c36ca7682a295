#include "chips/i2c_frame.h"

#include "link/i2c_comms.h"
#include "link/lowlevel.h"

int i2c_write_frame(std::uint8_t address, std::initializer_list<std::uint8_t> bytes) {
    const FT_HANDLE h = lowlevel.ftHandle;
    issue_i2c_start(h);
    tx_i2c_byte(h, address);
    for (std::uint8_t b : bytes) tx_i2c_byte(h, b);
    return issue_i2c_stop(h);
}
