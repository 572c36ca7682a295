// SPDX-License-Identifier: MIT
#pragma once
// A small resource and recording callbacks for the run-time tests.
#include <string>
#include <vector>

#include "base/clock.h"
#include "ui/rt/uir.h"

namespace fx {

// Control IDs of the fixture's first panel (resource 1).
enum : int {
    BUTTON = 2,
    SWITCH,
    SMALL,
    BIG,
    FLT,
    STEP,
    SLIDER,
    NAME,
    CAPTION,
    RING,
    SHOW,
    FAST,
    SLOW,
    CLOSE,
    ANY
};
// Second panel (resource 2): one button with the same shortcut.
enum : int { OTHER_BUTTON = 2 };
// Menu bar of the first panel.
enum : int { BAR_FILE = 2, BAR_FILE_OPEN = 3, BAR_HELP = 4 };

struct Event {
    int panel, ctrl, event;
    double time;
};

struct Recorder {
    std::vector<Event> events;
    std::vector<int> menus;  // chosen menu or item IDs
    int menuPanel = 0;
};
extern Recorder rec;

// Writes `text` to a file of this process in the temporary folder; returns its path.
std::string writeFile(const std::string& name, const std::string& text);
// The fixture resource file.
std::string fixturePath();
// The events delivered to one control, in order.
std::vector<int> eventsOf(int panel, int ctrl);

// Resets the run-time, installs a virtual clock, registers the recording callbacks
// and loads the fixture's two panels, the first displayed last (active).
class RuntimeTest {
public:
    RuntimeTest();
    ~RuntimeTest();
    base::VirtualClock clock;
    int panel = 0, other = 0;
};

}  // namespace fx
