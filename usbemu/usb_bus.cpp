// SPDX-License-Identifier: MIT
#include "usbemu/usb_bus.h"

#include <algorithm>
#include <utility>

#include "sim/instrument.h"
#include "base/clock.h"

namespace usbemu {

namespace {

constexpr std::uint8_t kFirstAddress = 2;  // 1 is the root hub's
// Addresses from 2 to 127 are handed out in turn, then start again at 2.
constexpr std::uint8_t kLastAddress = 127;
// Bits 5 and 6 of bmRequestType give the request type, standard or vendor here.
constexpr std::uint8_t kRequestTypeMask = 0x60;
constexpr std::uint8_t kStandardType = 0x00;
constexpr std::uint8_t kVendorType = 0x40;
constexpr std::uint16_t kUsb2 = 0x0200;
constexpr std::uint8_t kControlPacketSize = 8;
constexpr std::uint16_t kLanguageUsEnglish = 0x0409;
constexpr std::uint8_t kLanguagesLength = 4;  // header and one language ID
constexpr int kByteBits = 8;
constexpr std::uint8_t kLowByte = 0xFF;
constexpr double kMsPerSecond = 1000.0;
constexpr double kUsPerSecond = 1e6;

// Little-endian, as every 16-bit field in USB descriptors.
void put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v & kLowByte));
    out.push_back(static_cast<unsigned char>(v >> kByteBits));
}

// Each character becomes one 16-bit unit with a zero high byte, after a length and type header;
// e.g. "AB" gives 6 bytes: 6, string type, 'A', 0, 'B', 0.
std::vector<unsigned char> stringDescriptor(const std::string& text) {
    std::vector<unsigned char> out{0, LIBUSB_DT_STRING};
    for (const char c : text) put16(out, static_cast<unsigned char>(c));
    out[0] = static_cast<unsigned char>(out.size());
    return out;
}

// Copies at most the length the host asked for and returns how many bytes went.
int copyOut(const std::vector<unsigned char>& d, unsigned char* data, std::uint16_t length) {
    const std::size_t n = std::min<std::size_t>(d.size(), length);
    std::copy_n(d.begin(), n, data);
    return static_cast<int>(n);
}

// Tallies the FT232R requests that Traffic counts; other vendor requests are left out.
void countVendorRequest(std::uint8_t request) {
    Traffic& t = bus().count();
    if (request == Ft232r::kRequestSetBitMode) ++t.bitModeRequests;
    if (request == Ft232r::kRequestReadPins) ++t.pinReads;
    if (request == Ft232r::kRequestReset) ++t.resets;
}

// A transfer under way: its time is waited when it ends, however it ends.
class TransferTime {
public:
    explicit TransferTime(Device& d) : device_(d), before_(d.chip().bytesTaken()) {}
    // Charges the pin bytes the chip took during the transfer, on every return path, including
    // errors after beginTransfer.
    ~TransferTime() { bus().endTransfer(device_, device_.chip().bytesTaken() - before_); }
    TransferTime(const TransferTime&) = delete;
    TransferTime& operator=(const TransferTime&) = delete;

private:
    Device& device_;
    std::uint64_t before_;
};

}  // namespace

DeviceSpec instrumentDevice() {
    DeviceSpec d;
    d.description = sim::SimulatedInstrument::kDescription;
    d.serial = sim::SimulatedInstrument::kSerial;
    d.port = &sim::instrument().port();
    // Powering on plugs the instrument only when it is not already powered, so it is never plugged
    // twice.
    d.power = [](bool on) {
        sim::SimulatedInstrument& inst = sim::instrument();
        if (!on)
            inst.unplug();
        else if (!inst.powered())
            inst.plug();
    };
    return d;
}

Device::Device(DeviceSpec spec, std::uint8_t address)
    : spec_(std::move(spec)), address_(address), chip_(spec_.port) {}

libusb_device_descriptor Device::descriptor() const {
    libusb_device_descriptor d{};
    d.bLength = LIBUSB_DT_DEVICE_SIZE;
    d.bDescriptorType = LIBUSB_DT_DEVICE;
    d.bcdUSB = kUsb2;
    d.bMaxPacketSize0 = kControlPacketSize;
    d.idVendor = spec_.vendorId;
    d.idProduct = spec_.productId;
    d.bcdDevice = spec_.bcdDevice;
    // An empty string gets index 0, which standardRequest answers with the language list, never as
    // a string.
    d.iManufacturer = spec_.manufacturer.empty() ? 0 : kStringManufacturer;
    d.iProduct = spec_.description.empty() ? 0 : kStringProduct;
    d.iSerialNumber = spec_.serial.empty() ? 0 : kStringSerial;
    d.bNumConfigurations = 1;
    return d;
}

// Of the standard requests only the string descriptors are ever asked for over
// the wire (the host reads the others from its own copy); the rest stall.
int Device::standardRequest(const ControlRequest& r, unsigned char* data) {
    // wValue carries the descriptor type in its high byte and the index in its low byte.
    const auto type = static_cast<std::uint8_t>(r.value >> kByteBits);
    const auto index = static_cast<std::uint8_t>(r.value & kLowByte);
    if (r.request != LIBUSB_REQUEST_GET_DESCRIPTOR || !(r.requestType & LIBUSB_ENDPOINT_IN) ||
        type != LIBUSB_DT_STRING)
        return LIBUSB_ERROR_PIPE;
    if (index == 0) {
        // The language list: length 4, the string type, then 0x0409 little-endian.
        std::vector<unsigned char> languages{kLanguagesLength, LIBUSB_DT_STRING};
        put16(languages, kLanguageUsEnglish);
        return copyOut(languages, data, r.length);
    }
    const libusb_device_descriptor d = descriptor();
    if (index == d.iManufacturer)
        return copyOut(stringDescriptor(spec_.manufacturer), data, r.length);
    if (index == d.iProduct) return copyOut(stringDescriptor(spec_.description), data, r.length);
    if (index == d.iSerialNumber) return copyOut(stringDescriptor(spec_.serial), data, r.length);
    return LIBUSB_ERROR_PIPE;
}

int Device::control(const ControlRequest& r, unsigned char* data) {
    // A refused begin, unplugged or unplugged now by a trigger, takes no time: TransferTime is
    // made only after it.
    if (!bus().beginTransfer(*this, Transfer::Control)) return LIBUSB_ERROR_NO_DEVICE;
    const TransferTime time(*this);
    // Every request that reaches the device is logged, including those that then stall.
    requests_.push_back(r);
    switch (r.requestType & kRequestTypeMask) {
        case kStandardType:
            return standardRequest(r, data);
        case kVendorType:
            countVendorRequest(r.request);
            return chip_.vendorRequest(r, data);
        default:
            return LIBUSB_ERROR_PIPE;
    }
}

int Device::bulkOut(const unsigned char* data, int length, int* transferred, unsigned timeoutMs) {
    *transferred = 0;
    if (!bus().beginTransfer(*this, Transfer::BulkOut)) return LIBUSB_ERROR_NO_DEVICE;
    const TransferTime time(*this);
    // Sent a packet at a time; a do-while so a zero-length write still offers one empty packet,
    // and e.g. two and a half packets' worth goes as two full and one half.
    do {
        const int n = std::min(length - *transferred, static_cast<int>(Ft232r::kPacketSize));
        if (!chip_.takePacket(data + *transferred, static_cast<std::size_t>(n))) {
            // The chip NAKs every packet until the host gives up.
            base::clock().wait(timeoutMs / kMsPerSecond);
            ++bus().count().timeouts;
            return LIBUSB_ERROR_TIMEOUT;
        }
        ++bus().count().bulkOutPackets;
        *transferred += n;
    } while (*transferred < length);
    return 0;
}

int Device::bulkIn(unsigned char* data, int length, int* transferred) {
    *transferred = 0;
    if (!bus().beginTransfer(*this, Transfer::BulkIn)) return LIBUSB_ERROR_NO_DEVICE;
    const TransferTime time(*this);
    // Every packet starts with the chip's status bytes, so a buffer too small for them cannot take
    // any.
    if (length < static_cast<int>(Ft232r::kStatusBytes)) return LIBUSB_ERROR_OVERFLOW;
    bool broughtData = false;
    for (;;) {
        const auto room = static_cast<std::size_t>(length - *transferred);
        if (room < Ft232r::kStatusBytes) break;
        const std::size_t n = chip_.givePacket(data + *transferred, room);
        ++bus().count().bulkInPackets;
        *transferred += static_cast<int>(n);
        // Only a packet longer than its status bytes carries read-back; status alone does not
        // count as a fetch.
        broughtData = broughtData || n > Ft232r::kStatusBytes;
        // A short packet ends the transfer.
        if (n < Ft232r::kPacketSize || *transferred == length) break;
    }
    if (broughtData) chip_.readBackFetched();
    return 0;
}

int Device::claim(const void* owner) {
    if (!attached_) return LIBUSB_ERROR_NO_DEVICE;
    // Claiming again by the same owner succeeds; another owner or a bound kernel driver makes it
    // busy.
    if (claimedBy_ == owner) return 0;
    if (claimedBy_ || kernelDriver_) return LIBUSB_ERROR_BUSY;
    claimedBy_ = owner;
    return 0;
}

int Device::release(const void* owner) {
    if (!attached_) return LIBUSB_ERROR_NO_DEVICE;
    if (claimedBy_ != owner) return LIBUSB_ERROR_NOT_FOUND;
    claimedBy_ = nullptr;
    return 0;
}

int Device::detachKernelDriver() {
    if (!attached_) return LIBUSB_ERROR_NO_DEVICE;
    if (!kernelDriver_) return LIBUSB_ERROR_NOT_FOUND;
    kernelDriver_ = false;
    return 0;
}

int Device::attachKernelDriver() {
    if (!attached_) return LIBUSB_ERROR_NO_DEVICE;
    // A claimed interface keeps the driver off, and a second attach is busy too.
    if (claimedBy_ || kernelDriver_) return LIBUSB_ERROR_BUSY;
    kernelDriver_ = true;
    return 0;
}

int Device::setConfiguration(int value) {
    if (!bus().beginTransfer(*this, Transfer::Control)) return LIBUSB_ERROR_NO_DEVICE;
    const TransferTime time(*this);
    // Logged before the checks, so a refused request still shows in the log.
    requests_.push_back(
        {0, LIBUSB_REQUEST_SET_CONFIGURATION, static_cast<std::uint16_t>(value), 0, 0});
    if (claimedBy_) return LIBUSB_ERROR_BUSY;
    // Zero or below unconfigures the device; any positive value but the one configuration is not
    // found.
    if (value > 0 && value != kConfigurationValue) return LIBUSB_ERROR_NOT_FOUND;
    configuration_ = value > 0 ? value : 0;
    return 0;
}

int Device::reset() {
    // No beginTransfer: a reset is neither counted nor timed, and triggers do not fire on it.
    if (!attached_) return LIBUSB_ERROR_NOT_FOUND;
    chip_.busReset();
    configuration_ = kConfigurationValue;
    // The kernel binds its serial driver again to an interface nobody holds.
    if (!claimedBy_) kernelDriver_ = true;
    ++resets_;
    return 0;
}

std::shared_ptr<Device> Bus::plug(DeviceSpec spec) {
    // Out-of-range counters wrap back to 2, e.g. after address 127 the next device gets 2.
    if (nextAddress_ < kFirstAddress || nextAddress_ > kLastAddress) nextAddress_ = kFirstAddress;
    auto d = std::make_shared<Device>(std::move(spec), nextAddress_++);
    attached_.push_back(d);
    if (d->spec().power) d->spec().power(true);
    return d;
}

// Leaves the Device object alive for handles that still share it; they see attached() false and
// fail. Its pending triggers go with it.
void Bus::detach(const std::shared_ptr<Device>& d) {
    d->attached_ = false;
    d->claimedBy_ = nullptr;
    d->kernelDriver_ = false;
    attached_.erase(std::remove(attached_.begin(), attached_.end(), d), attached_.end());
    triggers_.erase(std::remove_if(triggers_.begin(), triggers_.end(),
                                   [&](const Trigger& t) { return t.serial == d->spec().serial; }),
                    triggers_.end());
}

bool Bus::unplug(const std::string& serial) {
    const std::shared_ptr<Device> d = find(serial);
    if (!d) return false;
    detach(d);
    // Power goes off only after the device is off the bus.
    if (d->spec().power) d->spec().power(false);
    return true;
}

// The n-th transfer of that kind to that device unplugs it and fails, e.g. n = 3 lets two through;
// n of 1 or less fires on the first.
void Bus::unplugAt(const std::string& serial, Transfer kind, int n) {
    triggers_.push_back({serial, kind, n});
}

std::shared_ptr<Device> Bus::find(const std::string& serial) const {
    for (const auto& d : attached_)
        if (d->spec().serial == serial) return d;
    return nullptr;
}

void Bus::reset() {
    while (!attached_.empty()) detach(attached_.front());
    triggers_.clear();
    traffic_ = Traffic{};
    nextAddress_ = kFirstAddress;
    // Latency 0 makes endTransfer skip waiting altogether.
    latencyUs_ = 0;
}

void Bus::endTransfer(const Device& device, std::uint64_t pinBytes) {
    // With no latency not even the pins' time is waited or counted.
    if (latencyUs_ == 0) return;
    // E.g. 1000 µs and no pin bytes: 0.001 s; each pin byte adds the chip's byte time.
    const double seconds =
        latencyUs_ / kUsPerSecond + static_cast<double>(pinBytes) * device.chip().byteSeconds();
    traffic_.seconds += seconds;
    base::clock().wait(seconds);
}

bool Bus::beginTransfer(Device& device, Transfer kind) {
    if (!device.attached_) return false;
    for (Trigger& t : triggers_) {
        // remaining counts down to the transfer that unplugs; the loop stops at the first trigger
        // that fires, as unplugging changes triggers_.
        if (t.serial != device.spec().serial || t.kind != kind || --t.remaining > 0) continue;
        const std::string serial = t.serial;  // unplugging drops the trigger
        unplug(serial);
        return false;
    }
    switch (kind) {
        case Transfer::Control:
            ++traffic_.controlTransfers;
            break;
        case Transfer::BulkOut:
            ++traffic_.bulkOutTransfers;
            break;
        case Transfer::BulkIn:
            ++traffic_.bulkInTransfers;
            break;
    }
    return true;
}

// Made on first use and shared by every device and the libusb functions.
Bus& bus() {
    static Bus b;
    return b;
}

}  // namespace usbemu
