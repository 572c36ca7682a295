// SPDX-License-Identifier: MIT
#pragma once
// Another implementation of the bus steps, run in place of the program's own when
// installed on a port (Port::steps). Tests install the call-for-call reference link
// to compare what the instrument's pins see with both.
#include <cstdint>
#include <vector>

#include "link/i2c_comms.h"
#include "link/port.h"

class BusSteps {
public:
    virtual ~BusSteps() = default;
    // link/i2c_comms.h
    virtual int i2cInit(Port& port) = 0;
    virtual int i2cStart(Port& port) = 0;
    virtual int i2cStop(Port& port) = 0;
    virtual int i2cTxByte(Port& port, std::uint8_t byte) = 0;
    virtual int i2cRxByte(Port& port, I2cAck ack) = 0;
    virtual void i2cClockCheck(Port& port) = 0;
    // pll/spi_bus.h
    virtual void spiMaskStep(Port& port) = 0;
    virtual void spiOutput(Port& port, int flush) = 0;
    virtual unsigned spiInput(Port& port) = 0;
    virtual int spiSampleSdo(Port& port) = 0;
    virtual void spiMarkSample(Port& port) = 0;
    virtual std::vector<int> spiTakeSamples(Port& port) = 0;
    virtual void spiPinsCheck(Port& port) = 0;
};
