#include "sim/instrument.h"

#include "link/ft_backend.h"

namespace sim {

Instrument::Instrument() {
    port_.attach(&bus_);
    reset();
}

Instrument::~Instrument() {
    if (ftBackend() == &backend_) setFtBackend(nullptr);
    removeDevices();
}

SimDevice Instrument::usbDevice() {
    SimDevice d;
    d.description = kDescription;
    d.serial = kSerial;
    d.port = &port_;
    return d;
}

void Instrument::removeDevices() {
    for (const auto& d : pinDevices_) port_.detach(d.get());
    bus_.clear();
    i2cDevices_.clear();
    pinDevices_.clear();
}

void Instrument::reset() {
    removeDevices();
    bus_.reset();
    port_.reset();
    backend_ = SimBackend{};
    backend_.setDevices({usbDevice()});
    populate();
}

// The instrument's chips. Each model's developer adds its own lines here:
//   I2C:  addI2cDevice(std::make_unique<Ds4520>(0xA0));  (expanders 0xA0..0xA8,
//         DACs 0xC0/0xC2, potentiometers)
//   Pins: attachPinDevice(std::make_unique<Hmc1035>(...));  (the PLL)
void Instrument::populate() {
}

Instrument& instrument() {
    static Instrument inst;
    return inst;
}

void useSimulatedInstrument() { setFtBackend(&instrument().backend()); }

}  // namespace sim
