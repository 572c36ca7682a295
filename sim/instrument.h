// SPDX-License-Identifier: MIT
#pragma once
// The one process-wide simulated instrument: its FTDI port, the I2C bus with
// the chip models on it, the devices on the port's pins (the PLL), and the USB
// side that lists it ("KLYX_FS", serial kSerial). Used by the tests, the demo
// (klyxfs --simulate), the command line and the library.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/i2c_bus.h"
#include "sim/port.h"
#include "sim/sim_backend.h"

namespace sim {

class SimulatedInstrument {
public:
    static constexpr const char* kDescription = "KLYX_FS";
    static constexpr const char* kSerial = "KX000001";
    // The serial number it lists: kSerial, or $KLYXFS_SIM_SERIAL when set (a demo or a
    // test that wants another, such as one with markup in it).
    static std::string serial();
    // Where the chips are fitted (write address bytes): expanders 0..4, DACs 0..1,
    // potentiometers 0, 1 and 3 (0x5C is not fitted).
    static constexpr std::uint8_t kExpanderAddresses[] = {0xA0, 0xA2, 0xA4, 0xA6, 0xA8};
    static constexpr std::uint8_t kDacAddresses[] = {0xC0, 0xC2};
    static constexpr std::uint8_t kPotAddresses[] = {0x58, 0x5A, 0x5E};

    SimulatedInstrument();
    SimulatedInstrument(const SimulatedInstrument&) = delete;
    SimulatedInstrument& operator=(const SimulatedInstrument&) = delete;
    ~SimulatedInstrument();

    // Back to a freshly built instrument, attached and alone in the device list:
    // new chip models, port at power-on, empty logs.
    void reset();

    Port& port() { return port_; }
    I2cBus& i2c() { return bus_; }
    SimBackend& backend() { return backend_; }
    // The list entry of this instrument (for tests that build their own lists).
    SimDevice usbDevice();

    // The instrument is powered from USB: unplugging it powers its chips down (their
    // volatile registers, the PLL's registers and mode and the port's set-up are lost),
    // plugging it in powers them up again from their nonvolatile settings.
    void unplug();
    void plug();
    bool powered() const { return powered_; }

    // Drops what the instrument recorded for tests (the I2C bus's and each chip's
    // transactions, the PLL's events), so that one serving for days holds no growing
    // history; its state stays. Call it between operations.
    void forgetHistory();

    // Registration: the instrument owns what is added.
    template <class T>
    T& addI2cDevice(std::unique_ptr<T> device) {
        T& ref = *device;
        bus_.add(device.get());
        i2cDevices_.push_back(std::move(device));
        return ref;
    }
    template <class T>
    T& attachPinDevice(std::unique_ptr<T> device) {
        T& ref = *device;
        port_.attach(device.get());
        pinDevices_.push_back(std::move(device));
        return ref;
    }
    // The I2C device of type T with this write address byte, or nullptr.
    template <class T>
    T* i2cDevice(std::uint8_t address) const {
        for (const auto& d : i2cDevices_)
            if (d->address() == address)
                if (auto* t = dynamic_cast<T*>(d.get())) return t;
        return nullptr;
    }
    // Every I2C device of type T, in the order they were added.
    template <class T>
    std::vector<T*> i2cDevices() const {
        std::vector<T*> out;
        for (const auto& d : i2cDevices_)
            if (auto* t = dynamic_cast<T*>(d.get())) out.push_back(t);
        return out;
    }
    // The first pin device of type T, or nullptr.
    template <class T>
    T* pinDevice() const {
        for (const auto& d : pinDevices_)
            if (auto* t = dynamic_cast<T*>(d.get())) return t;
        return nullptr;
    }

private:
    void populate();
    void removeDevices();
    void powerCycleChips();

    Port port_;
    I2cBus bus_;
    SimBackend backend_;
    std::vector<std::unique_ptr<I2cDevice>> i2cDevices_;
    std::vector<std::unique_ptr<PinDevice>> pinDevices_;
    bool powered_ = true;
};

SimulatedInstrument& instrument();

// Makes the simulated instrument the USB backend (klyxfs --simulate and friends).
void useSimulatedInstrument();

}  // namespace sim
