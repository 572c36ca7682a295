// SPDX-License-Identifier: MIT
#include "tests/ui/fixture.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "ui/rt/headless.h"

namespace fx {

// Shared by the two recording callbacks below and by the tests that read it. The RuntimeTest
// constructor replaces it with an empty Recorder, so each test starts with no events, no menu
// choices and menuPanel 0.
Recorder rec;

namespace {

// Panel 1 ("P") has one control for each kind the run-time tests drive, with IDs 2 to 16 that must
// match the enum in fixture.h. Panel 2 ("Q") has a single button that shares panel 1's F5
// shortcut, so key routing to the active panel can be checked. Panel 1's close box names the
// hidden CLOSE button, and its menu bar names BAR.
const char* const kFixture = R"({
  "format": "klyxfs-uir", "version": 1,
  "panels": [
    {"constant": "P", "resource": 1, "title": "Fixture", "top": 10, "left": 20, "height": 200, "width": 300,
     "close": "CLOSE", "menubar": "BAR",
     "controls": [
      {"id": 2, "constant": "BUTTON", "kind": "command", "text": "Go", "callback": "record", "shortcut": "F5"},
      {"id": 3, "constant": "SWITCH", "kind": "toggle", "type": "int32", "text": "On", "callback": "record", "default": 0, "min": 0, "max": 1},
      {"id": 4, "constant": "SMALL", "kind": "numeric", "type": "int16", "callback": "record", "default": -3, "min": -9, "max": 3, "step": 1},
      {"id": 5, "constant": "BIG", "kind": "numeric", "type": "uint32", "callback": "record", "default": 0, "format": {"radix": "hex", "digits": 3}},
      {"id": 6, "constant": "FLT", "kind": "numeric", "type": "float", "callback": "record", "default": 0, "min": "any", "max": "any", "format": {"radix": "decimal", "decimals": 2}},
      {"id": 7, "constant": "STEP", "kind": "numeric", "type": "float", "callback": "record", "default": 0.1, "min": 0.000001, "max": "any"},
      {"id": 8, "constant": "SLIDER", "kind": "slide", "type": "double", "callback": "record", "default": 24, "min": 4, "max": 32, "step": 0.1,
       "left": 10, "top": 50, "width": 200, "height": 20, "readoutLeft": 220, "readoutWidth": 51},
      {"id": 9, "constant": "NAME", "kind": "string", "type": "text", "label": "Name", "callback": "record", "default": ""},
      {"id": 10, "constant": "CAPTION", "kind": "text", "type": "text", "text": "GHz", "callback": "record"},
      {"id": 11, "constant": "RING", "kind": "ring", "type": "float", "callback": "record", "default": 2,
       "items": [{"label": "X 1", "value": 1}, {"label": "X 2", "value": 2}, {"label": "/16", "value": 0.0625}]},
      {"id": 12, "constant": "SHOW", "kind": "numeric", "type": "int32", "mode": "indicator", "callback": "record", "default": 0},
      {"id": 13, "constant": "FAST", "kind": "timer", "callback": "record", "interval": 0.5},
      {"id": 14, "constant": "SLOW", "kind": "timer", "callback": "record", "interval": 3.0},
      {"id": 15, "constant": "CLOSE", "kind": "command", "text": "CLOSE", "callback": "record", "hidden": true},
      {"id": 16, "constant": "ANY", "kind": "numeric", "type": "int32", "default": 0, "min": "any", "max": "any"}
     ]},
    {"constant": "Q", "resource": 2, "title": "Other", "top": 0, "left": 0, "height": 100, "width": 100,
     "controls": [
      {"id": 2, "constant": "OTHER_BUTTON", "kind": "command", "text": "Other", "callback": "record", "shortcut": "F5"}
     ]}
  ],
  "menubars": [
    {"constant": "BAR", "id": 1, "menus": [
      {"id": 2, "constant": "FILE", "text": "File", "items": [{"id": 3, "constant": "OPEN", "text": "Open", "callback": "menu"}]},
      {"id": 4, "constant": "HELP", "text": "Help", "callback": "menu", "items": []}
    ]}
  ]
})";

// Registered under the name "record", which every fixture control with a callback uses. It appends
// one Event stamped with base::clock(), which is the test's virtual clock while a RuntimeTest
// exists, and returns 0 for every event.
int record(int panel, int ctrl, int event, void*, int, int) {
    rec.events.push_back({panel, ctrl, event, base::clock().now()});
    return 0;
}

// Registered under "menu". It keeps each chosen menu or item ID in order and overwrites menuPanel
// with the panel of the latest choice only.
void menu(int, int item, void*, int panel) {
    rec.menus.push_back(item);
    rec.menuPanel = panel;
}

}  // namespace

std::string writeFile(const std::string& name, const std::string& text) {
    // CTest runs each test as its own process, side by side: one name per process.
    const std::string path = ::testing::TempDir() + "/" + std::to_string(getpid()) + "-" + name;
    // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
    // it, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Writes the fixture again on every call, so each caller gets a fresh copy at the same per-process
// path.
std::string fixturePath() { return writeFile("fixture.uir", kFixture); }

// Filters the shared record by panel and control and keeps the event codes in delivery order. For
// example, a toggle click yields {EVENT_VAL_CHANGED, EVENT_COMMIT}.
std::vector<int> eventsOf(int panel, int ctrl) {
    std::vector<int> out;
    for (const Event& e : rec.events)
        if (e.panel == panel && e.ctrl == ctrl) out.push_back(e.event);
    return out;
}

RuntimeTest::RuntimeTest() {
    // The reset comes first so that handles, registered callbacks and pop-up records left by an
    // earlier test in this process cannot leak into this one.
    uir::headless::reset();
    rec = Recorder{};
    // Installed before initialisation and loading, so every event timestamp and every timer
    // deadline is read from this test's virtual clock.
    base::setClock(&clock);
    uir::initUserInterface();
    // Both names are registered before the fixture, whose controls and menus refer to them, is
    // loaded. After a reset without registering again, a click runs nothing.
    uir::registerCallback("record", record);
    uir::registerMenuCallback("menu", menu);
    const std::string path = fixturePath();
    // Panel 2 is displayed first and panel 1 last, so `panel` is the active panel and `other` is
    // shown behind it. The key, active-panel and hide tests rely on this order.
    other = uir::loadPanel(path, 2);
    panel = uir::loadPanel(path, 1);
    uir::displayPanel(other);
    uir::displayPanel(panel);
}

RuntimeTest::~RuntimeTest() {
    // Resets again and detaches the clock, so the VirtualClock member being destroyed is not left
    // installed as base::clock().
    uir::headless::reset();
    base::setClock(nullptr);
}

}  // namespace fx
