// SPDX-License-Identifier: MIT
#include "bench/call_counter.h"

#include <cstring>
#include <iterator>

namespace bench {

namespace {
// The handle the counting-only device hands out: any value but null and none.
FT_HANDLE const kCountingHandle = reinterpret_cast<FT_HANDLE>(std::uintptr_t{0x4B});
}  // namespace

// Always one device, whatever is really attached.
FT_STATUS AnsweringDevice::createDeviceInfoList(std::uint32_t* numDevs) {
    *numDevs = 1;
    return FT_OK;
}

FT_STATUS AnsweringDevice::getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list,
                                             std::uint32_t* numDevs) {
    // With room for no entry, the list and *numDevs are left as they are.
    if (*numDevs < 1) return FT_OK;
    list[0] = FT_DEVICE_LIST_INFO_NODE{};
    // The entry is zeroed first and at most size - 1 bytes are copied, so both strings stay
    // null-terminated.
    std::strncpy(list[0].Description, "KLYX_FS", FT_DESCRIPTION_SIZE - 1);
    std::strncpy(list[0].SerialNumber, "BENCH001", FT_SERIAL_SIZE - 1);
    *numDevs = 1;
    return FT_OK;
}

// Any index opens, giving the same fixed non-null handle.
FT_STATUS AnsweringDevice::open(int /*index*/, FT_HANDLE* handle) {
    *handle = kCountingHandle;
    return FT_OK;
}

// A pin read takes the next replayed level, or 0xFF, all pins high, when no levels were given.
FT_STATUS AnsweringDevice::getBitMode(FT_HANDLE /*handle*/, std::uint8_t* pins) {
    *pins = replayed();
    return FT_OK;
}

FT_STATUS AnsweringDevice::write(FT_HANDLE /*handle*/, const std::uint8_t* /*data*/,
                                 std::uint32_t count, std::uint32_t* written) {
    *written = count;
    return FT_OK;
}

FT_STATUS AnsweringDevice::read(FT_HANDLE /*handle*/, std::uint8_t* data, std::uint32_t count,
                                std::uint32_t* got) {
    // Each byte read takes its own turn in the replay, so a read of 3 bytes uses three levels.
    for (std::uint32_t i = 0; i < count; ++i) data[i] = replayed();
    *got = count;
    return FT_OK;
}

std::uint8_t AnsweringDevice::replayed() {
    if (replay_.empty()) return 0xFF;
    const std::uint8_t pins = replay_[next_];
    // The levels repeat: with {1, 2, 3} the calls give 1, 2, 3, 1, 2 and so on.
    next_ = next_ + 1 == replay_.size() ? 0 : next_ + 1;
    return pins;
}

// Adds one to the count for this kind of call and always returns false, leaving status untouched.
bool CallCounter::stop(FtOp op, FT_STATUS* /*status*/) {
    // The count each kind of call adds to, in FtOp order.
    static constexpr std::uint64_t CallCounts::*kCountOf[] = {
        &CallCounts::lists,    &CallCounts::lists,    &CallCounts::other,  &CallCounts::other,
        &CallCounts::bitModes, &CallCounts::pinReads, &CallCounts::writes, &CallCounts::reads,
        &CallCounts::reads,    &CallCounts::other,    &CallCounts::other};
    // The table is indexed by FtOp, so it must hold one entry for each value up to FtOp::Close;
    // otherwise this fails to compile.
    static_assert(std::size(kCountOf) == static_cast<std::size_t>(FtOp::Close) + 1,
                  "one count per kind of call");
    ++(counts_.*kCountOf[static_cast<std::size_t>(op)]);
    return false;
}

FT_STATUS CallCounter::getBitMode(FT_HANDLE handle, std::uint8_t* pins) {
    const FT_STATUS status = FtForwarder::getBitMode(handle, pins);
    // Only a successful pin read is recorded.
    if (recording_ && status == FT_OK) recorded_.push_back(*pins);
    return status;
}

FT_STATUS CallCounter::read(FT_HANDLE handle, std::uint8_t* data, std::uint32_t count,
                            std::uint32_t* got) {
    const FT_STATUS status = FtForwarder::read(handle, data, count, got);
    // Keeps the *got bytes the read reported, in order after the pin levels already recorded.
    if (recording_) recorded_.insert(recorded_.end(), data, data + *got);
    return status;
}

FT_STATUS CallCounter::write(FT_HANDLE handle, const std::uint8_t* data, std::uint32_t count,
                             std::uint32_t* written) {
    // The bytes asked for are added before forwarding, so they count even when the write fails.
    counts_.writeBytes += count;
    return FtForwarder::write(handle, data, count, written);
}

}  // namespace bench
