// SPDX-License-Identifier: MIT
#pragma once
// The backend for a real instrument, on libftdi1. One long-lived libftdi context
// enumerates the FTDI devices (standard product IDs); each opened device gets
// its own context. The list keeps where each device sits, not a reference to
// it, and the enumeration context is let go once the last handle is closed, so
// a closed backend holds nothing of libusb's. In synchronous bit-bang mode the
// chip queues one read-back byte per byte written and stops once that queue is
// full, so writes go out in small chunks and the read-back is drained between them
// into a host-side queue that FT_Read takes from, as the D2XX driver keeps one.
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "link/ft_backend.h"

struct ftdi_context;
struct libusb_device;

class FtdiBackend : public FtBackend {
public:
    static constexpr std::uint16_t kVendorId = 0x0403;
    static constexpr std::uint16_t kProductIds[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};
    static constexpr std::uint32_t kWriteChunk = 128;      // bytes per USB write in sync mode
    static constexpr std::uint32_t kMaxOutstanding = 128;  // read-back bytes the chip may hold
    static constexpr std::size_t kHostReadback = 4096;     // beyond it the oldest are dropped

    FtdiBackend();
    ~FtdiBackend() override;
    FtdiBackend(const FtdiBackend&) = delete;
    FtdiBackend& operator=(const FtdiBackend&) = delete;

    FT_STATUS createDeviceInfoList(std::uint32_t* numDevs) override;
    FT_STATUS getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) override;
    FT_STATUS open(int index, FT_HANDLE* handle) override;
    FT_STATUS setBaudRate(FT_HANDLE handle, std::uint32_t baud) override;
    FT_STATUS setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) override;
    FT_STATUS getBitMode(FT_HANDLE handle, std::uint8_t* pins) override;
    FT_STATUS write(FT_HANDLE handle, const std::uint8_t* data, std::uint32_t count,
                    std::uint32_t* written) override;
    FT_STATUS read(FT_HANDLE handle, std::uint8_t* data, std::uint32_t count,
                   std::uint32_t* got) override;
    FT_STATUS purge(FT_HANDLE handle, std::uint32_t mask) override;
    FT_STATUS cyclePort(FT_HANDLE handle) override;
    FT_STATUS close(FT_HANDLE handle) override;

private:
    struct Entry {
        std::uint16_t productId = 0;
        int bus = 0, address = 0;
        std::string description, serial;
        bool noAccess = false;
    };
    struct Open {
        ftdi_context* ctx = nullptr;
        int bus = 0, address = 0;
        std::string description, serial;
        bool gone = false;
        bool sync = false;
        std::uint32_t outstanding = 0;      // read-back bytes still in the chip
        std::deque<std::uint8_t> readback;  // drained and not yet taken by FT_Read
    };

    // The enumeration context, made when first needed; false when libusb cannot start.
    bool haveContext();
    // Opens the listed device into c (found again by product ID and location).
    // libftdi's result: 0 when opened, its negative error otherwise (-8: no permission).
    int openListed(ftdi_context* c, const Entry& e);
    Open* live(FT_HANDLE handle, FT_STATUS* status);
    FT_HANDLE handleAt(int bus, int address) const;
    // Moves read-back from the chip to o.readback until the chip holds at most keepAtMost.
    void drain(Open& o, std::uint32_t keepAtMost);
    // Whether this user may not open the device: libusb says so when asked to open it
    // (a device node without permission), also for a device whose strings could not
    // be read. Reported once per device (instrument events).
    bool refusedAccess(libusb_device* dev, int bus, int address);
    void reportNoPermission(int bus, int address);

    ftdi_context* ctx_ = nullptr;
    std::vector<Entry> snapshot_;
    std::map<std::uintptr_t, Open> handles_;
    std::uintptr_t nextHandle_ = 0x1000;
    std::set<std::pair<int, int>> reported_;
};
