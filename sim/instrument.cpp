// SPDX-License-Identifier: MIT
#include "sim/instrument.h"

#include <cstdlib>

#include "link/ft_backend.h"
#include "sim/ds4520.h"
#include "sim/hmc1035.h"
#include "sim/mcp4561.h"
#include "sim/mcp4728.h"

namespace sim {

std::string SimulatedInstrument::serial() {
    const char* fromEnv = std::getenv("KLYXFS_SIM_SERIAL");
    return fromEnv != nullptr && fromEnv[0] != '\0' ? fromEnv : kSerial;
}

SimulatedInstrument::SimulatedInstrument() {
    port_.attach(&bus_);
    bus_.setTimeSource([this] { return port_.busTimeNs(); });
    reset();
}

SimulatedInstrument::~SimulatedInstrument() {
    if (ftBackend() == &backend_) setFtBackend(nullptr);
    removeDevices();
}

SimDevice SimulatedInstrument::usbDevice() {
    SimDevice d;
    d.description = kDescription;
    d.serial = serial();
    d.port = &port_;
    return d;
}

void SimulatedInstrument::removeDevices() {
    for (const auto& d : pinDevices_) port_.detach(d.get());
    bus_.clear();
    i2cDevices_.clear();
    pinDevices_.clear();
}

void SimulatedInstrument::powerCycleChips() {
    for (const auto& d : i2cDevices_) {
        if (auto* iox = dynamic_cast<Ds4520*>(d.get())) iox->powerCycle();
        if (auto* dac = dynamic_cast<Mcp4728*>(d.get())) dac->powerCycle();
        if (auto* pot = dynamic_cast<Mcp4561*>(d.get())) pot->powerCycle();
    }
}

void SimulatedInstrument::unplug() {
    backend_.unplug(serial());
    if (!powered_) return;
    powered_ = false;
    powerCycleChips();
    if (auto* pll = pinDevice<Hmc1035>()) pll->refresh();
}

void SimulatedInstrument::plug() {
    if (!powered_) {
        // The USB chip comes up with its port at power-on and the bus idle; the PLL
        // powers up on lines already at rest, so it waits for the program's first edge.
        bus_.reset();
        port_.reset();
        powered_ = true;
        powerCycleChips();
        if (auto* pll = pinDevice<Hmc1035>()) pll->refresh();
    }
    backend_.plug(usbDevice());
}

void SimulatedInstrument::reset() {
    powered_ = true;
    removeDevices();
    bus_.reset();
    port_.reset();
    backend_ = SimBackend{};
    backend_.setDevices({usbDevice()});
    populate();
}

void SimulatedInstrument::forgetHistory() {
    bus_.clearLog();
    for (const auto& d : i2cDevices_)
        if (auto* chip = dynamic_cast<LoggedChip*>(d.get())) chip->clearLog();
    if (auto* pll = pinDevice<Hmc1035>()) {
        pll->clearEvents();
        pll->clearTimingMisses();
    }
}

// The instrument's chips. Each model's developer adds its own lines here:
//   I2C:  addI2cDevice(std::make_unique<Ds4520>(0xA0));  (expanders 0xA0..0xA8,
//         DACs 0xC0/0xC2, potentiometers)
//   Pins: attachPinDevice(std::make_unique<Hmc1035>(...));  (the PLL)
void SimulatedInstrument::populate() {
    // The instrument's expanders leave the factory with their pull-ups enabled, so the
    // control lines (the PLL's supply among them) rise at power-up before any set-up.
    for (const std::uint8_t a : kExpanderAddresses) {
        auto iox = std::make_unique<Ds4520>(a);
        iox->programEeprom(ds4520reg::PULLUP_LO, 0xFF);
        iox->programEeprom(ds4520reg::PULLUP_HI, 0x01);
        addI2cDevice(std::move(iox));
    }
    for (const std::uint8_t a : kDacAddresses) addI2cDevice(std::make_unique<Mcp4728>(a));
    for (const std::uint8_t a : kPotAddresses) addI2cDevice(std::make_unique<Mcp4561>(a));
    // The PLL on the serial pins, powered by expander 4 pin 3 (VCO_EN).
    auto pll = std::make_unique<Hmc1035>([this] {
        const Ds4520* iox4 = i2cDevice<Ds4520>(0xA8);
        return powered_ && iox4 && iox4->pin(3) != 0;
    });
    pll->setTimeSource([this] { return port_.busTimeNs(); });
    attachPinDevice(std::move(pll));
}

SimulatedInstrument& instrument() {
    static SimulatedInstrument inst;
    return inst;
}

void useSimulatedInstrument() { setFtBackend(&instrument().backend()); }

}  // namespace sim
