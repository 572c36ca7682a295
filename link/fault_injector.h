// SPDX-License-Identifier: MIT
#pragma once
// Test decorator: counts the calls passing through (the first is call 1) and
// makes chosen ones fail, or unplugs the device just before a chosen call.
// A failed call does nothing and returns the chosen status.
#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "link/ft_backend.h"

class FtFaultInjector : public FtBackend {
public:
    explicit FtFaultInjector(FtBackend& inner) : inner_(inner) {}

    void failCall(std::uint64_t n, FT_STATUS status = FT_IO_ERROR) { failAt_[n] = status; }
    // Every call of this operation fails (until cleared).
    void failOp(FtOp op, bool fail = true);
    // Runs unplug (e.g. removing the simulated instrument) right before call n.
    void unplugAt(std::uint64_t n, std::function<void()> unplug);
    std::uint64_t calls() const { return calls_; }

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
    // Counts the call; true (with *status set) when it is to fail.
    bool fails(FtOp op, FT_STATUS* status);

    FtBackend& inner_;
    std::uint64_t calls_ = 0;
    std::map<std::uint64_t, FT_STATUS> failAt_;
    std::set<FtOp> failOps_;
    std::map<std::uint64_t, std::function<void()>> unplugAt_;
};
