// SPDX-License-Identifier: MIT
#include "link/recorder.h"

#include <algorithm>

// The scan covers every recorded call, failed ones included.
std::size_t FtRecorder::count(FtOp op) const {
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [op](const FtCall& c) { return c.op == op; }));
}

// The bytes of a failed write are left out, though the write itself is still recorded.
std::vector<std::uint8_t> FtRecorder::written() const {
    std::vector<std::uint8_t> out;
    for (const FtCall& c : calls_)
        if (c.op == FtOp::Write && c.status == FT_OK)
            out.insert(out.end(), c.data.begin(), c.data.end());
    return out;
}

// The count is recorded from *numDevs whatever status the inner call returned.
FT_STATUS FtRecorder::createDeviceInfoList(std::uint32_t* numDevs) {
    FtCall c(FtOp::CreateDeviceInfoList);
    c.status = inner().createDeviceInfoList(numDevs);
    c.value = *numDevs;
    return add(c);
}

FT_STATUS FtRecorder::getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
    FtCall c(FtOp::GetDeviceInfoList);
    c.status = inner().getDeviceInfoList(list, numDevs);
    c.value = *numDevs;
    return add(c);
}

// The handle is recorded only on success; otherwise the call keeps the constructor's nullptr.
FT_STATUS FtRecorder::open(int index, FT_HANDLE* handle) {
    FtCall c(FtOp::Open);
    c.index = index;
    c.status = inner().open(index, handle);
    if (c.status == FT_OK) c.handle = *handle;
    return add(c);
}

FT_STATUS FtRecorder::setBaudRate(FT_HANDLE handle, std::uint32_t baud) {
    FtCall c(FtOp::SetBaudRate, handle);
    c.value = baud;
    c.status = inner().setBaudRate(handle, baud);
    return add(c);
}

FT_STATUS FtRecorder::setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) {
    FtCall c(FtOp::SetBitMode, handle);
    c.mask = mask;
    c.mode = mode;
    c.status = inner().setBitMode(handle, mask, mode);
    return add(c);
}

// On failure pins stays 0, so a recorded 0 is meaningful only with FT_OK.
FT_STATUS FtRecorder::getBitMode(FT_HANDLE handle, std::uint8_t* pins) {
    FtCall c(FtOp::GetBitMode, handle);
    c.status = inner().getBitMode(handle, pins);
    if (c.status == FT_OK) c.pins = *pins;
    return add(c);
}

// The bytes are copied before the inner call, so a failed write still shows what was attempted.
FT_STATUS FtRecorder::write(FT_HANDLE handle, const std::uint8_t* data, std::uint32_t count,
                            std::uint32_t* written) {
    FtCall c(FtOp::Write, handle);
    c.data.assign(data, data + count);
    c.status = inner().write(handle, data, count, written);
    return add(c);
}

// value holds the count asked for, and data holds only the *got bytes that came back.
FT_STATUS FtRecorder::read(FT_HANDLE handle, std::uint8_t* data, std::uint32_t count,
                           std::uint32_t* got) {
    FtCall c(FtOp::Read, handle);
    c.value = count;
    c.status = inner().read(handle, data, count, got);
    c.data.assign(data, data + *got);
    return add(c);
}

FT_STATUS FtRecorder::purge(FT_HANDLE handle, std::uint32_t mask) {
    FtCall c(FtOp::Purge, handle);
    c.value = mask;
    c.status = inner().purge(handle, mask);
    return add(c);
}

FT_STATUS FtRecorder::cyclePort(FT_HANDLE handle) {
    FtCall c(FtOp::CyclePort, handle);
    c.status = inner().cyclePort(handle);
    return add(c);
}

// The handle is recorded as passed, even if the close fails.
FT_STATUS FtRecorder::close(FT_HANDLE handle) {
    FtCall c(FtOp::Close, handle);
    c.status = inner().close(handle);
    return add(c);
}
