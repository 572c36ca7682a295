// SPDX-License-Identifier: MIT
#pragma once
// The program's libftdi1 backend through Debian's libftdi1 on the emulated FT232R,
// with the simulated instrument on its pins, the panels loaded as at start-up and a
// virtual clock. Each test starts with an empty bus; the teardown fails a test that
// leaves a libusb context, handle or device reference behind once the backend is gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/ftdi_backend.h"
#include "sim/instrument.h"
#include "base/clock.h"
#include "usbemu/usb_bus.h"

namespace emutest {

class OnEmulatedUsb : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The program as start-up leaves it before connecting (panels loaded, module
    // records fresh), the instrument at power-on, the bus empty.
    static void startProgram();
    // The simulated instrument on an emulated FT232R, plugged in now.
    std::shared_ptr<usbemu::Device> plugInstrument();
    // Another FTDI device with nothing on its pins.
    static std::shared_ptr<usbemu::Device> plugOther(
        const std::string& description, const std::string& serial,
        std::uint16_t productId = usbemu::kFt232rProductId);
    // init_usb, then what the connection stage does after a successful opening.
    static void openAndBringUp();
    static std::string serialShown();
    // The vendor requests the device received, in order.
    static std::vector<usbemu::ControlRequest> vendorRequests(const usbemu::Device& d);

    base::VirtualClock clock;
    std::unique_ptr<FtdiBackend> ftdi;
};

}  // namespace emutest
