// SPDX-License-Identifier: MIT
// The libftdi1 backend through Debian's libftdi1 on the emulated FT232R: the
// device list, opening by description, the requests of opening and entering
// bit-bang mode, the read-back drained during long PLL reads, cycling the port,
// and what closing leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "include/klyxfs.h"
#include "app/exported.h"
#include "link/d2xx.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "pll/spi_comms.h"
#include "tests/usbemu/emu_fixture.h"
#include "usbemu/standin.h"
#include "core/default_instrument.h"

namespace emutest {
namespace {

using usbemu::Ft232r;

// Shift that puts the vendor ID above the product ID in a listed record's ID, so an FTDI device
// with product 0x6010 is expected as the FTDI vendor ID << 16 | 0x6010.
constexpr std::uint32_t kDeviceBits = 16;
// Shift that puts the emulated bus number above the device address in LocId: bus 1 and address 5
// give 1 << 8 | 5 = 0x105.
constexpr std::uint32_t kBusBits = 8;
// A second FTDI product ID, so the ID check shows that each record carries its own device's
// product and not a fixed one.
constexpr std::uint16_t kFt2232ProductId = 0x6010;
// Bit-bang direction mask with every pin an input; it is both an expected SetBitMode value and the
// mask passed to FT_SetBitMode.
constexpr std::uint8_t kAllPinsIn = 0x00;

// One expected record of the device list: the strings and product ID it must show, at its position
// in the list.
struct Listed {
    std::string description, serial;
    std::uint16_t productId;
};

// FT_CreateDeviceInfoList counts the devices, then FT_GetDeviceInfoList fills a buffer of
// DEVICE_LIST_SIZE records and reports through capacity how many it wrote, which must equal the
// count. The vector is trimmed to that number so callers can compare sizes directly. Failures are
// only recorded with EXPECT, so the caller still gets a list to check.
std::vector<FT_DEVICE_LIST_INFO_NODE> deviceList() {
    std::uint32_t n = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    std::vector<FT_DEVICE_LIST_INFO_NODE> list(DEVICE_LIST_SIZE);
    std::uint32_t capacity = DEVICE_LIST_SIZE;
    EXPECT_EQ(FT_GetDeviceInfoList(list.data(), &capacity), FT_OK);
    EXPECT_EQ(capacity, n);
    list.resize(capacity);
    return list;
}

// Each case starts from an empty bus, plugs its devices and compares the list with its expected
// records position by position.
TEST_F(OnEmulatedUsb, ListsTheFtdiDevicesWithTheirStrings) {
    struct Case {
        const char* name;
        std::function<void()> plug;
        std::vector<Listed> listed;
    };
    // The instrument's expected record, shared by the "one" and "two" cases.
    const Listed instrument{"KLYX_FS", sim::SimulatedInstrument::kSerial, usbemu::kFt232rProductId};
    const Case cases[] = {
        {"none", [] {}, {}},
        {"one", [this] { plugInstrument(); }, {instrument}},
        {"two",
         [this] {
             plugInstrument();
             plugOther("KLYX_FS", "KX000002");
         },
         {instrument, {"KLYX_FS", "KX000002", usbemu::kFt232rProductId}}},
        {"other FTDI devices only",
         [] {
             plugOther("Dual RS232-HS", "", kFt2232ProductId);
             plugOther("FT232R USB UART", "A50285BI");
             // The hub has the FT232R product ID and the instrument's description, so only its
             // vendor ID keeps it out of the list and out of usb_aliveQ.
             usbemu::DeviceSpec hub;
             hub.vendorId = 0x1D6B;  // not FTDI: never listed
             hub.productId = usbemu::kFt232rProductId;
             hub.description = "KLYX_FS";
             usbemu::bus().plug(hub);
         },
         {{"FT232R USB UART", "A50285BI", usbemu::kFt232rProductId},
          {"Dual RS232-HS", "", kFt2232ProductId}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the bus for each case keeps the previous case's devices out of this case's
        // list.
        usbemu::bus().reset();
        c.plug();
        const std::vector<FT_DEVICE_LIST_INFO_NODE> list = deviceList();
        ASSERT_EQ(list.size(), c.listed.size());
        // usb_aliveQ must report 1 exactly when a record described "KLYX_FS" is expected, and 0
        // otherwise, including when the non-FTDI hub carries that description.
        const bool instrumentListed =
            std::any_of(c.listed.begin(), c.listed.end(),
                        [](const Listed& l) { return l.description == "KLYX_FS"; });
        EXPECT_EQ(usb_aliveQ(defaultInstrument().port), instrumentListed ? 1 : 0);
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(std::string(list[i].Description), c.listed[i].description);
            EXPECT_EQ(std::string(list[i].SerialNumber), c.listed[i].serial);
            EXPECT_EQ(list[i].ID,
                      std::uint32_t{usbemu::kFtdiVendorId} << kDeviceBits | c.listed[i].productId);
            // Nothing has been opened yet, so no record may carry a handle.
            EXPECT_EQ(list[i].ftHandle, nullptr);
        }
        // The locations are the emulated bus's: libftdi1 enumerated the stand-in's devices.
        const auto attached = usbemu::bus().attached();
        // Each LocId must be built from the emulated bus number and the address of one of the
        // attached devices.
        for (const FT_DEVICE_LIST_INFO_NODE& rec : list)
            EXPECT_TRUE(std::any_of(attached.begin(), attached.end(), [&](const auto& d) {
                return rec.LocId == (std::uint32_t{usbemu::kBusNumber} << kBusBits | d->address());
            }));
        // Reading the strings opened each device for a moment and closed it again.
        EXPECT_EQ(usbemu::references().handles, 0);
        for (const auto& d : attached) EXPECT_EQ(d->claimedBy(), nullptr);
    }
    EXPECT_GT(usbemu::initCalls(), 0);
}

// The other FT232R and "KLYX_FS2" are plugged before the instrument, so opening by description
// must pass over them; "KLYX_FS2" shows that a description only starting with "KLYX_FS" does not
// match.
TEST_F(OnEmulatedUsb, OpensTheInstrumentByDescriptionAndLeavesOthersAlone) {
    const auto other = plugOther("FT232R USB UART", "A50285BI");
    const auto longer = plugOther("KLYX_FS2", "B0000001");
    const auto inst = plugInstrument();
    ASSERT_EQ(init_usb(defaultInstrument().port), 1);
    EXPECT_EQ(serialShown(), sim::SimulatedInstrument::kSerial);
    EXPECT_NE(inst->claimedBy(), nullptr);
    EXPECT_FALSE(inst->kernelDriverBound());  // ftdi_sio detached on opening
    // Each passed-over device keeps its kernel driver, is never claimed and receives no vendor
    // request.
    for (const auto& d : {other, longer}) {
        EXPECT_EQ(d->claimedBy(), nullptr);
        EXPECT_TRUE(d->kernelDriverBound());
        EXPECT_TRUE(vendorRequests(*d).empty());
    }
    // The record of the opened device carries the handle and keeps the strings read at opening.
    const std::vector<FT_DEVICE_LIST_INFO_NODE> list = deviceList();
    ASSERT_EQ(list.size(), 3u);
    // The instrument was plugged last and is the third record; once opened, that record reports
    // the same handle the port holds.
    EXPECT_EQ(list[2].ftHandle, defaultInstrument().port.ftHandle);
    EXPECT_EQ(std::string(list[2].Description), "KLYX_FS");
    // Closing releases the claim on the instrument.
    closeUsb(defaultInstrument().port);
    EXPECT_EQ(inst->claimedBy(), nullptr);
}

TEST_F(OnEmulatedUsb, OpeningSetsTheBaudRateBeforeBitBangMode) {
    const auto inst = plugInstrument();
    ASSERT_EQ(init_usb(defaultInstrument().port), 1);
    const std::vector<usbemu::ControlRequest> got = vendorRequests(*inst);
    struct Expected {
        std::uint8_t request;
        std::uint16_t value;
    };
    // libftdi1's opening (reset, 9600 baud), the backend's latency, FT_SetBaudRate,
    // FT_SetBitMode(0x03, asynchronous), then the I2C set-up: a pin sample and every
    // pin an input (SDA, driven low, was read low), still in asynchronous mode.
    const Expected expected[] = {
        {Ft232r::kRequestReset, Ft232r::kResetChip},
        {Ft232r::kRequestSetBaudRate, 0x4138},
        {Ft232r::kRequestSetLatency, 1},
        {Ft232r::kRequestSetBaudRate, 0x8003},
        {Ft232r::kRequestSetBitMode, Ft232r::kModeAsync << 8 | PINS_I2C},
        {Ft232r::kRequestReadPins, 0},
        {Ft232r::kRequestSetBitMode, Ft232r::kModeAsync << 8 | kAllPinsIn},
    };
    // Only the first requests are fixed; any later ones are not checked, so the comparison is a
    // prefix.
    ASSERT_GE(got.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // The index is streamed so a failure names the request that differs.
        EXPECT_EQ(got[i].request, expected[i].request) << i;
        EXPECT_EQ(got[i].value, expected[i].value) << i;
    }
    // The rate set is 921600 within the chip's 3 %, not four times it.
    EXPECT_NEAR(inst->chip().baudRate(), KLYX_BAUD_RATE, KLYX_BAUD_RATE * 0.03);
    // The chip is still in asynchronous bit-bang mode after the I2C set-up.
    EXPECT_EQ(inst->chip().bitMode(), Ft232r::kModeAsync);
    closeUsb(defaultInstrument().port);
}

TEST_F(OnEmulatedUsb, LongPllReadsDrainTheReadBackAndNeverStall) {
    const auto inst = plugInstrument();
    ASSERT_EQ(init_usb(defaultInstrument().port), 1);
    init_open_mode(defaultInstrument());
    // Clearing here means the counts below cover only the PLL write and the eight reads.
    usbemu::bus().clearTraffic();
    // The value written first lets each FRACTION read be checked against it, between reads of the
    // fixed chip ID.
    pll_write(defaultInstrument(), HMC1035_REG_FRACTION, 0x5A5A5A);
    for (int round = 0; round < 4; ++round) {
        EXPECT_EQ(pll_read(defaultInstrument(), HMC1035_REG_ID), HMC1035_CHIP_ID);
        EXPECT_EQ(pll_read(defaultInstrument(), HMC1035_REG_FRACTION), 0x5A5A5A);
    }
    const usbemu::Traffic& t = usbemu::bus().traffic();
    // At least one bulk-in transfer shows the read-back was drained, and no timeouts show that no
    // read waited on data that never came.
    EXPECT_GT(t.bulkInTransfers, 0u);
    EXPECT_EQ(t.timeouts, 0u);
    // The emulated chip's receive buffer never held more than the backend lets stay outstanding.
    EXPECT_LE(inst->chip().rxHighWater(), FtdiBackend::kMaxOutstanding);
    closeUsb(defaultInstrument().port);
}

TEST_F(OnEmulatedUsb, CyclingThePortLetsTheDeviceBeOpenedAgain) {
    const auto inst = plugInstrument();
    // The list is built first and holds only the instrument, so index 0 in FT_Open is that device.
    ASSERT_EQ(deviceList().size(), 1u);
    FT_HANDLE old = nullptr;
    ASSERT_EQ(FT_Open(0, &old), FT_OK);
    EXPECT_EQ(FT_CyclePort(old), FT_OK);
    // Cycling the port resets the device exactly once.
    EXPECT_EQ(inst->resets(), 1);
    std::uint32_t written = 0;
    const std::uint8_t byte = 0;
    EXPECT_NE(FT_Write(old, &byte, 1, &written), FT_OK);  // the old handle is gone

    const std::vector<FT_DEVICE_LIST_INFO_NODE> list = deviceList();
    ASSERT_EQ(list.size(), 1u);
    // After cycling, the record carries no handle even though the old handle has not been closed.
    EXPECT_EQ(list[0].ftHandle, nullptr);
    FT_HANDLE again = nullptr;
    ASSERT_EQ(FT_Open(0, &again), FT_OK);  // while the old handle is still open
    // The new handle reaches the chip: the bit mode set through it is the one the chip reports.
    EXPECT_EQ(FT_SetBitMode(again, kAllPinsIn, FT_BITMODE_ASYNC_BITBANG), FT_OK);
    EXPECT_EQ(inst->chip().bitMode(), Ft232r::kModeAsync);
    // Closing the stale handle fails, yet the handle count afterwards must still be zero.
    EXPECT_NE(FT_Close(old), FT_OK);
    EXPECT_EQ(FT_Close(again), FT_OK);
    EXPECT_EQ(usbemu::references().handles, 0);
}

TEST_F(OnEmulatedUsb, UsbCloseLeavesNoHandleContextOrDeviceReference) {
    plugInstrument();
    // The fixture's backend is unregistered and destroyed first, so the count starts at zero and
    // any reference left afterwards comes from the exported functions.
    setFtBackend(nullptr);
    ftdi.reset();  // the exported functions bring their own backend
    ASSERT_TRUE(usbemu::references().none());
    // With usb_simulate(0), usb_init must open the plugged instrument through libftdi1 on the
    // emulated bus.
    usb_simulate(0);
    ASSERT_EQ(usb_init(), 1);
    set_frequency(17.0f);
    // set_frequency runs over the open connection, which must hold at least one handle at this
    // point.
    EXPECT_GT(usbemu::references().handles, 0);
    usb_close();
    const usbemu::References left = usbemu::references();
    EXPECT_EQ(left.handles, 0);
    EXPECT_EQ(left.contexts, 0);
    EXPECT_EQ(left.devices, 0);
    // Restores the exported functions' state so later tests do not inherit this connection's
    // settings.
    resetExported();
}

}  // namespace
}  // namespace emutest
