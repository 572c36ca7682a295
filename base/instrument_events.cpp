// SPDX-License-Identifier: MIT
#include "base/instrument_events.h"

namespace base {

namespace {

// The start listener drops every report, so drivers can always call instrumentEvents() without a
// null check.
class NoListener final : public InstrumentEvents {
public:
    void serialNumberFound(const std::string&) override {}
    void dacCodeLoaded(int, int) override {}
    void potCodeLoaded(int, int) override {}
    void instrumentNotFound() override {}
    void deviceNotPermitted(const std::string&) override {}
    void pllNotIdentified() override {}
    void ledWalkStep(int, int, int) override {}
};

NoListener noListener;
InstrumentEvents* current = &noListener;

}  // namespace

InstrumentEvents& instrumentEvents() { return *current; }
// The listener is only pointed to, not owned; null puts the dropping one back.
void setInstrumentEvents(InstrumentEvents* events) { current = events ? events : &noListener; }

}  // namespace base
