// SPDX-License-Identifier: MIT
#pragma once
// Our own D2XX-style USB layer: the operations the program needs on the
// instrument's FTDI chip. Each call forwards to the backend chosen at start
// (link/ft_backend.h): libftdi1 for a real instrument, or the simulated one.
//
// Status 0 is success. A call on the none handle (FT_HANDLE_NONE), a null
// handle, a closed handle, or one whose device has gone returns non-zero and
// does nothing else. With no backend installed every call fails.
#include <cstdint>

using FT_HANDLE = void*;
using FT_STATUS = std::uint32_t;

// The "no device" value of a handle: all bits set.
inline const FT_HANDLE FT_HANDLE_NONE = reinterpret_cast<FT_HANDLE>(~std::uintptr_t{0});

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_OTHER_ERROR = 18,
};

// Bit-bang modes for FT_SetBitMode.
constexpr std::uint8_t FT_BITMODE_RESET = 0x00;
constexpr std::uint8_t FT_BITMODE_ASYNC_BITBANG = 0x01;
constexpr std::uint8_t FT_BITMODE_SYNC_BITBANG = 0x04;

// What FT_Purge empties.
constexpr std::uint32_t FT_PURGE_RX = 0x01;

constexpr int FT_DESCRIPTION_SIZE = 64;
constexpr int FT_SERIAL_SIZE = 16;

// Flags of a list record.
constexpr std::uint32_t FT_FLAGS_OPENED = 0x01;
// Ours, beyond the driver's: the device is there but this user may not open it (no
// permission on its device node), so its description and serial number are unknown.
constexpr std::uint32_t FT_FLAGS_NO_ACCESS = 0x100;

// One attached FTDI device. Description and serial number are NUL-terminated
// when they are shorter than their field. ftHandle is this process's open
// handle on the device, or null when the process has not opened it.
struct FT_DEVICE_LIST_INFO_NODE {
    std::uint32_t Flags;
    std::uint32_t Type;
    std::uint32_t ID;     // vendor ID << 16 | product ID
    std::uint32_t LocId;  // bus << 8 | device address
    char SerialNumber[FT_SERIAL_SIZE];
    char Description[FT_DESCRIPTION_SIZE];
    FT_HANDLE ftHandle;
};

// Builds a fresh snapshot of the attached FTDI devices; *numDevs is their number.
FT_STATUS FT_CreateDeviceInfoList(std::uint32_t* numDevs);

// Copies the snapshot into list, in the snapshot's index order.
// *numDevs is in/out: on entry the capacity of list in records, on return the
// number of records written, never more than that capacity. Devices beyond the
// capacity are left out; callers scan exactly the returned count.
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs);

// Opens the device at a snapshot index.
FT_STATUS FT_Open(int index, FT_HANDLE* handle);
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baud);
// mask: bit n set makes pin n an output; mode: one of FT_BITMODE_*.
FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode);
// The instantaneous levels of the eight pins; left unchanged when the call fails.
FT_STATUS FT_GetBitMode(FT_HANDLE handle, std::uint8_t* pins);
FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, std::uint32_t count,
                   std::uint32_t* written);
// Synchronous bit-bang read-back: the pin sample of each byte written, oldest first.
// *got is the number of samples copied (fewer than count when the chip gave no more).
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* got);
// Empties the chip-to-host side (FT_PURGE_RX): read-back nobody will take.
FT_STATUS FT_Purge(FT_HANDLE handle, std::uint32_t mask);
// Re-enumerates the device; the handle is gone afterwards.
FT_STATUS FT_CyclePort(FT_HANDLE handle);
// Releases the handle. A gone device's handle is released too, with a non-zero status.
FT_STATUS FT_Close(FT_HANDLE handle);
