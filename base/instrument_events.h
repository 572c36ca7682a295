// SPDX-License-Identifier: MIT
#pragma once
// What the drivers learn that an operator should see: the serial number of the
// instrument found, the codes loaded into the DACs and potentiometers, and the
// diagnostics an operator reads on the console. The panel side (and the command
// line) listens and shows them; with no listener installed the reports go nowhere,
// so the link and the drivers never need to know who shows them.
#include <string>

namespace base {

class InstrumentEvents {
public:
    virtual ~InstrumentEvents() = default;
    // An attached instrument with this serial number was matched (each match, in list order).
    virtual void serialNumberFound(const std::string& serial) = 0;
    // A DAC position's code was computed, whether or not the instrument is there to take it.
    virtual void dacCodeLoaded(int position, int code) = 0;
    // A potentiometer's wiper code was sent.
    virtual void potCodeLoaded(int index, int code) = 0;
    // The instrument held open is not in the device list any more.
    virtual void instrumentNotFound() = 0;
    // An FTDI device at this device-file path exists but this user may not open it.
    virtual void deviceNotPermitted(const std::string& path) = 0;
    // The PLL did not give its chip identity before its start-up register set.
    virtual void pllNotIdentified() = 0;
    // The LED walk has just switched LED `row`, expander `iox` pin `pin`, and held it.
    virtual void ledWalkStep(int row, int iox, int pin) = 0;
};

// The listener in use; setInstrumentEvents(nullptr) (the start value) drops every report.
InstrumentEvents& instrumentEvents();
void setInstrumentEvents(InstrumentEvents* events);

}  // namespace base
