// SPDX-License-Identifier: MIT
// The D2XX-style layer: what reaches a backend, the decorators, and the libftdi1
// backend's path when no instrument is attached.
#include "link/d2xx.h"

#include <gtest/gtest.h>

#include "link/fault_injector.h"
#include "link/ftdi_backend.h"
#include "link_fixture.h"

namespace {

// Adds two helpers to LinkFixture: expectAllRefused, which checks that a handle is rejected by
// every handle call without touching the simulated port, and openInstrument, which lists the
// devices and opens index 0.
class D2xx : public LinkFixture {
protected:
    // Every handle operation on h; true when all of them failed and the port saw nothing.
    void expectAllRefused(FT_HANDLE h) {
        // Direction, latch, mode and port time are taken before the calls, so any call that
        // wrongly reaches the port shows up as a mismatch; the time catches even operations that
        // leave the pins unchanged.
        const sim::Port& port = inst.port();
        const std::uint8_t dir = port.direction(), latch = port.latch(), mode = port.mode();
        const std::uint64_t t = port.timeUs();
        // pins starts at a marker value, so the check below shows that a refused FT_GetBitMode
        // wrote nothing into it.
        std::uint8_t pins = 0x5A, byte = 0x00;
        std::uint32_t written = 77;
        EXPECT_NE(FT_SetBaudRate(h, 921600), FT_OK);
        EXPECT_NE(FT_SetBitMode(h, 0xFF, FT_BITMODE_ASYNC_BITBANG), FT_OK);
        EXPECT_NE(FT_GetBitMode(h, &pins), FT_OK);
        EXPECT_NE(FT_Write(h, &byte, 1, &written), FT_OK);
        EXPECT_NE(FT_CyclePort(h), FT_OK);
        // FT_Close comes last, so each earlier call sees the handle in the state under test.
        EXPECT_NE(FT_Close(h), FT_OK);
        EXPECT_EQ(pins, 0x5A);
        EXPECT_EQ(port.direction(), dir);
        EXPECT_EQ(port.latch(), latch);
        EXPECT_EQ(port.mode(), mode);
        EXPECT_EQ(port.timeUs(), t);  // no port operation at all
        // A cycle count still at zero shows FT_CyclePort never reached the backend.
        EXPECT_EQ(inst.backend().cycleCount(), 0);
    }
    // Both steps are checked with EXPECT rather than ASSERT, so a failed open still returns, with
    // h as whatever FT_Open left in it (nullptr if it wrote nothing).
    FT_HANDLE openInstrument() {
        std::uint32_t n = 0;
        EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
        FT_HANDLE h = nullptr;
        EXPECT_EQ(FT_Open(0, &h), FT_OK);
        return h;
    }
};

// Four kinds of unusable handle: the none sentinel, null, one already closed, and one whose device
// was unplugged while it was open.
TEST_F(D2xx, NoneNullClosedAndGoneHandlesDoNothing) {
    {
        SCOPED_TRACE("none");
        expectAllRefused(FT_HANDLE_NONE);
    }
    {
        SCOPED_TRACE("null");
        expectAllRefused(nullptr);
    }
    {
        SCOPED_TRACE("closed");
        FT_HANDLE h = openInstrument();
        ASSERT_EQ(FT_Close(h), FT_OK);
        expectAllRefused(h);
    }
    {
        SCOPED_TRACE("gone");
        FT_HANDLE h = openInstrument();
        inst.unplug();
        expectAllRefused(h);
        EXPECT_EQ(inst.backend().openHandleCount(), 0);  // the close released it all the same
    }
}

// With no backend installed, listing, opening, init_usb and usb_aliveQ all fail, and n and h keep
// the values they had before the calls.
TEST_F(D2xx, WithoutBackendEveryCallFails) {
    setFtBackend(nullptr);
    std::uint32_t n = 99;
    FT_DEVICE_LIST_INFO_NODE list[1];
    FT_HANDLE h = nullptr;
    EXPECT_NE(FT_CreateDeviceInfoList(&n), FT_OK);
    EXPECT_EQ(n, 99u);
    n = 1;
    EXPECT_NE(FT_GetDeviceInfoList(list, &n), FT_OK);
    EXPECT_NE(FT_Open(0, &h), FT_OK);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(init_usb(port), 0);
    EXPECT_EQ(usb_aliveQ(port), 0);
}

// A second FT_Open of index 0 fails while the first handle is live; the info list reports that
// live handle, and after the close its entry goes back to null.
TEST_F(D2xx, OneOpeningPerDeviceAndTheListShowsOurHandle) {
    FT_HANDLE h = openInstrument();
    FT_HANDLE second = nullptr;
    EXPECT_NE(FT_Open(0, &second), FT_OK);
    std::uint32_t n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    FT_DEVICE_LIST_INFO_NODE list[DEVICE_LIST_SIZE];
    n = DEVICE_LIST_SIZE;
    ASSERT_EQ(FT_GetDeviceInfoList(list, &n), FT_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list[0].ftHandle, h);
    EXPECT_STREQ(list[0].Description, "KLYX_FS");
    ASSERT_EQ(FT_Close(h), FT_OK);
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    n = DEVICE_LIST_SIZE;
    ASSERT_EQ(FT_GetDeviceInfoList(list, &n), FT_OK);
    EXPECT_EQ(list[0].ftHandle, nullptr);
}

TEST_F(D2xx, RecorderKeepsArgumentsAndResults) {
    FT_HANDLE h = openInstrument();
    // The recorder is cleared after opening, so it holds only the three calls below, in order.
    recorder->clear();
    const std::uint8_t bytes[] = {0x08, 0x18, 0x10};
    std::uint32_t written = 0;
    std::uint8_t pins = 0;
    FT_SetBitMode(h, 0x58, FT_BITMODE_SYNC_BITBANG);
    FT_Write(h, bytes, 3, &written);
    FT_GetBitMode(h, &pins);
    ASSERT_EQ(recorder->calls().size(), 3u);
    const auto& c = recorder->calls();
    EXPECT_EQ(c[0].mask, 0x58);
    EXPECT_EQ(c[0].mode, FT_BITMODE_SYNC_BITBANG);
    EXPECT_EQ(c[1].data, (std::vector<std::uint8_t>{0x08, 0x18, 0x10}));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(c[2].pins, pins);
    // Worked example: the last byte written is 0x10, and 0x10 & 0x58 = 0x10, so the pins under the
    // mask read back exactly that byte.
    EXPECT_EQ(pins & 0x58, 0x10);  // the last byte is on the output pins
    for (const auto& call : c) {
        EXPECT_EQ(call.handle, h);
        EXPECT_EQ(call.status, FT_OK);
    }
    // In synchronous bitbang each byte written queues one byte to read back, so three writes leave
    // three pending.
    EXPECT_EQ(inst.port().readbackPending(), 3u);
}

TEST_F(D2xx, FaultInjectorFailsCallNAndUnplugsAtCallN) {
    FT_HANDLE h = openInstrument();
    // The injector wraps the simulated backend and numbers calls from the moment it is installed:
    // call 2 fails with FT_IO_ERROR and does nothing, and the unplug callback runs just before
    // call 4.
    FtFaultInjector faults(inst.backend());
    setFtBackend(&faults);
    faults.failCall(2, FT_IO_ERROR);
    faults.unplugAt(4, [this] { inst.unplug(); });
    const std::uint8_t one = 0x01, two = 0x02;
    std::uint32_t written = 0;
    FT_SetBitMode(h, 0x03, FT_BITMODE_SYNC_BITBANG);         // call 1
    EXPECT_EQ(FT_Write(h, &one, 1, &written), FT_IO_ERROR);  // call 2: failed, nothing done
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(inst.port().latch(), 0x00);
    EXPECT_EQ(FT_Write(h, &two, 1, &written), FT_OK);  // call 3
    EXPECT_EQ(inst.port().latch(), 0x02);
    EXPECT_NE(FT_Write(h, &one, 1, &written), FT_OK);  // call 4: unplugged just before
    EXPECT_EQ(inst.port().latch(), 0x02);
    EXPECT_FALSE(inst.backend().attached(sim::SimulatedInstrument::kSerial));
    EXPECT_EQ(faults.calls(), 4u);
}

// Uses the real libftdi1 backend and skips if an instrument is actually attached; otherwise init
// fails, no serial is reported and the out-of-range index 1000 cannot be opened.
TEST_F(D2xx, FtdiBackendWithoutInstrumentOpensNothing) {
    FtdiBackend ftdi;
    setFtBackend(&ftdi);
    std::uint32_t n = 0;
    const FT_STATUS st = FT_CreateDeviceInfoList(&n);
    if (st == FT_OK && n > 0) {
        FT_DEVICE_LIST_INFO_NODE list[DEVICE_LIST_SIZE];
        std::uint32_t cap = DEVICE_LIST_SIZE;
        ASSERT_EQ(FT_GetDeviceInfoList(list, &cap), FT_OK);
        for (std::uint32_t i = 0; i < cap; ++i)
            if (usb_is_instrument(list[i].Description))
                GTEST_SKIP() << "a real instrument is attached";
    }
    EXPECT_EQ(usb_aliveQ(port), 0);
    EXPECT_EQ(init_usb(port), 0);
    EXPECT_EQ(port.ftHandle, FT_HANDLE_NONE);
    EXPECT_EQ(serialReported(), "");
    FT_HANDLE h = nullptr;
    // Index 0 is only required to fail when the list was empty, since another FTDI device listed
    // there may open.
    if (st == FT_OK && n == 0) {
        EXPECT_NE(FT_Open(0, &h), FT_OK);
    }
    EXPECT_NE(FT_Open(1000, &h), FT_OK);
    // The backend is a local object, so it is closed and uninstalled before it goes out of scope.
    closeUsb(port);
    setFtBackend(nullptr);
}

}  // namespace
