// SPDX-License-Identifier: MIT
#include "link/d2xx.h"

#include "link/ft_backend.h"

namespace {

// Null until setFtBackend is called. It is only stored and never deleted here.
FtBackend* g_backend = nullptr;

// Rejects the none handle and null before the backend sees them. Closed or gone handles are left
// for the backend to refuse.
bool usable(FT_HANDLE handle) { return g_backend && handle != FT_HANDLE_NONE && handle != nullptr; }

}  // namespace

// Name of an operation, for messages. "?" is returned for any value outside the enum.
const char* ftOpName(FtOp op) {
    switch (op) {
        case FtOp::CreateDeviceInfoList:
            return "FT_CreateDeviceInfoList";
        case FtOp::GetDeviceInfoList:
            return "FT_GetDeviceInfoList";
        case FtOp::Open:
            return "FT_Open";
        case FtOp::SetBaudRate:
            return "FT_SetBaudRate";
        case FtOp::SetBitMode:
            return "FT_SetBitMode";
        case FtOp::GetBitMode:
            return "FT_GetBitMode";
        case FtOp::Write:
            return "FT_Write";
        case FtOp::Read:
            return "FT_Read";
        case FtOp::Purge:
            return "FT_Purge";
        case FtOp::CyclePort:
            return "FT_CyclePort";
        case FtOp::Close:
            return "FT_Close";
    }
    return "?";
}

// Plain assignment: handles opened through an earlier backend are not closed here.
void setFtBackend(FtBackend* backend) { g_backend = backend; }
FtBackend* ftBackend() { return g_backend; }

FT_STATUS FT_CreateDeviceInfoList(std::uint32_t* numDevs) {
    // Parameters are checked before the backend, so a null numDevs gives FT_INVALID_PARAMETER even
    // with no backend installed.
    if (!numDevs) return FT_INVALID_PARAMETER;
    if (!g_backend) return FT_OTHER_ERROR;
    return g_backend->createDeviceInfoList(numDevs);
}

FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
    if (!list || !numDevs) return FT_INVALID_PARAMETER;
    if (!g_backend) return FT_OTHER_ERROR;
    return g_backend->getDeviceInfoList(list, numDevs);
}

FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    if (!handle || index < 0) return FT_INVALID_PARAMETER;
    // With no backend, opening reports FT_DEVICE_NOT_FOUND, not FT_OTHER_ERROR as the list calls
    // do.
    if (!g_backend) return FT_DEVICE_NOT_FOUND;
    return g_backend->open(index, handle);
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baud) {
    if (!usable(handle)) return FT_INVALID_HANDLE;
    return g_backend->setBaudRate(handle, baud);
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) {
    if (!usable(handle)) return FT_INVALID_HANDLE;
    return g_backend->setBitMode(handle, mask, mode);
}

FT_STATUS FT_GetBitMode(FT_HANDLE handle, std::uint8_t* pins) {
    // The handle is checked first, so a bad handle with null pins gives FT_INVALID_HANDLE.
    if (!usable(handle)) return FT_INVALID_HANDLE;
    if (!pins) return FT_INVALID_PARAMETER;
    return g_backend->getBitMode(handle, pins);
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) {
    if (!usable(handle)) return FT_INVALID_HANDLE;
    // A null buffer is accepted only with count 0; written must always be given.
    if ((!buffer && count) || !written) return FT_INVALID_PARAMETER;
    return g_backend->write(handle, static_cast<const std::uint8_t*>(buffer), count, written);
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* got) {
    if (!usable(handle)) return FT_INVALID_HANDLE;
    if ((!buffer && count) || !got) return FT_INVALID_PARAMETER;
    *got = 0;
    // got was zeroed before the call, so a backend that fails early still leaves 0 samples
    // reported.
    return g_backend->read(handle, static_cast<std::uint8_t*>(buffer), count, got);
}

FT_STATUS FT_Purge(FT_HANDLE handle, std::uint32_t mask) {
    if (!usable(handle)) return FT_INVALID_HANDLE;
    return g_backend->purge(handle, mask);
}

FT_STATUS FT_CyclePort(FT_HANDLE handle) {
    if (!usable(handle)) return FT_INVALID_HANDLE;
    return g_backend->cyclePort(handle);
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    // Closing the none or a null handle gives FT_INVALID_HANDLE without reaching the backend.
    if (!usable(handle)) return FT_INVALID_HANDLE;
    return g_backend->close(handle);
}
