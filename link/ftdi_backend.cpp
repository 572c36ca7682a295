// SPDX-License-Identifier: MIT
#include "link/ftdi_backend.h"

#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ftdi.h>

#include "base/instrument_events.h"

namespace {

// One millisecond is the smallest latency the chip accepts, set on every opened device in open().
constexpr unsigned char kLatencyMs = 1;  // read-back arrives as soon as the chip has it
// Bounds drain(): each attempt is one ftdi_read_data call, and after 200 of them any read-back
// still counted is written off.
constexpr int kDrainAttempts = 200;
// A positive start value, so it cannot be mistaken for 0 (opened) or a libftdi error; the search
// loop keeps going only while it stands.
constexpr int kNotOnBus = 1;       // openListed: the listed device is not found again
constexpr int kNoPermission = -8;  // ftdi_usb_open_dev: libusb_open refused for permission

// Zero-fills first, so a shorter text ends in NUL; a longer one is cut at size with no NUL, e.g. a
// 20-character serial into a 16-byte field copies 16 bytes.
void copyField(char* dst, std::size_t size, const std::string& src) {
    std::memset(dst, 0, size);
    std::memcpy(dst, src.data(), std::min(size, src.size()));
}

// Handles are the integers open() hands out, cast to pointers; this turns one back into the key of
// handles_.
std::uintptr_t key(FT_HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

FtdiBackend::FtdiBackend() = default;

// Each opened device's context is closed and freed before the enumeration context goes.
FtdiBackend::~FtdiBackend() {
    for (auto& [h, o] : handles_) {
        ftdi_usb_close(o.ctx);
        ftdi_free(o.ctx);
    }
    handles_.clear();
    if (ctx_) ftdi_free(ctx_);
}

bool FtdiBackend::haveContext() {
    // Made lazily, because close() frees ctx_ once nothing is open and the next listing or opening
    // must make it again.
    if (!ctx_) ctx_ = ftdi_new();
    return ctx_ != nullptr;
}

int FtdiBackend::openListed(ftdi_context* c, const Entry& e) {
    ftdi_device_list* list = nullptr;
    int result = kNotOnBus;
    // Searches with the enumeration context and picks the device by bus and address, since the
    // product ID alone cannot tell two identical chips apart; min(..., 0) folds any non-negative
    // libftdi result to 0.
    if (ftdi_usb_find_all(ctx_, &list, kVendorId, e.productId) >= 0) {
        for (ftdi_device_list* d = list; d && result == kNotOnBus; d = d->next)
            if (libusb_get_bus_number(d->dev) == e.bus &&
                libusb_get_device_address(d->dev) == e.address)
                result = std::min(ftdi_usb_open_dev(c, d->dev), 0);
    }
    ftdi_list_free(&list);
    return result;
}

// Skips handles marked gone, so a cycled device found again at its old location does not count as
// held.
FT_HANDLE FtdiBackend::handleAt(int bus, int address) const {
    for (const auto& [h, o] : handles_)
        if (!o.gone && o.bus == bus && o.address == address) return reinterpret_cast<FT_HANDLE>(h);
    return nullptr;
}

// Only LIBUSB_ERROR_ACCESS counts as refused; a probe that opens is closed at once, and any other
// failure returns false.
bool FtdiBackend::refusedAccess(libusb_device* dev, int bus, int address) {
    libusb_device_handle* h = nullptr;
    const int opened = libusb_open(dev, &h);
    if (opened == 0) libusb_close(h);
    if (opened != LIBUSB_ERROR_ACCESS) return false;
    reportNoPermission(bus, address);
    return true;
}

void FtdiBackend::reportNoPermission(int bus, int address) {
    // insert's second is false when this bus and address were reported already. Bus 1, address 5
    // gives "/dev/bus/usb/001/005".
    if (!reported_.insert({bus, address}).second) return;
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", bus, address);
    base::instrumentEvents().deviceNotPermitted(path);
}

FT_STATUS FtdiBackend::createDeviceInfoList(std::uint32_t* numDevs) {
    if (!haveContext()) return FT_OTHER_ERROR;
    // Rebuilt on every call; the indices open() takes are positions in it, ordered by kProductIds
    // and then by libftdi's order.
    snapshot_.clear();
    for (std::uint16_t pid : kProductIds) {
        ftdi_device_list* list = nullptr;
        // A failed search for one product ID drops only that ID from the listing.
        if (ftdi_usb_find_all(ctx_, &list, kVendorId, pid) < 0) {
            ftdi_list_free(&list);
            continue;
        }
        for (ftdi_device_list* d = list; d; d = d->next) {
            Entry e;
            e.productId = pid;
            e.bus = libusb_get_bus_number(d->dev);
            e.address = libusb_get_device_address(d->dev);
            const FT_HANDLE mine = handleAt(e.bus, e.address);
            if (mine) {
                // Ours and in bit-bang use: the strings read at opening stand.
                const Open& o = handles_.at(key(mine));
                e.description = o.description;
                e.serial = o.serial;
            } else {
                // On failure the buffers stay zeroed, so the entry gets empty strings; strnlen
                // stops at the buffer end even without a NUL.
                char desc[FT_DESCRIPTION_SIZE] = {}, serial[FT_SERIAL_SIZE + 1] = {};
                if (ftdi_usb_get_strings2(ctx_, d->dev, nullptr, 0, desc, sizeof desc, serial,
                                          sizeof serial) < 0)
                    e.noAccess = refusedAccess(d->dev, e.bus, e.address);
                e.description.assign(desc, strnlen(desc, sizeof desc));
                e.serial.assign(serial, strnlen(serial, sizeof serial));
            }
            snapshot_.push_back(std::move(e));
        }
        ftdi_list_free(&list);
    }
    *numDevs = static_cast<std::uint32_t>(snapshot_.size());
    return FT_OK;
}

FT_STATUS FtdiBackend::getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
    // Copies no more than the caller's capacity: capacity 10 with 12 listed writes 10 records and
    // reports 10.
    const std::size_t n = std::min<std::size_t>(*numDevs, snapshot_.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Entry& e = snapshot_[i];
        FT_DEVICE_LIST_INFO_NODE& rec = list[i];
        rec = FT_DEVICE_LIST_INFO_NODE{};
        // Vendor ID in the upper 16 bits, product ID in the lower; LocId is bus shifted by 8 or'd
        // with the address, so bus 2, address 7 gives 0x0207.
        rec.ID = (std::uint32_t{kVendorId} << 16) | e.productId;
        rec.LocId = static_cast<std::uint32_t>((e.bus << 8) | e.address);
        copyField(rec.SerialNumber, sizeof rec.SerialNumber, e.serial);
        copyField(rec.Description, sizeof rec.Description, e.description);
        // Taken from the live handles, not the snapshot, so openings and closings since the
        // listing show.
        rec.ftHandle = handleAt(e.bus, e.address);
        if (rec.ftHandle) rec.Flags |= FT_FLAGS_OPENED;
        if (e.noAccess) rec.Flags |= FT_FLAGS_NO_ACCESS;
    }
    *numDevs = static_cast<std::uint32_t>(n);
    return FT_OK;
}

FT_STATUS FtdiBackend::open(int index, FT_HANDLE* handle) {
    // The index refers to the last createDeviceInfoList; nothing here checks that the device is
    // still on the bus.
    if (index < 0 || static_cast<std::size_t>(index) >= snapshot_.size())
        return FT_DEVICE_NOT_FOUND;
    if (!haveContext()) return FT_OTHER_ERROR;
    const Entry& e = snapshot_[static_cast<std::size_t>(index)];
    // A device this backend already holds cannot be opened a second time.
    if (handleAt(e.bus, e.address)) return FT_DEVICE_NOT_OPENED;
    // Each opened device gets a context of its own, apart from ctx_, which closing frees
    // separately.
    ftdi_context* c = ftdi_new();
    if (!c) return FT_INSUFFICIENT_RESOURCES;
    if (const int error = openListed(c, e); error < 0) {
        if (error == kNoPermission) reportNoPermission(e.bus, e.address);
        ftdi_free(c);
        return FT_DEVICE_NOT_OPENED;
    }
    ftdi_set_latency_timer(c, kLatencyMs);
    Open o;
    o.ctx = c;
    o.bus = e.bus;
    o.address = e.address;
    o.description = e.description;
    o.serial = e.serial;
    // Handles count up from 0x1000 in steps of 0x10 and are never reused, so a closed handle's
    // value finds nothing instead of another device.
    const std::uintptr_t h = nextHandle_;
    nextHandle_ += 0x10;
    handles_[h] = o;
    *handle = reinterpret_cast<FT_HANDLE>(h);
    return FT_OK;
}

// Sets *status in every case: unknown handle, a handle gone after cyclePort, or FT_OK with the
// entry.
FtdiBackend::Open* FtdiBackend::live(FT_HANDLE handle, FT_STATUS* status) {
    const auto it = handles_.find(key(handle));
    if (it == handles_.end()) {
        *status = FT_INVALID_HANDLE;
        return nullptr;
    }
    if (it->second.gone) {
        *status = FT_DEVICE_NOT_FOUND;
        return nullptr;
    }
    *status = FT_OK;
    return &it->second;
}

FT_STATUS FtdiBackend::setBaudRate(FT_HANDLE handle, std::uint32_t baud) {
    FT_STATUS st = FT_OK;
    Open* o = live(handle, &st);
    if (!o) return st;
    // Must come before bit-bang is switched on: libftdi scales the rate by four in bit-bang.
    return ftdi_set_baudrate(o->ctx, static_cast<int>(baud)) < 0 ? FT_INVALID_BAUD_RATE : FT_OK;
}

FT_STATUS FtdiBackend::setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) {
    FT_STATUS st = FT_OK;
    Open* o = live(handle, &st);
    if (!o) return st;
    // On failure sync keeps its previous value.
    if (ftdi_set_bitmode(o->ctx, mask, mode) < 0) return FT_IO_ERROR;
    // No purge here: bytes written before may still be on their way to the pins, and
    // a purge of the host-to-chip side would drop them. Read-back left from before
    // is the caller's to purge (FT_Purge) when it starts reading.
    o->sync = mode == FT_BITMODE_SYNC_BITBANG;
    return FT_OK;
}

FT_STATUS FtdiBackend::getBitMode(FT_HANDLE handle, std::uint8_t* pins) {
    FT_STATUS st = FT_OK;
    Open* o = live(handle, &st);
    if (!o) return st;
    unsigned char p = 0;
    if (ftdi_read_pins(o->ctx, &p) < 0) return FT_IO_ERROR;
    *pins = p;
    return FT_OK;
}

void FtdiBackend::drain(Open& o, std::uint32_t keepAtMost) {
    // Sized to the most read-back the chip can hold, so one read can take it all.
    unsigned char buf[kMaxOutstanding];
    for (int attempt = 0; o.outstanding > keepAtMost && attempt < kDrainAttempts; ++attempt) {
        const int want = static_cast<int>(std::min<std::uint32_t>(o.outstanding, sizeof buf));
        const int got = ftdi_read_data(o.ctx, buf, want);
        if (got < 0) break;
        // The min keeps outstanding from wrapping below zero if the chip returns more than was
        // counted.
        o.outstanding -= std::min<std::uint32_t>(o.outstanding, static_cast<std::uint32_t>(got));
        o.readback.insert(o.readback.end(), buf, buf + got);
        while (o.readback.size() > kHostReadback) o.readback.pop_front();
    }
    // A chip that never answers has nothing queued we could wait for.
    if (o.outstanding > keepAtMost) o.outstanding = 0;
}

FT_STATUS FtdiBackend::write(FT_HANDLE handle, const std::uint8_t* data, std::uint32_t count,
                             std::uint32_t* written) {
    *written = 0;
    FT_STATUS st = FT_OK;
    Open* o = live(handle, &st);
    if (!o) return st;
    // Outside synchronous mode there is no read-back to track: one write, and a short one still
    // returns FT_OK with the count sent.
    if (!o->sync) {
        const int n = ftdi_write_data(o->ctx, data, static_cast<int>(count));
        if (n < 0) return FT_IO_ERROR;
        *written = static_cast<std::uint32_t>(n);
        return FT_OK;
    }
    while (*written < count) {
        const std::uint32_t chunk = std::min(kWriteChunk, count - *written);
        // Draining to 128 minus the chunk keeps the chip's queue from overflowing: a full chunk of
        // 128 drains to 0, a last chunk of 40 drains to 88.
        drain(*o, kMaxOutstanding - chunk);
        const int n = ftdi_write_data(o->ctx, data + *written, static_cast<int>(chunk));
        if (n < 0) return FT_IO_ERROR;
        *written += static_cast<std::uint32_t>(n);
        o->outstanding += static_cast<std::uint32_t>(n);
        // A short write ends the call; *written and outstanding already count the bytes that went.
        if (static_cast<std::uint32_t>(n) < chunk) return FT_IO_ERROR;
    }
    return FT_OK;
}

FT_STATUS FtdiBackend::read(FT_HANDLE handle, std::uint8_t* data, std::uint32_t count,
                            std::uint32_t* got) {
    *got = 0;
    FT_STATUS st = FT_OK;
    Open* o = live(handle, &st);
    if (!o) return st;
    // Drains only what is missing: with 10 queued, 50 asked and 100 outstanding, it drains until
    // 60 remain. Fewer than count may be returned with FT_OK.
    if (o->readback.size() < count) {
        const auto missing = static_cast<std::uint32_t>(count - o->readback.size());
        drain(*o, o->outstanding > missing ? o->outstanding - missing : 0);
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, o->readback.size()));
    std::copy_n(o->readback.begin(), n, data);
    o->readback.erase(o->readback.begin(), o->readback.begin() + n);
    *got = n;
    return FT_OK;
}

FT_STATUS FtdiBackend::purge(FT_HANDLE handle, std::uint32_t mask) {
    FT_STATUS st = FT_OK;
    Open* o = live(handle, &st);
    if (!o) return st;
    // A mask without the receive bit changes nothing and returns FT_OK.
    if (!(mask & FT_PURGE_RX)) return FT_OK;
    o->readback.clear();
    // The chip-side read buffer is flushed next, so the host's view of it is emptied first to stay
    // in step.
    o->outstanding = 0;
    return ftdi_tciflush(o->ctx) < 0 ? FT_IO_ERROR : FT_OK;
}

FT_STATUS FtdiBackend::cyclePort(FT_HANDLE handle) {
    FT_STATUS st = FT_OK;
    Open* o = live(handle, &st);
    if (!o) return st;
    // The reset's result is not checked; the handle is marked gone whatever it returns.
    if (o->ctx->usb_dev) libusb_reset_device(o->ctx->usb_dev);
    // The device re-enumerates: this handle is gone, the list is read afresh. The
    // kernel keeps the interface claimed for the old handle through the reset, so
    // it is given up here; otherwise the device could not be opened again until
    // FT_Close.
    ftdi_usb_close(o->ctx);
    o->gone = true;
    std::uint32_t n = 0;
    // Relisting puts the re-enumerated device in the snapshot; its status is ignored.
    createDeviceInfoList(&n);
    return FT_OK;
}

FT_STATUS FtdiBackend::close(FT_HANDLE handle) {
    const auto it = handles_.find(key(handle));
    if (it == handles_.end()) return FT_INVALID_HANDLE;
    // A gone handle is still closed and freed, but the caller learns it was gone through
    // FT_DEVICE_NOT_FOUND.
    const bool gone = it->second.gone;
    ftdi_usb_close(it->second.ctx);
    ftdi_free(it->second.ctx);
    handles_.erase(it);
    // Nothing open: libusb is let go until the next listing.
    if (handles_.empty() && ctx_) {
        ftdi_free(ctx_);
        ctx_ = nullptr;
    }
    return gone ? FT_DEVICE_NOT_FOUND : FT_OK;
}
