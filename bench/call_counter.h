// SPDX-License-Identifier: MIT
#pragma once
// A backend that only counts library calls by kind, optionally passing them on
// to a real backend beneath. Alone it stands for an instrument that answers every
// call at once: one attached "KLYX_FS", every call succeeds, and the pins read
// high, or replay the levels an instrument gave for the same operation so that
// the program takes the same path as it did there.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/ft_backend.h"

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

class CallCounter : public FtBackend {
public:
    // inner nullptr: the counting-only device.
    explicit CallCounter(FtBackend* inner = nullptr) : inner_(inner) {}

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
    void replayPins(std::vector<std::uint8_t> levels) {
        replay_ = std::move(levels);
        next_ = 0;
    }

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
    std::uint8_t replayed();

    FtBackend* inner_;
    CallCounts counts_;
    bool recording_ = false;
    std::vector<std::uint8_t> recorded_;
    std::vector<std::uint8_t> replay_;
    std::size_t next_ = 0;
};

}  // namespace bench
