// SPDX-License-Identifier: MIT
// The emulated FT232R and bus through the libusb calls a host makes, without
// libftdi1: divisor decoding, the synchronous read-back, the FIFOs and their
// packets, claims, unplugging and the reference count the teardown relies on;
// the time each transfer takes on the program's clock.
#include <libusb-1.0/libusb.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/instrument.h"
#include "base/clock.h"
#include "usbemu/ft232r.h"
#include "usbemu/latency_setting.h"
#include "usbemu/standin.h"
#include "usbemu/usb_bus.h"

namespace {

using usbemu::Ft232r;

// A transfer that cannot finish waits this long on the installed clock; on the virtual clock that
// is a recorded 5-second wait and no real time, as the stall test checks.
constexpr unsigned kTimeoutMs = 5000;
// Larger than any read-back these tests expect, at most 384 samples plus 7 status pairs, so one
// bulk transfer collects everything waiting.
constexpr int kReadChunk = 4096;
// bmRequestType for a vendor request from host to device; kIn is the same request type from device
// to host, used for the pin read.
constexpr std::uint8_t kOut = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_ENDPOINT_OUT;
constexpr std::uint8_t kIn = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_ENDPOINT_IN;

// The low 14 bits of wValue are the whole divisor of 3 MHz, and its two top bits together with
// wIndex pick the eighths: 0x8003 is 3 + 2/8, and 3000000 / 3.25 rounds to 923077.
TEST(Ft232rBaudRate, DecodesDivisorAndEighths) {
    struct Case {
        std::uint16_t value, index;
        std::uint32_t baud;
    };
    const Case cases[] = {
        {0x0000, 0, 3000000},                       // code 0: 3 MHz
        {0x0001, 0, 2000000},                       // code 1: 2 MHz
        {0x0002, 0, 1500000}, {0x8003, 0, 923077},  // 3 + 2/8: what 921600 comes to
        {0x4138, 0, 9600},                          // 312 + 4/8
        {0xC002, 1, 1043478},                       // 2 + 7/8, the third fraction bit in wIndex
        {0x0002, 1, 1263158},                       // 2 + 3/8
    };
    // The value and index are streamed in hex so a failure names its case.
    for (const Case& c : cases)
        EXPECT_EQ(usbemu::ft232rBaudRate(c.value, c.index), c.baud)
            << std::hex << c.value << "/" << c.index;
}

// A host with its own libusb context, one handle on one device, its interface claimed.
class Host : public ::testing::Test {
protected:
    // The clock is installed before anything is plugged so every transfer's time lands on this
    // fixture's virtual clock, and the bus is reset so no device from an earlier test is listed.
    // The kernel driver is detached before the claim because a freshly plugged device reports its
    // interface busy while the driver holds it.
    void SetUp() override {
        base::setClock(&clock);
        usbemu::bus().reset();
        device = usbemu::bus().plug(usbemu::DeviceSpec{});  // nothing on the pins
        ASSERT_EQ(libusb_init(&ctx), 0);
        handle = open(*device);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(libusb_detach_kernel_driver(handle, 0), 0);
        ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    }
    // The handle is closed before the context exits, and only then are the references checked, so
    // a test that leaks a handle, device, context or descriptor fails here. The clock is
    // uninstalled last because it is a member that dies with the fixture.
    void TearDown() override {
        if (handle) libusb_close(handle);
        libusb_exit(ctx);
        EXPECT_TRUE(usbemu::references().none());
        usbemu::clearExitFaults();
        usbemu::bus().reset();
        base::setClock(nullptr);
    }

    // Returns a handle on the listed device whose bus address matches d, or nullptr when none
    // does. The list is freed with its references dropped, and the opened handle keeps its own.
    libusb_device_handle* open(const usbemu::Device& d) {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        libusb_device_handle* h = nullptr;
        for (ssize_t i = 0; i < n; ++i) {
            if (libusb_get_device_address(list[i]) == d.address()) {
                EXPECT_EQ(libusb_open(list[i], &h), 0);
            }
        }
        libusb_free_device_list(list, 1);
        return h;
    }
    // A vendor request with no data stage; returns libusb's status, 0 on success.
    int vendor(std::uint8_t request, std::uint16_t value) {
        return libusb_control_transfer(handle, kOut, request, value, 0, nullptr, 0, kTimeoutMs);
    }
    // libusb takes a non-const buffer even for an OUT transfer, hence the cast. The count that
    // went out is reported in transferred even when the call times out, as the stall test relies
    // on.
    int write(const std::vector<unsigned char>& bytes, int* transferred) {
        return libusb_bulk_transfer(handle, usbemu::kEndpointOut,
                                    const_cast<unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size()), transferred, kTimeoutMs);
    }
    std::vector<unsigned char> read() {
        std::vector<unsigned char> buf(kReadChunk);
        int got = -1;
        EXPECT_EQ(libusb_bulk_transfer(handle, usbemu::kEndpointIn, buf.data(), kReadChunk, &got,
                                       kTimeoutMs),
                  0);
        // If got is still negative the vector comes back empty rather than resized to a bad
        // length.
        buf.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
        return buf;
    }
    // wValue carries the mode in its high byte and the direction mask in its low byte, a set bit
    // driving its pin: kModeSync with 0x0F drives the low four pins.
    void bitMode(std::uint8_t mode, std::uint8_t mask) {
        ASSERT_EQ(vendor(Ft232r::kRequestSetBitMode, static_cast<std::uint16_t>(mode << 8 | mask)),
                  0);
    }

    base::VirtualClock clock;
    std::shared_ptr<usbemu::Device> device;
    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
};

TEST_F(Host, SyncReadBackLagsOneByteBehindStatusBytes) {
    bitMode(Ft232r::kModeSync, 0x0F);
    int sent = 0;
    // With mask 0x0F the four upper pins are inputs that read 1 here, so each sample is 0xF0 |
    // latch: the three bytes give 0xF0, 0xF1 and 0xF2, and the last byte, 0x03, shows only in the
    // pin read as 0xF3.
    ASSERT_EQ(write({0x01, 0x02, 0x03}, &sent), 0);
    EXPECT_EQ(sent, 3);
    // Each byte's sample is taken before it is driven: the first shows the latch at rest.
    EXPECT_EQ(read(), (std::vector<unsigned char>{0x01, 0x60, 0xF0, 0xF1, 0xF2}));
    EXPECT_EQ(read(), (std::vector<unsigned char>{0x01, 0x60}));  // idle: status only

    // This vendor IN request returns one byte, the current pin levels, so libusb reports one byte
    // transferred.
    unsigned char pins = 0;
    ASSERT_EQ(
        libusb_control_transfer(handle, kIn, Ft232r::kRequestReadPins, 0, 0, &pins, 1, kTimeoutMs),
        1);
    EXPECT_EQ(pins, 0xF3);

    bitMode(Ft232r::kModeAsync, 0x0F);
    ASSERT_EQ(write({0x05}, &sent), 0);
    EXPECT_EQ(read().size(), 2u);  // asynchronous mode returns no samples
    // A vendor request the model does not handle stalls the control pipe, which libusb reports as
    // LIBUSB_ERROR_PIPE.
    EXPECT_EQ(libusb_control_transfer(handle, kOut, 0x42, 0, 0, nullptr, 0, kTimeoutMs),
              LIBUSB_ERROR_PIPE);
}

TEST_F(Host, EveryInPacketCarriesStatusAndAtMost62Bytes) {
    bitMode(Ft232r::kModeSync, 0xFF);
    // 130 bytes go out as 64 + 64 + 2, three OUT packets; the 130 samples come back at 62 per
    // packet behind two status bytes, 62 + 62 + 6, three IN packets and 136 bytes in one transfer.
    std::vector<unsigned char> bytes(130);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
    // Cleared after the mode request so only this write and read are counted.
    usbemu::bus().clearTraffic();
    int sent = 0;
    ASSERT_EQ(write(bytes, &sent), 0);
    EXPECT_EQ(usbemu::bus().traffic().bulkOutPackets, 3u);

    const std::vector<unsigned char> got = read();
    ASSERT_EQ(got.size(), 130u + 3 * Ft232r::kStatusBytes);
    EXPECT_EQ(usbemu::bus().traffic().bulkInPackets, 3u);
    EXPECT_EQ(usbemu::bus().traffic().bulkInTransfers, 1u);
    std::vector<unsigned char> samples;
    // Walks the flat buffer one IN packet at a time: each packet starts with the modem and line
    // status, and the last one is short.
    for (std::size_t at = 0; at < got.size(); at += Ft232r::kPacketSize) {
        EXPECT_EQ(got[at], Ft232r::kModemStatus) << at;
        EXPECT_EQ(got[at + 1], Ft232r::kLineStatus) << at;
        const std::size_t end = std::min(got.size(), at + Ft232r::kPacketSize);
        samples.insert(samples.end(), got.begin() + static_cast<std::ptrdiff_t>(at + 2),
                       got.begin() + static_cast<std::ptrdiff_t>(end));
    }
    ASSERT_EQ(samples.size(), 130u);
    EXPECT_EQ(samples[0], 0x00);  // the latch before the first byte
    // Samples lag the writes by one, so sample i shows byte i - 1 and the last byte written is
    // never sampled.
    for (std::size_t i = 1; i < samples.size(); ++i) ASSERT_EQ(samples[i], bytes[i - 1]) << i;
}

TEST_F(Host, WriteStallsWhileTheReadBackFifoIsFull) {
    bitMode(Ft232r::kModeSync, 0xFF);
    int sent = 0;
    // Only 384 of the 512 bytes fit, so the write stays blocked until the timeout, recorded as one
    // wait of kTimeoutMs and one counted timeout.
    EXPECT_EQ(write(std::vector<unsigned char>(512, 0x55), &sent), LIBUSB_ERROR_TIMEOUT);
    // 256 bytes reached the pins and filled the read-back; 128 wait in the other FIFO.
    EXPECT_EQ(sent, static_cast<int>(Ft232r::kRxFifoSize + Ft232r::kTxFifoSize));
    EXPECT_EQ(device->chip().bytesTaken(), Ft232r::kRxFifoSize);
    EXPECT_EQ(device->chip().txFill(), Ft232r::kTxFifoSize);
    EXPECT_EQ(clock.waits(), std::vector<double>{kTimeoutMs / 1000.0});  // on the virtual clock
    EXPECT_EQ(usbemu::bus().traffic().timeouts, 1u);

    // Reading makes room, and the waiting bytes go out while the same read goes on.
    EXPECT_EQ(read().size(), Ft232r::kRxFifoSize + Ft232r::kTxFifoSize + 7 * Ft232r::kStatusBytes);
    EXPECT_EQ(device->chip().bytesTaken(), Ft232r::kRxFifoSize + Ft232r::kTxFifoSize);
    // The read-back never held more than its 256 bytes: the queued bytes reached the pins only as
    // the read drained it.
    EXPECT_EQ(device->chip().rxHighWater(), Ft232r::kRxFifoSize);
}

TEST_F(Host, PurgesEmptyEachFifo) {
    bitMode(Ft232r::kModeSync, 0xFF);
    int sent = 0;
    EXPECT_EQ(write(std::vector<unsigned char>(512, 0x55), &sent), LIBUSB_ERROR_TIMEOUT);
    // After the same stall, purging host-to-chip discards the 128 queued bytes, so only the 256
    // samples come back, in 5 packets because 4 x 62 = 248.
    ASSERT_EQ(vendor(Ft232r::kRequestReset, Ft232r::kPurgeHostToChip), 0);
    EXPECT_EQ(device->chip().txFill(), 0u);  // dropped: these never reach the pins
    EXPECT_EQ(read().size(), Ft232r::kRxFifoSize + 5 * Ft232r::kStatusBytes);
    EXPECT_EQ(device->chip().bytesTaken(), Ft232r::kRxFifoSize);

    ASSERT_EQ(write(std::vector<unsigned char>(10, 0x55), &sent), 0);
    EXPECT_EQ(device->chip().rxFill(), 10u);
    // Purging chip-to-host drops the 10 samples, so the next read carries only status.
    ASSERT_EQ(vendor(Ft232r::kRequestReset, Ft232r::kPurgeChipToHost), 0);
    EXPECT_EQ(read().size(), Ft232r::kStatusBytes);
}

TEST_F(Host, ClaimsAreExclusiveAndUnplugEndsEveryHandle) {
    // A second handle opens, but the fixture's claim makes both its claim and its bulk transfers
    // fail with BUSY.
    libusb_device_handle* second = open(*device);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
    std::vector<unsigned char> buf(64);
    int got = 0;
    EXPECT_EQ(libusb_bulk_transfer(second, usbemu::kEndpointIn, buf.data(), 64, &got, kTimeoutMs),
              LIBUSB_ERROR_BUSY);

    const std::uint8_t oldAddress = device->address();
    // Unplugging by serial ends the device for every open handle: control, bulk and claim calls
    // all report NO_DEVICE, and the device list comes back empty.
    ASSERT_TRUE(usbemu::bus().unplug(device->spec().serial));
    EXPECT_EQ(vendor(Ft232r::kRequestSetLatency, 1), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_bulk_transfer(handle, usbemu::kEndpointIn, buf.data(), 64, &got, kTimeoutMs),
              LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_NO_DEVICE);
    libusb_device** list = nullptr;
    EXPECT_EQ(libusb_get_device_list(ctx, &list), 0);
    libusb_free_device_list(list, 1);

    // Plugged in again, it comes back at a new address, its driver bound again.
    auto again = usbemu::bus().plug(device->spec());
    EXPECT_NE(again->address(), oldAddress);
    libusb_device_handle* third = open(*again);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(libusb_claim_interface(third, 0), LIBUSB_ERROR_BUSY);  // ftdi_sio holds it
    EXPECT_EQ(libusb_detach_kernel_driver(third, 0), 0);
    EXPECT_EQ(libusb_claim_interface(third, 0), 0);
    // Both extra handles are closed here because TearDown closes only the fixture's own, and its
    // reference check would fail otherwise.
    libusb_close(third);
    libusb_close(second);
}

TEST_F(Host, HeldReferencesAreCounted) {
    libusb_device** list = nullptr;
    // One device is listed; the extra reference taken on it keeps the device alive after the list
    // is freed.
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    libusb_device* kept = libusb_ref_device(list[0]);
    libusb_free_device_list(list, 1);
    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_config_descriptor(kept, 0, &config), 0);
    EXPECT_EQ(config->interface[0].altsetting[0].endpoint[0].wMaxPacketSize, Ft232r::kPacketSize);

    // A snapshot: the counts below are read from it, not live.
    usbemu::References held = usbemu::references();
    EXPECT_EQ(held.contexts, 1);
    EXPECT_EQ(held.handles, 1);
    EXPECT_EQ(held.devices, 1);  // the handle's and ours on one device object
    EXPECT_EQ(held.configDescriptors, 1);
    libusb_close(handle);
    // handle is nulled and ctx re-created below so TearDown neither closes the handle twice nor
    // exits a context that is gone.
    handle = nullptr;
    libusb_exit(ctx);  // with the device still referenced: a fault the teardown would report
    ctx = nullptr;
    EXPECT_EQ(usbemu::references().exitsWithReferences, 1);
    // The device count stays 1 because kept still holds it after the exit.
    EXPECT_EQ(usbemu::references().devices, 1);
    libusb_free_config_descriptor(config);
    libusb_unref_device(kept);
    // Cleared once the descriptor and device are released, so TearDown finds no fault and no
    // references left.
    usbemu::clearExitFaults();
    ASSERT_EQ(libusb_init(&ctx), 0);  // for the teardown
}

TEST_F(Host, EachTransferTakesTheLatencyAndItsBytesOnThePinsOnTheClock) {
    constexpr double kLatency = 250e-6;
    // At 1.5 MHz the bit-bang clock is 24 MHz, so a byte takes 1/24 of a microsecond; the bit-mode
    // and baud requests take one 250 µs latency each.
    constexpr double kByteAt1M5Baud = 1.0 / (16 * 1500000.0);  // bit-bang clock: 16 x baud
    usbemu::bus().setLatencyUs(250);
    clock.clearWaits();
    bitMode(Ft232r::kModeAsync, 0xFF);
    // Divisor code 2, 3 MHz / 2, as in the divisor table above.
    ASSERT_EQ(vendor(Ft232r::kRequestSetBaudRate, 0x0002), 0);  // 1.5 MHz
    EXPECT_EQ(clock.waits(), (std::vector<double>{kLatency, kLatency}));

    clock.clearWaits();
    usbemu::bus().clearTraffic();
    // The write costs one latency plus its 96 bytes on the pins, 250 + 96/24 = 254 µs; the
    // status-only read and the pin read cost 250 µs each, 754 µs in all, which the traffic's
    // seconds must match.
    const double start = clock.now();
    int sent = 0;
    ASSERT_EQ(write(std::vector<unsigned char>(96, 0x55), &sent), 0);  // two packets, one trip
    EXPECT_EQ(read().size(), Ft232r::kStatusBytes);
    unsigned char pins = 0;
    ASSERT_EQ(
        libusb_control_transfer(handle, kIn, Ft232r::kRequestReadPins, 0, 0, &pins, 1, kTimeoutMs),
        1);
    ASSERT_EQ(clock.waits().size(), 3u);
    EXPECT_NEAR(clock.waits()[0], kLatency + 96 * kByteAt1M5Baud, 1e-12);
    EXPECT_EQ(clock.waits()[1], kLatency);
    EXPECT_EQ(clock.waits()[2], kLatency);
    EXPECT_NEAR(clock.now() - start, 3 * kLatency + 96 * kByteAt1M5Baud, 1e-12);
    EXPECT_NEAR(usbemu::bus().traffic().seconds, clock.now() - start, 1e-12);
    EXPECT_EQ(usbemu::bus().traffic().pinReads, 1u);
    // Traffic was cleared after the mode and baud requests, so the pin read is the only control
    // transfer counted.
    EXPECT_EQ(usbemu::bus().traffic().otherControl(), 0u);

    // Bytes held back by a full read-back FIFO reach the pins during the read that
    // makes room for them, and that read takes their time.
    bitMode(Ft232r::kModeSync, 0xFF);
    // 300 bytes fit within 384, so the write returns at once with 256 on the pins and 44 queued.
    EXPECT_EQ(write(std::vector<unsigned char>(300, 0x55), &sent), 0);
    clock.clearWaits();
    EXPECT_EQ(read().size(), 300u + 5 * Ft232r::kStatusBytes);
    ASSERT_EQ(clock.waits().size(), 1u);
    // The 300 - 256 = 44 queued bytes go out during this read, so its one wait is 250 µs plus
    // 44/24 µs; the 300 samples need 5 packets.
    EXPECT_NEAR(clock.waits()[0], kLatency + (300 - Ft232r::kRxFifoSize) * kByteAt1M5Baud, 1e-12);

    // 0: transfers take no time, as without the setting.
    usbemu::bus().setLatencyUs(0);
    clock.clearWaits();
    ASSERT_EQ(write(std::vector<unsigned char>(96, 0x55), &sent), 0);
    read();
    // With latency 0 neither the write nor the read records any wait, not even for the bytes on
    // the pins.
    EXPECT_TRUE(clock.waits().empty());
}

// Only plain decimal digits up to one second are taken; any refused setting returns the fallback
// and writes a warning naming the variable.
TEST(LatencySetting, PreloadedDefaultValuesAndRefusedValues) {
    struct Case {
        const char* value;  // nullptr: unset
        std::uint32_t latencyUs;
        bool warned;
    };
    // The unset case expects 1000 µs, while each refused value expects this fallback.
    const std::uint32_t fallback = usbemu::kPreloadedLatencyUs;
    const Case cases[] = {
        {nullptr, 1000, false},
        {"0", 0, false},
        {"125", 125, false},
        {"1000000", 1000000, false},  // one second, the most taken
        {"", fallback, true},
        {"1ms", fallback, true},
        {"-5", fallback, true},
        {" 5", fallback, true},
        {"1000001", fallback, true},
        {"184467440737095516160", fallback, true},  // would wrap a 64-bit number
    };
    for (const Case& c : cases) {
        // The last argument 1 overwrites, so each case replaces the previous case's value.
        if (c.value)
            ::setenv(usbemu::kLatencyVariable, c.value, 1);
        else
            ::unsetenv(usbemu::kLatencyVariable);
        // Warnings go to a temporary file that is rewound and read back; any first line counts as
        // a warning.
        std::FILE* warnings = std::tmpfile();
        ASSERT_NE(warnings, nullptr);
        EXPECT_EQ(usbemu::latencyFromEnvironment(fallback, warnings), c.latencyUs)
            << (c.value ? c.value : "unset");
        std::rewind(warnings);
        char line[256] = {};
        const bool warned = std::fgets(line, sizeof line, warnings) != nullptr;
        std::fclose(warnings);
        EXPECT_EQ(warned, c.warned) << (c.value ? c.value : "unset");
        if (c.warned) {
            EXPECT_NE(std::string(line).find(usbemu::kLatencyVariable), std::string::npos);
        }
    }
    ::unsetenv(usbemu::kLatencyVariable);
}

}  // namespace
