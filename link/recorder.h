// SPDX-License-Identifier: MIT
#pragma once
// Test decorator: passes every call to the backend beneath and records it with
// its arguments and result (so it overrides every call).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/ft_forwarder.h"

struct FtCall {
    explicit FtCall(FtOp o, FT_HANDLE h = nullptr) : op(o), handle(h) {}
    FtOp op;
    FT_HANDLE handle = nullptr;  // the handle passed (Open: the handle returned)
    int index = -1;              // Open
    std::uint32_t value =
        0;  // SetBaudRate: baud; list calls: the count returned; Read: asked; Purge: mask
    std::uint8_t mask = 0;           // SetBitMode
    std::uint8_t mode = 0;           // SetBitMode
    std::uint8_t pins = 0;           // GetBitMode: the byte read (on success)
    std::vector<std::uint8_t> data;  // Write: the bytes; Read: the samples returned
    FT_STATUS status = FT_OK;
};

class FtRecorder : public FtForwarder {
public:
    explicit FtRecorder(FtBackend& inner) : FtForwarder(inner) {}

    const std::vector<FtCall>& calls() const { return calls_; }
    void clear() { calls_.clear(); }
    std::size_t count(FtOp op) const;
    // The bytes of every successful FT_Write, in order.
    std::vector<std::uint8_t> written() const;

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
    FT_STATUS add(FtCall call) {
        calls_.push_back(std::move(call));
        return calls_.back().status;
    }
    std::vector<FtCall> calls_;
};
