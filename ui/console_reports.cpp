// SPDX-License-Identifier: MIT
#include "ui/console_reports.h"

#include <cstdio>

#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "pll/spi_comms.h"

void ConsoleInstrumentEvents::instrumentNotFound() {
    // Every report flushes at once, so the line appears immediately even when standard output is
    // buffered.
    std::printf("Bug Check: Device KLYX_FS Not Found\n");
    std::fflush(stdout);
}

// The path is printed as given, followed by where the instructions on permissions are found.
void ConsoleInstrumentEvents::deviceNotPermitted(const std::string& path) {
    std::printf(
        "No permission to open the FTDI device %s: see \"Connecting a real instrument\" in "
        "README.md (udev rule for 0403:6001/6010/6011/6014/6015, ftdi_sio driver)\n",
        path.c_str());
    std::fflush(stdout);
}

void ConsoleInstrumentEvents::pllNotIdentified() {
    std::printf("Error reading HMC1035.  Please restart program or hardware.\n");
    std::fflush(stdout);
}

void ConsoleInstrumentEvents::ledWalkStep(int row, int iox, int pin) {
    // One line per step of the LED walk, with the row, expander and pin lit.
    std::printf("LED: %d IOX: %d chio: %d\n", row, iox, pin);
    std::fflush(stdout);
}

base::InstrumentEvents& consoleInstrumentEvents() {
    // A function-local static: created on the first call and shared by every caller afterwards.
    static ConsoleInstrumentEvents events;
    return events;
}

void printPllDump(Instrument& inst) {
    const Hmc1035Dump regs = hmc1035_pll_dump(inst);
    for (int r = 0; r < HMC1035_DUMP_REGS; ++r)
        std::printf("R%2x: %x\n", r, static_cast<unsigned>(regs[r]));
    std::fflush(stdout);
}

void printExpanderDump(Instrument& inst) {
    const auto dump = DS4520_IO_dump(inst);
    for (int iox = 0; iox < DS4520_COUNT; ++iox) {
        const Ds4520Dump& d = dump[iox];
        for (int k = 0; k < DS4520_DUMP_REGS; ++k)
            std::printf("4520 RAM byte, chip@%02X: addr %02X: %02X\n", d.address,
                        DS4520_REG_PULLUP_LO + k, d.regs[k]);
        std::printf(
            "4520 status, i2c_slave_addr %02X (iox%x): %02X%02X ioxOutReg: %03X "
            "ioxContents: %03X\n\n",
            d.address, iox, d.statusHigh, d.statusLow, d.ioxOutReg, d.ioxContents);
    }
    std::fflush(stdout);
}

void printDacDump(Instrument& inst) {
    const Mcp4728Dump dump = mcp4728_dac_dump(inst);
    for (int k = 0; k < DAC_POSITIONS; ++k) {
        const Mcp4728ChannelDump& d = dump[k];
        // Each DAC position prints its register bytes (R) and then its EEPROM bytes (E).
        std::printf("DAC R: %02d-%02X %02X %02X\n", k, d.reg[0], d.reg[1], d.reg[2]);
        std::printf("DAC E: %02d-%02X %02X %02X\n", k, d.eeprom[0], d.eeprom[1], d.eeprom[2]);
    }
    std::printf("\n");
    std::fflush(stdout);
}

void printPotDump(Instrument& inst) {
    for (const Mcp4561Dump& d : mcp4561_pot_dump(inst)) {
        // One line per memory word, then a blank line to separate the potentiometers.
        for (int j = 0; j < MCP4561_MEM_WORDS; ++j)
            std::printf("Pot %X %X: %04X\n", d.address, j, d.words[j]);
        std::printf("\n");
    }
    std::fflush(stdout);
}
