// SPDX-License-Identifier: MIT
#pragma once
// The simulated USB side: a list of attached FTDI devices (the instrument and
// any others), real handle bookkeeping, plug and unplug at any moment, and
// library calls that can be made to fail. A device's port calls go to its
// sim::Port; a device without one accepts writes and reads all pins high.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/ft_backend.h"
#include "sim/port.h"

namespace sim {

struct SimDevice {
    std::string description;
    std::string serial;
    std::uint32_t type = 5;         // FT232R
    std::uint32_t id = 0x04036001;  // vendor << 16 | product
    Port* port = nullptr;           // not owned
};

class SimBackend : public FtBackend {
public:
    // Replaces the attached devices; handles on the old ones are gone.
    void setDevices(const std::vector<SimDevice>& devices);
    // Attaches one more device at the end of the list (plugging it in).
    void plug(const SimDevice& device);
    // Removes every attached device with this serial number; its handles are gone.
    void unplug(const std::string& serial);
    bool attached(const std::string& serial) const;
    std::vector<SimDevice> devices() const;

    // Handles opened and not yet closed, gone ones included.
    int openHandleCount() const { return static_cast<int>(handles_.size()); }
    // Serial number of the device behind an open handle ("" when none).
    std::string serialOf(FT_HANDLE handle) const;
    bool isOpen(const std::string& serial) const;
    std::uint32_t baudRate(FT_HANDLE handle) const;
    int cycleCount() const { return cycles_; }

    // Every call of this operation fails with FT_IO_ERROR and does nothing.
    void setFailing(FtOp op, bool failing);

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
    struct Attached {
        std::uint64_t key;  // unique per plug-in; a replugged device gets a new one
        SimDevice device;
    };
    struct Handle {
        std::uint64_t key;
        std::uint32_t baud = 0;
    };
    const Attached* findAttached(std::uint64_t key) const;
    // The attached device behind a live handle, or nullptr (closed, unknown or gone).
    const Attached* live(FT_HANDLE handle, FT_STATUS* status) const;
    FT_HANDLE handleOf(std::uint64_t key) const;
    bool failing(FtOp op) const { return failing_.count(op) != 0; }

    std::vector<Attached> attached_;
    std::vector<std::uint64_t> snapshot_;
    std::map<std::uintptr_t, Handle> handles_;
    std::set<FtOp> failing_;
    std::uint64_t nextKey_ = 1;
    std::uintptr_t nextHandle_ = 0x1000;
    int cycles_ = 0;
};

}  // namespace sim
