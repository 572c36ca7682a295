// SPDX-License-Identifier: MIT
#include "tests/usbemu/emu_fixture.h"

#include "ui/state/app_state.h"
#include "link/ft_backend.h"
#include "tests/support/program_on_simulator.h"
#include "app/module_reset.h"
#include "app/startup.h"
#include "chips/mcp4728.h"
#include "core/bring_up.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "ui/initialize_config.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"
#include "ui/state/app_state.h"
#include "usbemu/standin.h"
#include "core/default_instrument.h"

namespace emutest {

namespace {
// bmRequestType of a USB vendor request: type field vendor, recipient device, host to device.
constexpr std::uint8_t kVendorRequestType = 0x40;
// Mask for the two type bits of bmRequestType, so the direction and recipient bits do not affect
// the match.
constexpr std::uint8_t kRequestTypeMask = 0x60;
}  // namespace

// The user interface is reset before the program's records and the shell, and the bus is emptied
// last so each test plugs its own devices. The ASSERT only returns from this function, so callers
// check HasFatalFailure.
void OnEmulatedUsb::startProgram() {
    uir::resetUserInterface();
    testsupport::resetProgram();
    ASSERT_TRUE(testsupport::startShell());
    usbemu::bus().reset();
}

// The clock is set first so start-up runs on the virtual clock; if start-up failed, no backend is
// created and registered.
void OnEmulatedUsb::SetUp() {
    base::setClock(&clock);
    startProgram();
    if (HasFatalFailure()) return;
    ftdi = std::make_unique<FtdiBackend>();
    setFtBackend(ftdi.get());
}

// The backend is unregistered and destroyed before the references are counted, since only then
// must libusb hold nothing; the rest undoes SetUp.
void OnEmulatedUsb::TearDown() {
    setFtBackend(nullptr);
    ftdi.reset();
    const usbemu::References left = usbemu::references();
    EXPECT_TRUE(left.none()) << "left behind: " << left.contexts << " contexts, " << left.handles
                             << " handles, " << left.devices << " referenced devices, "
                             << left.configDescriptors << " configuration descriptors, "
                             << left.exitsWithReferences
                             << " libusb_exit calls with references held";
    usbemu::clearExitFaults();
    usbemu::bus().reset();
    uir::resetUserInterface();
    base::setClock(nullptr);
}

// The returned device lets a test inspect its claim, requests and chip.
std::shared_ptr<usbemu::Device> OnEmulatedUsb::plugInstrument() {
    return usbemu::bus().plug(usbemu::instrumentDevice());
}

std::shared_ptr<usbemu::Device> OnEmulatedUsb::plugOther(const std::string& description,
                                                         const std::string& serial,
                                                         std::uint16_t productId) {
    usbemu::DeviceSpec spec;
    spec.description = description;
    spec.serial = serial;
    spec.productId = productId;
    return usbemu::bus().plug(spec);
}

void OnEmulatedUsb::openAndBringUp() { ASSERT_TRUE(testsupport::openAndBringUp()); }

// Reads the serial number control on the main panel, as start-up and opening fill it in.
std::string OnEmulatedUsb::serialShown() {
    std::string s;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_SERIAL_NUMBER, s);
    return s;
}

// Keeps the requests whose type bits say vendor, in the order received; standard and class
// requests are dropped whatever their direction.
std::vector<usbemu::ControlRequest> OnEmulatedUsb::vendorRequests(const usbemu::Device& d) {
    std::vector<usbemu::ControlRequest> out;
    for (const usbemu::ControlRequest& r : d.requests())
        if ((r.requestType & kRequestTypeMask) == kVendorRequestType) out.push_back(r);
    return out;
}

}  // namespace emutest
