// SPDX-License-Identifier: MIT
#include "sim/sim_backend.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Zero-fills the whole fixed-size field, then copies at most size bytes of src. A shorter string
// is zero-padded. A longer one is cut to the field size, so the field then holds no terminating
// zero.
void copyField(char* dst, std::size_t size, const std::string& src) {
    std::memset(dst, 0, size);
    std::memcpy(dst, src.data(), std::min(size, src.size()));
}

// Handles are made from integers in open(), so this turns one back into its handles_ key.
std::uintptr_t key(FT_HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

// The snapshot is cleared as well, so open() by index answers FT_DEVICE_NOT_FOUND until
// createDeviceInfoList runs again. handles_ is kept: old handles still count in openHandleCount,
// but nextKey_ is never reset, so their keys match no new device and live() reports
// FT_DEVICE_NOT_FOUND.
void SimBackend::setDevices(const std::vector<SimDevice>& devices) {
    attached_.clear();
    snapshot_.clear();
    for (const SimDevice& d : devices) plug(d);
}

// nextKey_ only grows, so a device plugged again never matches a key held by an earlier handle or
// snapshot.
void SimBackend::plug(const SimDevice& device) { attached_.push_back({nextKey_++, device}); }

// Handles on the removed device stay in handles_. Their keys no longer resolve, so calls on them
// report FT_DEVICE_NOT_FOUND, and close() still releases them.
void SimBackend::unplug(const std::string& serial) {
    attached_.erase(std::remove_if(attached_.begin(), attached_.end(),
                                   [&](const Attached& a) { return a.device.serial == serial; }),
                    attached_.end());
}

bool SimBackend::attached(const std::string& serial) const {
    return std::any_of(attached_.begin(), attached_.end(),
                       [&](const Attached& a) { return a.device.serial == serial; });
}

std::vector<SimDevice> SimBackend::devices() const {
    std::vector<SimDevice> out;
    for (const Attached& a : attached_) out.push_back(a.device);
    return out;
}

// Linear search by key; nullptr once the device was unplugged or its key replaced by cyclePort.
const SimBackend::Attached* SimBackend::findAttached(std::uint64_t k) const {
    for (const Attached& a : attached_)
        if (a.key == k) return &a;
    return nullptr;
}

// The status separates a handle handles_ does not hold (never opened or already closed:
// FT_INVALID_HANDLE) from one whose device has since gone (FT_DEVICE_NOT_FOUND).
const SimBackend::Attached* SimBackend::live(FT_HANDLE handle, FT_STATUS* status) const {
    const auto it = handles_.find(key(handle));
    if (it == handles_.end()) {
        *status = FT_INVALID_HANDLE;
        return nullptr;
    }
    const Attached* a = findAttached(it->second.key);
    *status = a ? FT_OK : FT_DEVICE_NOT_FOUND;
    return a;
}

// Reverse lookup over all handles; nullptr when no open handle refers to this key.
FT_HANDLE SimBackend::handleOf(std::uint64_t k) const {
    for (const auto& [h, rec] : handles_)
        if (rec.key == k) return reinterpret_cast<FT_HANDLE>(h);
    return nullptr;
}

// The status is discarded; a closed, unknown or gone handle all give "".
std::string SimBackend::serialOf(FT_HANDLE handle) const {
    FT_STATUS st = FT_OK;
    const Attached* a = live(handle, &st);
    return a ? a->device.serial : std::string();
}

// True only when an attached device with this serial still has a handle whose key matches it, so
// handles left on an unplugged device do not count.
bool SimBackend::isOpen(const std::string& serial) const {
    for (const Attached& a : attached_)
        if (a.device.serial == serial && handleOf(a.key)) return true;
    return false;
}

// Reads the stored rate even when the handle's device is gone. It is 0 for an unknown handle or
// before setBaudRate succeeded.
std::uint32_t SimBackend::baudRate(FT_HANDLE handle) const {
    const auto it = handles_.find(key(handle));
    return it == handles_.end() ? 0 : it->second.baud;
}

void SimBackend::setFailing(FtOp op, bool fail) {
    if (fail)
        failing_.insert(op);
    else
        failing_.erase(op);
}

// The snapshot records keys, not devices, so later calls notice unplugs and cycles by looking the
// key up again.
FT_STATUS SimBackend::createDeviceInfoList(std::uint32_t* numDevs) {
    if (failing(FtOp::CreateDeviceInfoList)) return FT_IO_ERROR;
    snapshot_.clear();
    for (const Attached& a : attached_) snapshot_.push_back(a.key);
    *numDevs = static_cast<std::uint32_t>(snapshot_.size());
    return FT_OK;
}

// *numDevs is the caller's capacity on entry and the count written on return. For example, a
// capacity of 1 against 3 snapshot entries fills list[0] only and returns 1.
FT_STATUS SimBackend::getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) {
    if (failing(FtOp::GetDeviceInfoList)) return FT_IO_ERROR;
    const std::size_t n = std::min<std::size_t>(*numDevs, snapshot_.size());
    for (std::size_t i = 0; i < n; ++i) {
        FT_DEVICE_LIST_INFO_NODE& rec = list[i];
        rec = FT_DEVICE_LIST_INFO_NODE{};
        // Set before the attached check, so even a gone device's entry carries a location: 0x100,
        // 0x101, … by index.
        rec.LocId = static_cast<std::uint32_t>(0x100 + i);
        // A device unplugged since the snapshot keeps its record, as the library's copy would.
        const Attached* a = nullptr;
        for (const Attached& x : attached_)
            if (x.key == snapshot_[i]) a = &x;
        if (!a) continue;
        rec.Type = a->device.type;
        rec.ID = a->device.id;
        copyField(rec.SerialNumber, sizeof rec.SerialNumber, a->device.serial);
        copyField(rec.Description, sizeof rec.Description, a->device.description);
        // A nullptr handle leaves FT_FLAGS_OPENED clear.
        rec.ftHandle = handleOf(a->key);
        if (rec.ftHandle) rec.Flags |= FT_FLAGS_OPENED;
    }
    *numDevs = static_cast<std::uint32_t>(n);
    return FT_OK;
}

// index refers to the snapshot of the last createDeviceInfoList; a negative index or one past its
// end is FT_DEVICE_NOT_FOUND.
FT_STATUS SimBackend::open(int index, FT_HANDLE* handle) {
    if (failing(FtOp::Open)) return FT_IO_ERROR;
    if (index < 0 || static_cast<std::size_t>(index) >= snapshot_.size())
        return FT_DEVICE_NOT_FOUND;
    const std::uint64_t k = snapshot_[static_cast<std::size_t>(index)];
    // The device was unplugged or cycled since the snapshot was taken.
    if (!findAttached(k)) return FT_DEVICE_NOT_FOUND;
    if (handleOf(k))
        return FT_DEVICE_NOT_OPENED;  // one opening per device, like the USB interface claim
    // Handle values start at 0x1000 and step by 0x10, never reused, so a closed handle never
    // becomes valid again. The first two opens give 0x1000 and 0x1010.
    const std::uintptr_t h = nextHandle_;
    nextHandle_ += 0x10;
    handles_[h] = Handle{k, 0};
    *handle = reinterpret_cast<FT_HANDLE>(h);
    return FT_OK;
}

// The handle is checked before failure injection, so a dead handle reports its own status even
// while SetBaudRate is set to fail. A baud of 0 is refused and leaves the stored rate.
FT_STATUS SimBackend::setBaudRate(FT_HANDLE handle, std::uint32_t baud) {
    FT_STATUS st = FT_OK;
    if (!live(handle, &st)) return st;
    if (failing(FtOp::SetBaudRate)) return FT_IO_ERROR;
    if (baud == 0) return FT_INVALID_BAUD_RATE;
    handles_[key(handle)].baud = baud;
    return FT_OK;
}

FT_STATUS SimBackend::setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) {
    FT_STATUS st = FT_OK;
    const Attached* a = live(handle, &st);
    if (!a) return st;
    if (failing(FtOp::SetBitMode)) return FT_IO_ERROR;
    // A port that refuses the mode turns into FT_INVALID_PARAMETER; a device without a port
    // accepts any mode.
    if (a->device.port)
        return a->device.port->setBitMode(mask, mode) ? FT_OK : FT_INVALID_PARAMETER;
    return FT_OK;
}

FT_STATUS SimBackend::getBitMode(FT_HANDLE handle, std::uint8_t* pins) {
    FT_STATUS st = FT_OK;
    const Attached* a = live(handle, &st);
    if (!a) return st;
    // Past this check, a device without a port reads all pins high (0xFF).
    if (failing(FtOp::GetBitMode)) return FT_IO_ERROR;
    *pins = a->device.port ? a->device.port->readPins() : 0xFF;
    return FT_OK;
}

// *written is zeroed first so every error return reports 0 bytes. Without a port the bytes are
// dropped but still reported as fully written.
FT_STATUS SimBackend::write(FT_HANDLE handle, const std::uint8_t* data, std::uint32_t count,
                            std::uint32_t* written) {
    *written = 0;
    FT_STATUS st = FT_OK;
    const Attached* a = live(handle, &st);
    if (!a) return st;
    if (failing(FtOp::Write)) return FT_IO_ERROR;
    if (a->device.port) a->device.port->write(data, count);
    *written = count;
    return FT_OK;
}

// *got stays 0 on any error or when there is no port. Otherwise it is the number of readback bytes
// the port handed over, at most count.
FT_STATUS SimBackend::read(FT_HANDLE handle, std::uint8_t* data, std::uint32_t count,
                           std::uint32_t* got) {
    *got = 0;
    FT_STATUS st = FT_OK;
    const Attached* a = live(handle, &st);
    if (!a) return st;
    if (failing(FtOp::Read)) return FT_IO_ERROR;
    if (a->device.port)
        *got = static_cast<std::uint32_t>(a->device.port->takeReadback(data, count));
    return FT_OK;
}

FT_STATUS SimBackend::purge(FT_HANDLE handle, std::uint32_t mask) {
    FT_STATUS st = FT_OK;
    const Attached* a = live(handle, &st);
    if (!a) return st;
    if (failing(FtOp::Purge)) return FT_IO_ERROR;
    // Only the RX bit clears the port's readback; a TX purge has nothing to clear here.
    if (a->device.port && (mask & FT_PURGE_RX)) a->device.port->clearReadback();
    return FT_OK;
}

// Giving the device a fresh key strands the handle. Later calls on it report FT_DEVICE_NOT_FOUND,
// the old snapshot index no longer opens it, and a new createDeviceInfoList is needed to find it.
// The handle stays in handles_ until close(). For example, key 3 becomes 7 when nextKey_ was 7.
FT_STATUS SimBackend::cyclePort(FT_HANDLE handle) {
    FT_STATUS st = FT_OK;
    const Attached* a = live(handle, &st);
    if (!a) return st;
    if (failing(FtOp::CyclePort)) return FT_IO_ERROR;
    // Re-enumeration: the same device comes back as a new one; the handle is gone.
    const std::uint64_t old = a->key;
    for (Attached& x : attached_)
        if (x.key == old) x.key = nextKey_++;
    // Counts successful cycles only; a failing or dead-handle call returns before this.
    ++cycles_;
    return FT_OK;
}

// This does not go through live(), because a handle whose device is gone must still be found to be
// erased. While Close is set to fail, the handle stays open.
FT_STATUS SimBackend::close(FT_HANDLE handle) {
    const auto it = handles_.find(key(handle));
    if (it == handles_.end()) return FT_INVALID_HANDLE;
    if (failing(FtOp::Close)) return FT_IO_ERROR;
    const bool gone = findAttached(it->second.key) == nullptr;
    handles_.erase(it);  // released either way: a gone device's handle is not kept
    return gone ? FT_DEVICE_NOT_FOUND : FT_OK;
}

}  // namespace sim
