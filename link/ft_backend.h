// SPDX-License-Identifier: MIT
#pragma once
// What lies beneath the D2XX-style functions: one backend, chosen once at start
// (libftdi1 for a real instrument, the simulated instrument, or a test decorator
// around either). The d2xx layer has already refused the none and null handles
// and null pointers before a call reaches a backend.
#include <cstdint>

#include "link/d2xx.h"

enum class FtOp {
    CreateDeviceInfoList,
    GetDeviceInfoList,
    Open,
    SetBaudRate,
    SetBitMode,
    GetBitMode,
    Write,
    Read,
    Purge,
    CyclePort,
    Close,
};

const char* ftOpName(FtOp op);

class FtBackend {
public:
    virtual ~FtBackend() = default;
    virtual FT_STATUS createDeviceInfoList(std::uint32_t* numDevs) = 0;
    // *numDevs in: capacity of list; out: records written (see link/d2xx.h).
    virtual FT_STATUS getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) = 0;
    virtual FT_STATUS open(int index, FT_HANDLE* handle) = 0;
    virtual FT_STATUS setBaudRate(FT_HANDLE handle, std::uint32_t baud) = 0;
    virtual FT_STATUS setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) = 0;
    virtual FT_STATUS getBitMode(FT_HANDLE handle, std::uint8_t* pins) = 0;
    virtual FT_STATUS write(FT_HANDLE handle, const std::uint8_t* data, std::uint32_t count,
                            std::uint32_t* written) = 0;
    virtual FT_STATUS read(FT_HANDLE handle, std::uint8_t* data, std::uint32_t count,
                           std::uint32_t* got) = 0;
    virtual FT_STATUS purge(FT_HANDLE handle, std::uint32_t mask) = 0;
    virtual FT_STATUS cyclePort(FT_HANDLE handle) = 0;
    virtual FT_STATUS close(FT_HANDLE handle) = 0;
};

// The backend in use; nullptr (the start value) makes every call fail.
void setFtBackend(FtBackend* backend);
FtBackend* ftBackend();
