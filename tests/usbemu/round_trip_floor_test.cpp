// SPDX-License-Identifier: MIT
// The fewest round trips the bench holds the link to, counted on the emulated chip
// from what reaches its pins.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/clock.h"
#include "usbemu/ft232r.h"
#include "usbemu/round_trip_floor.h"
#include "usbemu/usb_bus.h"

namespace {

using usbemu::Ft232r;

// bmRequestType bytes for a vendor request from host to device and from device to host.
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;
// SCL on bit 0 and SDA on bit 1 of the port; in a mode mask a set bit drives the pin.
constexpr std::uint8_t kScl = 0x01;
constexpr std::uint8_t kSda = 0x02;
constexpr std::uint8_t kBoth = kScl | kSda;

// value is the direction mask for 'a' and 's', the byte written for 'w', and unused for 'r'.
struct Step {
    char
        kind;  // 'a'/'s': set bit mode asynchronous/synchronous with mask; 'w': write; 'r': pin read
    std::uint8_t value;
};

// Runs the steps on a bare chip and returns how many round trips its pins needed. The counter is
// attached only after the opening mode, so that setting costs nothing; each write is its own
// one-byte packet, so whatever writes share is found by the counter, not by packing them.
std::uint64_t floorOf(const std::vector<Step>& steps) {
    Ft232r chip(nullptr);
    usbemu::RoundTripFloor floor;
    auto mode = [&chip](std::uint8_t mask, std::uint8_t m) {
        usbemu::ControlRequest r{kVendorOut, Ft232r::kRequestSetBitMode,
                                 static_cast<std::uint16_t>((m << 8) | mask), 0, 0};
        chip.vendorRequest(r, nullptr);
    };
    mode(kBoth, Ft232r::kModeAsync);  // opened: both lines driven, latch 0
    chip.setRoundTripFloor(&floor);
    for (const Step& s : steps) {
        unsigned char pins = 0;
        switch (s.kind) {
            case 'a':
                mode(s.value, Ft232r::kModeAsync);
                break;
            case 's':
                mode(s.value, Ft232r::kModeSync);
                break;
            case 'w':
                chip.takePacket(&s.value, 1);
                break;
            case 'r':
                // wLength 1: the pin levels land in pins and are not checked, since only the count
                // matters.
                chip.vendorRequest({kVendorIn, Ft232r::kRequestReadPins, 0, 0, 1}, &pins);
                break;
        }
    }
    return floor.count();
}

TEST(RoundTripFloor, CountsWhatThePinsNeed) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::uint64_t floor;
    };
    const Case cases[] = {
        {"an I2C read bit: release SCL, sample, drive it low",
         {{'a', kSda}, {'r', 0}, {'a', kBoth}},
         3},
        {"level bytes between two direction changes share one write",
         {{'w', kScl}, {'w', 0}, {'w', kBoth}, {'a', kScl}, {'w', 0}},
         3},
        {"a byte that changes no latch bit costs nothing", {{'w', 0}, {'w', 0}}, 0},
        {"a mode change alone is not pin work", {{'s', kBoth}, {'a', kBoth}}, 0},
        {"a sample in a stretch already written is free", {{'w', kScl}, {'r', 0}}, 1},
        {"samples of one stretch with no write cost one", {{'r', 0}, {'r', 0}}, 1},
        {"a latch bit set on an input must go out before the pin is driven",
         {{'a', kScl}, {'w', kSda}, {'a', kBoth}},
         3},
        {"a latch bit set on an input that stays an input is not needed",
         {{'a', kScl}, {'w', kSda}, {'a', kScl | 0x04}},
         2},
    };
    // Each case gets a fresh chip and counter, so no case's trips carry into the next.
    for (const Case& c : cases) EXPECT_EQ(floorOf(c.steps), c.floor) << c.what;
}

// A read-back counts only when samples come with it: the first read brings status bytes and counts
// 0, the second brings 2 + 3 bytes and counts 1.
TEST(RoundTripFloor, ABulkReadThatBringsReadBackIsOneTrip) {
    base::VirtualClock clock;
    base::setClock(&clock);
    usbemu::bus().reset();
    auto device = usbemu::bus().plug(usbemu::DeviceSpec{});
    usbemu::RoundTripFloor floor;
    device->chip().setRoundTripFloor(&floor);
    unsigned char buffer[Ft232r::kPacketSize];
    int got = 0;
    ASSERT_EQ(device->bulkIn(buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(floor.count(), 0u) << "only the status bytes came";

    usbemu::ControlRequest sync{kVendorOut, Ft232r::kRequestSetBitMode,
                                static_cast<std::uint16_t>((Ft232r::kModeSync << 8) | kBoth), 0, 0};
    device->chip().vendorRequest(sync, nullptr);
    const unsigned char bytes[] = {kScl, 0, kScl};
    device->chip().takePacket(bytes, sizeof bytes);
    // Cleared after the bytes are taken so that only the read is counted.
    floor.clear();
    ASSERT_EQ(device->bulkIn(buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(got, static_cast<int>(Ft232r::kStatusBytes + sizeof bytes));
    EXPECT_EQ(floor.count(), 1u);
    // The chip drops its pointer to the local counter, and the clock is uninstalled, before both
    // go out of scope.
    device->chip().setRoundTripFloor(nullptr);
    usbemu::bus().reset();
    base::setClock(nullptr);
}

}  // namespace
