// SPDX-License-Identifier: MIT
#pragma once
#include <functional>
// The user-interface run-time: panels loaded from the resource file, controls with
// typed values, ranges and attributes, callbacks, timers, pop-ups and the event loop.
// Headless by itself; a front-end (ui/qt, or the headless driver in tests and the
// exported library) renders it and feeds operator actions back as events.
//
// Return values: 0 (or a handle > 0) on success, a negative error code otherwise.
// Nothing here throws.
#include <cstdint>
#include <string>
#include <vector>

namespace uir {

// ---- errors --------------------------------------------------------------
constexpr int ERR_NONE = 0;
constexpr int ERR_FILE = -1;      // resource missing or unreadable
constexpr int ERR_RESOURCE = -2;  // resource number not in the file, or malformed
constexpr int ERR_PANEL = -3;     // not a loaded panel handle
constexpr int ERR_CONTROL = -4;   // no such control on the panel
constexpr int ERR_TYPE = -5;      // value or attribute does not fit the control
constexpr int ERR_NOT_INIT = -6;  // run-time not initialised
constexpr int ERR_INACTIVE = -7;  // control dimmed or hidden: the operator cannot reach it
constexpr int ERR_BUSY = -8;      // not allowed while a callback runs

// ---- events --------------------------------------------------------------
constexpr int EVENT_NONE = 0;
constexpr int EVENT_COMMIT = 1;       // operator finished an action on the control
constexpr int EVENT_VAL_CHANGED = 2;  // value changed (continuously while a slider moves)
constexpr int EVENT_TIMER_TICK = 3;   // a timer control's interval elapsed
constexpr int EVENT_DISCARD = 4;      // panel is being discarded

using CtrlCallback = int (*)(int panel, int control, int event, void* callbackData, int eventData1,
                             int eventData2);
using MenuCallback = void (*)(int menuBar, int menuItem, void* callbackData, int panel);

// ---- control model -------------------------------------------------------
enum class Kind {
    Numeric,
    Slide,
    Toggle,
    Command,
    Led,
    String,
    Text,
    Ring,
    Timer,
    PictureButton,
    Decoration
};
enum class ValueType { None, Int32, Int16, UInt16, UInt32, Float, Double, Text };
enum class Format { Decimal, Hex, Binary };

enum class Key { None, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, Enter, Escape };

// Control attributes (numbers and colours as double, texts as string).
enum class Attr {
    Dimmed,         // 0/1
    Visible,        // 0/1
    Label,          // text
    Text,           // text of a command, toggle, text control (a text control's value is its text)
    Tooltip,        // text
    SecondaryText,  // extra text a control carries (the build date on VER)
    TextBgColor,    // 0xRRGGBB
    TextColor,      // 0xRRGGBB
    DigitColor,     // 0xRRGGBB, seven-segment read-out digits
    Increment,      // arrow / slider step
    Decimals,       // digits after the point for floating values
    MinValue,
    MaxValue,
    Left,
    Top,
    Width,
    Height,  // pixels, relative to the panel
    ReadoutLeft,
    ReadoutWidth,  // a slide's digital read-out, pixels
    Interval,      // timer interval, seconds
    Enabled,       // timer enabled 0/1
};

enum class PanelAttr { Title, Top, Left, Height, Width, Visible };

struct RingItem {
    std::string label;
    double value = 0.0;
};

// Read-only view of a control for renderers and the resource dump.
struct ControlInfo {
    int id = 0;
    std::string constant;  // e.g. "FREQUENCY"
    Kind kind = Kind::Decoration;
    ValueType type = ValueType::None;
    Format format = Format::Decimal;
    int formatDigits = 0;  // zero-padded digits for hex/binary, 0 = none
    std::string label, text, tooltip, secondaryText, callbackName;
    std::string shortcut;     // "F5" or empty
    double value = 0.0;       // numeric value (also toggles, LEDs, rings)
    std::string stringValue;  // string and text controls
    double defaultValue = 0.0;
    std::string defaultString;
    double minValue = 0.0, maxValue = 0.0;  // -inf/+inf when any
    double increment = 0.0;
    int decimals = 0;
    bool dimmed = false, visible = true, hiddenAtLoad = false;
    bool indicator = false;  // display only: the program writes it, the operator cannot
    int left = 0, top = 0, width = 0, height = 0;
    int readoutLeft = 0, readoutWidth = 0;
    int textBgColor = 0xFFFFFF, textColor = 0x000000, digitColor = 0x00FF00;
    double interval = 0.0;
    bool timerEnabled = true;
    std::vector<RingItem> items;
    std::string font;       // "", "sevenSegment", "large" or "mono"
    std::string labelSide;  // "" (label above the body) or "left"
};

struct PanelInfo {
    int handle = 0;
    int resource = 0;
    std::string constant;  // "PANELMAIN"
    std::string title;
    int top = 0, left = 0, height = 0, width = 0;
    bool visible = false;
    int menuBar = 0;       // handle, 0 when none
    int closeControl = 0;  // control whose commit the title-bar close box delivers, 0 = none
};

struct MenuItemInfo {
    int id = 0;
    std::string constant;  // "OPEN"
    std::string text;
    std::string callbackName;
};

struct MenuInfo {
    int id = 0;
    std::string constant;  // "MENU1"
    std::string text;
    std::string callbackName;  // for menus without items: chosen as a whole
    std::vector<MenuItemInfo> items;
};

struct MenuBarInfo {
    int handle = 0;
    std::string constant;  // "MENUBAR"
    int panel = 0;
    std::vector<MenuInfo> menus;
};

// ---- life cycle ----------------------------------------------------------
// Path of a resource file: beside the running program (or the shared library this
// run-time is part of), then the installed data folder, then $KLYXFS_DATA_DIR.
// Returns `name` when none has it.
std::string findResource(const std::string& name);
// A folder findResource looks in before all others, for tests that hand the program
// a resource of their own; "" (the start) for none.
void setFirstResourceFolder(const std::string& folder);

int initUserInterface();    // 0 or ERR_*
void closeUserInterface();  // discards every panel, forgets callbacks bindings
bool isInitialised();
// Back to the state before initUserInterface: no panels, no registered callbacks,
// no pending events or quit request, headless front-end (tests).
void resetUserInterface();

// Callbacks are bound by the name the resource gives them. Register before loading.
void registerCallback(const std::string& name, CtrlCallback cb);
void registerMenuCallback(const std::string& name, MenuCallback cb);
// Binds a callback to one loaded control directly (nullptr unbinds).
int installCtrlCallback(int panel, int ctrl, CtrlCallback cb, void* callbackData = nullptr);

// Loads panel `resourceNumber` (with its menu bar, if any) from a resource file.
// Returns a handle > 0, or ERR_FILE / ERR_RESOURCE. Panels load hidden.
int loadPanel(const std::string& uirPath, int resourceNumber);
int discardPanel(int panel);
int displayPanel(int panel);
int hidePanel(int panel);
std::vector<int> panels();  // handles in load order
bool panelInfo(int panel, PanelInfo& out);
int panelMenuBar(int panel);  // menu bar handle or 0
bool menuBarInfo(int menuBar, MenuBarInfo& out);

int setPanelAttr(int panel, PanelAttr a, double v);
int setPanelAttr(int panel, PanelAttr a, const std::string& s);
int getPanelAttr(int panel, PanelAttr a, double& out);
int getPanelAttr(int panel, PanelAttr a, std::string& out);

// ---- control values ------------------------------------------------------
// Numeric values are converted to the control's type (integers truncate, float rounds
// to single precision) and clamped to its range. Setting a value delivers no event.
int setCtrlVal(int panel, int ctrl, double v);
int setCtrlVal(int panel, int ctrl, int v);
int setCtrlVal(int panel, int ctrl, unsigned v);
int setCtrlVal(int panel, int ctrl, const std::string& s);
int setCtrlVal(int panel, int ctrl, const char* s);
int getCtrlVal(int panel, int ctrl, double& out);
int getCtrlVal(int panel, int ctrl, float& out);
int getCtrlVal(int panel, int ctrl, int& out);
int getCtrlVal(int panel, int ctrl, unsigned& out);
int getCtrlVal(int panel, int ctrl, std::string& out);
// Rings: the position of the current value in the item list, or choose by position.
int getCtrlIndex(int panel, int ctrl, int& index);
int setCtrlIndex(int panel, int ctrl, int index);
bool controlInfo(int panel, int ctrl, ControlInfo& out);
std::vector<int> controls(int panel);  // IDs in ascending order

// The rules setCtrlVal applies, for front-ends that must show or compare the outcome
// of an operator's action before making it: the value converted to the control's type
// and limited to its range; and the value `steps` increments away from `from` (an
// arrow key; +-infinity steps reach a limit), limited the same way. A control without
// an increment steps by 1.
double limitValue(const ControlInfo& c, double v);
double steppedValue(const ControlInfo& c, double from, double steps);

int setCtrlAttr(int panel, int ctrl, Attr a, double v);
int setCtrlAttr(int panel, int ctrl, Attr a, const std::string& s);
int getCtrlAttr(int panel, int ctrl, Attr a, double& out);
int getCtrlAttr(int panel, int ctrl, Attr a, std::string& out);

int setActiveCtrl(int panel, int ctrl);
int activeCtrl(int panel);
// While one of these lives, setActiveCtrl moves no panel's active control: entries a
// script makes as a remote operator leave the keyboard where the operator has it.
class KeepActiveControls {
public:
    KeepActiveControls();
    ~KeepActiveControls();
    KeepActiveControls(const KeepActiveControls&) = delete;
    KeepActiveControls& operator=(const KeepActiveControls&) = delete;
};
int setActivePanel(int panel);
int activePanel();

// Repaint what changed; runs no callback and no timer.
void processDrawEvents();

// ---- timers --------------------------------------------------------------
// Timer controls tick on the clock while enabled, shown or not. Suspended
// callbacks stay silent (ticks are dropped) until resumed.
void suspendTimerCallbacks();
void resumeTimerCallbacks();
bool timerCallbacksSuspended();
// Fires every timer whose due time has passed on clock(), earliest first, each once;
// used by front-ends. Does nothing while a callback runs.
void serviceTimers();
// clock() time of the next tick of any enabled timer (+infinity when none).
double nextTimerDue();

// ---- pop-ups -------------------------------------------------------------
int messagePopup(const std::string& title, const std::string& message);
enum class FileButton { Save, Load };
// 0: cancelled, 1: an existing file chosen, 2: a new file chosen; path receives it.
int fileSelectPopup(const std::string& defaultDir, const std::string& pattern,
                    const std::string& title, FileButton button, std::string& path);

// ---- event loop ----------------------------------------------------------
int runUserInterface();  // returns the code given to quitUserInterface
void quitUserInterface(int code = 0);
// A quit was asked for and runUserInterface has not yet returned for it.
bool quitRequested();

// ---- dispatch (front-ends call these for operator actions) ------------------
// One callback runs at a time: an event raised while a callback runs is queued and
// delivered after it returns.
void deliverEvent(int panel, int ctrl, int event);
void deliverMenu(int menuBar, int menuItem);
// A window's close box: a commit to the panel's close control (see PanelInfo).
int requestPanelClose(int panel);

// A key on a panel that no control of it has as its shortcut goes to the panel's key
// callback, when it has one; true when that took the key. Escape that no callback
// took closes a panel without a menu bar through its close control (requestPanelClose).
using PanelKeyCallback = std::function<bool(Key)>;
void installPanelKeyCallback(int panel, PanelKeyCallback cb);
bool deliverPanelKey(int panel, Key key);
// True while a control, menu or timer callback runs.
bool inCallback();

// ---- front-end -------------------------------------------------------------
class Frontend {
public:
    virtual ~Frontend() = default;
    virtual void panelChanged(int panel) { (void)panel; }  // shown, hidden, moved, retitled
    virtual void controlChanged(int panel, int ctrl) {
        (void)panel;
        (void)ctrl;
    }
    virtual void activeControlChanged(int panel, int ctrl) {
        (void)panel;
        (void)ctrl;
    }
    virtual void panelDiscarded(int panel) { (void)panel; }
    virtual void processDrawEvents() {}
    virtual int runLoop() = 0;
    virtual void quitLoop(int code) = 0;
    virtual int messagePopup(const std::string& title, const std::string& message) = 0;
    virtual int fileSelectPopup(const std::string& defaultDir, const std::string& pattern,
                                const std::string& title, FileButton button, std::string& path) = 0;
};
// The run-time does not own the front-end. nullptr selects the built-in headless one.
void setFrontend(Frontend* f);
Frontend& frontend();

}  // namespace uir
