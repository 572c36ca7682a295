// SPDX-License-Identifier: MIT
#include "ui/rt/headless.h"

#include <algorithm>
#include <initializer_list>
#include <deque>

#include "base/clock.h"

namespace uir {
namespace headless {

namespace {

// One queued answer for `fileSelectPopup`; a result of 0 leaves the caller's path untouched.
struct FileAnswer {
    int result = 0;
    std::string path;
};

// What the headless front-end has seen and what it will answer.
struct HeadlessState {
    std::vector<MessageRecord> messages;
    std::vector<FileRequest> fileRequests;
    std::deque<FileAnswer> fileAnswers;
    std::deque<std::function<void()>> actions;
};

// The single state every headless call shares; `clearRecords` replaces all of it, dropping unused
// answers and unrun actions too.
HeadlessState hs;

class HeadlessFrontend final : public Frontend {
public:
    // Scheduled actions run in order, including any they schedule themselves, until the queue is
    // empty or a quit is asked; the loop never waits.
    int runLoop() override {
        while (!quitRequested() && !hs.actions.empty()) {
            auto action = std::move(hs.actions.front());
            hs.actions.pop_front();
            action();
        }
        return LOOP_IDLE;
    }
    // There is no loop to leave: `runLoop` checks `quitRequested` before each action.
    void quitLoop(int) override {}
    int messagePopup(const std::string& title, const std::string& message) override {
        hs.messages.push_back({title, message});
        return 0;
    }
    int fileSelectPopup(const std::string& defaultDir, const std::string& pattern,
                        const std::string& title, FileButton button, std::string& path) override {
        hs.fileRequests.push_back({defaultDir, pattern, title, button});
        // With no answer queued, the request is still recorded and 0 is returned, the same as when
        // the Qt dialog is cancelled.
        if (hs.fileAnswers.empty()) return 0;
        const FileAnswer a = hs.fileAnswers.front();
        hs.fileAnswers.pop_front();
        if (a.result != 0) path = a.path;
        return a.result;
    }
};

HeadlessFrontend headlessFrontend;

// The operator can reach a control only on a displayed panel, visible and undimmed;
// display-only controls take no input.
int reachable(int panel, int ctrl, ControlInfo& info) {
    PanelInfo p;
    if (!panelInfo(panel, p)) return ERR_PANEL;
    if (!controlInfo(panel, ctrl, info)) return ERR_CONTROL;
    // An indicator is display-only, so it counts as inactive like a hidden or dimmed control.
    if (!p.visible || !info.visible || info.dimmed || info.indicator) return ERR_INACTIVE;
    return ERR_NONE;
}

// One click on a reachable button or toggle.
int operate(int panel, int ctrl, const ControlInfo& info) {
    switch (info.kind) {
        case Kind::Command:
        case Kind::PictureButton:
            deliverEvent(panel, ctrl, EVENT_COMMIT);
            return ERR_NONE;
        case Kind::Toggle:
            // Any nonzero value becomes 0 and 0 becomes 1, followed by value-changed and then
            // commit, as for one click.
            setCtrlVal(panel, ctrl, info.value != 0 ? 0 : 1);
            deliverEvent(panel, ctrl, EVENT_VAL_CHANGED);
            deliverEvent(panel, ctrl, EVENT_COMMIT);
            return ERR_NONE;
        default:
            return ERR_TYPE;
    }
}

// Indexed by the key's enum value; an unknown key gives an empty name, which `pressKey` ignores.
const char* keyName(Key k) {
    static const char* const names[] = {"",   "F1", "F2",  "F3",  "F4",  "F5",    "F6",    "F7",
                                        "F8", "F9", "F10", "F11", "F12", "Enter", "Escape"};
    const int i = int(k);
    return i >= 0 && i < int(sizeof names / sizeof names[0]) ? names[i] : "";
}

}  // namespace

Frontend& frontend() { return headlessFrontend; }

void clearRecords() { hs = HeadlessState{}; }

void reset() { resetUserInterface(); }

int click(int panel, int ctrl) {
    ControlInfo info;
    const int rc = reachable(panel, ctrl, info);
    // Negative codes from `reachable` are returned unchanged; only a reachable control is
    // operated.
    return rc < 0 ? rc : operate(panel, ctrl, info);
}

namespace {

// Sets a value the operator gave a control of one of the `kinds`, then delivers `events`.
int operatorValue(int panel, int ctrl, std::initializer_list<Kind> kinds,
                  const std::function<int()>& set, std::initializer_list<int> events) {
    ControlInfo info;
    const int rc = reachable(panel, ctrl, info);
    if (rc < 0) return rc;
    // A control of the wrong kind gives `ERR_TYPE` before any value is set.
    if (std::find(kinds.begin(), kinds.end(), info.kind) == kinds.end()) return ERR_TYPE;
    const int setRc = set();
    // A value the run-time refuses stops here, so no event is delivered for it.
    if (setRc < 0) return setRc;
    for (int e : events) deliverEvent(panel, ctrl, e);
    return ERR_NONE;
}

}  // namespace

int enter(int panel, int ctrl, double value) {
    return operatorValue(panel, ctrl, {Kind::Numeric, Kind::Slide, Kind::Ring, Kind::Toggle},
                         [&] { return setCtrlVal(panel, ctrl, value); },
                         {EVENT_VAL_CHANGED, EVENT_COMMIT});
}

int type(int panel, int ctrl, const std::string& text) {
    return operatorValue(panel, ctrl, {Kind::String}, [&] { return setCtrlVal(panel, ctrl, text); },
                         {EVENT_VAL_CHANGED, EVENT_COMMIT});
}

// A drag delivers value-changed only; `release` later delivers the commit, the same split that a
// slider drag and its release make.
int drag(int panel, int ctrl, double value) {
    return operatorValue(panel, ctrl, {Kind::Slide}, [&] { return setCtrlVal(panel, ctrl, value); },
                         {EVENT_VAL_CHANGED});
}

int release(int panel, int ctrl) {
    return operatorValue(panel, ctrl, {Kind::Slide}, [] { return int(ERR_NONE); }, {EVENT_COMMIT});
}

// The first control on the active panel whose shortcut matches takes the key; if that control is
// dimmed or hidden, the key is swallowed and the panel's key callback is not asked.
int pressKey(Key key) {
    const int panel = activePanel();
    const std::string name = keyName(key);
    if (!panel || name.empty()) return 0;
    for (int ctrl : controls(panel)) {
        ControlInfo info;
        if (!controlInfo(panel, ctrl, info) || info.shortcut != name) continue;
        if (info.dimmed || !info.visible) return 0;
        return operate(panel, ctrl, info) == ERR_NONE ? 1 : 0;
    }
    return deliverPanelKey(panel, key) ? 1 : 0;
}

int chooseMenu(int menuBar, int menuOrItem) {
    MenuBarInfo bar;
    if (!menuBarInfo(menuBar, bar)) return ERR_PANEL;
    PanelInfo p;
    if (!panelInfo(bar.panel, p) || !p.visible) return ERR_INACTIVE;
    for (const MenuInfo& m : bar.menus) {
        if (m.id == menuOrItem) {
            // A menu with items only opens its list; one without runs its callback.
            if (m.items.empty()) deliverMenu(menuBar, menuOrItem);
            return ERR_NONE;
        }
        for (const MenuItemInfo& item : m.items)
            if (item.id == menuOrItem) {
                deliverMenu(menuBar, menuOrItem);
                return ERR_NONE;
            }
    }
    // The id names neither a menu nor an item of this bar.
    return ERR_CONTROL;
}

int closeWindow(int panel) {
    PanelInfo p;
    if (!panelInfo(panel, p)) return ERR_PANEL;
    if (!p.visible) return ERR_INACTIVE;
    return requestPanelClose(panel);
}

// Needs the virtual clock; a negative or NaN `seconds` gives `ERR_TYPE`. The clock steps to each
// due timer in turn, so every timer fires at its own time: from 0 with timers due at 0.1 and 0.25,
// `advance(0.3)` services at 0.1, then at 0.25, then once more at 0.3.
int advance(double seconds) {
    auto* vc = dynamic_cast<base::VirtualClock*>(&base::clock());
    if (!vc || !(seconds >= 0)) return ERR_TYPE;
    const double target = vc->now() + seconds;
    for (;;) {
        const double next = nextTimerDue();
        // An infinite next due time (nothing scheduled) or one past the target ends the stepping.
        if (!(next <= target)) break;
        vc->advance(next - vc->now());
        serviceTimers();
    }
    vc->advance(target - vc->now());
    serviceTimers();
    return ERR_NONE;
}

// Services timers at the current clock time without moving the clock.
void tick() { serviceTimers(); }

const std::vector<MessageRecord>& messages() { return hs.messages; }
const std::vector<FileRequest>& fileRequests() { return hs.fileRequests; }

// Answers are used in the order they were queued, one for each file-select request.
void answerFileSelect(int result, const std::string& path) {
    hs.fileAnswers.push_back({result, path});
}

void schedule(std::function<void()> action) { hs.actions.push_back(std::move(action)); }

}  // namespace headless
}  // namespace uir
