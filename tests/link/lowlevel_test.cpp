// SPDX-License-Identifier: MIT
// Finding, opening, watching and closing the instrument on the simulated USB side.
#include "link/lowlevel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/fault_injector.h"
#include "link_fixture.h"

namespace {

// Builds a device with only a description and a serial number set; with its default description it
// never counts as the instrument in any case below.
sim::SimDevice other(const std::string& serial, const std::string& desc = "FT232R USB UART") {
    sim::SimDevice d;
    d.description = desc;
    d.serial = serial;
    return d;
}

class Link : public LinkFixture {
protected:
    // Starts from the simulated instrument's own USB record so every other field matches it, then
    // overrides the serial number and description; the list cases show that only a description
    // equal to "KLYX_FS", in any letter case, counts.
    sim::SimDevice klyx(const std::string& serial, const std::string& desc = "KLYX_FS") {
        sim::SimDevice d = inst.usbDevice();
        d.serial = serial;
        d.description = desc;
        return d;
    }
    // Runs fn on the fixture's port while capturing what it prints to stdout, stores fn's return
    // value through result, and returns the captured text; the tests expect that text to be empty.
    std::string run(int (*fn)(Port&), int* result) {
        testing::internal::CaptureStdout();
        *result = fn(port);
        return testing::internal::GetCapturedStdout();
    }
};

struct ListCase {
    const char* name;
    std::vector<sim::SimDevice> devices;
    int opened;          // init_usb and usb_aliveQ
    const char* serial;  // opened and reported ("" none)
};

// The two twelve-device lists differ only in where the instrument sits, index 9 or index 10, so
// together they probe the last entry the link reads from the device list.
TEST_F(Link, DeviceListCases) {
    std::vector<sim::SimDevice> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(other("OTHER" + std::to_string(i)));
    std::vector<sim::SimDevice> tenthIsKlyx = twelve, eleventhIsKlyx = twelve;
    tenthIsKlyx[9] = klyx("KX10");
    eleventhIsKlyx[10] = klyx("KX11");

    const std::vector<ListCase> cases = {
        {"two instruments: the later one", {klyx("KXA"), other("O1"), klyx("KXB")}, 1, "KXB"},
        {"letter case ignored", {other("O1"), klyx("KXL", "klyx_Fs")}, 1, "KXL"},
        {"longer description", {klyx("KXX", "KLYX_FS2")}, 0, ""},
        {"shorter description", {klyx("KXS", "KLYX_F")}, 0, ""},
        {"other FTDI devices only", {other("O1"), other("O2")}, 0, ""},
        {"no device", {}, 0, ""},
        {"twelve devices, instrument tenth", tenthIsKlyx, 1, "KX10"},
        {"twelve devices, instrument eleventh: beyond the list", eleventhIsKlyx, 0, ""},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case calls SetUp and TearDown itself, so it starts with a fresh clock, events,
        // instrument, port and recorder, and the global backend pointers are restored after it.
        SetUp();
        inst.backend().setDevices(c.devices);
        // Kept so that a failed opening can be shown to leave the port's pin directions as they
        // were.
        const std::uint8_t pinDirBefore = port.pinDir;
        // usb_aliveQ runs first, before any handle is held, and must already agree with whether
        // init_usb will open the instrument.
        EXPECT_EQ(usb_aliveQ(port), c.opened);
        int result = -1;
        EXPECT_EQ(run(init_usb, &result), "");
        EXPECT_EQ(result, c.opened);
        EXPECT_EQ(serialReported(), c.serial);
        EXPECT_EQ(inst.backend().openHandleCount(), c.opened);
        if (c.opened) {
            EXPECT_EQ(inst.backend().serialOf(port.ftHandle), c.serial);
        } else {
            EXPECT_EQ(port.ftHandle, FT_HANDLE_NONE);
            EXPECT_EQ(port.pinDir, pinDirBefore);
        }
        // However many devices are plugged in, each GetDeviceInfoList call the link makes asks for
        // at most DEVICE_LIST_SIZE records.
        for (const FtCall& call : recorder->calls()) {
            if (call.op == FtOp::GetDeviceInfoList) {
                EXPECT_LE(call.value, std::uint32_t{DEVICE_LIST_SIZE});
            }
        }
        TearDown();
    }
}

TEST_F(Link, ChosenSerialPicksOneOfSeveralInstruments) {
    struct Choice {
        const char* chosen;
        int opened;
        const char* serial;
    };
    const Choice choices[] = {
        {"KXA", 1, "KXA"},                  // the earlier one, not the last listed
        {"KXB", 1, "KXB"}, {"kxa", 0, ""},  // serial numbers are compared exactly
        {"KX", 0, ""},     {"O1", 0, ""},   // another FTDI device is never the instrument
        {"", 1, "KXB"},                     // no choice: the last one listed
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.chosen);
        SetUp();
        inst.backend().setDevices({klyx("KXA"), other("O1"), klyx("KXB")});
        // Sets the serial number that later presence tests and openings look for; with "" the last
        // instrument listed is taken, as the final choice shows.
        usb_choose_serial(port, c.chosen);
        EXPECT_EQ(usb_aliveQ(port), c.opened);
        EXPECT_EQ(init_usb(port), c.opened);
        EXPECT_EQ(serialReported(), c.serial);
        if (c.opened) {
            EXPECT_EQ(inst.backend().serialOf(port.ftHandle), c.serial);
        }
        TearDown();
    }
    // The chosen instrument unplugged: the other one does not count as present.
    SetUp();
    inst.backend().setDevices({klyx("KXA"), klyx("KXB")});
    usb_choose_serial(port, "KXA");
    ASSERT_EQ(init_usb(port), 1);
    inst.backend().unplug("KXA");
    EXPECT_EQ(usb_aliveQ(port), 0);
}

// Calls the FT functions directly. One spare node past DEVICE_LIST_SIZE holds sentinel values, and
// it must come back unchanged after records for 14 devices are asked into a list of
// DEVICE_LIST_SIZE.
TEST_F(Link, ListNeverWrittenPastItsCapacity) {
    std::vector<sim::SimDevice> many;
    for (int i = 0; i < 14; ++i) many.push_back(other("O" + std::to_string(i)));
    inst.backend().setDevices(many);
    FT_DEVICE_LIST_INFO_NODE list[DEVICE_LIST_SIZE + 1];
    list[DEVICE_LIST_SIZE].Description[0] = 'Z';
    list[DEVICE_LIST_SIZE].ftHandle = FT_HANDLE_NONE;
    std::uint32_t n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    EXPECT_EQ(n, 14u);
    // n is both input and output: on entry it is the room in the list, and on return it is the
    // number of records written, here cut to that room.
    n = DEVICE_LIST_SIZE;
    ASSERT_EQ(FT_GetDeviceInfoList(list, &n), FT_OK);
    EXPECT_EQ(n, std::uint32_t{DEVICE_LIST_SIZE});
    EXPECT_STREQ(list[9].SerialNumber, "O9");
    EXPECT_EQ(list[DEVICE_LIST_SIZE].Description[0], 'Z');
    EXPECT_EQ(list[DEVICE_LIST_SIZE].ftHandle, FT_HANDLE_NONE);
}

// With the fixture's default device list, opening takes exactly these seven backend calls in this
// order, and c[2].index shows the instrument is opened at list position 0.
TEST_F(Link, OpeningSequenceLeavesThePortInAsynchronousBitBang) {
    ASSERT_EQ(init_usb(port), 1);
    EXPECT_EQ(serialReported(), sim::SimulatedInstrument::kSerial);
    const auto& c = recorder->calls();
    const std::vector<FtOp> ops = {
        FtOp::CreateDeviceInfoList, FtOp::GetDeviceInfoList, FtOp::Open,      FtOp::SetBaudRate,
        FtOp::SetBitMode,           FtOp::GetBitMode,        FtOp::SetBitMode};
    ASSERT_EQ(c.size(), ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(c[i].op, ops[i]) << i;
    EXPECT_EQ(c[2].index, 0);
    // The rate is checked twice: once as the link asked for it and once as the backend holds it
    // for the opened handle.
    EXPECT_EQ(c[3].value, 921600u);
    EXPECT_EQ(inst.backend().baudRate(port.ftHandle), 921600u);
    EXPECT_EQ(c[4].mask, 0x03);
    EXPECT_EQ(c[4].mode, FT_BITMODE_ASYNC_BITBANG);
    // SDA sampled low (driven low by the async mask), so every pin becomes an input.
    // Writing stays asynchronous: only a write whose read-back is wanted is synchronous.
    EXPECT_EQ(c[6].mask, 0x00);
    EXPECT_EQ(c[6].mode, FT_BITMODE_ASYNC_BITBANG);
    EXPECT_EQ(port.pinDir, 0x03);
    EXPECT_EQ(inst.port().mode(), sim::Port::kModeAsync);
    // Once every pin is an input, both I2C lines read high at the instrument.
    EXPECT_EQ(inst.port().levels() & PINS_I2C, PINS_I2C);
}

// Before any connection, a failed search reports nothing. After a connection and an unplug,
// init_usb reports instrumentNotFound once, through the events and not on stdout, and it keeps the
// held handle value while usb_aliveQ gives 0.
TEST_F(Link, NotFoundMessageOnlyAfterAnEarlierConnection) {
    inst.backend().setDevices({other("O1")});
    int result = -1;
    EXPECT_EQ(run(init_usb, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(events.notFound, 0);

    inst.backend().setDevices({inst.usbDevice(), other("O1")});
    ASSERT_EQ(init_usb(port), 1);
    const FT_HANDLE held = port.ftHandle;
    inst.unplug();
    EXPECT_EQ(run(init_usb, &result), "") << "the console is the listener's";
    EXPECT_EQ(events.notFound, 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(port.ftHandle, held);
    EXPECT_EQ(usb_aliveQ(port), 0);
}

// Opening again while connected: the held handle is given up only for a new one
// that opened and took its set-up, so a failed opening leaves a working connection.
struct ReopenCase {
    const char* name;
    bool secondInstrument;        // a second instrument (listed later) is plugged in first
    std::optional<FtOp> failing;  // fails during the second opening
    // What the second init_usb returns.
    int result;
    const char* serialAfter;  // of the handle held afterwards
    // Whether port.ftHandle still holds the first handle afterwards.
    bool sameHandle;
};

// In the "same instrument, opening refused" case, init_usb still returns 1 because the held handle
// is kept. With a refused baud rate it returns 0, yet the first handle stays held and usable.
TEST_F(Link, ReopeningKeepsTheHeldHandleUntilTheNewOneIsOpen) {
    const ReopenCase cases[] = {
        {"same instrument", false, {}, 1, sim::SimulatedInstrument::kSerial, true},
        {"same instrument, opening refused", false, FtOp::Open, 1,
         sim::SimulatedInstrument::kSerial, true},
        {"same instrument, baud rate refused", false, FtOp::SetBaudRate, 0,
         sim::SimulatedInstrument::kSerial, true},
        {"second instrument", true, {}, 1, "KX2", false},
        {"second instrument, opening refused", true, FtOp::Open, 0,
         sim::SimulatedInstrument::kSerial, true},
        {"second instrument, bit mode refused", true, FtOp::SetBitMode, 0,
         sim::SimulatedInstrument::kSerial, true},
    };
    for (const ReopenCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_EQ(init_usb(port), 1);
        const FT_HANDLE first = port.ftHandle;
        if (c.secondInstrument) inst.backend().plug(klyx("KX2"));
        // The failure is switched off right after the second opening, so that the checks on the
        // held handle below go through.
        if (c.failing) inst.backend().setFailing(*c.failing, true);
        EXPECT_EQ(init_usb(port), c.result);
        if (c.failing) inst.backend().setFailing(*c.failing, false);
        EXPECT_EQ(port.ftHandle == first, c.sameHandle);
        EXPECT_EQ(inst.backend().serialOf(port.ftHandle), c.serialAfter);  // "" when dead
        // The held handle must still take a call, and exactly one handle may stay open, so a new
        // handle whose set-up failed has been closed again.
        EXPECT_EQ(FT_SetBitMode(port.ftHandle, 0, FT_BITMODE_SYNC_BITBANG), FT_OK);
        EXPECT_EQ(inst.backend().openHandleCount(), 1);
        TearDown();
    }
}

// After the unplug, a refused Open gives 0 and the old handle is kept. The next good opening
// leaves exactly one open handle on the instrument, so the handle lost to the unplug is released
// only then.
TEST_F(Link, ReplugReleasesTheGoneHandleOnceTheNewOneIsOpen) {
    ASSERT_EQ(init_usb(port), 1);
    inst.unplug();
    EXPECT_EQ(usb_aliveQ(port), 0);
    inst.plug();
    EXPECT_EQ(usb_aliveQ(port), 1);
    inst.backend().setFailing(FtOp::Open, true);
    EXPECT_EQ(init_usb(port), 0);
    inst.backend().setFailing(FtOp::Open, false);
    ASSERT_EQ(init_usb(port), 1);
    EXPECT_EQ(inst.backend().openHandleCount(), 1);
    EXPECT_TRUE(inst.backend().isOpen(sim::SimulatedInstrument::kSerial));
}

// With nothing held, an unreadable list ends in failure without CyclePort. With a held handle, the
// same failure ends by cycling that handle, after which the handle takes no calls. Once the list
// is readable again, init_usb opens afresh with one open handle.
TEST_F(Link, UnreadableListCyclesTheHeldPort) {
    inst.backend().setFailing(FtOp::GetDeviceInfoList, true);
    EXPECT_EQ(init_usb(port), 0);
    EXPECT_EQ(recorder->count(FtOp::CyclePort), 0u);  // nothing held yet

    inst.backend().setFailing(FtOp::GetDeviceInfoList, false);
    ASSERT_EQ(init_usb(port), 1);
    const FT_HANDLE held = port.ftHandle;
    inst.backend().setFailing(FtOp::GetDeviceInfoList, true);
    EXPECT_EQ(init_usb(port), 0);
    EXPECT_EQ(recorder->calls().back().op, FtOp::CyclePort);
    EXPECT_EQ(recorder->calls().back().handle, held);
    EXPECT_EQ(inst.backend().cycleCount(), 1);
    EXPECT_NE(FT_SetBitMode(held, 0, FT_BITMODE_SYNC_BITBANG), FT_OK);  // gone after the cycle

    inst.backend().setFailing(FtOp::GetDeviceInfoList, false);
    EXPECT_EQ(init_usb(port), 1);
    EXPECT_EQ(inst.backend().openHandleCount(), 1);
}

TEST_F(Link, FailuresAlongTheOpeningGiveZero) {
    // Call numbers of the opening: 1 list, 2 records, 3 open, 4 baud, 5 async mode.
    for (std::uint64_t n : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(n);
        SetUp();
        // The injector wraps the recorder and is installed as the backend, so the link's calls
        // pass through it and the numbered call n fails.
        FtFaultInjector faults(*recorder);
        faults.failCall(n);
        setFtBackend(&faults);
        EXPECT_EQ(init_usb(port), 0);
        EXPECT_EQ(recorder->count(FtOp::GetBitMode), 0u);  // the I2C set-up never ran
        // The serial number is reported only after the records are read (call 2), so failures at
        // calls 3 to 5 still report it, while failures at calls 1 and 2 do not.
        EXPECT_EQ(serialReported(), n >= 3 ? sim::SimulatedInstrument::kSerial : "");
        TearDown();
    }
}

// A presence test makes two backend calls and opens nothing; if building the device list fails, it
// gives 0.
TEST_F(Link, PresenceTestDoesNotTouchTheHandle) {
    ASSERT_EQ(usb_aliveQ(port), 1);
    EXPECT_EQ(port.ftHandle, FT_HANDLE_NONE);
    EXPECT_EQ(recorder->calls().size(), 2u);
    inst.backend().setFailing(FtOp::CreateDeviceInfoList, true);
    EXPECT_EQ(usb_aliveQ(port), 0);
}

// With no handle, closeUsb makes no backend call. With a handle, it closes it but leaves the value
// in port.ftHandle, and closing that value again fails.
TEST_F(Link, CloseUsb) {
    closeUsb(port);
    EXPECT_TRUE(recorder->calls().empty());

    ASSERT_EQ(init_usb(port), 1);
    const FT_HANDLE h = port.ftHandle;
    closeUsb(port);
    EXPECT_EQ(inst.backend().openHandleCount(), 0);
    EXPECT_EQ(port.ftHandle, h);
    EXPECT_NE(FT_Close(h), FT_OK);  // already closed
}

}  // namespace
