// SPDX-License-Identifier: MIT
#pragma once
// The console's side of the instrument: the lines an operator reads there for what
// the link and the drivers report, and the service dumps, read and printed. Printed
// on standard output; the command line moves it to standard error while it writes JSON.
#include "base/instrument_events.h"
#include "chips/instrument.h"

// Prints the console diagnostics (instrument not found, no permission on a USB
// device, PLL not identified, the LED walk's steps); shows nothing else.
class ConsoleInstrumentEvents : public base::InstrumentEvents {
public:
    void serialNumberFound(const std::string&) override {}
    void dacCodeLoaded(int, int) override {}
    void potCodeLoaded(int, int) override {}
    void instrumentNotFound() override;
    void deviceNotPermitted(const std::string& path) override;
    void pllNotIdentified() override;
    void ledWalkStep(int row, int iox, int pin) override;
};

// The listener for a host without panels (the command line).
base::InstrumentEvents& consoleInstrumentEvents();

// The dumps of the Debug panel and `klyxfs-cli dump`: each reads the instrument
// through its driver and prints what it read.
void printPllDump(Instrument& inst);
void printExpanderDump(Instrument& inst);
void printDacDump(Instrument& inst);
void printPotDump(Instrument& inst);
