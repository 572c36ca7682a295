// SPDX-License-Identifier: MIT
#include "link/lowlevel.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/instrument_events.h"
#include "link/i2c_comms.h"
#include "link/port_queue.h"

bool usb_is_instrument(const char (&description)[FT_DESCRIPTION_SIZE]) {
    const std::size_t n = std::strlen(KLYX_DESCRIPTION);
    if (strnlen(description, FT_DESCRIPTION_SIZE) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(description[i]);
        const auto b = static_cast<unsigned char>(KLYX_DESCRIPTION[i]);
        if (std::toupper(a) != std::toupper(b)) return false;
    }
    return true;
}

void usb_choose_serial(Port& port, const std::string& serial) { port.chosenSerial = serial; }

namespace {

bool isChosenInstrument(const Port& port, const FT_DEVICE_LIST_INFO_NODE& rec) {
    if (!usb_is_instrument(rec.Description)) return false;
    const std::string& chosen = port.chosenSerial;
    return chosen.empty() ||
           chosen == std::string(rec.SerialNumber, strnlen(rec.SerialNumber, FT_SERIAL_SIZE));
}

// Rebuilds and reads the device list into port.deviceList; the number of
// records read, or 0 when either call fails or nothing is attached. The list
// never takes more than its ten records.
std::uint32_t readDeviceList(Port& port, bool* listFailed) {
    std::uint32_t count = 0;
    *listFailed = false;
    port.accessRefused = false;
    if (FT_CreateDeviceInfoList(&count) != FT_OK || count == 0) return 0;
    count = DEVICE_LIST_SIZE;
    if (FT_GetDeviceInfoList(port.deviceList, &count) != FT_OK || count == 0) {
        *listFailed = true;
        return 0;
    }
    count = count < DEVICE_LIST_SIZE ? count : DEVICE_LIST_SIZE;
    for (std::uint32_t i = 0; i < count; ++i)
        if (port.deviceList[i].Flags & FT_FLAGS_NO_ACCESS) port.accessRefused = true;
    return count;
}

bool heldOpen(FT_HANDLE h) { return h != FT_HANDLE_NONE && h != nullptr; }

// Baud rate, then asynchronous bit-bang with the I2C pins as outputs.
bool setUpPort(FT_HANDLE h) {
    return FT_SetBaudRate(h, KLYX_BAUD_RATE) == FT_OK &&
           FT_SetBitMode(h, PINS_I2C, FT_BITMODE_ASYNC_BITBANG) == FT_OK;
}

}  // namespace

int usb_aliveQ(Port& port) {
    bool listFailed = false;
    const std::uint32_t count = readDeviceList(port, &listFailed);
    for (std::uint32_t i = 0; i < count; ++i)
        if (isChosenInstrument(port, port.deviceList[i])) return 1;
    return 0;
}

int init_usb(Port& port) {
    bool listFailed = false;
    const FT_HANDLE previous = port.ftHandle;
    const std::uint32_t count = readDeviceList(port, &listFailed);
    if (count == 0) {
        if (listFailed && port.ftHandle != FT_HANDLE_NONE) FT_CyclePort(port.ftHandle);
        return 0;
    }

    int match = -1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const FT_DEVICE_LIST_INFO_NODE& rec = port.deviceList[i];
        if (!isChosenInstrument(port, rec)) continue;
        port.ftHandle = rec.ftHandle;
        base::instrumentEvents().serialNumberFound(
            std::string(rec.SerialNumber, strnlen(rec.SerialNumber, FT_SERIAL_SIZE)));
        match = static_cast<int>(i);
    }
    if (port.ftHandle == FT_HANDLE_NONE) return 0;
    if (match < 0) {
        base::instrumentEvents().instrumentNotFound();
        return 0;
    }

    const FT_HANDLE listed = port.ftHandle;
    FT_HANDLE opened = FT_HANDLE_NONE;
    if (heldOpen(listed) && listed == previous) {
        // Our own handle on this very device: the device cannot be opened a second
        // time while we hold it, so its port is set up again on the handle we have.
        opened = listed;
    } else {
        // A stray handle of ours on the matched device would keep it from opening.
        if (heldOpen(listed)) FT_Close(listed);
        // The held handle stays in use until the new opening has succeeded.
        port.ftHandle = previous;
        if (FT_Open(match, &opened) != FT_OK) return 0;
    }
    if (!setUpPort(opened)) {
        if (opened != previous) FT_Close(opened);
        return 0;
    }
    // Only now is the replaced handle released, so that it is not leaked.
    if (heldOpen(previous) && previous != opened) FT_Close(previous);
    port.ftHandle = opened;
    port.pinDir = PINS_I2C;
    portOpened(port, PINS_I2C, FT_BITMODE_ASYNC_BITBANG);
    i2c_init(port);
    return 1;
}

void closeUsb(Port& port) {
    if (port.ftHandle == FT_HANDLE_NONE) return;
    portFlush(port);
    FT_Close(port.ftHandle);
    portForget(port);
}
