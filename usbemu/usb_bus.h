// SPDX-License-Identifier: MIT
#pragma once
// The emulated USB bus behind the libusb-1.0 stand-in: FTDI devices plugged in
// and unplugged at any moment, each enumerated at a new address, with its
// descriptors and strings, an interface that one handle at a time may claim, the
// kernel's serial driver bound until it is detached, and an FT232R behind the
// endpoints. The bus counts the traffic: control transfers, bulk transfers (each
// a round trip) and the 64-byte packets they carry. Each transfer can be given
// the time it takes on a real link, on the program's clock (base::clock()).
#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "usbemu/ft232r.h"

namespace sim {
class Port;
}

namespace usbemu {

constexpr std::uint16_t kFtdiVendorId = 0x0403;
constexpr std::uint16_t kFt232rProductId = 0x6001;
constexpr std::uint16_t kFt232rBcdDevice = 0x0600;
constexpr std::uint8_t kEndpointOut = 0x02;
constexpr std::uint8_t kEndpointIn = 0x81;
constexpr std::uint8_t kBusNumber = 1;
constexpr std::uint8_t kConfigurationValue = 1;
constexpr std::uint8_t kStringManufacturer = 1;
constexpr std::uint8_t kStringProduct = 2;
constexpr std::uint8_t kStringSerial = 3;

struct DeviceSpec {
    std::uint16_t vendorId = kFtdiVendorId;
    std::uint16_t productId = kFt232rProductId;
    std::uint16_t bcdDevice = kFt232rBcdDevice;
    std::string manufacturer = "FTDI";
    std::string description;
    std::string serial;
    sim::Port* port = nullptr;  // the chip's pins are wired to it (not owned)
    // What plugging in (true) and unplugging (false) do to whatever the USB
    // supply powers behind the chip.
    std::function<void(bool)> power;
    // The device node is not this user's: opening the device fails with
    // LIBUSB_ERROR_ACCESS, as without the udev rule.
    bool accessRefused = false;
};

// The simulated instrument (sim::instrument()) on the chip's pins, listed as
// "KLYX_FS" with the instrument's serial number and powered from USB.
DeviceSpec instrumentDevice();

enum class Transfer { Control, BulkOut, BulkIn };

struct Traffic {
    std::uint64_t controlTransfers = 0;
    std::uint64_t bulkOutTransfers = 0;
    std::uint64_t bulkInTransfers = 0;
    std::uint64_t bulkOutPackets = 0;
    std::uint64_t bulkInPackets = 0;
    std::uint64_t timeouts = 0;  // bulk OUT transfers that ran out of time on a full FIFO
    // Of the control transfers: set bit mode, read pins, reset and purges.
    std::uint64_t bitModeRequests = 0;
    std::uint64_t pinReads = 0;
    std::uint64_t resets = 0;
    double seconds = 0;  // the time the transfers took on the program's clock

    std::uint64_t roundTrips() const {
        return controlTransfers + bulkOutTransfers + bulkInTransfers;
    }
    // Control transfers that are none of the three above (baud rate, latency timer,
    // string descriptors, configuration).
    std::uint64_t otherControl() const {
        return controlTransfers - bitModeRequests - pinReads - resets;
    }
};

// One device from plugging in on; the host side's objects keep it after unplugging.
class Device {
public:
    Device(DeviceSpec spec, std::uint8_t address);

    const DeviceSpec& spec() const { return spec_; }
    std::uint8_t address() const { return address_; }
    bool attached() const { return attached_; }
    Ft232r& chip() { return chip_; }
    const Ft232r& chip() const { return chip_; }
    // Every control request the device received, in order (standard ones included).
    const std::vector<ControlRequest>& requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }
    bool kernelDriverBound() const { return kernelDriver_; }
    // The claiming handle of the one interface, or nullptr.
    const void* claimedBy() const { return claimedBy_; }
    int resets() const { return resets_; }

    libusb_device_descriptor descriptor() const;

    // The host side's operations; libusb error codes as the library gives them.
    int control(const ControlRequest& r, unsigned char* data);
    int bulkOut(const unsigned char* data, int length, int* transferred, unsigned timeoutMs);
    int bulkIn(unsigned char* data, int length, int* transferred);
    int claim(const void* owner);
    int release(const void* owner);
    int detachKernelDriver();
    int attachKernelDriver();
    int setConfiguration(int value);
    int configuration() const { return configuration_; }
    // A USB reset of the port: the device comes back at its address, configured,
    // and the interface stays claimed by the handle that held it.
    int reset();

private:
    friend class Bus;
    int standardRequest(const ControlRequest& r, unsigned char* data);

    DeviceSpec spec_;
    std::uint8_t address_;
    bool attached_ = true;
    bool kernelDriver_ = true;
    const void* claimedBy_ = nullptr;
    int configuration_ = kConfigurationValue;
    int resets_ = 0;
    Ft232r chip_;
    std::vector<ControlRequest> requests_;
};

class Bus {
public:
    // Plugs a device in at the next address; the next device list shows it.
    std::shared_ptr<Device> plug(DeviceSpec spec);
    // Unplugs the attached device with this serial number; false when there is none.
    bool unplug(const std::string& serial);
    // Unplugs the device at the start of the nth transfer of this kind on it from
    // now on (n >= 1); that transfer fails with LIBUSB_ERROR_NO_DEVICE.
    void unplugAt(const std::string& serial, Transfer kind, int n);

    std::vector<std::shared_ptr<Device>> attached() const { return attached_; }
    // Runs fn each time the host side asks for the device list, before it is made.
    void onListing(std::function<void()> fn) { onListing_ = std::move(fn); }
    void listing() {
        if (onListing_) onListing_();
    }
    // The attached device with this serial number, or nullptr.
    std::shared_ptr<Device> find(const std::string& serial) const;

    const Traffic& traffic() const { return traffic_; }
    void clearTraffic() { traffic_ = Traffic{}; }
    // Every device unplugged (without powering anything down), traffic cleared,
    // addresses from the first one again, transfers free of time.
    void reset();

    // The round trip every transfer (control or bulk, either direction) takes from
    // now on, waited on base::clock() when the transfer ends, together with the time
    // the bytes it put on the chip's pins took at the bit-bang rate. 0: transfers
    // take no time at all.
    void setLatencyUs(std::uint32_t us) { latencyUs_ = us; }
    std::uint32_t latencyUs() const { return latencyUs_; }
    // A transfer on the device ends, having moved pinBytes onto its pins: waits its time.
    void endTransfer(const Device& device, std::uint64_t pinBytes);

    // A transfer of this kind begins on the device: counts it; false when the
    // device is gone (or goes now).
    bool beginTransfer(Device& device, Transfer kind);
    Traffic& count() { return traffic_; }

private:
    struct Trigger {
        std::string serial;
        Transfer kind = Transfer::Control;
        int remaining = 0;
    };
    void detach(const std::shared_ptr<Device>& device);

    std::vector<std::shared_ptr<Device>> attached_;
    std::vector<Trigger> triggers_;
    std::function<void()> onListing_;
    Traffic traffic_;
    std::uint8_t nextAddress_ = 0;
    std::uint32_t latencyUs_ = 0;
};

Bus& bus();

}  // namespace usbemu
