// SPDX-License-Identifier: MIT
#pragma once
// Keeps every instrument event the link and the drivers report, for tests to read.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/instrument_events.h"

class RecordedEvents final : public base::InstrumentEvents {
public:
    void serialNumberFound(const std::string& serial) override { serials.push_back(serial); }
    void dacCodeLoaded(int position, int code) override { dacCodes.push_back({position, code}); }
    void potCodeLoaded(int index, int code) override { potCodes.push_back({index, code}); }
    void instrumentNotFound() override { ++notFound; }
    void deviceNotPermitted(const std::string& path) override { notPermitted.push_back(path); }
    void pllNotIdentified() override { ++pllUnidentified; }
    void ledWalkStep(int row, int iox, int pin) override { ledSteps.push_back({row, iox, pin}); }

    // The serial number last reported; "" when none was.
    std::string lastSerial() const { return serials.empty() ? std::string() : serials.back(); }

    std::vector<std::string> serials;
    std::vector<std::pair<int, int>> dacCodes;  // (position, code)
    std::vector<std::pair<int, int>> potCodes;  // (index, code)
    int notFound = 0;
    std::vector<std::string> notPermitted;
    int pllUnidentified = 0;
    std::vector<std::array<int, 3>> ledSteps;  // (row, iox, pin)
};
