// SPDX-License-Identifier: MIT
#pragma once
// The Debug panel: service access to every expander line, the doubler bias
// voltages and supplies, the PLL's registers, serial pins and start-up modes,
// the chip dumps, and a periodic read-back of the PLL's lock and two registers.
#include <cstddef>
#include <cstdint>
#include <string>

// Switches, slides and service buttons of the Debug panel.
int CB_Debug(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// TIMER_DEBUG: SDO, LOCK and registers 0x10 and 0x11, unless suppressed.
int CBTimer_DEBUG(int panel, int control, int event, void* callbackData, int eventData1,
                  int eventData2);
// Read, Write and W_VCO: PLL register REG_SELECT (or VCO register REG_SELECT), on the
// instrument worker; READ_DATA or WR_RB_DATA shows the result when it is done. Return 0.
int CB_PLL_RD(int panel, int control, int event, void* callbackData, int eventData1,
              int eventData2);
int CB_PLL_WR(int panel, int control, int event, void* callbackData, int eventData1,
              int eventData2);
int CB_PLL_WR_VCO(int panel, int control, int event, void* callbackData, int eventData1,
                  int eventData2);

// The number in a Write Data text: leading white space, an optional 0x or 0X, then
// hexadecimal digits up to the first character that is not one. Digits beyond the
// eighth keep the low 32 bits (the PLL takes the low 24 anyway).
// Returns true and sets value when at least one digit was read; false (value
// untouched) when the text holds no hexadecimal number.
bool parseWriteHex(const char* text, std::size_t length, std::uint32_t& value);
bool parseWriteHex(const std::string& text, std::uint32_t& value);
