// SPDX-License-Identifier: MIT
#pragma once
// A decorator that counts library calls by kind on their way to a real backend,
// or alone to a device that answers every call at once: one attached "KLYX_FS",
// every call succeeds, and the pins read high, or replay the levels an instrument
// gave for the same operation so that the program takes the same path as it did there.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "link/ft_forwarder.h"

namespace bench {

struct CallCounts {
    std::uint64_t bitModes = 0;    // FT_SetBitMode
    std::uint64_t pinReads = 0;    // FT_GetBitMode
    std::uint64_t writes = 0;      // FT_Write
    std::uint64_t writeBytes = 0;  // bytes passed to FT_Write
    std::uint64_t reads = 0;       // FT_Read, FT_Purge
    std::uint64_t lists = 0;       // FT_CreateDeviceInfoList, FT_GetDeviceInfoList
    std::uint64_t other = 0;       // open, baud rate, cycle, close

    // The calls that are USB round trips on a real instrument.
    std::uint64_t busCalls() const { return bitModes + pinReads + writes + reads; }
    bool operator==(const CallCounts& o) const {
        return bitModes == o.bitModes && pinReads == o.pinReads && writes == o.writes &&
               reads == o.reads && writeBytes == o.writeBytes && lists == o.lists &&
               other == o.other;
    }
    bool operator!=(const CallCounts& o) const { return !(*this == o); }
};

// Stands for an instrument that answers every call at once: one attached "KLYX_FS",
// every call succeeds, and the pins read high, or replay the levels given.
class AnsweringDevice : public FtBackend {
public:
    void replayPins(std::vector<std::uint8_t> levels) {
        replay_ = std::move(levels);
        next_ = 0;
    }

    FT_STATUS createDeviceInfoList(std::uint32_t* numDevs) override;
    FT_STATUS getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) override;
    FT_STATUS open(int index, FT_HANDLE* handle) override;
    FT_STATUS setBaudRate(FT_HANDLE, std::uint32_t) override { return FT_OK; }
    FT_STATUS setBitMode(FT_HANDLE, std::uint8_t, std::uint8_t) override { return FT_OK; }
    FT_STATUS getBitMode(FT_HANDLE handle, std::uint8_t* pins) override;
    FT_STATUS write(FT_HANDLE handle, const std::uint8_t* data, std::uint32_t count,
                    std::uint32_t* written) override;
    FT_STATUS read(FT_HANDLE handle, std::uint8_t* data, std::uint32_t count,
                   std::uint32_t* got) override;
    FT_STATUS purge(FT_HANDLE, std::uint32_t) override { return FT_OK; }
    FT_STATUS cyclePort(FT_HANDLE) override { return FT_OK; }
    FT_STATUS close(FT_HANDLE) override { return FT_OK; }

private:
    std::uint8_t replayed();

    std::vector<std::uint8_t> replay_;
    std::size_t next_ = 0;
};

namespace detail {
// Holds the answering device, so that it is built before the counter forwards to it.
struct OwnDevice {
    AnsweringDevice device;
};
}  // namespace detail

class CallCounter : private detail::OwnDevice, public FtForwarder {
public:
    // inner nullptr: the counting-only device (an AnsweringDevice of its own).
    explicit CallCounter(FtBackend* inner = nullptr)
        : FtForwarder(inner ? *inner : static_cast<FtBackend&>(device)) {}

    const CallCounts& counts() const { return counts_; }
    void clear() { counts_ = CallCounts{}; }

    // Keeps the levels of every successful pin read and read-back sample from now on
    // (cleared first).
    void recordPins() {
        recorded_.clear();
        recording_ = true;
    }
    const std::vector<std::uint8_t>& recordedPins() const { return recorded_; }
    // Counting-only device: pin reads and read-back give these levels in turn, over and over.
    void replayPins(std::vector<std::uint8_t> levels) { device.replayPins(std::move(levels)); }

    FT_STATUS getBitMode(FT_HANDLE handle, std::uint8_t* pins) override;
    FT_STATUS write(FT_HANDLE handle, const std::uint8_t* data, std::uint32_t count,
                    std::uint32_t* written) override;
    FT_STATUS read(FT_HANDLE handle, std::uint8_t* data, std::uint32_t count,
                   std::uint32_t* got) override;

protected:
    bool stop(FtOp op, FT_STATUS* status) override;

private:
    CallCounts counts_;
    bool recording_ = false;
    std::vector<std::uint8_t> recorded_;
};

}  // namespace bench
