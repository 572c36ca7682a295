// SPDX-License-Identifier: MIT
#include "bench/call_counter.h"

#include <cstring>

namespace bench {

namespace {
// The handle the counting-only device hands out: any value but null and none.
FT_HANDLE const kCountingHandle = reinterpret_cast<FT_HANDLE>(std::uintptr_t{0x4B});
}  // namespace

FT_STATUS CallCounter::createDeviceInfoList(std::uint32_t* numDevs) {
    ++counts_.lists;
    if (inner_) return inner_->createDeviceInfoList(numDevs);
    *numDevs = 1;
    return FT_OK;
}

FT_STATUS CallCounter::getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
    ++counts_.lists;
    if (inner_) return inner_->getDeviceInfoList(list, numDevs);
    if (*numDevs < 1) return FT_OK;
    list[0] = FT_DEVICE_LIST_INFO_NODE{};
    std::strncpy(list[0].Description, "KLYX_FS", FT_DESCRIPTION_SIZE - 1);
    std::strncpy(list[0].SerialNumber, "BENCH001", FT_SERIAL_SIZE - 1);
    *numDevs = 1;
    return FT_OK;
}

FT_STATUS CallCounter::open(int index, FT_HANDLE* handle) {
    ++counts_.other;
    if (inner_) return inner_->open(index, handle);
    *handle = kCountingHandle;
    return FT_OK;
}

FT_STATUS CallCounter::setBaudRate(FT_HANDLE handle, std::uint32_t baud) {
    ++counts_.other;
    return inner_ ? inner_->setBaudRate(handle, baud) : FT_OK;
}

FT_STATUS CallCounter::setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) {
    ++counts_.bitModes;
    return inner_ ? inner_->setBitMode(handle, mask, mode) : FT_OK;
}

FT_STATUS CallCounter::getBitMode(FT_HANDLE handle, std::uint8_t* pins) {
    ++counts_.pinReads;
    if (inner_) {
        const FT_STATUS status = inner_->getBitMode(handle, pins);
        if (recording_ && status == FT_OK) recorded_.push_back(*pins);
        return status;
    }
    *pins = replayed();
    return FT_OK;
}

std::uint8_t CallCounter::replayed() {
    if (replay_.empty()) return 0xFF;
    const std::uint8_t pins = replay_[next_];
    next_ = next_ + 1 == replay_.size() ? 0 : next_ + 1;
    return pins;
}

FT_STATUS CallCounter::read(FT_HANDLE handle, std::uint8_t* data, std::uint32_t count,
                            std::uint32_t* got) {
    ++counts_.reads;
    if (inner_) {
        const FT_STATUS status = inner_->read(handle, data, count, got);
        if (recording_) recorded_.insert(recorded_.end(), data, data + *got);
        return status;
    }
    for (std::uint32_t i = 0; i < count; ++i) data[i] = replayed();
    *got = count;
    return FT_OK;
}

FT_STATUS CallCounter::purge(FT_HANDLE handle, std::uint32_t mask) {
    ++counts_.reads;
    return inner_ ? inner_->purge(handle, mask) : FT_OK;
}

FT_STATUS CallCounter::write(FT_HANDLE handle, const std::uint8_t* data, std::uint32_t count,
                             std::uint32_t* written) {
    ++counts_.writes;
    counts_.writeBytes += count;
    if (inner_) return inner_->write(handle, data, count, written);
    *written = count;
    return FT_OK;
}

FT_STATUS CallCounter::cyclePort(FT_HANDLE handle) {
    ++counts_.other;
    return inner_ ? inner_->cyclePort(handle) : FT_OK;
}

FT_STATUS CallCounter::close(FT_HANDLE handle) {
    ++counts_.other;
    return inner_ ? inner_->close(handle) : FT_OK;
}

}  // namespace bench
